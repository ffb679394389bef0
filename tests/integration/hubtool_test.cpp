// hubtool run as a sysop runs it: a real process, its output and exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// One hubtool run: exitCode is the process's exit status, or -1 when it did not end normally
// (killed by a signal, for instance); out and err hold everything it wrote to standard output and
// standard error.
struct ToolRun {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs hubtool in `workDir` (the hub directory), output collected in `dir`.
ToolRun hubtool(const TempDir& dir, const std::string& arguments,
                const std::string& workDir = ".") {
  // The command goes through the shell, so callers write arguments with shell quoting and workDir
  // is pasted in unquoted. Both streams land in the same two files in dir on every call, so each
  // run overwrites the output of the run before it.
  std::string command = "cd " + workDir + " && " + std::string(HUBTOOL_PATH) + " " + arguments +
                        " >" + dir.file("stdout") + " 2>" + dir.file("stderr");
  int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code; WEXITSTATUS means something only when
  // WIFEXITED holds, hence -1 otherwise.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read("stdout"), dir.read("stderr")};
}

TEST(Hubtool, Crc32PrintsEightUpperCaseHexDigits) {
  TempDir dir;
  // The quotes in these arguments are the shell's: '' hands hubtool an empty argument and 'Sysop
  // Name' arrives as one argument with its space. Each expected output ends in a newline.
  struct Case {
    const char* argument;
    const char* printed;
  } cases[] = {{"abc", "352441C2\n"},
               {"123456789", "CBF43926\n"},
               {"''", "00000000\n"},
               {"'Sysop Name'", "A73EA62D\n"}};
  for (const auto& c : cases) {
    ToolRun run = hubtool(dir, std::string("crc32 ") + c.argument);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, c.printed) << c.argument;
  }
}

TEST(Hubtool, CompressAndExpandRoundTripAFile) {
  TempDir dir;
  dir.write("abc.txt", "abc");
  ASSERT_EQ(hubtool(dir, "compress " + dir.file("abc.txt") + " " + dir.file("abc.lz")).exitCode, 0);
  // Exact stream bytes for a three-byte input pin down the compressed format itself, not only that
  // a round trip comes back whole.
  EXPECT_EQ(dir.read("abc.lz"), std::string("\xB0\xD8\xAC\x60\x00", 5));

  // A text far beyond one window and 64 KB, in the stored line form.
  std::string text;
  // Lines end in a NUL, not a newline. i * 7919 % 1000 takes only 1000 values, so lines repeat and
  // the stream must come out under half the text's size. The loop stops at 200000 bytes, well past
  // 65536.
  for (int i = 0; text.size() < 200000; ++i) {
    text += "Line " + std::to_string(i * 7919 % 1000) + " of a message about QWK packets";
    text += '\0';
  }
  dir.write("big.txt", text);
  ASSERT_EQ(hubtool(dir, "compress " + dir.file("big.txt") + " " + dir.file("big.lz")).exitCode, 0);
  EXPECT_LT(dir.read("big.lz").size(), text.size() / 2);
  ASSERT_EQ(hubtool(dir, "expand " + dir.file("big.lz") + " " + dir.file("big.out")).exitCode, 0);
  EXPECT_EQ(dir.read("big.out"), text);
}

// expand sizes its output as it goes: texts that expand many times over (runs
// of one byte give nine bytes for every stream byte) and empty files come
// back whole.
TEST(Hubtool, ExpandGivesBackTextsOfAnyExpansion) {
  TempDir dir;
  // An empty text, one byte repeated 300000 times, and a long NUL run with "end" after it, which
  // checks that output goes on past the NUL bytes.
  const std::string texts[] = {"", std::string(300000, 'a'), std::string(70000, '\0') + "end"};
  for (const std::string& text : texts) {
    dir.write("in.txt", text);
    ASSERT_EQ(hubtool(dir, "compress " + dir.file("in.txt") + " " + dir.file("in.lz")).exitCode, 0);
    ASSERT_EQ(hubtool(dir, "expand " + dir.file("in.lz") + " " + dir.file("out.txt")).exitCode, 0);
    // Only the size goes into the failure message, since a text can run to 300000 bytes.
    EXPECT_EQ(dir.read("out.txt"), text) << text.size();
  }
}

