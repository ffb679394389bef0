#include "platform/files.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/file_system.h"
#include "platform/native_path.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// OFD lock primitives
// ---------------------------------------------------------------------------

bool setLock(int fd, short type, std::uint64_t offset, std::uint64_t length,
             int command = F_OFD_SETLK) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  while (fcntl(fd, command, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The descriptor of the lock file this process holds, -1 when none.
int lockFileDescriptor = -1;

// True when an open file description other than fd's holds a lock on the
// bytes (length 0: from offset to the end of the file and beyond).
bool heldByOthers(int fd, std::uint64_t offset, std::uint64_t length = 1) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(offset);
  probe.l_len = static_cast<off_t>(length);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

// OFD locks arrived with Linux 3.15 and are not offered by every file system;
// probe once on a scratch file.
bool ofdLocksWork() {
  static const bool works = [] {
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr) return false;
    bool ok = setLock(fileno(scratch), F_WRLCK, 0, 1);
    std::fclose(scratch);
    return ok;
  }();
  return works;
}

// ---------------------------------------------------------------------------
// Sharing modes
// ---------------------------------------------------------------------------

// The reserved bytes sit far above any offset a DOS-era file (or a 32-bit
// region lock) can reach.
constexpr std::uint64_t SHARE_BYTES = std::uint64_t{1} << 62;
constexpr std::uint64_t OPEN_FOR_READING = SHARE_BYTES + 0;
constexpr std::uint64_t OPEN_FOR_WRITING = SHARE_BYTES + 1;
constexpr std::uint64_t DENIES_READING = SHARE_BYTES + 2;
constexpr std::uint64_t DENIES_WRITING = SHARE_BYTES + 3;

struct ShareRequest {
  bool reads = false;
  bool writes = false;
  bool deniesReading = false;
  bool deniesWriting = false;
};

// Calls `each(offset, length)` for every run of adjacent bytes among the four
// sharing bytes that `wanted` marks, so that a run costs one request; stops
// at the first that gives false.
template <typename Each>
bool forEachRun(const std::array<bool, 4>& wanted, Each each) {
  for (std::size_t first = 0; first < wanted.size();) {
    if (!wanted[first]) {
      ++first;
      continue;
    }
    std::size_t end = first + 1;
    while (end < wanted.size() && wanted[end]) ++end;
    if (!each(SHARE_BYTES + first, end - first)) return false;
    first = end;
  }
  return true;
}

// Takes the request's bytes on fd, then checks every byte the request
// conflicts with. On a conflict the bytes taken are given back. Adjacent
// bytes are taken, and checked, with one request: an open for reading and
// writing that denies writing takes two runs and checks one.
bool acquireSharing(int fd, const ShareRequest& request) {
  // In the order of the bytes: OPEN_FOR_READING, OPEN_FOR_WRITING,
  // DENIES_READING, DENIES_WRITING.
  const std::array<bool, 4> mine = {request.reads, request.writes, request.deniesReading,
                                    request.deniesWriting};
  // Whoever denies what we do, and whoever does what we deny.
  const std::array<bool, 4> conflicts = {request.deniesReading, request.deniesWriting,
                                         request.reads, request.writes};
  const bool taken = forEachRun(mine, [fd](std::uint64_t offset, std::uint64_t length) {
    return setLock(fd, F_RDLCK, offset, length);
  });
  const bool free =
      taken && forEachRun(conflicts, [fd](std::uint64_t offset, std::uint64_t length) {
        return !heldByOthers(fd, offset, length);
      });
  if (!free) setLock(fd, F_UNLCK, SHARE_BYTES, 4);
  return free;
}

ShareRequest shareRequestFor(bool reads, bool writes, int shareFlags) {
  ShareRequest request;
  request.reads = reads;
  request.writes = writes;
  switch (shareFlags & 0x70) {
    case SHARE_DENY_ALL:
      request.deniesReading = request.deniesWriting = true;
      break;
    case SHARE_DENY_WRITE:
      request.deniesWriting = true;
      break;
    case SHARE_DENY_READ:
      request.deniesReading = true;
      break;
    default:  // deny none, and compatibility mode
      break;
  }
  return request;
}

// ---------------------------------------------------------------------------
// DOS text-mode streams
// ---------------------------------------------------------------------------

// A text stream is a stdio stream over a cookie that translates line ends on
// their way between the descriptor and the stream. Positions (ftell, fseek)
// are raw file offsets, as under DOS, and they must be exact: the locked
// transfers lock the bytes at the position ftell gives.
//
// stdio does not know that the cookie changes byte counts, so three things
// keep it from working positions out on its own:
//  * The stream is unbuffered. A buffer would hold translated bytes that stdio
//    counts one for one against the file (a pending CR, an LF that becomes
//    CR LF), and stdio adds them to the cookie's position in ftell.
//  * After every transfer the stream's cached offset is forgotten, so ftell
//    asks the cookie instead of adding translated counts to an old offset.
//  * Every seek, a position query included, puts the descriptor at the exact
//    position and drops what was read ahead, so a write after a read lands
//    where the reader stopped, not where the read-ahead did.
struct TextFile {
  std::FILE* stream = nullptr;
  int fd = -1;
  unsigned char raw[4096];
  std::size_t rawPosition = 0;
  std::size_t rawLength = 0;
  bool pendingReturn = false;  // a CR read whose successor is not known yet
  bool sawCtrlZ = false;       // a Ctrl-Z ends the file for reading
};

// Text streams by stream, so that their descriptor can be found for locking
// (fileno() knows nothing of cookie streams). The programs are single-threaded.
// Never destroyed: a stream still open at exit is flushed after static
// destructors have run, and its cookie must still be there then.
std::unordered_map<std::FILE*, TextFile*>& textFiles =
    *new std::unordered_map<std::FILE*, TextFile*>;

// Makes the next ftell or relative fseek ask the cookie for the position.
void forgetCachedOffset(TextFile* file) {
#ifdef __GLIBC__
  if (file->stream != nullptr) file->stream->_offset = -1;
#else
#error "text streams rely on glibc's stdio"
#endif
}

// The raw offset of the next byte the stream will hand over: the descriptor
// runs ahead by what was read but not yet translated, and by a held CR.
off64_t exactPosition(const TextFile* file) {
  off64_t at = lseek64(file->fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  return at - static_cast<off64_t>(file->rawLength - file->rawPosition) -
         (file->pendingReturn ? 1 : 0);
}

// Puts the descriptor at the exact position and drops the read-ahead.
bool settle(TextFile* file) {
  if (file->rawPosition == file->rawLength && !file->pendingReturn) return true;
  off64_t at = exactPosition(file);
  if (at < 0 || lseek64(file->fd, at, SEEK_SET) < 0) return false;
  file->rawPosition = file->rawLength = 0;
  file->pendingReturn = false;
  return true;
}

ssize_t textRead(void* cookie, char* buffer, std::size_t size) {
  auto* file = static_cast<TextFile*>(cookie);
  forgetCachedOffset(file);
  std::size_t produced = 0;
  while (produced < size && !file->sawCtrlZ) {
    if (file->rawPosition == file->rawLength) {
      // Hand over what we have rather than wait for more.
      if (produced > 0) break;
      ssize_t got = read(file->fd, file->raw, sizeof file->raw);
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) {
        if (file->pendingReturn) {
          file->pendingReturn = false;
          buffer[produced++] = '\r';
        }
        break;
      }
      file->rawPosition = 0;
      file->rawLength = static_cast<std::size_t>(got);
    }
    unsigned char byte = file->raw[file->rawPosition];
    if (file->pendingReturn) {
      file->pendingReturn = false;
      if (byte != '\n') {
        buffer[produced++] = '\r';
        continue;
      }
      ++file->rawPosition;
      buffer[produced++] = '\n';
      continue;
    }
    if (byte == 0x1A) {
      file->sawCtrlZ = true;
      break;
    }
    ++file->rawPosition;
    if (byte == '\r') {
      file->pendingReturn = true;
      continue;
    }
    buffer[produced++] = static_cast<char>(byte);
  }
  return static_cast<ssize_t>(produced);
}

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t done = write(fd, data, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    length -= static_cast<std::size_t>(done);
  }
  return true;
}

