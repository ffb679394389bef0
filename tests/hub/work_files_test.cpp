#include "hub/work_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WorkFiles, CopyMovesEveryByteInBlocks) {
  TempDir dir;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{5}, hub::COPY_BLOCK, 2 * hub::COPY_BLOCK + 7}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    hostfixture::writeWholeFile(dir.path() + "/in.qwk", data.data(), data.size());
    // The destination is emptied first: a longer old file leaves nothing.
    hostfixture::writeWholeFile(dir.path() + "/out.qwk", std::string(300000, 'x').data(), 300000);
    EXPECT_TRUE(hub::copyFile(dir.path() + "/in.qwk", dir.path() + "/out.qwk"));
    EXPECT_EQ(contents(dir.path() + "/out.qwk"), data) << size;
  }
}

TEST(WorkFiles, CopyOfAMissingFileMakesNothing) {
  TempDir dir;
  EXPECT_FALSE(hub::copyFile(dir.path() + "/none.qwk", dir.path() + "/out.qwk"));
  EXPECT_FALSE(fs::exists(dir.path() + "/out.qwk"));
}

// A text file read up to a limit keeps only whole lines: the line the limit
// cuts is left out (read in part it could say something else), while a last
// line without a line end in a file within the limit is whole.
TEST(WorkFiles, LinesCutByTheLimitAreLeftOut) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string file;
    std::size_t limit;
    std::string text;
  } cases[] = {
      {"within the limit", "RESET 0 2\r\n", 20, "RESET 0 2\r\n"},
      {"a last line without a line end", "AREA 1 D\r\nRESET 0 2", 20, "AREA 1 D\r\nRESET 0 2"},
      {"exactly the limit", "AREA 1 D\r\nRESET 0 2", 19, "AREA 1 D\r\nRESET 0 2"},
      {"the limit cuts the last line", "AREA 1 D\r\nRESET 0 2\r\n", 17, "AREA 1 D\r\n"},
      {"and a line after it", "AREA 1 D\r\nRESET 0 2\r\nAREA 3 D\r\n", 17, "AREA 1 D\r\n"},
      {"the limit falls between CR and LF", "AREA 1 D\r\nRESET 0 2\r\n", 20,
       "AREA 1 D\r\nRESET 0 2\r"},
      {"the limit falls on the line end", "AREA 1 D\r\nRESET 0 2\r\n", 19, "AREA 1 D\r\nRESET 0 2"},
      {"LF line ends", "AREA 1 D\nRESET 0 2\n", 15, "AREA 1 D\n"},
      {"one line longer than the limit", "RESET 0 2\r\n", 7, ""},
      {"an empty file", "", 10, ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("TODOOR.EXT", c.file);
    std::string text = "old";
    ASSERT_TRUE(hub::readWorkLines(path, c.limit, text)) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
  std::string text;
  EXPECT_FALSE(hub::readWorkLines(dir.file("NONE.EXT"), 10, text));
}

TEST(WorkFiles, ClearingKeepsDirectoriesAndHiddenFiles) {
  TempDir dir;
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  for (const char* name : {"DEMOHUB.QWK", "demohub.rep", "NOEXT", ".hidden"}) {
    std::ofstream(name) << "x";
  }
  fs::create_directory("SUB");
  std::ofstream("SUB/inside") << "x";
  fs::create_symlink("SUB/inside", "link");
  hub::clearWorkDirectory();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(".")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  fs::current_path(previous);
  EXPECT_EQ(left, (std::vector<std::string>{".hidden", "SUB", "link"}));
  EXPECT_TRUE(fs::exists(dir.path() + "/SUB/inside"));
}

// The id of a process that has ended: nobody's now.
long endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

void sweep(const std::string& directory, bool exchangeFolder) {
  if (exchangeFolder) {
    hub::sweepExchangeFolder(directory);
  } else {
    hub::sweepLeftovers(directory);
  }
}

enum class Kind { FILE, DIRECTORY, LINK };
enum class Hold { NONE, FLOCK, SHARING };

// What killed runs leave in a work directory or the hub directory, and in a
// local exchange folder (which may be the sysop's reader's own: only the
// transfer program's copies are the hub's there). Only entries whose owner
// is gone and that nobody holds go; nothing is followed out of them.
TEST(WorkFiles, SweepingTakesOnlyLeftoversNobodyUses) {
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

    sweep(dir.file("swept"), exchange);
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
    sweep(dir.file("swept"), exchange);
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

}  // namespace
