/*
 * Builds the reader extension files of a packet: writeReaderFile turns the account's user record,
 * its supplement and each conference record into TOREADER.EXT text, and HeadersWriter collects
 * HEADERS.DAT sections made by appendMessageSection. The writer is used as open, then add for each
 * message, then close; open carries over the waiting packet's sections first. Sections pile up in
 * one buffer that goes to the file whenever it passes FLUSH_SIZE, and any failed open or write
 * marks the writer so close removes the partial file.
 */
#include "builder/reader_extensions.h"

#include <cstdlib>
#include <limits>

#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"
#include "hub/headers_file.h"
#include "hub/work_files.h"
#include "platform/directories.h"
#include "platform/file_system.h"

namespace builder {
namespace {

// HEADERS.DAT goes to its file in pieces of about this size.
constexpr std::size_t FLUSH_SIZE = 64 * 1024;

// Flags come out in a fixed order: a, then O or X, then R, then H, then E or L. In a private
// conference membership alone decides reading and posting; elsewhere the security level is
// compared. Example: level 20, read security 10, post security 30, selected, private allowed,
// local: "aXRL".
std::string areaFlags(const hostdata::ConferenceRecord& conference,
                      const hostdata::ConferenceAccess& access, std::int16_t securityLevel,
                      bool aliasNamed) {
  const bool privateConference = conference.privateConference() != 0;
  const bool mayRead =
      privateConference ? access.member() != 0 : securityLevel >= conference.readSecurity();
  const bool mayPost =
      privateConference ? access.member() != 0 : securityLevel >= conference.postSecurity();
  std::string flags;
  if (access.selected() != 0 && mayRead) flags += 'a';
  flags += conference.noPrivate() != 0 ? 'O' : 'X';
  if (!mayPost) flags += 'R';
  if (aliasNamed && conference.aliasesAllowed() != 0) flags += 'H';
  flags += conference.networked() != 0 ? 'E' : 'L';
  return flags;
}

}  // namespace

bool readerExtensionsWanted() {
  const char* setting = std::getenv("OSTREL_QWKE");
  // An unset variable means the extensions are wanted; any other value not in the list below
  // counts as on.
  if (setting == nullptr) return true;
  for (const char* off : {"off", "no", "0", "false"}) {
    if (hostdata::equalIgnoringCase(setting, off)) return false;
  }
  return true;
}

bool writeReaderFile(long userRecord) {
  // Alias and security level are taken from the user record before the supplement is read.
  hostdata::readUser(userRecord);
  const std::string alias = hostdata::currentUser().alias();
  const std::int16_t securityLevel = hostdata::currentUser().securityLevel();
  hostdata::readUserSupplement(userRecord);
  const std::vector<hostdata::ConferenceAccess> entries = hostdata::currentSupplement().conferences;
  const bool aliasNamed = hostdata::currentSystemData().aliasesEnabled() != 0 && !alias.empty();

  std::string text;
  if (aliasNamed) text += "ALIAS " + alias + "\n";
  hostdata::openConferences();
  for (long n = 1; n <= hostdata::conferenceCount(); ++n) {
    hostdata::readConference(n);
    // Conferences count from 1 here, supplement entries and packet conference numbers from 0; a
    // conference beyond the supplement's entries gets a default-constructed access record.
    const std::size_t slot = static_cast<std::size_t>(n - 1);
    const hostdata::ConferenceAccess access =
        slot < entries.size() ? entries[slot] : hostdata::ConferenceAccess{};
    text += "AREA " + std::to_string(n - 1) + " " +
            areaFlags(hostdata::currentConference(), access, securityLevel, aliasNamed) + "\n";
  }
  hostdata::closeConferences();
  return writePacketFile(TO_READER_FILE, text);
}

void appendMessageSection(std::string& sections, std::uint32_t headerBlock,
                          const MessageFields& fields, long hostConference,
                          std::string_view packetId) {
  // The section is named by the byte offset of the message's header in MESSAGES.DAT: block 1 gives
  // 0, block 3 gives 2 * SIZE. The 64-bit widening keeps the product from overflowing 32 bits.
  hub::appendSectionName(sections, (std::uint64_t{headerBlock} - 1) * QwkBlock::SIZE);
  hub::appendField(sections, "To", fields.to);
  hub::appendField(sections, "From", fields.from);
  hub::appendField(sections, "Subject", fields.subject);
  // Message-IDs hold no line ends: they go in without the field's check.
  sections += "Message-ID: ";
  hub::appendMessageId(sections, fields.number, hostConference, packetId);
  sections += "\r\n";
  if (fields.reference != 0) {
    sections += "In-Reply-To: ";
    hub::appendMessageId(sections, fields.reference, hostConference, packetId);
    sections += "\r\n";
  }
  hub::endSection(sections);
}

HeadersWriter::~HeadersWriter() {
  if (stream_ != nullptr) platform::closeStream(stream_);
}

void HeadersWriter::open(std::string_view packetId) {
  if (stream_ != nullptr) platform::closeStream(stream_);
  packetId_ = packetId;
  buffer_.clear();
  failed_ = false;
  // The waiting packet's messages keep their places in MESSAGES.DAT, so its
  // sections stay true and go first. One that cannot be read costs those
  // messages their long fields, never the packet.
  const std::string waiting = hub::findWorkFile(hub::HEADERS_FILE);
  // The waiting file is read without a size limit; a missing line end gets CR LF so the first new
  // section starts on its own line. It is removed whether or not it could be read.
  if (!waiting.empty()) {
    if (hub::readWorkFile(waiting, std::numeric_limits<std::size_t>::max(), buffer_) &&
        !buffer_.empty() && buffer_.back() != '\n') {
      buffer_ += "\r\n";
    }
    platform::removeFile(waiting);
  }
  stream_ = hostdata::openShared(hub::HEADERS_FILE, "wb", hostdata::SHARE_DENY_WRITE);
  if (stream_ == nullptr) failed_ = true;
  // Writes the carried-over sections at once; when the file could not be opened this only empties
  // the buffer.
  flush();
}

void HeadersWriter::add(std::uint32_t headerBlock, const MessageFields& fields,
                        long hostConference) {
  appendMessageSection(buffer_, headerBlock, fields, hostConference, packetId_);
  // The buffer holds at most about FLUSH_SIZE plus one section.
  if (buffer_.size() >= FLUSH_SIZE) flush();
}

void HeadersWriter::flush() {
  // The buffer is emptied even after a failure, so memory stays bounded; once failed, nothing more
  // is written.
  if (!failed_ && !buffer_.empty() &&
      hostdata::lockedWrite(buffer_.data(), buffer_.size(), 1, stream_) != 1) {
    failed_ = true;
  }
  buffer_.clear();
}

bool HeadersWriter::close() {
  // Without a successful open there is no file, so the result is false.
  if (stream_ == nullptr) return false;
  flush();
  if (!platform::closeStream(stream_)) failed_ = true;
  stream_ = nullptr;
  // A file missing any section is removed rather than left partial.
  if (failed_) platform::removeFile(hub::HEADERS_FILE);
  return !failed_;
}

void removeReaderFiles() {
  for (const char* name : {TO_READER_FILE, hub::HEADERS_FILE}) {
    const std::string found = hub::findWorkFile(name);
    if (!found.empty()) platform::removeFile(found);
  }
}

}  // namespace builder
