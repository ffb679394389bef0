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
  // The packet was refused whole: it did not unpack, or its reply file is
  // not one of this hub's.
  bool packetRefused = false;
  // The write failure that stopped the import (see ReplyOutcome), or nullptr
  // when it ran to its end or the packet was refused.
  const char* failure = nullptr;
};

// What the imports of one call came to, for the sysop's summary.
struct ImportTally {
  int packets = 0;         // reply packets taken up, refused ones included
  int packetsRefused = 0;  // of them, refused whole
  long posted = 0;
  long refused = 0;
  long duplicates = 0;  // of the refused
  // A write failure stopped an import (see importCallerReplies).
  bool stopped = false;
};

// The whole intake of one reply packet, run in the work directory: `archive`
// (default: <packetId>.REP there) unpacked there and imported. Returns after
// a refused packet as well as after a processed one, and after a write
// failure that stopped the import; ends the program (exit code 1) only when
// the reply file cannot be read or the duplicate table cannot be loaded, or
// cannot be stored after an import that was not stopped.
ImportResult importReplyPacket(const std::string& archive = "");

// The part of the intake after the unpacking: <packetId>.MSG of the current
// directory checked and its replies posted, with the duplicate table loaded
// before and stored after.
ImportResult importReplyFile();

// Every reply packet of the caller, in order: those kept in the hub
// directory from earlier calls (hub::keptReplyName, oldest first), then the
// one that arrived in this call (<packetId>.REP in the work directory).
// A kept packet is deleted once imported (or refused); a write failure that
// stops an import keeps that packet in the hub directory (the one that
// arrived under the next free kept name) with those behind it, the import
// ends, and
// the sysop is told on the console and in VARNOK.LOG how many of its replies
// were posted. Since the duplicate table's journal holds every posted
// reply's key, the next call imports exactly the replies that are missing.
ImportTally importCallerReplies();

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
