/*
 * Opens packages and answers queries about their items. Paths given as bytes, UTF-16 or filesystem
 * paths, memory blocks and caller sources all end in PackageState::Open or OpenToList, which fill
 * the shared state a Package holds. Name queries pass through Guarded, which rejects a closed
 * package, turns the name into item keys and reports allocation failures as OutOfMemory. Item
 * streams are attached together with the package's shared state. A failed read or seek stays
 * recorded in the stream, and whole-item reads open a stream and read it in one call.
 */
#include "tvhmaker/Package.h"

#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "index/ItemAccess.h"
#include "package/Results.h"
#include "index/ItemKey.h"
#include "package/PackageState.h"
#include "platform/Text.h"
#include "zip/ItemConversion.h"

namespace morvanelib {
namespace {

using detail::PackageState;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

// Floors the division even for negative tick counts: with ticks of -5 (half a microsecond before
// 1970), (5 + 9999999) / 10000000 gives 1, so the result is -1 rather than 0.
int64_t UnixSeconds(platform::FileTime time) {
  const int64_t ticks = static_cast<int64_t>(time.Ticks()) - kUnixEpochTicks;
  // Rounded towards minus infinity, so that times before 1970 stay in order.
  return ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

// Maps each open failure kind to text; for AccessDenied and Other, the system's own message is
// used when it has one, and a fixed phrase otherwise.
std::string OpenErrorText(const platform::OpenError& error) {
  switch (error.kind) {
    case platform::OpenError::Kind::NotFound:
      return "cannot open: no such file";
    case platform::OpenError::Kind::AccessDenied:
      return "cannot open: " + (error.message.empty() ? std::string("permission denied") : error.message);
    case platform::OpenError::Kind::IsDirectory:
      return "cannot open: it is a directory";
    case platform::OpenError::Kind::NotAFile:
      return "cannot open: not a regular file";
    case platform::OpenError::Kind::Other:
      break;
  }
  return "cannot open: " + (error.message.empty() ? std::string("the system refused") : error.message);
}

// How a package file is opened: with an index policy, or to be listed.
struct OpenHow {
  IndexPolicy policy = IndexPolicy::Use;
  // When true, the file is opened for listing and `policy` plays no part.
  bool toList = false;
};

// Opens `path` into `state`, filling `problem` when the caller gave one and a local record
// otherwise, so the code below never has to test it for null.
PackageResult OpenPath(const std::u16string& path, OpenHow how, OpenProblem* problem,
                       std::shared_ptr<const PackageState>& state) {
  OpenProblem local;
  OpenProblem& why = problem != nullptr ? *problem : local;
  // Cleared first so that details from an earlier call never survive into this one.
  why = OpenProblem();
  try {
    platform::OpenError error;
    std::shared_ptr<const platform::RandomAccessFile> file = platform::OpenRandomAccessFile(path, &error);
    if (!file) {
      why.result = PackageResult::ReadFailed;
      why.systemError = error.errorNumber;
      why.detail = OpenErrorText(error);
      return why.result;
    }
    // The listing open is chosen before the policy is looked at, so OpenToList callers get no
    // index handling.
    if (how.toList) return PackageState::OpenToList(std::move(file), state, why);
    return PackageState::Open(std::move(file), &path, how.policy, state, why);
  } catch (const std::bad_alloc&) {
    why.result = PackageResult::OutOfMemory;
    why.detail = "out of memory";
    return why.result;
  }
}

// The path in each form a caller may give it, as UTF-16; false (with
// `problem` filled) when it names no file.
bool WidePath(std::string_view path, std::u16string& wide, OpenProblem* problem) {
  // An empty path names no file, and an embedded NUL would cut the path short at the system call,
  // so both are refused before conversion.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    if (problem != nullptr) *problem = OpenProblem{PackageResult::InvalidArgument, 0, "an empty path, or one with a NUL"};
    return false;
  }
  wide = platform::PathFromBytes(path);
  return true;
}

// The policy is checked before the path, so an unknown policy is reported even when the path is
// bad too; the copy of the path can throw, which is why the call sits in a try.
PackageResult OpenWide(std::u16string_view path, OpenHow how, std::shared_ptr<const PackageState>& state,
                       OpenProblem* problem) {
  if (!PackageState::KnownPolicy(how.policy)) {
    if (problem != nullptr) *problem = OpenProblem{PackageResult::InvalidArgument, 0, "unknown index policy"};
    return PackageResult::InvalidArgument;
  }
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
    if (problem != nullptr) *problem = OpenProblem{PackageResult::InvalidArgument, 0, "an empty path, or one with a NUL"};
    return PackageResult::InvalidArgument;
  }
  try {
    return OpenPath(std::u16string(path), how, problem, state);
  } catch (const std::bad_alloc&) {
    if (problem != nullptr) *problem = OpenProblem{PackageResult::OutOfMemory, 0, "out of memory"};
    return PackageResult::OutOfMemory;
  }
}

// Picks the key builder at compile time: UTF-8 byte names go through ItemKeysUtf8, and UTF-16
// names through ItemKeys.
template <typename Name>
ItemName KeysOf(Name name) {
  if constexpr (std::is_same_v<Name, std::string_view>) {
    return ItemKeysUtf8(name);
  } else {
    return ItemKeys(name);
  }
}

// A closed package gives InvalidArgument before any key is built. A length_error, like bad_alloc,
// means a size that could not be held and becomes OutOfMemory; any other exception reaches the
// caller.
template <typename Name, typename Use>
PackageResult Guarded(const std::shared_ptr<const PackageState>& state, Name name, Use&& use) {
  if (!state) return PackageResult::InvalidArgument;
  try {
    return use(*state, KeysOf(name));
  } catch (const std::bad_alloc&) {
    return PackageResult::OutOfMemory;
  } catch (const std::length_error&) {
    return PackageResult::OutOfMemory;
  }
}

// Opens the item without its data to get its central header and local extra field. Times come from
// the DOS date and time and the extra field, and an item counts as a directory when its attributes
// say so or its name ends in '/' or '\\'.
template <typename Name>
PackageResult StatItem(const std::shared_ptr<const PackageState>& state, Name name, ItemInfo& info) {
  return Guarded(state, name, [&](const PackageState& package, const ItemName& wanted) {
    ItemCentralHeader central;
    std::unique_ptr<ItemDataReader> data;
    const PackageResult opened = package.OpenItem(wanted, central, data, /*withData=*/false);
    if (opened != PackageResult::Ok) return opened;
    std::vector<unsigned char> extra;
    if (data->ReadLocalExtra(extra) != ReadResult::Ok) return PackageResult::ReadFailed;
    platform::FileTime accessed;
    platform::FileTime created;
    platform::FileTime modified;
    ConvertItemTimes(central.info.dosTimeDate, extra.data(), static_cast<uint32_t>(extra.size()), accessed, created,
                     modified);
    const uint32_t attributes = ConvertItemAttributes(central.info.versionMadeBy, central.info.externalAttributes);
    // Capped so that the last-unit test indexes below kItemNameSize; an empty name leaves `slash`
    // false.
    const size_t nameLength = std::min<size_t>(central.info.nameLength, kItemNameSize);
    const bool slash = nameLength > 0 && (central.name[nameLength - 1] == '/' || central.name[nameLength - 1] == '\\');
    ItemInfo result;
    result.size = central.values.uncompressedSize;
    result.compressedSize = central.values.compressedSize;
    result.crc32 = central.info.crc32;
    result.method = static_cast<uint16_t>(central.info.compressionMethod);
    result.isDirectory = (attributes & kAttributeDirectory) != 0 || slash;
    result.modified = UnixSeconds(modified);
    // `info` is written only here, so any failure above leaves the caller's value as it was.
    info = result;
    return PackageResult::Ok;
  });
}

template <typename Name>
PackageResult OpenStreamOf(const std::shared_ptr<const PackageState>& state, Name name, ItemStream& stream) {
  // Closed first, so that a failed open leaves the stream closed rather than still on the item it
  // had before.
  stream.Close();
  return Guarded(state, name, [&](const PackageState& package, const ItemName& wanted) {
    ItemCentralHeader central;
    auto opened = std::make_unique<detail::StreamState>();
    const PackageResult result = package.OpenItem(wanted, central, opened->data);
    if (result != PackageResult::Ok) return result;
    // Only a successful open is attached, and the stream keeps the package's state with its own.
    detail::PackageInternals::Attach(stream, std::move(opened), state);
    return PackageResult::Ok;
  });
}

// True only for Ok, so a closed package or an allocation failure while building keys also reads as
// absent.
template <typename Name>
bool ContainsName(const std::shared_ptr<const PackageState>& state, Name name) {
  return Guarded(state, name, [](const PackageState& package, const ItemName& wanted) {
           return package.Holds(wanted);
         }) == PackageResult::Ok;
}

}  // namespace

