/* Lists a ZIP archive with libzip: open, then stat every entry by index. */
#include <stdio.h>
#include <zip.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int error = 0;
  zip_t *archive = zip_open(argv[1], ZIP_RDONLY, &error);
  if (!archive) return 1;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  zip_stat_t st;
  unsigned long long total = 0;
  for (zip_int64_t i = 0; i < count; i++) {
    if (zip_stat_index(archive, (zip_uint64_t)i, 0, &st) == 0) total += st.size;
  }
  printf("%lld entries, %llu bytes\n", (long long)count, total);
  zip_close(archive);
  return 0;
}
