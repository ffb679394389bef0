// Files shared between processes: DOS sharing modes, region locks and DOS
// text-mode streams, on Linux.
//
// Several nodes of the board, the packet builder and the host board itself use
// the same files at the same time. Under DOS each open names a sharing mode
// and transfers lock the bytes they move. Both are emulated here with
// open-file-description (OFD) locks:
//
//  * OFD locks belong to the open file description, not to the process, so
//    two opens of one file inside one process exclude each other exactly as
//    two processes do, and closing one descriptor of a file does not drop the
//    locks taken through another (classic fcntl locks get both wrong).
//  * A sharing mode is a set of shared locks on reserved bytes far beyond any
//    data: one byte each for "open for reading", "open for writing", "denies
//    reading" and "denies writing". An open first takes its own bytes and then
//    asks whether anybody else holds a byte it conflicts with. Taking before
//    asking means two racing opens can both be refused (and retried) but can
//    never both succeed. The locks go away with the stream's descriptor.
//  * Region locks are OFD locks on the region itself: exclusive on streams
//    open for writing, shared on read-only streams (a read-only descriptor
//    cannot hold a write lock; two readers have nothing to protect from each
//    other, and a reader and a writer still exclude each other). The
//    stream's mode tells which, so a lock is one system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// Sharing flags of an open, as DOS numbers them.
inline constexpr int SHARE_COMPAT = 0;  // treated as deny-none
inline constexpr int SHARE_DENY_ALL = 16;
inline constexpr int SHARE_DENY_WRITE = 32;
inline constexpr int SHARE_DENY_READ = 48;
inline constexpr int SHARE_DENY_NONE = 64;
// Not a DOS mode: open without taking part in sharing at all.
inline constexpr int SHARE_NOT_SHARED = -1;

enum class OpenError {
  NONE,
  SHARING_CONFLICT,  // another open holds the file in a conflicting mode
  NOT_FOUND,         // no such file (or a directory on the way is missing)
  ALREADY_EXISTS,    // an exclusive create ("x") found the file there
  OTHER,             // permissions, a directory, a bad mode string, ...
};

// Opens a file with a stdio mode string ("rb", "r+b", "w+b", "a+b", "rt",
// "wt", "at", ...) and a sharing flag. The name goes through nativePath().
//
// A mode without 'b' is a DOS text mode: reading turns CR LF into LF (a lone
// CR stays) and stops at a Ctrl-Z; writing turns LF into CR LF. Binary modes
// move bytes unchanged. "w" modes empty the file only after the sharing check
// has passed, so a refused open never destroys somebody else's data. An "x"
// after a "w" mode ("w+bx") creates the file and fails with ALREADY_EXISTS
// when it is there already; nothing is ever emptied then.
//
// Text streams are unbuffered, and their positions are raw file offsets in
// every mode: ftell after writing "ab\n" gives 4, a seek lands on the byte
// it names, and a write after a read (with the fseek stdio requires between
// them) lands where the reading stopped. Keep them unbuffered: stdio cannot
// count translated bytes held in a buffer.
//
// Returns the stream, or nullptr with the reason in *error (when not null).
// The stream is closed with fclose, which also gives up its sharing locks.
std::FILE* openStream(std::string_view name, const char* mode, int shareFlags,
                      OpenError* error = nullptr);
// openStream of a path that nativePath gave already, kept by a caller that
// opens the same file again and again: the name is not looked up again.
std::FILE* openResolvedStream(std::string path, const char* mode, int shareFlags,
                              OpenError* error = nullptr);

// The descriptor under a stream from openStream (text streams included), or
// -1 when there is none.
int streamDescriptor(std::FILE* stream);

// Length in bytes of the file under the stream (what is on disk; bytes still
// in the stream's buffer are not counted), or 0 when it cannot be told.
std::uint64_t streamFileLength(std::FILE* stream);
// The same, false when the length cannot be told.
bool streamFileLength(std::FILE* stream, std::uint64_t& length);

// Reads up to `length` bytes at `offset` of a binary stream's file straight
// from the descriptor (pread), neither using nor moving the stream's
// position; the stream must hold nothing buffered, as the shared streams
// (unbuffered) never do. Returns the bytes read: fewer at the end of the
// file or on an error.
std::size_t readStreamAt(std::FILE* stream, std::uint64_t offset, void* data, std::size_t length);

// True when writes on the stream land at the end of the file whatever its
// position ("a" modes).
bool streamAppends(std::FILE* stream);

// True for a DOS text-mode stream (a mode without 'b').
bool isTextStream(std::FILE* stream);

// Flushes the stream, cuts its file to `length` bytes and puts the stream's
// position there. False when the file could not be cut.
bool truncateStream(std::FILE* stream, std::uint64_t length);

// Region locks. Everything goes through the installed RegionLocks, so tests
// can count requests, refuse them or pretend locking is unavailable.
class RegionLocks {
 public:
  virtual ~RegionLocks() = default;
  // True when regions can be locked at all (OFD locks work on this system).
  virtual bool available() = 0;
  // One request, never waiting: true when the region is now held.
  virtual bool tryLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) = 0;
  virtual void unlock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) = 0;
  // One request that waits until the region is free, for as long as that
  // takes (the holder's exit frees it too): true when the region is now
  // held. Waiters are woken when the holder lets go, where retried requests
  // would each wait out a pause. The caller must hold no other lock while it
  // waits. Stand-ins that cannot wait ask once.
  virtual bool waitForLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length);
};

RegionLocks& systemRegionLocks();
RegionLocks& regionLocks();
// Installs `replacement` (nullptr restores the system's) and returns the
// previous one. The caller keeps ownership.
RegionLocks* setRegionLocks(RegionLocks* replacement);

// A lock file that one process at a time holds: an exclusive write lock over
// the whole file (offset 0, length 0, as fcntl names "to the end and beyond"),
// which other programs can test and take with plain fcntl calls.
enum class LockFileResult { ACQUIRED, BUSY, FAILED };
// Creates the file when missing (an existing file is kept as it is) and
// takes the lock without waiting. The lock is held until releaseLockFile or
// the end of the process.
LockFileResult acquireLockFile(std::string_view dosName);
// Gives the lock up and closes the file (the file itself stays: a program
// that deletes it deletes it first, then gives the lock up).
void releaseLockFile();
// True when the file exists and another process holds a lock on any of it.
bool lockFileHeld(std::string_view dosName);

}  // namespace platform
