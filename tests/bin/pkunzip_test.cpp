// bin/pkunzip on reply packets as a caller might make them.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bin/bin_support.h"
#include "bin/zip_writer.h"
#include "support/temp_dir.h"

namespace {

using bin_testing::binProgram;
using bin_testing::entries;
using bin_testing::Launch;
using bin_testing::Result;
using bin_testing::zipArchive;
using testing_support::TempDir;

namespace fs = std::filesystem;

// A hub with a host file worth attacking, and the door's work directory.
class Pkunzip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = bin_testing::missing({"unzip"}, "Info-ZIP unzip");
    if (!reason.empty()) GTEST_SKIP() << reason;
    hub_.write("USERS.DAT", "host data");
    fs::create_directories(work_);
  }
  Result pkunzip(const std::vector<std::string>& arguments, int input = -1,
                 const std::string& terminal = "") {
    Launch launch;
    launch.terminal = terminal;
    launch.argv = {binProgram("pkunzip")};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.directory = work_;
    launch.input = input;
    return bin_testing::run(launch, 20);
  }

  TempDir hub_;
  const std::string work_ = hub_.file("WORK1");
};

TEST_F(Pkunzip, ExtractsFlatIntoTheCurrentDirectoryOnly) {
  hub_.write("WORK1/abc.rep", zipArchive({{"ABC.MSG", "msg"},
                                          {"dir/sub/ABC.PTR", "ptr"},
                                          {"../../x", "escape"},
                                          {"/abs", "absolute"},
                                          {".hidden", "hidden"}}));
  // Named the DOS way, in another letter case than the file has.
  Result result = pkunzip({"-o", "ABC.REP", "*.*"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(entries(work_),
            (std::vector<std::string>{"ABC.MSG", "ABC.PTR", "abc.rep", "abs", "x"}));
  EXPECT_EQ(hub_.read("WORK1/ABC.PTR"), "ptr");
  EXPECT_EQ(hub_.read("WORK1/x"), "escape");
  EXPECT_EQ(entries(hub_.path()), (std::vector<std::string>{"USERS.DAT", "WORK1"}));
}

TEST_F(Pkunzip, NeverCreatesALinkOrASpecialFile) {
  // A reply file that is a link to the host's user file, and a FIFO that
  // would hang whoever opens it.
  hub_.write(
      "WORK1/ABC.REP",
      zipArchive({{"ABC.MSG", "../USERS.DAT", 0120777}, {"ABC.PTR", "ptr"}, {"PIPE", "", 010644}}));
  Result result = pkunzip({"-o", "ABC.REP", "*.*"});
  EXPECT_NE(result.exitCode, 0);
  struct stat info {};
  EXPECT_NE(lstat((work_ + "/ABC.MSG").c_str(), &info), 0);
  EXPECT_EQ(hub_.read("WORK1/ABC.PTR"), "ptr");
  if (lstat((work_ + "/PIPE").c_str(), &info) == 0) {
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
  EXPECT_EQ(hub_.read("USERS.DAT"), "host data");
  for (const std::string& name : entries(work_)) EXPECT_NE(name[0], '.') << name;
}

TEST_F(Pkunzip, ReplacesExistingFilesOnlyWithO) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    const char* kept;
  } cases[] = {{{"-o", "ABC.REP", "*.*"}, 0, "new"}, {{"ABC.REP"}, 1, "old"}};
  for (const Case& c : cases) {
    hub_.write("WORK1/ABC.REP", zipArchive({{"ABC.MSG", "new"}, {"ABC.PTR", "ptr"}}));
    hub_.write("WORK1/ABC.MSG", "old");
    fs::remove(work_ + "/ABC.PTR");
    Result result = pkunzip(c.arguments);
    EXPECT_EQ(result.exitCode, c.code) << result.errors;
    EXPECT_EQ(hub_.read("WORK1/ABC.MSG"), c.kept);
    EXPECT_EQ(hub_.read("WORK1/ABC.PTR"), "ptr");
  }
}

TEST_F(Pkunzip, WhatIsNoGoodArchiveFailsWithoutAPromptOrALeftover) {
  const std::string whole = zipArchive({{"ABC.MSG", std::string(5000, 'm')}});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a zip", "PK but not really a zip file"},
      {"empty file", ""},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"no members", zipArchive({})},
  };
  // Standard input stays open and silent, and a terminal is there to ask
  // on: a prompt would wait for ever.
  int silent[2];
  ASSERT_EQ(pipe(silent), 0);
  int console = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(console);
  unlockpt(console);
  const std::string consoleName = ptsname(console);
  auto check = [&](const char* name) {
    Result result = pkunzip({"-o", "ABC.REP", "*.*"}, silent[0], consoleName);
    EXPECT_NE(result.exitCode, 0) << name;
    EXPECT_NE(result.exitCode, -2) << name << ": still running";
    EXPECT_EQ(entries(work_), std::vector<std::string>{"ABC.REP"}) << name;
  };
  for (const Case& c : cases) {
    hub_.write("WORK1/ABC.REP", c.bytes);
    check(c.name);
  }
  // A member with a password.
  if (bin_testing::missing({"zip"}, "Info-ZIP zip").empty()) {
    TempDir maker;
    maker.write("ABC.MSG", "secret");
    Launch zip;
    zip.argv = {"zip", "-q", "-P", "password", "locked.zip", "ABC.MSG"};
    zip.directory = maker.path();
    ASSERT_EQ(bin_testing::run(zip).exitCode, 0);
    hub_.write("WORK1/ABC.REP", maker.read("locked.zip"));
    check("password");
  }
  fs::remove(work_ + "/ABC.REP");
  Result missing = pkunzip({"-o", "ABC.REP", "*.*"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_TRUE(entries(work_).empty());
  close(silent[0]);
  close(silent[1]);
  close(console);
}

}  // namespace
