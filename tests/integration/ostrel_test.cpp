// ostrel run as a scheduled job runs it: the real program on a hub directory
// with a board made by the fixture kit, its packets unpacked with unzip and
// read block by block, the board's files read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builder/packet_build.h"
#include "hostdata/crc32.h"
#include "hub/dupe_table.h"
#include "hub/event_log.h"
#include "hub/hub_files.h"
#include "hub/hub_roster.h"
#include "platform/files.h"
#include "platform/stale_files.h"
#include "support/other_process.h"
#include "support/qwk_packet.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using hostfixture::ConferenceSpec;
using hostfixture::MessageSpec;
using hostfixture::UserSpec;
using testing_support::QwkPacket;
using testing_support::TempDir;

struct OstrelRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

void writeFile(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(hostfixture::writeWholeFile(path, bytes.data(), bytes.size())) << path;
}

void writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// A hub directory with its board and roster; the archivers are the hub's
// own (bin/), ahead of anything else on PATH.
class TestHub {
 public:
  TempDir dir;
  hostfixture::HostBoard board;
  std::vector<std::string> roster;
  std::string packetId = "TESTHUB";
  // Set for ostrel's runs besides PATH ("OSTREL_QWKE=off").
  std::string environment;

  std::string mainDirectory() const { return dir.file("board"); }

  void write() {
    ASSERT_TRUE(board.write(mainDirectory()));
    writeRoster();
  }
  void writeRoster() {
    hub::HubRoster hub;
    hub.setMainDirectory(mainDirectory());
    hub.setPacketId(packetId);
    for (std::size_t i = 0; i < roster.size(); ++i) hub.setAccountName(i, roster[i]);
    writeFile(dir.file("VARNOK.DAT"), std::string(hub.bytes.begin(), hub.bytes.end()));
  }

  // Runs ostrel in the hub directory with `pathFirst` (when given) ahead of
  // the hub's archivers on PATH, or instead of them. Stand-ins are on PATH
  // only: VARNOK_LIBEXEC empty keeps the builder from putting its own
  // archivers' directory in front of them.
  OstrelRun run(const std::string& pathFirst = "", bool withHubBin = true) {
    std::string path = (pathFirst.empty() ? "" : pathFirst + ":") +
                       (withHubBin ? std::string(BIN_DIR) + ":" : "") + "/usr/bin:/bin";
    std::string libexec = pathFirst.empty() ? "" : "VARNOK_LIBEXEC= ";
    std::string command = "cd '" + dir.path() + "' && PATH='" + path + "' " + libexec +
                          environment + " " + OSTREL_PATH + " >'" + dir.file("stdout") + "' 2>'" +
                          dir.file("stderr") + "' </dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read("stdout"), dir.read("stderr")};
  }

  std::string packetFile(const std::string& name) const {
    return dir.file(hub::packetBaseName(name) + ".QWK");
  }
  QwkPacket packet(const std::string& name) const {
    return testing_support::unpackPacket(packetFile(name), dir.file("unpacked"));
  }

  std::string hostFile(const std::string& name) const { return mainDirectory() + "/MWORK/" + name; }
  static std::string conferenceFile(long conference, const char* extension) {
    char name[16];
    std::snprintf(name, sizeof name, "M%04ld.%s", conference, extension);
    return name;
  }

  // The account's entry for a conference, as USERS.SUP holds it now.
  hostdata::ConferenceAccess access(long user, long conference) const {
    std::string sup = dir.read("board/MWORK/USERS.SUP");
    std::size_t size =
        board.conferences.size() * 10 + static_cast<std::size_t>(board.fileAreas) * 2;
    hostdata::ConferenceAccess entry;
    std::size_t at =
        static_cast<std::size_t>(user - 1) * size + static_cast<std::size_t>(conference - 1) * 10;
    if (at + 10 <= sup.size())
      std::copy_n(sup.begin() + static_cast<std::ptrdiff_t>(at), 10, entry.bytes.begin());
    return entry;
  }
  hostdata::MessageHeader header(long conference, long n) const {
    std::string ptr = dir.read("board/MWORK/" + conferenceFile(conference, "PTR"));
    hostdata::MessageHeader h;
    std::size_t at = static_cast<std::size_t>(n - 1) * hostdata::MessageHeader::SIZE;
    if (at + hostdata::MessageHeader::SIZE <= ptr.size()) {
      std::copy_n(ptr.begin() + static_cast<std::ptrdiff_t>(at), hostdata::MessageHeader::SIZE,
                  h.bytes.begin());
    }
    return h;
  }
  // Sets a 16-bit field of header n on disk (the fixture has no deleted flag).
  void patchHeader(long conference, long n, std::size_t offset, std::int16_t value) {
    std::string path = hostFile(conferenceFile(conference, "PTR"));
    std::string ptr = testing_support::readWhole(path);
    std::size_t at = static_cast<std::size_t>(n - 1) * hostdata::MessageHeader::SIZE + offset;
    ptr[at] = static_cast<char>(value & 0xFF);
    ptr[at + 1] = static_cast<char>((value >> 8) & 0xFF);
    writeFile(path, ptr);
  }
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The summary-table row of a conference in the job log, as its numbers
// (high, count, last read, found, yours); empty when there is none.
std::vector<long> tableRow(const std::string& log, const std::string& conference) {
  for (const std::string& line : splitLines(log)) {
    if (line.rfind(conference + " ", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::vector<long> numbers;
    for (long n; fields >> n;) numbers.push_back(n);
    return numbers;
  }
  return {};
}

std::int32_t pointerOf(const QwkPacket& packet, const std::string& id, long conference) {
  auto file = packet.files.find(id + ".PTR");
  if (file == packet.files.end()) return -999;
  std::size_t at = static_cast<std::size_t>(conference - 1) * 4;
  if (at + 4 > file->second.size()) return -999;
  return hostdata::getI32(reinterpret_cast<const std::uint8_t*>(file->second.data() + at));
}

MessageSpec message(long conference, const std::string& from, const std::string& to,
                    const std::string& subject, bool privateMessage = false) {
  MessageSpec wanted;
  wanted.conference = conference;
  wanted.from = from;
  wanted.to = to;
  wanted.subject = subject;
  wanted.privateMessage = privateMessage;
  wanted.lines = {"Text of " + subject, "", "--- tagline"};
  return wanted;
}

// ---------------------------------------------------------------------------
// What goes into a packet
// ---------------------------------------------------------------------------

TEST(Ostrel, PacksOnlyTheConferencesAnAccountSelectedAndMayRead) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "Everyone", 10});
  long members = hub.board.addConference({"Members", "Private", 10, 10, true});
  long high = hub.board.addConference({"High", "Level 50", 50});
  hub.board.addUser({"Ann Reader", "", 20});
  long bob = hub.board.addUser({"Bob Member", "", 10});
  long cara = hub.board.addUser({"Cara Boss", "", 200});
  hub.board.addUser({"Dan Other", "", 10});
  hub.board.access(bob, members).setMember(1);
  hub.board.access(cara, open).setSelected(0);
  hub.board.access(bob, high).setMember(1);  // membership opens private conferences only
  for (long c : {open, members, high})
    hub.board.addMessage(message(c, "Dan Other", "All", "In " + std::to_string(c)));
  hub.roster = {"Ann Reader", "Bob Member", "Cara Boss"};
  hub.write();

  OstrelRun run = hub.run();
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  struct Case {
    const char* account;
    std::vector<std::string> subjects;
  } cases[] = {
      {"Ann Reader", {"In 1"}},          // level 20: not High, not a member
      {"Bob Member", {"In 1", "In 2"}},  // member of Members; level 10 < 50
      {"Cara Boss", {"In 3"}},           // level 200 opens High, not Members; Open unselected
  };
  for (const auto& c : cases) {
    QwkPacket packet = hub.packet(c.account);
    ASSERT_TRUE(packet.unpacked) << c.account;
    EXPECT_EQ(packet.subjects(), c.subjects) << c.account;
    for (const auto& m : packet.messages) {
      EXPECT_EQ(m.header.conference() + 1, std::stol(m.subject().substr(3))) << c.account;
    }
  }
  // Only conferences that passed the access test get a table row.
  EXPECT_EQ(tableRow(run.out, "Members").size(), 5u);
  EXPECT_FALSE(fs::exists(hub.dir.file("OSTREL.TMP")));
}

