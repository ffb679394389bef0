#include "hub/hub_files.h"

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
  if (!shown.starts_with('/')) shown = platform::currentDirectory() + "/" + shown;
  platform::fatalError("\nUnable to open: SYSDAT1.DAT\n" + shown + " is not there.\n" + hint +
                       "\n\n");
}

std::string nodeWorkDirectory(int node) {
  return "WORK" + std::to_string(node);
}

std::string packetBaseName(const std::string& name) {
  char text[9];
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
  if (slot <= 0) return "..\\" + baseName + ".REP";
  char extension[8];
  std::snprintf(extension, sizeof extension, ".R%02d", slot % 100);
  return "..\\" + baseName + extension;
}

}  // namespace hub
