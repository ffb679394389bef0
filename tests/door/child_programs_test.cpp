#include "door/child_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using door::spawnChild;
using testing_support::runInChild;
using testing_support::TempDir;

// Everything a test changes in the process: environment, working directory
// and the door's call record. The local screen stays off: these tests must
// not draw on the terminal of whoever runs them.
class ChildPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "COMSPEC", "SHELL", "VARNOK_PORT1", "VARNOK_HEADLESS"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value != nullptr ? value : "", value != nullptr});
    }
    setenv("VARNOK_HEADLESS", "1", 1);
    setenv("PATH", (programs_ + ":/usr/bin:/bin").c_str(), 1);
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.path());
  }
  void TearDown() override {
    doorkit::commClose();
    doorkit::callerInfo() = {};
    doorkit::doorSettings() = {};
    std::filesystem::current_path(before_);
    for (const Saved& saved : saved_) {
      if (saved.had) {
        setenv(saved.name, saved.value.c_str(), 1);
      } else {
        unsetenv(saved.name);
      }
    }
  }

  // A shell script on PATH under a lower-case name.
  void program(const std::string& name, const std::string& body) {
    std::string path = programs_ + "/" + name;
    bin_.write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }

  TempDir bin_;
  TempDir work_;
  const std::string programs_ = bin_.path();

 private:
  struct Saved {
    const char* name;
    std::string value;
    bool had;
  };
  std::vector<Saved> saved_;
  std::filesystem::path before_;
};