// Private messages: own, to the account, to or from its alias where aliases
// count, everything at the private-read level, and a networked conference's
// mail for a network node. Deleted messages never.
TEST(Ostrel, PacksPrivateMailOnlyForThoseItConcerns) {
  for (bool aliasesEnabled : {true, false}) {
    TestHub hub;
    hub.board.system.setAliasesEnabled(aliasesEnabled ? 1 : 0);
    hub.board.system.setPrivateReadSecurity(100);
    long open = hub.board.addConference({"Open", "", 10});
    long handles = hub.board.addConference({"Handles", "", 10, 10, false, false, true});
    long net = hub.board.addConference({"Net", "", 10, 10, false, true});
    hub.board.addUser({"Ann Reader", "Annie", 20});
    hub.board.addUser({"Cara Boss", "", 100});
    hub.board.addUser({"Net Hub", "", 20, true});
    hub.board.addUser({"Dan Other", "", 10});
    hub.board.addUser({"Eve Third", "", 10});
    const struct {
      long conference;
      const char* from;
      const char* to;
      const char* subject;
    } mail[] = {
        {open, "Ann Reader", "Dan Other", "own"},
        {open, "Dan Other", "Ann Reader", "to ann"},
        {open, "Dan Other", "Annie", "alias here"},
        {open, "Dan Other", "Eve Third", "others"},
        {handles, "Dan Other", "Annie", "to alias"},
        {handles, "Annie", "Dan Other", "from alias"},
        {handles, "Dan Other", "Eve Third", "others 2"},
        {net, "Dan Other", "Eve Third", "net mail"},
        {open, "Dan Other", "Ann Reader", "deleted"},
    };
    for (const auto& m : mail)
      hub.board.addMessage(message(m.conference, m.from, m.to, m.subject, true));
    hub.board.addMessage(message(open, "Dan Other", "All", "public"));
    hub.roster = {"Ann Reader", "Cara Boss", "Net Hub"};
    hub.write();
    hub.patchHeader(open, 5, 124, 1);  // "deleted"

    OstrelRun run = hub.run();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> ann = {"own", "to ann"};
    if (aliasesEnabled) ann = {"own", "to ann", "to alias", "from alias"};
    ann.insert(ann.begin() + 2, "public");
    struct Case {
      const char* account;
      std::vector<std::string> subjects;
    } cases[] = {
        {"Ann Reader", ann},
        {"Cara Boss",
         {"own", "to ann", "alias here", "others", "public", "to alias", "from alias", "others 2",
          "net mail"}},
        {"Net Hub", {"public", "net mail"}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(hub.packet(c.account).subjects(), c.subjects)
          << c.account << " aliases " << aliasesEnabled;
    }
  }
}

// Messages to the account (or to All) are marked received; the status shows
// the flags as they were; "Your" counts the account's own mail only.
TEST(Ostrel, MarksReceivedAndShowsTheFlagsAsTheyWere) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  hub.board.addUser({"Ann Reader", "Annie", 20});
  hub.board.addUser({"Eve Third", "", 10});
  struct Case {
    const char* to;
    bool privateMessage;
    bool received;
    char status;
    std::int16_t receivedAfter;
  } cases[] = {
      {"All", false, false, ' ', 1},      {"Ann Reader", false, false, ' ', 1},
      {"Ann Reader", true, true, '+', 1}, {"Ann Reader", true, false, '*', 1},
      {"Eve Third", false, true, '-', 1}, {"Eve Third", false, false, ' ', 0},
      {"Annie", false, false, ' ', 0},  // aliases do not count in this conference
  };
  for (const auto& c : cases) {
    MessageSpec wanted = message(open, "Eve Third", c.to, "x", c.privateMessage);
    wanted.received = c.received;
    hub.board.addMessage(wanted);
  }
  hub.roster = {"Ann Reader"};
  hub.write();

  OstrelRun run = hub.run();
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  QwkPacket packet = hub.packet("Ann Reader");
  ASSERT_EQ(packet.messages.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(packet.messages[i].header.status(), cases[i].status) << i;
    EXPECT_EQ(hub.header(open, static_cast<long>(i) + 1).received(), cases[i].receivedAfter) << i;
  }
  // High, count, last read, found, yours: All is not "yours".
  EXPECT_EQ(tableRow(run.out, "Open"), (std::vector<long>{7, 7, 0, 7, 3}));
  // The job log is plain text: no spinner, no backspaces, no bells.
  for (char c : run.out) EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 127)) << int(c);
}

// The scan starts after the last-read number; a conference with nothing new
// still gets its pointer, and an account with nothing new at all still gets
// a packet readers open.
TEST(Ostrel, StartsAfterTheLastReadMessageAndAlwaysMakesAPacket) {
  TestHub hub;
  long first = hub.board.addConference({"First", "One", 10});
  long second = hub.board.addConference({"Second", "Two", 10});
  long ann = hub.board.addUser({"Ann Reader", "", 20});
  long bob = hub.board.addUser({"Bob Idle", "", 20});
  for (int i = 1; i <= 5; ++i)
    hub.board.addMessage(message(first, "Bob Idle", "All", "m" + std::to_string(i)));
  hub.board.addMessage(message(second, "Bob Idle", "All", "s1"));
  hub.board.access(ann, first).setLastRead(3);
  hub.board.access(ann, second).setLastRead(1);
  hub.board.access(bob, first).setLastRead(5);
  hub.board.access(bob, second).setLastRead(7);  // beyond the conference's end
  hub.roster = {"Ann Reader", "", "Bob Idle"};   // an empty slot between names
  hub.write();

  OstrelRun run = hub.run();
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  QwkPacket annPacket = hub.packet("Ann Reader");
  EXPECT_EQ(annPacket.subjects(), (std::vector<std::string>{"m4", "m5"}));
  EXPECT_EQ(pointerOf(annPacket, "TESTHUB", first), 5);
  EXPECT_EQ(pointerOf(annPacket, "TESTHUB", second), 1);
  EXPECT_EQ(hub.access(ann, first).lastRead(), 5);
  EXPECT_EQ(hub.access(ann, second).lastRead(), 1);
  EXPECT_EQ(tableRow(run.out, "First"), (std::vector<long>{5, 5, 3, 2, 0}));

  QwkPacket bobPacket = hub.packet("Bob Idle");
  ASSERT_TRUE(bobPacket.unpacked);
  EXPECT_EQ(bobPacket.messageFile.size(), 128u);  // the banner alone
  EXPECT_EQ(bobPacket.messageFile.rfind("Dorvex By Kestrim...", 0), 0u);
  EXPECT_EQ(pointerOf(bobPacket, "TESTHUB", second), 7);
  auto listed = [](int n, std::string name, const char* description) {
    name.resize(40, ' ');
    return std::to_string(n) + " - " + name + " " + description + "\r\n";
  };
  EXPECT_EQ(bobPacket.files["CONFLIST.TXT"],
            listed(0, "First", "One") + listed(1, "Second", "Two"));
  const std::vector<std::string> control = splitLines(bobPacket.files["CONTROL.DAT"]);
  ASSERT_GE(control.size(), 11u);
  EXPECT_EQ(control[6], "BOB IDLE\r");
  EXPECT_EQ(control[9], "0\r");  // messages
  EXPECT_TRUE(bobPacket.has("DOOR.ID"));
  EXPECT_EQ(splitLines(annPacket.files["CONTROL.DAT"])[9], "2\r");
}

// Header fields come from the host's message; texts are packed whole, however
// long; a message without text keeps one blank text block. (Plain QWK: the
// lines readers take long fields from are left out here.)
TEST(Ostrel, LaysOutHostMessagesInBlocks) {
  TestHub hub;
  hub.environment = "OSTREL_QWKE=off";
  hub.board.addConference({"First", "", 10});
  long second = hub.board.addConference({"Second", "", 10});
  hub.board.addUser({"Ann Reader", "", 20});
  MessageSpec dated =
      message(second, "A Sender With A Very Long Name", "All", "A subject longer than twenty-five");
  dated.dateTime = "01/02/93 08:15";
  dated.reference = 7;
  dated.lines = {std::string(127, 'x'), "second line"};
  hub.board.addMessage(dated);
  MessageSpec empty = message(second, "Ann Reader", "All", "empty");
  empty.lines = {};
  hub.board.addMessage(empty);
  MessageSpec blankLines = message(second, "Ann Reader", "All", "blank lines");
  blankLines.lines = {"", ""};  // stored as lines of one blank
  hub.board.addMessage(blankLines);
  MessageSpec longText = message(second, "Ann Reader", "All", "long");
  longText.lines.clear();
  for (int i = 0; i < 900; ++i)
    longText.lines.push_back("Line " + std::to_string(i) + std::string(60, '.'));
  hub.board.addMessage(longText);  // some 60 KB, well past 40000 bytes
  hub.roster = {"Ann Reader"};
  hub.write();
  // An empty text hashes to 0, the mark of a slot never written: only a
  // table whose every slot holds a key lets it through.
  hub::DupeTable full;
  for (std::uint32_t key = 1; key <= hub::DupeTable::SLOTS; ++key) full.record(key);
  writeFile(hub.dir.file(hub::packetBaseName("Ann Reader") + ".CRC"),
            std::string(full.bytes.begin(), full.bytes.end()));

  ASSERT_EQ(hub.run().exitCode, 0);
  QwkPacket packet = hub.packet("Ann Reader");
  ASSERT_TRUE(packet.wellFormed);
  ASSERT_EQ(packet.messages.size(), 4u);
  EXPECT_FALSE(packet.has("TOREADER.EXT"));
  EXPECT_FALSE(packet.has("HEADERS.DAT"));
  const hub::QwkBlock& h = packet.messages[0].header;
  EXPECT_EQ(h.number(), 1);
  EXPECT_EQ(h.date(), "01-02-93");
  EXPECT_EQ(h.time(), "08:15");
  EXPECT_EQ(h.from(), "A Sender With A Very Long");
  EXPECT_EQ(h.to(), "All" + std::string(22, ' '));
  EXPECT_EQ(h.subject(), "A subject longer than twe");
  EXPECT_EQ(h.reference(), 7);
  EXPECT_EQ(h.conference(), 1);
  EXPECT_EQ(h.activeFlag(), hub::QWK_ACTIVE);
  // 127 characters and their line end fill the first text block exactly.
  EXPECT_EQ(h.blockCount(), 3);
  EXPECT_EQ(static_cast<unsigned char>(packet.messages[0].text[127]), hub::QWK_LINE_END);
  EXPECT_EQ(packet.messages[0].lines(),
            (std::vector<std::string>{std::string(127, 'x'), "second line"}));

  EXPECT_EQ(packet.messages[1].header.blockCount(), 2);
  EXPECT_EQ(packet.messages[1].text, std::string(128, ' '));
  EXPECT_EQ(packet.messages[2].lines(), (std::vector<std::string>{" ", " "}));
  EXPECT_EQ(packet.messages[3].lines(), longText.lines);
}

