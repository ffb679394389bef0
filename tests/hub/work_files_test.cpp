#include "hub/work_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WorkFiles, CopyMovesEveryByteInBlocks) {
  TempDir dir;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{5}, hub::COPY_BLOCK, 2 * hub::COPY_BLOCK + 7}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    hostfixture::writeWholeFile(dir.path() + "/in.qwk", data.data(), data.size());
    // The destination is emptied first: a longer old file leaves nothing.
    hostfixture::writeWholeFile(dir.path() + "/out.qwk", std::string(300000, 'x').data(), 300000);
    EXPECT_TRUE(hub::copyFile(dir.path() + "/in.qwk", dir.path() + "/out.qwk"));
    EXPECT_EQ(contents(dir.path() + "/out.qwk"), data) << size;
  }
}

TEST(WorkFiles, CopyOfAMissingFileMakesNothing) {
  TempDir dir;
  EXPECT_FALSE(hub::copyFile(dir.path() + "/none.qwk", dir.path() + "/out.qwk"));
  EXPECT_FALSE(fs::exists(dir.path() + "/out.qwk"));
}

TEST(WorkFiles, ClearingKeepsDirectoriesAndHiddenFiles) {
  TempDir dir;
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  for (const char* name : {"DEMOHUB.QWK", "demohub.rep", "NOEXT", ".hidden"}) {
    std::ofstream(name) << "x";
  }
  fs::create_directory("SUB");
  std::ofstream("SUB/inside") << "x";
  fs::create_symlink("SUB/inside", "link");
  hub::clearWorkDirectory();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(".")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  fs::current_path(previous);
  EXPECT_EQ(left, (std::vector<std::string>{".hidden", "SUB", "link"}));
  EXPECT_TRUE(fs::exists(dir.path() + "/SUB/inside"));
}

}  // namespace
