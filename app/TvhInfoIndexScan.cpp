/*
 * Turns the library's raw index reader into decoded records and a final IndexEnd, and puts the
 * stop into words. Next copies each raw record into the caller's record and decodes its name. When
 * the reader stops, Next records the stop kind, offset, name length and bytes left in end_.
 * StopId, DescribeStop and LoadResult read that state afterwards.
 */
#include "app/TvhInfoIndexScan.h"

namespace tvhinfo {

int32_t IndexEnd::LoadResult() const {
  // Only stops the library says fail a load give kResultFail; a clean end or a record loaded with
  // zeroed values gives kResultOk.
  return morvanelib::IndexStopFailsLoad(stop) ? morvanelib::kResultFail : morvanelib::kResultOk;
}

bool IndexScanner::Next(IndexRecord& record) {
  if (!reader_.Next(raw_)) {
    // The stop is copied from the reader each time Next fails, so End reflects where the reading
    // ended.
    end_ = {reader_.Stop(), reader_.StopOffset(), reader_.StopNameBytes(), reader_.StopBytesLeft()};
    return false;
  }
  record.offset = raw_.offset;
  record.nameBytes = raw_.nameBytes;
  morvanelib::DecodeIndexName(raw_, record.name);
  // A load's key ends at the first NUL, so a decoded name "ab\0c" is kept as "ab".
  if (const size_t nul = record.name.find(u'\0'); nul != std::u16string::npos) record.name.resize(nul);
  record.value = raw_.value;
  return true;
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
      // bytesLeft counts the 4 bytes before the name, the name and any values present, so
      // bytesLeft 13 with nameBytes 6 gives 3 of 12 bytes.
      return "the values are cut short (" + std::to_string(end.bytesLeft - 4 - end.nameBytes) +
             " of 12 bytes); that record loads with the missing bytes as zero";
    case IndexStop::ReadFailed:
      return "the file could not be read; loading fails here";
  }
  // Reached only for a value outside the listed stops: an empty sentence.
  return {};
}

}  // namespace tvhinfo
