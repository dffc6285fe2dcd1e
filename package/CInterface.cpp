// The C interface: thin wrappers over the front door. No exception crosses
// it; every pointer is checked.
#include <algorithm>
#include <cstring>
#include <new>

#include "package/Results.h"
#include "tvhmaker/Package.h"
#include "tvhmaker/tvhmaker.h"

// Opaque handle behind tvh_package*: Hand moves an opened Package into a freshly allocated one,
// and tvh_close deletes it.
struct tvh_package {
  morvanelib::Package package;
};

// Opaque handle behind tvh_stream*: tvh_stream_open moves an opened ItemStream into it, and
// tvh_stream_close deletes it.
struct tvh_stream {
  morvanelib::ItemStream stream;
};

namespace {

using morvanelib::IndexPolicy;
using morvanelib::Package;
using morvanelib::PackageResult;

// The C codes of the front door's results: the same numbers, held to them
// here value by value.
constexpr int Code(PackageResult result) {
  // Each case names its C constant rather than casting, so CodesAreNumbers below can confirm the
  // two numberings agree; PackageResult::Damaged, for example, comes out as TVH_DAMAGED.
  switch (result) {
    case PackageResult::Ok: return TVH_OK;
    case PackageResult::NotFound: return TVH_NOT_FOUND;
    case PackageResult::StaleIndex: return TVH_STALE_INDEX;
    case PackageResult::Damaged: return TVH_DAMAGED;
    case PackageResult::Encrypted: return TVH_ENCRYPTED;
    case PackageResult::UnsupportedMethod: return TVH_UNSUPPORTED_METHOD;
    case PackageResult::ReadFailed: return TVH_READ_FAILED;
    case PackageResult::OutOfMemory: return TVH_OUT_OF_MEMORY;
    case PackageResult::NotAPackage: return TVH_NOT_A_PACKAGE;
    case PackageResult::InvalidArgument: return TVH_INVALID_ARGUMENT;
    case PackageResult::BufferTooSmall: return TVH_BUFFER_TOO_SMALL;
    case PackageResult::WriteFailed: return TVH_WRITE_FAILED;
    case PackageResult::InternalError: return TVH_INTERNAL_ERROR;
  }
  return TVH_INTERNAL_ERROR;  // not reached: every value has its case
}

// Every result's code is its number, as the headers promise.
constexpr bool CodesAreNumbers() {
  // Casts each number from TVH_OK through TVH_INTERNAL_ERROR to a result and back through Code;
  // any mismatch fails the static_assert at compile time, which is what lets tvh_result_text cast
  // an int straight to PackageResult.
  for (int number = TVH_OK; number <= TVH_INTERNAL_ERROR; ++number) {
    if (Code(static_cast<PackageResult>(number)) != number) return false;
  }
  return true;
}
static_assert(CodesAreNumbers());

// Matches the whole flags value, not bit by bit: only the listed combinations are accepted, and
// any other returns false, which every opener reports as TVH_INVALID_ARGUMENT.
bool PolicyOf(unsigned flags, IndexPolicy& policy) {
  // A walk follows the directory's chain of headers anyway: the check adds
  // nothing to it.
  switch (flags) {
    case TVH_OPEN_DEFAULT:
      policy = IndexPolicy::Use;
      return true;
    case TVH_OPEN_DEFAULT | TVH_OPEN_VERIFY_INDEX:
      policy = IndexPolicy::Verify;
      return true;
    case TVH_OPEN_NO_INDEX | TVH_OPEN_VERIFY_INDEX:
    case TVH_OPEN_REBUILD_INDEX | TVH_OPEN_VERIFY_INDEX:
      // Verify with NO_INDEX or REBUILD_INDEX drops the verify bit and maps what is left, so
      // NO_INDEX | VERIFY_INDEX yields Ignore.
      return PolicyOf(flags & ~static_cast<unsigned>(TVH_OPEN_VERIFY_INDEX), policy);
    case TVH_OPEN_NO_INDEX:
      policy = IndexPolicy::Ignore;
      return true;
    case TVH_OPEN_REBUILD_INDEX:
      policy = IndexPolicy::Rebuild;
      return true;
    default:
      return false;
  }
}

// Puts the opened package behind a new handle.
int Hand(PackageResult result, Package& opened, tvh_package** package) {
  // On failure returns the mapped code without touching *package, which each opener has already
  // set to null; if the handle cannot be allocated, `opened` stays with the caller and is
  // destroyed there.
  if (result != PackageResult::Ok) return Code(result);
  tvh_package* handle = new (std::nothrow) tvh_package;
  if (handle == nullptr) return TVH_OUT_OF_MEMORY;
  handle->package = std::move(opened);
  *package = handle;
  return TVH_OK;
}

// A C caller's reader as a package source.
class CallbackSource final : public morvanelib::PackageSource {
 public:
  // Lets the package read through the PackageSource interface from a C callback; the context is
  // passed back unchanged on every call.
  CallbackSource(tvh_read_at readAt, void* context) : readAt_(readAt), context_(context) {}
  // A nonzero callback return is a failed read and leaves delivered at 0; otherwise delivered is
  // what the callback stored in got, which starts at 0 in case it stores nothing.
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t& delivered) override {
    delivered = 0;
    size_t got = 0;
    if (readAt_(context_, offset, buffer, size, &got) != 0) return false;
    delivered = got;
    return true;
  }

