/* Reads items of a ZIP theme package through the library's C interface and
 * writes them to standard output, one after the other: the named ones, or
 * with no name every item in index order (the archive's order). The
 * counterpart of zipcat.c for the item-reading benchmark (read_items.py).
 * With -s the named items are streamed (tvh_stream_read, 64 KiB at a time)
 * instead of read whole; with -v the package is opened with
 * TVH_OPEN_VERIFY_INDEX.
 *   readitems [-s] [-v] PACKAGE [NAME...] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tvhmaker/tvhmaker.h>

static int read_one(const tvh_package* package, const char* name, unsigned char** buffer, size_t* capacity) {
  size_t size = 0;
  int result = tvh_read(package, name, *buffer, *capacity, &size);
  if (result == TVH_BUFFER_TOO_SMALL) {
    unsigned char* grown = realloc(*buffer, size > 0 ? size : 1);
    if (grown == NULL) return TVH_OUT_OF_MEMORY;
    *buffer = grown;
    *capacity = size;
    result = tvh_read(package, name, *buffer, *capacity, &size);
  }
  if (result == TVH_OK) fwrite(*buffer, 1, size, stdout);
  return result;
}

static int stream_one(const tvh_package* package, const char* name) {
  static unsigned char piece[64 * 1024];
  tvh_stream* stream = NULL;
  size_t delivered = 0;
  int result = tvh_stream_open(package, name, &stream);
  while (result == TVH_OK) {
    result = tvh_stream_read(stream, piece, sizeof piece, &delivered);
    if (result != TVH_OK || delivered == 0) break;
    fwrite(piece, 1, delivered, stdout);
  }
  tvh_stream_close(stream);
  return result;
}

int main(int argc, char** argv) {
  tvh_package* package = NULL;
  unsigned char* buffer = NULL;
  size_t capacity = 0;
  int status = 0;
  int result;
  int streamed = argc > 1 && strcmp(argv[1], "-s") == 0;
  unsigned flags = TVH_OPEN_DEFAULT;
  if (streamed) {
    ++argv;
    --argc;
  }
  if (argc > 1 && strcmp(argv[1], "-v") == 0) {
    flags |= 4; /* TVH_OPEN_VERIFY_INDEX, as a number: this file builds against libraries from before it too */
    ++argv;
    --argc;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: readitems [-s] [-v] PACKAGE [NAME...]\n");
    return 2;
  }
  result = tvh_open(argv[1], flags, &package);
  if (result != TVH_OK) {
    fprintf(stderr, "readitems: %s\n", tvh_result_text(result));
    return 2;
  }
  if (argc > 2) {
    for (int i = 2; i < argc; ++i) {
      result = streamed ? stream_one(package, argv[i]) : read_one(package, argv[i], &buffer, &capacity);
      if (result != TVH_OK) {
        fprintf(stderr, "readitems: %s: %s\n", argv[i], tvh_result_text(result));
        status = 1;
      }
    }
  } else {
    const size_t count = tvh_count(package);
    for (size_t i = 0; i < count; ++i) {
      result = read_one(package, tvh_name(package, i), &buffer, &capacity);
      if (result != TVH_OK) {
        fprintf(stderr, "readitems: %s: %s\n", tvh_name(package, i), tvh_result_text(result));
        status = 1;
      }
    }
  }
  free(buffer);
  tvh_close(package);
  return status;
}
