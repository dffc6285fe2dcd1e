/*
 * Gives callers an opaque handle around a ZipReader: opening makes the reader, and only a
 * successful open hands back a handle, in read mode. Each open, GetZipArchiveItem and every Close
 * past the argument checks store their code in lastZipResult. The handle's accessors look through
 * the reader to its directory and answer 0, null, false or a default EndRecord when either is
 * absent.
 */
#include "zip/ZipArchive.h"

#include "zip/ZipFormat.h"
#include "zip/ZipReader.h"

namespace morvanelib {

namespace {

ZipHandle* MakeHandle(std::unique_ptr<ZipReader> reader, uint32_t result) {
  lastZipResult = result;
  // On failure the reader is destroyed here and the caller gets null.
  if (result != ZIPRC_OK) return nullptr;
  auto handle = std::make_unique<ZipHandle>();
  handle->mode = kZipModeRead;
  handle->reader = std::move(reader);
  return handle.release();
}

}  // namespace

ZipHandle* OpenZipArchive(const char16_t* path) {
  auto reader = std::make_unique<ZipReader>();
  const uint32_t result = reader->Open(path);
  return MakeHandle(std::move(reader), result);
}

ZipHandle* OpenZipArchiveOnFile(std::unique_ptr<platform::InputFile> file) {
  auto reader = std::make_unique<ZipReader>();
  uint32_t result = ZIPRC_OK;
  // OpenZipSourceOnFile reports through `result`; the reader is opened only when a source comes
  // back.
  auto source = OpenZipSourceOnFile(std::move(file), result);
  if (source) result = reader->Open(std::move(source));
  return MakeHandle(std::move(reader), result);
}

ZipHandle::ZipHandle() = default;
ZipHandle::~ZipHandle() = default;

uint32_t ZipHandle::CurrentEntryHeaderOffset() const {
  return reader && reader->directory ? reader->directory->entryHeaderOffset : 0;
}

uint32_t ZipHandle::PrependedBytes() const {
  return reader && reader->directory ? reader->directory->prependedBytes : 0;
}

EndRecord ZipHandle::ArchiveEnd() const {
  EndRecord end;
  if (reader && reader->directory) {
    const ZipDirectory& directory = *reader->directory;
    end.entryCount = directory.entryCount;
    end.directorySize = directory.directorySize;
    end.directoryOffset = directory.directoryOffset;
    end.commentSize = directory.commentSize;
    end.prependedBytes = directory.prependedBytes;
    end.position = uint64_t{directory.endRecordOffset};
  }
  return end;
}

std::unique_ptr<platform::RandomAccessFile> ZipHandle::ArchiveFile() const {
  if (!reader || !reader->directory || !reader->directory->source) return nullptr;
  return PositionalView(*reader->directory->source);
}

bool ZipHandle::ReadFailed() const {
  return reader && reader->directory && reader->directory->source && reader->directory->source->readError;
}

bool ZipHandle::ValuesBeyond32Bits() const {
  return reader && reader->directory && reader->directory->valuesBeyond32Bits;
}

uint32_t ZipHandle::DirectoryCapacity() const {
  // Counts how many headers of fixed size fit in the directory, an upper bound on entries since
  // names and extra fields make real headers longer.
  return reader && reader->directory ? reader->directory->directorySize / zipformat::kCentralHeaderSize : 0;
}

uint32_t GetZipArchiveItem(ZipHandle* handle, int32_t index, ZIPITEMINFO* record) {
  // BADARGS stands when the handle or record is null or the handle has no reader.
  uint32_t result = ZIPRC_BADARGS;
  if (handle != nullptr) {
    if (handle->mode != kZipModeRead) {
      result = ZIPRC_MIXEDMODE;
    } else if (record != nullptr && handle->reader) {
      result = handle->reader->GetItem(index, *record);
    }
  }
  lastZipResult = result;
  return result;
}

uint32_t CloseZipArchive(ZipHandle* handle) {
  // A null handle returns without setting lastZipResult.
  if (handle == nullptr) return ZIPRC_BADARGS;
  if (handle->mode != kZipModeRead) {
    // A handle not in read mode is left undeleted.
    lastZipResult = ZIPRC_MIXEDMODE;
    return ZIPRC_MIXEDMODE;
  }
  // Owning the handle here deletes it, with its reader, on return, after Close has given its code.
  const std::unique_ptr<ZipHandle> owned(handle);
  lastZipResult = owned->reader ? owned->reader->Close() : ZIPRC_OK;
  return lastZipResult;
}

}  // namespace morvanelib
