/*
 * Wraps directory and file calls on DOS-style names, each turned into a native path by nativePath
 * before the system sees it. Deleting, renaming and moving go through fileSystem(), so an
 * installed replacement sees them, while the existence checks, the working directory, mkdir and
 * listing call the system directly. moveToFreeName renames without replacing, then syncs the
 * target's directory and, when the two differ, the source's. FileIdentity is filled by one helper
 * from either stat or fstat, so a name and an open stream compare alike.
 */
#include "platform/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace platform {
namespace {

// False for any stat failure (no such entry, no permission); `info` then keeps whatever the caller
// put in it.
bool statOf(std::string_view dosName, struct stat& info) {
  return stat(nativePath(dosName).c_str(), &info) == 0;
}

}  // namespace

std::string currentDirectory() {
  // getcwd with a null buffer and size 0 allocates a buffer of the needed size, released with
  // free; a null result, such as for a removed working directory, gives "".
  std::unique_ptr<char, void (*)(void*)> path(getcwd(nullptr, 0), std::free);
  return path ? std::string(path.get()) : std::string();
}

bool changeDirectory(std::string_view dosName) {
  return chdir(nativePath(dosName).c_str()) == 0;
}

bool makeDirectory(std::string_view dosName) {
  // The mode is narrowed by the process umask: 0777 with umask 022 gives 0755.
  return mkdir(nativePath(dosName).c_str(), 0777) == 0;
}

bool fileExists(std::string_view dosName) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts and a dangling link does not.
  return statOf(dosName, info) && !S_ISDIR(info.st_mode);
}

bool entryExists(std::string_view dosName) {
  struct stat info {};
  return statOf(dosName, info);
}

bool streamIsDirectory(std::FILE* stream) {
  struct stat info {};
  const int fd = streamDescriptor(stream);
  // A stream without a descriptor is false without calling fstat.
  return fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

bool removeFile(std::string_view dosName) {
  return fileSystem().remove(nativePath(dosName));
}

bool renameFile(std::string_view from, std::string_view to) {
  return fileSystem().rename(nativePath(from), nativePath(to));
}

namespace {

// The part before the last slash: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool moveToFreeName(std::string_view from, std::string_view to) {
  const std::string source = nativePath(from);
  const std::string target = nativePath(to);
  // A refused or failed rename has moved nothing, so there is nothing to sync.
  if (!fileSystem().renameNoReplace(source, target)) return false;
  // A failed sync leaves the move made; it is as durable as the disk allows.
  fileSystem().syncDirectory(directoryOf(target));
  // The source directory lost an entry, so it is synced as well unless it is the same directory
  // string.
  if (directoryOf(source) != directoryOf(target)) fileSystem().syncDirectory(directoryOf(source));
  return true;
}

std::vector<std::string> listOrdinaryFiles(std::string_view dosDirectory) {
  std::string directory = nativePath(dosDirectory);
  // Assigned by count: GCC 12 at -O2 takes a literal assignment here for an
  // overlapping copy (a false -Wrestrict).
  if (directory.empty()) directory.assign(1, '.');
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return names;
  while (dirent* entry = readdir(dir.get())) {
    // Skips ".", ".." and every other name beginning with a dot.
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    std::string path = directory + "/" + entry->d_name;
    // lstat: a symbolic link is not an ordinary file, whatever it points at.
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.emplace_back(entry->d_name);
  }
  // Byte order of std::string, so "B" sorts before "a".
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
void describe(const struct stat& info, FileIdentity& identity) {
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  // Whole nanoseconds: 5 seconds and 250 ns give 5000000250.
  identity.modifiedNs =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}
}  // namespace

bool fileIdentity(std::string_view dosName, FileIdentity& identity) {
  struct stat info {};
  if (!statOf(dosName, info)) return false;
  describe(info, identity);
  return true;
}

bool streamIdentity(std::FILE* stream, FileIdentity& identity) {
  struct stat info {};
  int fd = streamDescriptor(stream);
  // fstat describes the file still open, even when its name now points at another file.
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  describe(info, identity);
  return true;
}

}  // namespace platform
