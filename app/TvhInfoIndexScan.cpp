#include "app/TvhInfoIndexScan.h"

#include "platform/LittleEndian.h"

namespace tvhinfo {
namespace {

constexpr uint32_t kValueBytes = 12;
constexpr uint32_t kNameBytesLimit = 0x7FFFFFFE;

// Reads until `size` bytes are in or the file ends; Read may deliver less
// than asked before the end.
size_t ReadFully(morvanelib::platform::FileReader& file, unsigned char* out, size_t size) {
  size_t total = 0;
  while (total < size) {
    const size_t got = file.Read(out + total, size - total);
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

int32_t IndexEnd::LoadResult() const {
  return stop == IndexStop::NameTooLong || stop == IndexStop::ReadFailed ? morvanelib::kResultFail
                                                                         : morvanelib::kResultOk;
}

bool IndexScanner::Stop(IndexStop stop, uint64_t bytesLeft) {
  stopped_ = true;
  end_.stop = stop;
  end_.stopOffset = position_;
  end_.bytesLeft = bytesLeft;
  return false;
}

bool IndexScanner::Next(IndexRecord& record) {
  namespace platform = morvanelib::platform;
  if (stopped_ || stopNext_) {
    stopped_ = true;
    return false;
  }
  try {
    unsigned char length[4];
    const size_t lengthRead = ReadFully(file_, length, 4);
    if (lengthRead == 0) return Stop(IndexStop::End, 0);
    if (lengthRead < 4) return Stop(IndexStop::LengthCut, lengthRead);
    const uint32_t nameBytes = platform::LoadU32LE(length);
    end_.nameBytes = nameBytes;
    if (nameBytes >= kNameBytesLimit) return Stop(IndexStop::NameTooLong, 4);
    // Never allocate more than the file can still deliver.
    if (nameBytes > file_.Remaining()) return Stop(IndexStop::NameCut, 4 + file_.Remaining());
    name_.resize(nameBytes);
    if (ReadFully(file_, name_.data(), nameBytes) < nameBytes) return Stop(IndexStop::NameCut, 4);
    unsigned char value[kValueBytes] = {};
    const size_t valueRead = ReadFully(file_, value, kValueBytes);
    if (valueRead == 0) return Stop(IndexStop::ValueMissing, 4 + uint64_t{nameBytes});

    record.offset = position_;
    record.nameBytes = nameBytes;
    record.name.resize(nameBytes / 2);  // an odd last byte is ignored
    for (size_t i = 0; i < record.name.size(); ++i) record.name[i] = platform::LoadU16LE(&name_[2 * i]);
    if (const size_t nul = record.name.find(u'\0'); nul != std::u16string::npos) record.name.resize(nul);
    record.value = {static_cast<int32_t>(platform::LoadU32LE(value)),
                    static_cast<int32_t>(platform::LoadU32LE(value + 4)), platform::LoadU32LE(value + 8)};
    if (valueRead < kValueBytes) {
      // Delivered now; the next call reports the stop.
      end_ = {IndexStop::ValueCut, position_, nameBytes, 4 + uint64_t{nameBytes} + valueRead};
      stopNext_ = true;
      return true;
    }
    position_ += 4 + uint64_t{nameBytes} + kValueBytes;
    return true;
  } catch (const platform::FileError&) {
    return Stop(IndexStop::ReadFailed, 0);
  }
}

const char* StopId(IndexStop stop) {
  switch (stop) {
    case IndexStop::End: return "end";
    case IndexStop::LengthCut: return "length-cut";
    case IndexStop::NameTooLong: return "name-too-long";
    case IndexStop::NameCut: return "name-cut";
    case IndexStop::ValueMissing: return "value-missing";
    case IndexStop::ValueCut: return "value-cut";
    case IndexStop::ReadFailed: return "read-failed";
  }
  return "unknown";
}

std::string DescribeStop(const IndexEnd& end) {
  const std::string left = std::to_string(end.bytesLeft);
  const std::string nameBytes = std::to_string(end.nameBytes);
  switch (end.stop) {
    case IndexStop::End:
      return "the file ends after the last record";
    case IndexStop::LengthCut:
      return "the file ends " + left + " byte(s) into a name length; that record is not loaded";
    case IndexStop::NameTooLong:
      return "name length " + nameBytes + " is 0x7FFFFFFE or more; loading fails here";
    case IndexStop::NameCut:
      return "the name of " + nameBytes + " bytes runs past the end of the file (" + left +
             " bytes of the record present); that record is not loaded";
    case IndexStop::ValueMissing:
      return "the file ends after a name of " + nameBytes + " bytes, before its values; that record is not loaded";
    case IndexStop::ValueCut:
      return "the values are cut short (" + std::to_string(end.bytesLeft - 4 - end.nameBytes) +
             " of 12 bytes); that record loads with the missing bytes as zero";
    case IndexStop::ReadFailed:
      return "the file could not be read; loading fails here";
  }
  return {};
}

}  // namespace tvhinfo
