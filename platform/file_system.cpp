/*
 * Implements the default FileSystem as the plain system or stdio calls, retrying open, fsync and
 * ftruncate when EINTR interrupts them. The free stream functions call whichever FileSystem is
 * installed, so a replacement sees every write, flush, close and sync. A table keyed by stream
 * pointer holds the native path openStream registered, and closeStream drops the entry after
 * closing. setFileSystem swaps the installed pointer and hands back the old one.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "platform/files.h"

namespace platform {
namespace {

// The programs are single-threaded. Never destroyed: streams still open at
// exit are closed after static destructors have run.
std::unordered_map<std::FILE*, std::string>& streamPaths =
    *new std::unordered_map<std::FILE*, std::string>;

// Never destroyed either: record files of the host close their streams in
// their destructors, which may run after this file's statics are gone.
FileSystem& systemInstance = *new FileSystem;
// Starts at the system instance and is never null, because setFileSystem maps nullptr back to it.
FileSystem* installed = &systemInstance;

}  // namespace

int FileSystem::openFile(const std::string& path, int flags, int permissions) {
  int fd = -1;
  do {
    // Only EINTR is retried; any other failure returns -1 with errno as open left it.
    fd = ::open(path.c_str(), flags, permissions);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::size_t FileSystem::write(std::FILE* stream, const void* data, std::size_t itemSize,
                              std::size_t count) {
  return std::fwrite(data, itemSize, count, stream);
}

bool FileSystem::writeAt(std::FILE* stream, const void* data, std::size_t length,
                         std::uint64_t offset) {
  const int fd = streamDescriptor(stream);
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  // pwrite may write less than asked, so the offset moves with `done`: 10 bytes at offset 100 with
  // a first pwrite of 6 write the last 4 at 106.
  while (done < length) {
    const ssize_t wrote =
        ::pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    // A write of zero bytes without an error would loop forever; it is reported as a full disk.
    if (wrote == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool FileSystem::flush(std::FILE* stream) {
  return std::fflush(stream) == 0;
}

bool FileSystem::close(std::FILE* stream) {
  return std::fclose(stream) == 0;
}

bool FileSystem::sync(std::FILE* stream) {
  // The stdio buffer must reach the kernel before fsync, or its bytes would not be synced.
  if (std::fflush(stream) != 0) return false;
  const int fd = streamDescriptor(stream);
  if (fd < 0) return false;
  int result = 0;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

bool FileSystem::truncate(int descriptor, std::uint64_t length) {
  int result = 0;
  while ((result = ::ftruncate(descriptor, static_cast<off_t>(length))) != 0 && errno == EINTR) {
  }
  return result == 0;
}

bool FileSystem::rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool FileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS mean the flag or the call is unsupported; any other error, such as EEXIST, is
  // final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second name made with link(2) is
  // refused just as surely when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool FileSystem::remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool FileSystem::syncDirectory(const std::string& path) {
  // An empty path is the working directory; O_DIRECTORY refuses anything that is not a directory.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result = 0;
  while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // Some file systems cannot sync a directory at all; their renames are as
  // durable as they get.
  const bool synced = result == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return synced;
}

FileSystem& systemFileSystem() {
  return systemInstance;
}

FileSystem& fileSystem() {
  return *installed;
}

FileSystem* setFileSystem(FileSystem* replacement) {
  FileSystem* previous = installed;
  installed = replacement != nullptr ? replacement : &systemInstance;
  return previous;
}

std::string streamPath(std::FILE* stream) {
  auto found = streamPaths.find(stream);
  // Streams not registered by openStream, or already closed, give "".
  return found != streamPaths.end() ? found->second : std::string();
}

void rememberStreamPath(std::FILE* stream, std::string path) {
  streamPaths[stream] = std::move(path);
}

std::size_t writeStream(std::FILE* stream, const void* data, std::size_t itemSize,
                        std::size_t count) {
  // Zero items, as fwrite would count, without calling the FileSystem.
  if (itemSize == 0 || count == 0) return 0;  // as fwrite counts
  return installed->write(stream, data, itemSize, count);
}

bool writeStream(std::FILE* stream, std::string_view text) {
  // One item of the whole length, so a short write counts 0 items and gives false.
  return text.empty() || writeStream(stream, text.data(), text.size(), 1) == 1;
}

bool writeStreamAt(std::FILE* stream, const void* data, std::size_t length, std::uint64_t offset) {
  return length == 0 || installed->writeAt(stream, data, length, offset);
}

bool flushStream(std::FILE* stream) {
  return installed->flush(stream);
}

bool closeStream(std::FILE* stream) {
  if (stream == nullptr) return true;
  const bool closed = installed->close(stream);
  // Erased whether or not the close succeeded: the stream is gone, and a later fopen may return
  // the same pointer for another file.
  streamPaths.erase(stream);
  return closed;
}

bool syncStream(std::FILE* stream) {
  return installed->sync(stream);
}

}  // namespace platform
