// The duplicate-message table of one account (..\<packetBaseName>.CRC): a
// ring of the CRC-32 keys of the last 5000 message texts that passed between
// the hub and the account, in either direction. The door refuses a reply whose
// text is in it and the builder leaves such a message out, so a text never
// travels back to where it came from.
//
// Per account: load, sortSnapshot, any number of checkAndRecord (or, for
// the door's posts, journalled posts), save. Look-ups use the sorted snapshot
// taken after the load, so two equal texts within one import or build are
// both taken. A DupeTableFile is one account's table in memory; the builder
// keeps one for every account whose packet is still being archived while it
// reads the next account's mail. The door works on one account at a time,
// through the functions at the end, on a table of this module's own.
//
// The journal. A table is stored whole only at the end of an import or a
// build, so the keys of the replies a door posts go to disk one by one as
// they are posted, into the journal beside the table (<packetBaseName>.CRJ):
// a door killed, or stopped by a full disk, halfway through a packet leaves
// every posted reply's key behind, and the same packet sent again posts
// nothing twice. Every load merges the journal into the table it reads, and
// every save merges it into the table it stores and then empties it.
//
// The journal is a sequence of JOURNAL_RECORD_SIZE-byte records, each
// appended with one write:
//   0      kind: 'P' a post has begun, 'D' the post is complete
//   1..3   zero
//   4..7   the text's key
//   8..11  the host conference posted into
//   12..15 the position (from 1) of the message's header record there
//   16..19 the message's number (signed)
//   20..23 CRC-32 of bytes 0 to 19
// all little-endian. A record whose check does not match (torn by a crash,
// or bytes a full disk left) and a last record cut short are ignored. A 'D'
// record's key counts; a 'P' record without its 'D' is a post that was cut
// off: its key counts when the board holds the message (the header at that
// position has that number and a text of that key), and not otherwise.
//
// One lock orders the journal's users (a byte of the journal far past its
// records): a door holds it from a post's 'P' record to its 'D' record, and
// loads and saves hold it while they read (and, saving, empty) the journal.
// So nobody sees a post in flight, and no record is appended between a
// save's read and its cut. A save holds the table deny-write first, then the
// journal's lock; a post holds only the journal's lock.
//
// The account's import lock (AccountImportLock) is the journal's next byte:
// whoever imports the account's reply packets (a door after its call, an
// exchange importer) holds it from before loading the table until after the
// last packet is saved, so two imports of one account never run at once and
// each one loads what the other posted. It lives in the journal because the
// journal is never replaced or removed, only cut (the table is replaced by a
// rename at every save, and a lock on the old file would guard nothing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hostdata/byte_order.h"

namespace hub {

struct DupeTable {
  static constexpr std::size_t SLOTS = 5000;
  static constexpr std::size_t SIZE = 4 + SLOTS * 4;
  std::array<std::uint8_t, SIZE> bytes{};

  // The slot (0 to 4999) the next key goes to.
  std::uint32_t nextSlot() const { return hostdata::getU32(&bytes[0]); }
  void setNextSlot(std::uint32_t v) { hostdata::putU32(&bytes[0], v); }
  // Slot i; 0 marks a slot never written.
  std::uint32_t value(std::size_t i) const { return hostdata::getU32(&bytes[4 + 4 * i]); }
  void setValue(std::size_t i, std::uint32_t v) { hostdata::putU32(&bytes[4 + 4 * i], v); }
  // Stores a key in the next slot and moves the slot on, round the ring.
  void record(std::uint32_t key);
};

// One reply the door posts, as the journal records it.
struct JournalledPost {
  std::uint32_t key = 0;
  long conference = 0;  // the host's conference number
  long position = 0;    // of the message's header record, from 1
  std::int32_t number = 0;
};

// One account's table in memory, from its load to its save, with the
// journal beside its file.
class DupeTableFile {
 public:
  DupeTableFile() = default;
  ~DupeTableFile();
  DupeTableFile(const DupeTableFile&) = delete;
  DupeTableFile& operator=(const DupeTableFile&) = delete;