// A long conference is read in runs; the packet holds every new message once,
// in order, and spans the block writer's 511-block buffer.
TEST(Ostrel, PacksEveryNewMessageOfALongConferenceInOrder) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  long ann = hub.board.addUser({"Ann Reader", "", 20});
  std::vector<std::string> expected;
  for (int i = 1; i <= 700; ++i) {
    MessageSpec wanted = message(open, "Dan Other", "All", "m" + std::to_string(i));
    wanted.lines = {"Message number " + std::to_string(i),
                    std::string(static_cast<std::size_t>(i % 200), 'x')};
    hub.board.addMessage(wanted);
    if (i > 101) expected.push_back("m" + std::to_string(i));
  }
  hub.board.access(ann, open).setLastRead(101);
  hub.roster = {"Ann Reader"};
  hub.write();

  ASSERT_EQ(hub.run().exitCode, 0);
  QwkPacket packet = hub.packet("Ann Reader");
  EXPECT_TRUE(packet.wellFormed);
  EXPECT_GT(packet.messageFile.size() / 128, 511u);
  EXPECT_EQ(packet.subjects(), expected);
  for (const auto& m : packet.messages) {
    ASSERT_EQ(m.lines().size(), 2u);
    EXPECT_EQ(m.lines()[0], "Message number " + std::to_string(m.header.number()));
  }
  EXPECT_EQ(hub.access(ann, open).lastRead(), 700);
}

// ---------------------------------------------------------------------------
// The duplicate table and the waiting packet
// ---------------------------------------------------------------------------

std::uint32_t textKey(const std::vector<std::string>& lines) {
  std::string text = hostfixture::storedText(lines);
  std::size_t covered = 0;
  for (const auto& line : lines) {
    if (line.rfind("---", 0) == 0) break;
    covered += (line.empty() ? 1 : line.size()) + 1;
  }
  return hostdata::crc32Buffer(text.data(), covered);
}

TEST(Ostrel, LeavesOutTextsTheAccountHasSeenAndRecordsWhatItPacks) {
  TestHub hub;
  long first = hub.board.addConference({"First", "", 10});
  long second = hub.board.addConference({"Second", "", 10});
  long ann = hub.board.addUser({"Ann Reader", "", 20});
  auto withText = [](long conference, const std::string& subject, const std::string& body) {
    MessageSpec wanted = message(conference, "Dan Other", "Ann Reader", subject);
    wanted.lines = {body, "--- " + subject};  // the tagline is not hashed
    return wanted;
  };
  hub.board.addMessage(withText(first, "seen", "Sent before"));
  hub.board.addMessage(withText(first, "new", "Something new"));
  hub.board.addMessage(withText(first, "twin 1", "Said twice"));
  hub.board.addMessage(withText(first, "twin 2", "Said twice"));
  hub.board.addMessage(withText(second, "new there", "Fresh"));
  hub.board.addMessage(withText(second, "seen last", "Sent before"));
  hub.roster = {"Ann Reader"};
  hub.write();
  hub::DupeTable table;
  table.record(textKey({"Sent before", "--- x"}));
  writeFile(hub.dir.file(hub::packetBaseName("Ann Reader") + ".CRC"),
            std::string(table.bytes.begin(), table.bytes.end()));

  OstrelRun run = hub.run();
  ASSERT_EQ(run.exitCode, 0) << run.out;
  QwkPacket packet = hub.packet("Ann Reader");
  EXPECT_EQ(packet.subjects(), (std::vector<std::string>{"new", "twin 1", "twin 2", "new there"}));
  EXPECT_EQ(tableRow(run.out, "First"), (std::vector<long>{4, 4, 0, 3, 3}));
  // The duplicate at the end of Second does not become its pointer.
  EXPECT_EQ(hub.access(ann, second).lastRead(), 1);
  EXPECT_EQ(hub.access(ann, first).lastRead(), 4);
  EXPECT_EQ(hub.header(second, 2).received(), 0);

  std::string saved = hub.dir.read(hub::packetBaseName("Ann Reader") + ".CRC");
  ASSERT_EQ(saved.size(), hub::DupeTable::SIZE);
  hub::DupeTable after;
  std::copy(saved.begin(), saved.end(), after.bytes.begin());
  EXPECT_EQ(after.nextSlot(), 5u);
  EXPECT_EQ(after.value(1), textKey({"Something new"}));
  EXPECT_EQ(after.value(2), after.value(3));
}

// A packet the account has not collected is extended: its blocks stay as
// they were, no second banner, and nothing is packed twice.
TEST(Ostrel, ExtendsThePacketStillWaiting) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  hub.board.addUser({"Ann Reader", "", 20});
  for (int i = 1; i <= 3; ++i)
    hub.board.addMessage(message(open, "Dan Other", "All", "old " + std::to_string(i)));
  hub.roster = {"Ann Reader"};
  hub.write();
  ASSERT_EQ(hub.run().exitCode, 0);
  const QwkPacket before = hub.packet("Ann Reader");
  ASSERT_EQ(before.messages.size(), 3u);

  // Two more messages on the board; the account's pointers as the run left them.
  const std::string pointers = hub.dir.read("board/MWORK/USERS.SUP");
  for (int i = 1; i <= 2; ++i)
    hub.board.addMessage(message(open, "Dan Other", "All", "new " + std::to_string(i)));
  hub.write();
  writeFile(hub.dir.file("board/MWORK/USERS.SUP"), pointers);

  OstrelRun run = hub.run();
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("Locating previous QWK packet.....Found."), std::string::npos);
  QwkPacket after = hub.packet("Ann Reader");
  EXPECT_EQ(after.messageFile.substr(0, before.messageFile.size()), before.messageFile);
  EXPECT_EQ(after.subjects(),
            (std::vector<std::string>{"old 1", "old 2", "old 3", "new 1", "new 2"}));
  EXPECT_EQ(after.messageFile.find("Dorvex By Kestrim", 128), std::string::npos);
  EXPECT_EQ(splitLines(after.files["CONTROL.DAT"])[9], "5\r");
  EXPECT_EQ(pointerOf(after, "TESTHUB", open), 5);
}

// ---------------------------------------------------------------------------
// What readers that know the QWKE and HEADERS.DAT extensions get
// ---------------------------------------------------------------------------

constexpr char LINE_END = '\xe3';
const std::string LONG_NAME = "Bartholomew Quincy-Fairweather";               // 30
const std::string LONG_SUBJECT = "Re: Modem init strings for the USR 28.8k";  // 40

// HEADERS.DAT as a reader that knows nothing of the hub's code reads it:
// sections "[hex offset]" in file order, each with its "Key: Value" lines,
// every line ended by CR LF.
struct Section {
  std::uint64_t offset = 0;
  std::vector<std::pair<std::string, std::string>> keys;
};
std::vector<Section> readHeadersDat(const std::string& text, bool& crLfOnly) {
  std::vector<Section> sections;
  crLfOnly = true;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      crLfOnly = false;
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.find_first_of("\r\n") != std::string::npos) crLfOnly = false;
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      sections.push_back({std::stoull(line.substr(1, line.size() - 2), nullptr, 16), {}});
    } else if (!sections.empty() && line.find(": ") != std::string::npos) {
      const std::size_t colon = line.find(": ");
      sections.back().keys.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
  }
  return sections;
}

// Where each message's header block lies in MESSAGES.DAT (block 1 is the
// banner).
std::vector<std::uint64_t> headerOffsets(const QwkPacket& packet) {
  std::vector<std::uint64_t> offsets;
  std::uint64_t block = 1;
  for (const auto& m : packet.messages) {
    offsets.push_back(block * hub::QwkBlock::SIZE);
    block += static_cast<std::uint64_t>(m.header.blockCount());
  }
  return offsets;
}

using Keys = std::vector<std::pair<std::string, std::string>>;

