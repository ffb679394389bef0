#include "hostdata/shared_file.h"

#include "platform/clock.h"

namespace hostdata {
namespace {

struct Region {
  std::uint64_t offset;
  std::uint64_t length;
};

Region transferRegion(std::FILE* stream, std::size_t itemSize, std::size_t count) {
  long position = std::ftell(stream);
  return {position > 0 ? static_cast<std::uint64_t>(position) : 0,
          static_cast<std::uint64_t>(itemSize) * count};
}

Region wholeFileRegion(std::FILE* stream) {
  return {0, platform::streamFileLength(stream)};
}

// Runs `transfer` with `region` locked: up to LOCK_TRIES requests, each
// refusal followed by a pause. When the lock cannot be had the transfer does
// not run and `refused` is the result. A region of length 0 is never locked.
template <typename Result, typename Transfer>
Result underLock(std::FILE* stream, Region region, Result refused, Transfer transfer) {
  platform::RegionLocks& locks = platform::regionLocks();
  if (shareAvailable() && region.length != 0) {
    bool held = false;
    for (int attempt = 0; attempt < LOCK_TRIES && !held; ++attempt) {
      held = locks.tryLock(stream, region.offset, region.length);
      if (!held) platform::clock().sleepMs(RETRY_DELAY_MS);
    }
    if (!held) return refused;
  }
  Result result = transfer();
  // Unlock exactly what was locked, wherever the transfer left the position.
  if (shareAvailable() && region.length != 0) locks.unlock(stream, region.offset, region.length);
  return result;
}

}  // namespace

bool shareAvailable() {
  return platform::regionLocks().available();
}

std::FILE* openShared(std::string_view name, const char* mode, int shareFlags) {
  for (int attempt = 1;; ++attempt) {
    platform::OpenError error = platform::OpenError::NONE;
    std::FILE* stream = platform::openStream(name, mode, shareFlags, &error);
    if (stream != nullptr) {
      // Unbuffered, so that every transfer reaches the file while its lock
      // is held: nothing written waits in a buffer past the unlock, and no
      // read is served from a buffer filled before another node wrote.
      std::setvbuf(stream, nullptr, _IONBF, 0);
      return stream;
    }
    if (error != platform::OpenError::SHARING_CONFLICT) return nullptr;
    platform::clock().sleepMs(RETRY_DELAY_MS);
    if (attempt == LOCK_TRIES) return nullptr;
  }
}

std::size_t lockedRead(void* destination, std::size_t itemSize, std::size_t count,
                       std::FILE* stream) {
  return underLock<std::size_t>(stream, transferRegion(stream, itemSize, count), 0,
                                [&] { return std::fread(destination, itemSize, count, stream); });
}

std::size_t lockedWrite(const void* source, std::size_t itemSize, std::size_t count,
                        std::FILE* stream) {
  return underLock<std::size_t>(stream, transferRegion(stream, itemSize, count), 0,
                                [&] { return std::fwrite(source, itemSize, count, stream); });
}

int lockedGetc(std::FILE* stream) {
  return underLock(stream, wholeFileRegion(stream), -1, [&] {
    int c = std::fgetc(stream);
    return c == EOF ? -1 : c;
  });
}

int lockedPutc(int byte, std::FILE* stream) {
  return underLock(stream, wholeFileRegion(stream), -1, [&] {
    int c = std::fputc(byte, stream);
    return c == EOF ? -1 : c;
  });
}

char* lockedGets(char* destination, int capacity, std::FILE* stream) {
  if (capacity < 1) return nullptr;
  return underLock<char*>(stream, wholeFileRegion(stream), nullptr,
                          [&] { return std::fgets(destination, capacity, stream); });
}

int lockedPuts(const char* text, std::FILE* stream) {
  return underLock(stream, wholeFileRegion(stream), -1,
                   [&] { return std::fputs(text, stream) == EOF ? -1 : 0; });
}

char* lockedReadString(char* destination, std::size_t maxChars, std::FILE* stream) {
  destination[0] = '\0';
  return underLock(stream, wholeFileRegion(stream), destination, [&] {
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

}  // namespace hostdata