const char* PackageResultText(PackageResult result) {
  switch (result) {
    case PackageResult::Ok:
      return "ok";
    case PackageResult::NotFound:
      return "no such item";
    case PackageResult::StaleIndex:
      return "the index file is stale: it no longer describes the package";
    case PackageResult::Damaged:
      return "damaged: the data fails its CRC-32, inflates beyond its size or ends short, or the archive is cut short";
    case PackageResult::Encrypted:
      return "the item is encrypted";
    case PackageResult::UnsupportedMethod:
      return "the item's compression method is neither stored nor deflated";
    case PackageResult::ReadFailed:
      return "the package cannot be read";
    case PackageResult::OutOfMemory:
      return "out of memory";
    case PackageResult::NotAPackage:
      return "not a ZIP archive";
    case PackageResult::InvalidArgument:
      return "invalid argument";
    case PackageResult::BufferTooSmall:
      return "the buffer is too small for the item";
    case PackageResult::WriteFailed:
      return "the index file cannot be written";
    case PackageResult::InternalError:
      return "an internal error of the library";
  }
  // Reached only for a value outside the listed results.
  return "unknown result";
}

// ItemStream

ItemStream::ItemStream() = default;
ItemStream::~ItemStream() = default;
ItemStream::ItemStream(ItemStream&&) noexcept = default;
ItemStream& ItemStream::operator=(ItemStream&&) noexcept = default;

