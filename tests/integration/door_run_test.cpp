// The door's run with a stand-in transfer program on PATH: what the caller
// and the sysop see, what the transfer program is asked for, and what is left
// in the hub directory. The door runs in a child process (it ends with exit)
// on a clock whose long pauses pass at once.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "door/door_driver.h"
#include "hub/dupe_table.h"
#include "hostdata/byte_order.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "support/board_reads.h"
#include "support/faulty_file_system.h"
#include "support/other_process.h"
#include "support/reply_packet.h"
#include "support/temp_dir.h"
#include "tools/demo_hub.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Time runs as the door asks it to, but a pause longer than a poll passes in
// a moment: the five-second waits of a refused call or a failed transfer cost
// nothing, while the idle limit still counts real polls.
class QuickPauses : public platform::Clock {
 public:
  long secondsOfDay() override { return static_cast<long>(ms_ / 1000 % 86400); }
  std::uint32_t ticks() override {
    return static_cast<std::uint32_t>(static_cast<double>(ms_ % 86400000) / 1000.0 *
                                      platform::TICKS_PER_SECOND);
  }
  void sleepMs(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min<std::uint32_t>(milliseconds, 20)));
    ms_ += milliseconds;
  }

 private:
  std::uint64_t ms_ = 12 * 3600 * 1000;
};

// The transfer program: notes where it ran, with what and what the work
// directory held, and fails as many times as the file "fails" says.
const char* STAND_IN = R"(#!/bin/sh
echo "$(pwd) $*" >> "$HUB/transfers.log"
ls -A | tr '\n' ' ' >> "$HUB/workdir.log"; echo >> "$HUB/workdir.log"
if [ -f "$HUB/reply.rep" ]; then mv "$HUB/reply.rep" DEMOHUB.REP; fi
n=$(cat "$HUB/fails" 2>/dev/null || echo 0)
if [ "$n" -gt 0 ]; then echo $((n - 1)) > "$HUB/fails"; exit 3; fi
exit 0
)";

struct DoorExit {
  int exitCode = -1;
  std::string console;
};

class DoorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hubtool::makeDemoHub(hub.path()), "");
    fs::create_directories(hub.file("stand-in"));
    hub.write("stand-in/hslink", STAND_IN);
    fs::permissions(hub.file("stand-in/hslink"), fs::perms::owner_all);
    hub.write("node1/NWORK/DOORS.TMP", std::string(256, '\x55'));
    char name[9];
    std::snprintf(name, sizeof name, "%08X", hostdata::crc32String("Nina Kestrel"));
    ninasPacket = std::string(name) + ".QWK";
  }

  // Starts the door with `args` after the program name; `input` is what the
  // sysop types. `link` stays open in the door (a telnet caller).
  void start(const std::vector<std::string>& args, const std::string& input = "", int link = -1) {
    hub.write("typed", input);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    std::fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      close(output[0]);
      dup2(output[1], 1);
      int typed = open(hub.file("typed").c_str(), O_RDONLY);
      dup2(typed, 0);
      if (link >= 0) fcntl(link, F_SETFD, 0);
      if (chdir(hub.path().c_str()) != 0) _exit(99);
      // The stand-in before bin/, whose pkunzip unpacks reply packets.
      setenv("PATH", (hub.file("stand-in") + ":" + BIN_DIR + ":" + std::getenv("PATH")).c_str(), 1);
      setenv("HUB", hub.path().c_str(), 1);
      setenv("VARNOK_HEADLESS", "1", 1);
      unsetenv("VARNOK_LOCAL_DIR");
      static QuickPauses clock;
      platform::setClock(&clock);
      if (inChild) inChild();
      std::vector<char*> argv{const_cast<char*>("varnok")};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      door::runDoor(static_cast<int>(args.size()) + 1, argv.data());
    }
    close(output[1]);
    output_ = output[0];
  }

  // Collects the console until the door ends. A caller's link, when given,
  // is read meanwhile into `linkBytes`: a caller who stopped reading would
  // hold the door's output up.
  DoorExit finish(int link = -1, std::string* linkBytes = nullptr) {
    DoorExit result;
    pollfd sources[2] = {{output_, POLLIN, 0}, {link, POLLIN, 0}};
    for (;;) {
      if (poll(sources, link >= 0 ? 2 : 1, -1) < 0) break;
      char buffer[4096];
      if (link >= 0 && (sources[1].revents & (POLLIN | POLLHUP)) != 0) {
        ssize_t got = read(link, buffer, sizeof buffer);
        if (got > 0) {
          linkBytes->append(buffer, static_cast<std::size_t>(got));
        } else {
          link = -1;
        }
      }
      if ((sources[0].revents & (POLLIN | POLLHUP)) != 0) {
        ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0) break;
        result.console.append(buffer, static_cast<std::size_t>(got));
      }
    }
    close(output_);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
  }

  DoorExit localCall(const std::string& name) {
    start({"VRNK1.CFG", "LOCAL"}, name + "\n");
    return finish();
  }

  // The board's hand-back word.
  int handBack() const {
    std::string record = hub.read("node1/NWORK/DOORS.TMP");
    return hostdata::getU16(reinterpret_cast<const std::uint8_t*>(record.data()) + 34);
  }

  TempDir hub;
  std::string ninasPacket;
  // Runs in the door's process before the door starts.
  std::function<void()> inChild;
  pid_t pid_ = -1;
  int output_ = -1;
};

