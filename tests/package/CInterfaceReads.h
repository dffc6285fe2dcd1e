/* Reads through the C interface from C code (CInterfaceReads.c, compiled as
 * C99), for CInterfaceTest.cpp: the header compiles as C and its calls link
 * from C. */
#ifndef TVH_TESTS_C_INTERFACE_READS_H
#define TVH_TESTS_C_INTERFACE_READS_H

#include <stddef.h>

#include "tvhmaker/tvhmaker.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned when the two ways of reading disagree. */
#define TVHTEST_MISMATCH (-1)

/* Reads the item `name` whole (its size asked first with a NULL buffer) and
 * again through a stream in pieces of `piece` bytes, checking the stream's
 * size, its remaining count after each piece and the end (0 bytes and
 * TVH_OK, twice). On TVH_OK `*bytes` holds the item (release it with
 * tvhtest_free) and `*size` its size; otherwise the first result that was
 * not TVH_OK (or TVH_BUFFER_TOO_SMALL for the size), or TVHTEST_MISMATCH. */
int tvhtest_read_both_ways(const tvh_package* package, const char* name, size_t piece, unsigned char** bytes,
                           size_t* size);
void tvhtest_free(unsigned char* bytes);

#ifdef __cplusplus
}
#endif

#endif
