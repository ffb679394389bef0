// The whole exchange as a board runs it, for the end-to-end tests: a demo hub
// made by the real hubtool, its packets built by the real ostrel, calls
// answered by the real varnok with the hub's bin/ on PATH, and the board's
// files read back with the host-data library as any other program reads
// them. Also what a caller's reader does with a packet: find the board's
// identifier and the account in CONTROL.DAT, pick a letter to answer and
// pack the answers as a reply packet.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bin/bin_support.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "hub/dupe_table.h"
#include "support/board_reads.h"
#include "support/qwk_packet.h"
#include "support/reply_packet.h"
#include "support/temp_dir.h"

namespace testing_support {

// The demo hub's pieces these tests rely on (see tools/demo_hub.cpp).
inline constexpr long DEMO_GENERAL = 1;  // anyone from level 10 may post
inline constexpr long DEMO_NEWS = 5;     // posting from level 100: the sysop's
inline constexpr long DEMO_CONFERENCES = 5;
inline constexpr long DEMO_USERS = 8;
inline constexpr long DEMO_NINA = 3;  // level 20, on the roster
inline const std::string NINA_NAME = "Nina Kestrel";
inline const std::string REMOTE_HUB_NAME = "Remote Hub";  // the roster's other account
inline const std::string DEMO_PACKET_ID = "DEMOHUB";

// Generous limits: a loaded CI machine may be slow, a healthy run takes
// seconds.
inline constexpr int PROGRAM_SECONDS = 90;

// A program's end: its exit code (-2 when it had to be killed) and what it
// wrote on its standard output and error.
using ProgramRun = bin_testing::Result;

inline std::string packetBaseNameOf(const std::string& account) {
  char name[9];
  std::snprintf(name, sizeof name, "%08lX",
                static_cast<unsigned long>(hostdata::crc32String(account.c_str())));
  return name;
}

// Lines of a text file without their CR LF ends.
inline std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

inline std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The counts a posted reply changes, for every conference and user: taken
// before a call and compared afterwards.
struct BoardState {
  std::vector<std::int32_t> highMessage;  // per conference
  std::vector<std::size_t> headers;
  std::vector<std::size_t> indexEntries;
  std::uint16_t postedCount = 0;
  std::vector<std::uint32_t> messagesPosted;          // per user
  std::vector<std::vector<std::uint16_t>> addressed;  // per user, per conference
  std::string callersLog;
  hub::DupeTable ninasDupes;  // Nina's duplicate table as stored
};

// A reply the door is expected to have stored, as it should stand in the
// board: names and subject as the door writes them.
struct ExpectedPost {
  long conference = DEMO_GENERAL;
  std::string from;
  std::string to;
  std::string subject;
  std::int32_t reference = 0;
  std::string dateTime;  // "MM-DD-YY HH:MM"
  // The stored text begins with these lines (a reader may add a tear line).
  std::vector<std::string> firstLines;
};

class ExchangeHub {
 public:
  ExchangeHub() {
    bin_testing::Launch demo;
    demo.argv = {HUBTOOL_PATH, "demo", dir.path()};
    made_ = bin_testing::run(demo, PROGRAM_SECONDS).exitCode == 0;
  }

  bool made() const { return made_; }
  std::string file(const std::string& relative) const { return dir.file(relative); }
  std::string read(const std::string& relative) const { return dir.read(relative); }