TEST(Ostrel, LongFieldsTravelWholeAboveTheTextAndInHeadersDat) {
  TestHub hub;
  hub.board.addConference({"First", "", 10});
  long second = hub.board.addConference({"Second", "", 10});
  long ann = hub.board.addUser({"Ann Reader", "", 20});
  MessageSpec earlier = message(second, "Ann Reader", LONG_NAME, "Modem init strings");
  const std::int32_t answered = hub.board.addMessage(earlier);
  MessageSpec reply = message(second, LONG_NAME, "Ann Reader", LONG_SUBJECT);
  reply.reference = answered;
  const std::int32_t number = hub.board.addMessage(reply);
  hub.board.access(ann, second).setLastRead(answered);  // the reply alone is new
  hub.board.addMessage(message(second, "Dan Other", "All", "short"));
  hub.roster = {"Ann Reader"};
  hub.write();

  ASSERT_EQ(hub.run().exitCode, 0);
  QwkPacket packet = hub.packet("Ann Reader");
  ASSERT_TRUE(packet.wellFormed);
  ASSERT_EQ(packet.messages.size(), 2u);
  const testing_support::PackedMessage& long_ = packet.messages[0];
  EXPECT_EQ(long_.header.from(), LONG_NAME.substr(0, 25));
  EXPECT_EQ(long_.header.subject(), LONG_SUBJECT.substr(0, 25));
  // From and Subject whole at the very top, an empty line, then the text;
  // the block count covers them.
  EXPECT_EQ(long_.lines(),
            (std::vector<std::string>{"From: " + LONG_NAME, "Subject: " + LONG_SUBJECT, "",
                                      "Text of " + LONG_SUBJECT, " ", "--- tagline"}));
  const std::size_t streamed = 6 + 30 + 1 + 9 + 40 + 1 + 1 + 8 + 40 + 1 + 2 + 12;
  EXPECT_EQ(long_.header.blockCount(), 1 + static_cast<long>((streamed + 127) / 128));
  // A message whose fields fit has nothing above its text.
  EXPECT_EQ(packet.messages[1].lines().front(), "Text of short");

  bool crLfOnly = false;
  const std::vector<Section> sections = readHeadersDat(packet.files["HEADERS.DAT"], crLfOnly);
  EXPECT_TRUE(crLfOnly);
  ASSERT_EQ(sections.size(), 2u);
  const std::vector<std::uint64_t> offsets = headerOffsets(packet);
  EXPECT_EQ(offsets[0], 0x80u);
  EXPECT_EQ(sections[0].offset, offsets[0]);
  EXPECT_EQ(sections[1].offset, offsets[1]);
  const std::string id = "<" + std::to_string(number) + ".2@TESTHUB>";
  EXPECT_EQ(sections[0].keys,
            (Keys{{"To", "Ann Reader"},
                  {"From", LONG_NAME},
                  {"Subject", LONG_SUBJECT},
                  {"Message-ID", id},
                  {"In-Reply-To", "<" + std::to_string(answered) + ".2@TESTHUB>"}}));
  EXPECT_EQ(sections[1].keys,
            (Keys{{"To", "All"},
                  {"From", "Dan Other"},
                  {"Subject", "short"},
                  {"Message-ID", "<" + std::to_string(number + 1) + ".2@TESTHUB>"}}));

  // The duplicate table keeps the key of the host's text, not of what the
  // packet put above it: the same text from another path is still known.
  const std::string saved = hub.dir.read(hub::packetBaseName("Ann Reader") + ".CRC");
  ASSERT_EQ(saved.size(), hub::DupeTable::SIZE);
  hub::DupeTable table;
  std::copy(saved.begin(), saved.end(), table.bytes.begin());
  EXPECT_EQ(table.value(0), textKey(reply.lines));
}

// TOREADER.EXT: an AREA line for every conference CONTROL.DAT lists, with
// what the account may do there, and its alias where the board allows one.
TEST(Ostrel, TellsReadersAboutEveryConference) {
  TestHub hub;
  hub.board.system.setAliasesEnabled(1);
  long open = hub.board.addConference({"Open", "", 10, 10});
  long members = hub.board.addConference({"Members", "", 10, 10, true});
  hub.board.addConference({"Closed", "", 10, 10, true});
  hub.board.addConference({"Handles", "", 10, 10, false, false, true});
  hub.board.addConference({"Echo", "", 10, 50, false, true});
  hub.board.addConference({"Announce", "", 10, 100, false, false, false, true});
  long dropped = hub.board.addConference({"Dropped", "", 10, 10});
  hub.board.addConference({"Too High", "", 90, 90});
  long ann = hub.board.addUser({"Ann Reader", "Annie", 20});
  hub.board.addUser({"Bob Plain", "", 20});
  hub.board.access(ann, members).setMember(1);
  hub.board.access(ann, dropped).setSelected(0);
  hub.board.addMessage(message(open, "Bob Plain", "All", "hello"));
  hub.roster = {"Ann Reader", "Bob Plain"};
  hub.write();

  ASSERT_EQ(hub.run().exitCode, 0);
  EXPECT_EQ(hub.packet("Ann Reader").files["TOREADER.EXT"],
            "ALIAS Annie\r\n"
            "AREA 0 aXL\r\n"
            "AREA 1 aXL\r\n"    // a member of the private conference
            "AREA 2 XRL\r\n"    // not one: nothing comes, nothing goes
            "AREA 3 aXHL\r\n"   // the alias counts here
            "AREA 4 aXRE\r\n"   // networked; posting from level 50
            "AREA 5 aORL\r\n"   // no private mail; the sysop's
            "AREA 6 XL\r\n"     // dropped by the account
            "AREA 7 XRL\r\n");  // above the account's level
  // No alias, no ALIAS line and no handles.
  const std::string bobs = hub.packet("Bob Plain").files["TOREADER.EXT"];
  EXPECT_TRUE(bobs.starts_with("AREA 0 aXL\r\nAREA 1 XRL\r\nAREA 2 XRL\r\nAREA 3 aXL\r\n")) << bobs;

  // A board without aliases names none.
  hub.board.system.setAliasesEnabled(0);
  hub.write();
  ASSERT_EQ(hub.run().exitCode, 0);
  const std::string withoutAliases = hub.packet("Ann Reader").files["TOREADER.EXT"];
  EXPECT_TRUE(withoutAliases.starts_with("AREA 0 aXL\r\n")) << withoutAliases;
  EXPECT_EQ(withoutAliases.find("H"), std::string::npos) << withoutAliases;
}

