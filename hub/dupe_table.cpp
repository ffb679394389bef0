#include "hub/dupe_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "hostdata/byte_order.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/shared_file.h"
#include "hostdata/text_codec.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/replace_file.h"

namespace hub {
namespace {

// ---------------------------------------------------------------------------
// The journal
// ---------------------------------------------------------------------------

constexpr std::uint8_t POST_BEGUN = 'P';
constexpr std::uint8_t POST_DONE = 'D';
// The byte whose lock orders the journal's users: far past any record, and
// apart from the bytes the sharing modes use.
constexpr std::uint64_t JOURNAL_LOCK = std::uint64_t{1} << 61;
// The account's import lock, the byte after it.
constexpr std::uint64_t IMPORT_LOCK = JOURNAL_LOCK + 1;
// How often a waiting import asks for the lock again.
constexpr std::uint32_t IMPORT_LOCK_RETRY_MS = 250;
// Room for any text record expanded, when a cut-off post is checked.
constexpr std::size_t CHECKED_TEXT_SIZE = 1 << 18;

struct JournalRecord {
  std::uint8_t kind = 0;
  JournalledPost post;
  auto fields() const {
    return std::make_tuple(post.key, post.conference, post.position, post.number);
  }
};

std::array<std::uint8_t, JOURNAL_RECORD_SIZE> encode(const JournalRecord& record) {
  std::array<std::uint8_t, JOURNAL_RECORD_SIZE> bytes{};
  bytes[0] = record.kind;
  hostdata::putU32(&bytes[4], record.post.key);
  hostdata::putU32(&bytes[8], static_cast<std::uint32_t>(record.post.conference));
  hostdata::putU32(&bytes[12], static_cast<std::uint32_t>(record.post.position));
  hostdata::putI32(&bytes[16], record.post.number);
  hostdata::putU32(&bytes[20], hostdata::crc32Buffer(bytes.data(), 20));
  return bytes;
}

bool decode(const std::uint8_t* bytes, JournalRecord& record) {
  if (hostdata::getU32(&bytes[20]) != hostdata::crc32Buffer(bytes, 20)) return false;
  if (bytes[0] != POST_BEGUN && bytes[0] != POST_DONE) return false;
  record.kind = bytes[0];
  record.post.key = hostdata::getU32(&bytes[4]);
  record.post.conference = static_cast<long>(hostdata::getU32(&bytes[8]));
  record.post.position = static_cast<long>(hostdata::getU32(&bytes[12]));
  record.post.number = hostdata::getI32(&bytes[16]);
  return true;
}

// Every whole record with a matching check, in order; false when the journal
// cannot be read.
bool readJournal(std::FILE* journal, std::vector<JournalRecord>& records) {
  records.clear();
  const std::uint64_t length = platform::streamFileLength(journal);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length - length % JOURNAL_RECORD_SIZE));
  if (std::fseek(journal, 0, SEEK_SET) != 0) return false;
  if (!bytes.empty() && std::fread(bytes.data(), bytes.size(), 1, journal) != 1) return false;
  for (std::size_t at = 0; at < bytes.size(); at += JOURNAL_RECORD_SIZE) {
    JournalRecord record;
    if (decode(&bytes[at], record)) records.push_back(record);
  }
  return true;
}

// Writes one record with one write at `at`, the end of the whole records: a
// record cut short by an earlier failure is overwritten, so records stay
// aligned. Under the journal's lock. On failure the file is cut back to `at`.
bool writeRecordAt(std::FILE* journal, const JournalRecord& record, std::uint64_t at) {
  const auto bytes = encode(record);
  if (platform::writeStreamAt(journal, bytes.data(), bytes.size(), at)) return true;
  platform::truncateStream(journal, at);
  return false;
}

// Whether a post cut off before its 'D' record left its message on the
// board. A post that cannot be checked (a file held through every retry)
// counts as landed: refusing the reply when it comes again is the smaller
// harm than posting it twice.
bool landed(const JournalledPost& post) {
  const std::string headerFile = hostdata::messageFileName(post.conference, "PTR");
  if (post.position < 1 || !platform::fileExists(headerFile)) return false;
  std::FILE* headers = hostdata::openShared(headerFile, "rb", hostdata::SHARE_DENY_NONE);
  if (headers == nullptr) return true;
  hostdata::MessageHeader header;
  const std::uint64_t at =
      static_cast<std::uint64_t>(post.position - 1) * hostdata::MessageHeader::SIZE;
  const bool present = platform::streamFileLength(headers) >= at + hostdata::MessageHeader::SIZE;
  const bool read = present && std::fseek(headers, static_cast<long>(at), SEEK_SET) == 0 &&
                    hostdata::lockedRead(header.bytes.data(), header.bytes.size(), 1, headers) == 1;
  platform::closeStream(headers);
  if (!present) return false;
  if (!read) return true;
  if (header.number() != post.number) return false;

  std::FILE* text = hostdata::openShared(hostdata::messageFileName(post.conference, "TXT"), "rb",
                                         hostdata::SHARE_DENY_NONE);
  if (text == nullptr) return true;
  std::vector<std::uint8_t> raw(hostdata::MOST_STORED_TEXT);
  std::vector<std::uint8_t> expanded(CHECKED_TEXT_SIZE);
  auto work = std::make_unique<hostdata::CodecWorkArea>();
  const hostdata::TextReadResult result = hostdata::readMessageText(
      text, header, raw.data(), raw.size(), expanded.data(), expanded.size(), *work);
  platform::closeStream(text);
  if (result.status == hostdata::TextStatus::UNREADABLE) return true;
  return dupeKey(expanded.data(), result.length) == post.key;
}

