// What the hub's own logins (the exchange's FTP and SFTP accounts) need from
// the system: password hashes in the form the system's crypt(3) checks,
// random secrets, and who owns the hub's files, since the logins act as that
// user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A SHA-512 crypt hash ("$6$<salt>$<hash>") of `password` with a fresh
// random salt, as login servers that read passwd-style files check it; ""
// when the system cannot make one.
std::string hashPassword(std::string_view password);
// True when `password` gives `hash` again.
bool passwordMatches(std::string_view password, const std::string& hash);

// `length` random letters and digits from the system's random source, for a
// password made for the sysop; "" when the source failed.
std::string randomPassword(std::size_t length);

// The owner (user and group ids) of a native path; false when it cannot be
// looked at.
struct Owner {
  unsigned uid = 0;
  unsigned gid = 0;
};
bool ownerOf(const std::string& path, Owner& owner);
// The system's names for a user and a group id, or the number in decimal
// when it has none.
std::string userName(unsigned uid);
std::string groupName(unsigned gid);
// The real user id of this process.
unsigned currentUid();

// Sets the permission bits of a native path (e.g. 0600); false on failure.
bool setPermissions(const std::string& path, unsigned mode);
// True when the directory's permission bits let everyone write there.
bool worldWritable(const std::string& path);

// Moves `from` to `to` (native paths in one file system) only when nothing
// is at `to`: an existing file there is never replaced. False when `to`
// exists or the move failed; `from` is then where it was.
bool moveWithoutReplacing(const std::string& from, const std::string& to);

// The id of the process that started this one (for a server's hook, the
// server's session).
long parentProcessId();

// Runs `program` (a path) in place of this process with `arguments` after
// its name; returns only when it could not be started.
void runInPlace(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform
