/*
 * Builds a host board in memory (system data, conferences, file areas, users with per-user
 * supplements, and each conference's messages) and writes it out as binary record files.
 * addConference, addFileAreas and addUser keep every supplement sized to the current conference
 * and file-area counts. addMessage numbers messages from the conference's highMessage, marks the
 * message it replies to and updates the posting counters. write() puts SYSDAT1.DAT in the main
 * directory and everything else under MWORK. It pads the supplements, builds CRC-sorted name and
 * alias indexes, and stores each text through the codec, recording its .TXT offset in the header.
 */
#include "tools/host_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "hostdata/crc32.h"
#include "hostdata/text_codec.h"

namespace hostfixture {
namespace {

using hostdata::ConferenceAccess;
using hostdata::UserIndexEntry;

// Deleter for File, so a file opened here is closed on every early return; functions that need
// fclose's result release the pointer and close it themselves.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A zero length succeeds without touching the stream; otherwise any short write is a failure.
bool writeBytes(std::FILE* out, const std::uint8_t* bytes, std::size_t length) {
  return length == 0 || std::fwrite(bytes, 1, length, out) == length;
}

// Writes each record's raw bytes back to back, so the file is an array of fixed-size records in
// vector order, and an empty vector gives an empty file. Returns false when the open fails, any
// write is short, or the close fails; release() hands the pointer to fclose so the deleter does
// not close it again.
template <typename Record>
bool writeRecords(const std::string& path, const std::vector<Record>& records) {
  File out(std::fopen(path.c_str(), "wb"));
  if (!out) return false;
  for (const auto& record : records) {
    if (!writeBytes(out.get(), record.bytes.data(), record.bytes.size())) return false;
  }
  return std::fclose(out.release()) == 0;
}

// The access entry every new user/conference pair starts with: selected is set to 1, and the other
// fields keep the values ConferenceAccess is constructed with.
ConferenceAccess newAccess() {
  ConferenceAccess entry;
  entry.setSelected(1);
  return entry;
}

}  // namespace

// ok is worked out before the close so the file is still closed after a failed write; success
// needs both the write and the close.
bool writeWholeFile(const std::string& path, const void* bytes, std::size_t length) {
  File out(std::fopen(path.c_str(), "wb"));
  if (!out) return false;
  bool ok = length == 0 || std::fwrite(bytes, 1, length, out.get()) == length;
  return std::fclose(out.release()) == 0 && ok;
}

// Example: {"Hi", "", "Bye"} becomes "Hi\0 \0Bye\0", 9 bytes. An empty list gives an empty string.
std::string storedText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line.empty() ? " " : line;
    text += '\0';
  }
  return text;
}

HostBoard::HostBoard() {
  system.setPrivateReadSecurity(100);
}

// The conference's number is its 1-based position. An empty message list is added in step, so
// messages_[c] always belongs to conferences[c]. Each existing user gets a selected access entry,
// so every supplement has one entry per conference.
long HostBoard::addConference(const ConferenceSpec& wanted) {
  hostdata::ConferenceRecord record;
  record.setName(wanted.name);
  record.setDescription(wanted.description);
  record.setReadSecurity(wanted.readSecurity);
  record.setPostSecurity(wanted.postSecurity);
  record.setPrivateConference(wanted.privateConference ? 1 : 0);
  record.setNetworked(wanted.networked ? 1 : 0);
  record.setAliasesAllowed(wanted.aliasesAllowed ? 1 : 0);
  record.setNoPrivate(wanted.noPrivate ? 1 : 0);
  conferences.push_back(record);
  messages_.emplace_back();
  for (auto& supplement : supplements) supplement.conferences.push_back(newAccess());
  return static_cast<long>(conferences.size());
}

// Supplements hold 2 bytes per file area; existing users are padded with zeros, e.g. 3 areas give
// 6 bytes.
void HostBoard::addFileAreas(long count) {
  fileAreas += count;
  for (auto& supplement : supplements) {
    supplement.fileAreas.resize(static_cast<std::size_t>(fileAreas) * 2, 0);
  }
}