// The keys the journal's records stand for, in order.
std::vector<std::uint32_t> journalKeys(const std::vector<JournalRecord>& records) {
  std::set<decltype(JournalRecord{}.fields())> done;
  for (const JournalRecord& record : records) {
    if (record.kind == POST_DONE) done.insert(record.fields());
  }
  std::vector<std::uint32_t> keys;
  for (const JournalRecord& record : records) {
    if (record.kind == POST_DONE || (done.count(record.fields()) == 0 && landed(record.post))) {
      keys.push_back(record.post.key);
    }
  }
  return keys;
}

// Records each key the table did not hold before: a journal whose keys a
// killed save stored already adds nothing, while two equal texts posted in
// one import are both recorded, as the door records them.
void mergeKeys(DupeTable& into, const std::vector<std::uint32_t>& keys) {
  std::unordered_map<std::uint32_t, int> held;
  for (std::size_t i = 0; i < DupeTable::SLOTS; ++i) ++held[into.value(i)];
  for (std::uint32_t key : keys) {
    if (held[key] > 0) continue;
    const std::uint32_t slot = into.nextSlot() < DupeTable::SLOTS ? into.nextSlot() : 0;
    --held[into.value(slot)];
    into.record(key);
  }
}

// A short file leaves the rest zero; a slot index nobody could have written
// starts the ring again.
void takeFileImage(const std::uint8_t* image, std::size_t length, DupeTable& into) {
  into = DupeTable{};
  std::copy_n(image, std::min(length, DupeTable::SIZE), into.bytes.begin());
  if (into.nextSlot() >= DupeTable::SLOTS) into.setNextSlot(0);
}

bool readImage(std::FILE* file, DupeTable& into) {
  std::array<std::uint8_t, DupeTable::SIZE> image{};
  std::uint64_t length = std::min<std::uint64_t>(platform::streamFileLength(file), image.size());
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  if (length > 0 && hostdata::lockedRead(image.data(), length, 1, file) != 1) return false;
  takeFileImage(image.data(), length, into);
  return true;
}

bool writeImage(const std::string& tableFile, const DupeTable& image) {
  return platform::replaceFile(
      tableFile, {reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()});
}

}  // namespace

void DupeTable::record(std::uint32_t key) {
  std::uint32_t slot = nextSlot() < SLOTS ? nextSlot() : 0;
  setValue(slot, key);
  setNextSlot(slot + 1 == SLOTS ? 0 : slot + 1);
}

// ---------------------------------------------------------------------------
// One account's table
// ---------------------------------------------------------------------------

DupeTableFile::~DupeTableFile() {
  closeJournal();
}

// The journal's stream; with `create`, a missing journal is made.
std::FILE* DupeTableFile::openJournal(bool create) {
  if (journal_ != nullptr || journalFile_.empty()) return journal_;
  if (create) {
    journal_ = hostdata::openOrCreateShared(journalFile_, hostdata::SHARE_DENY_NONE);
  } else if (platform::fileExists(journalFile_)) {
    journal_ = hostdata::openShared(journalFile_, "r+b", hostdata::SHARE_DENY_NONE);
  }
  return journal_;
}

void DupeTableFile::closeJournal() {
  if (journal_ != nullptr) platform::closeStream(journal_);
  journal_ = nullptr;
}

// Without region locks (a file system that has none) a door and a builder
// must not work on one account at once anyway.
bool DupeTableFile::lockJournal() {
  return !hostdata::shareAvailable() ||
         platform::regionLocks().waitForLock(journal_, JOURNAL_LOCK, 1);
}

void DupeTableFile::unlockJournal() {
  if (journal_ != nullptr && hostdata::shareAvailable()) {
    platform::regionLocks().unlock(journal_, JOURNAL_LOCK, 1);
  }
}

