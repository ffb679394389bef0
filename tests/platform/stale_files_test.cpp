#include "platform/stale_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// The id of a process that has ended: nobody's now.
long endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// The private names of the hub's programs, as the door and the builder sweep
// them.
platform::LeftoverNames workRules() {
  platform::LeftoverNames names;
  names.programs = {"pkunzip", "pkzip", "hslink"};
  names.replacementTemporaries = true;
  names.legacyTemporaries = true;
  return names;
}

TEST(StaleFiles, AProcessIsThereUntilItHasEnded) {
  EXPECT_TRUE(platform::processExists(getpid()));
  EXPECT_TRUE(platform::processExists(1));  // another user's: still there
  EXPECT_FALSE(platform::processExists(endedProcess()));
  // Ended, but not reaped: the orphans of a killed program wait for that.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  for (int i = 0; i < 1000 && platform::processExists(zombie); ++i) usleep(1000);
  EXPECT_FALSE(platform::processExists(zombie));
  waitpid(zombie, nullptr, 0);
  EXPECT_FALSE(platform::processExists(0));
  EXPECT_FALSE(platform::processExists(-1));
  EXPECT_FALSE(platform::processExists(1L << 40));
}

// Another program, alive until killed: a child that runs `setUp` (which
// holds what it makes, under its own process id) and then waits. Returns
// its id once `setUp` succeeded, -1 otherwise.
pid_t otherProgram(const std::function<bool()>& setUp) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t other = fork();
  if (other == 0) {
    close(ready[0]);
    const char byte = setUp() ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  const bool started = read(ready[0], &byte, 1) == 1 && byte == 'y';
  close(ready[0]);
  if (!started && other > 0) {
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
  }
  return started ? other : -1;
}

// Two programs sharing a directory (doors on two nodes in the hub directory):
// one's sweep never takes what the other is using, and takes it once the
// other has been killed.
TEST(StaleFiles, ALiveProgramsEntriesSurviveAnotherProgramsSweep) {
  TempDir dir;
  // A replacement under way, and a wrapper's directory held under its lock.
  std::optional<platform::FileReplacement> table;
  const pid_t other = otherProgram([&] {
    table.emplace(dir.file("1234ABCD.CRC"));
    const std::string own = dir.file(".pkunzip." + std::to_string(getpid()) + ".aB3xYz");
    mkdir(own.c_str(), 0700);
    const int lock = open(own.c_str(), O_RDONLY);
    flock(lock, LOCK_EX);
    return table->ready() && table->write("half a table");
  });
  ASSERT_GT(other, 0);
  const std::vector<std::string> working = dir.entries();
  ASSERT_EQ(working.size(), 2u);

  EXPECT_EQ(platform::sweepLeftovers(dir.path(), workRules()), 0u);
  EXPECT_EQ(dir.entries(), working);

  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(platform::sweepLeftovers(dir.path(), workRules()), 2u);
  EXPECT_TRUE(dir.entries().empty());
}

// A killed builder's account directory may hold the private directory of an
// archiver still at work (it inherited the wrapper's lock): the account's
// directory stays until nothing in it is held any more.
TEST(StaleFiles, AKilledProgramsDirectoryStaysWhileSomethingInsideIsHeld) {
  TempDir dir;
  const std::string name = ".ostrel." + std::to_string(endedProcess()) + ".0";
  const std::string account = dir.file(name);
  ASSERT_EQ(mkdir(account.c_str(), 0700), 0);
  dir.write(name + "/MESSAGES.DAT", "blocks");
  const pid_t archiver = otherProgram([&] {
    const std::string own = account + "/.pkzip." + std::to_string(getpid()) + ".aB3xYz";
    mkdir(own.c_str(), 0700);
    const int lock = open(own.c_str(), O_RDONLY);
    return flock(lock, LOCK_EX) == 0;
  });
  ASSERT_GT(archiver, 0);
  platform::LeftoverNames names = workRules();
  names.programs.push_back("ostrel");

  EXPECT_EQ(platform::sweepLeftovers(dir.path(), names), 0u);
  EXPECT_EQ(dir.entries().size(), 1u);

  kill(archiver, SIGKILL);
  waitpid(archiver, nullptr, 0);
  EXPECT_EQ(platform::sweepLeftovers(dir.path(), names), 1u);
  EXPECT_TRUE(dir.entries().empty());
}

// A program's own private directory goes whole once it is done with it; a
// link of that name goes itself, never what it points to.
TEST(StaleFiles, APrivateDirectoryIsRemovedWholeWithoutFollowingLinks) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("kept").c_str(), 0700), 0);
  dir.write("kept/board.dat", "the board's");
  ASSERT_EQ(mkdir(dir.file("work").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("work/inner").c_str(), 0500), 0);  // unpacked without write permission
  dir.write("work/MESSAGES.DAT", "blocks");
  ASSERT_EQ(symlink(dir.file("kept").c_str(), dir.file("work/link").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("kept").c_str(), dir.file("linked").c_str()), 0);

  EXPECT_TRUE(platform::removePrivateDirectory(dir.file("work")));
  EXPECT_TRUE(platform::removePrivateDirectory(dir.file("linked")));
  EXPECT_FALSE(platform::removePrivateDirectory(dir.file("missing")));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept"});
  EXPECT_EQ(dir.read("kept/board.dat"), "the board's");
}

}  // namespace
