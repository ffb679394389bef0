// bin/hslink against lrzsz on the caller's side of a pseudo-terminal, and
// its local exchange at the console.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "bin/bin_support.h"
#include "door/child_programs.h"
#include "doorkit/door_state.h"
#include "doorkit/serial_port.h"
#include "support/process_table.h"
#include "support/temp_dir.h"

namespace {

using bin_testing::binProgram;
using bin_testing::entries;
using bin_testing::finish;
using bin_testing::Launch;
using bin_testing::run;
using bin_testing::start;
using testing_support::TempDir;

namespace fs = std::filesystem;

std::string randomBytes(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// The hub seen by the door: a work directory holding the packet, and the
// caller's own directory on the far side of a pseudo-terminal.
class Hslink : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_);
    fs::create_directories(callerSide_);
    packet_ = randomBytes(150000, 1);
    hub_.write("WORK1/ABC.QWK", packet_);
    openLine();
  }
  void TearDown() override { close(master_); }

  // A fresh line: nothing left of an earlier session (a receiver's cancel,
  // say) may reach the next one.
  void openLine() {
    if (master_ >= 0) close(master_);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slaveName_ = ptsname(master_);
  }

  // The caller's terminal program: lrzsz with the master side as its line.
  pid_t caller(const std::string& script) {
    Launch launch;
    launch.argv = {"sh", "-c", script};
    launch.directory = callerSide_;
    launch.input = launch.output = master_;
    return start(launch);
  }
  // hslink run by hand, the slave side (raw, as the door leaves it) as its
  // standard input and output, its standard error to `errors` (-1: none).
  pid_t hslink(const std::string& waitSeconds, int errors = -1) {
    int slave = open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    Launch launch;
    launch.argv = {binProgram("hslink"), "-p1", "ABC.QWK"};
    launch.directory = work_;
    launch.environment = {{"VARNOK_REPLY_WAIT", waitSeconds}};
    launch.input = launch.output = slave;
    launch.error = errors;
    pid_t pid = start(launch);
    close(slave);
    return pid;
  }
  // Waits (up to ten seconds) until the file of the reply being received
  // holds at least `bytes`.
  bool uploadUnderWay(const std::string& name, std::uintmax_t bytes) const {
    for (int i = 0; i < 1000; ++i, usleep(10 * 1000)) {
      for (const std::string& entry : entries(work_)) {
        std::error_code error;
        std::uintmax_t size = fs::file_size(fs::path(work_) / entry / name, error);
        if (!error && size >= bytes) return true;
      }
    }
    return false;
  }

  TempDir hub_;
  const std::string work_ = hub_.file("WORK1");
  TempDir callerDir_;
  const std::string callerSide_ = callerDir_.path();
  std::string packet_;
  int master_ = -1;
  std::string slaveName_;
};

// The caller's side needs lrzsz as much as hslink does.
#define REQUIRE_LRZSZ()                                               \
  do {                                                                \
    std::string reason = bin_testing::missing({"sz", "rz"}, "lrzsz"); \
    if (!reason.empty()) GTEST_SKIP() << reason;                      \
  } while (false)

TEST_F(Hslink, TheDoorSendsThePacketAndReceivesTheReply) {
  REQUIRE_LRZSZ();
  // Through the door's own child layer: HSLINK.EXE found along PATH, the
  // caller's link handed to it and taken back afterwards.
  const std::string reply = randomBytes(7000, 2);
  callerDir_.write("abc.rep", reply);
  const char* path = std::getenv("PATH");
  const std::string savedPath = path != nullptr ? path : "";
  setenv("PATH", (std::string(BIN_DIR) + ":" + savedPath).c_str(), 1);
  setenv("VARNOK_REPLY_WAIT", "3", 1);
  setenv("VARNOK_PORT1", slaveName_.c_str(), 1);
  setenv("VARNOK_HEADLESS", "1", 1);
  doorkit::callerInfo().baudRate = 38400;
  doorkit::callerInfo().commPort = 1;
  doorkit::commOpen(1);
  doorkit::commSetLine(38400, 8, 0, 1);
  const fs::path before = fs::current_path();
  fs::current_path(work_);

  pid_t far = caller("rz -q -b && sz -q -b abc.rep");
  const int code = door::spawnChild(0, "HSLINK.EXE", {"HSLINK.EXE", "-p1 ABC.QWK"});
  EXPECT_EQ(finish(far), 0);

  fs::current_path(before);
  EXPECT_TRUE(doorkit::commIsOpen());
  doorkit::commClose();
  doorkit::callerInfo() = {};
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("VARNOK_PORT1");

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(callerDir_.read("ABC.QWK") == packet_) << "packet not delivered whole";
  EXPECT_TRUE(hub_.read("WORK1/abc.rep") == reply) << "reply not received whole";
  EXPECT_EQ(entries(work_), (std::vector<std::string>{"ABC.QWK", "abc.rep"}));
}

