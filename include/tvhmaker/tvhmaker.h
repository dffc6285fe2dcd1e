/* tvhmaker.h: the C interface of TVH Maker's library, for reading the items
 * of ZIP theme packages by name through their .tvh index.
 *
 *   tvh_package* theme = NULL;
 *   if (tvh_open("themes/blue.zip", TVH_OPEN_DEFAULT, &theme) == TVH_OK) {
 *     size_t size = 0;
 *     int r = tvh_read(theme, "Images/Background.png", NULL, 0, &size);  // TVH_BUFFER_TOO_SMALL: size known
 *     void* png = malloc(size);
 *     if (r == TVH_BUFFER_TOO_SMALL && tvh_read(theme, "Images/Background.png", png, size, &size) == TVH_OK) { ... }
 *     tvh_close(theme);
 *   }
 *
 * C99; every function uses the C calling convention (TVH_CALL: __cdecl on
 * 32-bit Windows), so that callers such as .NET's P/Invoke
 * (CallingConvention.Cdecl) can declare them. Strings are UTF-8 and
 * zero-terminated.
 *
 * Opening. tvh_open uses the index file beside the package (blue.tvh for
 * blue.zip) when it loads and still fits the archive: every entry's position
 * below the archive's entry count and its central header inside the
 * archive's central directory, a cheap check made at open. An index that
 * does not fit gives TVH_STALE_INDEX; open again with TVH_OPEN_REBUILD_INDEX.
 * The open also finds the central headers of the first and last entries.
 * What it does not check: that the index's other offsets are those of the
 * directory's own headers. A package changed after indexing so that a copy
 * of its old directory sits at the old offsets (inside an entry comment),
 * or whose directory was damaged since, can pass, and a read through such
 * an index can give other bytes than other ZIP readers give for the name.
 * TVH_OPEN_DEFAULT | TVH_OPEN_VERIFY_INDEX checks that too: it follows the
 * directory's chain of headers (from its start, each header's length to the
 * next, as every ZIP reader finds its entries) beside the index, and gives
 * TVH_STALE_INDEX for an index with an offset that chain does not reach;
 * then every read through the index gives the archive's own item for the
 * name, or fails. It reads the whole central directory once more (for
 * 65,535 items, opening and reading one item takes about 1.38 times as
 * long).
 * Without an index (or with TVH_OPEN_NO_INDEX) the archive's central
 * directory is walked in memory. Nothing is written unless
 * TVH_OPEN_REBUILD_INDEX asks for the index. On POSIX a path may be any
 * bytes, as the programs take their arguments; on Windows it is UTF-8.
 *
 * Names. Each item stands under its key: its name with any drive prefix,
 * leading separators and everything up to the last ".." step removed, and the
 * ASCII capitals A to Z lower-cased; nothing else changes ('\' and '/' stay
 * as stored and are different characters; a leading "./" is part of the
 * name). tvh_stat, tvh_read and tvh_stream_open try a name as given,
 * ASCII-lower-cased, then converted and cleaned as the archive's own names
 * are: an item is found by its key, or by its name as the archive stores
 * it, in any ASCII case. tvh_name gives each key; every name it gives reads.
 * A key holds the first 260 bytes of a name: of items whose names begin
 * alike that far, the last keeps the key, and a longer name finds an item
 * only when it is that item's whole name (else TVH_NOT_FOUND).
 *
 * Checks. The index is trusted for where an item lies and nothing more:
 * before any byte, the central header found there must have the item's name
 * and size and the local header must agree with it (else TVH_STALE_INDEX,
 * never another item's bytes); a local header whose name has the central
 * name's length but other bytes makes the item TVH_DAMAGED. Data is stored or deflated; what is returned
 * is never longer than the central header's size and has passed its CRC-32.
 *
 * Threads. Any number of threads may call tvh_count, tvh_name, tvh_stat,
 * tvh_read and tvh_stream_open on one package at once, and packages share
 * nothing with each other. A stream belongs to one thread at a time.
 * tvh_close must not run while another thread uses the same handle.
 *
 * Lifetimes. A stream keeps its package open: tvh_close may come before
 * tvh_stream_close, and the stream still reads. A name from tvh_name lives
 * as long as the package (the last of its handle and its streams). A
 * package opened from memory reads the caller's bytes, which must stay
 * alive and unchanged until the package and all its streams are closed.
 *
 * Results. Every function that returns int returns one of the TVH_ codes
 * below; a null pointer argument gives TVH_INVALID_ARGUMENT, never a crash.
 * Outputs are written only on TVH_OK, except *size on TVH_BUFFER_TOO_SMALL.
 * After a failed tvh_read the buffer's contents are unspecified.
 */
