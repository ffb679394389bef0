#include "hub/hub_files.h"

#include <cstdio>

#include "hostdata/crc32.h"

namespace hub {

std::string nodeWorkDirectory(int node) {
  return "WORK" + std::to_string(node);
}

std::string packetBaseName(const std::string& name) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lX",
                static_cast<unsigned long>(hostdata::crc32String(name.c_str())));
  return text;
}

std::string storedPacketName(const std::string& baseName) {
  return "..\\" + baseName + ".QWK";
}

std::string dupeTableName(const std::string& baseName) {
  return "..\\" + baseName + ".CRC";
}

}  // namespace hub
