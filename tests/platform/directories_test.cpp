#include "platform/directories.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// Runs `body` in another process and returns its exit code.
int inOtherProcess(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WEXITSTATUS(status);
}

TEST(LockFile, OneHolderAtATimeAndOthersSeeIt) {
  TempDir dir;
  const std::string name = dir.path() + "/OSTREL.TMP";
  EXPECT_FALSE(platform::lockFileHeld(name));  // no file
  std::ofstream(name) << "left by a builder that died";
  EXPECT_FALSE(platform::lockFileHeld(name));

  ASSERT_EQ(platform::acquireLockFile(name), platform::LockFileResult::ACQUIRED);
  EXPECT_EQ(std::filesystem::file_size(name), 27u);  // kept, not emptied
  EXPECT_EQ(inOtherProcess([&] { return platform::lockFileHeld(name) ? 0 : 1; }), 0);
  EXPECT_EQ(inOtherProcess([&] {
              return platform::acquireLockFile(name) == platform::LockFileResult::BUSY ? 0 : 1;
            }),
            0);
  platform::releaseLockFile();
  EXPECT_EQ(inOtherProcess([&] { return platform::lockFileHeld(name) ? 1 : 0; }), 0);
}

TEST(LockFile, AClassicLockOfASysopsScriptCounts) {
  TempDir dir;
  const std::string name = dir.path() + "/OSTREL.TMP";
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(done[1]);
    int fd = open(name.c_str(), O_RDWR | O_CREAT, 0666);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char c = fcntl(fd, F_SETLK, &lock) == 0 ? 'R' : 'F';
    if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  close(done[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'R');
  EXPECT_TRUE(platform::lockFileHeld(name));
  EXPECT_EQ(platform::acquireLockFile(name), platform::LockFileResult::BUSY);
  close(done[1]);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(platform::lockFileHeld(name));
}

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