 private:
  tvh_read_at readAt_;
  void* context_;
};

// Truncates to capacity - 1 bytes and always ends with a NUL: with capacity 5, "unknown flags"
// becomes "unkn". A null buffer or zero capacity writes nothing, which is how tvh_open opts out.
void CopyDetail(const std::string& text, char* detail, size_t capacity) {
  if (detail == nullptr || capacity == 0) return;
  const size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(detail, text.data(), length);
  detail[length] = '\0';
}

int HandStoredInfo(PackageResult result, const morvanelib::StoredInfo& stored, tvh_stored_info* info) {
  // On any failure info is left exactly as the caller passed it; its fields are written only on
  // Ok.
  if (result != PackageResult::Ok) return Code(result);
  // The package keeps each name and comment with a NUL after it.
  info->name = stored.name.data();
  info->name_length = stored.name.size();
  info->comment = stored.comment.data();
  info->comment_length = stored.comment.size();
  info->size = stored.size;
  info->compressed_size = stored.compressedSize;
  info->local_header_offset = stored.localHeaderOffset;
  info->crc32 = stored.crc32;
  info->external_attributes = stored.externalAttributes;
  info->method = stored.method;
  info->flags = stored.flags;
  info->version_made_by = stored.versionMadeBy;
  info->dos_time = stored.dosTime;
  info->dos_date = stored.dosDate;
  return TVH_OK;
}

}  // namespace

