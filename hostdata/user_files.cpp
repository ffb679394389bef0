/*
 * Keeps the host's user data in module-level state that openHostFiles fills at start-up. It counts
 * conferences and file areas to size one supplement record, counts users, loads the name index
 * and, when aliases are enabled, the alias index into memory, then opens USERS.SUP. The look-ups
 * and supplement transfers depend on those counts and that stream. Records and supplements pass
 * through the single buffers `user` and `supplement`, so each read replaces what the last one
 * left. Failures end the program through platform::fatalError, except in the try* functions, which
 * return the message instead.
 */
#include "hostdata/user_files.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "hostdata/record_file.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace hostdata {
namespace {

// An index entry holds a 16-bit record number; a supplement's size is kept
// as a 16-bit value by the board.
constexpr long MOST_INDEXED_USERS = 65535;
constexpr std::size_t MOST_SUPPLEMENT_BYTES = 65535;

// These stay zero until openHostFiles runs, so a supplement is zero bytes wide before then.
long conferences = 0;
long fileAreas = 0;
long users = 0;
std::size_t supplementBytes = 0;
// Sorted by nameCrc as they come from disk. aliases stays empty when aliases are disabled.
std::vector<UserIndexEntry> names;
std::vector<UserIndexEntry> aliases;
// The one current buffer of each kind. readUser, updateUser and tryCreditPostedMessage overwrite
// user; the supplement functions overwrite supplement.
UserRecord user;
UserSupplement supplement;

// tryCreditPostedMessage hands back this file's shortRead and writeError messages as its own
// failures.
RecordFile userFile(UserRecord::SIZE,
                    {"\nUnable to open: USERS.DAT\n\n", "\nDisk read error: USERS.DAT\n\n",
                     "\nDisk read error: USERS.DAT\n\n", "\nDisk write error: USERS.DAT\n\n"});
// Null until openUserSupplements runs. supplementOffset treats null as no record, so a transfer
// before then ends the program.
std::FILE* supplementFile = nullptr;

// snprintf cuts a message longer than 199 characters instead of overrunning the buffer.
[[noreturn]] void fatalf(const char* format, long a, long b = 0) {
  char message[200];
  std::snprintf(message, sizeof message, format, a, b);
  platform::fatalError(message);
}

// Reads the first `users` entries of an index file with one locked read.
std::vector<UserIndexEntry> loadIndex(const char* suffix, const char* unableToOpen,
                                      const char* readError) {
  std::FILE* stream = openBoardFile(hostFileName(suffix), unableToOpen);
  // This reads exactly `users` entries: for users = 3 that is 18 bytes. Extra entries in the file
  // stay unread, and fewer entries end the program.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(users) * UserIndexEntry::SIZE);
  std::size_t got =
      lockedRead(raw.data(), UserIndexEntry::SIZE, static_cast<std::size_t>(users), stream);
  platform::closeStream(stream);
  if (got < static_cast<std::size_t>(users)) platform::fatalError(readError);
  std::vector<UserIndexEntry> index(static_cast<std::size_t>(users));
  for (std::size_t i = 0; i < index.size(); ++i) {
    std::copy_n(&raw[i * UserIndexEntry::SIZE], UserIndexEntry::SIZE, index[i].bytes.begin());
  }
  return index;
}

constexpr const char* SUPPLEMENT_READ_ERROR = "\nDisk read error: USERS.SUP\n\n";
constexpr const char* SUPPLEMENT_WRITE_ERROR = "\nDisk write error: USERS.SUP\n\n";

// A supplement record is its conference entries, then the file-area bytes.
void decodeSupplement(const std::uint8_t* raw) {
  // With 4 conferences and 3 file areas, bytes 0-39 hold the entries and bytes 40-45 the file-area
  // bytes. This relies on both vectors being sized by openHostFiles to match supplementBytes.
  for (std::size_t i = 0; i < supplement.conferences.size(); ++i) {
    std::copy_n(&raw[i * ConferenceAccess::SIZE], ConferenceAccess::SIZE,
                supplement.conferences[i].bytes.begin());
  }
  std::copy(raw + supplement.conferences.size() * ConferenceAccess::SIZE, raw + supplementBytes,
            supplement.fileAreas.begin());
}

void encodeSupplement(std::uint8_t* raw) {
  for (std::size_t i = 0; i < supplement.conferences.size(); ++i) {
    std::copy_n(supplement.conferences[i].bytes.begin(), ConferenceAccess::SIZE,
                &raw[i * ConferenceAccess::SIZE]);
  }
  std::copy(supplement.fileAreas.begin(), supplement.fileAreas.end(),
            raw + supplement.conferences.size() * ConferenceAccess::SIZE);
}

// Supplement n's offset; false for none. Its transfers are positional.
bool supplementOffset(long n, std::uint64_t& offset) {
  // n is 1-based: with 46-byte records, record 1 is at offset 0 and record 3 at 92.
  if (supplementFile == nullptr || n < 1) return false;
  offset = static_cast<std::uint64_t>(n - 1) * supplementBytes;
  return true;
}

// updateUserSupplement with its failure given back as the message.
const char* tryUpdateUserSupplement(long n, const std::function<void(UserSupplement&)>& change) {
  std::uint64_t offset = 0;
  if (!supplementOffset(n, offset)) return SUPPLEMENT_READ_ERROR;
  // One lock over the whole record, both parts, from the read to the write.
  std::vector<std::uint8_t> raw(supplementBytes);
  // The callback returns true every time, so the changed record is handed back for writing
  // whenever the read succeeds.
  UpdateResult result = lockedUpdateAt(raw.data(), raw.size(), supplementFile, offset, [&] {
    decodeSupplement(raw.data());
    change(supplement);
    encodeSupplement(raw.data());
    return true;
  });
  if (result == UpdateResult::READ_FAILED) return SUPPLEMENT_READ_ERROR;
  if (result == UpdateResult::WRITE_FAILED) {
    decodeSupplement(raw.data());  // what the file holds again
    return SUPPLEMENT_WRITE_ERROR;
  }
  // nullptr means the record was read, changed and written.
  return nullptr;
}

}  // namespace

