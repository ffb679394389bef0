#include "hostdata/record_file.h"

#include "hostdata/shared_file.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace hostdata {

std::FILE* openHostFile(const std::string& name, const char* unableToOpen) {
  std::FILE* stream = openOrCreateShared(name, SHARE_DENY_NONE);
  if (stream == nullptr) platform::fatalError(unableToOpen);
  return stream;
}

void RecordFile::open(const std::string& name) {
  close();
  stream_ = openHostFile(name, messages_.unableToOpen);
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

bool RecordFile::seekTo(long n) {
  if (stream_ == nullptr || n < 1) return false;
  return std::fseek(stream_, (n - 1) * static_cast<long>(recordSize_), SEEK_SET) == 0;
}

void RecordFile::read(long n, std::uint8_t* record) {
  if (!seekTo(n)) platform::fatalError(messages_.seekForRead);
  if (lockedRead(record, recordSize_, 1, stream_) != 1) platform::fatalError(messages_.shortRead);
}

bool RecordFile::tryRead(long n, std::uint8_t* record) {
  return seekTo(n) && lockedRead(record, recordSize_, 1, stream_) == 1;
}

std::size_t RecordFile::tryReadRun(long n, std::size_t count, std::uint8_t* records) {
  if (count == 0 || !seekTo(n)) return 0;
  return lockedRead(records, recordSize_, count, stream_);
}

std::size_t RecordFile::write(long n, const std::uint8_t* record) {
  // A record that did not reach the file must not pass for stored.
  if (!tryWrite(n, record)) platform::fatalError(messages_.writeError);
  return 1;
}

bool RecordFile::tryWrite(long n, const std::uint8_t* record) {
  return seekTo(n) && lockedWrite(record, recordSize_, 1, stream_) == 1;
}

void RecordFile::update(long n, std::uint8_t* record, const std::function<void()>& change) {
  if (!seekTo(n)) platform::fatalError(messages_.seekForRead);
  switch (lockedUpdate(record, recordSize_, stream_, change)) {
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
  if (!seekTo(n)) return UpdateResult::READ_FAILED;
  return lockedUpdate(record, recordSize_, stream_, change);
}

bool RecordFile::truncate(long records) {
  if (stream_ == nullptr || records < 0) return false;
  return platform::truncateStream(
      stream_, static_cast<std::uint64_t>(records) * static_cast<std::uint64_t>(recordSize_));
}

long RecordFile::count() {
  if (stream_ == nullptr || std::fseek(stream_, 0, SEEK_END) != 0) return 0;
  long length = std::ftell(stream_);
  return length > 0 ? length / static_cast<long>(recordSize_) : 0;
}

}  // namespace hostdata