TEST_F(DoorRun, LocalCallSendsTheStoredPacketAndHandsBack) {
  hub.write(ninasPacket, "the packet");
  hub.write("VRNK1.SWP", "stale swap file");
  fs::create_directories(hub.file("WORK1/KEEP"));
  hub.write("WORK1/OLD.REP", "left from the last call");

  DoorExit call = localCall("Nina Kestrel");
  EXPECT_EQ(call.exitCode, 0) << call.console;
  EXPECT_EQ(hub.read("transfers.log"), hub.file("WORK1") + " -p0 DEMOHUB.QWK\n");
  EXPECT_EQ(hub.read("workdir.log"), "DEMOHUB.QWK KEEP \n");
  EXPECT_EQ(hub.read("WORK1/DEMOHUB.QWK"), "the packet");
  EXPECT_FALSE(fs::exists(hub.file(ninasPacket)));  // delivered
  EXPECT_FALSE(fs::exists(hub.file("VRNK1.SWP")));
  EXPECT_EQ(handBack(), 1);
  // The sysop's console shows what the caller saw.
  EXPECT_NE(call.console.find("Varnok 2.0\nPlease begin bidirectional transfer of\n"
                              "DEMOHUB.QWK and DEMOHUB.REP now\n"),
            std::string::npos)
      << call.console;
}

TEST_F(DoorRun, PacketIsNamedAfterTheUserRecordAndAMissingOneIsNoError) {
  // The alias finds the record; the packet is the record name's.
  hub.write(ninasPacket, "the packet");
  DoorExit byAlias = localCall("  Nightjar ");
  EXPECT_EQ(byAlias.exitCode, 0) << byAlias.console;
  EXPECT_EQ(hub.read("WORK1/DEMOHUB.QWK"), "the packet");

  // Nothing was built for the caller: the transfer is offered all the same.
  DoorExit nothing = localCall("Nina Kestrel");
  EXPECT_EQ(nothing.exitCode, 0) << nothing.console;
  EXPECT_EQ(hub.read("transfers.log").size(),
            2 * (hub.file("WORK1") + " -p0 DEMOHUB.QWK\n").size());
  EXPECT_FALSE(fs::exists(hub.file("WORK1/DEMOHUB.QWK")));
}

TEST_F(DoorRun, APacketThatWasNotCopiedWholeStaysForTheNextCall) {
  hub.write(ninasPacket, "the packet");
  // A directory in the copy's place (clearing leaves directories) makes the
  // copy fail; the transfer program still reports success.
  fs::create_directories(hub.file("WORK1/DEMOHUB.QWK"));
  DoorExit call = localCall("Nina Kestrel");
  EXPECT_EQ(call.exitCode, 0) << call.console;
  EXPECT_EQ(hub.read(ninasPacket), "the packet");
}

TEST_F(DoorRun, NameInAnotherCaseIsNotFound) {
  DoorExit call = localCall("nina kestrel");
  EXPECT_EQ(call.exitCode, 1);
  EXPECT_NE(call.console.find("\nUnable to find user in USERS.DAT!!!!!\n\n"), std::string::npos)
      << call.console;
  EXPECT_EQ(hub.read("transfers.log"), "");
  EXPECT_EQ(handBack(), 0x5555);
}

