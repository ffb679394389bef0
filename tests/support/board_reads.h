// A conference's message files read back with the host-data library, as any
// other program reads them: every header, every index entry, and the text
// record of a header. The board's files must be open (openHostFiles).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostdata/message_base.h"

namespace testing_support {

inline std::vector<hostdata::MessageHeader> allHeaders(long conference) {
  std::vector<hostdata::MessageHeader> all;
  hostdata::openMessageHeaders(conference);
  for (long n = 1; n <= hostdata::countMessageHeaders(); ++n) {
    hostdata::readMessageHeader(n);
    all.push_back(hostdata::currentHeader());
  }
  hostdata::closeMessageHeaders();
  return all;
}

inline std::vector<hostdata::MessageIndexEntry> allIndexEntries(long conference) {
  std::vector<hostdata::MessageIndexEntry> all;
  hostdata::openMessageIndex(conference);
  for (long n = 1; n <= hostdata::countMessageIndex(); ++n) {
    hostdata::readMessageIndex(n);
    all.push_back(hostdata::currentIndexEntry());
  }
  hostdata::closeMessageIndex();
  return all;
}

// The text record `header` points to in the open text file `text`, expanded;
// nothing when it cannot be read whole.
inline std::optional<std::string> wholeText(std::FILE* text,
                                            const hostdata::MessageHeader& header) {
  std::vector<std::uint8_t> raw(70000), expanded(70000);
  auto work = std::make_unique<hostdata::CodecWorkArea>();
  const hostdata::TextReadResult result = hostdata::readMessageText(
      text, header, raw.data(), raw.size(), expanded.data(), expanded.size(), *work);
  if (result.status != hostdata::TextStatus::WHOLE) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(expanded.data()), result.length);
}

}  // namespace testing_support