TEST(Hubtool, ReportsMisuseAndUnreadableFiles) {
  TempDir dir;
  // Exit code 2 means misuse and comes with a usage line on standard error. Exit code 1 means a
  // failure on a real file. The roster and info steps below expect the same split.
  ToolRun usage = hubtool(dir, "compress onlyone");
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.err.find("usage: hubtool"), std::string::npos);

  ToolRun missing = hubtool(dir, "expand " + dir.file("none.lz") + " " + dir.file("out"));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot read " + dir.file("none.lz")), std::string::npos);
}

TEST(Hubtool, RosterEditsVarnokDatAndRefusesBadNames) {
  TempDir dir;
  const std::string hub = dir.path();
  // The steps share one directory and run in order, each seeing the roster the earlier ones left.
  // For example, the second add of 'Remote Hub' fails only because the first succeeded, and the
  // second remove fails because the first removed it.
  struct Step {
    std::string arguments;
    int exitCode;
    std::string error;
  } steps[] = {
      // No main directory yet: nothing to check the names against, and the
      // command says so.
      {"roster add 'Remote Hub'", 0,
       "names no main directory yet, so \"Remote Hub\" is not checked"},
      {"roster add 'Nina Kestrel'", 0, ""},
      {"roster add 'Remote Hub'", 1, "\"Remote Hub\" is already on the roster"},
      {"roster add '" + std::string(31, 'x') + "'", 1, "account names are 1 to 30 characters"},
      {"roster add '" + std::string(30, 'y') + "'", 0, ""},
      {"roster remove 'Remote Hub'", 0, ""},
      {"roster remove 'Remote Hub'", 1, "\"Remote Hub\" is not on the roster"},
      {"roster set-main /srv/bbs", 1, "/srv/bbs does not hold the board's files (no SYSDAT1.DAT"},
      {"roster set-main --force /srv/bbs", 0, ""},
      {"roster set-id demohub", 0, ""},
      {"roster set-id ../evil", 1, "a packet id is 1 to 8 letters"},
      {"roster set-id TOOLONGID", 1, "a packet id is 1 to 8 letters"},
      {"roster add 'Lena Marsh'", 1, "main directory /srv/bbs does not hold the board's files"},
      {"roster add 'Lena Marsh' --force", 0, ""},  // takes the freed first slot
      {"roster frobnicate x", 2, "usage: hubtool"},
      {"roster set-id --force X", 2, "usage: hubtool"},
  };
  for (const auto& step : steps) {
    ToolRun run = hubtool(dir, step.arguments, hub);
    EXPECT_EQ(run.exitCode, step.exitCode) << step.arguments << ": " << run.err;
    // A step with an empty expected error always passes this check, since find("") returns 0, so
    // for those steps only the exit code is tested.
    EXPECT_NE(run.err.find(step.error), std::string::npos) << step.arguments << ": " << run.err;
  }

  std::string roster = dir.read("VARNOK.DAT");
  // 6290 = 90 + 200 × 31. The main directory starts at offset 0 and the packet id at 81, followed
  // by 200 name slots of 31 bytes each. Slot 1 starts at 90 and slot 2 at 121.
  ASSERT_EQ(roster.size(), 6290u);
  EXPECT_EQ(roster.substr(0, 9), std::string("/srv/bbs\0", 9));
  // set-id was given "demohub" and stored it upper-cased and NUL-terminated.
  EXPECT_EQ(roster.substr(81, 8), std::string("DEMOHUB\0", 8));
  // Lena Marsh took slot 1, freed when Remote Hub was removed. Her 10 letters plus 21 NULs fill
  // the 31-byte slot, and Nina stays in slot 2.
  EXPECT_EQ(roster.substr(90, 31), "Lena Marsh" + std::string(21, '\0'));
  EXPECT_EQ(roster.substr(121, 13), std::string("Nina Kestrel\0", 13));

  ToolRun list = hubtool(dir, "roster list", hub);
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("Packet id:      DEMOHUB"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("   1  AD03C8A2  Lena Marsh"), std::string::npos) << list.out;
  // Three slots are used: Nina, the 30-letter name and Lena. The 31-letter name was refused and
  // Remote Hub removed.
  EXPECT_NE(list.out.find("3 of 200 slots used"), std::string::npos) << list.out;
}

