// A host file of fixed-size records, kept open between calls: the common part
// of the conference, file-area, user and message files. Record n (from 1)
// lies at (n - 1) * the record size. Transfers are locked per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "hostdata/shared_file.h"

namespace hostdata {

// openOrCreateShared in deny-none mode; prints `unableToOpen` and ends the
// program when it gives nullptr. For files the hub may make: a conference's
// message-base files.
std::FILE* openHostFile(const std::string& name, const char* unableToOpen);

// Opens one of the board's own tables (system data, conferences, file areas,
// users and their indexes) for reading and writing in deny-none mode. The
// hub never creates one: a missing table means the main directory is wrong
// or the board's share is not mounted, and an empty table made in its place
// would pass for a board of no conferences or no users, to the hub and to
// the board itself. When it cannot be opened, prints `unableToOpen` and
// boardFileProblem's line and ends the program.
std::FILE* openBoardFile(const std::string& name, const char* unableToOpen);

// The line that follows a board table's "Unable to open" message: the file's
// full path and the likely cause ("not found: the board's main directory may
// be wrong", or that it is there but cannot be opened).
std::string boardFileProblem(const std::string& name);

// The fatal messages of one file, exactly as printed.
struct RecordFileMessages {
  const char* unableToOpen;
  const char* seekForRead;  // a record position that cannot be reached
  const char* shortRead;    // the record could not be read whole
  const char* writeError;   // a record that cannot be reached or written whole
};

class RecordFile {
 public:
  RecordFile(std::size_t recordSize, const RecordFileMessages& messages)
      : recordSize_(recordSize), messages_(messages) {}
  // The stream goes with the object: a record file that is dropped (a
  // conference's files at the end of an import) leaves no descriptor open.
  ~RecordFile() { close(); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // openHostFile, keeping the stream.
  void open(const std::string& name);
  // openBoardFile, keeping the stream: for the board's own tables, which
  // must exist.
  void openExisting(const std::string& name);
  // The same, but false (nothing printed) when the file cannot be opened.
  bool tryOpen(const std::string& name);
  void close();

  // The messages this file's failures print, for a caller that reports a
  // failure of the try operations itself.
  const RecordFileMessages& messages() const { return messages_; }

  // Reads record n whole or ends the program.
  void read(long n, std::uint8_t* record);
  // Reads record n whole; false (and no message) when it cannot.
  bool tryRead(long n, std::uint8_t* record);
  // Reads records n to n + count - 1 into `records` under one lock of their
  // bytes (the same protection as a lock per record, at the cost of one);
  // returns how many whole records were read: fewer at the end of the file,
  // 0 when the lock stays refused. No message.
  std::size_t tryReadRun(long n, std::size_t count, std::uint8_t* records);
  // Writes record n whole or ends the program; returns 1, the number of
  // records written.
  std::size_t write(long n, const std::uint8_t* record);
  // Writes record n whole; false (no message) when it cannot. A record cut
  // short stays as far as it got: truncate takes it back.
  bool tryWrite(long n, const std::uint8_t* record);
  // Reads record n into `record`, runs `change` and writes the record back,
  // with the record locked throughout (lockedUpdate); ends the program with
  // the read or the write message when either fails.
  void update(long n, std::uint8_t* record, const std::function<void()>& change);
  // The same with the result given back instead of a message (a record
  // position that cannot be reached reads as READ_FAILED).
  UpdateResult tryUpdate(long n, std::uint8_t* record, const std::function<void()>& change);
  // tryUpdate whose `change` may leave the record as read by giving false:
  // nothing is written then (DONE), and the lock is given up all the same.
  UpdateResult tryUpdateIf(long n, std::uint8_t* record, const std::function<bool()>& change);
  // Cuts the file back to its first `records` records; bytes of a record cut
  // short beyond them go too. False when the file could not be cut.
  bool truncate(long records);
  // Whole records in the file (its length, one system call).
  long count();

 private:
  bool offsetOf(long n, std::uint64_t& offset) const;

  std::size_t recordSize_;
  RecordFileMessages messages_;
  std::FILE* stream_ = nullptr;
};

}  // namespace hostdata
