// Placeholder until the drop-file readers land.
#include "doorkit/drop_files.h"

namespace doorkit {

bool openLineSource(const std::string&, const std::string&) {
  return false;
}
void closeLineSource() {}
std::string readDropLine() {
  return "";
}
void trimBlanks(std::string&) {}
void readDoorSys() {}
void readPcboard() {}
void readSfdoors() {}
void readDorinfo() {}
void readCallinfo() {}
void readMorvanSys() {}
void readChainTxt() {}
void readDoor32() {}
bool readDropFile(const std::string&) {
  return false;
}

}  // namespace doorkit