extern "C" {

// Clears every output first, so each early return leaves a null handle, a zero system error and an
// empty or explanatory detail string.
int TVH_CALL tvh_open_detailed(const char* path, unsigned flags, tvh_package** package, int* system_error,
                               char* detail, size_t detail_capacity) {
  if (package != nullptr) *package = nullptr;
  if (system_error != nullptr) *system_error = 0;
  CopyDetail("", detail, detail_capacity);
  IndexPolicy policy;
  // Argument errors are caught before any work, and the detail says which: a missing path or
  // handle pointer is reported ahead of bad flags.
  if (path == nullptr || package == nullptr || !PolicyOf(flags, policy)) {
    CopyDetail(path == nullptr || package == nullptr ? "a null pointer argument" : "unknown flags", detail,
               detail_capacity);
    return TVH_INVALID_ARGUMENT;
  }
  try {
    Package opened;
    morvanelib::OpenProblem problem;
    const PackageResult result = Package::Open(path, policy, opened, &problem);
    // The system error and detail are reported whatever the result, so a failed open still
    // explains itself; they are filled before Hand, which adds none of its own.
    if (system_error != nullptr) *system_error = problem.systemError;
    CopyDetail(problem.detail, detail, detail_capacity);
    return Hand(result, opened, package);
  } catch (...) {
    // Any exception becomes a code through ResultOfCurrentException; system_error and detail keep
    // whatever they held when it was thrown.
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

int TVH_CALL tvh_open(const char* path, unsigned flags, tvh_package** package) {
  // Passes no detail buffer and zero capacity, so CopyDetail writes nothing.
  return tvh_open_detailed(path, flags, package, nullptr, nullptr, 0);
}

int TVH_CALL tvh_open_memory(const void* data, size_t size, unsigned flags, tvh_package** package) {
  if (package != nullptr) *package = nullptr;
  IndexPolicy policy;
  // A null data pointer is accepted only with size 0, that is, an empty buffer.
  if (package == nullptr || (data == nullptr && size > 0) || !PolicyOf(flags, policy)) return TVH_INVALID_ARGUMENT;
  try {
    Package opened;
    return Hand(Package::OpenMemory(data, size, policy, opened), opened, package);
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

int TVH_CALL tvh_open_source(tvh_read_at read_at, void* context, uint64_t size, unsigned flags,
                             tvh_package** package) {
  if (package != nullptr) *package = nullptr;
  IndexPolicy policy;
  if (package == nullptr || read_at == nullptr || !PolicyOf(flags, policy)) return TVH_INVALID_ARGUMENT;
  try {
    Package opened;
    return Hand(Package::OpenSource(std::make_shared<CallbackSource>(read_at, context), size, policy, opened), opened,
                package);
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

// Deleting null is a no-op, so a handle left null by a failed open may be passed here.
void TVH_CALL tvh_close(tvh_package* package) { delete package; }

// A null package reads as empty, so a count-and-name loop stops at once.
size_t TVH_CALL tvh_count(const tvh_package* package) { return package != nullptr ? package->package.Count() : 0; }

const char* TVH_CALL tvh_name(const tvh_package* package, size_t i) {
  // A null package and an out-of-range index both give null rather than a code.
  if (package == nullptr || i >= package->package.Count()) return nullptr;
  // Each name the package holds is followed by a NUL.
  return package->package.Name(i).data();
}

int TVH_CALL tvh_from_index(const tvh_package* package) {
  // 1 only for a non-null package whose FromIndex is true; otherwise 0.
  return package != nullptr && package->package.FromIndex() ? 1 : 0;
}

int TVH_CALL tvh_stat(const tvh_package* package, const char* name, tvh_item_info* info) {
  if (package == nullptr || name == nullptr || info == nullptr) return TVH_INVALID_ARGUMENT;
  try {
    morvanelib::ItemInfo item;
    const PackageResult result = package->package.Stat(std::string_view(name), item);
    // info is written only after Stat succeeds; on failure it is untouched.
    if (result != PackageResult::Ok) return Code(result);
    info->size = item.size;
    info->compressed_size = item.compressedSize;
    info->crc32 = item.crc32;
    info->method = item.method;
    info->is_directory = item.isDirectory ? 1 : 0;
    info->modified = item.modified;
    return TVH_OK;
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

int TVH_CALL tvh_stored_info_at(const tvh_package* package, size_t i, tvh_stored_info* info) {
  if (package == nullptr || info == nullptr) return TVH_INVALID_ARGUMENT;
  try {
    morvanelib::StoredInfo stored;
    return HandStoredInfo(package->package.StoredInfoAt(i, stored), stored, info);
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

int TVH_CALL tvh_stored_info_of(const tvh_package* package, const char* name, tvh_stored_info* info) {
  if (package == nullptr || name == nullptr || info == nullptr) return TVH_INVALID_ARGUMENT;
  try {
    morvanelib::StoredInfo stored;
    return HandStoredInfo(package->package.StoredInfoOf(std::string_view(name), stored), stored, info);
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

int TVH_CALL tvh_read(const tvh_package* package, const char* name, void* buffer, size_t capacity, size_t* size) {
  // A null buffer is allowed only with capacity 0, which lets a caller ask for an item's size
  // without supplying room.
  if (package == nullptr || name == nullptr || size == nullptr || (buffer == nullptr && capacity > 0)) {
    return TVH_INVALID_ARGUMENT;
  }
  try {
    size_t itemSize = 0;
    const PackageResult result = package->package.Read(std::string_view(name), buffer, capacity, itemSize);
    // *size is set on TVH_BUFFER_TOO_SMALL as well as on success, so a caller can allocate that
    // many bytes and call again; on other failures *size is left alone.
    if (result == PackageResult::Ok || result == PackageResult::BufferTooSmall) *size = itemSize;
    return Code(result);
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

int TVH_CALL tvh_stream_open(const tvh_package* package, const char* name, tvh_stream** stream) {
  // Cleared before validation so every failure leaves a null stream handle.
  if (stream != nullptr) *stream = nullptr;
  if (package == nullptr || name == nullptr || stream == nullptr) return TVH_INVALID_ARGUMENT;
  try {
    morvanelib::ItemStream opened;
    const PackageResult result = package->package.OpenStream(std::string_view(name), opened);
    if (result != PackageResult::Ok) return Code(result);
    tvh_stream* handle = new (std::nothrow) tvh_stream;
    // On allocation failure `opened` is destroyed with this scope and TVH_OUT_OF_MEMORY is
    // returned.
    if (handle == nullptr) return TVH_OUT_OF_MEMORY;
    handle->stream = std::move(opened);
    *stream = handle;
    return TVH_OK;
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

// Null handles give 0 here, as they do for remaining and tell.
uint64_t TVH_CALL tvh_stream_size(const tvh_stream* stream) { return stream != nullptr ? stream->stream.Size() : 0; }

uint64_t TVH_CALL tvh_stream_remaining(const tvh_stream* stream) {
  return stream != nullptr ? stream->stream.Remaining() : 0;
}

int TVH_CALL tvh_stream_read(tvh_stream* stream, void* buffer, size_t capacity, size_t* delivered) {
  if (delivered != nullptr) *delivered = 0;
  if (stream == nullptr || delivered == nullptr || (buffer == nullptr && capacity > 0)) return TVH_INVALID_ARGUMENT;
  try {
    return Code(stream->stream.Read(buffer, capacity, *delivered));
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

int TVH_CALL tvh_stream_seek(tvh_stream* stream, int64_t offset, int whence, uint64_t* position) {
  if (stream == nullptr) return TVH_INVALID_ARGUMENT;
  morvanelib::SeekOrigin origin;
  // Only the three TVH_SEEK_ constants are accepted; any other whence is rejected before the
  // stream is touched.
  switch (whence) {
    case TVH_SEEK_SET: origin = morvanelib::SeekOrigin::Start; break;
    case TVH_SEEK_CUR: origin = morvanelib::SeekOrigin::Current; break;
    case TVH_SEEK_END: origin = morvanelib::SeekOrigin::End; break;
    default: return TVH_INVALID_ARGUMENT;
  }
  try {
    uint64_t moved = 0;
    const PackageResult result = stream->stream.Seek(offset, origin, moved);
    // position is optional and is written only when the seek succeeds.
    if (result == PackageResult::Ok && position != nullptr) *position = moved;
    return Code(result);
  } catch (...) {
    return Code(morvanelib::detail::ResultOfCurrentException());
  }
}

uint64_t TVH_CALL tvh_stream_tell(const tvh_stream* stream) { return stream != nullptr ? stream->stream.Tell() : 0; }

void TVH_CALL tvh_stream_close(tvh_stream* stream) { delete stream; }

const char* TVH_CALL tvh_result_text(int result) {
  // Numbers outside the C range never reach the cast; inside it, the static_assert on
  // CodesAreNumbers guarantees the cast names the matching result.
  if (result < TVH_OK || result > TVH_INTERNAL_ERROR) return "unknown result";
  return morvanelib::PackageResultText(static_cast<PackageResult>(result));  // the same numbers: see Code
}

const char* TVH_CALL tvh_version(void) { return TVH_VERSION; }

}  // extern "C"
