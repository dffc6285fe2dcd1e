/* Reads through the C interface from C: see CInterfaceReads.h. */
#include "tests/package/CInterfaceReads.h"

#include <stdlib.h>
#include <string.h>

/* Asks for the size with a NULL buffer and zero capacity: TVH_OK means an empty item and
   TVH_BUFFER_TOO_SMALL a larger one. It then reads into a buffer of exactly that size. On TVH_OK
   the caller owns *bytes. */
static int read_whole(const tvh_package* package, const char* name, unsigned char** bytes, size_t* size) {
  size_t asked = 0;
  unsigned char* buffer;
  int result = tvh_read(package, name, NULL, 0, &asked);
  if (result != TVH_OK && result != TVH_BUFFER_TOO_SMALL) return result;
  /* Allocates at least one byte, since malloc(0) may return NULL and that would be taken for
     running out of memory. */
  buffer = malloc(asked > 0 ? asked : 1);
  if (buffer == NULL) return TVH_OUT_OF_MEMORY;
  result = tvh_read(package, name, buffer, asked, size);
  /* A second read that delivers a different count from the one first reported counts as a
     mismatch, and the buffer is freed. */
  if (result != TVH_OK || *size != asked) {
    free(buffer);
    return result != TVH_OK ? result : TVHTEST_MISMATCH;
  }
  *bytes = buffer;
  return TVH_OK;
}

/* Fills out with size bytes read in pieces, checking the stream's size, remaining count and end
   against size. The stream is closed before returning on every path past a successful open. */
static int read_streamed(const tvh_package* package, const char* name, size_t piece, unsigned char* out,
                         size_t size) {
  tvh_stream* stream = NULL;
  size_t got = 0;
  size_t delivered = 0;
  int round;
  int result = tvh_stream_open(package, name, &stream);
  if (result != TVH_OK) return result;
  if (tvh_stream_size(stream) != size || tvh_stream_remaining(stream) != size) result = TVHTEST_MISMATCH;
  while (result == TVH_OK && got < size) {
    /* Asks for the smaller of piece and what is left: an 18-byte item in pieces of 7 reads 7, 7
       and 4. */
    size_t want = piece < size - got ? piece : size - got;
    result = tvh_stream_read(stream, out + got, want, &delivered);
    got += delivered;
    /* Every successful read must move forward and leave remaining equal to size - got. Without the
       zero check, the loop could spin forever on empty reads. */
    if (result == TVH_OK && (delivered == 0 || tvh_stream_remaining(stream) != size - got)) {
      result = TVHTEST_MISMATCH;
    }
  }
  /* The end: no byte, and TVH_OK, as often as it is asked. */
  for (round = 0; round < 2 && result == TVH_OK; ++round) {
    unsigned char spare[4];
    result = tvh_stream_read(stream, spare, sizeof spare, &delivered);
    if (result == TVH_OK && delivered != 0) result = TVHTEST_MISMATCH;
  }
  tvh_stream_close(stream);
  return result;
}

int tvhtest_read_both_ways(const tvh_package* package, const char* name, size_t piece, unsigned char** bytes,
                           size_t* size) {
  unsigned char* whole = NULL;
  unsigned char* streamed;
  size_t length = 0;
  int result = read_whole(package, name, &whole, &length);
  if (result != TVH_OK) return result;
  streamed = malloc(length > 0 ? length : 1);
  if (streamed == NULL) {
    free(whole);
    return TVH_OUT_OF_MEMORY;
  }
  result = read_streamed(package, name, piece, streamed, length);
  /* With length 0, memcmp compares nothing and the two reads agree. */
  if (result == TVH_OK && memcmp(whole, streamed, length) != 0) result = TVHTEST_MISMATCH;
  free(streamed);
  if (result != TVH_OK) {
    free(whole);
    return result;
  }
  *bytes = whole;
  *size = length;
  return TVH_OK;
}

/* Frees with the allocator that malloc'd the buffer in this file, so C++ callers never release it
   with their own. */
void tvhtest_free(unsigned char* bytes) { free(bytes); }