TEST_F(DoorRun, BusyWhileABuilderHoldsItsLock) {
  const std::vector<std::string> before = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(hub.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }();
  int held[2];
  int release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t builder = fork();
  if (builder == 0) {
    close(release[1]);
    char c = platform::acquireLockFile(hub.file("OSTREL.TMP")) == platform::LockFileResult::ACQUIRED
                 ? 'R'
                 : 'F';
    if (write(held[1], &c, 1) != 1 || read(release[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'R');

  DoorExit busy = localCall("Nina Kestrel");
  close(release[1]);
  waitpid(builder, nullptr, 0);
  EXPECT_EQ(busy.exitCode, 0);
  EXPECT_NE(busy.console.find("Varnok 2.0\nVarnok is busy making QWK packets on another node!\n"
                              "Please call back later!\n"),
            std::string::npos)
      << busy.console;
  EXPECT_EQ(handBack(), 1);
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(hub.path())) {
    after.push_back(entry.path().filename().string());
  }
  std::sort(after.begin(), after.end());
  std::vector<std::string> expected = before;
  expected.push_back("OSTREL.TMP");
  expected.push_back("typed");
  // The refused call's line in the hub's event log.
  expected.push_back("EVENTS.LOG");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);

  // The lock file of a builder that died turns nobody away.
  DoorExit call = localCall("Nina Kestrel");
  EXPECT_EQ(call.exitCode, 0);
  EXPECT_EQ(call.console.find("busy"), std::string::npos);
  EXPECT_TRUE(fs::exists(hub.file("WORK1")));
}

// A telnet caller on a socket the board hands down (DOOR32.SYS, type 2).
class RemoteDoorRun : public DoorRun {
 protected:
  void SetUp() override {
    DoorRun::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
    hub.write("VRNK1.CFG", "DOOR32\r\n" + hub.path() + "\r\n\r\n\r\n0\r\n" + hub.file("board") +
                               "\r\n" + hub.file("node1") + "\r\nDEMOHUB\r\n");
    hub.write("DOOR32.SYS", "2\r\n" + std::to_string(link[1]) +
                                "\r\n38400\r\nBoard\r\n3\r\nNina Kestrel\r\nNightjar\r\n20\r\n60"
                                "\r\n1\r\n1\r\n");
  }
  void TearDown() override {
    if (link[0] >= 0) close(link[0]);
  }

  // Reads what the door sends until `text` has arrived (or a minute passes:
  // a sanitized door on a busy machine is slow).
  bool await(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received.find(text, seen) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd wait{link[0], POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t got = read(link[0], buffer, sizeof buffer);
      if (got <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    seen = received.find(text, seen) + text.size();
    return true;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(link[0], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  DoorExit finishCall() { return finish(link[0], &received); }
  void startCall() {
    start({"VRNK1.CFG"}, "", link[1]);
    close(link[1]);
  }

  int link[2] = {-1, -1};
  std::string received;
  std::size_t seen = 0;
};

const std::string RETRY = "\nUnsuccessful Transfer....Try Again (Y/n)? ";
const std::string RETRY_SENT = "\n\r" + RETRY.substr(1);

TEST_F(RemoteDoorRun, RetryQuestionTakesEnterAndYAndIgnoresOtherKeys) {
  hub.write("fails", "2");
  hub.write(ninasPacket, "the packet");
  startCall();
  ASSERT_TRUE(await(RETRY_SENT)) << received;
  type("x");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  type("\r");
  ASSERT_TRUE(await("Y\n\r")) << received;
  ASSERT_TRUE(await(RETRY_SENT)) << received;
  type("y");
  ASSERT_TRUE(await("Y\n\r")) << received;
  DoorExit call = finishCall();
  EXPECT_EQ(call.exitCode, 0) << call.console;
  // No echo of the ignored key: the answer follows the question at once.
  EXPECT_NE(received.find(RETRY_SENT + "Y\n\r"), std::string::npos) << received;
  EXPECT_EQ(received.find('x'), std::string::npos);
  const std::string attempt = hub.file("WORK1") + " -p1 DEMOHUB.QWK\n";
  EXPECT_EQ(hub.read("transfers.log"), attempt + attempt + attempt);
  EXPECT_FALSE(fs::exists(hub.file(ninasPacket)));
  EXPECT_EQ(handBack(), 1);
  // The door hung up after the transfer: no carrier was lost.
  EXPECT_EQ(call.console.find("Carrier Lost"), std::string::npos) << call.console;
}

TEST_F(RemoteDoorRun, TelnetCommandsAndWindowSizesAreNeverKeys) {
  // The board hands over its telnet connection. The caller's terminal
  // negotiates and reports window sizes whenever it likes: while the
  // transfer program runs, during the pause after it and at the question.
  // Width 78 would be "N" and end the call, 89 "Y".
  using namespace std::string_literals;
  const std::string width78 = "\xff\xfa\x1f\x00\x4e\x00\x19\xff\xf0"s;
  const std::string width89 = "\xff\xfa\x1f\x00\x59\x00\x19\xff\xf0"s;
  hub.write("fails", "2");
  hub.write(ninasPacket, "the packet");
  startCall();
  const std::string offers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;
  ASSERT_TRUE(await(offers)) << received;
  EXPECT_EQ(received.find(offers), 0u) << "offers before the first screen";
  ASSERT_TRUE(await("Please begin")) << received;
  type("\xff\xfb\x1f" + width78 + "\xff\xf1");  // WILL NAWS, a report, a no-operation
  ASSERT_TRUE(await(RETRY_SENT)) << received;
  type(width78 + "\xff\xfd\x18" + width89 + "\r\0"s);  // DO TERMINAL-TYPE, then Enter
  ASSERT_TRUE(await("Y\n\r")) << received;
  ASSERT_TRUE(await(RETRY_SENT)) << received;
  type(width89 + "\xff\xf6" + width78 + "n");  // are-you-there, then No
  ASSERT_TRUE(await("N\n\r")) << received;
  DoorExit call = finishCall();
  EXPECT_EQ(call.exitCode, 0) << call.console;
  // The door agreed to the window reports and refused the terminal type.
  EXPECT_NE(received.find("\xff\xfd\x1f"), std::string::npos);
  EXPECT_NE(received.find("\xff\xfc\x18"), std::string::npos);
  EXPECT_EQ(hub.read("fails"), "0\n");
  EXPECT_EQ(hub.read(ninasPacket), "the packet");
}

TEST_F(RemoteDoorRun, NoAtTheRetryQuestionEndsTheCall) {
  hub.write("fails", "5");
  hub.write(ninasPacket, "the packet");
  startCall();
  ASSERT_TRUE(await(RETRY_SENT)) << received;
  type("n");
  DoorExit call = finishCall();
  EXPECT_EQ(call.exitCode, 0) << call.console;
  ASSERT_TRUE(await("N\n\r")) << received;
  EXPECT_EQ(hub.read("fails"), "4\n");
  EXPECT_EQ(hub.read(ninasPacket), "the packet");  // not delivered: kept
  EXPECT_EQ(handBack(), 1);
  EXPECT_EQ(call.console.find("Carrier Lost"), std::string::npos) << call.console;
}

TEST_F(RemoteDoorRun, ACallerWhoDropsTheCallIsReportedAsALostCarrier) {
  hub.write("fails", "5");
  startCall();
  ASSERT_TRUE(await(RETRY_SENT)) << received;
  // Shut down, not just closed: the door's process holds this end too.
  shutdown(link[0], SHUT_RDWR);
  DoorExit call = finish();
  EXPECT_EQ(call.exitCode, 0) << call.console;
  EXPECT_NE(call.console.find("\nCarrier Lost!!!!!\n\a\a"), std::string::npos) << call.console;
}

// Without a screen, a local call's questions are answered by the lines that
// follow the name on standard input, and the end of the input answers no:
// a script never waits out the keyboard limit. The name read is echoed, so
// the console reads as the call went.
TEST_F(DoorRun, ALocalCallWithoutAScreenTakesItsAnswersFromItsInput) {
  struct Case {
    const char* what;
    std::string typed;
    std::string fails;
    int transfers;
    std::string answered;
  } cases[] = {
      {"no", "Nina Kestrel\nn\n", "5", 1, "N\n"},
      {"Enter, then success", "Nina Kestrel\n\n", "1", 2, "Y\n"},
      {"the end of the input", "Nina Kestrel\n", "5", 1, "N\n"},
      {"a key the question does not take, then the end", "Nina Kestrel\nx\n", "5", 1, "N\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hub.write(ninasPacket, "the packet");
    hub.write("fails", c.fails);
    hub.write("transfers.log", "");
    start({"VRNK1.CFG", "LOCAL"}, c.typed);
    DoorExit call = finish();
    EXPECT_EQ(call.exitCode, 0) << call.console;
    EXPECT_NE(call.console.find("Please enter your name: Nina Kestrel\nVarnok 2.0\n"),
              std::string::npos)
        << call.console;
    EXPECT_NE(call.console.find(RETRY + c.answered), std::string::npos) << call.console;
    EXPECT_EQ(call.console.find("expired"), std::string::npos) << call.console;
    EXPECT_EQ(call.console.find("Carrier Lost"), std::string::npos) << call.console;
    std::string attempts;
    for (int i = 0; i < c.transfers; ++i) attempts += hub.file("WORK1") + " -p0 DEMOHUB.QWK\n";
    EXPECT_EQ(hub.read("transfers.log"), attempts);
    EXPECT_EQ(fs::exists(hub.file(ninasPacket)), c.answered == "N\n");
  }
}

// ---------------------------------------------------------------------------
// A reply import that a write failure stops
// ---------------------------------------------------------------------------

using testing_support::FaultyFileSystem;
using Operation = testing_support::FaultyFileSystem::Operation;

// A failure at one step of storing the third of four replies into General
// (the second answers an earlier message, so its replied mark is a step
// too). Per reply the door writes, in order: the conference's highMessage,
// the journal's begun record, the text's length and method, the text, the
// header, the index entry, the journal's end record, (the replied mark,) the
// author's posted count and the board's message count.
struct ImportFault {
  const char* name;
  std::function<void(FaultyFileSystem&)> fault;
  long posted;          // replies of the packet posted when the import stopped
  std::string message;  // what failed, as the door says it
  // The take-back itself failed: the records agree once the next poster has
  // completed them.
  bool completedLater = false;
  bool holdText = false;  // another program holds the text file throughout
};

void PrintTo(const ImportFault& fault, std::ostream* out) {
  *out << fault.name;
}

const char* const PTR_WRITE = "Disk write error: Conference PTR file\n\n";
const char* const IDX_WRITE = "\nDisk write error: Conference IDX file\n\n";
const char* const TXT_WRITE = "\nDisk write error: Conference TXT file\n\n";
const char* const DUPES_WRITE = "Disk write error: DUPES.CRC!\n\n";

const ImportFault IMPORT_FAULTS[] = {
    {"number", [](FaultyFileSystem& d) { d.failTimes(Operation::WRITE, "MCONF.DAT", 2, 1); }, 2,
     "\nDisk write error: MCONF.DAT\n\n"},
    {"journal_begin", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, ".CRJ", 4); }, 2,
     DUPES_WRITE},
    {"text_fields", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "M0001.TXT", 4); }, 2,
     TXT_WRITE},
    {"text_bytes", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "M0001.TXT", 5); }, 2,
     TXT_WRITE},
    {"text_not_cut",
     [](FaultyFileSystem& d) {
       d.fail(Operation::WRITE, "M0001.TXT", 5);
       d.fail(Operation::TRUNCATE, "M0001.TXT");
     },
     2, TXT_WRITE},
    {"header", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "M0001.PTR", 3); }, 2, PTR_WRITE},
    {"index_entry", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "M0001.IDX", 2); }, 2,
     IDX_WRITE},
    {"index_entry_header_not_cut",
     [](FaultyFileSystem& d) {
       d.fail(Operation::WRITE, "M0001.IDX", 2);
       d.fail(Operation::TRUNCATE, "M0001.PTR");
     },
     3, IDX_WRITE, true},
    {"journal_end", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, ".CRJ", 5); }, 3,
     DUPES_WRITE},
    {"replied_mark", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "M0001.PTR", 2); }, 2,
     PTR_WRITE},
    {"posted_count", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "USERS.DAT", 2); }, 3,
     "\nDisk write error: USERS.DAT\n\n"},
    {"message_count", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "SYSDAT1.DAT", 2); }, 3,
     "\nDisk write error: SYSDAT1.DAT\n\n"},
    {"text_file_held", [](FaultyFileSystem&) {}, 0, "\nCan't open conference TXT file\n\n", false,
     true},
};

