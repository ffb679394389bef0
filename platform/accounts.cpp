/*
 * Makes and checks SHA-512 crypt hashes and random texts from getrandom. It also wraps POSIX calls
 * for ownership, user and group names, permissions, moves that never replace, and exec. randomText
 * draws kernel bytes and rejects those that would bias the alphabet; hashPassword uses it for a
 * 16-character salt and cryptWith turns the salt into a "$6$" setting. passwordMatches reruns
 * crypt with the stored hash as the setting and compares the results.
 */
#include "platform/accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

constexpr char SALT_CHARACTERS[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char PASSWORD_CHARACTERS[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

// Random bytes from the kernel; false when it gave fewer than asked.
bool randomBytes(unsigned char* bytes, std::size_t length) {
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps asking. A call interrupted by a
  // signal is retried; any other error fails.
  while (got < length) {
    const ssize_t n = getrandom(bytes + got, length - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// `length` characters picked evenly from `alphabet` (of `size` characters):
// bytes that would favour the first characters are drawn again.
std::string randomText(const char* alphabet, std::size_t size, std::size_t length) {
  std::string text;
  // limit is the largest multiple of size not above 256. For a 64-character alphabet it is 256 and
  // no byte is rejected; for 57 characters it is 228, and bytes 228 to 255 are drawn again.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(size);
  while (text.size() < length) {
    unsigned char bytes[64];
    // A failure of the random source discards any text made so far and returns "".
    if (!randomBytes(bytes, sizeof bytes)) return {};
    for (unsigned char byte : bytes) {
      // Once length is reached, the rest of the 64 drawn bytes is discarded.
      if (byte >= limit || text.size() == length) continue;
      text += alphabet[byte % size];
    }
  }
  return text;
}

std::string cryptWith(std::string_view password, const char* setting) {
  // crypt_r's work area is large (tens of kilobytes): not for the stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const std::string text(password);
  const char* hash = crypt_r(text.c_str(), setting, data.get());
  // Failures give nullptr or a string starting with '*'.
  if (hash == nullptr || hash[0] == '*') return {};
  return hash;
}

}  // namespace

std::string hashPassword(std::string_view password) {
  // The size subtracts 1 for the array's terminating NUL.
  const std::string salt = randomText(SALT_CHARACTERS, sizeof SALT_CHARACTERS - 1, 16);
  if (salt.empty()) return {};
  return cryptWith(password, ("$6$" + salt + "$").c_str());
}

bool passwordMatches(std::string_view password, const std::string& hash) {
  // A hash this short cannot carry crypt's "$6$" prefix and salt, so it is rejected before crypt
  // runs.
  if (hash.size() < 4) return false;
  const std::string again = cryptWith(password, hash.c_str());
  // The non-empty test keeps a failed crypt from matching an empty stored hash.
  return !again.empty() && again == hash;
}

std::string randomPassword(std::size_t length) {
  return randomText(PASSWORD_CHARACTERS, sizeof PASSWORD_CHARACTERS - 1, length);
}

bool ownerOf(const std::string& path, Owner& owner) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  owner.uid = info.st_uid;
  owner.gid = info.st_gid;
  return true;
}

std::string userName(unsigned uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // If the entry does not fit the 4096-byte buffer or does not exist, the decimal id is returned
  // instead.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string groupName(unsigned gid) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[4096];
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

unsigned currentUid() {
  return getuid();
}

bool setPermissions(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool worldWritable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return (info.st_mode & S_IWOTH) != 0;
}

bool moveWithoutReplacing(const std::string& from, const std::string& to) {
  // renameat2 with RENAME_NOREPLACE is one step; where the file system lacks
  // it, a hard link (which never replaces either) and an unlink do the same.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only "not supported" errors fall back to link and unlink; any other error, such as an existing
  // target, returns false.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

long parentProcessId() {
  return static_cast<long>(getppid());
}

void runInPlace(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The program's path becomes argv[0], and argv ends with nullptr as execv requires.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
}

}  // namespace platform
