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
  EXPECT_FALSE(before == after);
  EXPECT_FALSE(platform::fileIdentity(dir.path() + "/none", after));
}

}  // namespace
