// The reply packet that came back from the caller: unpacking it, applying its
// pointer file, checking that it was made for this hub and walking its reply
// file, one reply after another, to the posting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hub/qwk_block.h"

namespace door {

// One reply of the reply file as the posting sees it.
struct ReplyHeader {
  hub::QwkBlock raw;    // the header block as read
  long conference = 0;  // the host's conference number (from 1)
  // From, To and Subject, trimmed and with every word capitalised: the
  // header's 25 characters, or the whole field where the reply gives it
  // (door/reply_extensions.h), cut to the board's 30 and 40 characters.
  std::string from;
  std::string to;
  std::string subject;
  // The message this one answers, 0 for none.
  std::int32_t reference = 0;
  // Bytes at the start of the text taken by the lines that gave fields;
  // they are neither stored nor part of the duplicate test.
  std::size_t textSkip = 0;
  // The reply's fields and text are UTF-8 (converted to the board's
  // character set before anything looks at them).
  bool utf8 = false;
  // Blocks of the reply file, numbered from 1 (block 1 is the packet
  // header): the reply's header block and its last text block. The last is
  // never past the end of the file. Counted in longs, since a reply file
  // of a few thousand replies already passes 32767 blocks.
  long firstBlock = 0;
  long lastBlock = 0;
};

// <packetId>.MSG, held deny-write for the whole import. Nobody else can
// write it meanwhile, so its length is taken once, and a window of it is
// kept in memory.
class ReplyFile {
 public:
  ReplyFile() = default;
  ~ReplyFile() { close(); }
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  bool open(const std::string& name);
  void close();
  // Whole blocks in the file: a last, partial block is never taken for a
  // reply.
  long blocks() const { return blocks_; }
  // Block n (1 to blocks()) and as many blocks after it, up to `last`, as
  // the window holds; `count` tells how many. A read failure ends the door.
  const std::uint8_t* span(long n, long last, long& count);
  void readBlock(long n, hub::QwkBlock& block);

 private:
  void fill(long n);

  std::FILE* stream_ = nullptr;
  long blocks_ = 0;
  std::vector<std::uint8_t> window_;
  long windowFirst_ = 0;
  long windowCount_ = 0;
};

// What one import came to.
struct ImportResult {
  long posted = 0;      // replies that became board messages
  long refused = 0;     // replies refused (see ReplyOutcome::refused)
  long duplicates = 0;  // of them, duplicates
  // The packet was refused whole: it is not an archive that unpacks, it is
  // over the bounds, or its reply file is not one of this hub's. `refusal`
  // says why when the unpacking refused it (shown and logged already; ""
  // for a reply file that is not this hub's, of which the screen told).
  bool packetRefused = false;
  std::string refusal;
  // The write failure that stopped the import (see ReplyOutcome), shown on
  // the screen already, or nullptr.
  const char* failure = nullptr;
  // What stopped the import before its end, for the sysop's report: "a
  // write failure", "SIGTERM", "pkunzip (exit code 9)"...; "" when it ran to
  // its end or the packet was refused. A stopped packet is imported again
  // (the duplicate table's journal makes that exactly once).
  std::string stoppedBy;
  bool stopped() const { return !stoppedBy.empty(); }
};

// The whole intake of one reply packet, run in the work directory: `archive`
// (default: <packetId>.REP there) unpacked there and imported. Returns after
// a refused packet as well as after a processed one, and after a failure or
// a stop (SIGTERM, see platform/stop_signals.h) that ended the import early:
// a stop is looked for before the unpacking and before each reply, so a
// reply is posted whole or not at all. Ends the program (exit code 1) only
// when the reply file cannot be read.
//
// The files the door reads from a packet (<packetId>.MSG and .PTR,
// TODOOR.EXT, HEADERS.DAT, in any letter case) are removed from the work
// directory before the unpacking, so each packet is read with its own files
// only; one that cannot be removed stops the import.
ImportResult importReplyPacket(const std::string& archive = "");

// The part of the intake after the unpacking: <packetId>.MSG of the current
// directory checked and its replies posted, with the duplicate table loaded
// before and stored after. A table that cannot be loaded or stored stops
// the import ("Disk write error: DUPES.CRC!" shown; the journal keeps the
// keys of what was posted).
ImportResult importReplyFile();

// Copies the values of <packetId>.PTR (one 32-bit number per host
// conference, in conference order) into the caller's last-read pointers. A
// shorter file leaves the later conferences' pointers as they are; values
// past the last conference, and a last value cut short, are ignored.
void confirmPointers();

// Fills the door's text buffer with the stored form of the reply file's
// text blocks `firstBlock` to `lastBlock` and returns its length, NULs
// included. The first `skip` bytes of the blocks are passed over; a `utf8`
// text is brought into the board's character set first.
std::size_t convertReplyText(ReplyFile& file, long firstBlock, long lastBlock, std::size_t skip = 0,
                             bool utf8 = false);

// Shows `message` in `colour` on the caller's and the local screen, then
// prints it on the console and ends the program with exit code 1: the
// import's fatal failures.
[[noreturn]] void endImport(int colour, const char* message);

}  // namespace door