// A waiting packet extended with new messages keeps its HEADERS.DAT
// sections and gains those of the new ones; TOREADER.EXT is written anew.
// With OSTREL_QWKE=off the next packet is plain QWK again.
TEST(Ostrel, AWaitingPacketKeepsItsHeadersAndGainsTheNewOnes) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  long other = hub.board.addConference({"Other", "", 10});
  hub.board.addUser({"Ann Reader", "", 20});  // user 1: the first record of USERS.SUP
  hub.board.addMessage(message(open, LONG_NAME, "All", "old one"));
  hub.board.addMessage(message(open, "Dan Other", "All", LONG_SUBJECT));
  hub.roster = {"Ann Reader"};
  hub.write();
  ASSERT_EQ(hub.run().exitCode, 0);
  const QwkPacket before = hub.packet("Ann Reader");
  ASSERT_EQ(before.messages.size(), 2u);
  EXPECT_EQ(before.files.at("TOREADER.EXT"), "AREA 0 aXL\r\nAREA 1 aXL\r\n");

  // New mail, and the account dropped a conference on the board meanwhile
  // (its entry's selected word, the first of its ten bytes, cleared).
  std::string pointers = hub.dir.read("board/MWORK/USERS.SUP");
  const std::size_t entry = static_cast<std::size_t>(other - 1) * 10;
  pointers[entry] = pointers[entry + 1] = '\0';
  hub.board.addMessage(message(open, "Dan Other", "All", "new one"));
  hub.board.addMessage(message(open, "Dan Other", LONG_NAME, "new two"));
  hub.write();
  writeFile(hub.dir.file("board/MWORK/USERS.SUP"), pointers);

  ASSERT_EQ(hub.run().exitCode, 0);
  const QwkPacket after = hub.packet("Ann Reader");
  ASSERT_EQ(after.messages.size(), 4u);
  EXPECT_EQ(after.messageFile.substr(0, before.messageFile.size()), before.messageFile);
  const std::string& oldHeaders = before.files.at("HEADERS.DAT");
  const std::string& newHeaders = after.files.at("HEADERS.DAT");
  EXPECT_EQ(newHeaders.substr(0, oldHeaders.size()), oldHeaders);
  bool crLfOnly = false;
  const std::vector<Section> sections = readHeadersDat(newHeaders, crLfOnly);
  EXPECT_TRUE(crLfOnly);
  ASSERT_EQ(sections.size(), 4u);
  const std::vector<std::uint64_t> offsets = headerOffsets(after);
  const std::string subjects[] = {"old one", LONG_SUBJECT, "new one", "new two"};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].offset, offsets[i]) << i;
    ASSERT_EQ(sections[i].keys.size(), 4u) << i;
    EXPECT_EQ(sections[i].keys[2], (std::pair<std::string, std::string>{"Subject", subjects[i]}));
    EXPECT_EQ(sections[i].keys[3], (std::pair<std::string, std::string>{
                                       "Message-ID", "<" + std::to_string(i + 1) + ".1@TESTHUB>"}));
  }
  EXPECT_EQ(sections[3].keys[0].second, LONG_NAME);
  EXPECT_EQ(after.files.at("TOREADER.EXT"), "AREA 0 aXL\r\nAREA 1 XL\r\n");

  // The sysop turns the extensions off: the waiting packet's go too.
  hub.environment = "OSTREL_QWKE=off";
  const std::string now = hub.dir.read("board/MWORK/USERS.SUP");
  hub.board.addMessage(message(open, LONG_NAME, "All", "plain again"));
  hub.write();
  writeFile(hub.dir.file("board/MWORK/USERS.SUP"), now);
  ASSERT_EQ(hub.run().exitCode, 0);
  const QwkPacket plain = hub.packet("Ann Reader");
  EXPECT_FALSE(plain.has("TOREADER.EXT"));
  EXPECT_FALSE(plain.has("HEADERS.DAT"));
  ASSERT_FALSE(plain.messages.empty());
  EXPECT_EQ(plain.messages.back().lines().front(), "Text of plain again");
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST(Ostrel, AConferenceWithoutItsTextFileShowsNothingFoundAndKeepsItsPointer) {
  TestHub hub;
  long first = hub.board.addConference({"First", "", 10});
  long second = hub.board.addConference({"Second", "", 10});
  long ann = hub.board.addUser({"Ann Reader", "", 20});
  hub.board.addMessage(message(first, "Dan Other", "All", "lost"));
  hub.board.addMessage(message(second, "Dan Other", "All", "kept"));
  hub.board.access(ann, first).setLastRead(0);
  hub.roster = {"Ann Reader"};
  hub.write();
  fs::remove(hub.hostFile("M0001.TXT"));

  OstrelRun run = hub.run();
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(tableRow(run.out, "First"), (std::vector<long>{1, 1, 0, 0, 0}));
  EXPECT_EQ(hub.packet("Ann Reader").subjects(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(hub.access(ann, first).lastRead(), 0);
}

// A text record that cannot be read stops the conference's scan before it
// (a later run tries again); one cut short is packed as far as it goes.
TEST(Ostrel, StopsBeforeAnUnreadableTextAndPacksADamagedOneAsFarAsItGoes) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  long second = hub.board.addConference({"Second", "", 10});
  long ann = hub.board.addUser({"Ann Reader", "", 20});
  for (const char* subject : {"o1", "o2", "o3"})
    hub.board.addMessage(message(open, "Dan Other", "All", subject));
  hub.board.addMessage(message(second, "Dan Other", "All", "s1"));
  MessageSpec cut = message(second, "Dan Other", "All", "s2");
  cut.lines = {"The first line stays whole", "the last one is cut short"};
  hub.board.addMessage(cut);
  hub.roster = {"Ann Reader"};
  hub.write();
  hub.patchHeader(open, 2, 146, 0x7FFF);  // textOffset far past the end of the file
  hub.patchHeader(open, 2, 148, 0x7FFF);
  std::string text = testing_support::readWhole(hub.hostFile("M0002.TXT"));
  writeFile(hub.hostFile("M0002.TXT"), text.substr(0, text.size() - 10));

  OstrelRun run = hub.run();
  ASSERT_EQ(run.exitCode, 0) << run.out;
  QwkPacket packet = hub.packet("Ann Reader");
  ASSERT_EQ(packet.subjects(), (std::vector<std::string>{"o1", "s1", "s2"}));
  EXPECT_EQ(packet.messages[2].lines().at(0), "The first line stays whole");
  EXPECT_EQ(hub.access(ann, open).lastRead(), 1);
  EXPECT_EQ(hub.access(ann, second).lastRead(), 2);
  EXPECT_NE(run.out.find("Message 2 of Open cannot be read; the scan stopped before it."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Message 2 of Second is damaged; what was readable is packed."),
            std::string::npos)
      << run.out;
}

// When the archiver fails, or the waiting packet cannot be unpacked, the
// account's mail stays where it was: the stored packet, its pointers and its
// duplicate table are untouched; the log says why and the run goes on.
TEST(Ostrel, AFailedPacketChangesNothingOfTheAccount) {
  struct Case {
    const char* what;
    const char* pkzip;    // replaces pkzip ("" keeps the working one)
    bool garbageWaiting;  // the waiting packet is no archive
    const char* logSays;
  } cases[] = {
      {"pkzip fails", "exit 1\n", false,
       "Unable to archive the packet (pkzip ended with exit code 1)."},
      {"pkzip makes nothing", "exit 0\n", false, "Unable to archive the packet (pkzip made none)."},
      {"pkzip missing", nullptr, false,
       "Unable to archive the packet (pkzip could not be started)."},
      {"waiting packet damaged", "", true,
       "Unable to unpack the waiting packet (PKUNZIP.EXE ended with exit code"},
  };
  for (const auto& c : cases) {
    TestHub hub;
    long open = hub.board.addConference({"Open", "", 10});
    long ann = hub.board.addUser({"Ann Reader", "", 20});
    long bob = hub.board.addUser({"Bob Member", "", 20});
    hub.board.addMessage(message(open, "Dan Other", "All", "one"));
    hub.roster = {"Ann Reader", "Bob Member"};
    hub.write();
    const std::string waiting = c.garbageWaiting ? "not a zip archive" : "an old packet";
    writeFile(hub.packetFile("Ann Reader"), waiting);
    std::string broken = hub.dir.file("broken");
    fs::create_directories(broken);
    if (c.pkzip != nullptr && *c.pkzip != '\0') writeScript(broken + "/pkzip", c.pkzip);
    // Unpacking "an old packet" must not fail for the archiver cases.
    if (!c.garbageWaiting) writeScript(broken + "/pkunzip", "exit 0\n");

    OstrelRun run = hub.run(broken, c.pkzip != nullptr);
    // The run finished, but not with every packet: a scheduled job must see
    // that, and the log names the account.
    EXPECT_EQ(run.exitCode, 3) << c.what;
    EXPECT_NE(run.out.find(c.logSays), std::string::npos) << c.what << "\n" << run.out;
    // (A broken pkzip fails Bob's packet too.)
    const std::string notStored = std::string("No packet was stored for:\n  Ann Reader\n") +
                                  (c.garbageWaiting ? "" : "  Bob Member\n");
    EXPECT_TRUE(run.out.ends_with(notStored)) << c.what << "\n" << run.out;
    EXPECT_TRUE(hub.dir.read(hub::packetBaseName("Ann Reader") + ".QWK") == waiting) << c.what;
    EXPECT_EQ(hub.access(ann, open).lastRead(), 0) << c.what;
    EXPECT_TRUE(hub.dir.read(hub::packetBaseName("Ann Reader") + ".CRC") ==
                std::string(hub::DupeTable::SIZE, '\0'))
        << c.what;
    // The next account is built all the same.
    EXPECT_NE(run.out.find("Generating QWK Packet for Bob Member"), std::string::npos) << c.what;
    if (c.garbageWaiting) {
      EXPECT_EQ(hub.packet("Bob Member").subjects(), (std::vector<std::string>{"one"}));
      EXPECT_EQ(hub.access(bob, open).lastRead(), 1);
    }
    EXPECT_FALSE(fs::exists(hub.dir.file("OSTREL.TMP"))) << c.what;
  }
}

// A fatal error ends the whole run: packets already stored stay, the lock
// file goes. (One archiver at a time: Ann's packet is stored before Bob's
// build begins.)
TEST(Ostrel, AFatalErrorMidRosterKeepsEarlierPacketsAndRemovesTheLock) {
  TestHub hub;
  hub.environment = "OSTREL_JOBS=1";
  long open = hub.board.addConference({"Open", "", 10});
  hub.board.addUser({"Ann Reader", "", 20});
  long bob = hub.board.addUser({"Bob Member", "", 20});
  hub.board.addMessage(message(open, "Dan Other", "All", "one"));
  hub.roster = {"Ann Reader", "Bob Member"};
  hub.write();
  // Bob's duplicate table is a directory: it can be neither read nor made.
  fs::create_directories(hub.dir.file(hub::packetBaseName("Bob Member") + ".CRC"));

  OstrelRun run = hub.run();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("Disk write error: DUPES.CRC!\n\n"), std::string::npos) << run.out;
  EXPECT_EQ(hub.packet("Ann Reader").subjects(), (std::vector<std::string>{"one"}));
  EXPECT_FALSE(fs::exists(hub.packetFile("Bob Member")));
  EXPECT_EQ(hub.access(bob, open).lastRead(), 0);
  EXPECT_FALSE(fs::exists(hub.dir.file("OSTREL.TMP")));
}

TEST(Ostrel, AnEmptyRosterBuildsNothingAndAMissingOneIsCreated) {
  TestHub hub;
  hub.board.addConference({"Open", "", 10});
  hub.write();
  fs::create_directories(hub.dir.file("TEMP"));
  writeFile(hub.dir.file("TEMP/LEFTOVER.DAT"), "x");

  OstrelRun empty = hub.run();
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(fs::exists(hub.dir.file("TEMP/LEFTOVER.DAT")));  // cleared by a build only
  EXPECT_FALSE(fs::exists(hub.dir.file("OSTREL.TMP")));

  // Without VARNOK.DAT the roster is made empty, and with it an empty main
  // directory, where the board's files are not: the message says where it
  // looked and that this may not be the hub directory.
  fs::remove(hub.dir.file("VARNOK.DAT"));
  fs::remove_all(hub.dir.file("TEMP"));
  OstrelRun missing = hub.run();
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "\nUnable to open: SYSDAT1.DAT\n/SYSDAT1.DAT is not there.\n" +
                             fs::canonical(hub.dir.path()).string() +
                             " had no VARNOK.DAT (an empty one was made): is it the hub "
                             "directory?\nRun ostrel in the hub directory (where VARNOK.DAT "
                             "names the board).\n\n");
  EXPECT_EQ(hub.dir.read("VARNOK.DAT"), std::string(hub::HubRoster::SIZE, '\0'));
  EXPECT_FALSE(fs::exists(hub.dir.file("OSTREL.TMP")));

  // A roster naming a directory where the board is not (it moved).
  fs::rename(hub.mainDirectory(), hub.dir.file("moved"));
  hub.writeRoster();
  OstrelRun moved = hub.run();
  EXPECT_EQ(moved.exitCode, 1);
  EXPECT_EQ(moved.out.find("\nUnable to open: SYSDAT1.DAT\n" + hub.mainDirectory() +
                           "/SYSDAT1.DAT is not there.\nIs the board's main directory right? "
                           "VARNOK.DAT in "),
            0u)
      << moved.out;
  EXPECT_NE(moved.out.find("hubtool roster set-main DIR"), std::string::npos) << moved.out;
}