// Calls whose reply imports are looked at in General.
class ReplyImportCalls : public DoorRun {
 protected:
  struct General {
    std::size_t headers = 0;
    std::size_t entries = 0;
    std::int32_t highMessage = 0;
    std::int32_t lastNumber = 0;
    std::vector<std::string> subjects;  // of the messages after the first `from`
  };
  General general(std::size_t from) {
    hostdata::setMainDirectory(hub.file("board"));
    hostdata::openHostFiles();
    General seen;
    const auto headers = testing_support::allHeaders(1);
    seen.headers = headers.size();
    seen.entries = testing_support::allIndexEntries(1).size();
    hostdata::openConferences();
    hostdata::readConference(1);
    seen.highMessage = hostdata::currentConference().highMessage();
    hostdata::closeConferences();
    seen.lastNumber = headers.empty() ? 0 : headers.back().number();
    for (std::size_t i = from; i < headers.size(); ++i)
      seen.subjects.push_back(headers[i].subject());
    return seen;
  }
  // The packet the caller sends: a reply to General per subject, the second
  // answering message `reference`.
  void sendReplies(const std::vector<std::string>& subjects, std::int32_t reference = 0) {
    testing_support::ReplyPacket packet("DEMOHUB");
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      testing_support::ReplySpec reply;
      reply.from = "Nina Kestrel";
      reply.subject = subjects[i];
      reply.lines = {"Reply " + subjects[i] + ", its own words."};
      if (i == 1) reply.reference = reference;
      packet.add(reply);
    }
    hub.write("reply.rep", testing_support::replyArchive({{"DEMOHUB.MSG", packet.msg()}}));
  }
  std::string kept(const char* extension = ".REP") const {
    return ninasPacket.substr(0, 8) + extension;
  }
};

