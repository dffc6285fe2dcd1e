/* The contracts of the installed C interface, from C: every function given
 * null pointers, unknown flags and a null (closed) stream answers
 * TVH_INVALID_ARGUMENT and clears its handle outputs; a buffer one byte too
 * small gets TVH_BUFFER_TOO_SMALL, the size, and no byte; a stream ends with
 * 0 bytes and TVH_OK, and outlives its package. PACKAGE may be any path the
 * system takes (on POSIX, bytes that are not UTF-8); ITEM is an item of at
 * least 2 bytes.
 *   check_c_interface PACKAGE ITEM
 * Prints each failed check; exit status 0 when all passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tvhmaker/tvhmaker.h>

static int failures = 0;
static int checks = 0;

static void check(int passed, const char* what, int line) {
  ++checks;
  if (!passed) {
    ++failures;
    fprintf(stderr, "check_c_interface.c:%d: failed: %s\n", line, what);
  }
}
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)
#define CHECK_INVALID(call) check((call) == TVH_INVALID_ARGUMENT, #call " gives TVH_INVALID_ARGUMENT", __LINE__)

/* A value no call may leave in a handle output it fails. */
#define JUNK(type) ((type*)&failures)

static void bad_arguments(const char* path, tvh_package* package, const char* item) {
  static const unsigned char not_a_zip[] = "no archive";
  tvh_package* opened = JUNK(tvh_package);
  tvh_stream* stream = JUNK(tvh_stream);
  tvh_stream* open_stream = NULL;
  tvh_item_info info;
  char buffer[16];
  char detail[32];
  size_t size = 77;
  size_t delivered = 77;
  int system_error = -1;
  unsigned flags[] = {3u, 7u, 8u, 0x100u, ~0u};
  size_t i;
  info.size = 77;

  CHECK_INVALID(tvh_open(NULL, TVH_OPEN_DEFAULT, &opened));
  CHECK(opened == NULL);
  CHECK_INVALID(tvh_open(path, TVH_OPEN_DEFAULT, NULL));
  for (i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
    opened = JUNK(tvh_package);
    CHECK_INVALID(tvh_open(path, flags[i], &opened));
    CHECK(opened == NULL);
    opened = JUNK(tvh_package);
    CHECK_INVALID(tvh_open_memory(not_a_zip, sizeof not_a_zip, flags[i], &opened));
    CHECK(opened == NULL);
  }
  opened = JUNK(tvh_package);
  CHECK_INVALID(tvh_open_detailed(path, 8u, &opened, &system_error, detail, sizeof detail));
  CHECK(opened == NULL && system_error == 0 && strcmp(detail, "unknown flags") == 0);
  CHECK_INVALID(tvh_open_detailed(NULL, TVH_OPEN_DEFAULT, &opened, &system_error, detail, sizeof detail));
  CHECK(strcmp(detail, "a null pointer argument") == 0);
  CHECK_INVALID(tvh_open_detailed(path, TVH_OPEN_DEFAULT, NULL, NULL, NULL, 0));
  opened = JUNK(tvh_package);
  CHECK_INVALID(tvh_open_memory(NULL, 10, TVH_OPEN_DEFAULT, &opened));
  CHECK(opened == NULL);
  CHECK_INVALID(tvh_open_memory(not_a_zip, sizeof not_a_zip, TVH_OPEN_REBUILD_INDEX, &opened));
  CHECK_INVALID(tvh_open_memory(not_a_zip, sizeof not_a_zip, TVH_OPEN_DEFAULT, NULL));

  CHECK_INVALID(tvh_stat(NULL, item, &info));
  CHECK_INVALID(tvh_stat(package, NULL, &info));
  CHECK_INVALID(tvh_stat(package, item, NULL));
  CHECK(info.size == 77);
  CHECK_INVALID(tvh_read(NULL, item, buffer, sizeof buffer, &size));
  CHECK_INVALID(tvh_read(package, NULL, buffer, sizeof buffer, &size));
  CHECK_INVALID(tvh_read(package, item, buffer, sizeof buffer, NULL));
  CHECK_INVALID(tvh_read(package, item, NULL, 1, &size));
  CHECK(size == 77);

  CHECK_INVALID(tvh_stream_open(NULL, item, &stream));
  CHECK(stream == NULL);
  stream = JUNK(tvh_stream);
  CHECK_INVALID(tvh_stream_open(package, NULL, &stream));
  CHECK(stream == NULL);
  CHECK_INVALID(tvh_stream_open(package, item, NULL));
  CHECK_INVALID(tvh_stream_read(NULL, buffer, sizeof buffer, &delivered));
  CHECK(delivered == 0);
  CHECK(tvh_stream_open(package, item, &open_stream) == TVH_OK);
  delivered = 77;
  CHECK_INVALID(tvh_stream_read(open_stream, NULL, 1, &delivered));
  CHECK(delivered == 0);
  CHECK_INVALID(tvh_stream_read(open_stream, buffer, sizeof buffer, NULL));
  tvh_stream_close(open_stream);

  CHECK(tvh_count(NULL) == 0);
  CHECK(tvh_name(NULL, 0) == NULL);
  CHECK(tvh_name(package, tvh_count(package)) == NULL);
  CHECK(tvh_from_index(NULL) == 0);
  CHECK(tvh_stream_size(NULL) == 0);
  CHECK(tvh_stream_remaining(NULL) == 0);
  tvh_close(NULL);
  tvh_stream_close(NULL);
}

