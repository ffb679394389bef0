#include "platform/stale_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/replace_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The id of a process that has ended: nobody's now.
long endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// What the wrappers and the replacements of a work directory and a hub
// directory leave.
platform::LeftoverNames workRules() {
  platform::LeftoverNames names;
  names.programs = {"pkunzip", "pkzip", "hslink"};
  names.replacementTemporaries = true;
  names.legacyTemporaries = true;
  return names;
}

// A local exchange folder may be the sysop's reader's: only the transfer
// program's copies are ours there.
platform::LeftoverNames exchangeRules() {
  platform::LeftoverNames names;
  names.programs = {"hslink"};
  return names;
}

enum class Kind { FILE, DIRECTORY, LINK };
enum class Hold { NONE, FLOCK, SHARING };

TEST(StaleFiles, OnlyLeftoversWhoseOwnerIsGoneAndThatNobodyHoldsAreRemoved) {
  const std::string dead = std::to_string(endedProcess());
  const std::string live = std::to_string(getpid());
  struct Case {
    std::string name;
    Kind kind;
    Hold hold;
    bool goesFromWork;      // swept with the work directory's rules
    bool goesFromExchange;  // swept with the exchange folder's rules
  } cases[] = {
      // The wrappers' private entries, named with their process id.
      {".pkunzip." + dead + ".aB3xYz", Kind::DIRECTORY, Hold::NONE, true, false},
      {".pkzip." + dead + ".aB3xYz", Kind::DIRECTORY, Hold::NONE, true, false},
      {".hslink." + dead + ".aB3xYz", Kind::DIRECTORY, Hold::NONE, true, true},
      {".hslink." + dead + ".aB3xYz.log", Kind::FILE, Hold::NONE, true, true},
      {".pkunzip." + dead + ".link", Kind::LINK, Hold::NONE, true, false},
      {".pkunzip." + live + ".aB3xYz", Kind::DIRECTORY, Hold::NONE, false, false},
      {".hslink." + live + ".aB3xYz", Kind::FILE, Hold::NONE, false, false},
      // A child still working in its dead wrapper's directory holds its lock.
      {".pkunzip." + dead + ".held", Kind::DIRECTORY, Hold::FLOCK, false, false},
      {".hslink." + dead + ".held", Kind::FILE, Hold::FLOCK, false, false},
      // Earlier versions' names carry no id: only the lock tells.
      {".pkunzip.Qz81Kp", Kind::DIRECTORY, Hold::NONE, true, false},
      {".pkzip.Qz81Kp", Kind::DIRECTORY, Hold::FLOCK, false, false},
      // Whole-file replacements.
      {".1234ABCD.CRC." + dead + ".tmp", Kind::FILE, Hold::NONE, true, false},
      {".HUBINFO.CFG." + dead + ".tmp", Kind::FILE, Hold::NONE, true, false},
      {".1234ABCD.QWK." + dead + ".tmp", Kind::FILE, Hold::SHARING, false, false},
      {".1234ABCD.CRC." + live + ".tmp", Kind::FILE, Hold::NONE, false, false},
      {".HUB.DAT." + dead + ".tmp", Kind::DIRECTORY, Hold::NONE, false, false},
      // Earlier versions' temporary files.
      {"1234ABCD.QWK.TMP", Kind::FILE, Hold::NONE, true, false},
      {"1234abcd.crc.tmp", Kind::FILE, Hold::NONE, true, false},
      {"HUBINFO.$$$", Kind::FILE, Hold::NONE, true, false},
      {"1234ABCD.CRC.TMP", Kind::FILE, Hold::SHARING, false, false},
      // Not leftovers at all.
      {"OSTREL.TMP", Kind::FILE, Hold::NONE, false, false},
      {"DOORS.TMP", Kind::FILE, Hold::NONE, false, false},
      {"1234ABCD.CRC", Kind::FILE, Hold::NONE, false, false},
      {"1234ABCD.CRJ", Kind::FILE, Hold::NONE, false, false},
      {".$$$", Kind::FILE, Hold::NONE, false, false},
      {".pkunzipped." + dead + ".x", Kind::DIRECTORY, Hold::NONE, false, false},
      {".reader." + dead + ".tmp.x", Kind::FILE, Hold::NONE, false, false},
      {".pkunzip.", Kind::FILE, Hold::NONE, false, false},
  };
  for (bool exchange : {false, true}) {
    TempDir dir;
    fs::create_directories(dir.file("outside/kept"));
    dir.write("outside/kept/USERS.DAT", "host data");
    fs::create_directories(dir.file("swept"));
    std::vector<int> held;
    std::vector<std::FILE*> shared;
    for (const Case& c : cases) {
      const std::string path = dir.file("swept/" + c.name);
      switch (c.kind) {
        case Kind::FILE:
          dir.write("swept/" + c.name, "leftover");
          break;
        case Kind::DIRECTORY:
          // What a wrapper's directory may hold after a hostile archive:
          // links out of it, a subdirectory it may not write to.
          fs::create_directories(path + "/sub");
          dir.write("swept/" + c.name + "/sub/MEMBER", "m");
          fs::create_directory_symlink(dir.file("outside/kept"), path + "/out");
          fs::create_symlink(dir.file("outside/kept/USERS.DAT"), path + "/USERS.DAT");
          chmod((path + "/sub").c_str(), 0500);
          break;
        case Kind::LINK:
          fs::create_directory_symlink(dir.file("outside/kept"), path);
          break;
      }
      if (c.hold == Hold::FLOCK) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << c.name;
        held.push_back(fd);
      } else if (c.hold == Hold::SHARING) {
        std::FILE* stream = platform::openStream(path, "r+b", platform::SHARE_DENY_WRITE);
        ASSERT_NE(stream, nullptr) << c.name;
        shared.push_back(stream);
      }
    }

    platform::sweepLeftovers(dir.file("swept"), exchange ? exchangeRules() : workRules());
    for (const Case& c : cases) {
      const bool goes = exchange ? c.goesFromExchange : c.goesFromWork;
      std::error_code error;
      EXPECT_EQ(fs::exists(fs::symlink_status(dir.file("swept/" + c.name), error)), !goes)
          << (exchange ? "exchange folder: " : "work directory: ") << c.name;
    }
    // Nothing was followed out of a leftover.
    EXPECT_EQ(dir.read("outside/kept/USERS.DAT"), "host data");

    // Once let go, the entries held are leftovers like the others.
    for (int fd : held) close(fd);
    for (std::FILE* stream : shared) std::fclose(stream);
    platform::sweepLeftovers(dir.file("swept"), exchange ? exchangeRules() : workRules());
    for (const Case& c : cases) {
      // Every entry held is one of the work directory's leftovers; of the
      // exchange folder's, the transfer program's only.
      if (c.hold == Hold::NONE || (exchange && !c.name.starts_with(".hslink."))) continue;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("swept/" + c.name))))
          << "let go: " << c.name;
    }
    EXPECT_EQ(dir.read("outside/kept/USERS.DAT"), "host data");
  }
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

// Two programs sharing a directory (doors on two nodes in the hub directory):
// one's sweep never takes what the other is using, and takes it once the
// other has been killed.
TEST(StaleFiles, ALiveProgramsEntriesSurviveAnotherProgramsSweep) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t other = fork();
  if (other == 0) {
    close(ready[0]);
    // A replacement under way, and a wrapper's directory held under its lock.
    platform::FileReplacement table(dir.file("1234ABCD.CRC"));
    const std::string own = dir.file(".pkunzip." + std::to_string(getpid()) + ".aB3xYz");
    mkdir(own.c_str(), 0700);
    const int lock = open(own.c_str(), O_RDONLY);
    flock(lock, LOCK_EX);
    const char byte = table.ready() && table.write("half a table") ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, 'y');
  const std::vector<std::string> working = dir.entries();
  ASSERT_EQ(working.size(), 2u);

  EXPECT_EQ(platform::sweepLeftovers(dir.path(), workRules()), 0u);
  EXPECT_EQ(dir.entries(), working);

  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(platform::sweepLeftovers(dir.path(), workRules()), 2u);
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
