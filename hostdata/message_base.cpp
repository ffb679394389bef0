#include "hostdata/message_base.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hostdata/crc32.h"
#include "hostdata/record_file.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace hostdata {
namespace {

MessageHeader header;
MessageIndexEntry indexEntry;

// The board's own wording, "Conferece" and the missing line feed included.
RecordFile headers(MessageHeader::SIZE, {"\nUnable to open: Conference PTR file\n\n",
                                         "\nDisk read error: Conference PTR file\n\n",
                                         "\nDisk read error: Conferece PTR file\n\n",
                                         "Disk write error: Conference PTR file\n\n"});
RecordFile index(MessageIndexEntry::SIZE, {"\nUnable to open: Conference IDX file\n\n",
                                           "\nDisk read error: Conference IDX file\n\n",
                                           "\nDisk read error: Conference IDX file\n\n",
                                           "\nDisk write error: Conference IDX file\n\n"});

// One locked read of `count` records, handed out record by record.
template <typename Record>
std::size_t readRun(RecordFile& file, long n, std::size_t count, Record* run) {
  static std::vector<std::uint8_t> bytes;
  bytes.resize(count * Record::SIZE);
  std::size_t got = file.tryReadRun(n, count, bytes.data());
  for (std::size_t i = 0; i < got; ++i) {
    std::copy_n(&bytes[i * Record::SIZE], Record::SIZE, run[i].bytes.begin());
  }
  return got;
}

// A text record's stored bytes as text: expanded when the method says
// compressed, copied as they are otherwise. Returns the text's length.
std::size_t decodeStored(std::uint16_t method, const std::uint8_t* stored, std::size_t length,
                         std::uint8_t* text, std::size_t capacity, CodecWorkArea& work) {
  if (method == METHOD_COMPRESSED) return expandText(work, stored, length, text, capacity);
  const std::size_t placed = std::min(length, capacity);
  if (placed > 0) std::memcpy(text, stored, placed);
  return placed;
}

bool probe(long position) {
  return index.tryRead(position, indexEntry.bytes.data());
}

}  // namespace

MessageIndexEntry indexEntryFor(const MessageHeader& header) {
  MessageIndexEntry entry;
  entry.setFromCrc(crc32String(header.from().c_str()));
  entry.setToCrc(crc32String(header.to().c_str()));
  entry.setNumber(header.number());
  entry.setReference(header.reference());
  return entry;
}

std::string messageFileName(long conference, const char* extension) {
  char name[40];
  std::snprintf(name, sizeof name, "\\MWORK\\M%04ld.%s", conference, extension);
  return hostFileName(name);
}

MessageHeader& currentHeader() {
  return header;
}
MessageIndexEntry& currentIndexEntry() {
  return indexEntry;
}

void openMessageHeaders(long conference) {
  headers.open(messageFileName(conference, "PTR"));
}
void closeMessageHeaders() {
  headers.close();
}
void readMessageHeader(long n) {
  headers.read(n, header.bytes.data());
}
std::size_t writeMessageHeader(long n) {
  return headers.write(n, header.bytes.data());
}
void updateMessageHeader(long n, const std::function<void(MessageHeader&)>& change) {
  headers.update(n, header.bytes.data(), [&] { change(header); });
}
long countMessageHeaders() {
  return headers.count();
}
std::size_t readMessageHeaderRun(long n, std::size_t count, MessageHeader* run) {
  return readRun(headers, n, count, run);
}

void openMessageIndex(long conference) {
  index.open(messageFileName(conference, "IDX"));
}
void closeMessageIndex() {
  index.close();
}
void readMessageIndex(long n) {
  index.read(n, indexEntry.bytes.data());
}
std::size_t writeMessageIndex(long n) {
  return index.write(n, indexEntry.bytes.data());
}
long countMessageIndex() {
  return index.count();
}
std::size_t readMessageIndexRun(long n, std::size_t count, MessageIndexEntry* run) {
  return readRun(index, n, count, run);
}

