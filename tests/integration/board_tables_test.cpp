// The board's own tables are the board's: a hub pointed at a board that
// lacks one (a wrong main directory, a share that is not mounted, a table
// removed) stops with the table's message and a line naming the file, and
// never makes an empty table in its place, in the builder, the door and
// hubtool alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/exchange_hub.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(BoardTables, AMissingTableStopsEveryProgramAndIsNeverMade) {
  const struct {
    const char* file;  // below the board's main directory
    const char* table;
  } tables[] = {
      {"SYSDAT1.DAT", "SYSDAT1.DAT"},   {"MWORK/MCONF.DAT", "MCONF.DAT"},
      {"MWORK/FAREA.DAT", "FAREA.DAT"}, {"MWORK/USERS.DAT", "USERS.DAT"},
      {"MWORK/USERS.SUP", "USERS.SUP"}, {"MWORK/USERS.IDX", "USERS.IDX"},
      {"MWORK/ALIAS.IDX", "ALIAS.IDX"},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.file);
    ExchangeHub hub;
    ASSERT_TRUE(hub.made());
    const std::string path = hub.file("board/" + std::string(t.file));
    ASSERT_TRUE(fs::remove(path));
    // SYSDAT1.DAT is the first the programs look for: its message says where
    // the main directory was named; the others name the file.
    // hubtool names the main directory itself (--main or the roster).
    const std::string named = std::string("\nUnable to open: ") + t.table + "\n\n" + path +
                              " not found: the board's main directory may be wrong.\n";
    const bool first = std::string(t.table) == "SYSDAT1.DAT";
    const std::string message =
        first ? "\nUnable to open: SYSDAT1.DAT\n" + path + " is not there.\n" : named;

    const ProgramRun builder = hub.ostrel();
    EXPECT_EQ(builder.exitCode, 1);
    EXPECT_NE(builder.output.find(message), std::string::npos) << builder.output;
    EXPECT_FALSE(fs::exists(hub.file(hub.storedPacketName(NINA_NAME))));

    EXPECT_EQ(hub.localCall(NINA_NAME), 1);
    EXPECT_NE(hub.doorConsole().find(message), std::string::npos) << hub.doorConsole();

    const ProgramRun tool = hub.hubtool({"show", "users"});
    EXPECT_EQ(tool.exitCode, 1);
    EXPECT_NE((tool.output + tool.errors).find(named), std::string::npos)
        << tool.output << tool.errors;

    EXPECT_FALSE(fs::exists(path));
  }
}

}  // namespace