// One builder at a time: a second one touches nothing; a lock file nobody
// holds (left by a killed builder) is no obstacle.
TEST(Ostrel, ABuilderRunningElsewhereKeepsThisOneOut) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  hub.board.addUser({"Ann Reader", "", 20});
  hub.board.addMessage(message(open, "Dan Other", "All", "one"));
  hub.roster = {"Ann Reader"};
  hub.write();
  writeFile(hub.dir.file("OSTREL.TMP"), "");
  {
    testing_support::OtherProcess builder(hub.dir.file("OSTREL.TMP"), "r+b",
                                          platform::SHARE_NOT_SHARED, 0, 1);
    ASSERT_TRUE(builder.ready());
    OstrelRun busy = hub.run();
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_EQ(busy.out, "Varnok is busy making QWK packets on another node!\n");
    EXPECT_TRUE(fs::exists(hub.dir.file("OSTREL.TMP")));
    EXPECT_FALSE(fs::exists(hub.dir.file("TEMP")));
    EXPECT_FALSE(fs::exists(hub.packetFile("Ann Reader")));
  }
  OstrelRun afterwards = hub.run();
  EXPECT_EQ(afterwards.exitCode, 0);
  EXPECT_TRUE(fs::exists(hub.packetFile("Ann Reader")));
  EXPECT_FALSE(fs::exists(hub.dir.file("OSTREL.TMP")));
}

// ostrel takes no arguments: besides --help and --version alone (see the
// command-line test) any is wrong usage, said on standard error, and nothing
// is built or locked.
TEST(Ostrel, AnyOtherArgumentIsWrongUsage) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  hub.board.addUser({"Ann Reader", "", 20});
  hub.board.addMessage(message(open, "Dan Other", "All", "one"));
  hub.roster = {"Ann Reader"};
  hub.write();
  for (const char* arguments : {"now", "--help extra", "-", "''", "VARNOK.DAT extra"}) {
    std::string command = "cd '" + hub.dir.path() + "' && " + OSTREL_PATH + " " + arguments +
                          " >'" + hub.dir.file("stdout") + "' 2>'" + hub.dir.file("stderr") +
                          "' </dev/null";
    int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << arguments;
    EXPECT_TRUE(hub.dir.read("stderr").starts_with("usage: ostrel\n")) << arguments;
    EXPECT_EQ(hub.dir.read("stdout"), "") << arguments;
    EXPECT_FALSE(fs::exists(hub.dir.file("TEMP"))) << arguments;
    EXPECT_FALSE(fs::exists(hub.dir.file("OSTREL.TMP"))) << arguments;
    EXPECT_FALSE(fs::exists(hub.packetFile("Ann Reader"))) << arguments;
  }
}

// ---------------------------------------------------------------------------
// Archivers at work while the next accounts are read
// ---------------------------------------------------------------------------

// The entries of TEMP that are an account's work or the archivers'.
std::vector<std::string> workLeftInTemp(const TestHub& hub) {
  std::vector<std::string> left;
  if (!fs::is_directory(hub.dir.file("TEMP"))) return left;
  for (const auto& entry : fs::directory_iterator(hub.dir.file("TEMP"))) {
    left.push_back(entry.path().filename().string());
  }
  return left;
}

// A packet's members as an offline reader gets them; CONTROL.DAT's line
// with the time of the build is left out.
std::map<std::string, std::string> packetMembers(const TestHub& hub, const std::string& name) {
  if (!fs::exists(hub.packetFile(name))) return {};
  QwkPacket packet = hub.packet(name);
  EXPECT_TRUE(packet.unpacked) << name;
  std::map<std::string, std::string> members = packet.files;
  auto control = members.find("CONTROL.DAT");
  if (control != members.end()) {
    std::vector<std::string> lines = splitLines(control->second);
    if (lines.size() > 5) lines[5] = "(built)";
    control->second.clear();
    for (const std::string& line : lines) control->second += line + "\n";
  }
  return members;
}

// The roster of the runs below, with its snags: a name twice (its second
// build extends the packet its first one stored), an alias beside the
// name (one user record, two packets), and an account whose archiver fails.
// Ann's duplicate table knows a text already.
void makeBusyHub(TestHub& hub) {
  hub.board.system.setAliasesEnabled(1);
  hub.board.system.setPrivateReadSecurity(100);
  long open = hub.board.addConference({"Open", "", 10, 10, false, false, true});
  long second = hub.board.addConference({"Second", "", 10});
  for (const UserSpec& user : std::vector<UserSpec>{{"Ann Reader", "", 20},
                                                    {"Bob Member", "", 20},
                                                    {"Cara Boss", "", 100},
                                                    {"Dan Other", "", 10},
                                                    {"Eve Failing", "", 20},
                                                    {"Nina Kestrel", "Nightjar", 20}}) {
    hub.board.addUser(user);
  }
  hub.board.addMessage(message(open, "Dan Other", "All", "hello all"));
  hub.board.addMessage(message(open, "Dan Other", "Ann Reader", "for ann", true));
  hub.board.addMessage(message(open, "Ann Reader", "Nightjar", "to the alias", true));
  hub.board.addMessage(message(second, "Bob Member", "Eve Failing", "for eve"));
  MessageSpec seen = message(second, "Cara Boss", "All", "seen by ann");
  seen.lines = {"Sent before", "--- x"};
  hub.board.addMessage(seen);
  hub.board.addMessage(message(second, "Nina Kestrel", "Bob Member", "private to bob", true));
  hub.roster = {"Ann Reader",  "Bob Member", "Cara Boss", "Dan Other",
                "Eve Failing", "Dan Other",  "Nightjar",  "Nina Kestrel"};
  hub.write();
  hub::DupeTable table;
  table.record(textKey({"Sent before"}));
  writeFile(hub.dir.file(hub::packetBaseName("Ann Reader") + ".CRC"),
            std::string(table.bytes.begin(), table.bytes.end()));
}

// New mail for the second run; the pointers stay as the first run left them.
void addMoreMail(TestHub& hub) {
  const std::string pointers = hub.dir.read("board/MWORK/USERS.SUP");
  hub.board.addMessage(message(1, "Eve Failing", "All", "later for all"));
  hub.board.addMessage(message(2, "Ann Reader", "Dan Other", "later for dan"));
  hub.board.addMessage(message(2, "Bob Member", "Cara Boss", "later private", true));
  hub.write();
  writeFile(hub.dir.file("board/MWORK/USERS.SUP"), pointers);
}

