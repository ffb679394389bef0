// bin/pkzip on the builder's work directory.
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

}  // namespace