#ifndef TVHMAKER_H
#define TVHMAKER_H

#include <stddef.h>
#include <stdint.h>

#include "tvhmaker_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tvh_package tvh_package;
typedef struct tvh_stream tvh_stream;

/* What the central header says of an item, checked as a read checks it. */
typedef struct tvh_item_info {
  uint64_t size, compressed_size;
  uint32_t crc32;
  uint16_t method;    /* 0 stored, 8 deflated */
  int is_directory;   /* 1 for a directory item, else 0 */
  int64_t modified;   /* seconds since 1970-01-01 00:00, UTC */
} tvh_item_info;

/* What an item's central header stores, as the archive holds it (zipfile's
 * ZipInfo); not checked against the local header as a read checks an item.
 * The strings live as long as the package (the last of its handle and its
 * streams). */
typedef struct tvh_stored_info {
  /* The name's bytes as stored, with a NUL after them (a name may hold a
   * NUL of its own: name_length counts its bytes). UTF-8 where they are
   * well-formed, whether or not the UTF-8 flag (bit 11) is set: tvhinfo ls
   * shows a byte outside a well-formed sequence as U+DC00 + byte, as
   * Python's "surrogateescape" decodes it. */
  const char* name;
  size_t name_length;
  const char* comment;  /* the entry's comment's bytes, with a NUL after them */
  size_t comment_length;
  uint64_t size, compressed_size;
  uint64_t local_header_offset;  /* as the archive counts offsets */
  uint32_t crc32;
  /* As stored: a DOS-like host's attribute bits in the low byte (0x10
   * directory), a Unix host's mode in the high 16 bits
   * (version_made_by >> 8 is 3). */
  uint32_t external_attributes;
  uint16_t method;           /* 0 stored, 8 deflated, or what the archive says */
  uint16_t flags;            /* the general purpose bits: 0 encrypted, 11 UTF-8 */
  uint16_t version_made_by;  /* the host in the high byte (0 DOS, 3 Unix) */
  /* The DOS time and date as stored, local time with no zone:
   * hour << 11 | minute << 5 | second / 2 and
   * (year - 1980) << 9 | month << 5 | day. */
  uint16_t dos_time;
  uint16_t dos_date;
} tvh_stored_info;

enum {
  TVH_OK = 0,
  TVH_NOT_FOUND = 1,          /* no item under that name */
  TVH_STALE_INDEX = 2,        /* the index no longer describes the archive: open with TVH_OPEN_REBUILD_INDEX */
  TVH_DAMAGED = 3,            /* the item's data fails its CRC-32 or sizes, the archive is cut short, or (opened
                                 without its index) its headers contradict each other */
  TVH_ENCRYPTED = 4,          /* the item is encrypted */
  TVH_UNSUPPORTED_METHOD = 5, /* compressed neither stored nor deflated, or (at open) an archive whose comment
                                 is longer than this reader takes (65,513 bytes at most) */
  TVH_READ_FAILED = 6,        /* the file cannot be read: missing, no permission, an I/O error */
  TVH_OUT_OF_MEMORY = 7,
  TVH_NOT_A_PACKAGE = 8,      /* no ZIP archive: no end of central directory record */
  TVH_INVALID_ARGUMENT = 9,   /* a null pointer, an unknown flag, a closed stream */
  TVH_BUFFER_TOO_SMALL = 10,  /* *size holds the item's size; nothing was written */
  TVH_WRITE_FAILED = 11,      /* the index file could not be written (TVH_OPEN_REBUILD_INDEX) */
  TVH_INTERNAL_ERROR = 12     /* a failure inside the library that no other result names (a fault to report);
                                 nothing was written */
};