// Archivers that note their start and end. Eve's fails. When several may run
// (OSTREL_JOBS=3), Ann's waits until two later accounts' archivers have
// ended, and notes how many it saw (counted once, in the same look that ends
// the wait, since more may end at any moment): the run can only go on while it waits
// if the builder reads and archives the next accounts meanwhile, and it
// must then keep those accounts' reports until Ann's is done.
std::string writeNotingArchivers(const TestHub& hub) {
  const std::string stubs = hub.dir.file("stubs");
  fs::create_directories(stubs);
  const std::string h = hub.dir.path();
  writeScript(stubs + "/pkzip", "echo \"$1\" >>'" + h +
                                    "/started'\n"
                                    "[ \"$1\" = " +
                                    hub::packetBaseName("Eve Failing") +
                                    ".QWK ] && exit 1\n"
                                    "if [ \"$1\" = " +
                                    hub::packetBaseName("Ann Reader") +
                                    ".QWK ] && "
                                    "[ \"${OSTREL_JOBS:-}\" = 3 ]; then\n"
                                    "  i=0; n=0\n"
                                    "  while n=$(wc -l <'" +
                                    h +
                                    "/ended') && [ \"$n\" -lt 2 ] && [ $i -lt 3000 ]; do\n"
                                    "    sleep 0.01; i=$((i + 1))\n"
                                    "  done\n"
                                    "  echo $n >'" +
                                    h +
                                    "/overlap'\n"
                                    "fi\n'" +
                                    std::string(BIN_DIR) +
                                    "/pkzip' \"$@\"\n"
                                    "code=$?\n"
                                    "echo \"$1\" >>'" +
                                    h +
                                    "/ended'\n"
                                    "exit $code\n");
  return stubs;
}

// Whatever the number of archivers, every account gets what a run that
// archives one packet at a time gives it: the same packet members, last-read
// numbers, duplicate tables and received marks, the same failure for the
// account whose archiver fails, and the same job log.
TEST(Ostrel, EveryAccountGetsWhatARunOfOneArchiverAtATimeGives) {
  TestHub one;
  TestHub three;
  makeBusyHub(one);
  makeBusyHub(three);
  one.environment = "OSTREL_JOBS=1";
  three.environment = "OSTREL_JOBS=3";
  const std::string oneStubs = writeNotingArchivers(one);
  const std::string threeStubs = writeNotingArchivers(three);
  const std::vector<std::string> names = {"Ann Reader",  "Bob Member", "Cara Boss",   "Dan Other",
                                          "Eve Failing", "Nightjar",   "Nina Kestrel"};

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    if (round == 2) {
      addMoreMail(one);
      addMoreMail(three);
    }
    for (TestHub* hub : {&one, &three}) {
      fs::remove(hub->dir.file("started"));
      fs::remove(hub->dir.file("overlap"));
      writeFile(hub->dir.file("ended"), "");
    }
    const OstrelRun sequential = one.run(oneStubs);
    const OstrelRun parallel = three.run(threeStubs);

    // Counted once, as the wait ended: two or more finished meanwhile.
    const std::string overlap = three.dir.read("overlap");
    EXPECT_GE(std::atoi(overlap.c_str()), 2) << overlap;
    EXPECT_EQ(sequential.exitCode, 3) << sequential.out << sequential.err;
    EXPECT_EQ(parallel.exitCode, 3) << parallel.out << parallel.err;
    EXPECT_TRUE(parallel.out.ends_with("No packet was stored for:\n  Eve Failing\n"))
        << parallel.out;
    EXPECT_EQ(parallel.out, sequential.out);
    for (const std::string& name : names) {
      EXPECT_EQ(packetMembers(three, name), packetMembers(one, name)) << name;
      const std::string table = hub::packetBaseName(name) + ".CRC";
      EXPECT_TRUE(three.dir.read(table) == one.dir.read(table)) << name;
    }
    EXPECT_TRUE(three.dir.read("board/MWORK/USERS.SUP") == one.dir.read("board/MWORK/USERS.SUP"));
    for (const char* headers : {"M0001.PTR", "M0002.PTR"}) {
      EXPECT_TRUE(three.dir.read(std::string("board/MWORK/") + headers) ==
                  one.dir.read(std::string("board/MWORK/") + headers))
          << headers;
    }
    EXPECT_TRUE(workLeftInTemp(one).empty());
    EXPECT_TRUE(workLeftInTemp(three).empty());
  }

  // What the runs gave, beyond their being alike: the name given twice got
  // its mail once, the alias's packet took the mail and left none for the
  // name, and Eve's mail stays where it was.
  EXPECT_EQ(three.packet("Dan Other").subjects(),
            (std::vector<std::string>{"hello all", "for ann", "for eve", "seen by ann",
                                      "later for all", "later for dan"}));
  EXPECT_EQ(three.packet("Nightjar").subjects(),
            (std::vector<std::string>{"hello all", "to the alias", "for eve", "seen by ann",
                                      "private to bob", "later for all", "later for dan"}));
  EXPECT_EQ(three.packet("Nina Kestrel").subjects(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(three.packetFile("Eve Failing")));
  EXPECT_EQ(three.access(5, 2).lastRead(), 0);
  EXPECT_TRUE(three.dir.read(hub::packetBaseName("Eve Failing") + ".CRC") ==
              std::string(hub::DupeTable::SIZE, '\0'));
}

// Waits (at most half a minute) until `done` says so: what another process
// does is seen only once it has done it.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    usleep(10 * 1000);
  }
  return done();
}

// A zip that never finishes (as on a packet of a million messages) and says
// who it is and who started it.
std::string writeEndlessZip(const TestHub& hub) {
  const std::string stubs = hub.dir.file("stubs");
  fs::create_directories(stubs);
  writeScript(stubs + "/zip", "echo $PPID >'" + hub.dir.file("pkzip.pid") + "'\n" + "echo $$ >'" +
                                  hub.dir.file("zip.pid") + "'\n" + "exec sleep 600\n");
  return stubs;
}

long processIn(const TestHub& hub, const std::string& file) {
  const std::string text = hub.dir.read(file);
  return text.empty() ? 0 : std::stol(text);
}

// A fatal error while archivers run stops them: nothing of theirs is left
// running or lying in TEMP, their accounts keep everything as it was, and
// the log shows each account's lines in roster order, the message last.
TEST(Ostrel, AFatalErrorStopsTheArchiversAtWork) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  long ann = hub.board.addUser({"Ann Reader", "", 20});
  long bob = hub.board.addUser({"Bob Member", "", 20});
  hub.board.addMessage(message(open, "Dan Other", "All", "one"));
  hub.roster = {"Ann Reader", "Bob Member"};
  hub.environment = "OSTREL_JOBS=2";
  hub.write();
  writeFile(hub.packetFile("Bob Member"), "Bob's waiting packet");
  const std::string stubs = writeEndlessZip(hub);
  // Unpacking Bob's waiting packet, once Ann's zip is at work, leaves a
  // MESSAGES.DAT that cannot be opened: a fatal error.
  writeScript(stubs + "/pkunzip",
              "i=0\n"
              "while [ ! -s '" +
                  hub.dir.file("zip.pid") +
                  "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done\n"
                  "mkdir MESSAGES.DAT\n");

  OstrelRun run = hub.run(stubs);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  std::size_t at = 0;
  for (const char* line :
       {"Generating QWK Packet for Ann Reader\n", "ZIPping",
        "The run ended before the packet was stored; the last-read numbers "
        "stay.\n",
        "Generating QWK Packet for Bob Member\n", "Locating previous QWK packet.....Found.\n",
        "\nUnable to open: MESSAGES.DAT\n\n"}) {
    const std::size_t found = run.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << run.out;
    at = found;
  }
  // The archiver and its zip were stopped and waited for.
  ASSERT_NE(processIn(hub, "zip.pid"), 0);
  EXPECT_FALSE(platform::processExists(processIn(hub, "pkzip.pid")));
  EXPECT_FALSE(platform::processExists(processIn(hub, "zip.pid")));
  EXPECT_TRUE(workLeftInTemp(hub).empty());
  EXPECT_FALSE(fs::exists(hub.packetFile("Ann Reader")));
  EXPECT_EQ(hub.access(ann, open).lastRead(), 0);
  EXPECT_EQ(hub.dir.read(hub::packetBaseName("Bob Member") + ".QWK"), "Bob's waiting packet");
  EXPECT_EQ(hub.access(bob, open).lastRead(), 0);
  EXPECT_FALSE(fs::exists(hub.dir.file("OSTREL.TMP")));

  // The next run builds both.
  fs::remove(hub.packetFile("Bob Member"));
  OstrelRun next = hub.run();
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_EQ(hub.packet("Ann Reader").subjects(), std::vector<std::string>{"one"});
  EXPECT_EQ(hub.packet("Bob Member").subjects(), std::vector<std::string>{"one"});
}