  // PATH as a board sets it for the hub's programs: the hub's bin/ first.
  static std::string hubPath() {
    const char* path = std::getenv("PATH");
    return std::string(BIN_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  }

  // hubtool run by the sysop in the hub directory.
  ProgramRun hubtool(const std::vector<std::string>& arguments) const {
    bin_testing::Launch launch;
    launch.argv = {HUBTOOL_PATH};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.directory = dir.path();
    return bin_testing::run(launch, PROGRAM_SECONDS);
  }

  // The scheduled event: ostrel in the hub directory.
  ProgramRun ostrel() const {
    bin_testing::Launch launch;
    launch.argv = {OSTREL_PATH};
    launch.directory = dir.path();
    launch.environment = {{"PATH", hubPath()}};
    return bin_testing::run(launch, PROGRAM_SECONDS);
  }

  // The packet waiting in the hub for an account, read back.
  std::string storedPacketName(const std::string& account) const {
    return packetBaseNameOf(account) + ".QWK";
  }
  QwkPacket storedPacket(const std::string& account) const {
    return unpackPacket(file(storedPacketName(account)), file("unpacked"));
  }

  // varnok for node 1, started in the hub directory without a terminal of
  // its own (as a board's door runs with its screen headless): `environment`
  // is added to the hub's PATH; `input` becomes its standard input (-1:
  // nothing). Its console goes to varnok.out and varnok.err.
  pid_t startDoor(const std::vector<std::string>& arguments,
                  std::vector<std::pair<std::string, std::string>> environment,
                  int input = -1) const {
    bin_testing::Launch launch;
    launch.argv = {VARNOK_PATH};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.directory = dir.path();
    environment.emplace_back("PATH", hubPath());
    environment.emplace_back("VARNOK_HEADLESS", "1");
    launch.environment = environment;
    launch.input = input;
    std::FILE* out = std::fopen(file("varnok.out").c_str(), "w");
    std::FILE* err = std::fopen(file("varnok.err").c_str(), "w");
    launch.output = out != nullptr ? fileno(out) : -1;
    launch.error = err != nullptr ? fileno(err) : -1;
    pid_t pid = bin_testing::start(launch);
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return pid;
  }
  // The door's console, standard output and error.
  std::string doorConsole() const { return read("varnok.out") + read("varnok.err"); }

  // The sysop's local call: the name typed at the prompt (one line on
  // standard input, since the door has no terminal), the packet and the
  // reply exchanged through the local exchange folder. `folder` empty: the
  // door's own choice, the hub's LOCAL.
  int localCall(const std::string& name, const std::string& folder = "") const {
    dir.write("typed", name + "\n");
    std::FILE* typed = std::fopen(file("typed").c_str(), "r");
    if (typed == nullptr) return -3;
    std::vector<std::pair<std::string, std::string>> environment;
    if (!folder.empty()) environment.emplace_back("VARNOK_LOCAL_DIR", folder);
    pid_t door = startDoor({"VRNK1.CFG", "LOCAL"}, environment, fileno(typed));
    std::fclose(typed);
    return bin_testing::finish(door, PROGRAM_SECONDS);
  }

  // ---- the board, read back ----

  void openBoard() const {
    hostdata::setMainDirectory(file("board"));
    hostdata::openHostFiles();
  }
  std::vector<hostdata::MessageHeader> headers(long conference) const {
    openBoard();
    return allHeaders(conference);
  }
  std::vector<hostdata::MessageIndexEntry> index(long conference) const {
    openBoard();
    return allIndexEntries(conference);
  }
  // The stored text of a message of the conference ("" when it cannot be
  // read whole).
  std::string text(long conference, const hostdata::MessageHeader& header) const {
    char name[32];
    std::snprintf(name, sizeof name, "board/MWORK/M%04ld.TXT", conference);
    std::FILE* in = std::fopen(file(name).c_str(), "rb");
    if (in == nullptr) return "";
    const std::optional<std::string> stored = wholeText(in, header);
    std::fclose(in);
    return stored.value_or("");
  }

  BoardState state() const {
    BoardState state;
    for (long c = 1; c <= DEMO_CONFERENCES; ++c) {
      openBoard();
      hostdata::openConferences();
      hostdata::readConference(c);
      hostdata::closeConferences();
      state.highMessage.push_back(hostdata::currentConference().highMessage());
      state.headers.push_back(headers(c).size());
      state.indexEntries.push_back(index(c).size());
    }
    openBoard();
    hostdata::readSystemData();
    state.postedCount = hostdata::currentSystemData().postedCount();
    for (long u = 1; u <= DEMO_USERS; ++u) {
      hostdata::readUser(u);
      state.messagesPosted.push_back(hostdata::currentUser().messagesPosted());
      hostdata::readUserSupplement(u);
      std::vector<std::uint16_t> counts;
      for (const auto& entry : hostdata::currentSupplement().conferences) {
        counts.push_back(entry.addressedCount());
      }
      state.addressed.push_back(counts);
    }
    state.callersLog = read("node1/NWORK/CALLERS.LOG");
    const std::string dupes = read(packetBaseNameOf(NINA_NAME) + ".CRC");
    std::copy_n(dupes.begin(), std::min(dupes.size(), state.ninasDupes.bytes.size()),
                state.ninasDupes.bytes.begin());
    return state;
  }

  TempDir dir;

 private:
  bool made_ = false;
};

// The key the duplicate table keeps for a stored text: the CRC-32 of the
// text up to its first line that begins with "---" (a tear line differs
// between copies of one message).
inline std::uint32_t dupeKey(const std::string& stored) {
  std::size_t covered = 0;
  while (covered < stored.size() && stored.compare(covered, 3, "---") != 0) {
    std::size_t nul = stored.find('\0', covered);
    covered = nul == std::string::npos ? stored.size() : nul + 1;
  }
  return hostdata::crc32Buffer(stored.data(), covered);
}

// Checks that the call stored exactly `post` and nothing else: one more
// header, index entry and message number in its conference and none
// elsewhere, the reply as expected, the replied mark on the letter it
// answers, the counters, one callers-log line and one more key in Nina's
// duplicate table. Returns the number the reply was given (0 when it was
// not stored).
inline std::int32_t expectOnlyPosted(const ExchangeHub& hub, const BoardState& before,
                                     const ExpectedPost& post) {
  const BoardState after = hub.state();
  hub.openBoard();
  const long addressee = hostdata::findUser(hostdata::crc32String(post.to.c_str()));
  const std::size_t c = static_cast<std::size_t>(post.conference - 1);
  for (std::size_t k = 0; k < static_cast<std::size_t>(DEMO_CONFERENCES); ++k) {
    const int more = k == c ? 1 : 0;
    EXPECT_EQ(after.highMessage[k], before.highMessage[k] + more) << "conference " << k + 1;
    EXPECT_EQ(after.headers[k], before.headers[k] + more) << "conference " << k + 1;
    EXPECT_EQ(after.indexEntries[k], before.indexEntries[k] + more) << "conference " << k + 1;
  }
  EXPECT_EQ(after.postedCount, before.postedCount + 1);
  for (std::size_t u = 0; u < static_cast<std::size_t>(DEMO_USERS); ++u) {
    const long user = static_cast<long>(u) + 1;
    EXPECT_EQ(after.messagesPosted[u], before.messagesPosted[u] + (user == DEMO_NINA ? 1 : 0))
        << "user " << user;
    for (std::size_t k = 0; k < after.addressed[u].size(); ++k) {
      const bool counted = user == addressee && k == c;
      EXPECT_EQ(after.addressed[u][k], before.addressed[u][k] + (counted ? 1 : 0))
          << "user " << user << ", conference " << k + 1;
    }
  }

  const auto headers = hub.headers(post.conference);
  const auto index = hub.index(post.conference);
  if (headers.empty() || index.empty() || headers.size() != after.headers[c]) return 0;
  const hostdata::MessageHeader& posted = headers.back();
  const std::int32_t number = before.highMessage[c] + 1;
  EXPECT_EQ(posted.number(), number);
  EXPECT_EQ(posted.from(), post.from);
  EXPECT_EQ(posted.to(), post.to);
  EXPECT_EQ(posted.subject(), post.subject);
  EXPECT_EQ(posted.reference(), post.reference);
  EXPECT_EQ(posted.privateMessage(), 0);
  if (!post.dateTime.empty()) {
    EXPECT_EQ(posted.dateTime(), post.dateTime);
  }
  EXPECT_EQ(index.back().number(), number);
  EXPECT_EQ(index.back().fromCrc(), hostdata::crc32String(post.from.c_str()));
  EXPECT_EQ(index.back().toCrc(), hostdata::crc32String(post.to.c_str()));
  for (const auto& header : headers) {
    if (header.number() == post.reference) {
      EXPECT_EQ(header.replied(), 1) << "replied mark";
    }
  }

  const std::string stored = hub.text(post.conference, posted);
  std::string firstLines;
  for (const std::string& line : post.firstLines) {
    firstLines += line.empty() ? " " : line;
    firstLines += '\0';
  }
  EXPECT_TRUE(stored.starts_with(firstLines))
      << "stored text: " << stored << "\nexpected to begin with: " << firstLines;

  hub.openBoard();
  hostdata::openConferences();
  hostdata::readConference(post.conference);
  hostdata::closeConferences();
  EXPECT_EQ(after.callersLog, before.callersLog + "    Entered message " + std::to_string(number) +
                                  " in " + hostdata::currentConference().name() + ".\r\n");

  // The table gained this text's key in its next slot, and only that.
  hub::DupeTable expected = before.ninasDupes;
  expected.record(dupeKey(stored));
  EXPECT_EQ(after.ninasDupes.nextSlot(), expected.nextSlot());
  EXPECT_TRUE(after.ninasDupes.bytes == expected.bytes) << "duplicate table";
  return number;
}

// The next builder run: Nina's own replies (numbered `numbers` in
// `conference`) do not travel back to her, while the roster's other account
// gets them as new mail.
inline void expectNotSentBack(const ExchangeHub& hub, long conference,
                              const std::vector<std::int32_t>& numbers) {
  const ProgramRun run = hub.ostrel();
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  const QwkPacket nina = hub.storedPacket(NINA_NAME);
  ASSERT_TRUE(nina.unpacked);
  EXPECT_TRUE(nina.wellFormed);
  const QwkPacket other = hub.storedPacket(REMOTE_HUB_NAME);
  ASSERT_TRUE(other.unpacked);
  for (std::int32_t number : numbers) {
    const auto isReply = [&](const PackedMessage& m) {
      return m.header.conference() == conference - 1 && m.header.number() == number;
    };
    EXPECT_TRUE(std::none_of(nina.messages.begin(), nina.messages.end(), isReply))
        << "reply " << number << " went back to its author";
    const auto found = std::find_if(other.messages.begin(), other.messages.end(), isReply);
    ASSERT_NE(found, other.messages.end())
        << "reply " << number << " is not in " << REMOTE_HUB_NAME << "'s packet";
    EXPECT_EQ(trimmed(found->header.from()), NINA_NAME);
  }
}

// ---- the caller's side ----

// What a reader finds in CONTROL.DAT: the packet identifier after the comma
// of line 5 and the account's name (line 7).
struct PacketControl {
  std::string packetId;
  std::string accountName;
};
inline PacketControl readControl(const QwkPacket& packet) {
  PacketControl control;
  const auto found = packet.files.find("CONTROL.DAT");
  if (found == packet.files.end()) return control;
  const std::vector<std::string> lines = textLines(found->second);
  if (lines.size() < 7) return control;
  const std::size_t comma = lines[4].find(',');
  if (comma != std::string::npos) control.packetId = trimmed(lines[4].substr(comma + 1));
  control.accountName = trimmed(lines[6]);
  return control;
}

// The scripted caller's answers to a packet it received: a reply to the
// first letter in General addressed to it, and a note for News, where it may
// not post. `archive` is the reply packet <ID>.REP as a reader zips it.
struct CallerReplies {
  std::string packetId;
  std::string archive;
  ExpectedPost accepted;
};

inline CallerReplies answer(const QwkPacket& packet) {
  CallerReplies replies;
  const PacketControl control = readControl(packet);
  replies.packetId = control.packetId;
  const PackedMessage* letter = nullptr;
  for (const PackedMessage& message : packet.messages) {
    if (message.header.conference() == DEMO_GENERAL - 1 &&
        upperCase(trimmed(message.header.to())) == control.accountName) {
      letter = &message;
      break;
    }
  }
  if (letter == nullptr || control.packetId.empty()) return replies;

  // Written as a reader writes them: the account's name as CONTROL.DAT
  // spells it (in capitals), the subject as typed. The door stores names and
  // subjects with a capital at the start of each word.
  ReplySpec reply;
  reply.from = control.accountName;
  reply.to = trimmed(letter->header.from());
  reply.subject = "thanks for the note";
  reply.conference = DEMO_GENERAL - 1;
  reply.reference = letter->header.number();
  reply.date = "03-14-26";
  reply.time = "21:05";
  reply.lines = {"Thanks, that settles it.", "", "--- Scripted caller"};
  ReplySpec news;
  news.from = control.accountName;
  news.to = "All";
  news.subject = "Not for me to announce";
  news.conference = DEMO_NEWS - 1;
  news.lines = {"Only the sysop may post here."};

  ReplyPacket rep(control.packetId);
  rep.add(reply).add(news);
  replies.archive = replyArchive({{control.packetId + ".MSG", rep.msg()}});

  replies.accepted.conference = DEMO_GENERAL;
  replies.accepted.from = NINA_NAME;
  replies.accepted.to = reply.to;
  replies.accepted.subject = "Thanks For The Note";
  replies.accepted.reference = static_cast<std::int32_t>(reply.reference);
  replies.accepted.dateTime = "03-14-26 21:05";
  replies.accepted.firstLines = {"Thanks, that settles it.", "", "--- Scripted caller"};
  return replies;
}

// The file `name` of `directory` whatever its letter case, "" when none.
inline std::string findFile(const std::string& directory, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (upperCase(entry.path().filename().string()) == upperCase(name)) return entry.path();
  }
  return "";
}

// The caller's side of a download into `directory`: the packet <ID>.QWK (in
// any letter case), checked against `stored` byte for byte, unpacked and
// answered. A packet that did not arrive, or not whole, is a failure; one
// that cannot be unpacked gives replies without a packet id.
inline CallerReplies answerReceived(const TempDir& directory, const std::string& stored) {
  const std::string packetFile = findFile(directory.path(), DEMO_PACKET_ID + ".QWK");
  if (packetFile.empty()) {
    ADD_FAILURE() << "no packet arrived";
    return {};
  }
  EXPECT_TRUE(readWhole(packetFile) == stored) << "the packet did not arrive whole";
  const QwkPacket packet = unpackPacket(packetFile, directory.file("unpacked"));
  EXPECT_TRUE(packet.unpacked);
  return packet.unpacked ? answer(packet) : CallerReplies{};
}

}  // namespace testing_support
