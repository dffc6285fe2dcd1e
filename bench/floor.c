/* The floor for tvhmake's walk: the same reads and the same index records,
 * written once with one flush, and nothing else.
 *
 * Reads the end record, the central directory, and every item's local header
 * and local extra field; writes one record per item (u32 nameBytes, the
 * UTF-16LE name in ASCII lower case, i32 index, i32 uncompressedSize, u32
 * centralHeaderOffset) to "<archive minus extension>.tvh" through a temporary
 * file, one fsync, one rename. Plain code on purpose: pread into a buffer, a
 * plain UTF-8 decoder, no map. It gives tvhmake's index for archives whose
 * names are clean, unique in any ASCII case, shorter than 260 bytes and valid
 * UTF-8, and whose local headers agree with their central ones (the benchmark
 * archives); it checks nothing else.
 *
 * Usage: floor ARCHIVE. Exit 0 on success, 1 on a failure. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static uint32_t u16(const unsigned char *p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t u32(const unsigned char *p) { return u16(p) | u16(p + 2) << 16; }
static void put32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16), p[3] = (unsigned char)(v >> 24);
}
static void put16(unsigned char *p, uint32_t v) { p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8); }

static int fail(const char *what) {
  fprintf(stderr, "floor: %s: %s\n", what, errno ? strerror(errno) : "not as expected");
  return 1;
}

static int read_at(int fd, unsigned char *buffer, size_t size, uint64_t offset) {
  return pread(fd, buffer, size, (off_t)offset) == (ssize_t)size ? 0 : -1;
}

/* Local headers are read through one block: 64 KiB at a time where items
 * are small (16 or more to a block on average), otherwise just what one
 * item needs, so that a sparse archive costs one small read per item. */
enum { kBlock = 64 * 1024, kBuffer = 256 * 1024 };
static unsigned char block[kBuffer];
static uint64_t blockStart, blockLength;

static const unsigned char *bytes_at(int fd, uint64_t offset, size_t size, size_t wanted, uint64_t fileSize) {
  if (offset >= blockStart && offset + size <= blockStart + blockLength) return block + (offset - blockStart);
  size_t length = wanted > size ? wanted : size;
  if (offset + length > fileSize) length = (size_t)(fileSize - offset);
  if (length < size || length > kBuffer || read_at(fd, block, length, offset) != 0) return NULL;
  blockStart = offset;
  blockLength = length;
  return block;
}

/* UTF-8 to UTF-16LE, ASCII A-Z lower-cased; a byte that starts no sequence
 * becomes U+FFFD. Returns the bytes written. */
static size_t encode_name(const unsigned char *in, size_t length, unsigned char *out) {
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    uint32_t c = in[i], extra = 0;
    if (c < 0x80) extra = 0;
    else if (c >= 0xC2 && c <= 0xDF) extra = 1, c &= 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, c &= 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, c &= 0x07;
    else extra = 99;
    if (extra == 99 || i + extra >= length) {
      c = 0xFFFD;
      extra = 0;
    }
    for (uint32_t k = 1; k <= extra; ++k) c = c << 6 | (in[i + k] & 0x3F);
    i += 1 + extra;
    if (c == 0) break; /* a name ends at its first NUL */
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c >= 0x10000) {
      c -= 0x10000;
      put16(out + written, 0xD800 + (c >> 10));
      written += 2;
      c = 0xDC00 + (c & 0x3FF);
    }
    put16(out + written, c);
    written += 2;
  }
  return written;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor ARCHIVE\n");
    return 2;
  }
  const char *archive = argv[1];
  int fd = open(archive, O_RDONLY);
  if (fd < 0) return fail(archive);
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(archive);
  const uint64_t fileSize = (uint64_t)st.st_size;

  /* The end record: the last signature within the last 64 KiB. */
  static unsigned char tail[65535 + 22];
  const size_t tailSize = fileSize < sizeof tail ? (size_t)fileSize : sizeof tail;
  if (tailSize < 22 || read_at(fd, tail, tailSize, fileSize - tailSize) != 0) return fail("end record");
  size_t end = tailSize - 22 + 1;
  while (end-- > 0 && u32(tail + end) != 0x06054B50) {
  }
  if (end == (size_t)-1) return fail("end record");
  const unsigned char *record = tail + end;
  const uint32_t count = u16(record + 10);
  const uint32_t directorySize = u32(record + 12);
  const uint32_t directoryOffset = u32(record + 16);
  const uint64_t endPosition = fileSize - tailSize + end;
  if (endPosition < (uint64_t)directoryOffset + directorySize) return fail("directory");
  const uint64_t prepended = endPosition - directoryOffset - directorySize;

  /* The central directory in one read. */
  unsigned char *directory = malloc(directorySize + 1);
  if (!directory || read_at(fd, directory, directorySize, prepended + directoryOffset) != 0) return fail("directory");

  /* UTF-16 takes at most two bytes per UTF-8 byte: the directory's size
   * bounds every name. */
  unsigned char *out = malloc((size_t)count * 16 + (size_t)directorySize * 2);
  if (!out) return fail("memory");
  size_t used = 0;
  uint32_t position = 0;
  const int dense = count > 0 && directoryOffset / count < kBlock / 16;
  for (uint32_t i = 0; i < count; ++i) {
    if (position + 46 > directorySize || u32(directory + position) != 0x02014B50) return fail("central header");
    const unsigned char *central = directory + position;
    const uint32_t nameLength = u16(central + 28);
    const uint32_t entryLength = 46 + nameLength + u16(central + 30) + u16(central + 32);
    if (position + entryLength > directorySize) return fail("central header");
    const uint64_t local = prepended + u32(central + 42);
    const size_t expected = 30 + nameLength + u16(central + 30) + 32;

    const unsigned char *header = bytes_at(fd, local, 30, dense ? kBlock : expected, fileSize);
    if (!header || u32(header) != 0x04034B50) return fail("local header");
    const uint32_t localExtra = u16(header + 28);
    const uint64_t extraOffset = local + 30 + u16(header + 26);
    if (localExtra > 0 && !bytes_at(fd, extraOffset, localExtra, localExtra, fileSize)) return fail("local extra field");

    const size_t nameBytes = encode_name(central + 46, nameLength, out + used + 4);
    put32(out + used, (uint32_t)nameBytes);
    used += 4 + nameBytes;
    put32(out + used, i);
    put32(out + used + 4, u32(central + 24));
    put32(out + used + 8, directoryOffset + position);
    used += 12;
    position += entryLength;
  }
  close(fd);

  /* "<archive minus extension>.tvh", through a temporary file. */
  const size_t length = strlen(archive);
  const char *dot = strrchr(archive, '.');
  const char *slash = strrchr(archive, '/');
  const size_t stem = dot && (!slash || dot > slash) ? (size_t)(dot - archive) : length;
  char *index = malloc(stem + 5), *temporary = malloc(stem + 9);
  if (!index || !temporary) return fail("memory");
  memcpy(index, archive, stem);
  strcpy(index + stem, ".tvh");
  memcpy(temporary, index, stem + 4);
  strcpy(temporary + stem + 4, ".tmp");
  int outFd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (outFd < 0) return fail(temporary);
  for (size_t done = 0; done < used;) {
    const ssize_t n = write(outFd, out + done, used - done);
    if (n <= 0) return fail(temporary);
    done += (size_t)n;
  }
  if (fsync(outFd) != 0 || close(outFd) != 0) return fail(temporary);
  if (rename(temporary, index) != 0) return fail(index);
  return 0;
}