enum {
  TVH_OPEN_DEFAULT = 0,       /* the index when it loads and fits, else a walk in memory; nothing written */
  TVH_OPEN_NO_INDEX = 1,      /* a walk in memory; the index is neither read nor written */
  TVH_OPEN_REBUILD_INDEX = 2, /* a walk, and the index written from it as tvhmake writes it */
  /* Added to TVH_OPEN_DEFAULT: every entry of the index is also checked, at
   * open, against the central directory's own chain of headers (see
   * Opening); with the others it changes nothing (a walk follows the chain). */
  TVH_OPEN_VERIFY_INDEX = 4
};

/* Opens the package at `path`; *package receives it on TVH_OK, NULL otherwise. */
TVHMAKER_API int TVH_CALL tvh_open(const char* path, unsigned flags, tvh_package** package);

/* As tvh_open, and on failure *system_error (when not NULL) receives the
 * errno value the system gave for a file that cannot be read (0 when none),
 * and `detail` (when not NULL) up to detail_capacity - 1 bytes of an English
 * text saying why, zero-terminated. On TVH_OK the detail is empty, except
 * under TVH_OPEN_REBUILD_INDEX for an archive whose values an index cannot
 * hold (an item larger than 2 GiB - 1 bytes, a central header past 4 GiB):
 * it opens by walking (tvh_from_index 0), no index is written, and the
 * detail says why. */
TVHMAKER_API int TVH_CALL tvh_open_detailed(const char* path, unsigned flags, tvh_package** package,
                                            int* system_error, char* detail, size_t detail_capacity);

/* Opens a package held in memory (see Lifetimes). The archive is walked:
 * TVH_OPEN_REBUILD_INDEX gives TVH_INVALID_ARGUMENT. `data` may be NULL
 * only when `size` is 0. */
TVHMAKER_API int TVH_CALL tvh_open_memory(const void* data, size_t size, unsigned flags, tvh_package** package);

/* A caller's positional reader (tvh_open_source): reads up to `capacity`
 * bytes at `offset` of its source into `buffer`, sets *delivered to their
 * count and returns 0; any other value says the read failed. */
typedef int(TVH_CALL* tvh_read_at)(void* context, uint64_t offset, void* buffer, size_t capacity,
                                   size_t* delivered);

/* Opens a package of `size` bytes that `read_at` reads, given `context`
 * with each call: a package inside another package, in an encrypted
 * container, in an engine's virtual file system. The archive is walked:
 * TVH_OPEN_REBUILD_INDEX gives TVH_INVALID_ARGUMENT. Checks, threads and
 * lifetimes are a file's: any number of threads may read the package at
 * once, and `read_at` is called from any of them, one call at a time,
 * never for a byte at or past `size`; a read answered with fewer bytes than
 * asked is asked again for the rest, and one that delivers nothing before
 * `size`, or more than asked, is a failed read (TVH_READ_FAILED).
 * `read_at` and `context` must stay usable until the package and all its
 * streams are closed. */
TVHMAKER_API int TVH_CALL tvh_open_source(tvh_read_at read_at, void* context, uint64_t size, unsigned flags,
                                          tvh_package** package);

/* Releases the handle; NULL is ignored. */
TVHMAKER_API void TVH_CALL tvh_close(tvh_package* package);

/* The number of items (distinct keys); 0 for NULL. */
TVHMAKER_API size_t TVH_CALL tvh_count(const tvh_package* package);

/* The UTF-8 key of item `i` (0 to tvh_count - 1); NULL past the end or for
 * a NULL package. A key that holds a lone surrogate (only a hand-made index
 * has one) comes as WTF-8. */
TVHMAKER_API const char* TVH_CALL tvh_name(const tvh_package* package, size_t i);

/* 1 when the package was opened from its index file, 0 after a walk. */
TVHMAKER_API int TVH_CALL tvh_from_index(const tvh_package* package);

TVHMAKER_API int TVH_CALL tvh_stat(const tvh_package* package, const char* name, tvh_item_info* info);