static void buffer_too_small(tvh_package* package, const char* item) {
  size_t size = 0;
  size_t again = 0;
  unsigned char* buffer;
  size_t i;
  int untouched = 1;
  CHECK(tvh_read(package, item, NULL, 0, &size) == TVH_BUFFER_TOO_SMALL);
  CHECK(size >= 2);
  if (size < 2) return;
  buffer = malloc(size);
  if (buffer == NULL) return;
  memset(buffer, 0xA5, size);
  CHECK(tvh_read(package, item, buffer, size - 1, &again) == TVH_BUFFER_TOO_SMALL);
  CHECK(again == size);
  for (i = 0; i < size; ++i) untouched = untouched && buffer[i] == 0xA5;
  CHECK(untouched);
  again = 0;
  CHECK(tvh_read(package, item, buffer, size, &again) == TVH_OK);
  CHECK(again == size);
  free(buffer);
}

/* Streams the item in 3-byte pieces after its package was closed: the same
 * bytes as tvh_read, then 0 bytes and TVH_OK at the end, every time asked. */
static void stream_to_the_end(const char* path, const char* item) {
  tvh_package* package = NULL;
  tvh_stream* stream = NULL;
  unsigned char* whole;
  unsigned char piece[3];
  size_t size = 0;
  size_t got = 0;
  size_t delivered = 0;
  int same = 1;
  int round;
  CHECK(tvh_open(path, TVH_OPEN_DEFAULT | TVH_OPEN_VERIFY_INDEX, &package) == TVH_OK);
  tvh_close(package);
  package = NULL;
  CHECK(tvh_open(path, TVH_OPEN_DEFAULT, &package) == TVH_OK);
  tvh_read(package, item, NULL, 0, &size);
  whole = malloc(size > 0 ? size : 1);
  if (whole == NULL) return;
  CHECK(tvh_read(package, item, whole, size, &size) == TVH_OK);
  CHECK(tvh_stream_open(package, item, &stream) == TVH_OK);
  tvh_close(package); /* the stream keeps it open */
  CHECK(tvh_stream_size(stream) == size && tvh_stream_remaining(stream) == size);
  while (got < size && tvh_stream_read(stream, piece, sizeof piece, &delivered) == TVH_OK && delivered > 0) {
    same = same && delivered <= size - got && memcmp(piece, whole + got, delivered) == 0;
    got += delivered;
    same = same && tvh_stream_remaining(stream) == size - got;
  }
  CHECK(same && got == size);
  for (round = 0; round < 2; ++round) {
    delivered = 77;
    CHECK(tvh_stream_read(stream, piece, sizeof piece, &delivered) == TVH_OK);
    CHECK(delivered == 0);
  }
  tvh_stream_close(stream);
  free(whole);
}

int main(int argc, char** argv) {
  tvh_package* package = NULL;
  int result;
  if (argc != 3) {
    fprintf(stderr, "usage: check_c_interface PACKAGE ITEM\n");
    return 2;
  }
  result = tvh_open(argv[1], TVH_OPEN_DEFAULT, &package);
  CHECK(result == TVH_OK);
  if (result != TVH_OK) {
    fprintf(stderr, "check_c_interface: %s: %s\n", argv[1], tvh_result_text(result));
    return 1;
  }
  bad_arguments(argv[1], package, argv[2]);
  buffer_too_small(package, argv[2]);
  tvh_close(package);
  stream_to_the_end(argv[1], argv[2]);
  CHECK(tvh_result_text(-1) != NULL && tvh_result_text(TVH_WRITE_FAILED + 1) != NULL);
  CHECK(strcmp(tvh_result_text(TVH_BUFFER_TOO_SMALL), tvh_result_text(TVH_OK)) != 0);
  CHECK(tvh_version() != NULL && tvh_version()[0] != '\0');
  printf("check_c_interface: %d checks, %d failed (library %s)\n", checks, failures, tvh_version());
  return failures == 0 ? 0 : 1;
}
