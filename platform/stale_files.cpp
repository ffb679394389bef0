#include "platform/stale_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/native_path.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

// Directories nested deeper than this inside a leftover are left alone: no
// wrapper makes any, and a hostile archive's could only be meant to exhaust
// the sweep.
constexpr int MAX_DEPTH = 32;

// How a leftover's name tells its owner.
struct Owner {
  bool named = false;  // the name carries a process id
  long processId = 0;
};

bool allDigits(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

long digitsValue(std::string_view text) {
  long value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool endsWithCaseBlind(std::string_view name, std::string_view end) {
  if (name.size() < end.size()) return false;
  const std::string_view tail = name.substr(name.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = tail[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != end[i]) return false;
  }
  return true;
}

// "<name>.<ext>.TMP" or "<name>.$$$", not hidden.
bool legacyTemporary(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  if (endsWithCaseBlind(name, ".$$$")) return name.size() > 4;
  if (!endsWithCaseBlind(name, ".TMP")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  const std::size_t dot = stem.find_last_of('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < stem.size();
}

// Whether `name` is a leftover of `names`' kinds, and whose; a directory only
// for a program's private name.
std::optional<Owner> leftoverOwner(std::string_view name, bool directory,
                                   const LeftoverNames& names) {
  for (const std::string& program : names.programs) {
    const std::string prefix = "." + program + ".";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    Owner owner;
    if (dot != std::string_view::npos && allDigits(rest.substr(0, dot))) {
      owner.named = true;
      owner.processId = digitsValue(rest.substr(0, dot));
    }
    return owner;
  }
  if (directory) return std::nullopt;
  long processId = 0;
  if (names.replacementTemporaries && isTemporaryName(name, processId)) {
    return Owner{true, processId};
  }
  if (names.legacyTemporaries && legacyTemporary(name)) return Owner{};
  return std::nullopt;
}

// True when another open file holds a lock on the entry open on `fd`: a flock
// on it, or an fcntl or OFD lock on any of its bytes (the sharing modes of
// openStream are such locks), this process's other opens included.
bool lockedOn(int fd, bool regular) {
  // A lock that cannot be asked about counts as held: the entry stays.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return true;
  flock(fd, LOCK_UN);
  if (!regular) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

std::vector<std::string> namesIn(int fd) {
  std::vector<std::string> names;
  const int listing = dup(fd);
  if (listing < 0) return names;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

// True when something inside the directory open on `fd` is held: a leftover
// directory may hold the private directory of a wrapper whose children are
// still at work (an account's work directory of a builder that was killed,
// with its archiver still running). What cannot be opened holds no lock of a
// running program's that matters here, and would otherwise keep the
// leftover for ever.
bool heldInside(int fd, int depth) {
  for (const std::string& name : namesIn(fd)) {
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool directory = S_ISDIR(info.st_mode);
    if (!directory && !S_ISREG(info.st_mode)) continue;
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (inner < 0) continue;
    const bool held = lockedOn(inner, !directory) ||
                      (directory && depth < MAX_DEPTH && heldInside(inner, depth + 1));
    close(inner);
    if (held) return true;
  }
  return false;
}

// The entry `name` of the directory open on `directory`, as lstat saw it,
// checked for locks, a directory's with everything in it. An entry that is
// no longer the one seen counts as held.
bool lockedAt(int directory, const char* name, const struct stat& seen) {
  if (S_ISLNK(seen.st_mode)) return false;
  if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) return false;
  const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat opened {};
  bool locked = true;
  if (fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino) {
    locked =
        lockedOn(fd, S_ISREG(opened.st_mode)) || (S_ISDIR(opened.st_mode) && heldInside(fd, 1));
  }
  close(fd);
  return locked;
}

// Everything inside the directory open on `fd`, never following a link.
// Leftovers hold nothing of the hub's, so they are removed with the system's
// own calls on directory descriptors rather than through the file-system
// seam: a removal by path could be led along a link swapped in meanwhile.
void emptyDirectory(int fd, int depth) {
  // A member unpacked without write permission on its directory would
  // otherwise stay.
  fchmod(fd, S_IRWXU);
  for (const std::string& name : namesIn(fd)) {
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (depth >= MAX_DEPTH) continue;
      const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      emptyDirectory(inner, depth + 1);
      close(inner);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(fd, name.c_str(), 0);
    }
  }
}

bool removeEntry(int directory, const char* name, const struct stat& seen) {
  if (!S_ISDIR(seen.st_mode)) return unlinkat(directory, name, 0) == 0;
  const int fd = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  emptyDirectory(fd, 1);
  close(fd);
  return unlinkat(directory, name, AT_REMOVEDIR) == 0;
}

}  // namespace

long ownProcessId() {
  return static_cast<long>(getpid());
}

bool processExists(long processId) {
  if (processId <= 0 || processId > INT_MAX) return false;
  // Signal 0 only asks; EPERM is a process of another user, still there.
  if (kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH) return false;
  // A process that has ended but is not reaped yet (its parent was killed,
  // and whoever inherited it waits late) still answers; it holds nothing.
  const std::string stat = "/proc/" + std::to_string(processId) + "/stat";
  const int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[512];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return true;
  const std::string_view line(text, static_cast<std::size_t>(got));
  // "pid (name) state ...": the name may hold anything, its last ")" ends it.
  const std::size_t end = line.rfind(')');
  if (end == std::string_view::npos || end + 2 >= line.size()) return true;
  const char state = line[end + 2];
  return state != 'Z' && state != 'X';
}

std::size_t sweepLeftovers(std::string_view dosDirectory, const LeftoverNames& names) {
  std::string path = nativePath(dosDirectory);
  if (path.empty()) path.assign(1, '.');
  const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 0;
  std::vector<std::string> candidates;
  const int listing = dup(directory);
  if (DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || legacyTemporary(entry->d_name)) {
        candidates.emplace_back(entry->d_name);
      }
    }
    closedir(dir);
  } else if (listing >= 0) {
    close(listing);
  }

  std::size_t removed = 0;
  for (const std::string& name : candidates) {
    struct stat seen {};
    if (fstatat(directory, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::optional<Owner> owner = leftoverOwner(name, S_ISDIR(seen.st_mode), names);
    if (!owner) continue;
    if (owner->named && processExists(owner->processId)) continue;
    if (lockedAt(directory, name.c_str(), seen)) continue;
    if (removeEntry(directory, name.c_str(), seen)) ++removed;
  }
  close(directory);
  return removed;
}

bool removePrivateDirectory(std::string_view dosDirectory) {
  std::string path = nativePath(dosDirectory);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const int directory = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  struct stat seen {};
  const bool removed = fstatat(directory, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
                       removeEntry(directory, name.c_str(), seen);
  close(directory);
  return removed;
}

}  // namespace platform
