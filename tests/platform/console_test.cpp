// Where console messages land, decided from the files the standard streams
// are and the caller's link reaches, and how they look there. Each case runs
// in a child process, which arranges its own standard streams.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/caller_link.h"
#include "support/log_stamps.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using testing_support::runInChild;
using testing_support::TempDir;
using testing_support::withoutStamps;

// The child's standard output and error: files OUT and ERR in `dir`, or ERR
// the same file as OUT.
void useFiles(const TempDir& dir, bool errorIsOutput) {
  int out = open(dir.file("OUT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, STDOUT_FILENO);
  if (errorIsOutput) {
    dup2(out, STDERR_FILENO);
  } else {
    int error = open(dir.file("ERR").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(error, STDERR_FILENO);
  }
}

void clearLinkVariables() {
  for (const char* name : {"VARNOK_PORT1", "VARNOK_PORT2", "VARNOK_PORT3", "VARNOK_PORT4"}) {
    unsetenv(name);
  }
}

// Both ways of printing on the console.
void printBoth() {
  platform::consoleWrite("\xfe one\a\n");
  platform::consolePrintf("two %d\n", 2);
}

TEST(Console, MessagesKeepOffEveryFileTheCallersLinkReaches) {
  const std::string both = "\xfe one\a\ntwo 2\n";
  struct Case {
    const char* what;
    bool errorIsOutput;
    std::function<void()> arrange;  // runs with the streams in place
    const char* target;             // OUT, ERR or VARNOK.LOG
  } cases[] = {
      {"no link", false, [] {}, "OUT"},
      {"a link on the process's own streams", false, [] { setenv("VARNOK_PORT1", "stdio", 1); },
       "ERR"},
      {"a link on a descriptor of standard output", false,
       [] { setenv("VARNOK_PORT4", ("fd:" + std::to_string(dup(STDOUT_FILENO))).c_str(), 1); },
       "ERR"},
      {"a link opened on standard output, no longer named", false,
       [] {
         std::string reason;
         auto link = platform::CallerLink::open("fd:" + std::to_string(dup(STDOUT_FILENO)), reason);
         if (!link) _exit(5);
       },
       "ERR"},
      {"the caller has both streams", true, [] { setenv("VARNOK_PORT2", "stdio", 1); },
       "VARNOK.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto result = runInChild([&] {
      clearLinkVariables();
      setenv("LC_ALL", "C", 1);  // the bytes as written; see the UTF-8 case below
      useFiles(dir, c.errorIsOutput);
      c.arrange();
      platform::setConsoleLog(dir.path(), 7);
      printBoth();
    });
    EXPECT_EQ(result.exitCode, 0);
    for (const char* file : {"OUT", "ERR", "VARNOK.LOG"}) {
      if (std::string(file) != c.target) {
        EXPECT_EQ(dir.read(file), "") << file;
      }
    }
    if (std::string(c.target) != "VARNOK.LOG") {
      EXPECT_EQ(dir.read(c.target), both);
      continue;
    }
    // One line per line of text, after the date, time and node; the bell is
    // left out and the PC characters are kept as they are.
    const std::string log = dir.read("VARNOK.LOG");
    EXPECT_EQ(withoutStamps(log), "node 7: \xfe one\nnode 7: two 2\n") << log;
  }
}

TEST(Console, LogLeavesOutBlankLinesAndMarksAnUnknownNode) {
  TempDir dir;
  auto result = runInChild([&] {
    clearLinkVariables();
    setenv("LC_ALL", "C", 1);
    useFiles(dir, true);
    setenv("VARNOK_PORT1", "stdio", 1);
    platform::setConsoleLog(dir.path(), 0);
    platform::consoleWrite("\nCarrier Lost!!!!!\n\a\a");
    platform::fatalError("\xfe ERROR: Unable to open file: X.CFG!\a\a\n");
  });
  EXPECT_EQ(result.exitCode, 1);
  const std::string log = dir.read("VARNOK.LOG");
  EXPECT_EQ(withoutStamps(log),
            "node ?: Carrier Lost!!!!!\nnode ?: \xfe ERROR: Unable to open file: X.CFG!\n")
      << log;
  EXPECT_EQ(dir.read("OUT"), "");
}

// A file, a pipe or the log holds what a terminal would show in a UTF-8
// locale; in any other locale it keeps the PC bytes, since a terminal's
// substitutes ("?") would lose them for nothing.
TEST(Console, FilesGetUtf8TextInAUtf8LocaleAndThePcBytesElsewhere) {
  const std::string written = "\xfe one \xc9\xcd\xbb caf\x82\a\n";
  struct Case {
    const char* locale;
    bool logged;  // the caller has both standard streams
    std::string seen;
  } cases[] = {
      {"C.UTF-8", false, "\u25a0 one \u2554\u2550\u2557 caf\u00e9\a\n"},
      {"C", false, written},
      {"C.UTF-8", true, "node 2: \u25a0 one \u2554\u2550\u2557 caf\u00e9\n"},
      {"C", true, "node 2: \xfe one \xc9\xcd\xbb caf\x82\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.logged ? ", log" : ", file"));
    TempDir dir;
    auto result = runInChild([&] {
      clearLinkVariables();
      setenv("LC_ALL", c.locale, 1);
      useFiles(dir, c.logged);
      if (c.logged) setenv("VARNOK_PORT1", "stdio", 1);
      platform::setConsoleLog(dir.path(), 2);
      platform::consoleWrite(written);
    });
    EXPECT_EQ(result.exitCode, 0);
    if (c.logged) {
      EXPECT_EQ(withoutStamps(dir.read("VARNOK.LOG")), c.seen);
    } else {
      EXPECT_EQ(dir.read("OUT"), c.seen);
    }
  }
  // The builder's job log is written the same way.
  TempDir dir;
  auto result = runInChild([&] {
    setenv("LC_ALL", "C.UTF-8", 1);
    useFiles(dir, false);
    platform::consoleWriteOn(stderr, written);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(dir.read("ERR"), cases[0].seen);
}

// A line of standard input, when it is a file or a pipe: its end is not
// kept, nothing after it is taken, and with echo the console shows it as a
// terminal would have.
TEST(Console, ReadsOneLineOfItsInputAndEchoesItWhenAsked) {
  struct Case {
    const char* what;
    std::string input;
    bool echo;
    std::string printed;  // each read's line, or <end>, then the console
  } cases[] = {
      {"two lines, echoed", "Nina Kestrel\nnext\n", true,
       "[Nina Kestrel][next]<end>|Nina Kestrel\nnext\n"},
      {"CR LF ends, not echoed", "y\r\n\r\n", false, "[y][]<end>|"},
      {"a last line without its end is echoed with one", "no end", true, "[no end]<end>|no end\n"},
      {"nothing at all", "", true, "<end>|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("IN", c.input);
    auto result = runInChild([&] {
      clearLinkVariables();
      setenv("LC_ALL", "C", 1);
      int input = open(dir.file("IN").c_str(), O_RDONLY);
      dup2(input, STDIN_FILENO);
      useFiles(dir, false);
      std::string reads;
      std::string line;
      while (platform::consoleReadLine(line, c.echo)) reads += "[" + line + "]";
      std::fprintf(stderr, "%s<end>|", reads.c_str());
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(dir.read("ERR") + dir.read("OUT"), c.printed);
  }
}

// Whether a read would find something at once: not while a pipe is open and
// empty, yes once a line or the end of the input is there.
TEST(Console, InputWaitingSeesALineOrTheEnd) {
  auto result = runInChild([] {
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    std::string seen;
    seen += platform::consoleInputWaiting() ? "waiting " : "empty ";
    if (write(fds[1], "y\n", 2) != 2) _exit(3);
    seen += platform::consoleInputWaiting() ? "waiting " : "empty ";
    std::string line;
    platform::consoleReadLine(line);
    seen += platform::consoleInputWaiting() ? "waiting " : "empty ";
    close(fds[1]);
    seen += platform::consoleInputWaiting() ? "waiting" : "empty";
    std::printf("%s", seen.c_str());
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "empty waiting empty waiting");
}

// At a terminal the PC characters are shown in the terminal's character set
// (the locale's); control codes keep acting as controls.
TEST(Console, TerminalShowsThePcCharacterSetInItsOwn) {
  struct Case {
    const char* locale;
    std::string shown;
  } cases[] = {
      {"C.UTF-8", "\u25a0 \u2554\u2550\u2557 caf\u00e9\a\r\n"},
      {"C", "? ??? caf?\a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    auto result = runInChild([&] {
      clearLinkVariables();
      setenv("LC_ALL", c.locale, 1);
      int terminal = open(slave.c_str(), O_RDWR | O_NOCTTY);
      dup2(terminal, STDOUT_FILENO);
      platform::consoleWrite("\xfe \xc9\xcd\xbb caf\x82\a\n");
    });
    EXPECT_EQ(result.exitCode, 0);
    std::string seen;
    pollfd entry{master, POLLIN, 0};
    while (poll(&entry, 1, 200) > 0 && (entry.revents & POLLIN) != 0) {
      char buffer[256];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    close(master);
    EXPECT_EQ(seen, c.shown);
  }
}

}  // namespace
