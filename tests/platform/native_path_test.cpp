#include "platform/native_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

TEST(NativePath, TurnsBackslashesIntoSlashesAndKeepsMissingNamesAsGiven) {
  EXPECT_EQ(platform::nativePath("NOSUCH\\MWORK\\M0001.TXT"), "NOSUCH/MWORK/M0001.TXT");
  EXPECT_EQ(platform::nativePath("..\\NoSuchThing.QWK"), "../NoSuchThing.QWK");
  EXPECT_EQ(platform::nativePath("\\nosuchroot\\x"), "/nosuchroot/x");
  EXPECT_EQ(platform::nativePath(""), "");
}

TEST(NativePath, FindsExistingEntriesWhateverTheCase) {
  TempDir hub;
  std::filesystem::create_directories(hub.file("Main/MWORK"));
  hub.write("Main/MWORK/USERS.IDX", "");
  hub.write("Main/SYSDAT1.DAT", "");
  const std::string base = hub.path();

  struct Case {
    std::string asked;
    std::string expected;
  } cases[] = {
      {base + "\\main\\mwork\\users.idx", base + "/Main/MWORK/USERS.IDX"},
      {base + "/MAIN/sysdat1.dat", base + "/Main/SYSDAT1.DAT"},
      // A new file in an existing directory: the directory is found, the
      // file keeps the spelling it was given.
      {base + "\\MAIN\\MWORK\\m0001.txt", base + "/Main/MWORK/m0001.txt"},
      // Below a missing directory nothing is looked up.
      {base + "\\main\\NEW\\sysdat1.dat", base + "/Main/NEW/sysdat1.dat"},
      {base + "\\main\\mwork\\..\\SysDat1.Dat", base + "/Main/MWORK/../SYSDAT1.DAT"},
      {base + "//main//", base + "/Main/"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::nativePath(c.asked), c.expected) << c.asked;
}

TEST(NativePath, ExactSpellingWinsAndCaseTwinsResolveTheSameWayEveryTime) {
  TempDir dir;
  dir.write("b.txt", "");
  dir.write("B.TXT", "");
  dir.write("a.TXT", "");
  EXPECT_EQ(platform::nativePath(dir.file("b.txt")), dir.file("b.txt"));
  EXPECT_EQ(platform::nativePath(dir.file("B.TXT")), dir.file("B.TXT"));
  // "B.txt" matches both; the smaller name in byte order is taken.
  EXPECT_EQ(platform::nativePath(dir.file("B.txt")), dir.file("B.TXT"));
  EXPECT_EQ(platform::nativePath(dir.file("A.TXT")), dir.file("a.TXT"));
}

}  // namespace