long findMessage(std::int32_t number) {
  long low = 1;
  long high = index.count();
  while (high >= low) {
    long middle = (low + high) / 2;
    if (!probe(middle)) return -1;
    if (number >= indexEntry.number()) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
    if (number == indexEntry.number()) return middle;
  }
  return -1;
}

long findFirstMessageFrom(std::int32_t number) {
  long count = index.count();
  if (count == 0) return -1;
  // Home in on the number; the last probe lies next to where the entries
  // reach it, so the answer is at most a step or two forward from there.
  long low = 1;
  long high = count;
  long lastProbe = 1;
  while (high >= low) {
    long middle = (low + high) / 2;
    if (!probe(middle)) return -1;
    lastProbe = middle;
    if (number >= indexEntry.number()) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
    if (number == indexEntry.number()) break;
  }
  for (long position = lastProbe; position <= count; ++position) {
    if (!probe(position)) return -1;
    if (indexEntry.number() >= number) return position;
  }
  return -1;
}

StoredText prepareMessageText(const std::uint8_t* text, std::size_t length, CodecWorkArea& work,
                              std::uint8_t* scratch, std::size_t scratchCapacity) {
  if (length > MOST_STORED_TEXT) return {nullptr, 0, METHOD_PLAIN, false};
  std::size_t packed = compressText(work, text, length, scratch, scratchCapacity);
  bool compressed = packed < length && packed <= scratchCapacity;
  if (compressed) return {scratch, packed, METHOD_COMPRESSED, true};
  return {text, length, METHOD_PLAIN, true};
}

bool appendStoredText(std::FILE* textFile, const StoredText& stored) {
  if (!stored.fits) return false;
  long start = std::ftell(textFile);
  if (start < 0) return false;
  std::uint8_t fields[TEXT_RECORD_HEADER];
  putU16(fields, static_cast<std::uint16_t>(stored.length));
  putU16(fields + 2, stored.method);
  bool written =
      lockedWrite(fields, TEXT_RECORD_HEADER, 1, textFile) == 1 &&
      (stored.length == 0 || lockedWrite(stored.bytes, stored.length, 1, textFile) == 1) &&
      platform::flushStream(textFile);
  // A partial record would stay in the file as bytes no header points to, and
  // a tool that walks the records one after another would lose its way there:
  // take back whatever part of it reached the file.
  if (!written) platform::truncateStream(textFile, static_cast<std::uint64_t>(start));
  return written;
}

bool writeStoredText(std::FILE* textFile, std::uint64_t offset, const StoredText& stored) {
  if (!stored.fits) return false;
  std::uint8_t fields[TEXT_RECORD_HEADER];
  putU16(fields, static_cast<std::uint16_t>(stored.length));
  putU16(fields + 2, stored.method);
  const bool written = underRegionLock(textFile, offset, TEXT_RECORD_HEADER + stored.length, [&] {
    return platform::writeStreamAt(textFile, fields, TEXT_RECORD_HEADER, offset) &&
           platform::writeStreamAt(textFile, stored.bytes, stored.length,
                                   offset + TEXT_RECORD_HEADER);
  });
  // As appendStoredText: no partial record stays behind.
  if (!written) platform::truncateStream(textFile, offset);
  return written;
}

bool appendMessageText(std::FILE* textFile, const std::uint8_t* text, std::size_t length,
                       CodecWorkArea& work, std::uint8_t* scratch, std::size_t scratchCapacity) {
  return appendStoredText(textFile,
                          prepareMessageText(text, length, work, scratch, scratchCapacity));
}

