/* Reads items of a ZIP archive with libzip: open, locate each name, read it
   whole, write it to standard output. With no NAME, every item in order. */
#include <stdio.h>
#include <stdlib.h>
#include <zip.h>

static int cat_index(zip_t *archive, zip_uint64_t index) {
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0) return 1;
  zip_file_t *file = zip_fopen_index(archive, index, 0);
  if (!file) return 1;
  char *data = malloc(st.size ? st.size : 1);
  zip_int64_t got = zip_fread(file, data, st.size);
  zip_fclose(file);
  if (got < 0 || (zip_uint64_t)got != st.size) { free(data); return 1; }
  fwrite(data, 1, st.size, stdout);
  free(data);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  int error = 0;
  zip_t *archive = zip_open(argv[1], ZIP_RDONLY, &error);
  if (!archive) return 1;
  int status = 0;
  if (argc == 2) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; i++) status |= cat_index(archive, (zip_uint64_t)i);
  } else {
    for (int a = 2; a < argc; a++) {
      zip_int64_t index = zip_name_locate(archive, argv[a], 0);
      status |= index < 0 ? 1 : cat_index(archive, (zip_uint64_t)index);
    }
  }
  zip_close(archive);
  return status;
}
