/*
 * Checks two file helpers on a temporary directory. fileIdentity is expected to give equal
 * identities for one file reached under either letter case, a different one once a rename puts
 * another file under the same name, and false for a missing name. moveToFreeName is expected to
 * refuse an occupied target or a missing source, and to move the file only when the target name is
 * free.
 */
#include "platform/directories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

TEST(Directories, IdentityTellsAReplacedFile) {
  TempDir dir;
  const std::string name = dir.path() + "/PACKET.QWK";
  std::ofstream(name) << "first";
  platform::FileIdentity before;
  platform::FileIdentity after;
  ASSERT_TRUE(platform::fileIdentity(name, before));
  ASSERT_TRUE(platform::fileIdentity(dir.path() + "/packet.qwk", after));  // any letter case
  EXPECT_EQ(before, after);
  std::ofstream(name + ".new") << "other";
  ASSERT_TRUE(platform::renameFile(name + ".new", name));
  ASSERT_TRUE(platform::fileIdentity(name, after));
  // Only the file has changed, not the name, so two equal names must not be enough to give equal
  // identities.
  EXPECT_FALSE(before == after);
  EXPECT_FALSE(platform::fileIdentity(dir.path() + "/none", after));
}

// A move to a free name never replaces what is there, so two programs
// keeping files under one name both keep theirs.
TEST(Directories, AMoveToAFreeNameNeverReplaces) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("WORK1"));
  dir.write("WORK1/ARRIVED.REP", "arrived");
  dir.write("KEPT.REP", "kept earlier");
  // The target is occupied, so the call fails and both files keep their bytes.
  EXPECT_FALSE(platform::moveToFreeName(dir.file("WORK1/ARRIVED.REP"), dir.file("KEPT.REP")));
  EXPECT_EQ(dir.read("KEPT.REP"), "kept earlier");
  EXPECT_EQ(dir.read("WORK1/ARRIVED.REP"), "arrived");
  EXPECT_TRUE(platform::moveToFreeName(dir.file("WORK1/ARRIVED.REP"), dir.file("KEPT.R01")));
  EXPECT_EQ(dir.read("KEPT.R01"), "arrived");
  EXPECT_FALSE(std::filesystem::exists(dir.file("WORK1/ARRIVED.REP")));
  // A source that does not exist also gives false.
  EXPECT_FALSE(platform::moveToFreeName(dir.file("WORK1/GONE.REP"), dir.file("KEPT.R02")));
}

}  // namespace