// A closed stream reports zero for its size, its position and what remains.
bool ItemStream::IsOpen() const { return state_ != nullptr; }
uint64_t ItemStream::Size() const { return state_ ? state_->data->Size() : 0; }
uint64_t ItemStream::Tell() const { return state_ ? state_->data->Position() : 0; }
uint64_t ItemStream::Remaining() const { return state_ ? state_->data->Remaining() : 0; }

// Targets are computed from `origin`; once a read or seek has failed, every later seek returns
// that failure.
PackageResult ItemStream::Seek(int64_t offset, SeekOrigin origin, uint64_t& position) {
  if (!state_) return PackageResult::InvalidArgument;
  if (state_->failed != PackageResult::Ok) return state_->failed;
  uint64_t base = 0;
  switch (origin) {
    case SeekOrigin::Start: base = 0; break;
    case SeekOrigin::Current: base = state_->data->Position(); break;
    case SeekOrigin::End: base = state_->data->Size(); break;
    default: return PackageResult::InvalidArgument;
  }
  uint64_t target = 0;
  if (offset < 0) {
    // Negating in unsigned arithmetic keeps INT64_MIN defined (it becomes 2^63). With base 10, an
    // offset of -3 gives a target of 7, while -11 gives InvalidArgument.
    const uint64_t back = 0 - static_cast<uint64_t>(offset);  // INT64_MIN included
    if (back > base) return PackageResult::InvalidArgument;
    target = base - back;
  } else {
    const uint64_t forward = static_cast<uint64_t>(offset);
    // Forward moves saturate instead of wrapping: a base of UINT64_MAX - 1 with an offset of 5
    // gives UINT64_MAX, and the data reader's Seek decides what a target past the end means.
    target = forward > UINT64_MAX - base ? UINT64_MAX : base + forward;
  }
  try {
    state_->data->Seek(target);
  } catch (const std::bad_alloc&) {
    return PackageResult::OutOfMemory;
  }
  // Reports where the reader actually stands after its Seek, not the computed target.
  position = state_->data->Position();
  return PackageResult::Ok;
}

void ItemStream::Close() {
  state_.reset();
  package_.reset();
}

