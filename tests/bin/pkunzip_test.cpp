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
  // Skips when Info-ZIP unzip is missing, before anything is written. USERS.DAT at the hub's root
  // stands for host data that later checks compare against "host data", so a member that escapes
  // the work directory or links into the hub shows up there.
  void SetUp() override {
    std::string reason = bin_testing::missing({"unzip"}, "Info-ZIP unzip");
    if (!reason.empty()) GTEST_SKIP() << reason;
    hub_.write("USERS.DAT", "host data");
    fs::create_directories(work_);
  }
  // Every run has the work directory as its current directory. `input` and `terminal` are handed
  // to Launch as they are, and the 20 bounds how long run waits; a run still going at that point
  // reports exit code -2.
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

  // hub_ must stay declared before work_, since work_ is initialised from hub_.file() and members
  // are built in declaration order.
  TempDir hub_;
  const std::string work_ = hub_.file("WORK1");
};

// Every member lands under its base name in WORK1: "dir/sub/ABC.PTR" as ABC.PTR, "../../x" as x,
// "/abs" as abs, and ".hidden" is not among the entries that remain.
TEST_F(Pkunzip, ExtractsFlatIntoTheCurrentDirectoryOnly) {
  hub_.write("WORK1/abc.rep", zipArchive({{"ABC.MSG", "msg"},
                                          {"dir/sub/ABC.PTR", "ptr"},
                                          {"../../x", "escape"},
                                          {"/abs", "absolute"},
                                          {".hidden", "hidden"}}));
  // Named the DOS way, in another letter case than the file has.
  Result result = pkunzip({"-o", "ABC.REP", "*.*"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  // The expected list is in byte order, so the upper-case names sort before "abc.rep", "abs" and
  // "x".
  EXPECT_EQ(entries(work_),
            (std::vector<std::string>{"ABC.MSG", "ABC.PTR", "abc.rep", "abs", "x"}));
  EXPECT_EQ(hub_.read("WORK1/ABC.PTR"), "ptr");
  EXPECT_EQ(hub_.read("WORK1/x"), "escape");
  // Only the hub's own two entries remain at its root, so "../../x" did not escape.
  EXPECT_EQ(entries(hub_.path()), (std::vector<std::string>{"USERS.DAT", "WORK1"}));
}

TEST_F(Pkunzip, NeverCreatesALinkOrASpecialFile) {
  // A reply file that is a link to the host's user file, and a FIFO that
  // would hang whoever opens it.
  hub_.write(
      "WORK1/ABC.REP",
      zipArchive({{"ABC.MSG", "../USERS.DAT", 0120777}, {"ABC.PTR", "ptr"}, {"PIPE", "", 010644}}));
  Result result = pkunzip({"-o", "ABC.REP", "*.*"});
  // The run as a whole fails, yet the ordinary ABC.PTR beside the refused members is still
  // extracted.
  EXPECT_NE(result.exitCode, 0);
  struct stat info {};
  // lstat must fail: no link was made, and nothing else was put in its place.
  EXPECT_NE(lstat((work_ + "/ABC.MSG").c_str(), &info), 0);
  EXPECT_EQ(hub_.read("WORK1/ABC.PTR"), "ptr");
  // PIPE may be absent or a regular file, but never a FIFO.
  if (lstat((work_ + "/PIPE").c_str(), &info) == 0) {
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
  EXPECT_EQ(hub_.read("USERS.DAT"), "host data");
  for (const std::string& name : entries(work_)) EXPECT_NE(name[0], '.') << name;
}

// --bounded, as the door unpacks a caller's reply packet: only the files it
// reads, found by their base name in any letter case wherever they sit, and
// named as the door asks for them.
const std::vector<std::string> DOOR_FILES = {"ABC.MSG", "ABC.PTR", "TODOOR.EXT", "HEADERS.DAT"};

// Builds "--bounded -o ABC.REP" followed by the names the door wants, by default the four
// DOOR_FILES.
std::vector<std::string> bounded(const std::vector<std::string>& files = DOOR_FILES) {
  std::vector<std::string> arguments = {"--bounded", "-o", "ABC.REP"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  return arguments;
}

TEST_F(Pkunzip, BoundedTakesOnlyTheFilesAskedForWhereverTheySit) {
  std::vector<bin_testing::ZipMember> full;
  // 62 fillers plus abc.msg and Abc.Ptr make 64 members. The case list treats this as the largest
  // allowed count, and 65 is refused with code 3 in the hostile-archive test.
  for (int i = 0; i < 62; ++i) full.push_back({"FILE" + std::to_string(i) + ".TXT", "x"});
  full.push_back({"abc.msg", "msg"});
  full.push_back({"Abc.Ptr", "ptr"});
  struct Case {
    const char* what;
    std::vector<bin_testing::ZipMember> members;
    std::vector<std::pair<std::string, std::string>> taken;  // name, contents
  } cases[] = {
      {"in directories, in other cases, beside what the door never reads",
       {{"sub/dir/abc.msg", "msg"},
        {"../../ABC.PTR", "ptr"},
        {"/abs/todoor.ext", "todoor"},
        {"x\\y\\Headers.Dat", "headers"},
        {"README.TXT", "readme"},
        {"ABC.MSG.BAK", "backup"},
        {"dir/.ABC.PTR", "hidden"}},
       {{"ABC.MSG", "msg"},
        {"ABC.PTR", "ptr"},
        {"TODOOR.EXT", "todoor"},
        {"HEADERS.DAT", "headers"}}},
      {"under names unzip would take for patterns or options",
       {{"-d/[x]*?/ABC.MSG", "odd"}, {"*", "star"}, {"ABC.PTR*", "not the pointer file"}},
       {{"ABC.MSG", "odd"}}},
      {"in directories the listing cannot show as they are",
       {{"R\xc3\xa9pertoire/ABC.MSG", "utf"}, {"x\x01y/abc.ptr", "ctl"}, {"XABC.MSG", "other"}},
       {{"ABC.MSG", "utf"}, {"ABC.PTR", "ctl"}}},
      {"64 members, as many as may be", full, {{"ABC.MSG", "msg"}, {"ABC.PTR", "ptr"}}},
      {"no file the door reads", {{"README.TXT", "readme"}}, {}},
  };
  for (const Case& c : cases) {
    // Empties WORK1 between cases, ABC.REP included, which is then rewritten for the case.
    for (const std::string& name : entries(work_)) fs::remove_all(work_ + "/" + name);
    hub_.write("WORK1/ABC.REP", zipArchive(c.members));
    // In the first case, backslashes separate directories as slashes do, so "x\y\Headers.Dat"
    // gives HEADERS.DAT, while "ABC.MSG.BAK" and ".ABC.PTR" do not match by base name. In the
    // second case, "*" and "ABC.PTR*" are taken literally, not as patterns.
    Result result = pkunzip(bounded());
    EXPECT_EQ(result.exitCode, 0) << c.what << ": " << result.errors;
    std::vector<std::string> expected = {"ABC.REP"};
    for (const auto& [name, contents] : c.taken) {
      expected.push_back(name);
      EXPECT_EQ(hub_.read("WORK1/" + name), contents) << c.what << ": " << name;
    }
    // entries is always compared against sorted lists, so the expected names are sorted first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(work_), expected) << c.what;
    EXPECT_EQ(entries(hub_.path()), (std::vector<std::string>{"USERS.DAT", "WORK1"})) << c.what;
  }
}

// Archives made to exhaust or escape: refused whole, before anything the door
// reads is in place; nothing is written outside the work directory and
// nothing stays in it.
TEST_F(Pkunzip, BoundedRefusesHostileArchivesWritingAlmostNothing) {
  // 2^30, so each bomb below unpacks to 1073741824 bytes.
  constexpr std::uint32_t GIB = 1u << 30;
  std::vector<bin_testing::ZipMember> many;
  for (int i = 0; i < 5000; ++i) many.push_back({"F" + std::to_string(i), "x"});
  std::vector<bin_testing::ZipMember> oneTooMany;
  for (int i = 0; i < 64; ++i) oneTooMany.push_back({"F" + std::to_string(i), "x"});
  oneTooMany.push_back({"ABC.MSG", "msg"});
  const bin_testing::ZipMember bomb = bin_testing::zeroBomb("ABC.MSG", GIB);
  // The size check covers members the door never asks for: FILLER.DAT is refused with code 4 as
  // well, even though ABC.MSG beside it is small.
  const bin_testing::ZipMember unreadBomb = bin_testing::zeroBomb("FILLER.DAT", GIB);
  // A listing that lies: 100 MiB behind an announced kilobyte.
  const bin_testing::ZipMember liar = bin_testing::zeroBomb("ABC.MSG", 100u << 20, 1000);
  // Exit codes as checked here: 3 for too many members, 4 for too many bytes (the default limit is
  // 67108864, that is 64 MiB), 5 for a member that is not a regular file, 6 for a name matched
  // twice, and 1 for no archive at all. With a limit of 5, "msg" and "ptr" are 3 bytes each but 6
  // together, so the limit applies to their sum.
  struct Case {
    const char* what;
    std::vector<bin_testing::ZipMember> members;
    int code;
    const char* says;
    std::string limit = "";  // VARNOK_REP_LIMIT
  } cases[] = {
      {"5,000 members", many, 3, "more than 64 members"},
      {"65 members", oneTooMany, 3, "more than 64 members"},
      {"1 GiB of zeros in the reply file", {bomb}, 4, "more than 67108864"},
      {"1 GiB of zeros the door would never read",
       {{"ABC.MSG", "msg"}, unreadBomb},
       4,
       "more than 67108864"},
      {"a listing that lies", {liar}, 4, "more than the 1000 bytes"},
      {"over a limit of 1K", {{"ABC.MSG", std::string(1025, 'm')}}, 4, "more than 1024", "1K"},
      {"over a limit in bytes", {{"ABC.MSG", "msg"}, {"ABC.PTR", "ptr"}}, 4, "more than 5", "5"},
      {"the reply file a link", {{"ABC.MSG", "../USERS.DAT", 0120777}}, 5, "not an ordinary file"},
      {"the pointer file a FIFO",
       {{"ABC.MSG", "msg"}, {"x/ABC.PTR", "", 010644}},
       5,
       "not an ordinary file"},
      {"a directory named as the reply file",
       {{"TODOOR.EXT", "", 040755}},
       5,
       "not an ordinary file"},
      {"the reply file twice",
       {{"abc.msg", "one"}, {"x/ABC.MSG", "two"}},
       6,
       "two members are named"},
      {"not an archive at all", {}, 1, ""},
  };
  for (const Case& c : cases) {
    // With no members the file is plain text. Its `says` is "", which find always locates at
    // position 0, so only the exit code and the leftovers are checked.
    hub_.write("WORK1/ABC.REP", c.members.empty() ? "PK but no zip" : zipArchive(c.members));
    Launch launch;
    launch.argv = {binProgram("pkunzip")};
    for (const std::string& word : bounded()) launch.argv.push_back(word);
    launch.directory = work_;
    if (!c.limit.empty()) launch.environment = {{"VARNOK_REP_LIMIT", c.limit}};
    Result result = bin_testing::run(launch, 60);
    EXPECT_EQ(result.exitCode, c.code) << c.what << ": " << result.errors;
    EXPECT_NE(result.errors.find(c.says), std::string::npos) << c.what << ": " << result.errors;
    // A refusal leaves nothing but ABC.REP, not even the members that passed the checks.
    EXPECT_EQ(entries(work_), std::vector<std::string>{"ABC.REP"}) << c.what;
    EXPECT_EQ(entries(hub_.path()), (std::vector<std::string>{"USERS.DAT", "WORK1"})) << c.what;
    EXPECT_EQ(hub_.read("USERS.DAT"), "host data") << c.what;
  }
}

// The limit as the sysop may write it; what is not a size leaves the default.
TEST_F(Pkunzip, BoundedReadsTheLimitInBytesOrKMG) {
  // One member of 2048 bytes. "2k" is 2048 and passes, "1K" is 1024 and fails, "0" is a limit of
  // nothing and fails, and "" or "lots" fall back to the default and pass.
  const std::string archive = zipArchive({{"ABC.MSG", std::string(2048, 'm')}});
  struct Case {
    const char* limit;
    int code;
  } cases[] = {{"2048", 0}, {"2047", 4}, {"2k", 0}, {"1K", 4},  {"1M", 0},
               {"0", 4},    {"1G", 0},   {"", 0},   {"lots", 0}};
  for (const Case& c : cases) {
    fs::remove(work_ + "/ABC.MSG");
    hub_.write("WORK1/ABC.REP", archive);
    Launch launch;
    launch.argv = {binProgram("pkunzip")};
    for (const std::string& word : bounded()) launch.argv.push_back(word);
    launch.directory = work_;
    launch.environment = {{"VARNOK_REP_LIMIT", c.limit}};
    Result result = bin_testing::run(launch, 20);
    EXPECT_EQ(result.exitCode, c.code) << c.limit << ": " << result.errors;
    // ABC.MSG exists exactly when the run succeeded.
    EXPECT_EQ(fs::exists(work_ + "/ABC.MSG"), c.code == 0) << c.limit;
  }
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
    // ABC.PTR is removed first, so finding it afterwards proves this case extracted it.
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
  // The write end stays open, so a read on standard input blocks instead of seeing end of file.
  // The pseudo-terminal gives the program a terminal to prompt on.
  ASSERT_EQ(pipe(silent), 0);
  int console = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(console);
  unlockpt(console);
  const std::string consoleName = ptsname(console);
  auto check = [&](const char* name) {
    Result result = pkunzip({"-o", "ABC.REP", "*.*"}, silent[0], consoleName);
    EXPECT_NE(result.exitCode, 0) << name;
    // -2 is what run reports when the time limit ends the wait, which would mean a prompt is
    // waiting.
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
  // With no archive at all the run fails, and the work directory stays empty.
  Result missing = pkunzip({"-o", "ABC.REP", "*.*"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_TRUE(entries(work_).empty());
  close(silent[0]);
  close(silent[1]);
  close(console);
}

// A disk too full for what the archive holds is not the archive's fault:
// exit code 7, whole or bounded, where a bad archive under the same limit
// still gives 1; and nothing is left half unpacked. The limit is a file-size
// limit (ulimit -f, in KiB) on the program, which fails its writes as a full
// disk does.
TEST_F(Pkunzip, AWriteFailureIsToldFromABadArchive) {
  // 20000 bytes exceed the limit of 4 KiB (4096 bytes) set below, while a 3-byte "msg" fits.
  const std::string big = zipArchive({{"ABC.MSG", std::string(20000, 'm')}, {"ABC.PTR", "ptr"}});
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> arguments;
    int code;
  } cases[] = {
      {"whole, too big for the room", big, {"-o", "ABC.REP", "*.*"}, 7},
      {"bounded, too big for the room", big, bounded(), 7},
      {"whole, not an archive", "PK but not really a zip file", {"-o", "ABC.REP", "*.*"}, 1},
      {"bounded, not an archive", "PK but not really a zip file", bounded(), 1},
      {"bounded, within the room", zipArchive({{"ABC.MSG", "msg"}}), bounded(), 0},
  };
  for (const Case& c : cases) {
    for (const std::string& name : entries(work_)) fs::remove_all(work_ + "/" + name);
    hub_.write("WORK1/ABC.REP", c.archive);
    Launch launch;
    // bash sets the limit and then execs pkunzip with "$0" as the program and "$@" as its
    // arguments, so the limit applies to pkunzip itself.
    launch.argv = {"/bin/bash", "-c", "ulimit -f 4; exec \"$0\" \"$@\"", binProgram("pkunzip")};
    launch.argv.insert(launch.argv.end(), c.arguments.begin(), c.arguments.end());
    launch.directory = work_;
    Result result = bin_testing::run(launch, 20);
    EXPECT_EQ(result.exitCode, c.code) << c.what << ": " << result.errors;
    std::vector<std::string> left = entries(work_);
    // Bounded, only ABC.MSG is asked for and present. On any failure only ABC.REP may remain.
    if (c.code == 0) {
      EXPECT_EQ(left, (std::vector<std::string>{"ABC.MSG", "ABC.REP"})) << c.what;
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"ABC.REP"}) << c.what;
    }
  }
}

}  // namespace
