// The door kit on real terminals: doorprobe run on a pseudo-terminal that is
// both its controlling terminal and the caller's link (a telnet server's
// set-up), and at a sysop's terminal emulated by tmux, where what matters is
// what stays readable on the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/log_stamps.h"
#include "support/sysop_terminal.h"
#include "support/temp_dir.h"

namespace {

using testing_support::hasLine;
using testing_support::shellQuoted;
using testing_support::SysopTerminal;
using testing_support::TempDir;
using testing_support::tmuxInstalled;
using testing_support::waitUntil;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Configuration lines 1 to 5 (CR LF), then the hub's lines 6 to 8.
std::string config(const std::string& kind, const std::string& dropDirectory) {
  return kind + "\r\n" + dropDirectory + "\r\nVarnok\r\n\r\n0\r\nmain\r\nnode\r\nHUB\r\n";
}

// DOOR.SYS for a remote call on port 1 at 19200 bit/s, node 3, ANSI on,
// 45 minutes.
std::string doorSys() {
  std::vector<std::string> lines(36, "");
  lines[0] = "COM1:";
  lines[1] = "19200";
  lines[3] = "3";
  lines[9] = "Nina Kestrel";
  lines[18] = "45";
  lines[19] = "GR";
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// DOOR32.SYS: connection type, handle, minutes left; node 3, ANSI on.
std::string door32Sys(const std::string& type, const std::string& handle,
                      const std::string& minutes) {
  return type + "\r\n" + handle + "\r\n0\r\nBoard\r\n7\r\nNina Kestrel\r\nNightjar\r\n20\r\n" +
         minutes + "\r\n1\r\n3\r\n";
}

// ---------------------------------------------------------------------------
// The caller's pseudo-terminal as the door's controlling terminal
// ---------------------------------------------------------------------------

// doorprobe in a new session whose controlling terminal is a fresh
// pseudo-terminal, holding it as standard input and output, and as standard
// error too unless `errorFile` names a file for it. The test is the caller on
// the master side; the probe's caller record goes to RECORD in `dir`.
class DoorOnItsTerminal {
 public:
  DoorOnItsTerminal(const TempDir& dir, const std::vector<std::string>& args,
                    const Environment& environment, const char* errorFile)
      : dir_(dir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slavePath = ptsname(master_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int slave = open(slavePath.c_str(), O_RDWR);
      if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(96);
      close(master_);
      if (chdir(dir.path().c_str()) != 0) _exit(99);
      dup2(slave, 0);
      dup2(slave, 1);
      if (errorFile != nullptr) {
        int error = open(errorFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(error, 2);
      } else {
        dup2(slave, 2);
      }
      // A terminal the door could draw on, were it to make the mistake.
      setenv("TERM", "xterm", 1);
      unsetenv("VARNOK_HEADLESS");
      setenv("DOORPROBE_RECORD", "RECORD", 1);
      // Console text in a file or the log keeps its PC bytes in this locale.
      setenv("LC_ALL", "C", 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(DOORPROBE_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(DOORPROBE_PATH, argv.data());
      _exit(98);
    }
  }
  ~DoorOnItsTerminal() {
    if (pid_ > 0 && exitCode_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    hangUp();
  }
  DoorOnItsTerminal(const DoorOnItsTerminal&) = delete;
  DoorOnItsTerminal& operator=(const DoorOnItsTerminal&) = delete;

  bool started() const { return master_ >= 0 && pid_ > 0; }
  void send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // Collects what the door sends until its record holds `text`.
  bool waitForRecord(const std::string& text) {
    bool found = waitUntil([&] {
      collect();
      return dir_.read("RECORD").find(text) != std::string::npos;
    });
    collect();  // what was sent before the record was written
    return found;
  }
  // Collects what the door sends until it ends; its exit code (-1 after a
  // signal, -2 while it still runs after ten seconds).
  int finish() {
    waitUntil([&] {
      collect();
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    });
    collect();
    return exitCode_;
  }
  // Everything the caller has received.
  const std::string& received() const { return received_; }

 private:
  void collect() {
    if (master_ < 0) return;
    pollfd entry{master_, POLLIN, 0};
    while (poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0) {
      char buffer[4096];
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  const TempDir& dir_;
  int master_ = -1;
  pid_t pid_ = -1;
  int exitCode_ = -2;
  std::string received_;
};

struct LinkCase {
  const char* what;
  Environment environment;
  const char* dropFile;
  std::string dropContent;
  const char* configKind;
};

const std::vector<LinkCase>& linkCases() {
  static const std::vector<LinkCase> cases = {
      {"VARNOK_PORT1=stdio", {{"VARNOK_PORT1", "stdio"}}, "DOOR.SYS", doorSys(), "GAP"},
      {"fd:0 from DOOR32.SYS", {}, "DOOR32.SYS", door32Sys("2", "0", "45"), "DOOR32"},
  };
  return cases;
}

// The caller gets exactly what the door sent through its output engine: the
// probe's echo of each key, and the colour reset at exit. No screen, no
// status line, no second echo; and the caller's F7 and Esc-d are the
// caller's bytes, not sysop keys.
TEST(DoorOnTheCallersTerminal, CallerGetsOnlyTheDoorsOutputAndNoSysopKeys) {
  for (const LinkCase& c : linkCases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("VRNK1.CFG", config(c.configKind, ""));
    dir.write(c.dropFile, c.dropContent);
    DoorOnItsTerminal door(dir, {"--keys", "VRNK1.CFG"}, c.environment, "ERRORS");
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.waitForRecord("commPort=1\n")) << dir.read("ERRORS");

    const std::string typed =
        "x\x1b[18~\x1b"
        "dq";
    for (char key : typed) {
      door.send(std::string(1, key));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(door.finish(), 0);
    EXPECT_EQ(door.received(), typed + "\x1b[0;37;40m");

    const std::string record = dir.read("RECORD");
    EXPECT_NE(record.find("key=120\nkey=27\nkey=91\nkey=49\nkey=56\nkey=126\nkey=27\nkey=100\n"
                          "key=113\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("key=113\ntimeLimit=45\n"), std::string::npos) << record;
    EXPECT_FALSE(std::filesystem::exists(dir.file("SHELL.RAN")));
    EXPECT_EQ(dir.read("ERRORS"), "");
  }
}

// Console messages with standard output on the caller's terminal: standard
// error when it is elsewhere, VARNOK.LOG in the hub directory when it is the
// caller's too. Start-up failures before the link is open follow the same
// rule, and so does the carrier report of a caller who hangs up.
TEST(DoorOnTheCallersTerminal, ConsoleMessagesNeverReachTheCaller) {
  struct Case {
    const char* what;
    const char* errorFile;  // nullptr: standard error is the caller's too
    std::vector<std::string> args;
    bool hangUp;
    int exitCode;
    std::string message;
    std::string node;
  } cases[] = {
      {"start-up error, standard error elsewhere",
       "ERRORS",
       {"VRNK1.CFG", "16"},
       false,
       1,
       "\xfe ERROR: Invalid Nonstandard IRQ!\a\a\n",
       ""},
      {"start-up error, all three on the terminal",
       nullptr,
       {"VRNK1.CFG", "16"},
       false,
       1,
       "\xfe ERROR: Invalid Nonstandard IRQ!",
       "3"},
      {"missing configuration, all three on the terminal",
       nullptr,
       {"NOSUCH.CFG"},
       false,
       1,
       "\xfe ERROR: Unable to open file: NOSUCH.CFG!",
       "?"},
      {"hang-up, standard error elsewhere",
       "ERRORS",
       {"--keys", "VRNK1.CFG"},
       true,
       0,
       "\nCarrier Lost!!!!!\n\a\a",
       ""},
      {"hang-up, all three on the terminal",
       nullptr,
       {"--keys", "VRNK1.CFG"},
       true,
       0,
       "Carrier Lost!!!!!",
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("VRNK1.CFG", config("GAP", ""));
    dir.write("DOOR.SYS", doorSys());
    DoorOnItsTerminal door(dir, c.args, {{"VARNOK_PORT1", "stdio"}}, c.errorFile);
    ASSERT_TRUE(door.started());
    std::string echoed;
    if (c.hangUp) {
      ASSERT_TRUE(door.waitForRecord("commPort=1\n"));
      door.send("x");
      ASSERT_TRUE(door.waitForRecord("key=120\n"));
      echoed = door.received();
      EXPECT_EQ(echoed, "x");
      door.hangUp();
    }
    EXPECT_EQ(door.finish(), c.exitCode);
    EXPECT_EQ(door.received(), echoed);
    if (c.errorFile != nullptr) {
      EXPECT_EQ(dir.read(c.errorFile), c.message);
      EXPECT_FALSE(std::filesystem::exists(dir.file("VARNOK.LOG")));
    } else {
      const std::string log = dir.read("VARNOK.LOG");
      EXPECT_EQ(testing_support::withoutStamps(log), "node " + c.node + ": " + c.message + "\n")
          << log;
    }
  }
}

// ---------------------------------------------------------------------------
// At the sysop's terminal (tmux)
// ---------------------------------------------------------------------------

// doorprobe with `probeArgs` at the sysop's terminal, without VARNOK_HEADLESS.
std::string probeCommand(const std::string& probeArgs) {
  return "env -u VARNOK_HEADLESS " + shellQuoted(DOORPROBE_PATH) + " " + probeArgs;
}

const char* const SQUARE_BULLET = "\u25a0";

TEST(DoorAtTheSysopsTerminal, StartUpErrorIsReadableAfterTheDoorEnds) {
  if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  SysopTerminal terminal(dir, probeCommand("nosuch.cfg"), true);
  EXPECT_EQ(terminal.exitCode(), 1);
  terminal.waitForScreen("NOSUCH.CFG!");
  const std::string screen = terminal.screen();
  EXPECT_TRUE(
      hasLine(screen, SQUARE_BULLET + std::string(" ERROR: Unable to open file: NOSUCH.CFG!")))
      << screen;
}

// A local logon typed as at any prompt, then the sysop's shell key and a
// fatal error while the screen is drawn: the notes printed on the console
// around them stay on the terminal, and the shell gets a terminal a shell
// can use.
TEST(DoorAtTheSysopsTerminal, LocalLogonShellAndFatalErrorLeaveReadableLines) {
  if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.write("VRNK1.CFG", config("GAP", "nowhere"));
  SysopTerminal terminal(dir, probeCommand("--keys VRNK1.CFG local"), true);
  ASSERT_TRUE(terminal.waitForScreen("Please enter your name:")) << terminal.screen();
  terminal.keys("Sysoq BSpace 'p Name' Enter");
  ASSERT_TRUE(terminal.waitForScreen("[HOME] For Help")) << terminal.screen();
  terminal.keys("M-d");
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir.file("SHELL.RAN")); }));
  EXPECT_EQ(dir.read("SHELL.RAN"), "canonical=1 echo=1\n");
  ASSERT_TRUE(terminal.waitForScreen("[HOME] For Help")) << terminal.screen();
  terminal.keys("'!'");
  EXPECT_EQ(terminal.exitCode(), 1);
  terminal.waitForScreen("stopped!");

  const std::string screen = terminal.screen();
  const std::string bullet = SQUARE_BULLET;
  for (const std::string& line :
       {bullet + " Local Logon", bullet + " Please enter your name: Sysop Name",
        std::string("userName=Sysop Name"), std::string("Type EXIT to return to the door....."),
        bullet + " ERROR: doorprobe stopped!"}) {
    EXPECT_TRUE(hasLine(screen, line)) << line << "\n" << screen;
  }
}

TEST(DoorAtTheSysopsTerminal, TimeLimitMessageIsDrawnBeforeTheDoorEnds) {
  if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.write("VRNK1.CFG", config("DOOR32", ""));
  dir.write("DOOR32.SYS", door32Sys("0", "0", "0"));
  // Without the alternate screen the last frame drawn stays in the pane.
  SysopTerminal terminal(dir, probeCommand("--keys VRNK1.CFG"), false);
  EXPECT_EQ(terminal.exitCode(), 0);
  EXPECT_TRUE(terminal.waitForScreen("Sorry, your time has expired!")) << terminal.screen();
}

}  // namespace