/* The whole item into `buffer`. *size receives its size on TVH_OK and on
 * TVH_BUFFER_TOO_SMALL. `buffer` may be NULL when `capacity` is 0 (to ask
 * for the size). An item larger than size_t counts (over 4 GiB in a 32-bit
 * program) gives TVH_BUFFER_TOO_SMALL with *size SIZE_MAX: tvh_stat gives
 * its size, and a stream reads it. */
TVHMAKER_API int TVH_CALL tvh_read(const tvh_package* package, const char* name, void* buffer, size_t capacity,
                                   size_t* size);

/* What the central header of item `i` (0 to tvh_count - 1, as tvh_name
 * counts) or of the item that answers to `name` (found as tvh_read finds
 * it) stores. The first call reads the whole central directory once and
 * keeps its records for the package's life (a package opened from its
 * index reads it then, not at open); a failed read is tried again by the
 * next call. TVH_NOT_FOUND past the end or for no such item;
 * TVH_STALE_INDEX when the central header at an entry of the index is not
 * the item's; TVH_READ_FAILED; TVH_OUT_OF_MEMORY. */
TVHMAKER_API int TVH_CALL tvh_stored_info_at(const tvh_package* package, size_t i, tvh_stored_info* info);
TVHMAKER_API int TVH_CALL tvh_stored_info_of(const tvh_package* package, const char* name, tvh_stored_info* info);

/* Opens a stream on the item's data, checked as tvh_read checks it. */
TVHMAKER_API int TVH_CALL tvh_stream_open(const tvh_package* package, const char* name, tvh_stream** stream);

/* The item's size and the bytes still to come from the stream's position;
 * 0 for NULL. */
TVHMAKER_API uint64_t TVH_CALL tvh_stream_size(const tvh_stream* stream);
TVHMAKER_API uint64_t TVH_CALL tvh_stream_remaining(const tvh_stream* stream);

/* The next bytes of the item, up to `capacity`; *delivered their count. At
 * the end of the item: 0 bytes and TVH_OK, after the CRC-32 check (made by
 * the call that delivers the last byte; when it answers TVH_DAMAGED, the
 * bytes it wrote are not the item's; after tvh_stream_seek, see there).
 * After any result but TVH_OK every later call gives the same result. */
TVHMAKER_API int TVH_CALL tvh_stream_read(tvh_stream* stream, void* buffer, size_t capacity, size_t* delivered);

enum {
  TVH_SEEK_SET = 0,  /* from the item's start */
  TVH_SEEK_CUR = 1,  /* from the stream's position */
  TVH_SEEK_END = 2   /* from the item's end */
};

/* Moves the next read to `offset` bytes from `whence` (a TVH_SEEK_ value);
 * *position (when not NULL) receives the new position. A place past the
 * item's end is taken as its end; one before its start gives
 * TVH_INVALID_ARGUMENT and nothing moves. Nothing is read here: the next
 * tvh_stream_read goes to the place, in a stored item directly, in a
 * deflated item by decoding forward from where its decoder stands or from
 * the nearest point the stream kept on its way (up to 64 of them, about
 * 40 KiB each, once the stream has seeked), or from the start. A stream
 * whose read failed gives that result again.
 *
 * What a seeking reader is guaranteed: every byte tvh_stream_read gives is
 * the item's byte at that place, and a deflated item's bytes are always
 * decoded from its start (a kept point carries the CRC-32 of what came
 * before it), so the check at its end still covers the whole item. A
 * stored item's bytes are read where they lie: its CRC-32 is checked when
 * reads have covered every byte from the start to the end; a read that
 * reaches the end past bytes never read is not checked. */
TVHMAKER_API int TVH_CALL tvh_stream_seek(tvh_stream* stream, int64_t offset, int whence, uint64_t* position);

/* The position of the next byte to read; 0 for NULL. */
TVHMAKER_API uint64_t TVH_CALL tvh_stream_tell(const tvh_stream* stream);

/* Releases the stream; NULL is ignored. */
TVHMAKER_API void TVH_CALL tvh_stream_close(tvh_stream* stream);

/* A short English text for a result, without a final full stop; never NULL. */
TVHMAKER_API const char* TVH_CALL tvh_result_text(int result);

/* The library's version, such as "1.1.0". */
TVHMAKER_API const char* TVH_CALL tvh_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TVHMAKER_H */
