/*
 * Names the hub's files for an account. Each name comes from the eight hexadecimal digits of the
 * CRC-32 of the account's name, joined to the hub directory with backslashes in the host's DOS
 * style. The file also stops the program when the board's system data is missing, and recognises
 * the names given to refused reply packets.
 */
#include "hub/hub_files.h"

#include <cctype>
#include <cstdio>

#include "hostdata/crc32.h"
#include "hostdata/system_tables.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/native_path.h"

namespace hub {

void requireBoardSystemData(const std::string& hint) {
  const std::string name = hostdata::hostFileName("\\SYSDAT1.DAT");
  if (platform::fileExists(name)) return;
  std::string shown = platform::nativePath(name);
  // A relative path is shown below the current directory so the message names the full place
  // looked in.
  if (!shown.starts_with('/')) shown = platform::currentDirectory() + "/" + shown;
  platform::fatalError("\nUnable to open: SYSDAT1.DAT\n" + shown + " is not there.\n" + hint +
                       "\n\n");
}

std::string nodeWorkDirectory(int node) {
  return "WORK" + std::to_string(node);
}

std::string packetBaseName(const std::string& name) {
  char text[9];
  // Zero-padded upper-case hexadecimal; nine bytes hold the eight digits and the terminator.
  std::snprintf(text, sizeof text, "%08lX",
                static_cast<unsigned long>(hostdata::crc32String(name.c_str())));
  return text;
}

namespace {

std::string inHub(std::string_view hubDirectory, const std::string& baseName,
                  const char* extension) {
  return std::string(hubDirectory) + "\\" + baseName + extension;
}

}  // namespace

std::string storedPacketName(const std::string& baseName, std::string_view hubDirectory) {
  return inHub(hubDirectory, baseName, ".QWK");
}

std::string dupeTableName(const std::string& baseName, std::string_view hubDirectory) {
  return inHub(hubDirectory, baseName, ".CRC");
}

std::string dupeJournalName(const std::string& baseName, std::string_view hubDirectory) {
  return inHub(hubDirectory, baseName, ".CRJ");
}

std::string keptReplyName(const std::string& baseName, int slot) {
  // Slot 0 and below give ".REP"; a higher slot gives two digits of slot modulo 100, so slot 7
  // gives ".R07".
  if (slot <= 0) return "..\\" + baseName + ".REP";
  char extension[8];
  std::snprintf(extension, sizeof extension, ".R%02d", slot % 100);
  return "..\\" + baseName + extension;
}

std::string refusedReplyName(const std::string& baseName, const std::string& stamp, int copy) {
  std::string name = std::string("..\\") + REFUSED_REPLY_DIRECTORY + "\\" + stamp + "-" + baseName;
  // Copies 1 and below get no suffix; copy 2 gets "-2".
  if (copy > 1) name += "-" + std::to_string(copy);
  return name + ".REP";
}

bool isRefusedReplyName(std::string_view fileName) {
  // YYYYMMDD-HHMMSS-XXXXXXXX[-n].REP
  auto digits = [&](std::size_t from, std::size_t count) {
    if (fileName.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i) {
      if (fileName[i] < '0' || fileName[i] > '9') return false;
    }
    return true;
  };
  // 8 digits, '-', 6 digits, '-', 8 hex digits and ".REP" make 28 bytes at the least.
  if (!digits(0, 8) || fileName.size() < 28 || fileName[8] != '-' || !digits(9, 6) ||
      fileName[15] != '-') {
    return false;
  }
  for (std::size_t i = 16; i < 24; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(fileName[i])) == 0) return false;
  }
  std::string_view rest = fileName.substr(24);
  if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".REP") return false;
  rest.remove_suffix(4);
  if (rest.empty()) return true;
  // After the 24 fixed bytes, either nothing or '-' and at least one digit comes before ".REP":
  // "-3.REP" is accepted, "-.REP" refused.
  return rest.size() >= 2 && rest[0] == '-' && digits(24 + 1, rest.size() - 1);
}

}  // namespace hub