ssize_t textWrite(void* cookie, const char* buffer, std::size_t size) {
  auto* file = static_cast<TextFile*>(cookie);
  forgetCachedOffset(file);
  // A write straight after a read goes where the reader stopped.
  if (!settle(file)) return -1;
  char out[8192];
  std::size_t used = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (used + 2 > sizeof out) {
      if (!writeAll(file->fd, out, used)) return -1;
      used = 0;
    }
    if (buffer[i] == '\n') out[used++] = '\r';
    out[used++] = buffer[i];
  }
  if (!writeAll(file->fd, out, used)) return -1;
  return static_cast<ssize_t>(size);
}

int textSeek(void* cookie, off64_t* position, int whence) {
  auto* file = static_cast<TextFile*>(cookie);
  off64_t target = *position;
  if (whence == SEEK_CUR) {
    off64_t at = exactPosition(file);
    if (at < 0) return -1;
    target += at;
    whence = SEEK_SET;
  }
  off64_t at = lseek64(file->fd, target, whence);
  if (at < 0) return -1;
  file->rawPosition = file->rawLength = 0;
  file->pendingReturn = false;
  file->sawCtrlZ = false;
  *position = at;
  return 0;
}

int textClose(void* cookie) {
  auto* file = static_cast<TextFile*>(cookie);
  textFiles.erase(file->stream);
  int result = close(file->fd);
  delete file;
  return result;
}

