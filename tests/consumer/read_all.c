/* Reads items of a theme package through the installed C interface, each
 * twice (whole, and streamed in pieces), and writes each to a file of its
 * own in OUTDIR, named by its position: 0, 1, 2, ... Prints a line per
 * item, "POSITION<TAB>SIZE<TAB>NAME", after a first line "# from index: 0|1".
 * Without names, every item in the package's order by the names tvh_name
 * gives; with names, those.
 *   read_all PACKAGE OUTDIR [NAME...]
 * Exit status: 0 when every item read, 1 when one did not, 2 when the
 * package did not open. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tvhmaker/tvhmaker.h>

enum { kPiece = 4093 }; /* not a power of two: pieces end anywhere */

/* The item whole: its size asked first, then read into a buffer of exactly
 * that size. *bytes is the caller's to free on TVH_OK. */
static int read_whole(const tvh_package* package, const char* name, unsigned char** bytes, size_t* size) {
  size_t asked = 0;
  unsigned char* buffer;
  int result = tvh_read(package, name, NULL, 0, &asked);
  if (result != TVH_OK && result != TVH_BUFFER_TOO_SMALL) return result;
  buffer = malloc(asked > 0 ? asked : 1);
  if (buffer == NULL) return TVH_OUT_OF_MEMORY;
  result = tvh_read(package, name, buffer, asked, size);
  if (result != TVH_OK) {
    free(buffer);
    return result;
  }
  *bytes = buffer;
  return TVH_OK;
}

/* The item through a stream, compared with `expected`; 1 when they agree. */
static int stream_agrees(const tvh_package* package, const char* name, const unsigned char* expected,
                         size_t size) {
  unsigned char piece[kPiece];
  tvh_stream* stream = NULL;
  size_t got = 0;
  size_t delivered = 0;
  int agrees = 1;
  if (tvh_stream_open(package, name, &stream) != TVH_OK) return 0;
  if (tvh_stream_size(stream) != size) agrees = 0;
  while (agrees) {
    if (tvh_stream_read(stream, piece, sizeof piece, &delivered) != TVH_OK) {
      agrees = 0;
    } else if (delivered == 0) {
      break; /* the end, after the CRC-32 check */
    } else if (delivered > size - got || memcmp(piece, expected + got, delivered) != 0) {
      agrees = 0;
    } else {
      got += delivered;
    }
  }
  tvh_stream_close(stream);
  return agrees && got == size;
}

static int write_file(const char* path, const unsigned char* bytes, size_t size) {
  FILE* out = fopen(path, "wb");
  int ok;
  if (out == NULL) return 0;
  ok = fwrite(bytes, 1, size, out) == size;
  return fclose(out) == 0 && ok;
}

int main(int argc, char** argv) {
  tvh_package* package = NULL;
  size_t count;
  size_t i;
  int status = 0;
  int result;
  if (argc < 3) {
    fprintf(stderr, "usage: read_all PACKAGE OUTDIR [NAME...]\n");
    return 2;
  }
  result = tvh_open(argv[1], TVH_OPEN_DEFAULT, &package);
  if (result != TVH_OK) {
    fprintf(stderr, "read_all: %s: %s\n", argv[1], tvh_result_text(result));
    return 2;
  }
  printf("# from index: %d\n", tvh_from_index(package));
  count = argc > 3 ? (size_t)(argc - 3) : tvh_count(package);
  for (i = 0; i < count; ++i) {
    const char* name = argc > 3 ? argv[3 + i] : tvh_name(package, i);
    unsigned char* bytes = NULL;
    size_t size = 0;
    char path[4096];
    result = read_whole(package, name, &bytes, &size);
    if (result != TVH_OK) {
      fprintf(stderr, "read_all: %s: %s\n", name, tvh_result_text(result));
      status = 1;
      continue;
    }
    if (!stream_agrees(package, name, bytes, size)) {
      fprintf(stderr, "read_all: %s: the stream gives other bytes\n", name);
      status = 1;
    }
    snprintf(path, sizeof path, "%s/%lu", argv[2], (unsigned long)i);
    if (!write_file(path, bytes, size)) {
      fprintf(stderr, "read_all: cannot write %s\n", path);
      status = 1;
    }
    printf("%lu\t%lu\t%s\n", (unsigned long)i, (unsigned long)size, name);
    free(bytes);
  }
  tvh_close(package);
  return status;
}
