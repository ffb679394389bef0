#include "door/node_config.h"

#include <cstdio>
#include <string>

#include "hostdata/shared_file.h"
#include "hostdata/text_helpers.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace door {
namespace {

NodeConfig config;

// Lines are read 79 characters at a time, as the board's own tools wrote
// them; a longer line goes on as the next one.
constexpr int LINE_CAPACITY = 80;

bool readLine(std::FILE* file, std::string& line) {
  char buffer[LINE_CAPACITY];
  // Each line is at most 79 characters, and the rest of a longer line comes back as the next line,
  // shifting the later fields.
  if (hostdata::lockedGets(buffer, LINE_CAPACITY, file) == nullptr) return false;
  line = buffer;
  return true;
}

}  // namespace

void readNodeConfig(int nodeNumber) {
  const std::string fileName = "VRNK" + std::to_string(nodeNumber) + ".CFG";
  std::FILE* file = hostdata::openShared(fileName, "rt", hostdata::SHARE_DENY_NONE);
  if (file == nullptr) platform::fatalError("\nUnable to find " + fileName + "\n\n");

  std::string line;
  for (int skipped = 0; skipped < 5; ++skipped) readLine(file, line);
  struct Field {
    std::string* value;
    const char* missing;
  };
  const Field fields[] = {
      {&config.mainDirectory, "\nNo Morvan Main Directory in "},
      {&config.nodeDirectory, "\nNo Node Directory in "},
      {&config.packetId, "\nNo Kestrim ID in "},
  };
  for (const Field& field : fields) {
    if (!readLine(file, *field.value)) {
      platform::closeStream(file);
      platform::fatalError(field.missing + fileName + "\n\n");
    }
  }
  // The cut comes before stripping, so "ABCDEFGHIJ\n" becomes "ABCDEFGH".
  if (config.packetId.size() > 8) config.packetId.resize(8);
  platform::closeStream(file);
  for (const Field& field : fields) hostdata::stripNewline(*field.value);
}

NodeConfig& nodeConfig() {
  return config;
}

}  // namespace door