// A failure is kept in the stream state: later reads return it without touching the data, and
// `delivered` is zeroed so that bytes from a failed call are not counted.
PackageResult ItemStream::Read(void* buffer, size_t size, size_t& delivered) {
  delivered = 0;
  // A null buffer is accepted only for a read of zero bytes.
  if (!state_ || (buffer == nullptr && size > 0)) return PackageResult::InvalidArgument;
  if (state_->failed != PackageResult::Ok) return state_->failed;
  try {
    // The data's own checks: any source of the entry means the same.
    state_->failed = detail::PackageResultOf(
        state_->data->Read(static_cast<unsigned char*>(buffer), size, delivered), detail::EntrySource::Walk);
  } catch (const std::bad_alloc&) {
    state_->failed = PackageResult::OutOfMemory;
  }
  if (state_->failed != PackageResult::Ok) delivered = 0;
  return state_->failed;
}

// Package

Package::Package() = default;
Package::~Package() = default;
// Copies share one PackageState through the shared pointer, so a copy stays open when the original
// is closed.
Package::Package(const Package&) = default;
Package& Package::operator=(const Package&) = default;
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;

namespace {

// Closes `package` first, so any failure leaves it closed, and fills `package.state_` in place
// through `state`.
PackageResult OpenBytePath(std::string_view path, OpenHow how, Package& package, OpenProblem* problem,
                           std::shared_ptr<const PackageState>& state) {
  package.Close();
  std::u16string wide;
  try {
    if (!WidePath(path, wide, problem)) return PackageResult::InvalidArgument;
  } catch (const std::bad_alloc&) {
    return PackageResult::OutOfMemory;
  }
  return OpenWide(wide, how, state, problem);
}

PackageResult NoPath(Package& package, OpenProblem* problem) {
  package.Close();
  if (problem != nullptr) *problem = OpenProblem{PackageResult::InvalidArgument, 0, "no path"};
  return PackageResult::InvalidArgument;
}

}  // namespace

PackageResult Package::Open(std::string_view path, IndexPolicy policy, Package& package, OpenProblem* problem) {
  return OpenBytePath(path, OpenHow{policy, false}, package, problem, package.state_);
}

PackageResult Package::Open(const char* path, IndexPolicy policy, Package& package, OpenProblem* problem) {
  // A null C string is refused as "no path" and still closes the package.
  return path == nullptr ? NoPath(package, problem) : Open(std::string_view(path), policy, package, problem);
}

PackageResult Package::OpenToList(std::string_view path, Package& package, OpenProblem* problem) {
  // Listing always uses IndexPolicy::Ignore, whatever index file lies beside the package.
  return OpenBytePath(path, OpenHow{IndexPolicy::Ignore, true}, package, problem, package.state_);
}

PackageResult Package::OpenToList(const char* path, Package& package, OpenProblem* problem) {
  return path == nullptr ? NoPath(package, problem) : OpenToList(std::string_view(path), package, problem);
}

// The native path is converted to UTF-16 and then meets the same policy, emptiness and NUL checks
// as any UTF-16 path.
PackageResult Package::OpenFileSystemPath(const std::filesystem::path& path, IndexPolicy policy, bool toList,
                                          Package& package, OpenProblem* problem) {
  package.Close();
  std::u16string wide;
  try {
    wide = platform::PathFromNative(path.native());
  } catch (const std::bad_alloc&) {
    return PackageResult::OutOfMemory;
  }
  return OpenWide(wide, OpenHow{policy, toList}, package.state_, problem);
}

namespace {

// A package read through `file`, which has no path: the memory and the
// caller's sources alike.
PackageResult OpenWithoutPath(const std::function<std::unique_ptr<platform::RandomAccessFile>()>& source,
                              IndexPolicy policy, Package& package, OpenProblem* problem) {
  package.Close();
  OpenProblem local;
  OpenProblem& why = problem != nullptr ? *problem : local;
  why = OpenProblem();
  try {
    std::shared_ptr<const PackageState> state;
    // `source()` runs inside the try, so allocation failures while building the reader are caught
    // too; a null path tells PackageState there is no file beside the package.
    const PackageResult result = PackageState::Open(source(), nullptr, policy, state, why);
    // The state is built locally and wrapped into `package` only on Ok, so a failed open leaves
    // the package closed.
    if (result == PackageResult::Ok) package = detail::PackageInternals::Wrap(std::move(state));
    return result;
  } catch (const std::bad_alloc&) {
    why = OpenProblem{PackageResult::OutOfMemory, 0, "out of memory"};
    return why.result;
  }
}

PackageResult NoSource(Package& package, OpenProblem* problem, const char* why) {
  package.Close();
  const OpenProblem refused{PackageResult::InvalidArgument, 0, why};
  if (problem != nullptr) *problem = refused;
  return refused.result;
}

}  // namespace