// A builder killed outright (kill -9) while its archivers run: they end with
// it, and the next run sweeps the work they left in TEMP.
TEST(Ostrel, AKilledBuildersArchiversEndWithItAndTheNextRunSweepsTheirWork) {
  TestHub hub;
  long open = hub.board.addConference({"Open", "", 10});
  long ann = hub.board.addUser({"Ann Reader", "", 20});
  hub.board.addMessage(message(open, "Dan Other", "All", "one"));
  hub.roster = {"Ann Reader"};
  hub.write();
  const std::string stubs = writeEndlessZip(hub);

  const pid_t builder = fork();
  if (builder == 0) {
    std::FILE* out = std::freopen(hub.dir.file("stdout").c_str(), "w", stdout);
    if (out == nullptr || chdir(hub.dir.path().c_str()) != 0) _exit(126);
    setenv("PATH", (stubs + ":" + BIN_DIR + ":/usr/bin:/bin").c_str(), 1);
    setenv("OSTREL_JOBS", "2", 1);
    execl(OSTREL_PATH, OSTREL_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(eventually([&] { return processIn(hub, "zip.pid") != 0; }));
  kill(builder, SIGKILL);
  waitpid(builder, nullptr, 0);
  EXPECT_TRUE(eventually([&] {
    return !platform::processExists(processIn(hub, "pkzip.pid")) &&
           !platform::processExists(processIn(hub, "zip.pid"));
  }));
  // The account's work directory is named after the killed builder.
  const std::string left = ".ostrel." + std::to_string(builder) + ".0";
  EXPECT_EQ(workLeftInTemp(hub), std::vector<std::string>{left});

  OstrelRun next = hub.run();
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_TRUE(workLeftInTemp(hub).empty());
  EXPECT_EQ(hub.packet("Ann Reader").subjects(), std::vector<std::string>{"one"});
  EXPECT_EQ(hub.access(ann, open).lastRead(), 1);
}

// ---------------------------------------------------------------------------
// The limit on messages per packet
// ---------------------------------------------------------------------------

// Each packet's messages as "<conference>:<number>", in packet order.
std::vector<std::string> packedMessages(const QwkPacket& packet) {
  std::vector<std::string> found;
  for (const auto& m : packet.messages) {
    found.push_back(std::to_string(m.header.conference() + 1) + ":" +
                    std::to_string(m.header.number()));
  }
  return found;
}

// Small boards, every way the limit can fall: inside a conference, at its
// end, nowhere; a bad value is named and the default used. The packets are
// collected between runs.
TEST(Ostrel, TheLimitOnMessagesSplitsTheMailOverPacketsInOrder) {
  struct Case {
    const char* setting;  // nullptr: unset
    std::vector<std::vector<std::string>> packets;
    const char* warning;  // on standard error, "" for none
  };
  const std::vector<std::string> all = {"1:1", "1:2", "1:3", "1:4", "2:1", "2:2", "2:3"};
  const std::vector<Case> cases = {
      {"3", {{"1:1", "1:2", "1:3"}, {"1:4", "2:1", "2:2"}, {"2:3"}, {}}, ""},
      {"4", {{"1:1", "1:2", "1:3", "1:4"}, {"2:1", "2:2", "2:3"}, {}}, ""},
      {"7", {all, {}}, ""},
      {"0", {all}, ""},
      {nullptr, {all}, ""},
      {"lots", {all}, "OSTREL_MAX_MESSAGES=lots is not a number of messages"},
      {"-2", {all}, "OSTREL_MAX_MESSAGES=-2 is not a number of messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
    TestHub hub;
    const long first = hub.board.addConference({"First", "", 10});
    const long second = hub.board.addConference({"Second", "", 10});
    const long ann = hub.board.addUser({"Ann Reader", "", 20});
    for (int i = 1; i <= 4; ++i)
      hub.board.addMessage(message(first, "Dan", "All", "a" + std::to_string(i)));
    for (int i = 1; i <= 3; ++i)
      hub.board.addMessage(message(second, "Dan", "Ann Reader", "b" + std::to_string(i)));
    hub.roster = {"Ann Reader"};
    hub.write();
    if (c.setting != nullptr)
      hub.environment = std::string("OSTREL_MAX_MESSAGES='") + c.setting + "'";

    for (std::size_t n = 0; n < c.packets.size(); ++n) {
      const OstrelRun run = hub.run();
      ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
      const std::string named = *c.warning != '\0' ? c.warning : "OSTREL_MAX_MESSAGES";
      EXPECT_EQ(run.err.find(named) != std::string::npos, *c.warning != '\0') << run.err;
      const QwkPacket packet = hub.packet("Ann Reader");
      EXPECT_EQ(packedMessages(packet), c.packets[n]) << "packet " << n + 1;
      // The pointers went as far as the packet goes, and the packet's
      // pointer file says the same.
      for (long conference : {first, second}) {
        EXPECT_EQ(pointerOf(packet, hub.packetId, conference),
                  hub.access(ann, conference).lastRead())
            << "packet " << n + 1 << ", conference " << conference;
      }
      // Only what was packed is marked received.
      for (long i = 1; i <= 3; ++i) {
        const bool packedYet = hub.access(ann, second).lastRead() >= i;
        EXPECT_EQ(hub.header(second, i).received() != 0, packedYet) << "2:" << i;
      }
      long left = 0;
      for (std::size_t later = n + 1; later < c.packets.size(); ++later) {
        left += static_cast<long>(c.packets[later].size());
      }
      const std::string waits =
          std::to_string(left) + (left == 1 ? " more message waits" : " more messages wait");
      EXPECT_EQ(run.out.find(waits) != std::string::npos, left > 0) << run.out;
      fs::remove(hub.packetFile("Ann Reader"));
    }
  }
}

// A new account on a board of 30,000 messages with a limit of 10,000: three
// packets (each collected before the next run) bring it level, each holding
// the next 10,000 in order, none twice and none missing; a packet left
// uncollected is not overfilled; the builder's log and the hub's events say
// how many wait.
TEST(Ostrel, ANewAccountOnABigBoardCatchesUpOverThreeCappedPackets) {
  TestHub hub;
  const std::vector<long> sizes = {12000, 10000, 8000};
  std::vector<std::string> board;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    hub.board.addConference({"Area " + std::to_string(k + 1), "", 10});
  }
  const long ann = hub.board.addUser({"Ann Reader", "", 20});
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const long conference = static_cast<long>(k) + 1;
    for (long i = 1; i <= sizes[k]; ++i) {
      MessageSpec wanted;
      wanted.conference = conference;
      wanted.from = "Dan Other";
      wanted.subject = "s";
      wanted.lines = {"Message " + std::to_string(conference) + "-" + std::to_string(i)};
      hub.board.addMessage(wanted);
      board.push_back(std::to_string(conference) + ":" + std::to_string(i));
    }
  }
  hub.roster = {"Ann Reader"};
  hub.write();
  hub.environment = "OSTREL_MAX_MESSAGES=10000";

  std::vector<std::string> received;
  struct Run {
    bool collectAfter;
    long packed;
    long waiting;
  };
  // The second run finds the first packet still waiting: it is full, so
  // nothing is added and nothing moves.
  const std::vector<Run> runs = {{false, 10000, 20000},
                                 {true, 0, 20000},
                                 {true, 10000, 10000},
                                 {true, 10000, 0},
                                 {true, 0, 0}};
  for (std::size_t n = 0; n < runs.size(); ++n) {
    SCOPED_TRACE("run " + std::to_string(n + 1));
    const OstrelRun run = hub.run();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const QwkPacket packet = hub.packet("Ann Reader");
    ASSERT_TRUE(packet.wellFormed);
    const std::vector<std::string> packed = packedMessages(packet);
    const std::size_t start = received.size();
    const std::size_t expected = std::min<std::size_t>(10000, board.size() - start);
    ASSERT_EQ(packed.size(), expected);
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(),
                           board.begin() + static_cast<std::ptrdiff_t>(start)))
        << "not the next messages in order";
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const long conference = static_cast<long>(k) + 1;
      EXPECT_EQ(pointerOf(packet, hub.packetId, conference),
                hub.access(ann, conference).lastRead());
    }
    if (runs[n].waiting > 0) {
      EXPECT_NE(run.out.find(std::to_string(runs[n].waiting) + " more messages wait"),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("Ann Reader: " + std::to_string(runs[n].waiting)), std::string::npos)
          << run.out;
    } else {
      EXPECT_EQ(run.out.find("more messages wait"), std::string::npos) << run.out;
    }
    if (runs[n].collectAfter) {
      received.insert(received.end(), packed.begin(), packed.end());
      fs::remove(hub.packetFile("Ann Reader"));
    }
  }
  EXPECT_EQ(received, board);
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    EXPECT_EQ(hub.access(ann, static_cast<long>(k) + 1).lastRead(), sizes[k]);
  }

  // One event per run, with what it packed and what it left.
  const std::vector<hub::Event> events = hub::readEvents(hub.dir.path());
  ASSERT_EQ(events.size(), runs.size());
  for (std::size_t n = 0; n < runs.size(); ++n) {
    EXPECT_EQ(events[n].transport, "build");
    EXPECT_EQ(events[n].account, "Ann Reader");
    EXPECT_EQ(events[n].packet, hub::packetBaseName("Ann Reader"));
    EXPECT_EQ(events[n].packed, runs[n].packed) << "run " << n + 1;
    EXPECT_EQ(events[n].waiting, runs[n].waiting) << "run " << n + 1;
    EXPECT_EQ(events[n].packetsKept, 1);
    EXPECT_EQ(events[n].exitCode, 0);
    EXPECT_GT(events[n].bytesOut, 0u);
  }
}

}  // namespace
