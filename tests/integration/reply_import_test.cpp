// The reply import as a board runs it: the real varnok on a hub directory,
// the caller's reply packet waiting in the local exchange folder of a call
// at the console, and the board's files compared afterwards; two doors
// importing at once, and doors killed in the middle of an import.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "hub/dupe_table.h"
#include "support/board_reads.h"
#include "support/reply_packet.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using testing_support::pointerFile;
using testing_support::ReplyPacket;
using testing_support::ReplySpec;
using testing_support::TempDir;

namespace fs = std::filesystem;

std::string packetName(const std::string& account) {
  char name[16];
  std::snprintf(name, sizeof name, "%08lX",
                static_cast<unsigned long>(hostdata::crc32String(account.c_str())));
  return name;
}

// MORVAN.SYS for a call at the console on `node`.
std::string morvanSys(const std::string& name, int node) {
  std::vector<std::string> lines(19, "");
  lines[1] = name;
  lines[3] = "20";
  lines[5] = "N";
  lines[6] = "60";
  lines[10] = std::to_string(node);
  lines[11] = "0";
  lines[12] = "0";
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// A hub directory: the board in board/, node n in node<n>/ with its
// configuration VRNK<n>.CFG and its own exchange folder LOCAL<n>.
class Hub {
 public:
  // The demo hub that hubtool makes (packet identifier DEMOHUB, node 1).
  static std::unique_ptr<Hub> demo() {
    auto hub = std::make_unique<Hub>("DEMOHUB");
    const std::string command =
        std::string(HUBTOOL_PATH) + " demo " + hub->dir.path() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return nullptr;
    return hub;
  }
  // `board` with nodes 1 and 2 set up for packet identifier VARHUB.
  static std::unique_ptr<Hub> of(const hostfixture::HostBoard& board) {
    auto hub = std::make_unique<Hub>("VARHUB");
    board.write(hub->dir.file("board"));
    for (int node : {1, 2}) {
      const std::string nodeDirectory = hub->dir.file("node" + std::to_string(node));
      fs::create_directories(nodeDirectory + "/NWORK");
      hub->dir.write("VRNK" + std::to_string(node) + ".CFG",
                     "MORVAN\r\n" + nodeDirectory + "\r\nVarnok\r\n\r\n0\r\n" +
                         hub->dir.file("board") + "\r\n" + nodeDirectory + "\r\nVARHUB\r\n");
    }
    return hub;
  }

  explicit Hub(std::string id) : packetId(std::move(id)) {}

  // Node `node`'s caller is `account`, whose stored packet waits in the hub
  // and whose reply packet `packet` (with `more` members) waits in the
  // node's exchange folder.
  void callIn(int node, const std::string& account, const ReplyPacket& packet,
              std::map<std::string, std::string> more = {}) {
    const std::string nodeDirectory = "node" + std::to_string(node);
    dir.write(nodeDirectory + "/MORVAN.SYS", morvanSys(account, node));
    dir.write(packetName(account) + ".QWK", "the packet the builder stored");
    more.emplace(packetId + ".MSG", packet.msg());
    fs::create_directories(dir.file("LOCAL" + std::to_string(node)));
    dir.write("LOCAL" + std::to_string(node) + "/" + packetId + ".REP",
              testing_support::replyArchive(more));
  }

  pid_t start(int node) const {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.path().c_str()) != 0) _exit(99);
    std::FILE* out =
        std::freopen(dir.file("varnok" + std::to_string(node) + ".out").c_str(), "w", stdout);
    std::FILE* err =
        std::freopen(dir.file("varnok" + std::to_string(node) + ".err").c_str(), "w", stderr);
    if (out == nullptr || err == nullptr || std::freopen("/dev/null", "r", stdin) == nullptr) {
      _exit(98);
    }
    setenv("VARNOK_HEADLESS", "1", 1);
    setenv("VARNOK_LOCAL_DIR", dir.file("LOCAL" + std::to_string(node)).c_str(), 1);
    setenv("PATH", (std::string(BIN_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
    const std::string config = "VRNK" + std::to_string(node) + ".CFG";
    execl(VARNOK_PATH, VARNOK_PATH, config.c_str(), static_cast<char*>(nullptr));
    _exit(97);
  }
  static int wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int run(int node) const { return wait(start(node)); }
  std::string output(int node) const { return dir.read("varnok" + std::to_string(node) + ".out"); }

  // The board's files, read with the library as any program reads them.
  void open() const {
    hostdata::setMainDirectory(dir.file("board"));
    hostdata::openHostFiles();
  }
  hostdata::ConferenceRecord conference(long n) const {
    open();
    hostdata::openConferences();
    hostdata::readConference(n);
    hostdata::closeConferences();
    return hostdata::currentConference();
  }
  std::vector<hostdata::MessageHeader> headers(long conference) const {
    open();
    return testing_support::allHeaders(conference);
  }
  std::vector<hostdata::MessageIndexEntry> index(long conference) const {
    open();
    return testing_support::allIndexEntries(conference);
  }
  // Every header's text record, read back: NOT_WHOLE when it is not.
  std::vector<std::string> texts(long conference) const {
    std::vector<std::string> all;
    char name[32];
    std::snprintf(name, sizeof name, "board/MWORK/M%04ld.TXT", conference);
    std::FILE* text = std::fopen(dir.file(name).c_str(), "rb");
    for (const auto& header : headers(conference)) {
      all.push_back(testing_support::wholeText(text, header).value_or(NOT_WHOLE));
    }
    if (text != nullptr) std::fclose(text);
    return all;
  }

  static constexpr const char* NOT_WHOLE = "(not whole)";
  TempDir dir;
  std::string packetId;
};

ReplySpec from(const std::string& author, long conference, const std::string& subject) {
  ReplySpec wanted;
  wanted.from = author;
  wanted.conference = conference;
  wanted.subject = subject;
  wanted.lines = {"Reply " + subject + " by " + author + ".", "", "--- Test reader"};
  return wanted;
}

TEST(ReplyImport, APacketImportedIntoTheDemoHub) {
  std::unique_ptr<Hub> hub = Hub::demo();
  ASSERT_NE(hub, nullptr);
  const long general = 1, sysops = 2, chatter = 3, demoNet = 4, news = 5;
  std::vector<std::int32_t> highBefore;
  for (long c = general; c <= news; ++c) highBefore.push_back(hub->conference(c).highMessage());
  hub->open();
  hostdata::readSystemData();
  const std::uint16_t postedBefore = hostdata::currentSystemData().postedCount();
  hostdata::readUser(3);
  const std::uint32_t ninaPostedBefore = hostdata::currentUser().messagesPosted();
  hostdata::readUserSupplement(1);
  const std::uint16_t sysopAddressedBefore =
      hostdata::currentSupplement().conferences[sysops - 1].addressedCount();
  const std::int32_t repliedTo = hub->headers(general).at(0).number();

  ReplySpec reply = from("Nina Kestrel", general - 1, "Re: first");
  reply.reference = repliedTo;
  reply.to = "Sysop";
  ReplySpec handle = from("Nightjar", chatter - 1, "Handle");
  ReplySpec secret = from("Nina Kestrel", sysops - 1, "Members");
  secret.status = '*';
  secret.to = "Sysop";
  ReplySpec tooLow = from("Nina Kestrel", news - 1, "Announce");
  ReplySpec command = from("Nina Kestrel", demoNet - 1, "add -5");
  command.to = "qmail";
  ReplySpec forged = from("Oskar Brand", general - 1, "Forged");
  ReplyPacket packet("DEMOHUB");
  packet.add(reply).add(handle).add(secret).add(tooLow).add(command).add(forged);
  hub->callIn(1, "Nina Kestrel", packet, {{"DEMOHUB.PTR", pointerFile({9, 8, 7, 6, 5})}});
  EXPECT_EQ(hub->run(1), 0) << hub->output(1);
  // Without a local screen the door writes what it shows as plain lines.
  auto shown = [](const std::string& verdict, const std::string& from, const std::string& to,
                  const std::string& subject) {
    std::string padded = from;
    padded.resize(31, ' ');  // a 30-character name and a blank
    return verdict + "From: " + padded + "To: " + to + "\nSubj: " + subject + "\n";
  };
  const std::string screen = hub->output(1);
  const std::string import =
      "\nUnZIPping DEMOHUB.REP....Please Wait....\nUpload Successful!\n\n"
      "\nDEMOHUB.PTR found...Resetting message pointers!!!\n\n"
      "Processing REP packet...Please wait...\n" +
      shown("\nImporting message into General:\n", "Nina Kestrel", "Sysop", "Re: First") +
      shown("\nImporting message into Chatter:\n", "Nightjar", "All", "Handle") +
      shown("\nImporting message into Sysops:\n", "Nina Kestrel", "Sysop", "Members") +
      shown("\nYour security level isn't high enough to import this message into News:\n",
            "Nina Kestrel", "All", "Announce") +
      shown("\nImporting message into DemoNet:\n", "Nina Kestrel", "Qmail", "Add -5") +
      "Conf # 4 added and pointer set to " + std::to_string(highBefore[demoNet - 1] - 5) + "\n" +
      shown("\nThis message is from somebody else:\n", "Oskar Brand", "All", "Forged");
  ASSERT_NE(screen.find("\nUnZIPping"), std::string::npos) << screen;
  const std::string tail = screen.substr(screen.find("\nUnZIPping"));
  EXPECT_EQ(tail.substr(0, import.size()), import);
  // The call summed up last.
  const std::string summary = " Call ended: DEMOHUB.QWK sent; 3 replies posted, 2 refused.\n";
  EXPECT_TRUE(tail.size() > import.size() &&
              tail.compare(tail.size() - summary.size(), summary.size(), summary) == 0 &&
              tail.find('\n', import.size()) == tail.size() - 1)
      << tail;

  for (long c = general; c <= news; ++c) {
    const bool posted = c == general || c == sysops || c == chatter;
    EXPECT_EQ(hub->conference(c).highMessage(), highBefore[c - 1] + (posted ? 1 : 0)) << c;
    const auto headers = hub->headers(c);
    const auto index = hub->index(c);
    ASSERT_EQ(headers.size(), index.size()) << c;
    ASSERT_FALSE(headers.empty()) << c;
    EXPECT_EQ(headers.back().number(), hub->conference(c).highMessage()) << c;
    EXPECT_EQ(index.back().number(), headers.back().number()) << c;
  }
  const auto generalHeaders = hub->headers(general);
  const hostdata::MessageHeader& posted = generalHeaders.back();
  EXPECT_EQ(posted.from(), "Nina Kestrel");
  EXPECT_EQ(posted.to(), "Sysop");
  EXPECT_EQ(posted.subject(), "Re: First");
  EXPECT_EQ(posted.dateTime(), "03-14-26 21:05");
  EXPECT_EQ(posted.reference(), repliedTo);
  EXPECT_EQ(generalHeaders.front().replied(), 1);
  EXPECT_EQ(hub->texts(general).back(),
            hostfixture::storedText({"Reply Re: first by Nina Kestrel.", "", "--- Test reader"}));
  EXPECT_EQ(hub->headers(chatter).back().from(), "Nightjar");
  EXPECT_EQ(hub->headers(sysops).back().privateMessage(), 1);

  hub->open();
  hostdata::readSystemData();
  EXPECT_EQ(hostdata::currentSystemData().postedCount(), postedBefore + 3);
  hostdata::readUser(3);
  EXPECT_EQ(hostdata::currentUser().messagesPosted(), ninaPostedBefore + 3);
  hostdata::readUserSupplement(1);
  EXPECT_EQ(hostdata::currentSupplement().conferences[sysops - 1].addressedCount(),
            sysopAddressedBefore + 1);
  hostdata::readUserSupplement(3);
  const auto& nina = hostdata::currentSupplement().conferences;
  EXPECT_EQ(nina[general - 1].lastRead(), 9);
  EXPECT_EQ(nina[news - 1].lastRead(), 5);
  EXPECT_EQ(nina[demoNet - 1].lastRead(), highBefore[demoNet - 1] - 5);
  EXPECT_EQ(nina[demoNet - 1].selected(), 1);

  EXPECT_EQ(hub->dir.read("node1/NWORK/CALLERS.LOG"),
            "    Entered message " + std::to_string(highBefore[0] + 1) +
                " in General.\r\n    Entered message " + std::to_string(highBefore[2] + 1) +
                " in Chatter.\r\n    Entered message " + std::to_string(highBefore[1] + 1) +
                " in Sysops.\r\n");
  EXPECT_TRUE(fs::exists(hub->dir.file("node1/POSTED")));
  EXPECT_EQ(fs::file_size(hub->dir.file(packetName("Nina Kestrel") + ".CRC")),
            hub::DupeTable::SIZE);
  // The stored packet went to the caller and is gone from the hub.
  EXPECT_TRUE(fs::exists(hub->dir.file("LOCAL1/DEMOHUB.QWK")));
  EXPECT_FALSE(fs::exists(hub->dir.file(packetName("Nina Kestrel") + ".QWK")));

  // The same packet again: every reply is a duplicate now.
  hub->callIn(1, "Nina Kestrel", packet);
  EXPECT_EQ(hub->run(1), 0);
  EXPECT_EQ(hub->conference(general).highMessage(), highBefore[0] + 1);
  const std::string again = hub->output(1);
  EXPECT_NE(again.find(
                shown("\nImporting message into General:\n", "Nina Kestrel", "Sysop", "Re: First") +
                "This is a duplicate message!\n"),
            std::string::npos)
      << again;
  const std::string log = hub->dir.read("node1/NWORK/CALLERS.LOG");
  EXPECT_TRUE(
      log.ends_with("    Tried to enter a duplicate message in General.\r\n"
                    "    Tried to enter a duplicate message in Chatter.\r\n"
                    "    Tried to enter a duplicate message in Sysops.\r\n"))
      << log;
}

hostfixture::HostBoard twoCallerBoard() {
  hostfixture::HostBoard board;
  board.addConference({"General"});
  board.addConference({"Other"});
  board.addUser({"Nina Kestrel", "", 20});
  board.addUser({"Oskar Brand", "", 20});
  for (int i = 0; i < 3; ++i) board.addMessage({1, "Oskar Brand", "All", "Earlier"});
  return board;
}

// `count` replies by `author` into General, texts of a few hundred bytes
// to a few kilobytes, every one different.
ReplyPacket manyReplies(const std::string& author, int count, int first = 0) {
  ReplyPacket packet("VARHUB");
  for (int i = first; i < first + count; ++i) {
    ReplySpec wanted = from(author, 0, "Number " + std::to_string(i));
    wanted.lines.clear();
    for (int line = 0; line < 3 + (i * 7) % 60; ++line) {
      wanted.lines.push_back(author + " writes line " + std::to_string(line) + " of reply " +
                             std::to_string(i) + ", some words to fill it.");
    }
    if (i % 5 == 0) wanted.reference = 1 + i % 3;
    packet.add(wanted);
  }
  return packet;
}

// Header n and index entry n describe one message, numbers rise from header
// to header, and every text reads back whole. (A door killed after taking a
// number and before storing its header leaves that number unused: a gap,
// never a number given twice.) Returns the number of
// messages with both records.
long expectConsistent(const Hub& hub, const std::string& when) {
  const auto headers = hub.headers(1);
  const auto index = hub.index(1);
  const auto texts = hub.texts(1);
  // A door killed between the two appends leaves the index one short.
  EXPECT_LE(index.size(), headers.size()) << when;
  EXPECT_LE(headers.size(), index.size() + 1) << when;
  for (std::size_t n = 0; n < headers.size(); ++n) {
    if (n > 0) {
      EXPECT_GT(headers[n].number(), headers[n - 1].number()) << when << ", header " << n;
    }
    EXPECT_NE(texts[n], Hub::NOT_WHOLE) << when << ", text of " << n + 1;
    if (n < index.size()) {
      EXPECT_EQ(index[n].number(), headers[n].number()) << when << ", index " << n;
      EXPECT_EQ(index[n].fromCrc(), hostdata::crc32String(headers[n].from().c_str())) << when;
      EXPECT_EQ(index[n].reference(), headers[n].reference()) << when;
    }
  }
  return static_cast<long>(index.size());
}

// A plain QWK reader (one that knows no longer fields) puts a caller's name
// into a reply's 25-character From as far as it goes, in capitals: for a
// caller whose name is longer, that is the caller, and the reply is stored
// under the whole name.
TEST(ReplyImport, APlainReadersReplyFromACallerWithALongNamePostsUnderTheWholeName) {
  const std::string longName = "Bartholomew Quincy Fairweather";  // 30 characters
  hostfixture::HostBoard board = twoCallerBoard();
  const long caller = board.addUser({longName, "", 20});
  std::unique_ptr<Hub> hub = Hub::of(board);
  ReplySpec reply = from("BARTHOLOMEW QUINCY FAIRWE", 0, "From a plain reader");
  ReplyPacket packet("VARHUB");
  packet.add(reply);
  hub->callIn(1, longName, packet);
  ASSERT_EQ(hub->run(1), 0) << hub->output(1);
  EXPECT_NE(hub->output(1).find("Importing message into General:\nFrom: " + longName),
            std::string::npos)
      << hub->output(1);
  const auto headers = hub->headers(1);
  ASSERT_EQ(headers.size(), 4u) << hub->output(1);
  EXPECT_EQ(headers.back().from(), longName);
  EXPECT_EQ(headers.back().subject(), "From A Plain Reader");
  EXPECT_EQ(hub->index(1).back().fromCrc(), hostdata::crc32String(longName.c_str()));
  hub->open();
  hostdata::readUser(caller);
  EXPECT_EQ(hostdata::currentUser().messagesPosted(), 1u);
}

TEST(ReplyImport, TwoDoorsImportingIntoOneConferenceNumberInTurn) {
  std::unique_ptr<Hub> hub = Hub::of(twoCallerBoard());
  const int perDoor = 150;
  hub->callIn(1, "Nina Kestrel", manyReplies("Nina Kestrel", perDoor));
  hub->callIn(2, "Oskar Brand", manyReplies("Oskar Brand", perDoor));
  pid_t first = hub->start(1);
  pid_t second = hub->start(2);
  EXPECT_EQ(Hub::wait(first), 0) << hub->output(1);
  EXPECT_EQ(Hub::wait(second), 0) << hub->output(2);

  EXPECT_EQ(expectConsistent(*hub, "after both"), 3 + 2 * perDoor);
  // One record per message, numbered without a gap.
  const auto all = hub->headers(1);
  for (std::size_t n = 0; n < all.size(); ++n) {
    EXPECT_EQ(all[n].number(), static_cast<std::int32_t>(n + 1)) << n;
  }
  EXPECT_EQ(hub->headers(1).size(), static_cast<std::size_t>(3 + 2 * perDoor));
  EXPECT_EQ(hub->conference(1).highMessage(), 3 + 2 * perDoor);
  // Each door's own replies keep their order.
  for (const std::string author : {"Nina Kestrel", "Oskar Brand"}) {
    int next = 0;
    for (const auto& header : hub->headers(1)) {
      if (header.from() != author || header.number() <= 3) continue;
      EXPECT_EQ(header.subject(), "Number " + std::to_string(next)) << author;
      ++next;
    }
    EXPECT_EQ(next, perDoor) << author;
  }
  hub->open();
  hostdata::readSystemData();
  EXPECT_EQ(hostdata::currentSystemData().postedCount(), 3 + 2 * perDoor);
}

TEST(ReplyImport, ADoorKilledDuringAnImportLeavesTheBaseWholeForTheNext) {
  std::unique_ptr<Hub> hub = Hub::of(twoCallerBoard());
  int first = 0;
  long stored = 3;
  // Killed at different depths of the import: just after it began storing,
  // some way in, and between records (the poll catches the door at any
  // step of a post).
  for (long more : {1, 25, 90}) {
    hub->callIn(1, "Nina Kestrel", manyReplies("Nina Kestrel", 200, first));
    first += 200;
    pid_t door = hub->start(1);
    const auto headerFile = hub->dir.file("board/MWORK/M0001.PTR");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      auto size = fs::file_size(headerFile, error);
      if (!error && static_cast<long>(size / hostdata::MessageHeader::SIZE) >= stored + more) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(door, SIGKILL);
    Hub::wait(door);
    const std::string when = "killed after " + std::to_string(more) + " more";
    const long before = stored;
    stored = expectConsistent(*hub, when);
    EXPECT_GE(stored, before + more - 1) << when;
    EXPECT_LT(stored, before + 200) << when << ": the door finished before it was killed";
  }

  // A whole import after the kills: the killed doors' packets, kept, come
  // first and post what they had not; its own replies come last. Every
  // reply it posts follows the numbers given out.
  const std::int32_t high = hub->conference(1).highMessage();
  const std::size_t headersBefore = hub->headers(1).size();
  hub->callIn(1, "Nina Kestrel", manyReplies("Nina Kestrel", 5, 10000));
  EXPECT_EQ(hub->run(1), 0);
  const auto headers = hub->headers(1);
  EXPECT_EQ(hub->index(1).size(), headers.size());
  ASSERT_GE(headers.size(), headersBefore + 5);
  for (std::size_t i = headersBefore; i < headers.size(); ++i) {
    EXPECT_EQ(headers[i].number(), high + 1 + static_cast<std::int32_t>(i - headersBefore));
  }
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(headers[headers.size() - 5 + i].subject(), "Number " + std::to_string(10000 + i));
  }
  std::map<std::string, int> times;
  for (const auto& header : headers) {
    if (header.from() == "Nina Kestrel") ++times[header.subject()];
  }
  EXPECT_EQ(times.size(), 605u);
  for (const auto& [subject, count] : times) EXPECT_EQ(count, 1) << subject;
  for (std::size_t n = 1; n < headers.size(); ++n) {
    EXPECT_GT(headers[n].number(), headers[n - 1].number()) << n;
  }
  for (const auto& text : hub->texts(1)) EXPECT_NE(text, Hub::NOT_WHOLE);
}

// The same packet sent again after each of several doors was killed at a
// random point of its import: every reply is on the board exactly once.
// The kills land anywhere: while unpacking, between two posts, or inside
// one (after its number, its text, its header...), since each round waits
// for a random number of new headers and then a random moment more.
TEST(ReplyImport, ThePacketSentAgainAfterKillsPostsNoReplyTwice) {
  std::unique_ptr<Hub> hub = Hub::of(twoCallerBoard());
  const int replies = 150;
  const ReplyPacket packet = manyReplies("Nina Kestrel", replies);
  std::mt19937 random(19);
  const auto headerFile = hub->dir.file("board/MWORK/M0001.PTR");
  auto headerCount = [&] {
    std::error_code error;
    const auto size = fs::file_size(headerFile, error);
    return error ? 0L : static_cast<long>(size / hostdata::MessageHeader::SIZE);
  };
  int killed = 0;
  for (int round = 0; round < 6; ++round) {
    hub->callIn(1, "Nina Kestrel", packet);
    const long start = headerCount();
    const long remaining = 3 + replies - start;
    // Some rounds are killed before any reply is posted.
    const long more =
        round % 3 == 2 ? 0 : 1 + static_cast<long>(random() % std::max(1L, remaining / 2));
    pid_t door = hub->start(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (headerCount() < start + more && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    if (kill(door, SIGKILL) == 0) ++killed;
    Hub::wait(door);
    expectConsistent(*hub, "after round " + std::to_string(round));
  }
  EXPECT_GE(killed, 3);

  hub->callIn(1, "Nina Kestrel", packet);
  EXPECT_EQ(hub->run(1), 0) << hub->output(1);
  expectConsistent(*hub, "after the whole import");
  std::map<std::string, int> times;
  for (const auto& header : hub->headers(1)) {
    if (header.from() == "Nina Kestrel") ++times[header.subject()];
  }
  EXPECT_EQ(times.size(), static_cast<std::size_t>(replies));
  for (const auto& [subject, count] : times) EXPECT_EQ(count, 1) << subject;
  // The table holds every key now, and its journal is empty.
  EXPECT_EQ(fs::file_size(hub->dir.file(packetName("Nina Kestrel") + ".CRJ")), 0u);
}

// One account on two nodes at once (a node board calling on two lines, an
// exchange while the account is in the door), both sending the same reply
// packet: the second door waits for the first one's import and sees what it
// posted, or its packet is taken up by the first; either way each reply is
// on the board once, and both doors end normally. Started together, a few
// milliseconds apart, and the second once the first is posting.
TEST(ReplyImport, TwoDoorsOfOneAccountPostItsRepliesOnce) {
  const int replies = 60;
  const ReplyPacket packet = manyReplies("Nina Kestrel", replies);
  const long startAfterPosts[] = {-1, -1, -1, 5};
  const int staggerMs[] = {0, 3, 15, 0};
  for (std::size_t round = 0; round < std::size(staggerMs); ++round) {
    const std::string when = "round " + std::to_string(round);
    std::unique_ptr<Hub> hub = Hub::of(twoCallerBoard());
    hub->callIn(1, "Nina Kestrel", packet);
    hub->callIn(2, "Nina Kestrel", packet);
    const auto headerFile = hub->dir.file("board/MWORK/M0001.PTR");
    pid_t first = hub->start(1);
    if (startAfterPosts[round] > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        std::error_code error;
        const auto size = fs::file_size(headerFile, error);
        if (!error &&
            static_cast<long>(size / hostdata::MessageHeader::SIZE) >= 3 + startAfterPosts[round]) {
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(staggerMs[round]));
    }
    pid_t second = hub->start(2);
    EXPECT_EQ(Hub::wait(first), 0) << when << hub->output(1);
    EXPECT_EQ(Hub::wait(second), 0) << when << hub->output(2);

    expectConsistent(*hub, when);
    std::map<std::string, int> times;
    for (const auto& header : hub->headers(1)) {
      if (header.from() == "Nina Kestrel") ++times[header.subject()];
    }
    EXPECT_EQ(times.size(), static_cast<std::size_t>(replies)) << when;
    for (const auto& [subject, count] : times) EXPECT_EQ(count, 1) << when << ": " << subject;
    // Both packets were taken up, nothing waits.
    EXPECT_FALSE(fs::exists(hub->dir.file(packetName("Nina Kestrel") + ".REP"))) << when;
    EXPECT_FALSE(fs::exists(hub->dir.file(packetName("Nina Kestrel") + ".R01"))) << when;
    EXPECT_EQ(fs::file_size(hub->dir.file(packetName("Nina Kestrel") + ".CRJ")), 0u) << when;
  }
}

}  // namespace
