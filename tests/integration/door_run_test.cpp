// The door's run with a stand-in transfer program on PATH: what the caller
// and the sysop see, what the transfer program is asked for, and what is left
// in the hub directory. The door runs in a child process (it ends with exit)
// on a clock whose long pauses pass at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "door/door_driver.h"
#include "hostdata/byte_order.h"
#include "hostdata/crc32.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "platform/files.h"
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
      setenv("PATH", (hub.file("stand-in") + ":" + std::getenv("PATH")).c_str(), 1);
      setenv("HUB", hub.path().c_str(), 1);
      setenv("VARNOK_HEADLESS", "1", 1);
      unsetenv("VARNOK_LOCAL_DIR");
      static QuickPauses clock;
      platform::setClock(&clock);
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

  // Reads what the door sends until `text` has arrived (or 10 seconds pass).
  bool await(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

}  // namespace
