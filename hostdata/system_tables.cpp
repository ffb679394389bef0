/*
 * Keeps the board's system data, its current conference and its current file area as one in-memory
 * record each, and moves each record to and from its table under the main directory.
 * setMainDirectory must come before any open, because every path is the main directory followed by
 * a suffix. The system-data file is opened afresh for each call, unless holdSystemData keeps one
 * stream open until releaseSystemData. The conference and file-area files stay open between their
 * open and close calls, and every read or write fills or empties the one shared record. Failures
 * end the program with the file's message, except in the try forms, which give the message back.
 */
#include "hostdata/system_tables.h"

#include "hostdata/record_file.h"
#include "hostdata/shared_file.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace hostdata {
namespace {

std::string mainDirectoryValue;
SystemData systemData;
ConferenceRecord conference;
FileAreaRecord fileArea;

// The position and short-read messages are the same text, so any READ_FAILED from tryUpdate reads
// the same to the user.
RecordFile conferences(ConferenceRecord::SIZE,
                       {"\nUnable to open: MCONF.DAT\n\n", "\nDisk read error: MCONF.DAT\n\n",
                        "\nDisk read error: MCONF.DAT\n\n", "\nDisk write error: MCONF.DAT\n\n"});
RecordFile fileAreas(FileAreaRecord::SIZE,
                     {"\nUnable to open: FAREA.DAT\n\n", "\nDisk read error: FAREA.DAT\n\n",
                      "\nDisk read error: FAREA.DAT\n\n", "\nDisk write error: FAREA.DAT\n\n"});

// Set while holdSystemData keeps the file open between calls.
std::FILE* heldSystemData = nullptr;

// SYSDAT1.DAT must exist, like every table of the board's (openBoardFile).
// The record is the file's first 256 bytes, read and written at offset 0
// wherever the stream's position is.
std::FILE* openSystemData() {
  // A held stream is handed out as it is, so calls between hold and release share one descriptor.
  if (heldSystemData != nullptr) return heldSystemData;
  return openBoardFile(hostFileName("\\SYSDAT1.DAT"), "\nUnable to open: SYSDAT1.DAT\n\n");
}

// True when the stream is closed well, or is the held one (which stays open).
bool closeSystemData(std::FILE* stream) {
  // A held stream is reported as closed well without being closed, and it stays open for the next
  // call.
  return stream == heldSystemData || platform::closeStream(stream);
}

}  // namespace

void setMainDirectory(std::string_view directory) {
  mainDirectoryValue = directory;
}
const std::string& mainDirectory() {
  return mainDirectoryValue;
}
std::string hostFileName(std::string_view suffix) {
  return mainDirectoryValue + std::string(suffix);
}

SystemData& currentSystemData() {
  return systemData;
}
ConferenceRecord& currentConference() {
  return conference;
}
FileAreaRecord& currentFileArea() {
  return fileArea;
}

void readSystemData() {
  std::FILE* stream = openSystemData();
  // One lock covers all SIZE bytes at offset 0, and got is 1 only when the whole record was read.
  std::size_t got = lockedReadAt(systemData.bytes.data(), SystemData::SIZE, 1, stream, 0);
  closeSystemData(stream);
  if (got != 1) platform::fatalError("\nDisk read error: SYSDAT1.DAT\n\n");
}

void writeSystemData() {
  std::FILE* stream = openSystemData();
  bool put = lockedWriteAt(systemData.bytes.data(), SystemData::SIZE, stream, 0);
  // A failed close counts as a write error, even when every byte was written.
  bool closed = closeSystemData(stream);
  if (!put || !closed) platform::fatalError("\nDisk write error: SYSDAT1.DAT\n\n");
}

void updateSystemData(const std::function<void(SystemData&)>& change) {
  if (const char* failure = tryUpdateSystemData(change)) platform::fatalError(failure);
}

const char* tryUpdateSystemData(const std::function<void(SystemData&)>& change) {
  std::FILE* stream = openSystemData();
  // Returning true means the record is always written back; after WRITE_FAILED, systemData holds
  // the bytes that were read.
  UpdateResult result = lockedUpdateAt(systemData.bytes.data(), SystemData::SIZE, stream, 0, [&] {
    change(systemData);
    return true;
  });
  bool closed = closeSystemData(stream);
  // A read failure is reported before a failed close.
  if (result == UpdateResult::READ_FAILED) return "\nDisk read error: SYSDAT1.DAT\n\n";
  if (result == UpdateResult::WRITE_FAILED || !closed) {
    return "\nDisk write error: SYSDAT1.DAT\n\n";
  }
  return nullptr;
}

void holdSystemData() {
  // A second hold does nothing, so a single release ends it.
  if (heldSystemData != nullptr) return;
  heldSystemData = openSystemData();
}

void releaseSystemData() {
  if (heldSystemData != nullptr) platform::closeStream(heldSystemData);
  heldSystemData = nullptr;
}

void openConferences() {
  conferences.openExisting(hostFileName("\\MWORK\\MCONF.DAT"));
}
void closeConferences() {
  conferences.close();
}
void readConference(long n) {
  conferences.read(n, conference.bytes.data());
}
std::size_t writeConference(long n) {
  return conferences.write(n, conference.bytes.data());
}
void updateConference(long n, const std::function<void(ConferenceRecord&)>& change) {
  conferences.update(n, conference.bytes.data(), [&] { change(conference); });
}
const char* tryUpdateConference(long n, const std::function<void(ConferenceRecord&)>& change) {
  switch (conferences.tryUpdate(n, conference.bytes.data(), [&] { change(conference); })) {
    case UpdateResult::DONE:
      return nullptr;
    case UpdateResult::READ_FAILED:
      return conferences.messages().shortRead;
    case UpdateResult::WRITE_FAILED:
      break;
  }
  // WRITE_FAILED leaves the switch and lands here.
  return conferences.messages().writeError;
}
long countConferences() {
  return conferences.count();
}

void openFileAreas() {
  fileAreas.openExisting(hostFileName("\\MWORK\\FAREA.DAT"));
}
void closeFileAreas() {
  fileAreas.close();
}
void readFileArea(long n) {
  fileAreas.read(n, fileArea.bytes.data());
}
std::size_t writeFileArea(long n) {
  return fileAreas.write(n, fileArea.bytes.data());
}
long countFileAreas() {
  return fileAreas.count();
}

}  // namespace hostdata