TEST_F(Hslink, NoReplyIsNoFailureAndABrokenOffOneIsDropped) {
  REQUIRE_LRZSZ();
  // A caller who only downloads, and one whose upload breaks off half way
  // (the line drops): the packet was sent, and no part of a reply is left;
  // the broken-off reply is reported as dropped.
  callerDir_.write("big.rep", randomBytes(30 << 20, 3));
  struct Case {
    const char* script;
    bool breakOff;
    int code;
  } cases[] = {{"rz -q -b; exec sleep 30", false, 0},
               {"rz -q -b && exec sz -q -b big.rep", true, 12}};
  for (const Case& c : cases) {
    fs::remove(callerSide_ + "/ABC.QWK");
    openLine();
    pid_t door = hslink("1");
    pid_t far = caller(c.script);
    if (c.breakOff) {
      // Killed (no cancel sent) once the upload is well under way.
      ASSERT_TRUE(uploadUnderWay("big.rep", 1u << 20));
      kill(far, SIGKILL);
    }
    EXPECT_EQ(finish(door, 20), c.code) << c.script;
    kill(far, SIGKILL);
    finish(far);
    EXPECT_TRUE(callerDir_.read("ABC.QWK") == packet_) << "packet not delivered whole";
    EXPECT_EQ(entries(work_), std::vector<std::string>{"ABC.QWK"}) << c.script;
  }
}