TextReadResult readMessageText(std::FILE* textFile, const MessageHeader& messageHeader,
                               std::uint8_t* raw, std::size_t rawCapacity, std::uint8_t* text,
                               std::size_t textCapacity, CodecWorkArea& work) {
  constexpr TextReadResult unreadable{TextStatus::UNREADABLE, 0};
  const std::int32_t offset = messageHeader.textOffset();
  if (offset < 0 || std::fseek(textFile, offset, SEEK_SET) != 0) return unreadable;
  std::uint8_t fields[TEXT_RECORD_HEADER];
  if (lockedRead(fields, 2, 1, textFile) != 1 || lockedRead(fields + 2, 2, 1, textFile) != 1) {
    return unreadable;
  }
  const std::size_t stored = getU16(fields);
  const std::size_t wanted = std::min(stored, rawCapacity);
  std::size_t got = 0;
  if (wanted > 0) {
    std::clearerr(textFile);
    got = lockedRead(raw, 1, wanted, textFile);
    // Short without reaching the end of the file: the lock stayed refused (or
    // the read failed), so nothing says what the record holds.
    if (got < wanted && std::feof(textFile) == 0) return unreadable;
  }
  // Past the raw buffer the bytes are not read, but they must be there for
  // the record to be whole.
  const std::uint64_t recordEnd = static_cast<std::uint64_t>(offset) + TEXT_RECORD_HEADER + stored;
  const bool whole =
      got == wanted && (stored == wanted || platform::streamFileLength(textFile) >= recordEnd);

  const std::size_t placed = decodeStored(getU16(fields + 2), raw, got, text, textCapacity, work);
  return {whole ? TextStatus::WHOLE : TextStatus::DAMAGED, placed};
}

bool TextSpan::load(std::FILE* textFile, const std::vector<std::int32_t>& offsets,
                    std::size_t limit) {
  loaded_ = false;
  bytes_.clear();
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  for (std::int32_t offset : offsets) {
    if (offset < 0) continue;
    low = std::min<std::uint64_t>(low, static_cast<std::uint64_t>(offset));
    high = std::max<std::uint64_t>(
        high, static_cast<std::uint64_t>(offset) + TEXT_RECORD_HEADER + MOST_STORED_TEXT);
  }
  fileLength_ = platform::streamFileLength(textFile);
  high = std::min(high, fileLength_);
  if (low >= high) {
    // Nothing of the file is asked for: every record lies past its end.
    start_ = fileLength_;
    loaded_ = true;
    return true;
  }
  if (high - low > limit) return false;
  bytes_.resize(static_cast<std::size_t>(high - low));
  if (std::fseek(textFile, static_cast<long>(low), SEEK_SET) != 0 ||
      lockedRead(bytes_.data(), bytes_.size(), 1, textFile) != 1) {
    bytes_.clear();
    return false;
  }
  start_ = low;
  loaded_ = true;
  return true;
}

bool TextSpan::holds(const MessageHeader& messageHeader) const {
  if (!loaded_) return false;
  const std::int32_t offset = messageHeader.textOffset();
  if (offset < 0) return true;  // unreadable wherever it is looked for
  const std::uint64_t at = static_cast<std::uint64_t>(offset);
  // Past the end of the file when loaded: unreadable, as it was then.
  if (at + TEXT_RECORD_HEADER > fileLength_) return true;
  return at >= start_ && at + TEXT_RECORD_HEADER <= start_ + bytes_.size();
}

TextReadResult TextSpan::read(const MessageHeader& messageHeader, std::uint8_t* text,
                              std::size_t textCapacity, CodecWorkArea& work) const {
  constexpr TextReadResult unreadable{TextStatus::UNREADABLE, 0};
  const std::int32_t offset = messageHeader.textOffset();
  if (offset < 0 || !holds(messageHeader)) return unreadable;
  const std::uint64_t at = static_cast<std::uint64_t>(offset);
  if (at + TEXT_RECORD_HEADER > fileLength_) return unreadable;
  const std::uint8_t* record = &bytes_[static_cast<std::size_t>(at - start_)];
  const std::size_t stored = getU16(record);
  // The span reaches the end of the file or the largest record: what is
  // missing here is missing from the file.
  const std::size_t present = static_cast<std::size_t>(
      std::min<std::uint64_t>(stored, start_ + bytes_.size() - at - TEXT_RECORD_HEADER));
  const std::size_t placed = decodeStored(getU16(record + 2), record + TEXT_RECORD_HEADER, present,
                                          text, textCapacity, work);
  return {present == stored ? TextStatus::WHOLE : TextStatus::DAMAGED, placed};
}

}  // namespace hostdata
