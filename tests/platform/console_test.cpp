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