// A pseudo-terminal pair: the test is the caller on the master side.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~Pty() { close(master); }
  // What arrived from the other side within `milliseconds` of quiet.
  std::string drain(int milliseconds = 300) const {
    std::string bytes;
    pollfd wait{master, POLLIN, 0};
    while (poll(&wait, 1, milliseconds) > 0 && (wait.revents & POLLIN) != 0) {
      char buffer[512];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  // The line settings as every holder of the slave sees them.
  termios settings() const {
    termios result{};
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    tcgetattr(fd, &result);
    close(fd);
    return result;
  }
  int master = -1;
  std::string slave;
};

void takeCall(const std::string& link, std::int32_t baudRate, std::int32_t lockedBaud) {
  setenv("VARNOK_PORT1", link.c_str(), 1);
  doorkit::callerInfo().baudRate = baudRate;
  doorkit::callerInfo().commPort = 1;
  doorkit::doorSettings().lockedBaud = lockedBaud;
  doorkit::commOpen(1);
  doorkit::commSetLine(lockedBaud != 0 ? lockedBaud : baudRate, 8, 0, 1);
}

TEST_F(ChildPrograms, ShellIsComspecOrTheSysopsShell) {
  struct Case {
    const char* comspec;
    const char* shell;
    std::string program;
  } cases[] = {
      {"/usr/bin/zsh", "/bin/bash", "/usr/bin/zsh"},
      {nullptr, "/bin/bash", "/bin/bash"},
      {"", "/bin/bash", "/bin/bash"},
      {"command.com", "/bin/bash", "/bin/bash"},
      {"C:\\DOS\\COMMAND.COM", "/bin/bash", "/bin/bash"},
      {nullptr, nullptr, "/bin/sh"},
  };
  for (const Case& c : cases) {
    c.comspec != nullptr ? setenv("COMSPEC", c.comspec, 1) : unsetenv("COMSPEC");
    c.shell != nullptr ? setenv("SHELL", c.shell, 1) : unsetenv("SHELL");
    door::installShellHook();
    EXPECT_EQ(door::commandInterpreter(), c.program) << (c.comspec ? c.comspec : "unset");
  }
  // The value is the one read at installation.
  setenv("COMSPEC", "/bin/other", 1);
  EXPECT_EQ(door::commandInterpreter(), "/bin/sh");
  EXPECT_TRUE(doorkit::doorSettings().shellHook);
}

TEST_F(ChildPrograms, MissingProgramGivesMinusOneAndLeavesTheLinkAlone) {
  Pty caller;
  takeCall(caller.slave, 9600, 0);
  EXPECT_EQ(spawnChild(0, "NOSUCH.EXE", {"NOSUCH.EXE"}), -1);
  EXPECT_TRUE(doorkit::commIsOpen());
}

TEST_F(ChildPrograms, TheChildTalksToTheCallerAndTheDoorGetsItsLineBack) {
  // The child notes the speed it found, waits for five bytes of the caller,
  // answers, complains on its standard error and leaves the line in a mess.
  program("linktest",
          "stty speed > speed\n"
          "line=$(head -c 5)\n"
          "printf 'got:%s' \"$line\"\n"
          "echo complaint >&2\n"
          "stty 300 cs7 icanon echo 2>/dev/null\n"
          "exit 7\n");
  struct Case {
    std::int32_t baudRate;
    std::int32_t lockedBaud;
    speed_t speed;
    const char* speedText;
  } cases[] = {{9600, 0, B9600, "9600\n"}, {38400, 19200, B19200, "19200\n"}};
  for (const Case& c : cases) {
    Pty caller;
    takeCall(caller.slave, c.baudRate, c.lockedBaud);
    // The caller types only after the child has started to read: the child
    // must wait for the bytes, not find its input empty.
    std::thread typist([&] {
      usleep(200 * 1000);
      (void)!write(caller.master, "hello", 5);
    });
    EXPECT_EQ(spawnChild(0, "LINKTEST.EXE", {"LINKTEST.EXE", "-p1 ABC.QWK"}), 7);
    typist.join();
    EXPECT_EQ(caller.drain(), "got:hello");
    EXPECT_EQ(work_.read("speed"), c.speedText);

    ASSERT_TRUE(doorkit::commIsOpen());
    termios line = caller.settings();
    EXPECT_EQ(cfgetospeed(&line), c.speed);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
    doorkit::commPutByte('Z');
    doorkit::commFlush();  // output goes in runs
    EXPECT_EQ(caller.drain(), "Z");
    (void)!write(caller.master, "Y", 1);
    int byte = -1;
    for (int i = 0; i < 100 && byte < 0; ++i, usleep(10 * 1000)) byte = doorkit::commGetByte();
    EXPECT_EQ(byte, 'Y');
    doorkit::commClose();
  }
}

TEST_F(ChildPrograms, OnATelnetLinkTheDoorRelaysTheChildAndKeepsTheSocket) {
  using namespace std::string_literals;
  // The child reads three bytes of the caller's, answers with a 0xFF and
  // notes what its standard input is.
  program("relaytest",
          "head -c 3 > got\n"
          "printf '\\377x'\n"
          "readlink /proc/self/fd/0 > input\n"
          "exit 3\n");
  int link[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
  doorkit::callerInfo().telnetLink = true;
  takeCall("fd:" + std::to_string(link[1]), 38400, 0);
  ASSERT_TRUE(doorkit::commSpeaksTelnet());
  char socketName[64] = {};
  ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(link[1])).c_str(), socketName,
                     sizeof socketName - 1),
            0);
  // Negotiation and a window report among the caller's bytes, a doubled 0xFF
  // in them.
  const std::string typed =
      "\xff\xfd\x18"
      "a\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0\xff\xff"
      "b"s;
  ASSERT_EQ(write(link[0], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(spawnChild(0, "RELAYTEST", {"RELAYTEST"}), 3);
  EXPECT_EQ(work_.read("got"),
            "a\xff"
            "b");
  EXPECT_NE(work_.read("input"), std::string(socketName) + "\n");
  EXPECT_EQ(work_.read("input").rfind("socket:", 0), 0u);

  // The caller got the offers, the refusal of its request and the child's
  // 0xFF doubled; the door keeps the link.
  ASSERT_TRUE(doorkit::commIsOpen());
  doorkit::commPutByte('Z');
  doorkit::commFlush();  // output goes in runs
  std::string seen;
  pollfd wait{link[0], POLLIN, 0};
  while (seen.find('Z') == std::string::npos && poll(&wait, 1, 2000) > 0) {
    char buffer[256];
    ssize_t got = read(link[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(seen,
            "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f"
            "\xff\xfc\x18\xff\xff"
            "xZ"s);
  doorkit::commClose();
  close(link[0]);
  close(link[1]);
}

TEST_F(ChildPrograms, TheChildsErrorsNeverReachTheCaller) {
  program("talk", "echo OUT; echo ERR >&2\n");
  // The board hands the door the caller's line as its standard input and
  // output, once with standard error on the same line and once with it in
  // a log of the board's.
  struct Case {
    const char* link;
    bool errorToLog;
  } cases[] = {{"stdio", false}, {"fd:20", true}};
  for (const Case& c : cases) {
    Pty caller;
    const std::string log = work_.file("board.log");
    testing_support::ChildExit result = runInChild([&] {
      int slave = open(caller.slave.c_str(), O_RDWR | O_NOCTTY);
      int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 20);
      dup2(c.errorToLog ? logFile : slave, 2);
      takeCall(c.link, 38400, 0);
      int code = spawnChild(0, "TALK", {"TALK"});
      doorkit::commClose();
      _exit(code == 0 ? 0 : 1);
    });
    EXPECT_EQ(result.exitCode, 0) << c.link;
    std::string seen = caller.drain();
    EXPECT_NE(seen.find("OUT"), std::string::npos) << c.link;
    EXPECT_EQ(seen.find("ERR"), std::string::npos) << c.link;
    EXPECT_EQ(work_.read("board.log"), c.errorToLog ? "ERR\n" : "") << c.link;
  }
}

// The de-archiver and the import after the door's hang-up: whatever the
// link, nothing of them reaches the caller, and a device is not opened
// again for the child.
TEST_F(ChildPrograms, AfterTheDoorsHangUpNothingMoreReachesTheCaller) {
  program("import",
          "in=$(readlink /proc/$$/fd/0); echo \"$in\" > input\n"
          "out=$(readlink /proc/$$/fd/1); echo \"$out\" > output\n"
          "head -c 1 >/dev/null\n"
          "echo OUT; echo ERR >&2\n");
  enum Kind { DEVICE, DESCRIPTOR, ALL_THREE_STREAMS, TELNET_SOCKET };
  for (Kind kind : {DEVICE, DESCRIPTOR, ALL_THREE_STREAMS, TELNET_SOCKET}) {
    SCOPED_TRACE(kind);
    std::filesystem::remove(work_.file("input"));
    std::filesystem::remove(work_.file("output"));
    Pty caller;
    int sockets[2] = {-1, -1};
    if (kind == TELNET_SOCKET) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    }
    testing_support::ChildExit result = runInChild([&] {
      std::string link = caller.slave;
      const int slave = open(caller.slave.c_str(), O_RDWR | O_NOCTTY);
      if (kind == DESCRIPTOR) {
        dup2(slave, 20);
        link = "fd:20";
      } else if (kind == ALL_THREE_STREAMS) {
        // A telnet server's pseudo-terminal: standard error too.
        for (int stream : {0, 1, 2}) dup2(slave, stream);
        link = "stdio";
      } else if (kind == TELNET_SOCKET) {
        dup2(sockets[1], 20);
        close(sockets[0]);
        close(sockets[1]);
        doorkit::callerInfo().telnetLink = true;
        link = "fd:20";
      }
      close(slave);
      takeCall(link, 38400, 0);
      doorkit::commHangUp();
      const int code = spawnChild(0, "IMPORT", {"IMPORT"});
      doorkit::doorPutString("Upload Successful!\n");
      _exit(code == 0 && doorkit::commCallOver() ? 0 : 1);
    });
    EXPECT_EQ(result.exitCode, 0);
    std::string seen = caller.drain();
    if (kind == TELNET_SOCKET) {
      close(sockets[1]);
      char buffer[512];
      for (ssize_t got; (got = read(sockets[0], buffer, sizeof buffer)) > 0;) {
        seen.append(buffer, static_cast<std::size_t>(got));
      }
      close(sockets[0]);
    }
    for (const char* text : {"OUT", "ERR", "Upload"}) {
      EXPECT_EQ(seen.find(text), std::string::npos) << text << " in " << seen;
    }
    EXPECT_EQ(work_.read("input"), "/dev/null\n");
    EXPECT_EQ(work_.read("output"), "/dev/null\n");
  }
}

TEST_F(ChildPrograms, TheShellRunsOnTheLocalTerminalOnly) {
  program("sysopshell", "echo shell on $(tty); echo ERR >&2; touch ran\n");
  unsetenv("COMSPEC");
  setenv("SHELL", (programs_ + "/sysopshell").c_str(), 1);
  door::installShellHook();
  enum Terminal { OWN, CALLERS, NONE };
  struct Case {
    Terminal terminal;
    bool runs;
  } cases[] = {{OWN, true}, {CALLERS, false}, {NONE, false}};
  for (const Case& c : cases) {
    std::filesystem::remove(work_.file("ran"));
    Pty local;
    Pty caller;
    testing_support::ChildExit result = runInChild([&] {
      setsid();  // no controlling terminal, until one is opened
      if (c.terminal != NONE) {
        int tty = open((c.terminal == OWN ? local : caller).slave.c_str(), O_RDWR);
        (void)tty;
      }
      takeCall(caller.slave, 38400, 0);
      doorkit::doorSettings().shellHook();
      _exit(doorkit::commIsOpen() ? 0 : 1);
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(std::filesystem::exists(work_.file("ran")), c.runs) << c.terminal;
    const std::string onLocal = local.drain();
    EXPECT_EQ(onLocal.find("shell on") != std::string::npos, c.runs);
    EXPECT_EQ(onLocal.find("ERR") != std::string::npos, c.runs);
    EXPECT_EQ(caller.drain(), "");
  }
}

}  // namespace