// The supplement is sized from the counts at this moment, which is why conferences and file areas
// come first. The returned 1-based record number is the one the indexes store.
long HostBoard::addUser(const UserSpec& wanted) {
  hostdata::UserRecord record;
  record.setName(wanted.name);
  record.setAlias(wanted.alias);
  record.setSecurityLevel(wanted.securityLevel);
  record.setNetworkNode(wanted.networkNode ? 1 : 0);
  record.setBulletinsOn(1);
  record.setNewFilesOn(1);
  users.push_back(record);
  hostdata::UserSupplement supplement;
  supplement.conferences.assign(conferences.size(), newAccess());
  supplement.fileAreas.assign(static_cast<std::size_t>(fileAreas) * 2, 0);
  supplements.push_back(supplement);
  return static_cast<long>(users.size());
}

// Both numbers are 1-based; at() throws std::out_of_range for 0 or for one past the end.
ConferenceAccess& HostBoard::access(long user, long conference) {
  return supplements.at(static_cast<std::size_t>(user - 1))
      .conferences.at(static_cast<std::size_t>(conference - 1));
}

// Both at() calls run before anything changes, so a bad conference number throws and leaves the
// board as it was. Example: highMessage 41 gives message 42, which becomes the new highMessage.
// The posted count is a 16-bit value.
std::int32_t HostBoard::addMessage(const MessageSpec& wanted) {
  auto& conference = conferences.at(static_cast<std::size_t>(wanted.conference - 1));
  auto& stored = messages_.at(static_cast<std::size_t>(wanted.conference - 1));
  std::int32_t number = conference.highMessage() + 1;
  conference.setHighMessage(number);
  system.setPostedCount(static_cast<std::uint16_t>(system.postedCount() + 1));

  StoredMessage message;
  hostdata::MessageHeader& header = message.header;
  header.setDateTime(wanted.dateTime);
  header.setFrom(wanted.from);
  header.setTo(wanted.to);
  header.setSubject(wanted.subject);
  // The networked flag comes from the conference, not from the spec.
  header.setNetworked(conference.networked() != 0 ? 1 : 0);
  header.setPrivateMessage(wanted.privateMessage ? 1 : 0);
  header.setReceived(wanted.received ? 1 : 0);
  header.setNumber(number);
  header.setReference(wanted.reference);
  message.text = storedText(wanted.lines);
  // Every earlier message in this conference whose number equals the reference is marked replied.
  // A reference of 0 marks none, and messages in other conferences are never touched.
  for (auto& earlier : stored) {
    if (wanted.reference != 0 && earlier.header.number() == wanted.reference) {
      earlier.header.setReplied(1);
    }
  }
  stored.push_back(message);

  // Count the message for its sender and addressee as the board does.
  for (std::size_t u = 0; u < users.size(); ++u) {
    // An alias matches only when the system has aliases enabled and this user has one. A user who
    // is both sender and addressee gets both counts.
    bool aliasCounts = system.aliasesEnabled() != 0 && !users[u].alias().empty();
    auto is = [&](const std::string& who) {
      return users[u].name() == who || (aliasCounts && users[u].alias() == who);
    };
    if (is(wanted.from)) users[u].setMessagesPosted(users[u].messagesPosted() + 1);
    if (is(wanted.to)) {
      auto& entry = supplements[u].conferences.at(static_cast<std::size_t>(wanted.conference - 1));
      entry.setAddressedCount(static_cast<std::uint16_t>(entry.addressedCount() + 1));
    }
  }
  return number;
}

