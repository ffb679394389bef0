#include "builder/reader_extensions.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "hub/headers_file.h"
#include "hub/work_files.h"
#include "platform/directories.h"

namespace builder {
namespace {

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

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
  if (setting == nullptr) return true;
  for (const char* off : {"off", "no", "0", "false"}) {
    if (sameLetters(setting, off)) return false;
  }
  return true;
}

bool writeReaderFile(long userRecord) {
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
  hub::appendSectionName(sections, (std::uint64_t{headerBlock} - 1) * QwkBlock::SIZE);
  hub::appendField(sections, "To", fields.to);
  hub::appendField(sections, "From", fields.from);
  hub::appendField(sections, "Subject", fields.subject);
  hub::appendField(sections, "Message-ID", hub::messageId(fields.number, hostConference, packetId));
  if (fields.reference != 0) {
    hub::appendField(sections, "In-Reply-To",
                     hub::messageId(fields.reference, hostConference, packetId));
  }
  hub::endSection(sections);
}

bool writeHeadersFile(const std::string& sections) {
  std::string text;
  const std::string waiting = hub::findWorkFile(hub::HEADERS_FILE);
  // The waiting packet's messages keep their places in MESSAGES.DAT, so its
  // sections stay true. One that cannot be read costs those messages their
  // long fields, never the packet.
  if (!waiting.empty() &&
      hub::readWorkFile(waiting, std::numeric_limits<std::size_t>::max(), text) && !text.empty() &&
      text.back() != '\n') {
    text += "\r\n";
  }
  text += sections;
  if (!waiting.empty() && waiting != hub::HEADERS_FILE) platform::removeFile(waiting);
  return writePacketFile(hub::HEADERS_FILE, text, "wb");
}

void removeReaderFiles() {
  for (const char* name : {TO_READER_FILE, hub::HEADERS_FILE}) {
    const std::string found = hub::findWorkFile(name);
    if (!found.empty()) platform::removeFile(found);
  }
}

}  // namespace builder
