/*
 * Tests readHubInfo and writeHubInfo on HUBINFO.CFG in a temporary directory. The file holds four
 * lines in order: board name, city, phone and sysop. They are read whatever their line ends, a
 * Ctrl-Z ends the file, and each line is cut to 80 characters. Writing produces CR LF lines that
 * read back the same, and no temporary file is left behind.
 */
#include "hub/hub_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;
using hub::HubInfo;
using testing_support::TempDir;

// Compares field by field, so a failure names both the field and the case.
void expectInfo(const HubInfo& info, const HubInfo& expected, const std::string& what) {
  EXPECT_EQ(info.boardName, expected.boardName) << what;
  EXPECT_EQ(info.city, expected.city) << what;
  EXPECT_EQ(info.phone, expected.phone) << what;
  EXPECT_EQ(info.sysop, expected.sysop) << what;
}

TEST(HubInfo, ReadsFourLinesWhateverTheirEnds) {
  TempDir dir;
  const std::string longLine(600, 'y');
  struct Case {
    const char* what;
    std::string file;  // "" for no file at all
    HubInfo expected;
  } cases[] = {
      {"no file", "", {}},
      {"CR LF lines",
       "Kestrel Point\r\nBudapest\r\n+36 1 555\r\nNina\r\n",
       {"Kestrel Point", "Budapest", "+36 1 555", "Nina"}},
      {"LF lines, no end on the last",
       "Kestrel Point\nBudapest\n+36\nNina",
       {"Kestrel Point", "Budapest", "+36", "Nina"}},
      {"fewer lines", "Kestrel Point\r\n", {"Kestrel Point", "", "", ""}},
      {"Ctrl-Z ends the file",
       "Kestrel Point\r\nBudapest\r\n\x1Ajunk\r\n",
       {"Kestrel Point", "Budapest", "", ""}},
      {"a long line is cut and its rest skipped",
       longLine + "\r\nBudapest\r\n",
       {std::string(80, 'y'), "Budapest", "", ""}},
  };
  for (const auto& c : cases) {
    // Every case starts with no file; otherwise the "no file" case would read whatever the case
    // before it wrote.
    std::filesystem::remove(dir.file("HUBINFO.CFG"));
    if (!c.file.empty()) dir.write("HUBINFO.CFG", c.file);
    expectInfo(hub::readHubInfo(dir.path()), c.expected, c.what);
  }
}

TEST(HubInfo, WritesCrLfLinesThatReadBack) {
  TempDir dir;
  // Only "Budapest" of the city is written, because the text after its line end is dropped. The
  // 90-character sysop is cut to 80.
  HubInfo info{"Kestrel Point", "Budapest\r\nstray line", "", std::string(90, 's')};
  ASSERT_TRUE(hub::writeHubInfo(dir.path(), info));
  EXPECT_EQ(dir.read("HUBINFO.CFG"),
            "Kestrel Point\r\nBudapest\r\n\r\n" + std::string(80, 's') + "\r\n");
  expectInfo(hub::readHubInfo(dir.path()), {"Kestrel Point", "Budapest", "", std::string(80, 's')},
             "read back");
  // No temporary file is left beside it.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"HUBINFO.CFG"});

  // Writing into a directory that does not exist reports failure by returning false.
  EXPECT_FALSE(hub::writeHubInfo(dir.file("missing"), info));
}

}  // namespace