class ReplyImportFaults : public ReplyImportCalls,
                          public ::testing::WithParamInterface<ImportFault> {};

TEST_P(ReplyImportFaults, StopsWholeKeepsThePacketAndTheNextCallPostsTheRest) {
  const ImportFault& fault = GetParam();
  const General before = general(0);
  ASSERT_GE(before.headers, 2u);
  sendReplies({"Kept 1", "Kept 2", "Kept 3", "Kept 4"},
              testing_support::allHeaders(1).at(1).number());
  std::unique_ptr<testing_support::OtherProcess> holder;
  if (fault.holdText) {
    holder = std::make_unique<testing_support::OtherProcess>(hub.file("board/MWORK/M0001.TXT"),
                                                             "r+b", platform::SHARE_DENY_ALL);
    ASSERT_TRUE(holder->ready());
  }
  inChild = [&fault] { fault.fault(*new FaultyFileSystem); };
  DoorExit stopped = localCall("Nina Kestrel");
  inChild = nullptr;
  holder.reset();

  EXPECT_EQ(stopped.exitCode, 1) << stopped.console;
  EXPECT_EQ(handBack(), 1);  // the call ended as every call does
  const std::string report =
      "Reply import stopped by a write failure: " + std::to_string(fault.posted) +
      (fault.posted == 1 ? " reply" : " replies") + " of the packet posted.\n";
  EXPECT_NE(stopped.console.find(fault.message + report), std::string::npos) << stopped.console;
  EXPECT_NE(stopped.console.find("The packet is kept in the hub directory as " + kept() +
                                 " and imported on the caller's next call.\n"),
            std::string::npos)
      << stopped.console;
  EXPECT_NE(hub.read("VARNOK.LOG").find(": " + report), std::string::npos)
      << hub.read("VARNOK.LOG");
  EXPECT_TRUE(fs::exists(hub.file(kept())));

  const General after = general(before.headers);
  std::vector<std::string> posted;
  for (long i = 1; i <= fault.posted; ++i) posted.push_back("Kept " + std::to_string(i));
  EXPECT_EQ(after.subjects, posted);
  EXPECT_EQ(after.headers, before.headers + static_cast<std::size_t>(fault.posted));
  EXPECT_EQ(after.lastNumber, after.highMessage);
  if (fault.completedLater) {
    EXPECT_EQ(after.entries + 1, after.headers);
  } else {
    EXPECT_EQ(after.entries, after.headers);
  }

  // The next call: the kept packet first, and of it only what is missing,
  // then the packet of this call.
  hub.write("node1/NWORK/DOORS.TMP", std::string(256, '\x55'));
  sendReplies({"New 1"});
  DoorExit next = localCall("Nina Kestrel");
  EXPECT_EQ(next.exitCode, 0) << next.console;
  EXPECT_EQ(handBack(), 1);
  EXPECT_FALSE(fs::exists(hub.file(kept())));
  const General whole = general(before.headers);
  EXPECT_EQ(whole.subjects,
            (std::vector<std::string>{"Kept 1", "Kept 2", "Kept 3", "Kept 4", "New 1"}));
  EXPECT_EQ(whole.entries, whole.headers);
  EXPECT_EQ(whole.lastNumber, whole.highMessage);
  EXPECT_EQ(fs::file_size(hub.file(ninasPacket.substr(0, 8) + ".CRJ")), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachStepOfAPost, ReplyImportFaults, ::testing::ValuesIn(IMPORT_FAULTS),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A kept packet whose import is stopped again stays first in line, and the
// packet that came with that call waits behind it; the first call that goes
// through imports them in the order the caller sent them.
TEST_F(ReplyImportCalls, KeptPacketsWaitInTheOrderTheyCame) {
  const General before = general(0);
  sendReplies({"A 1", "A 2"});
  inChild = [] { (new FaultyFileSystem)->fail(Operation::WRITE, "M0001.PTR", 1); };
  EXPECT_EQ(localCall("Nina Kestrel").exitCode, 1);

  sendReplies({"B 1", "B 2"});
  inChild = [] { (new FaultyFileSystem)->fail(Operation::WRITE, "M0001.PTR"); };
  DoorExit again = localCall("Nina Kestrel");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.console.find("0 replies of the packet posted.\nThe packet is kept in the hub "
                               "directory as " +
                               kept() + " and"),
            std::string::npos)
      << again.console;
  EXPECT_TRUE(fs::exists(hub.file(kept())));
  EXPECT_TRUE(fs::exists(hub.file(kept(".R01"))));
  EXPECT_EQ(general(before.headers).subjects, std::vector<std::string>{"A 1"});

  inChild = nullptr;
  sendReplies({"C 1"});
  EXPECT_EQ(localCall("Nina Kestrel").exitCode, 0);
  const General after = general(before.headers);
  EXPECT_EQ(after.subjects, (std::vector<std::string>{"A 1", "A 2", "B 1", "B 2", "C 1"}));
  EXPECT_EQ(after.entries, after.headers);
  EXPECT_EQ(after.lastNumber, after.highMessage);
  EXPECT_FALSE(fs::exists(hub.file(kept())));
  EXPECT_FALSE(fs::exists(hub.file(kept(".R01"))));
}

// ---------------------------------------------------------------------------
// Imports ended at each step: a full disk, an I/O error, or the board ending
// the door there
// ---------------------------------------------------------------------------

// One step of an import and what ends it there. The caller's packet holds
// four replies to General ("Kept 1" to "Kept 4"), one text block each.
struct ImportStop {
  const char* name;
  // Faults and signals in the door's own process (its file system seam).
  std::function<void(FaultyFileSystem&)> inDoor;
  // A stand-in pkunzip: this line runs first, then the real one (unless
  // the line ends the script).
  std::string pkunzipFirst;
  int exitCode;        // -1: the door was killed
  long posted;         // replies posted by the call that was ended
  std::string report;  // the stop's line on the console and in VARNOK.LOG ("": none)
  bool kept = true;    // the packet waits in the hub for the next call
};

void PrintTo(const ImportStop& stop, std::ostream* out) {
  *out << stop.name;
}

const std::string KEPT_AS = "The packet is kept in the hub directory as ";

std::string replyCount(long count) {
  return std::to_string(count) + (count == 1 ? " reply" : " replies");
}

std::string stoppedBy(const std::string& cause, long posted) {
  return "Reply import stopped by " + cause + ": " + replyCount(posted) +
         " of the packet posted.\n";
}

// Per reply the door writes to M0001.TXT twice (length and method, text),
// to M0001.PTR and M0001.IDX once; the duplicate table is saved once at the
// end (its new copy ".<name>.CRC.<pid>.tmp" written, synced and renamed).
const ImportStop IMPORT_STOPS[] = {
    {"unpack_no_room", nullptr, "ulimit -f 1", 1, 0, stoppedBy("a write failure", 0)},
    {"unpack_io_error", nullptr, "echo 'pkunzip: DEMOHUB.MSG: could not be written' >&2; exit 7", 1,
     0, stoppedBy("a write failure", 0)},
    {"unpack_program_failed", nullptr, "exit 126", 1, 0, stoppedBy("pkunzip (exit code 126)", 0)},
    {"unpack_sigterm", nullptr, "kill -TERM $PPID", 1, 0, stoppedBy("SIGTERM", 0)},
    {"unpack_sigkill", nullptr, "kill -KILL $PPID; sleep 1", -1, 0, ""},
    {"post_no_room", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "M0001.TXT", 4); }, "", 1,
     2, stoppedBy("a write failure", 2)},
    {"post_io_error", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, "M0001.IDX", 2, EIO); },
     "", 1, 2, stoppedBy("a write failure", 2)},
    {"post_sigterm",
     [](FaultyFileSystem& d) { d.signal(Operation::WRITE, "M0001.PTR", 1, SIGTERM); }, "", 1, 2,
     stoppedBy("SIGTERM", 2)},
    {"post_sigint", [](FaultyFileSystem& d) { d.signal(Operation::WRITE, "M0001.TXT", 0, SIGINT); },
     "", 1, 1, stoppedBy("SIGINT", 1)},
    {"post_sigkill",
     [](FaultyFileSystem& d) { d.signal(Operation::WRITE, "M0001.PTR", 1, SIGKILL); }, "", -1, 1,
     ""},
    {"post_sighup", [](FaultyFileSystem& d) { d.signal(Operation::WRITE, "M0001.PTR", 1, SIGHUP); },
     "", 0, 4, "", false},
    {"post_sigpipe",
     [](FaultyFileSystem& d) { d.signal(Operation::WRITE, "M0001.IDX", 0, SIGPIPE); }, "", 0, 4, "",
     false},
    {"save_no_room", [](FaultyFileSystem& d) { d.fail(Operation::WRITE, ".CRC."); }, "", 1, 4,
     stoppedBy("a write failure", 4)},
    {"save_io_error", [](FaultyFileSystem& d) { d.fail(Operation::SYNC, ".CRC.", 0, EIO); }, "", 1,
     4, stoppedBy("a write failure", 4)},
    {"save_sigterm", [](FaultyFileSystem& d) { d.signal(Operation::WRITE, ".CRC.", 0, SIGTERM); },
     "", 0, 4, "", false},
    {"save_sigkill", [](FaultyFileSystem& d) { d.signal(Operation::WRITE, ".CRC.", 0, SIGKILL); },
     "", -1, 4, ""},
};

