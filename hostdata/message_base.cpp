#include "hostdata/message_base.h"

#include <algorithm>
#include <cstring>

#include "hostdata/record_file.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"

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

bool probe(long position) {
  return index.tryRead(position, indexEntry.bytes.data());
}

}  // namespace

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
long countMessageHeaders() {
  return headers.count();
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

bool appendMessageText(std::FILE* textFile, const std::uint8_t* text, std::size_t length,
                       CodecWorkArea& work, std::uint8_t* scratch, std::size_t scratchCapacity) {
  if (length > MOST_STORED_TEXT) return false;
  std::size_t packed = compressText(work, text, length, scratch, scratchCapacity);
  bool compressed = packed < length && packed <= scratchCapacity;
  const std::uint8_t* body = compressed ? scratch : text;
  std::size_t stored = compressed ? packed : length;

  std::uint8_t field[2];
  putU16(field, static_cast<std::uint16_t>(stored));
  bool ok = lockedWrite(field, 2, 1, textFile) == 1;
  putU16(field, compressed ? METHOD_COMPRESSED : METHOD_PLAIN);
  ok = lockedWrite(field, 2, 1, textFile) == 1 && ok;
  if (stored > 0) ok = lockedWrite(body, stored, 1, textFile) == 1 && ok;
  return ok;
}

std::size_t readMessageText(std::FILE* textFile, const MessageHeader& messageHeader,
                            std::uint8_t* raw, std::size_t rawCapacity, std::uint8_t* text,
                            std::size_t textCapacity, CodecWorkArea& work) {
  if (messageHeader.textOffset() < 0 ||
      std::fseek(textFile, messageHeader.textOffset(), SEEK_SET) != 0) {
    return 0;
  }
  std::uint8_t fields[TEXT_RECORD_HEADER];
  if (lockedRead(fields, 2, 1, textFile) != 1 || lockedRead(fields + 2, 2, 1, textFile) != 1) {
    return 0;
  }
  std::size_t stored = std::min<std::size_t>(getU16(fields), rawCapacity);
  std::size_t got = lockedRead(raw, 1, stored, textFile);
  if (getU16(fields + 2) == METHOD_COMPRESSED)
    return expandText(work, raw, got, text, textCapacity);
  std::size_t placed = std::min(got, textCapacity);
  std::memcpy(text, raw, placed);
  return placed;
}

}  // namespace hostdata