// Conference and file-area files are opened only to be counted, then closed; the counts must
// precede the supplement sizing.
void openHostFiles() {
  readSystemData();
  openConferences();
  conferences = countConferences();
  closeConferences();
  openFileAreas();
  fileAreas = countFileAreas();
  closeFileAreas();

  // Ten bytes per conference and two per file area: 100 conferences and 500 areas give 1000 + 1000
  // = 2000 bytes.
  supplementBytes = static_cast<std::size_t>(conferences) * ConferenceAccess::SIZE +
                    static_cast<std::size_t>(fileAreas) * 2;
  if (supplementBytes > MOST_SUPPLEMENT_BYTES) {
    fatalf(
        "\nToo many conferences (%ld) and file areas (%ld): a USERS.SUP record would pass "
        "65535 bytes\n\n",
        conferences, fileAreas);
  }
  supplement.conferences.assign(static_cast<std::size_t>(conferences), ConferenceAccess{});
  supplement.fileAreas.assign(static_cast<std::size_t>(fileAreas) * 2, 0);

  openUsers();
  users = countUsers();
  if (users > MOST_INDEXED_USERS) {
    fatalf("\nToo many users: USERS.DAT holds %ld records, an index can number %ld\n\n", users,
           MOST_INDEXED_USERS);
  }
  names = loadIndex("\\MWORK\\USERS.IDX", "\nUnable to open: USERS.IDX\n\n",
                    "\nDisk read error: USERS.IDX\n\n");
  // Cleared first so that a second call with aliases disabled keeps no earlier alias index.
  aliases.clear();
  if (currentSystemData().aliasesEnabled() != 0) {
    aliases = loadIndex("\\MWORK\\ALIAS.IDX", "\nUnable to open: ALIAS.IDX\n\n",
                        "\nDisk read error: ALIAS.IDX\n\n");
  }
  openUserSupplements();
}

// The bounds are 1-based and converted with middle - 1. Example: CRCs 5, 9, 12 and key 12. Middle
// 2 (9 ≤ 12) moves low to 3; middle 3 matches and returns its record number. An empty index gives
// high 0 < low 1, so the result is -1.
long searchUserIndex(const std::vector<UserIndexEntry>& index, std::uint32_t key) {
  long low = 1;
  long high = static_cast<long>(index.size());
  while (high >= low) {
    long middle = (low + high) / 2;
    const UserIndexEntry& entry = index[static_cast<std::size_t>(middle - 1)];
    if (entry.nameCrc() <= key) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
    if (entry.nameCrc() == key) return entry.recordNumber();
  }
  return -1;
}

long findUser(std::uint32_t key) {
  long found = searchUserIndex(names, key);
  if (found == -1 && currentSystemData().aliasesEnabled() != 0) {
    return searchUserIndex(aliases, key);
  }
  return found;
}

void openUsers() {
  userFile.openExisting(hostFileName("\\MWORK\\USERS.DAT"));
}
long countUsers() {
  return userFile.count();
}
void readUser(long n) {
  userFile.read(n, user.bytes.data());
}
void writeUser(long n) {
  userFile.write(n, user.bytes.data());
}
void updateUser(long n, const std::function<void(UserRecord&)>& change) {
  userFile.update(n, user.bytes.data(), [&] { change(user); });
}
UserRecord& currentUser() {
  return user;
}