// Once the roster names the board, a name is taken only as the board spells
// a user's name: the builder would pass over any other, with a bell and a
// pause at every run, and the door names the packet after the user's name,
// so an alias would make packets nobody collects.
TEST(Hubtool, RosterAddTakesOnlyTheBoardsSpellingOfAUsersName) {
  TempDir dir;
  const std::string hub = dir.file("hub");
  // The demo hub gives the roster a board to check names against, so plain adds are refused here
  // unless the name is the board's own spelling.
  ASSERT_EQ(hubtool(dir, "demo " + hub).exitCode, 0);
  struct Step {
    std::string arguments;
    int exitCode;
    std::string error;
  } steps[] = {
      {"roster add 'Paul Weaver'", 0, ""},
      {"roster add 'mira toth'", 1, "did you mean \"Mira Toth\"?"},
      {"roster add 'LENA MARSH'", 1, "did you mean \"Lena Marsh\"?"},
      {"roster add Static", 1, "\"Static\" is the alias of \"Ivo Sandor\""},
      {"roster add moonbeam", 1, "did you mean \"Mira Toth\"?"},
      {"roster add 'Nobody Here'", 1, "\"Nobody Here\" is not a user of the board in " + hub},
      {"roster add --force 'Nobody Here'", 0, ""},
      {"roster add --force 'ivo sandor'", 0, ""},
      {"roster set-main " + hub + "/node1", 1, "does not hold the board's files"},
      {"roster set-main " + hub + "/BOARD", 0, ""},  // found whatever its letter case
  };
  // Refusals name the board's spelling. A --force add is kept exactly as typed, which the listing
  // below shows for 'ivo sandor'.
  for (const auto& step : steps) {
    ToolRun run = hubtool(dir, step.arguments, hub);
    EXPECT_EQ(run.exitCode, step.exitCode) << step.arguments << ": " << run.err;
    EXPECT_NE(run.err.find(step.error), std::string::npos) << step.arguments << ": " << run.err;
  }
  ToolRun list = hubtool(dir, "roster list", hub);
  EXPECT_NE(list.out.find("Paul Weaver\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Nobody Here\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("ivo sandor\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("mira toth"), std::string::npos) << list.out;
  // Six slots are used: the demo's own three plus Paul Weaver, Nobody Here and ivo sandor.
  EXPECT_NE(list.out.find("6 of 200 slots used"), std::string::npos) << list.out;
}

TEST(Hubtool, InfoEditsTheBoardDescriptionForOfflineReaders) {
  TempDir dir;
  const std::string hub = dir.path();
  struct Step {
    std::string arguments;
    int exitCode;
    std::string output;  // expected in standard output or standard error
  } steps[] = {
      {"info show", 0, "(no HUBINFO.CFG here yet"},
      {"info set name 'Kestrel Point BBS'", 0, ""},
      {"info set city Budapest", 0, ""},
      {"info set sysop 'Nina Kestrel'", 0, ""},
      {"info set city ''", 0, ""},  // cleared again
      {"info set phone \"$(printf 'a\\tb')\"", 1, "may not hold control characters"},
      {"info set name '" + std::string(81, 'n') + "'", 1, "at most 80 characters"},
      {"info set motto x", 2, "usage: hubtool"},
      {"info show", 0,
       "Board name: Kestrel Point BBS\nCity:       \nPhone:      \nSysop:      Nina"},
  };
  // Both streams are searched together, because a step's expected text can be normal output or an
  // error. The phone step relies on shell command substitution to hand hubtool a real tab
  // character.
  for (const auto& step : steps) {
    ToolRun run = hubtool(dir, step.arguments, hub);
    EXPECT_EQ(run.exitCode, step.exitCode) << step.arguments << ": " << run.err;
    EXPECT_NE((run.out + run.err).find(step.output), std::string::npos)
        << step.arguments << ": " << run.out << run.err;
  }
  // HUBINFO.CFG holds four CRLF lines in fixed order: name, city, phone, sysop. The cleared city
  // and the refused phone both leave empty lines.
  EXPECT_EQ(dir.read("HUBINFO.CFG"), "Kestrel Point BBS\r\n\r\n\r\nNina Kestrel\r\n");
}

TEST(Hubtool, DemoHubIsReadBackByShow) {
  TempDir dir;
  const std::string hub = dir.file("hub");
  ToolRun demo = hubtool(dir, "demo " + hub);
  ASSERT_EQ(demo.exitCode, 0) << demo.err;

  ToolRun system = hubtool(dir, "show system", hub);
  EXPECT_EQ(system.exitCode, 0) << system.err;
  EXPECT_NE(system.out.find("Main directory:         " + hub + "/board"), std::string::npos);
  EXPECT_NE(system.out.find("Messages posted:        320"), std::string::npos) << system.out;
  EXPECT_NE(system.out.find("Users:                  8"), std::string::npos) << system.out;

  ToolRun conferences = hubtool(dir, "show conferences", hub);
  EXPECT_EQ(conferences.exitCode, 0) << conferences.err;
  EXPECT_NE(conferences.out.find("Sysops"), std::string::npos);
  EXPECT_NE(conferences.out.find("P---"), std::string::npos);  // the private one

  // --main names the board directly, so this run works from dir, which holds no hub configuration
  // of its own.
  ToolRun users = hubtool(dir, "--main " + hub + "/board show users", dir.path());
  EXPECT_EQ(users.exitCode, 0) << users.err;
  EXPECT_NE(users.out.find("Nina Kestrel               Nightjar"), std::string::npos) << users.out;

  ToolRun messages = hubtool(dir, "show messages 1", hub);
  EXPECT_EQ(messages.exitCode, 0) << messages.err;
  EXPECT_NE(messages.out.find("Re: "), std::string::npos);
  EXPECT_NE(messages.out.find("z  "), std::string::npos);  // compressed texts

  std::string config = dir.read("hub/VRNK1.CFG");
  // demo writes VRNK1.CFG with absolute paths built from the hub directory, each line ended by
  // CRLF.
  EXPECT_EQ(config, "MORVAN\r\n" + hub + "/node1\r\nVarnok demo hub\r\n\r\n0\r\n" + hub +
                        "/board\r\n" + hub + "/node1\r\nDEMOHUB\r\n");

  // Run from dir, which has no configuration or roster to name a main directory, so the command
  // fails with exit code 1.
  ToolRun noBoard = hubtool(dir, "show system", dir.path());
  EXPECT_EQ(noBoard.exitCode, 1);
  EXPECT_NE(noBoard.err.find("no host main directory"), std::string::npos);
  ToolRun badConference = hubtool(dir, "show messages 9", hub);
  EXPECT_EQ(badConference.exitCode, 1);
  EXPECT_NE(badConference.err.find("no conference 9 (the board has 5)"), std::string::npos);
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keys are full paths and values the whole file read in binary. Directories and other
  // non-regular entries are skipped, and hubtool's stdout and stderr files under the root are
  // included.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// The demo is made only where nothing is: over an existing hub it would make
// the board, the roster and the node's configuration anew, and mail with
// them would be lost.
TEST(Hubtool, DemoRefusesADirectoryThatIsNotEmpty) {
  TempDir dir;
  const std::string hub = dir.file("hub");
  ASSERT_EQ(hubtool(dir, "demo " + hub).exitCode, 0);
  ASSERT_EQ(hubtool(dir, "roster add 'Lena Marsh'", hub).exitCode, 0);
  // A reply waiting in a work folder means the hub holds more than the demo's own files when the
  // demo is run over it again.
  dir.write("hub/WORK1/1234ABCD.REP", "a reply waiting");
  std::filesystem::create_directories(dir.file("hidden"));
  dir.write("hidden/.profile", "x");
  dir.write("plain", "a file");
  std::filesystem::create_directories(dir.file("empty"));
  // A directory holding only a dot file still counts as not empty, and a plain file is refused. An
  // empty directory and a path not yet there are both accepted, the second one made with its
  // missing parents.
  struct Case {
    std::string directory;
    int exitCode;
    const char* says;
  } cases[] = {
      {hub, 1, "is not empty"},
      {dir.file("hidden"), 1, "is not empty"},
      {dir.file("plain"), 1, "is not a directory"},
      {dir.file("empty"), 0, ""},
      {dir.file("new/below"), 0, ""},
  };
  for (const Case& c : cases) {
    // The snapshot is taken before each case, so a refusal is checked only against what that one
    // run could have changed.
    const std::map<std::string, std::string> before = snapshot(dir.path());
    ToolRun demo = hubtool(dir, "demo " + c.directory);
    EXPECT_EQ(demo.exitCode, c.exitCode) << c.directory << ": " << demo.err;
    if (c.exitCode == 0) {
      EXPECT_TRUE(std::filesystem::exists(c.directory + "/VRNK1.CFG")) << c.directory;
      continue;
    }
    EXPECT_NE(demo.err.find(c.says), std::string::npos) << c.directory << ": " << demo.err;
    // hubtool's own output files aside, nothing changed.
    std::map<std::string, std::string> after = snapshot(dir.path());
    std::map<std::string, std::string> expected = before;
    // Every run rewrites stdout and stderr under dir, so both are dropped from both sides before
    // the comparison.
    for (const char* output : {"stdout", "stderr"}) {
      after.erase(dir.file(output));
      expected.erase(dir.file(output));
    }
    EXPECT_TRUE(after == expected) << c.directory;
  }
}

}  // namespace
