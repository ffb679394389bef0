// Another process that opens a file (and may lock a region of it) and holds
// it until told to let go: the other node of the locking tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace testing_support {

class OtherProcess {
 public:
  OtherProcess(const std::string& path, const char* mode, int shareFlags,
               std::uint64_t lockOffset = 0, std::uint64_t lockLength = 0) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      std::FILE* stream = platform::openStream(path, mode, shareFlags);
      bool held = stream != nullptr && (lockLength == 0 || platform::systemRegionLocks().tryLock(
                                                               stream, lockOffset, lockLength));
      say(fromChild[1], held ? 'R' : 'F');
      char command;
      while (read(toChild[0], &command, 1) < 0) {
      }
      if (stream != nullptr) std::fclose(stream);
      say(fromChild[1], 'D');
      _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    commands_ = toChild[1];
    replies_ = fromChild[0];
    ready_ = listen() == 'R';
  }

  ~OtherProcess() {
    release();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (replies_ >= 0) close(replies_);
  }

  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  // True once the other process holds the file (and the region).
  bool ready() const { return ready_; }

  // Makes the other process close the file; returns when it has.
  void release() {
    if (commands_ < 0) return;
    say(commands_, 'U');
    close(commands_);
    commands_ = -1;
    listen();
  }

 private:
  static void say(int fd, char c) {
    while (write(fd, &c, 1) < 0) {
    }
  }
  char listen() {
    char c = 0;
    return read(replies_, &c, 1) == 1 ? c : 0;
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
  bool ready_ = false;
};

}  // namespace testing_support