  // Reads the table from `fileName` ("..\\<packetBaseName>.CRC"). A missing
  // file starts an empty table, stored at once. A file shorter than the table
  // reads as zero for what is missing, and a next slot outside the ring as 0.
  // Returns false when an existing file cannot be read or a new one cannot
  // be stored: the caller reports "Disk write error: DUPES.CRC!\n\n" and ends
  // the program.
  //
  // The table's journal is the same name with the extension's last letter J
  // (see dupeJournalFor); its keys are merged in, except those the table
  // holds already (so a save that was killed between storing the table and
  // emptying the journal adds nothing twice).
  bool load(const std::string& fileName);
  // Stores the table under the name it was loaded from. The file is read
  // again while this process holds it deny-write, and the keys recorded
  // since the load are added to what it holds then, so a door and a builder
  // that work on one account at once keep each other's keys. The whole table
  // is written under a temporary name and renamed into place. False when
  // that fails (the caller reports it as above). The journal's keys go into
  // the stored table, and the journal is emptied once the table is in place;
  // a journal that cannot be emptied keeps keys the next load finds in the
  // table already.
  bool save();
  // Copies the table into the snapshot and sorts its keys (unsigned,
  // ascending).
  void sortSnapshot();
  // A slot of the snapshot holding `value`, or -1.
  int findInSnapshot(std::uint32_t value) const;
  // `text` is a message in the stored line form (lines each ended by a NUL).
  // Hashes it up to its first line that begins with "---" and returns true
  // when the snapshot holds the key; otherwise records the key and returns
  // false.
  bool checkAndRecord(const std::uint8_t* text, std::size_t length);

  // Takes the journal's lock (creating the journal when there is none) and
  // appends the record that the post has begun; call it once the message
  // has its number and header position and before anything of it is
  // written. False when that fails: the lock is then free again and the post
  // must not go on.
  bool beginJournalledPost(const JournalledPost& post);
  // Appends the record that the post is complete, lets the journal's lock go
  // and records the key in the table in memory. False when the record could
  // not be written; the post's begun record then stands for it.
  bool endJournalledPost(const JournalledPost& post);
  // Lets the journal's lock go after a post that was taken back.
  void abandonJournalledPost();

  // The table as it stands in memory.
  const DupeTable& table() const { return table_; }

 private:
  std::FILE* openJournal(bool create);
  void closeJournal();
  bool lockJournal();
  void unlockJournal();
  bool takeJournalKeys(std::vector<std::uint32_t>& keys, bool keepLock, bool& locked);
  bool appendRecord(std::uint8_t kind, const JournalledPost& post);
  std::FILE* holdTableFile();

  DupeTable table_;
  std::array<std::uint32_t, DupeTable::SLOTS> snapshot_{};
  std::string tableFile_;
  // Keys recorded since the load, in order: what a save adds to the file.
  std::vector<std::uint32_t> recorded_;
  std::string journalFile_;
  // Open from the load (when the journal exists) or the first post until
  // the save.
  std::FILE* journal_ = nullptr;
  // Where the record after the last one appended goes.
  std::uint64_t postEnd_ = 0;
};

// The account's import lock (see above): one open of the journal (created
// when missing) with its import byte locked; given up by release(), the
// destructor or the end of the process, kill -9 included. Without region
// locks (a file system that has none) it is always had.
class AccountImportLock {
 public:
  AccountImportLock() = default;
  ~AccountImportLock() { release(); }
  AccountImportLock(const AccountImportLock&) = delete;
  AccountImportLock& operator=(const AccountImportLock&) = delete;

  // One request, never waiting, for the account whose journal is
  // `journalFile` ("..\<packetBaseName>.CRJ"): true when it is held now (or
  // was already).
  bool tryTake(const std::string& journalFile);
  // Requests every quarter of a second (on the platform clock) until the
  // lock is had or `seconds` have passed; true when it is held.
  bool take(const std::string& journalFile, int seconds);
  void release();
  bool held() const { return held_; }

 private:
  std::FILE* stream_ = nullptr;
  std::string journalFile_;
  bool held_ = false;
};

// The key checkAndRecord computes for `text`.
std::uint32_t dupeKey(const std::uint8_t* text, std::size_t length);

// The journal's name for a table file: "..\\0A1B2C3D.CRC" gives
// "..\\0A1B2C3D.CRJ".
std::string dupeJournalFor(const std::string& tableFileName);
inline constexpr std::size_t JOURNAL_RECORD_SIZE = 24;

// The door's table: DupeTableFile's operations on the one table this
// module keeps.
bool loadDupeTable(const std::string& fileName);
bool saveDupeTable();
void sortDupeSnapshot();
int findInSnapshot(std::uint32_t value);
bool checkAndRecord(const std::uint8_t* text, std::size_t length);
bool beginJournalledPost(const JournalledPost& post);
bool endJournalledPost(const JournalledPost& post);
void abandonJournalledPost();
// The table as it stands in memory.
const DupeTable& dupeTable();

}  // namespace hub
