// bin/pkzip on the builder's work directory.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bin/bin_support.h"
#include "bin/zip_writer.h"
#include "support/temp_dir.h"

namespace {

using bin_testing::binProgram;
using bin_testing::Launch;
using bin_testing::Result;
using testing_support::TempDir;

namespace fs = std::filesystem;

class Pkzip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = bin_testing::missing({"zip", "unzip"}, "Info-ZIP zip and unzip");
    if (!reason.empty()) GTEST_SKIP() << reason;
    fs::create_directories(work_ + "/sub");
  }
  Result tool(const std::vector<std::string>& argv) {
    Launch launch;
    launch.argv = argv;
    launch.directory = work_;
    return bin_testing::run(launch, 20);
  }
  // Member names, sorted, and "" when the archive cannot be listed.
  std::string members(const std::string& archive) {
    Result listing = tool({"unzip", "-Z1", archive});
    if (listing.exitCode != 0) return "";
    std::vector<std::string> names;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += name + " ";
    return joined;
  }

  TempDir hub_;
  const std::string work_ = hub_.file("TEMP");
};

TEST_F(Pkzip, PutsTheOrdinaryFilesFlatIntoANewArchive) {
  struct Case {
    std::string archive;   // as the builder names it
    std::string location;  // where it lands, from the hub
  } cases[] = {{"ABC.QWK", "TEMP/ABC.QWK"}, {"..\\ABC.QWK", "ABC.QWK"}};
  for (const Case& c : cases) {
    fs::remove_all(work_);
    fs::create_directories(work_ + "/sub");
    hub_.write("TEMP/MESSAGES.DAT", "blocks");
    hub_.write("TEMP/control.dat", "control");
    hub_.write("TEMP/.hidden", "hidden");
    hub_.write("TEMP/sub/inner", "inner");
    fs::create_symlink("MESSAGES.DAT", work_ + "/link");
    // A stale archive of an earlier run: none of its members may come back.
    hub_.write(c.location, bin_testing::zipArchive({{"OLD.DAT", "old"}}));

    Result result = tool({binProgram("pkzip"), c.archive, "*.*"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(members(hub_.file(c.location)), "MESSAGES.DAT control.dat ") << c.archive;
    EXPECT_EQ(tool({"unzip", "-p", hub_.file(c.location), "MESSAGES.DAT"}).output, "blocks");
    // Nothing of the work is left behind.
    for (const auto& entry :
         fs::directory_iterator(fs::path(hub_.file(c.location)).parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".pkzip")) << entry.path();
    }
  }
}

TEST_F(Pkzip, FailsWhenNoArchiveIsMade) {
  hub_.write("TEMP/.hidden", "hidden");
  // Nothing ordinary to put in.
  Result empty = tool({binProgram("pkzip"), "ABC.QWK", "*.*"});
  EXPECT_NE(empty.exitCode, 0);
  EXPECT_FALSE(fs::exists(work_ + "/ABC.QWK"));
  // A destination that cannot be written.
  hub_.write("TEMP/MESSAGES.DAT", "blocks");
  Result nowhere = tool({binProgram("pkzip"), "missing/ABC.QWK", "*.*"});
  EXPECT_NE(nowhere.exitCode, 0);
  EXPECT_FALSE(fs::exists(work_ + "/missing"));
  for (const auto& entry : fs::directory_iterator(work_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".pkzip")) << entry.path();
  }
}

// The hub's compression level: the method each member is stored with, as
// unzip lists it, and a note for a value that is no level.
TEST_F(Pkzip, TheCompressionLevelIsTheHubsSetting) {
  struct Case {
    const char* level;  // nullptr: unset
    const char* method;
    bool noted;
  } cases[] = {
      {nullptr, "Defl:N", false}, {"", "Defl:N", false},  {"6", "Defl:N", false},
      {"0", "Stored", false},     {"1", "Defl:F", false}, {"9", "Defl:X", false},
      {"fast", "Defl:N", true},   {"10", "Defl:N", true}, {"-1", "Defl:N", true},
      {" 1", "Defl:N", true},
  };
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "Line " + std::to_string(i) + " of the message text\n";
  hub_.write("TEMP/MESSAGES.DAT", text);
  for (const Case& c : cases) {
    const std::string label = c.level == nullptr ? "(unset)" : std::string("'") + c.level + "'";
    Launch launch;
    launch.argv = {binProgram("pkzip"), "ABC.QWK", "*.*"};
    launch.directory = work_;
    if (c.level == nullptr) {
      launch.unset = {"VARNOK_ZIP_LEVEL"};
    } else {
      launch.environment = {{"VARNOK_ZIP_LEVEL", c.level}};
    }
    Result result = bin_testing::run(launch, 20);
    ASSERT_EQ(result.exitCode, 0) << label << result.errors;
    const std::string note = std::string("pkzip: VARNOK_ZIP_LEVEL=") + (c.level ? c.level : "") +
                             " is not a level from 0 to 9; level 6 is used\n";
    EXPECT_EQ(result.errors, c.noted ? note : "") << label;
    Result listing = tool({"unzip", "-v", work_ + "/ABC.QWK"});
    EXPECT_NE(listing.output.find(std::string(" ") + c.method + " "), std::string::npos)
        << label << "\n"
        << listing.output;
  }
}

// A wrapper told to stop (the builder ending its run early) stops zip with
// it at once and leaves nothing behind.
TEST_F(Pkzip, AStoppedWrapperStopsZipAndLeavesNothing) {
  hub_.write("TEMP/MESSAGES.DAT", "blocks");
  // A zip that never finishes, and says who it is.
  const std::string slow = hub_.file("slow");
  fs::create_directories(slow);
  hub_.write("slow/zip", "#!/bin/sh\necho $$ >'" + hub_.file("zip.pid") + "'\nexec sleep 600\n");
  fs::permissions(slow + "/zip", fs::perms::owner_all);
  Launch launch;
  launch.argv = {binProgram("pkzip"), "ABC.QWK", "*.*"};
  launch.directory = work_;
  launch.environment = {{"PATH", slow + ":/usr/bin:/bin"}};
  const pid_t wrapper = bin_testing::start(launch);
  // zip has started once it has written its id.
  std::string zip;
  for (int i = 0; i < 2000 && zip.empty(); ++i) {
    usleep(10 * 1000);
    zip = hub_.read("zip.pid");
  }
  ASSERT_FALSE(zip.empty());
  kill(wrapper, SIGTERM);
  EXPECT_EQ(bin_testing::finish(wrapper, 20), 1);
  // zip was waited for: it is gone, not left running without its wrapper.
  EXPECT_NE(kill(static_cast<pid_t>(std::stol(zip)), 0), 0);
  EXPECT_EQ(bin_testing::entries(work_), (std::vector<std::string>{"MESSAGES.DAT", "sub"}));
}

}  // namespace