// Creates MWORK under the main directory. SYSDAT1.DAT goes at the top and every other file inside
// MWORK; the first failure stops the write and returns false.
bool HostBoard::write(const std::string& mainDirectory) const {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(fs::path(mainDirectory) / "MWORK", error);
  if (error) return false;
  const std::string work = mainDirectory + "/MWORK/";

  if (!writeRecords(mainDirectory + "/SYSDAT1.DAT", std::vector{system})) return false;
  if (!writeRecords(work + "MCONF.DAT", conferences)) return false;
  // FAREA.DAT holds fileAreas default-constructed records.
  if (!writeRecords(work + "FAREA.DAT",
                    std::vector<hostdata::FileAreaRecord>(static_cast<std::size_t>(fileAreas)))) {
    return false;
  }
  if (!writeRecords(work + "USERS.DAT", users)) return false;

  // Supplements follow the current conference and file-area counts.
  File sup(std::fopen((work + "USERS.SUP").c_str(), "wb"));
  if (!sup) return false;
  // Each user's supplement is written as one access entry per current conference (a missing one
  // becomes newAccess()), then exactly 2 × fileAreas bytes, padded with zeros or cut. Every
  // supplement in USERS.SUP therefore has the same length, whenever its user was added.
  for (const auto& supplement : supplements) {
    for (std::size_t c = 0; c < conferences.size(); ++c) {
      ConferenceAccess entry =
          c < supplement.conferences.size() ? supplement.conferences[c] : newAccess();
      if (!writeBytes(sup.get(), entry.bytes.data(), entry.bytes.size())) return false;
    }
    std::vector<std::uint8_t> areas(supplement.fileAreas);
    areas.resize(static_cast<std::size_t>(fileAreas) * 2, 0);
    if (!writeBytes(sup.get(), areas.data(), areas.size())) return false;
  }
  if (std::fclose(sup.release()) != 0) return false;

  // Both indexes hold every user, sorted by the unsigned CRC of the key.
  for (bool alias : {false, true}) {
    std::vector<UserIndexEntry> index;
    for (std::size_t i = 0; i < users.size(); ++i) {
      UserIndexEntry entry;
      std::string key = alias ? users[i].alias() : users[i].name();
      entry.setNameCrc(hostdata::crc32String(key.c_str()));
      // The 1-based record number is narrowed to 16 bits.
      entry.setRecordNumber(static_cast<std::uint16_t>(i + 1));
      index.push_back(entry);
    }
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& a, const auto& b) { return a.nameCrc() < b.nameCrc(); });
    if (!writeRecords(work + (alias ? "ALIAS.IDX" : "USERS.IDX"), index)) return false;
  }

  // One codec work area and one scratch buffer are reused for every message of every conference.
  auto codec = std::make_unique<hostdata::CodecWorkArea>();
  std::vector<std::uint8_t> scratch;
  for (std::size_t c = 0; c < conferences.size(); ++c) {
    char base[32];
    // Example: conference 3 gives "M0003.", and so M0003.TXT, M0003.PTR and M0003.IDX.
    std::snprintf(base, sizeof base, "M%04zu.", c + 1);
    File text(std::fopen((work + base + "TXT").c_str(), "wb"));
    if (!text) return false;
    std::vector<hostdata::MessageHeader> headers;
    std::vector<hostdata::MessageIndexEntry> entries;
    for (const auto& message : messages_[c]) {
      hostdata::MessageHeader header = message.header;
      // The offset is the file position before this text is appended. It goes into a copy of the
      // header, so the stored messages stay unchanged and write() stays const.
      header.setTextOffset(static_cast<std::int32_t>(std::ftell(text.get())));
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.text.data());
      // Scratch is grown to compressedBound for this text, so the append has room for the
      // compressed form.
      scratch.resize(hostdata::compressedBound(message.text.size()));
      if (!hostdata::appendMessageText(text.get(), bytes, message.text.size(), *codec,
                                       scratch.data(), scratch.size())) {
        return false;
      }
      headers.push_back(header);
      entries.push_back(hostdata::indexEntryFor(header));
    }
    if (std::fclose(text.release()) != 0) return false;
    // Headers and index entries are written in the same order as the texts. A conference with no
    // messages gets three empty files.
    if (!writeRecords(work + base + "PTR", headers)) return false;
    if (!writeRecords(work + base + "IDX", entries)) return false;
  }
  return true;
}

}  // namespace hostfixture