bool DupeTableFile::appendRecord(std::uint8_t kind, const JournalledPost& post) {
  const std::uint64_t length = platform::streamFileLength(journal_);
  const std::uint64_t at = length - length % JOURNAL_RECORD_SIZE;
  if (!writeRecordAt(journal_, {kind, post}, at)) return false;
  postEnd_ = at + JOURNAL_RECORD_SIZE;
  return true;
}

// The journal's keys, read under its lock; false when it cannot be read.
// `keepLock` leaves the lock held (for a save, which empties the journal
// after storing the table); `locked` tells whether it is.
bool DupeTableFile::takeJournalKeys(std::vector<std::uint32_t>& keys, bool keepLock, bool& locked) {
  keys.clear();
  locked = false;
  if (openJournal(false) == nullptr) return true;
  locked = lockJournal();
  std::vector<JournalRecord> records;
  const bool read = readJournal(journal_, records);
  if (locked && !keepLock) {
    unlockJournal();
    locked = false;
  }
  // Checked on the board after the lock: every post still without its 'D'
  // record was cut off, since a post holds the lock until it writes it.
  if (read) keys = journalKeys(records);
  return read;
}

// Opens the table deny-write. Another saver may have renamed a new table into
// place between our open and our sharing check; then we hold the old file and
// must open the name again.
std::FILE* DupeTableFile::holdTableFile() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::FILE* held = hostdata::openOrCreateShared(tableFile_, hostdata::SHARE_DENY_WRITE);
    if (held == nullptr) return nullptr;
    platform::FileIdentity opened;
    platform::FileIdentity named;
    if (platform::streamIdentity(held, opened) && platform::fileIdentity(tableFile_, named) &&
        opened.device == named.device && opened.inode == named.inode) {
      return held;
    }
    platform::closeStream(held);
  }
  return nullptr;
}

bool DupeTableFile::load(const std::string& fileName) {
  closeJournal();
  tableFile_ = fileName;
  journalFile_ = dupeJournalFor(fileName);
  recorded_.clear();
  table_ = DupeTable{};
  std::FILE* file = hostdata::openShared(fileName, "rb", hostdata::SHARE_DENY_NONE);
  if (file == nullptr) {
    // Only an account without a table starts empty: a table that exists but
    // cannot be read must not be replaced by an empty one.
    if (platform::fileExists(fileName)) return false;
    return save();
  }
  bool ok = readImage(file, table_);
  platform::closeStream(file);
  if (!ok) return false;
  std::vector<std::uint32_t> keys;
  bool locked = false;
  if (!takeJournalKeys(keys, false, locked)) return false;
  mergeKeys(table_, keys);
  return true;
}

bool DupeTableFile::save() {
  // Holding the table deny-write keeps other savers out from the re-read to
  // the rename, so no two of them start from the same old table.
  std::FILE* held = holdTableFile();
  if (held == nullptr) return false;
  std::vector<std::uint32_t> keys;
  bool journalLocked = false;
  DupeTable merged;
  bool ok = takeJournalKeys(keys, true, journalLocked) && readImage(held, merged);
  if (ok) {
    mergeKeys(merged, keys);
    for (std::uint32_t key : recorded_) merged.record(key);
    ok = writeImage(tableFile_, merged);
  }
  // The journal's keys are in the table now. Emptied under its lock, so no
  // post appended meanwhile; a cut that fails leaves keys the table holds.
  if (ok && journalLocked) platform::truncateStream(journal_, 0);
  if (journalLocked) unlockJournal();
  closeJournal();
  platform::closeStream(held);
  if (!ok) return false;
  table_ = merged;
  recorded_.clear();
  return true;
}

void DupeTableFile::sortSnapshot() {
  for (std::size_t i = 0; i < DupeTable::SLOTS; ++i) snapshot_[i] = table_.value(i);
  // Shell's method, halving the gap from 2500 down to 1.
  const long count = static_cast<long>(DupeTable::SLOTS);
  for (long gap = count / 2; gap > 0; gap /= 2) {
    for (long i = 0; i + gap < count; ++i) {
      long j = i + gap;
      long k = i;
      while (k >= 0 &&
             snapshot_[static_cast<std::size_t>(j)] < snapshot_[static_cast<std::size_t>(k)]) {
        std::swap(snapshot_[static_cast<std::size_t>(j)], snapshot_[static_cast<std::size_t>(k)]);
        j = k;
        k -= gap;
      }
    }
  }
}

int DupeTableFile::findInSnapshot(std::uint32_t value) const {
  int low = 0;
  int high = static_cast<int>(DupeTable::SLOTS) - 1;
  while (high >= low) {
    int middle = (low + high) / 2;
    std::uint32_t probe = snapshot_[static_cast<std::size_t>(middle)];
    if (probe <= value) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
    if (probe == value) return middle;
  }
  return -1;
}

