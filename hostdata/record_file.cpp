/*
 * Keeps fixed-size records in a shared host file, numbered from 1, each at offset (n - 1) times
 * the record size and moved with positional locked reads and writes. A RecordFile holds one stream
 * at a time, and each way of opening closes the previous one first. The plain calls end the
 * program with the matching message from messages_ on failure; the try variants report failure
 * through their result instead. count divides the file length by the record size.
 */
#include "hostdata/record_file.h"

#include "hostdata/shared_file.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace hostdata {

std::FILE* openHostFile(const std::string& name, const char* unableToOpen) {
  std::FILE* stream = openOrCreateShared(name, SHARE_DENY_NONE);
  if (stream == nullptr) platform::fatalError(unableToOpen);
  return stream;
}

// Text to follow an unable-to-open message: a relative path is prefixed with the current directory
// (adding a '/' only when it lacks one), and the wording tells a file that exists but cannot be
// opened from one that is absent.
std::string boardFileProblem(const std::string& name) {
  std::string path = platform::nativePath(name);
  if (!path.starts_with('/')) {
    const std::string here = platform::currentDirectory();
    if (!here.empty()) path = here + (here.ends_with('/') ? "" : "/") + path;
  }
  if (platform::entryExists(name)) {
    return path +
           " is there but cannot be opened: check its permissions, and that no other "
           "program holds it.\n";
  }
  return path + " not found: the board's main directory may be wrong.\n";
}

// Unlike openHostFile this never creates the file, since "r+b" needs it to exist; failure ends the
// program with the path-specific explanation appended.
std::FILE* openBoardFile(const std::string& name, const char* unableToOpen) {
  std::FILE* stream = openShared(name, "r+b", SHARE_DENY_NONE);
  if (stream == nullptr) platform::fatalError(unableToOpen + boardFileProblem(name));
  return stream;
}

void RecordFile::open(const std::string& name) {
  close();
  stream_ = openHostFile(name, messages_.unableToOpen);
}

void RecordFile::openExisting(const std::string& name) {
  close();
  stream_ = openBoardFile(name, messages_.unableToOpen);
}

bool RecordFile::tryOpen(const std::string& name) {
  close();
  stream_ = openOrCreateShared(name, SHARE_DENY_NONE);
  return stream_ != nullptr;
}

void RecordFile::close() {
  if (stream_ != nullptr) platform::closeStream(stream_);
  stream_ = nullptr;
}

// Record n's offset, or false for no record there. Transfers go to the
// record's offset directly (positional reads and writes), so none of them
// needs a seek first.
bool RecordFile::offsetOf(long n, std::uint64_t& offset) const {
  // A closed stream or n below 1 has no record. Example: record 3 with 16-byte records starts at
  // byte 32.
  if (stream_ == nullptr || n < 1) return false;
  offset = static_cast<std::uint64_t>(n - 1) * recordSize_;
  return true;
}

void RecordFile::read(long n, std::uint8_t* record) {
  std::uint64_t offset = 0;
  if (!offsetOf(n, offset)) platform::fatalError(messages_.seekForRead);
  if (lockedReadAt(record, recordSize_, 1, stream_, offset) != 1) {
    platform::fatalError(messages_.shortRead);
  }
}

bool RecordFile::tryRead(long n, std::uint8_t* record) {
  std::uint64_t offset = 0;
  return offsetOf(n, offset) && lockedReadAt(record, recordSize_, 1, stream_, offset) == 1;
}

std::size_t RecordFile::tryReadRun(long n, std::size_t count, std::uint8_t* records) {
  std::uint64_t offset = 0;
  // A count of 0 reads nothing and returns 0; otherwise the result is the number of whole records
  // read, fewer near the end of the file.
  if (count == 0 || !offsetOf(n, offset)) return 0;
  return lockedReadAt(records, recordSize_, count, stream_, offset);
}

std::size_t RecordFile::write(long n, const std::uint8_t* record) {
  // A record that did not reach the file must not pass for stored.
  if (!tryWrite(n, record)) platform::fatalError(messages_.writeError);
  return 1;
}

bool RecordFile::tryWrite(long n, const std::uint8_t* record) {
  std::uint64_t offset = 0;
  return offsetOf(n, offset) && lockedWriteAt(record, recordSize_, stream_, offset);
}

void RecordFile::update(long n, std::uint8_t* record, const std::function<void()>& change) {
  std::uint64_t offset = 0;
  if (!offsetOf(n, offset)) platform::fatalError(messages_.seekForRead);
  // The change runs between the locked read and the write-back; a failed read or write ends the
  // program with its own message.
  switch (lockedUpdateAt(record, recordSize_, stream_, offset, [&] {
    change();
    return true;
  })) {
    case UpdateResult::DONE:
      return;
    case UpdateResult::READ_FAILED:
      platform::fatalError(messages_.shortRead);
    case UpdateResult::WRITE_FAILED:
      platform::fatalError(messages_.writeError);
  }
}

UpdateResult RecordFile::tryUpdate(long n, std::uint8_t* record,
                                   const std::function<void()>& change) {
  return tryUpdateIf(n, record, [&] {
    change();
    return true;
  });
}

UpdateResult RecordFile::tryUpdateIf(long n, std::uint8_t* record,
                                     const std::function<bool()>& change) {
  std::uint64_t offset = 0;
  if (!offsetOf(n, offset)) return UpdateResult::READ_FAILED;
  return lockedUpdateAt(record, recordSize_, stream_, offset, change);
}

bool RecordFile::truncate(long records) {
  // Cuts the file to exactly `records` whole records; a negative count or a closed stream gives
  // false without touching anything.
  if (stream_ == nullptr || records < 0) return false;
  return platform::truncateStream(
      stream_, static_cast<std::uint64_t>(records) * static_cast<std::uint64_t>(recordSize_));
}

long RecordFile::count() {
  if (stream_ == nullptr) return 0;
  // Integer division drops a trailing partial record: a 250-byte file of 16-byte records counts
  // 15.
  return static_cast<long>(platform::streamFileLength(stream_) / recordSize_);
}

}  // namespace hostdata
