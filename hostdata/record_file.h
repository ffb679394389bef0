// A host file of fixed-size records, kept open between calls: the common part
// of the conference, file-area, user and message files. Record n (from 1)
// lies at (n - 1) * the record size. Transfers are locked per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hostdata {

// Opens a host file for reading and writing in deny-none mode, creating it
// empty when it is missing; prints `unableToOpen` and ends the program when
// neither works.
std::FILE* openOrCreateShared(const std::string& name, const char* unableToOpen);

// The fatal messages of one file, exactly as printed.
struct RecordFileMessages {
  const char* unableToOpen;
  const char* seekForRead;  // a record position that cannot be reached
  const char* shortRead;    // the record could not be read whole
  const char* seekForWrite;
};

class RecordFile {
 public:
  RecordFile(std::size_t recordSize, const RecordFileMessages& messages)
      : recordSize_(recordSize), messages_(messages) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // openOrCreateShared, keeping the stream.
  void open(const std::string& name);
  void close();

  // Reads record n whole or ends the program.
  void read(long n, std::uint8_t* record);
  // Reads record n whole; false (and no message) when it cannot.
  bool tryRead(long n, std::uint8_t* record);
  // Writes record n; ends the program when its position cannot be reached.
  // Returns the number of records written (0 or 1).
  std::size_t write(long n, const std::uint8_t* record);
  // Whole records in the file.
  long count();

 private:
  bool seekTo(long n);

  std::size_t recordSize_;
  RecordFileMessages messages_;
  std::FILE* stream_ = nullptr;
};

}  // namespace hostdata
