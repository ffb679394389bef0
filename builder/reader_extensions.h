// What a packet tells offline readers beyond plain QWK, so that names of up
// to 30 characters and subjects of up to 40 (what the board stores) reach
// the reader whole, and readers keep threads and know the conferences:
//
//   TOREADER.EXT  one "AREA <packet conference> <flags>" line for every
//                 conference CONTROL.DAT lists, and "ALIAS <alias>" when the
//                 account has one and the board allows aliases
//   HEADERS.DAT   a section per message with its whole To, From and
//                 Subject, its Message-ID and, for a reply, In-Reply-To
//                 (hub/headers_file.h)
//
// and, above the text of a message whose To, From or Subject is longer than
// a QWK header holds, the lines that give them whole (hub/qwke.h).
//
// The AREA flags: 'a' when the account gets the conference's messages (it
// selected it and may read it); 'X' for a conference that takes private and
// public messages, 'O' for one without private messages; 'R' where the
// account may not post; 'H' where its alias counts (the board and the
// conference allow aliases and ALIAS names it); 'E' for a networked
// conference, 'L' for a local one.
//
// A sysop whose callers' readers stumble over any of this sets
// OSTREL_QWKE=off: packets are then plain QWK again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "builder/packet_files.h"

namespace builder {

inline constexpr const char* TO_READER_FILE = "TOREADER.EXT";

// False when the environment variable OSTREL_QWKE is "off" (or "no", "0",
// "false"; any letter case).
bool readerExtensionsWanted();

// TOREADER.EXT for the account in user record `userRecord` (read afresh with
// its supplement), over the conferences of the start-up count. Replaces the
// file a waiting packet brought. False when it cannot be written.
bool writeReaderFile(long userRecord);

// Appends to `sections` the HEADERS.DAT section of a message written to
// MESSAGES.DAT with its header in block `headerBlock` (from 1);
// `hostConference` and `packetId` make its Message-ID.
void appendMessageSection(std::string& sections, std::uint32_t headerBlock,
                          const MessageFields& fields, long hostConference,
                          std::string_view packetId);

// HEADERS.DAT, written as the messages go into MESSAGES.DAT: a packet of a
// hundred thousand messages has some 15 MB of sections, which go to the
// file a buffer at a time rather than piling up in memory.
class HeadersWriter {
 public:
  HeadersWriter() = default;
  ~HeadersWriter();
  HeadersWriter(const HeadersWriter&) = delete;
  HeadersWriter& operator=(const HeadersWriter&) = delete;

  // Starts HEADERS.DAT in the current directory with the sections of the
  // waiting packet's (when one was unpacked here, in any letter case).
  void open(std::string_view packetId);
  // The section of one message (see appendMessageSection).
  void add(std::uint32_t headerBlock, const MessageFields& fields, long hostConference);
  // Writes what is buffered and closes the file. True when every section
  // reached it; otherwise the file is removed.
  bool close();

 private:
  void flush();

  std::FILE* stream_ = nullptr;
  std::string packetId_;
  std::string buffer_;
  bool failed_ = false;
};

// Takes TOREADER.EXT and HEADERS.DAT out of the work directory, for a packet
// built without them from a waiting packet that had them.
void removeReaderFiles();

}  // namespace builder