// The caller's receiver is asked to replace a packet of the same name that it
// still holds; one that skips it all the same (rz -p protects existing
// files) has not taken the packet, which hslink reports, going on to receive
// the reply.
TEST_F(Hslink, APacketTheCallersReceiverSkipsIsNotSent) {
  REQUIRE_LRZSZ();
  const std::string reply = randomBytes(6000, 5);
  callerDir_.write("abc.rep", reply);
  struct Case {
    const char* receiver;
    int code;
    bool replaced;
  } cases[] = {{"rz -b", 0, true}, {"rz -b -p", 11, false}};
  for (const Case& c : cases) {
    callerDir_.write("ABC.QWK", "an older packet");
    fs::remove(work_ + "/abc.rep");
    openLine();
    TempDir logs;
    std::FILE* errors = std::fopen(logs.file("errors").c_str(), "w+");
    ASSERT_NE(errors, nullptr);
    pid_t door = hslink("20", fileno(errors));
    pid_t far = caller(std::string(c.receiver) + " && exec sz -q -b abc.rep");
    EXPECT_EQ(finish(door, 60), c.code) << c.receiver;
    EXPECT_EQ(finish(far), 0) << c.receiver;
    const std::string said = bin_testing::slurp(errors);
    EXPECT_EQ(callerDir_.read("ABC.QWK") == packet_, c.replaced) << c.receiver;
    EXPECT_TRUE(hub_.read("WORK1/abc.rep") == reply) << c.receiver << ": reply not received";
    EXPECT_EQ(entries(work_), (std::vector<std::string>{"ABC.QWK", "abc.rep"})) << c.receiver;
    if (c.replaced) {
      EXPECT_NE(said.find("hslink: ABC.QWK sent\n"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said.find("ABC.QWK sent"), std::string::npos) << said;
      EXPECT_NE(said.find("hslink: ABC.QWK was skipped by the caller's receiver"),
                std::string::npos)
          << said;
    }
  }
}

// hslink's own receiver killed in the middle of an upload (a signal from the
// line, as SIGPIPE when the caller's side goes): the part that came is
// neither reported received nor left where the door would import it.
TEST_F(Hslink, AnUploadCutShortByASignalIsNotReceived) {
  REQUIRE_LRZSZ();
  callerDir_.write("big.rep", randomBytes(30 << 20, 6));
  for (int signal : {SIGPIPE, SIGKILL}) {
    fs::remove(callerSide_ + "/ABC.QWK");
    openLine();
    TempDir logs;
    std::FILE* errors = std::fopen(logs.file("errors").c_str(), "w+");
    ASSERT_NE(errors, nullptr);
    pid_t door = hslink("20", fileno(errors));
    pid_t far = caller("rz -q -b && exec sz -q -b big.rep");
    ASSERT_TRUE(uploadUnderWay("big.rep", 1u << 20));
    const std::vector<pid_t> receivers = testing_support::processesWorkingIn(work_, "rz");
    ASSERT_EQ(receivers.size(), 1u);
    kill(receivers[0], signal);
    EXPECT_EQ(finish(door, 30), 12) << strsignal(signal);
    kill(far, SIGKILL);
    finish(far);
    const std::string said = bin_testing::slurp(errors);
    EXPECT_EQ(said.find("big.rep received"), std::string::npos) << said;
    EXPECT_NE(said.find(" of 31457280 bytes): dropped"), std::string::npos) << said;
    EXPECT_TRUE(callerDir_.read("ABC.QWK") == packet_) << "packet not delivered whole";
    EXPECT_EQ(entries(work_), std::vector<std::string>{"ABC.QWK"}) << strsignal(signal);
  }
}

TEST_F(Hslink, WithoutAPacketTheCallersReplyIsStillReceived) {
  REQUIRE_LRZSZ();
  // The caller collected the packet on an earlier call and the builder has
  // made none since: nothing to send, but the replies still come in. hslink
  // goes on as soon as the caller has ended the session, long before the
  // waiting time is up, also when the caller's closing "OO" never arrives
  // (lrzsz's sender can flush it away as it exits).
  fs::remove(work_ + "/ABC.QWK");
  const std::string reply = randomBytes(5000, 4);
  callerDir_.write("abc.rep", reply);
  const char* callers[] = {
      "exec sz -q -b abc.rep",
      "sz -q -b abc.rep | perl -e 'while (sysread STDIN, $b, 65536) { syswrite STDOUT, $b if $b ne "
      "\"OO\" }'",
  };
  for (const char* script : callers) {
    fs::remove(work_ + "/abc.rep");
    openLine();
    pid_t door = hslink("60");
    pid_t far = caller(script);
    EXPECT_EQ(finish(door, 5), 0) << script;
    EXPECT_EQ(finish(far), 0) << script;
    EXPECT_TRUE(hub_.read("WORK1/abc.rep") == reply) << script;
    EXPECT_EQ(entries(work_), std::vector<std::string>{"abc.rep"}) << script;
  }
  EXPECT_EQ(entries(callerSide_), std::vector<std::string>{"abc.rep"});
}

TEST_F(Hslink, NothingIsSentWithWrongArguments) {
  fs::create_directories(work_ + "/DIR.QWK");
  struct Case {
    std::vector<std::string> arguments;
    int code;
  } cases[] = {
      {{"-p1", "DIR.QWK"}, 1},  // a packet that is not a file
      {{}, 2},
      {{"-p1"}, 2},
      {{"ABC.QWK"}, 2},
      {{"-pX", "ABC.QWK"}, 2},
      {{"-x", "ABC.QWK"}, 2},
      {{"-p1", "ABC.QWK", "MORE.QWK"}, 2},
  };
  for (const Case& c : cases) {
    Launch launch;
    launch.argv = {binProgram("hslink")};
    launch.argv.insert(launch.argv.end(), c.arguments.begin(), c.arguments.end());
    launch.directory = work_;
    bin_testing::Result result = run(launch);
    EXPECT_EQ(result.exitCode, c.code) << result.errors;
    EXPECT_EQ(result.output, "");  // not a byte on the caller's line
  }
}

TEST_F(Hslink, AtTheConsoleThePacketAndReplyGoThroughTheExchangeFolder) {
  struct Case {
    const char* name;
    bool folderSet;
    bool packet;
    const char* waitingReply;  // name in the folder, or nullptr
    int code;
    bool replyTaken;
    // A packet of an earlier call still in the folder: never replaced.
    const char* uncollected = nullptr;
  } cases[] = {
      {"reply in small letters", true, true, "abc.rep", 0, true},
      {"no reply waiting", true, true, nullptr, 0, false},
      {"folder from the hub", false, true, "ABC.REP", 0, true},
      {"no packet: the reply is still taken", true, false, "ABC.REP", 0, true},
      {"the last packet not collected", true, true, "ABC.REP", 10, true, "ABC.QWK"},
      {"the last packet in small letters", false, true, nullptr, 10, false, "abc.qwk"},
  };
  for (const Case& c : cases) {
    TempDir hub;
    const std::string work = hub.file("WORK1");
    const std::string folder = c.folderSet ? hub.file("exchange/new") : hub.file("LOCAL");
    fs::create_directories(work);
    if (c.packet) hub.write("WORK1/ABC.QWK", packet_);
    const std::string inFolder = fs::relative(folder, hub.path()).string() + "/";
    if (c.waitingReply != nullptr) {
      fs::create_directories(folder);
      hub.write(inFolder + c.waitingReply, "reply");
    }
    if (c.uncollected != nullptr) {
      fs::create_directories(folder);
      hub.write(inFolder + c.uncollected, "the last packet");
    }
    Launch launch;
    launch.argv = {binProgram("hslink"), "-p0", "ABC.QWK"};
    launch.directory = work;
    if (c.folderSet) {
      launch.environment = {{"VARNOK_LOCAL_DIR", folder}};
    } else {
      launch.unset = {"VARNOK_LOCAL_DIR"};
    }
    bin_testing::Result result = run(launch);
    EXPECT_EQ(result.exitCode, c.code) << c.name << ": " << result.errors;
    if (c.uncollected != nullptr) {
      EXPECT_EQ(hub.read(inFolder + c.uncollected), "the last packet") << c.name;
      EXPECT_EQ(entries(folder), std::vector<std::string>{c.uncollected}) << c.name;
    } else if (c.packet) {
      EXPECT_TRUE(hub.read(inFolder + "ABC.QWK") == packet_) << c.name;
    }
    EXPECT_EQ(hub.read("WORK1/ABC.REP"), c.replyTaken ? "reply" : "") << c.name;
    if (c.waitingReply != nullptr) {
      EXPECT_EQ(fs::exists(fs::path(folder) / c.waitingReply), !c.replyTaken) << c.name;
    }
    // Nothing half-written is left in the folder.
    if (fs::exists(folder)) {
      for (const std::string& name : entries(folder)) EXPECT_NE(name[0], '.') << c.name;
    }
  }
}

}  // namespace
