// hubtool run as a sysop runs it: a real process, its output and exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

struct ToolRun {
  int exitCode;
  std::string out;
  std::string err;
};

ToolRun hubtool(const TempDir& dir, const std::string& arguments) {
  std::string command = std::string(HUBTOOL_PATH) + " " + arguments + " >" + dir.file("stdout") +
                        " 2>" + dir.file("stderr");
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.read("stdout"), dir.read("stderr")};
}

TEST(Hubtool, Crc32PrintsEightUpperCaseHexDigits) {
  TempDir dir;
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
  EXPECT_EQ(dir.read("abc.lz"), std::string("\xB0\xD8\xAC\x60\x00", 5));

  // A text far beyond one window and 64 KB, in the stored line form.
  std::string text;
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

TEST(Hubtool, ReportsMisuseAndUnreadableFiles) {
  TempDir dir;
  ToolRun usage = hubtool(dir, "compress onlyone");
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.err.find("usage: hubtool"), std::string::npos);

  ToolRun missing = hubtool(dir, "expand " + dir.file("none.lz") + " " + dir.file("out"));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot read " + dir.file("none.lz")), std::string::npos);
}

}  // namespace
