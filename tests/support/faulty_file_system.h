// A file system for tests that fails chosen operations on chosen files, the
// way a full disk or a failing device would, and does everything else as the
// system does. Installed for its lifetime.
//
//   FaultyFileSystem disk;
//   disk.fail(Operation::WRITE, "MESSAGES.DAT", 1);  // the second write on
//                                                    // it and all after fail
//   disk.signal(Operation::WRITE, "M0001.PTR", 2, SIGTERM);  // the program is
//                                                    // sent SIGTERM at the third
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace testing_support {

class FaultyFileSystem : public platform::FileSystem {
 public:
  enum class Operation { OPEN, WRITE, FLUSH, CLOSE, SYNC, TRUNCATE, RENAME, REMOVE };

  FaultyFileSystem() : previous_(platform::setFileSystem(this)) {}
  ~FaultyFileSystem() override { platform::setFileSystem(previous_); }
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // From now on `operation` on a file whose path contains `name` (a rename:
  // either path) succeeds `allowed` more times and then fails with `error`,
  // every time after as well: a full disk stays full. A failing write first
  // writes half of what it was given, as a write cut short by the disk does.
  // Writes at an offset count as writes.
  void fail(Operation operation, std::string name, int allowed = 0, int error = ENOSPC) {
    faults_.push_back({operation, std::move(name), allowed, error, -1});
  }
  // The same, but the fault lifts after failing `times` times: a passing
  // I/O error, or room freed meanwhile.
  void failTimes(Operation operation, std::string name, int allowed, int times,
                 int error = ENOSPC) {
    faults_.push_back({operation, std::move(name), allowed, error, times});
  }
  // This process is sent `signal` just before `operation` on a file whose
  // path contains `name` has been done `allowed` times, once: a board ending
  // the program, or a kill -9, at that exact step. The operation itself goes
  // on as asked (unless the signal ended the process).
  void signal(Operation operation, std::string name, int allowed, int signal) {
    signals_.push_back({operation, std::move(name), allowed, signal, 1});
  }
  // Every fault lifted: the disk has room again.
  void heal() { faults_.clear(); }
  // How many times `operation` failed so far.
  int failures(Operation operation) const {
    auto found = failures_.find(operation);
    return found == failures_.end() ? 0 : found->second;
  }

  int openFile(const std::string& path, int flags, int permissions) override {
    signalling(Operation::OPEN, path);
    if (failing(Operation::OPEN, path)) return -1;
    return platform::systemFileSystem().openFile(path, flags, permissions);
  }
  std::size_t write(std::FILE* stream, const void* data, std::size_t itemSize,
                    std::size_t count) override {
    signalling(Operation::WRITE, platform::streamPath(stream));
    if (!failing(Operation::WRITE, platform::streamPath(stream))) {
      return platform::systemFileSystem().write(stream, data, itemSize, count);
    }
    const int error = errno;
    std::fwrite(data, 1, itemSize * count / 2, stream);
    std::fflush(stream);
    errno = error;
    return 0;
  }
  bool writeAt(std::FILE* stream, const void* data, std::size_t length,
               std::uint64_t offset) override {
    signalling(Operation::WRITE, platform::streamPath(stream));
    if (!failing(Operation::WRITE, platform::streamPath(stream))) {
      return platform::systemFileSystem().writeAt(stream, data, length, offset);
    }
    const int error = errno;
    platform::systemFileSystem().writeAt(stream, data, length / 2, offset);
    errno = error;
    return false;
  }
  bool flush(std::FILE* stream) override {
    if (failing(Operation::FLUSH, platform::streamPath(stream))) return false;
    return platform::systemFileSystem().flush(stream);
  }
  bool close(std::FILE* stream) override {
    const bool fails = failing(Operation::CLOSE, platform::streamPath(stream));
    const bool closed = platform::systemFileSystem().close(stream);
    return closed && !fails;
  }
  bool sync(std::FILE* stream) override {
    if (failing(Operation::SYNC, platform::streamPath(stream))) return false;
    return platform::systemFileSystem().sync(stream);
  }
  bool truncate(int descriptor, std::uint64_t length) override {
    if (failing(Operation::TRUNCATE, descriptorPath(descriptor))) return false;
    return platform::systemFileSystem().truncate(descriptor, length);
  }
  bool rename(const std::string& from, const std::string& to) override {
    signalling(Operation::RENAME, from + "\n" + to);
    if (failing(Operation::RENAME, from + "\n" + to)) return false;
    return platform::systemFileSystem().rename(from, to);
  }
  bool renameNoReplace(const std::string& from, const std::string& to) override {
    signalling(Operation::RENAME, from + "\n" + to);
    if (failing(Operation::RENAME, from + "\n" + to)) return false;
    return platform::systemFileSystem().renameNoReplace(from, to);
  }
  bool remove(const std::string& path) override {
    signalling(Operation::REMOVE, path);
    if (failing(Operation::REMOVE, path)) return false;
    return platform::systemFileSystem().remove(path);
  }

 private:
  struct Fault {
    Operation operation;
    std::string name;
    int allowed;
    int error;
    int times;  // failures left; -1: no end
  };

  static std::string descriptorPath(int descriptor) {
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(descriptor);
    const long length = readlink(proc.c_str(), link, sizeof link - 1);
    return length > 0 ? std::string(link, static_cast<std::size_t>(length)) : std::string();
  }

  void signalling(Operation operation, const std::string& path) {
    for (Fault& trigger : signals_) {
      if (trigger.operation != operation || path.find(trigger.name) == std::string::npos) continue;
      if (trigger.allowed > 0) {
        --trigger.allowed;
        continue;
      }
      if (trigger.times == 0) continue;
      trigger.times = 0;
      const int error = errno;
      kill(getpid(), trigger.error);
      errno = error;
    }
  }

  bool failing(Operation operation, const std::string& path) {
    for (Fault& fault : faults_) {
      if (fault.operation != operation || path.find(fault.name) == std::string::npos) continue;
      if (fault.allowed > 0) {
        --fault.allowed;
        continue;
      }
      if (fault.times == 0) continue;
      if (fault.times > 0) --fault.times;
      ++failures_[operation];
      errno = fault.error;
      return true;
    }
    return false;
  }

  platform::FileSystem* previous_;
  std::vector<Fault> faults_;
  std::vector<Fault> signals_;  // `error` is the signal
  std::map<Operation, int> failures_;
};

}  // namespace testing_support
