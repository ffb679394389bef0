// Files shared with the other nodes, the packet builder and the host board.
//
// Every shared file is opened with openShared, which retries while another
// process holds the file in a conflicting sharing mode, and is read and
// written with the locked operations below. Each locked operation locks the
// bytes it moves (block transfers) or the whole file (character, line and
// string operations) for that one call only, retrying while another process
// holds them; no lock is ever held from one call to the next. When region
// locking is not available nothing is locked and every transfer goes straight
// to the stream.
//
// None of these operations prints anything: failures come back as results,
// and the caller decides what to say and whether to end the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace hostdata {

// Attempts for one open and for one lock. Every refused attempt, the last one
// included, is followed by a pause: FIRST_RETRY_DELAY_MS after the first,
// doubling after each further refusal up to RETRY_DELAY_MS. Two nodes that
// meet on a file usually hold it for milliseconds, so the short pauses let
// the second one go on almost at once, while a file held for long is still
// waited for about a minute in all (54.27 s of pauses over the 60 tries).
inline constexpr int LOCK_TRIES = 60;
inline constexpr std::uint32_t FIRST_RETRY_DELAY_MS = 10;
inline constexpr std::uint32_t RETRY_DELAY_MS = 1000;

// The pause after the `refusals`-th refused attempt (from 1).
std::uint32_t retryDelayMs(int refusals);

// Sharing flags: other processes may read but not write, or may do anything.
inline constexpr int SHARE_DENY_WRITE = platform::SHARE_DENY_WRITE;
inline constexpr int SHARE_DENY_NONE = platform::SHARE_DENY_NONE;

// True when files can be locked (asked afresh by every lock and unlock).
bool shareAvailable();

// Opens `name` (a DOS-style name; see platform::nativePath) with a stdio mode
// ("rb", "r+b", "w+b", "a+b", "rt", "wt", ...) and sharing flags. A sharing
// conflict is retried up to LOCK_TRIES opens with a pause after each refusal;
// any other failure (a missing file, no permission) gives nullptr at once.
// The stream is unbuffered: each transfer goes to the file under its lock.
std::FILE* openShared(std::string_view name, const char* mode, int shareFlags);

// Opens `name` for binary reading and writing with the sharing flags, creating
// it when it does not exist; an existing file is never emptied. Sharing
// conflicts are retried like openShared, and a conflict that outlasts the
// retries gives nullptr like any other failure (no message: the caller says
// what failed). *created (when given) tells whether the file was made by this
// call. Unbuffered like openShared.
std::FILE* openOrCreateShared(std::string_view name, int shareFlags, bool* created = nullptr);
// openOrCreateShared of a path that platform::nativePath gave already, for a
// caller that opens the same file again and again: the name is not looked
// up again.
std::FILE* openOrCreateResolved(const std::string& path, int shareFlags, bool* created = nullptr);

// Block transfers lock the bytes they move: [current position, + itemSize *
// count), or for a write on an append stream ("a" modes) the same length at
// the end of the file, where the bytes land. On a text stream a write locks
// its bytes after translation (each line feed adds a CR), a read twice its
// count (the most raw bytes it can consume). They return the number of whole
// items moved, or 0 when the region stays locked by another process through
// every attempt (then nothing moves and the stream's position is unchanged).
std::size_t lockedRead(void* destination, std::size_t itemSize, std::size_t count,
                       std::FILE* stream);
std::size_t lockedWrite(const void* source, std::size_t itemSize, std::size_t count,
                        std::FILE* stream);

// The character, line and string operations lock offset 0 for the file's
// length at the start of the call (no lock at all for an empty file).

// Next byte 0 to 255, or -1 at end of file or when the file stays locked.
int lockedGetc(std::FILE* stream);
// The byte written, or -1 on error or when the file stays locked.
int lockedPutc(int byte, std::FILE* stream);
// Reads at most capacity - 1 characters, stopping after a line feed (which is
// kept), and appends a NUL. Returns destination, or nullptr at end of file,
// when the file stays locked, or for a capacity below 1.
char* lockedGets(char* destination, int capacity, std::FILE* stream);
// Writes a NUL-terminated string: non-negative on success, -1 on error or
// when the file stays locked.
int lockedPuts(const char* text, std::FILE* stream);
// Reads a NUL-terminated string of at most maxChars characters (its zero byte
// counted) into destination, which must hold maxChars + 1 bytes; stops after
// the zero byte, at the limit, or at end of file (nothing is stored for the
// end of the file). Returns a pointer to the NUL that ends what was stored;
// when the file stays locked, destination holding an empty string.
char* lockedReadString(char* destination, std::size_t maxChars, std::FILE* stream);

// A read, change and write back of one record that no other process can come
// between: the record's bytes [current position, + length) stay locked from
// before the read until after the write, and no other lock is taken meanwhile
// (so `change` must not touch host files). `record` receives the bytes read,
// `change` alters them in place, and they are written back where they were
// read; the stream is left after them. READ_FAILED: the lock was refused
// through every attempt or the record could not be read whole (nothing was
// written). WRITE_FAILED: the write fell short; the bytes read are written
// back over whatever part of the new record got there (the disk needs no
// new room for that) and `record` holds them again.
enum class UpdateResult { DONE, READ_FAILED, WRITE_FAILED };
UpdateResult lockedUpdate(std::uint8_t* record, std::size_t length, std::FILE* stream,
                          const std::function<void()>& change);

// Positional forms, for files of records: the transfer moves the bytes
// [offset, offset + length) wherever the stream's position is, and leaves
// the position alone (binary streams only). Each holds one lock over the
// bytes it moves, taken and retried as the transfers above take theirs; a
// read, change and write back holds it from the read through the write.
//
// Runs `transfer` with [offset, offset + length) locked; false when the lock
// stayed refused through every attempt (`transfer` did not run) or when
// `transfer` gives false. For a transfer of several pieces that one lock
// covers (a text record's length and method, then its bytes).
bool underRegionLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length,
                     const std::function<bool()>& transfer);
// The number of whole items read; 0 when the lock stays refused.
std::size_t lockedReadAt(void* destination, std::size_t itemSize, std::size_t count,
                         std::FILE* stream, std::uint64_t offset);
// True when all `length` bytes were written.
bool lockedWriteAt(const void* source, std::size_t length, std::FILE* stream, std::uint64_t offset);
// lockedUpdate at an offset. `change` may leave the record as it was read by
// giving false: nothing is written then, and the result is DONE.
UpdateResult lockedUpdateAt(std::uint8_t* record, std::size_t length, std::FILE* stream,
                            std::uint64_t offset, const std::function<bool()>& change);

}  // namespace hostdata