class ImportStops : public ReplyImportCalls, public ::testing::WithParamInterface<ImportStop> {
 protected:
  void SetUp() override {
    ReplyImportCalls::SetUp();
    // The account's table exists, so that only the import's end saves it.
    hub.write(kept(".CRC"), std::string(hub::DupeTable::SIZE, '\0'));
  }
  void standInPkunzip(const std::string& first) {
    const std::string script = hub.file("stand-in/pkunzip");
    if (first.empty()) {
      fs::remove(script);
      return;
    }
    hub.write("stand-in/pkunzip",
              "#!/bin/bash\n" + first + "\nexec " + BIN_DIR + "/pkunzip \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // Entries a run leaves that the next one does not sweep or take up.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const std::string directory : {"", "WORK1"}) {
      for (const auto& entry : fs::directory_iterator(hub.file(directory))) {
        const std::string name = entry.path().filename().string();
        const bool kept = name.starts_with(ninasPacket.substr(0, 8) + ".R");
        if (name[0] == '.' || kept || name == "REFUSED") found.push_back(directory + "/" + name);
      }
    }
    return found;
  }
};

// A call whose import ends at one step: the replies posted before stay,
// the packet is kept with a line for the sysop (unless the door was
// killed), the exit code and summary tell; the next call, with room again,
// posts every reply exactly once and leaves nothing behind.
TEST_P(ImportStops, TheNextCallPostsEveryReplyOnce) {
  const ImportStop& stop = GetParam();
  const General before = general(0);
  sendReplies({"Kept 1", "Kept 2", "Kept 3", "Kept 4"});
  standInPkunzip(stop.pkunzipFirst);
  if (stop.inDoor) {
    inChild = [&stop] { stop.inDoor(*new FaultyFileSystem); };
  }
  DoorExit ended = localCall("Nina Kestrel");
  inChild = nullptr;
  standInPkunzip("");

  EXPECT_EQ(ended.exitCode, stop.exitCode) << ended.console;
  std::vector<std::string> posted;
  for (long i = 1; i <= stop.posted; ++i) posted.push_back("Kept " + std::to_string(i));
  EXPECT_EQ(general(before.headers).subjects, posted);
  EXPECT_EQ(fs::exists(hub.file(kept())), stop.kept);
  const std::string log = fs::exists(hub.file("VARNOK.LOG")) ? hub.read("VARNOK.LOG") : "";
  if (!stop.report.empty()) {
    EXPECT_NE(ended.console.find(stop.report + KEPT_AS + kept() +
                                 " and imported on the caller's "
                                 "next call.\n"),
              std::string::npos)
        << ended.console;
    EXPECT_NE(log.find(": " + stop.report), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("stopped"), std::string::npos) << log;
  }
  if (stop.exitCode != -1) {
    const std::string summary = "no packet was waiting; " + replyCount(stop.posted) +
                                " posted, 0 refused" +
                                (stop.exitCode == 1 ? ", import stopped" : "") + ".\n";
    EXPECT_TRUE(ended.console.ends_with(summary)) << ended.console;
  }

  hub.write("node1/NWORK/DOORS.TMP", std::string(256, '\x55'));
  sendReplies({"New 1"});
  DoorExit next = localCall("Nina Kestrel");
  EXPECT_EQ(next.exitCode, 0) << next.console;
  const long again = stop.kept ? stop.posted : 0;  // refused as duplicates
  EXPECT_TRUE(next.console.ends_with("; " + replyCount(5 - stop.posted) + " posted, " +
                                     std::to_string(again) + " refused.\n"))
      << next.console;
  const General whole = general(before.headers);
  EXPECT_EQ(whole.subjects,
            (std::vector<std::string>{"Kept 1", "Kept 2", "Kept 3", "Kept 4", "New 1"}));
  EXPECT_EQ(whole.entries, whole.headers);
  EXPECT_EQ(whole.lastNumber, whole.highMessage);
  EXPECT_FALSE(fs::exists(hub.file(kept())));
  EXPECT_EQ(fs::file_size(hub.file(kept(".CRJ"))), 0u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachStep, ImportStops, ::testing::ValuesIn(IMPORT_STOPS),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Another import of the account (another node's door, an exchange) holds
// the account past the wait: the caller is told the replies wait, the
// packet stays kept with a line for the sysop, the call ends normally; the
// next call imports it, in order, before its own.
TEST_F(ReplyImportCalls, AnotherImportOfTheAccountHeldTooLongPutsTheImportOff) {
  const General before = general(0);
  hub::AccountImportLock other;
  ASSERT_TRUE(other.tryTake(hub.file(kept(".CRJ"))));
  sendReplies({"Later 1", "Later 2"});
  inChild = [] { setenv("VARNOK_IMPORT_WAIT", "3", 1); };
  DoorExit waited = localCall("Nina Kestrel");
  inChild = nullptr;
  EXPECT_EQ(waited.exitCode, 0) << waited.console;
  EXPECT_NE(waited.console.find(
                "\nAnother call of yours is importing replies: yours are posted after it.\n"),
            std::string::npos)
      << waited.console;
  EXPECT_NE(waited.console.find("Another import of this account's replies is running: waiting "
                                "for it (at most 3 seconds).\n"),
            std::string::npos)
      << waited.console;
  EXPECT_TRUE(waited.console.ends_with(
      "; reply packets kept: another import of the account was running.\n"))
      << waited.console;
  EXPECT_NE(hub.read("VARNOK.LOG").find("were not imported: another import of the account"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(hub.file(kept())));
  EXPECT_EQ(general(before.headers).subjects, std::vector<std::string>{});

  other.release();
  sendReplies({"Later 3"});
  EXPECT_EQ(localCall("Nina Kestrel").exitCode, 0);
  EXPECT_EQ(general(before.headers).subjects,
            (std::vector<std::string>{"Later 1", "Later 2", "Later 3"}));
  EXPECT_FALSE(fs::exists(hub.file(kept())));
}

// A packet refused whole goes to the hub's REFUSED folder for the sysop,
// with a line on the console and in the log; only the newest 10 stay, and
// nothing else of the folder is touched.
TEST_F(ReplyImportCalls, RefusedPacketsWaitInTheRefusedFolderTheNewestTen) {
  fs::create_directories(hub.file("REFUSED"));
  for (int i = 0; i < 10; ++i) {
    hub.write("REFUSED/2020010" + std::to_string(i % 10) + "-000000-0A1B2C3D.REP", "old");
  }
  hub.write("REFUSED/NOTES.TXT", "the sysop's own");
  const std::string base = ninasPacket.substr(0, 8);

  hub.write("reply.rep", "PK but no archive at all");
  DoorExit notZip = localCall("Nina Kestrel");
  EXPECT_EQ(notZip.exitCode, 0) << notZip.console;
  testing_support::ReplyPacket otherHub("OTHERHUB");
  hub.write("reply.rep", testing_support::replyArchive({{"DEMOHUB.MSG", otherHub.msg()}}));
  DoorExit wrongId = localCall("Nina Kestrel");
  EXPECT_EQ(wrongId.exitCode, 0) << wrongId.console;
  EXPECT_NE(wrongId.console.find("\nImproper REP file format!!!\n\n"), std::string::npos);

  std::vector<std::string> refused;
  for (const auto& entry : fs::directory_iterator(hub.file("REFUSED"))) {
    refused.push_back(entry.path().filename().string());
  }
  std::sort(refused.begin(), refused.end());
  ASSERT_EQ(refused.size(), 11u);
  EXPECT_EQ(refused[0], "20200102-000000-0A1B2C3D.REP");
  EXPECT_EQ(refused[10], "NOTES.TXT");
  EXPECT_EQ(hub.read("REFUSED/NOTES.TXT"), "the sysop's own");
  // The two new ones, in the order they came (the second may share the
  // first one's second and carry "-2").
  std::string newest[] = {refused[8], refused[9]};
  if (newest[0].ends_with("-2.REP")) std::swap(newest[0], newest[1]);
  for (const std::string& name : newest) {
    EXPECT_TRUE(name.ends_with("-" + base + ".REP") || name.ends_with("-" + base + "-2.REP"))
        << name;
  }
  EXPECT_EQ(hub.read("REFUSED/" + newest[0]), "PK but no archive at all");
  for (const DoorExit* call : {&notZip, &wrongId}) {
    EXPECT_NE(call->console.find("The refused packet is kept as REFUSED/"), std::string::npos)
        << call->console;
  }
  const std::string log = hub.read("VARNOK.LOG");
  EXPECT_NE(log.find("refused: it is not a ZIP archive that unpacks cleanly."), std::string::npos)
      << log;
  EXPECT_NE(log.find("The refused packet is kept as REFUSED/" + newest[1]), std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(hub.file(kept())));
}

// A kept packet is never given up while the disk is still short of room:
// each call that cannot unpack keeps it (and the packet that came with it),
// and the first call with room imports both, in order.
TEST_F(ImportStops, KeptPacketsStayWhileTheDiskIsStillFull) {
  const General before = general(0);
  standInPkunzip("ulimit -f 1");
  sendReplies({"First 1", "First 2", "First 3", "First 4"});
  EXPECT_EQ(localCall("Nina Kestrel").exitCode, 1);
  sendReplies({"Second 1", "Second 2", "Second 3", "Second 4"});
  DoorExit stillFull = localCall("Nina Kestrel");
  EXPECT_EQ(stillFull.exitCode, 1) << stillFull.console;
  EXPECT_NE(stillFull.console.find(stoppedBy("a write failure", 0) + KEPT_AS + kept()),
            std::string::npos)
      << stillFull.console;
  EXPECT_TRUE(fs::exists(hub.file(kept())));
  EXPECT_TRUE(fs::exists(hub.file(kept(".R01"))));
  EXPECT_EQ(general(before.headers).subjects, std::vector<std::string>{});

  standInPkunzip("");
  DoorExit room = localCall("Nina Kestrel");
  EXPECT_EQ(room.exitCode, 0) << room.console;
  EXPECT_EQ(general(before.headers).subjects,
            (std::vector<std::string>{"First 1", "First 2", "First 3", "First 4", "Second 1",
                                      "Second 2", "Second 3", "Second 4"}));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(hub.file(kept())));
}

}  // namespace