PackageResult Package::OpenMemory(const void* data, size_t size, IndexPolicy policy, Package& package,
                                  OpenProblem* problem) {
  // Null data with size 0 is allowed and opens an empty block of memory.
  if (data == nullptr && size > 0) return NoSource(package, problem, "no data");
  // Capturing by reference is enough, since OpenWithoutPath calls the lambda before it returns.
  return OpenWithoutPath([&] { return platform::RandomAccessMemory(data, size); }, policy, package, problem);
}

PackageSource::~PackageSource() = default;

PackageResult Package::OpenSource(std::shared_ptr<PackageSource> source, uint64_t size, IndexPolicy policy,
                                  Package& package, OpenProblem* problem) {
  if (!source) return NoSource(package, problem, "no source");
  return OpenWithoutPath(
      [&] {
        return platform::RandomAccessReader(
            [source](uint64_t offset, void* buffer, size_t wanted, size_t& delivered) {
              return source->ReadAt(offset, buffer, wanted, delivered);
            },
            size);
      },
      policy, package, problem);
}

bool Package::IsOpen() const { return state_ != nullptr; }
void Package::Close() { state_.reset(); }
bool Package::FromIndex() const { return state_ && state_->FromIndex(); }

// Count, Name and Key swallow allocation failures and return zero or an empty view, so an empty
// name can also mean the lookup ran out of memory.
size_t Package::Count() const {
  try {
    return state_ ? state_->Count() : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

std::string_view Package::Name(size_t i) const {
  try {
    return state_ ? state_->Name(i) : std::string_view();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::u16string_view Package::Key(size_t i) const {
  try {
    return state_ ? state_->Key(i) : std::u16string_view();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

PackageResult Package::StoredInfoAt(size_t i, StoredInfo& info) const {
  if (!state_) return PackageResult::InvalidArgument;
  try {
    return state_->StoredAt(i, info);
  } catch (...) {
    // Any exception at all is turned into a result here, not only allocation failures.
    return detail::ResultOfCurrentException();
  }
}

PackageResult Package::StoredInfoOf(std::string_view name, StoredInfo& info) const {
  return Guarded(state_, name, [&](const PackageState& package, const ItemName& wanted) {
    return package.StoredOf(wanted, info);
  });
}

PackageResult Package::StoredInfoOf(std::u16string_view name, StoredInfo& info) const {
  return Guarded(state_, name, [&](const PackageState& package, const ItemName& wanted) {
    return package.StoredOf(wanted, info);
  });
}

std::u16string DecodeStoredName(std::string_view stored) { return platform::Utf8ToUtf16KeepingBytes(stored); }

bool Package::Contains(std::string_view name) const { return ContainsName(state_, name); }
bool Package::Contains(std::u16string_view name) const { return ContainsName(state_, name); }

PackageResult Package::Stat(std::string_view name, ItemInfo& info) const { return StatItem(state_, name, info); }
PackageResult Package::Stat(std::u16string_view name, ItemInfo& info) const { return StatItem(state_, name, info); }

PackageResult Package::OpenStream(std::string_view name, ItemStream& stream) const {
  return OpenStreamOf(state_, name, stream);
}

PackageResult Package::OpenStream(std::u16string_view name, ItemStream& stream) const {
  return OpenStreamOf(state_, name, stream);
}

ReadWindows::ReadWindows() = default;
ReadWindows::~ReadWindows() = default;

// With `windows`, reads go through the file those windows give, which the stream state keeps;
// without them, the package's own file is used.
PackageResult Package::OpenStream(const ArchiveItem& item, ItemStream& stream, ReadWindows* windows) const {
  stream.Close();
  if (!state_) return PackageResult::InvalidArgument;
  try {
    auto opened = std::make_unique<detail::StreamState>();
    if (windows != nullptr) opened->through = state_->Windows(windows->state_);
    const PackageResult result =
        state_->OpenListedItem(item, opened->through ? *opened->through : state_->File(), opened->data);
    if (result != PackageResult::Ok) return result;
    detail::PackageInternals::Attach(stream, std::move(opened), state_);
    return PackageResult::Ok;
  } catch (const std::bad_alloc&) {
    return PackageResult::OutOfMemory;
  }
}

PackageResult Package::CheckEntryHeaders(const ArchiveItem& item, EntryHeaderCheck& found, ReadWindows* windows) const {
  // Reset first, so any early return leaves `found` at its defaults.
  found = EntryHeaderCheck();
  if (!state_) return PackageResult::InvalidArgument;
  try {
    const std::shared_ptr<const platform::RandomAccessFile> through =
        windows != nullptr ? state_->Windows(windows->state_) : nullptr;
    return state_->CheckListedItemHeaders(item, through ? *through : state_->File(), found);
  } catch (const std::bad_alloc&) {
    return PackageResult::OutOfMemory;
  }
}

namespace {

// The whole item into `buffer`, which holds at least its size.
PackageResult ReadWhole(ItemStream& stream, void* buffer) {
  size_t delivered = 0;
  return stream.Read(buffer, static_cast<size_t>(stream.Size()), delivered);
}

template <typename Name>
PackageResult ReadIntoVector(const Package& package, Name name, std::vector<unsigned char>& bytes) {
  ItemStream stream;
  const PackageResult opened = package.OpenStream(name, stream);
  if (opened != PackageResult::Ok) return opened;
  try {
    // An item larger than size_t can address cannot be held in memory, so it is reported as
    // OutOfMemory.
    if (stream.Size() > std::numeric_limits<size_t>::max()) return PackageResult::OutOfMemory;
    // OpenStream bounded the size by what the compressed bytes can decode to.
    std::vector<unsigned char> item(static_cast<size_t>(stream.Size()));
    const PackageResult result = ReadWhole(stream, item.data());
    // Swapped in only on success, so on failure `bytes` keeps its earlier contents.
    if (result == PackageResult::Ok) bytes.swap(item);
    return result;
  } catch (const std::bad_alloc&) {
    return PackageResult::OutOfMemory;
  } catch (const std::length_error&) {
    return PackageResult::OutOfMemory;
  }
}

template <typename Name>
PackageResult ReadIntoBuffer(const Package& package, Name name, void* buffer, size_t capacity, size_t& size) {
  ItemStream stream;
  const PackageResult opened = package.OpenStream(name, stream);
  if (opened != PackageResult::Ok) return opened;
  if (stream.Size() > std::numeric_limits<size_t>::max()) {
    // Set to the largest size_t to say that no buffer could hold the item.
    size = std::numeric_limits<size_t>::max();
    return PackageResult::BufferTooSmall;
  }
  // `size` is set before the capacity check, so the caller learns what is needed: a 100-byte item
  // with a capacity of 64 gives size 100 and BufferTooSmall.
  size = static_cast<size_t>(stream.Size());
  if (size > capacity) return PackageResult::BufferTooSmall;
  // A null buffer is accepted only when the item is empty.
  if (buffer == nullptr && size > 0) return PackageResult::InvalidArgument;
  return ReadWhole(stream, buffer);
}

}  // namespace

// Whole-item reads into a vector or a caller's buffer, for byte and UTF-16 names alike, all go
// through the two helpers above.
PackageResult Package::Read(std::string_view name, std::vector<unsigned char>& bytes) const {
  return ReadIntoVector(*this, name, bytes);
}

PackageResult Package::Read(std::u16string_view name, std::vector<unsigned char>& bytes) const {
  return ReadIntoVector(*this, name, bytes);
}

PackageResult Package::Read(std::string_view name, void* buffer, size_t capacity, size_t& size) const {
  return ReadIntoBuffer(*this, name, buffer, capacity, size);
}

PackageResult Package::Read(std::u16string_view name, void* buffer, size_t capacity, size_t& size) const {
  return ReadIntoBuffer(*this, name, buffer, capacity, size);
}

}  // namespace morvanelib
