// A lock service for tests: records every lock and unlock request and grants
// or refuses them as told, without locking anything. Installed for its
// lifetime.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/files.h"

namespace testing_support {

class RecordingLocks : public platform::RegionLocks {
 public:
  RecordingLocks() : previous_(platform::setRegionLocks(this)) {}
  ~RecordingLocks() override { platform::setRegionLocks(previous_); }
  RecordingLocks(const RecordingLocks&) = delete;
  RecordingLocks& operator=(const RecordingLocks&) = delete;

  struct Region {
    std::uint64_t offset, length;
    bool operator==(const Region&) const = default;
  };

  bool available() override { return isAvailable; }
  bool tryLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    requests.push_back({offset, length});
    requestFiles.push_back(platform::streamPath(stream));
    if (refuse && refuse(Region{offset, length})) return false;
    return static_cast<int>(requests.size()) >= grantOnRequest;
  }
  void unlock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    unlocks.push_back({offset, length});
    unlockFiles.push_back(platform::streamPath(stream));
  }

  bool isAvailable = true;
  // Requests before this one (counted from 1) are refused.
  int grantOnRequest = 1;
  // When set, requests for which it says true are refused, whenever made.
  std::function<bool(const Region&)> refuse;
  std::vector<Region> requests;
  std::vector<Region> unlocks;
  // The file of each request and unlock, as platform::streamPath names it.
  std::vector<std::string> requestFiles;
  std::vector<std::string> unlockFiles;

 private:
  platform::RegionLocks* previous_;
};

}  // namespace testing_support
