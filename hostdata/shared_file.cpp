#include "hostdata/shared_file.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace hostdata {
namespace {

struct Region {
  std::uint64_t offset;
  std::uint64_t length;
  bool operator==(const Region&) const = default;
};

std::uint64_t streamPosition(std::FILE* stream) {
  long position = std::ftell(stream);
  return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

Region wholeFileRegion(std::FILE* stream) {
  return {0, platform::streamFileLength(stream)};
}

// A region as taken by takeRegion: `locked` is false when nothing was locked
// (an empty region, or no locking on this system).
struct HeldRegion {
  Region region{};
  bool locked = false;
};

// Locks the region `locate` gives: up to LOCK_TRIES requests, each refusal
// followed by its pause. False when every request was refused. When `moves`
// the region follows the end of the file (an append): if the file grew while
// the lock was being had, the lock no longer covers where the bytes will land,
// so it is given back and the new end is asked for instead.
template <typename Locate>
bool takeRegion(std::FILE* stream, Locate locate, bool moves, HeldRegion& held) {
  held.region = locate();
  held.locked = false;
  if (held.region.length == 0 || !shareAvailable()) return true;
  platform::RegionLocks& locks = platform::regionLocks();
  int refusals = 0;
  for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
    if (!locks.tryLock(stream, held.region.offset, held.region.length)) {
      platform::clock().sleepMs(retryDelayMs(++refusals));
      continue;
    }
    Region now = moves ? locate() : held.region;
    if (now == held.region) {
      held.locked = true;
      return true;
    }
    locks.unlock(stream, held.region.offset, held.region.length);
    held.region = now;
  }
  return false;
}

// Gives back exactly what was locked, wherever the transfer left the position.
void releaseRegion(std::FILE* stream, const HeldRegion& held) {
  if (held.locked && shareAvailable()) {
    platform::regionLocks().unlock(stream, held.region.offset, held.region.length);
  }
}

// Runs `transfer` with the region locked; when the lock cannot be had the
// transfer does not run and `refused` is the result.
template <typename Result, typename Locate, typename Transfer>
Result underLock(std::FILE* stream, Locate locate, bool moves, Result refused, Transfer transfer) {
  HeldRegion held;
  if (!takeRegion(stream, locate, moves, held)) return refused;
  Result result = transfer();
  releaseRegion(stream, held);
  return result;
}

template <typename Result, typename Transfer>
Result underWholeFileLock(std::FILE* stream, Result refused, Transfer transfer) {
  return underLock(
      stream, [stream] { return wholeFileRegion(stream); }, false, refused, transfer);
}

// Unbuffered, so that every transfer reaches the file while its lock is held:
// nothing written waits in a buffer past the unlock, and no read is served
// from a buffer filled before another node wrote.
std::FILE* unbuffered(std::FILE* stream) {
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace

std::uint32_t retryDelayMs(int refusals) {
  std::uint32_t delay = FIRST_RETRY_DELAY_MS;
  for (int i = 1; i < refusals && delay < RETRY_DELAY_MS; ++i) delay *= 2;
  return delay < RETRY_DELAY_MS ? delay : RETRY_DELAY_MS;
}

bool shareAvailable() {
  return platform::regionLocks().available();
}

std::FILE* openShared(std::string_view name, const char* mode, int shareFlags) {
  for (int attempt = 1;; ++attempt) {
    platform::OpenError error = platform::OpenError::NONE;
    std::FILE* stream = platform::openStream(name, mode, shareFlags, &error);
    if (stream != nullptr) return unbuffered(stream);
    if (error != platform::OpenError::SHARING_CONFLICT) return nullptr;
    platform::clock().sleepMs(retryDelayMs(attempt));
    if (attempt == LOCK_TRIES) return nullptr;
  }
}

namespace {

// openOrCreateShared with `open(mode, error)` opening the file.
template <typename Open>
std::FILE* openOrCreate(Open open, bool* created) {
  using platform::OpenError;
  if (created != nullptr) *created = false;
  // Never "w+b" after a failed "r+b": the open may have failed because
  // another process held the file, and by the time we tried again it could
  // have let go, leaving us to empty a file full of records. Only an exclusive
  // create makes a file, and it cannot empty anything.
  for (int attempt = 1; attempt <= LOCK_TRIES; ++attempt) {
    OpenError error = OpenError::NONE;
    std::FILE* stream = open("r+b", error);
    if (stream == nullptr && error == OpenError::NOT_FOUND) {
      stream = open("w+bx", error);
      if (stream != nullptr && created != nullptr) *created = true;
      // Made by another process in between: open that one.
      if (error == OpenError::ALREADY_EXISTS) continue;
    }
    if (stream != nullptr) return unbuffered(stream);
    if (error != OpenError::SHARING_CONFLICT) return nullptr;
    platform::clock().sleepMs(retryDelayMs(attempt));
  }
  return nullptr;
}

}  // namespace

std::FILE* openOrCreateShared(std::string_view name, int shareFlags, bool* created) {
  return openOrCreate(
      [&](const char* mode, platform::OpenError& error) {
        return platform::openStream(name, mode, shareFlags, &error);
      },
      created);
}

std::FILE* openOrCreateResolved(const std::string& path, int shareFlags, bool* created) {
  return openOrCreate(
      [&](const char* mode, platform::OpenError& error) {
        return platform::openResolvedStream(path, mode, shareFlags, &error);
      },
      created);
}

std::size_t lockedRead(void* destination, std::size_t itemSize, std::size_t count,
                       std::FILE* stream) {
  std::uint64_t length = static_cast<std::uint64_t>(itemSize) * count;
  // A text read drops CRs, so it may consume up to twice the bytes it gives.
  if (platform::isTextStream(stream)) length *= 2;
  return underLock<std::size_t>(
      stream,
      [&] {
        return Region{streamPosition(stream), length};
      },
      false, 0, [&] { return std::fread(destination, itemSize, count, stream); });
}

std::size_t lockedWrite(const void* source, std::size_t itemSize, std::size_t count,
                        std::FILE* stream) {
  std::uint64_t length = static_cast<std::uint64_t>(itemSize) * count;
  if (platform::isTextStream(stream)) {
    // Each line feed reaches the file as CR LF.
    const auto* bytes = static_cast<const char*>(source);
    for (std::size_t i = 0; i < itemSize * count; ++i) length += bytes[i] == '\n' ? 1 : 0;
  }
  // An append writes at the end of the file, wherever the position is.
  bool appends = platform::streamAppends(stream);
  auto locate = [&] {
    return Region{appends ? platform::streamFileLength(stream) : streamPosition(stream), length};
  };
  return underLock<std::size_t>(stream, locate, appends, 0, [&] {
    return platform::writeStream(stream, source, itemSize, count);
  });
}

int lockedGetc(std::FILE* stream) {
  return underWholeFileLock(stream, -1, [&] {
    int c = std::fgetc(stream);
    return c == EOF ? -1 : c;
  });
}

int lockedPutc(int byte, std::FILE* stream) {
  return underWholeFileLock(stream, -1, [&] {
    const auto c = static_cast<unsigned char>(byte);
    return platform::writeStream(stream, &c, 1, 1) == 1 ? c : -1;
  });
}

char* lockedGets(char* destination, int capacity, std::FILE* stream) {
  if (capacity < 1) return nullptr;
  return underWholeFileLock<char*>(stream, nullptr,
                                   [&] { return std::fgets(destination, capacity, stream); });
}

int lockedPuts(const char* text, std::FILE* stream) {
  return underWholeFileLock(stream, -1,
                            [&] { return platform::writeStream(stream, text) ? 0 : -1; });
}

char* lockedReadString(char* destination, std::size_t maxChars, std::FILE* stream) {
  destination[0] = '\0';
  return underWholeFileLock(stream, destination, [&] {
    char* end = destination;
    for (std::size_t held = 0; held < maxChars; ++held) {
      int c = std::fgetc(stream);
      if (c == EOF) break;
      end[0] = static_cast<char>(c);
      if (c == 0) break;
      ++end;
      end[0] = '\0';
    }
    return end;
  });
}

UpdateResult lockedUpdate(std::uint8_t* record, std::size_t length, std::FILE* stream,
                          const std::function<void()>& change) {
  long start = std::ftell(stream);
  if (start < 0) return UpdateResult::READ_FAILED;
  return underLock(
      stream,
      [&] {
        return Region{static_cast<std::uint64_t>(start), length};
      },
      false, UpdateResult::READ_FAILED,
      [&] {
        // Plain transfers: the region is held already, and taking it again
        // would be a second lock.
        if (length > 0 && std::fread(record, length, 1, stream) != 1) {
          return UpdateResult::READ_FAILED;
        }
        const std::vector<std::uint8_t> before(record, record + length);
        change();
        auto writeAt = [&](const std::uint8_t* bytes) {
          return std::fseek(stream, start, SEEK_SET) == 0 &&
                 (length == 0 || platform::writeStream(stream, bytes, length, 1) == 1) &&
                 platform::flushStream(stream);
        };
        if (writeAt(record)) return UpdateResult::DONE;
        // A write cut short leaves part of the new record over the old one
        // (a counter half raised): put back what was read, which needs no
        // new room on the disk. Still under the lock, so nobody saw the mix.
        writeAt(before.data());
        std::copy(before.begin(), before.end(), record);
        return UpdateResult::WRITE_FAILED;
      });
}

bool underRegionLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length,
                     const std::function<bool()>& transfer) {
  return underLock(
      stream,
      [&] {
        return Region{offset, length};
      },
      false, false, transfer);
}

std::size_t lockedReadAt(void* destination, std::size_t itemSize, std::size_t count,
                         std::FILE* stream, std::uint64_t offset) {
  const std::size_t length = itemSize * count;
  if (length == 0) return 0;
  std::size_t got = 0;
  underRegionLock(stream, offset, length, [&] {
    got = platform::readStreamAt(stream, offset, destination, length);
    return true;
  });
  return got / itemSize;
}

bool lockedWriteAt(const void* source, std::size_t length, std::FILE* stream,
                   std::uint64_t offset) {
  return underRegionLock(stream, offset, length,
                         [&] { return platform::writeStreamAt(stream, source, length, offset); });
}

UpdateResult lockedUpdateAt(std::uint8_t* record, std::size_t length, std::FILE* stream,
                            std::uint64_t offset, const std::function<bool()>& change) {
  UpdateResult result = UpdateResult::READ_FAILED;
  underRegionLock(stream, offset, length, [&] {
    if (platform::readStreamAt(stream, offset, record, length) != length) return false;
    const std::vector<std::uint8_t> before(record, record + length);
    result = UpdateResult::DONE;
    if (!change() || platform::writeStreamAt(stream, record, length, offset)) return true;
    // As lockedUpdate: what was read goes back over whatever part of the
    // new record got there, still under the lock.
    platform::writeStreamAt(stream, before.data(), length, offset);
    std::copy(before.begin(), before.end(), record);
    result = UpdateResult::WRITE_FAILED;
    return false;
  });
  return result;
}

}  // namespace hostdata