bool DupeTableFile::checkAndRecord(const std::uint8_t* text, std::size_t length) {
  const std::uint32_t key = dupeKey(text, length);
  if (findInSnapshot(key) != -1) return true;
  table_.record(key);
  recorded_.push_back(key);
  return false;
}

bool DupeTableFile::beginJournalledPost(const JournalledPost& post) {
  if (openJournal(true) == nullptr || !lockJournal()) return false;
  if (appendRecord(POST_BEGUN, post)) return true;
  unlockJournal();
  return false;
}

bool DupeTableFile::endJournalledPost(const JournalledPost& post) {
  // Nobody else appends or cuts while the post holds the journal's lock:
  // its end record goes right after its begun record.
  const bool written = writeRecordAt(journal_, {POST_DONE, post}, postEnd_);
  unlockJournal();
  table_.record(post.key);
  return written;
}

void DupeTableFile::abandonJournalledPost() {
  unlockJournal();
}

// ---------------------------------------------------------------------------
// The account's import lock
// ---------------------------------------------------------------------------

bool AccountImportLock::tryTake(const std::string& journalFile) {
  if (held_) return true;
  if (!hostdata::shareAvailable()) return held_ = true;
  if (stream_ == nullptr || journalFile != journalFile_) {
    if (stream_ != nullptr) platform::closeStream(stream_);
    journalFile_ = journalFile;
    stream_ = hostdata::openOrCreateShared(journalFile, hostdata::SHARE_DENY_NONE);
    // A journal that cannot even be made (a full disk) cannot be imported
    // against either: the import waits as for another holder.
    if (stream_ == nullptr) return false;
  }
  held_ = platform::regionLocks().tryLock(stream_, IMPORT_LOCK, 1);
  return held_;
}

bool AccountImportLock::take(const std::string& journalFile, int seconds) {
  const std::uint64_t patience = static_cast<std::uint64_t>(std::max(seconds, 0)) * 1000;
  for (std::uint64_t waited = 0;; waited += IMPORT_LOCK_RETRY_MS) {
    if (tryTake(journalFile)) return true;
    if (waited >= patience) return false;
    platform::clock().sleepMs(IMPORT_LOCK_RETRY_MS);
  }
}

void AccountImportLock::release() {
  if (held_ && stream_ != nullptr) platform::regionLocks().unlock(stream_, IMPORT_LOCK, 1);
  held_ = false;
  if (stream_ != nullptr) platform::closeStream(stream_);
  stream_ = nullptr;
}

std::uint32_t dupeKey(const std::uint8_t* text, std::size_t length) {
  // The covered part ends before the first line that begins with "---": a
  // tear line and what follows it differ between copies of one message.
  std::size_t covered = 0;
  while (covered < length) {
    const std::uint8_t* line = text + covered;
    std::size_t remaining = length - covered;
    if (remaining >= 3 && line[0] == '-' && line[1] == '-' && line[2] == '-') break;
    const void* nul = std::memchr(line, 0, remaining);
    covered =
        nul != nullptr ? covered + (static_cast<const std::uint8_t*>(nul) - line) + 1 : length;
  }
  return hostdata::crc32Buffer(text, covered);
}

std::string dupeJournalFor(const std::string& tableFileName) {
  std::string name = tableFileName;
  const std::size_t dot = name.find_last_of('.');
  const std::size_t separator = name.find_last_of("\\/");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator) ||
      dot + 1 == name.size()) {
    return name + ".CRJ";
  }
  name.back() = std::islower(static_cast<unsigned char>(name.back())) != 0 ? 'j' : 'J';
  return name;
}

// ---------------------------------------------------------------------------
// The door's table
// ---------------------------------------------------------------------------

namespace {

DupeTableFile& doorTable() {
  // Made on first use and never destroyed: a door ending from an exit
  // handler may still reach it.
  static DupeTableFile* table = new DupeTableFile;
  return *table;
}

}  // namespace

bool loadDupeTable(const std::string& fileName) {
  return doorTable().load(fileName);
}

bool saveDupeTable() {
  return doorTable().save();
}

void sortDupeSnapshot() {
  doorTable().sortSnapshot();
}

int findInSnapshot(std::uint32_t value) {
  return doorTable().findInSnapshot(value);
}

bool checkAndRecord(const std::uint8_t* text, std::size_t length) {
  return doorTable().checkAndRecord(text, length);
}

bool beginJournalledPost(const JournalledPost& post) {
  return doorTable().beginJournalledPost(post);
}

bool endJournalledPost(const JournalledPost& post) {
  return doorTable().endJournalledPost(post);
}

void abandonJournalledPost() {
  doorTable().abandonJournalledPost();
}

const DupeTable& dupeTable() {
  return doorTable().table();
}

}  // namespace hub