std::FILE* openTextStream(int fd, const char* stdioMode) {
  auto* file = new TextFile;
  file->fd = fd;
  cookie_io_functions_t functions{textRead, textWrite, textSeek, textClose};
  std::FILE* stream = fopencookie(file, stdioMode, functions);
  if (stream == nullptr) {
    delete file;
    return nullptr;
  }
  file->stream = stream;
  textFiles[stream] = file;
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// ---------------------------------------------------------------------------
// Region locks on the system
// ---------------------------------------------------------------------------

// Exclusive on a stream open for writing, shared on a read-only one. The
// stream's own mode tells, without asking the descriptor: openStream opens
// the descriptor read-only exactly when the mode does not write.
short lockTypeFor(std::FILE* stream) {
  return __fwritable(stream) != 0 ? F_WRLCK : F_RDLCK;
}

class SystemRegionLocks final : public RegionLocks {
 public:
  bool available() override { return ofdLocksWork(); }

  bool tryLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    int fd = streamDescriptor(stream);
    if (fd < 0) return false;
    return setLock(fd, lockTypeFor(stream), offset, length);
  }

  void unlock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    int fd = streamDescriptor(stream);
    if (fd >= 0) setLock(fd, F_UNLCK, offset, length);
  }

  // The kernel wakes the waiter as soon as the holder lets go. OFD locks
  // have no deadlock detection: a caller must hold no other lock while it
  // waits here.
  bool waitForLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    int fd = streamDescriptor(stream);
    if (fd < 0) return false;
    return setLock(fd, lockTypeFor(stream), offset, length, F_OFD_SETLKW);
  }
};

SystemRegionLocks systemRegionLocksInstance;
RegionLocks* installedRegionLocks = &systemRegionLocksInstance;

struct ParsedMode {
  bool valid = false;
  bool reads = false;
  bool writes = false;
  bool create = false;
  bool truncate = false;
  bool append = false;
  bool exclusive = false;  // "x": the file must not exist yet
  bool binary = false;
  const char* stdioMode = "r";  // handed to fdopen / fopencookie
};

ParsedMode parseMode(const char* mode) {
  ParsedMode parsed;
  if (mode == nullptr) return parsed;
  bool plus = std::strchr(mode, '+') != nullptr;
  parsed.binary = std::strchr(mode, 'b') != nullptr;
  parsed.exclusive = std::strchr(mode, 'x') != nullptr;
  if (parsed.exclusive && mode[0] != 'w') return parsed;
  switch (mode[0]) {
    case 'r':
      parsed.reads = true;
      parsed.writes = plus;
      parsed.stdioMode = plus ? "r+" : "r";
      break;
    case 'w':
      parsed.reads = plus;
      parsed.writes = parsed.create = parsed.truncate = true;
      parsed.stdioMode = plus ? "w+" : "w";
      break;
    case 'a':
      parsed.reads = plus;
      parsed.writes = parsed.create = parsed.append = true;
      parsed.stdioMode = plus ? "a+" : "a";
      break;
    default:
      return parsed;
  }
  parsed.valid = true;
  return parsed;
}

// `writeOnly` tells whether the descriptor could only be opened for writing.
int openDescriptor(const std::string& path, const ParsedMode& mode, bool& writeOnly) {
  int flags = O_CLOEXEC;
  if (mode.create) flags |= O_CREAT;
  if (mode.append) flags |= O_APPEND;
  if (mode.exclusive) flags |= O_EXCL;
  FileSystem& files = fileSystem();
  writeOnly = false;
  if (!mode.writes) return files.openFile(path, flags | O_RDONLY, 0);
  // Write-only opens still ask for reading: a shared lock (the sharing
  // bytes, region locks) needs a descriptor open for reading.
  int fd = files.openFile(path, flags | O_RDWR, 0666);
  if (fd < 0 && errno == EACCES && !mode.reads) {
    fd = files.openFile(path, flags | O_WRONLY, 0666);
    writeOnly = fd >= 0;
  }
  return fd;
}

}  // namespace

std::FILE* openStream(std::string_view name, const char* mode, int shareFlags, OpenError* error) {
  return openResolvedStream(nativePath(name), mode, shareFlags, error);
}

