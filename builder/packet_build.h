// One account's packet: the messages that are new to it since its last-read
// numbers, in the conferences it selected and may read, added to the packet
// still waiting for it (if any), archived and stored as <crc>.QWK in the hub
// directory; then its last-read numbers advance and its duplicate table
// records what was packed.
//
// A build has two halves. The first reads the account's mail and writes the
// packet's files in the account's own work directory below TEMP, then
// starts the archiver there without waiting for it; the builder goes on
// with the next account meanwhile. The second, once the archiver has ended,
// stores the packet, advances the pointers and saves the duplicate table,
// all from what the first half kept for the account: the builder's other
// state (the current user record, the buffers) belongs to the next account
// by then. It reports through its AccountReport: one heading, then the log
// window's lines.
//
// Mail is never lost: when the waiting packet cannot be unpacked, when a file
// of the new packet cannot be written, when the archiver fails or when the
// archive cannot be stored whole, the stored packet stays as it was, the
// account's last-read numbers stay where they were and its duplicate table is
// not saved; the log window says what failed and the run goes on with the
// next account. (Received marks already written stay: they only change the
// status character the next packet shows.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builder/account_report.h"
#include "builder/progress_screen.h"
#include "hostdata/message_base.h"
#include "hostdata/text_codec.h"
#include "platform/child_process.h"

namespace builder {

// A stored text record holds at most 65535 bytes, so it is always read whole.
inline constexpr std::size_t STORED_TEXT_CAPACITY = 65535;
// Expanded texts are cut after the last whole line that fits (a compressed
// record of 65535 bytes can expand to some 580 KB).
inline constexpr std::size_t TEXT_CAPACITY = 1024 * 1024;
// Index entries and headers read at a time by a conference's scan; the
// texts of those that are packed are read at once too, unless they lie
// further apart in the text file than this.
inline constexpr std::size_t SCAN_RUN = 128;
inline constexpr std::size_t TEXT_SPAN_LIMIT = 4 * 1024 * 1024;

// The working storage of the run, obtained once before the first account and
// used by every build.
struct BuildBuffers {
  // Per conference: the number of the last message packed for it in this
  // build, or -1.
  std::vector<std::int32_t> newPointers;
  std::unique_ptr<std::uint8_t[]> storedText;
  std::unique_ptr<std::uint8_t[]> text;
  std::unique_ptr<hostdata::CodecWorkArea> codecWork;
  std::vector<hostdata::MessageIndexEntry> indexRun;
  std::vector<hostdata::MessageHeader> headerRun;
  std::vector<std::int32_t> textOffsets;
  hostdata::TextSpan textSpan;
};

// Obtains the buffers for `conferences` conferences; false when memory
// cannot be had (nothing is thrown).
bool allocateBuildBuffers(BuildBuffers& buffers, long conferences);

// What every account's build works with.
struct BuildSetting {
  std::string packetId;  // names the pointer file in every packet
  // The hub directory's path: the accounts' packets, duplicate tables and
  // HUBINFO.CFG are named from it.
  std::string hubDirectory;
  // TEMP's path, where the accounts' work directories are made.
  std::string workDirectory;
  TextWindow* statusBox = nullptr;
  TextWindow* logWindow = nullptr;
  BuildBuffers* buffers = nullptr;
  // Where the archivers' standard output and error go (a descriptor).
  int archiverOutput = platform::CHILD_INHERIT;
  // TOREADER.EXT, HEADERS.DAT and the long-field lines above texts
  // (builder/reader_extensions.h).
  bool readerExtensions = true;
  // The most messages a packet holds, those of a waiting packet included (0:
  // no limit). Once it is full, the scan stops packing: each conference's
  // pointer advances only to the last message packed there, so what is left
  // comes in the next packets, in the same order, none skipped or doubled.
  long maxMessages = 0;
};

// How one build ended (for tests and the driver; the log window tells the
// sysop).
enum class BuildOutcome {
  STORED,          // the packet is stored and the pointers advanced
  USER_NOT_FOUND,  // the name is in neither user index
  NOT_STORED,      // something failed; nothing of the account's changed
};

// The work directory of roster slot `slot` in TEMP for this run:
// ".ostrel.<process id>.<slot>", a name the next run's sweep knows for a
// killed run's.
std::string accountWorkDirectory(std::size_t slot);

class AccountBuild {
 public:
  // The roster name `name` (used as given: case and blanks count) of roster
  // slot `slot`.
  AccountBuild(const BuildSetting& setting, const std::string& name, std::size_t slot);
  ~AccountBuild();
  AccountBuild(const AccountBuild&) = delete;
  AccountBuild& operator=(const AccountBuild&) = delete;

  // The first half, in the account's work directory (made afresh; the
  // current directory is TEMP again afterwards): the account's mail read,
  // its packet's files written. Either the build is then done (the board
  // does not know the account, or something failed), or the archive is
  // ready to be made. Fatal errors (host files, the duplicate table,
  // MESSAGES.DAT that cannot be opened) end the program.
  void prepare();
  // Whether prepare left the packet ready for its archiver.
  bool readyToArchive() const;
  // Starts the archiver in the work directory, without waiting.
  void startArchiver();
  // Its archiver, from startArchiver until the build is finished.
  platform::BackgroundChild& archiver();
  bool archiving() const;
  // The second half, once the archiver has ended: the packet stored, the
  // pointers advanced, the duplicate table saved. A duplicate table that
  // cannot be saved ends the program.
  void finish();
  // The run ends before this build is finished: its archiver is stopped and
  // the log says that nothing of the account's changed.
  void abandon();

  bool done() const;
  BuildOutcome outcome() const;
  // Messages this build packed, and those left for later packets by the
  // limit on messages (new messages it would have packed, duplicates not
  // yet told apart).
  long packed() const;
  long waiting() const;
  // The stored packet's size once the build is finished with STORED.
  std::uint64_t storedBytes() const;
  AccountReport& report();
  const std::string& name() const;
  // The account's user record as the board found it at the start (-1: not
  // found), and its packet's base name: two builds that share either must
  // not overlap, since the second starts from what the first leaves.
  long user() const;
  const std::string& baseName() const;
  // Removes the work directory with whatever is left in it.
  void removeWorkDirectory();

 private:
  class Build;
  std::unique_ptr<Build> build_;
};

}  // namespace builder