void openUserSupplements() {
  // Closing any earlier stream first lets a repeated call leave only one stream open.
  if (supplementFile != nullptr) platform::closeStream(supplementFile);
  supplementFile =
      openBoardFile(hostFileName("\\MWORK\\USERS.SUP"), "\nUnable to open: USERS.SUP\n\n");
}

void readUserSupplement(long n) {
  std::uint64_t offset = 0;
  if (!supplementOffset(n, offset)) platform::fatalError(SUPPLEMENT_READ_ERROR);
  std::vector<std::uint8_t> raw(supplementBytes);
  std::size_t count = supplement.conferences.size();
  // The two parts are read as two locked transfers. With 4 conferences and 3 areas, that is four
  // 10-byte items at offset, then three 2-byte items at offset + 40. A zero count skips its
  // transfer.
  if (count > 0 &&
      lockedReadAt(raw.data(), ConferenceAccess::SIZE, count, supplementFile, offset) < count) {
    platform::fatalError(SUPPLEMENT_READ_ERROR);
  }
  std::size_t areas = supplement.fileAreas.size() / 2;
  const std::size_t areasAt = count * ConferenceAccess::SIZE;
  if (areas > 0 &&
      lockedReadAt(raw.data() + areasAt, 2, areas, supplementFile, offset + areasAt) < areas) {
    platform::fatalError(SUPPLEMENT_READ_ERROR);
  }
  // Decoded only after both parts arrived, since a short read has already ended the program.
  decodeSupplement(raw.data());
}

void writeUserSupplement(long n) {
  std::uint64_t offset = 0;
  if (!supplementOffset(n, offset)) platform::fatalError(SUPPLEMENT_WRITE_ERROR);
  std::vector<std::uint8_t> raw(supplementBytes);
  // The whole record is encoded first, so each part is written from one buffer.
  encodeSupplement(raw.data());
  // The two parts are written as two transfers, each locked on its own bytes;
  // a lock refused or a write cut short is a failed write, never a silent one:
  // the builder's advanced read pointers live here.
  std::size_t count = supplement.conferences.size();
  if (count > 0 &&
      !lockedWriteAt(raw.data(), count * ConferenceAccess::SIZE, supplementFile, offset)) {
    platform::fatalError(SUPPLEMENT_WRITE_ERROR);
  }
  std::size_t areas = supplement.fileAreas.size() / 2;
  const std::size_t areasAt = count * ConferenceAccess::SIZE;
  if (areas > 0 &&
      !lockedWriteAt(raw.data() + areasAt, 2 * areas, supplementFile, offset + areasAt)) {
    platform::fatalError(SUPPLEMENT_WRITE_ERROR);
  }
}

void updateUserSupplement(long n, const std::function<void(UserSupplement&)>& change) {
  if (const char* failure = tryUpdateUserSupplement(n, change)) platform::fatalError(failure);
}

UserSupplement& currentSupplement() {
  return supplement;
}

void creditPostedMessage(std::uint32_t senderKey, std::uint32_t addresseeKey, long conference) {
  if (const char* failure = tryCreditPostedMessage(senderKey, addresseeKey, conference)) {
    platform::fatalError(failure);
  }
}

const char* tryCreditPostedMessage(std::uint32_t senderKey, std::uint32_t addresseeKey,
                                   long conference) {
  // The sender is credited first; if that fails, the function returns before the addressee's
  // supplement is touched.
  long sender = findUser(senderKey);
  if (sender != -1) {
    switch (userFile.tryUpdate(sender, user.bytes.data(),
                               [] { user.setMessagesPosted(user.messagesPosted() + 1); })) {
      case UpdateResult::DONE:
        break;
      case UpdateResult::READ_FAILED:
        return userFile.messages().shortRead;
      case UpdateResult::WRITE_FAILED:
        return userFile.messages().writeError;
    }
  }
  long addressee = findUser(addresseeKey);
  // An unknown addressee, or a conference outside 1..conferences, skips this credit and still
  // counts as success.
  if (addressee != -1 && conference >= 1 && conference <= conferences) {
    return tryUpdateUserSupplement(addressee, [conference](UserSupplement& record) {
      ConferenceAccess& entry = record.conferences[static_cast<std::size_t>(conference - 1)];
      // The 16-bit cast makes 65535 + 1 wrap to 0.
      entry.setAddressedCount(static_cast<std::uint16_t>(entry.addressedCount() + 1));
    });
  }
  return nullptr;
}

// These return the start-up snapshot, and zero or empty before openHostFiles.
long conferenceCount() {
  return conferences;
}
long fileAreaCount() {
  return fileAreas;
}
long userCount() {
  return users;
}
std::size_t supplementSize() {
  return supplementBytes;
}
const std::vector<UserIndexEntry>& nameIndex() {
  return names;
}
const std::vector<UserIndexEntry>& aliasIndex() {
  return aliases;
}

}  // namespace hostdata