std::FILE* openResolvedStream(std::string path, const char* mode, int shareFlags,
                              OpenError* error) {
  OpenError ignored;
  OpenError& reason = error != nullptr ? *error : ignored;
  reason = OpenError::NONE;

  ParsedMode parsed = parseMode(mode);
  if (!parsed.valid) {
    reason = OpenError::OTHER;
    return nullptr;
  }
  bool writeOnly = false;
  int fd = openDescriptor(path, parsed, writeOnly);
  if (fd < 0) {
    reason = (errno == ENOENT || errno == ENOTDIR) ? OpenError::NOT_FOUND
             : errno == EEXIST                     ? OpenError::ALREADY_EXISTS
                                                   : OpenError::OTHER;
    return nullptr;
  }
  // A descriptor that could only be opened write-only cannot hold the shared
  // sharing bytes; such a file (writable but not readable by us) is opened
  // without a sharing mode.
  if (shareFlags != SHARE_NOT_SHARED && !writeOnly && ofdLocksWork()) {
    if (!acquireSharing(fd, shareRequestFor(parsed.reads, parsed.writes, shareFlags))) {
      close(fd);
      reason = OpenError::SHARING_CONFLICT;
      return nullptr;
    }
  }
  // A file this open created is empty already; emptying it now could destroy
  // what another process wrote since it appeared.
  if (parsed.truncate && !parsed.exclusive && !fileSystem().truncate(fd, 0)) {
    close(fd);
    reason = OpenError::OTHER;
    return nullptr;
  }
  std::FILE* stream =
      parsed.binary ? fdopen(fd, parsed.stdioMode) : openTextStream(fd, parsed.stdioMode);
  if (stream == nullptr) {
    close(fd);
    reason = OpenError::OTHER;
    return nullptr;
  }
  rememberStreamPath(stream, std::move(path));
  return stream;
}

int streamDescriptor(std::FILE* stream) {
  if (stream == nullptr) return -1;
  auto found = textFiles.find(stream);
  if (found != textFiles.end()) return found->second->fd;
  return fileno(stream);
}

std::uint64_t streamFileLength(std::FILE* stream) {
  std::uint64_t length = 0;
  return streamFileLength(stream, length) ? length : 0;
}

bool streamFileLength(std::FILE* stream, std::uint64_t& length) {
  int fd = streamDescriptor(stream);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  length = static_cast<std::uint64_t>(info.st_size);
  return true;
}

std::size_t readStreamAt(std::FILE* stream, std::uint64_t offset, void* data, std::size_t length) {
  const int fd = streamDescriptor(stream);
  if (fd < 0) return 0;
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool streamAppends(std::FILE* stream) {
  int fd = streamDescriptor(stream);
  return fd >= 0 && (fcntl(fd, F_GETFL) & O_APPEND) != 0;
}

bool isTextStream(std::FILE* stream) {
  return textFiles.find(stream) != textFiles.end();
}

bool truncateStream(std::FILE* stream, std::uint64_t length) {
  int fd = streamDescriptor(stream);
  if (fd < 0) return false;
  // What a failed flush could not write is dropped by stdio; the cut below
  // takes back whatever part of it did reach the file.
  flushStream(stream);
  const bool cut = fileSystem().truncate(fd, length);
  // Back to a known position either way, with nothing read ahead.
  bool placed = std::fseek(stream, static_cast<long>(length), SEEK_SET) == 0;
  return cut && placed;
}

bool RegionLocks::waitForLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) {
  return tryLock(stream, offset, length);
}

RegionLocks& systemRegionLocks() {
  return systemRegionLocksInstance;
}

RegionLocks& regionLocks() {
  return *installedRegionLocks;
}

RegionLocks* setRegionLocks(RegionLocks* replacement) {
  RegionLocks* previous = installedRegionLocks;
  installedRegionLocks = replacement != nullptr ? replacement : &systemRegionLocksInstance;
  return previous;
}

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

LockFileResult acquireLockFile(std::string_view dosName) {
  releaseLockFile();
  const std::string path = nativePath(dosName);
  // A holder that ends deletes the file after we opened it: our lock would
  // then sit on a file nobody else can find, so the name is checked again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return LockFileResult::FAILED;
    if (!setLock(fd, F_WRLCK, 0, 0)) {
      int reason = errno;
      close(fd);
      return (reason == EAGAIN || reason == EACCES) ? LockFileResult::BUSY : LockFileResult::FAILED;
    }
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lockFileDescriptor = fd;
      return LockFileResult::ACQUIRED;
    }
    close(fd);
  }
  return LockFileResult::FAILED;
}

void releaseLockFile() {
  if (lockFileDescriptor >= 0) close(lockFileDescriptor);
  lockFileDescriptor = -1;
}

bool lockFileHeld(std::string_view dosName) {
  int fd = open(nativePath(dosName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Any lock another process holds on the file (an OFD lock or a classic
  // fcntl lock) would be in the way of a write lock over all of it.
  bool held = heldByOthers(fd, 0, 0);
  close(fd);
  return held;
}

}  // namespace platform
