// Drop-file readers. Each board kind writes its own file; the readers below
// take the lines (or fixed fields) they need and fill the caller record. No
// value is range-checked here: the consumers take what the board wrote.
//
// Text that goes into a text field of CallerInfo is cut to 80 characters, the
// size of those fields on the boards that wrote the files; nothing is refused.
#include "doorkit/drop_files.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "doorkit/door_state.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace doorkit {
namespace {

constexpr std::size_t TEXT_FIELD_LENGTH = 80;
// One line piece as the DOS run time read it: 255 characters and a NUL.
constexpr int LINE_BUFFER_SIZE = 256;
constexpr std::size_t PCBOARD_BLOCK = 128;
constexpr std::size_t USERS_RECORD = 400;
// A DOOR32.SYS socket or handle link has no speed of its own; output pacing
// and the time-left figures still want a remote speed.
constexpr std::int32_t DOOR32_LINK_SPEED = 38400;

struct LineSource {
  std::FILE* stream = nullptr;
  std::string shownName;
};

LineSource& lineSource() {
  static LineSource source;
  return source;
}

}  // namespace

std::int32_t toNumber(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::uint32_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

namespace {

// 16-bit fields keep the low 16 bits of the 32-bit conversion.
std::int16_t toNumber16(const std::string& text) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(toNumber(text) & 0xFFFF));
}

// "COM2" and "COM2:" give 2, "COM0" gives 0. A line shorter than "COMn" has
// no number at all and gives 0.
std::int16_t portFromCom(const std::string& text) {
  return text.size() > 3 ? toNumber16(text.substr(3)) : 0;
}

std::string textField(const std::string& text) {
  return text.substr(0, TEXT_FIELD_LENGTH);
}

// Messages name a drop file by the path the sysop can look at: the drop
// directory as the configuration spells it (not upper-cased), each existing
// part in its real letter case, from the root.
std::string shownPath(std::string path) {
  const DoorSettings& settings = doorSettings();
  if (path.starts_with(settings.dropDirectory) &&
      settings.dropDirectoryAsWritten.size() == settings.dropDirectory.size()) {
    path.replace(0, settings.dropDirectory.size(), settings.dropDirectoryAsWritten);
  }
  path = platform::nativePath(path);
  if (!path.starts_with('/')) {
    const std::string here = platform::currentDirectory();
    if (!here.empty()) path = here + "/" + (path.starts_with("./") ? path.substr(2) : path);
  }
  return path;
}

// Opens a file for reading. Linux lets a directory be opened like a file and
// only fails the reads; DOS refused the open, and so do we.
std::FILE* openForReading(const std::string& path, const char* mode) {
  std::FILE* stream = platform::openStream(path, mode, platform::SHARE_NOT_SHARED);
  if (stream == nullptr) return nullptr;
  if (platform::streamIsDirectory(stream)) {
    platform::closeStream(stream);
    return nullptr;
  }
  return stream;
}

[[noreturn]] void readFailure(const std::string& shownName) {
  platform::fatalError("\xfe Error reading file: " + shownName + "!\n\a\a");
}

// The full name of a drop file in the drop directory, after the existence test
// (through the case-blind lookup, so a board that wrote door32.sys is found as
// DOOR32.SYS).
std::string existingDropFile(const std::string& fileName) {
  std::string path = doorSettings().dropDirectory + fileName;
  if (!platform::entryExists(path)) {
    platform::fatalError("\xfe ERROR: " + shownPath(path) + " not found!\a\a\n");
  }
  return path;
}

// Reads lines 1 to `count` of a text drop file; element i holds line i + 1.
std::vector<std::string> readDropLines(const std::string& fileName, int count) {
  std::string path = existingDropFile(fileName);
  std::string shown = shownPath(path);
  if (!openLineSource(path, shown)) {
    platform::fatalError("\xfe ERROR opening file: " + shown + "!\a\a\n");
  }
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) lines.push_back(readDropLine());
  closeLineSource();
  return lines;
}

// One block from the start of a binary drop file; a short file is a read error.
template <std::size_t N>
std::array<unsigned char, N> readDropBlock(const std::string& fileName) {
  std::string path = existingDropFile(fileName);
  std::string shown = shownPath(path);
  std::FILE* stream = openForReading(path, "rb");
  if (stream == nullptr) {
    platform::fatalError("\xfe ERROR opening file: " + shown + "!\a\a\n");
  }
  std::array<unsigned char, N> block{};
  std::size_t got = std::fread(block.data(), 1, N, stream);
  platform::closeStream(stream);
  if (got != N) readFailure(shown);
  return block;
}

// A fixed-width text field: NUL bytes add nothing, then blanks are trimmed.
std::string fixedText(const unsigned char* bytes, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < width; ++i) {
    if (bytes[i] != 0) text.push_back(static_cast<char>(bytes[i]));
  }
  trimBlanks(text);
  return textField(text);
}

void switchOnWhen(bool& flag, bool condition) {
  if (condition) flag = true;
}

}  // namespace

bool openLineSource(const std::string& path, const std::string& shownName) {
  closeLineSource();
  LineSource& source = lineSource();
  source.stream = openForReading(path, "rt");
  source.shownName = shownName;
  return source.stream != nullptr;
}

void closeLineSource() {
  LineSource& source = lineSource();
  if (source.stream != nullptr) platform::closeStream(source.stream);
  source.stream = nullptr;
}

std::string readDropLine() {
  LineSource& source = lineSource();
  char buffer[LINE_BUFFER_SIZE];
  if (source.stream == nullptr || std::fgets(buffer, sizeof buffer, source.stream) == nullptr) {
    readFailure(source.shownName);
  }
  std::string line(buffer, std::strlen(buffer));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

void trimBlanks(std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(0, first);
  text.erase(text.find_last_not_of(' ') + 1);
}

void readDoorSys() {
  std::vector<std::string> line = readDropLines("DOOR.SYS", 36);
  CallerInfo& caller = callerInfo();
  caller.commPort = portFromCom(line[0]);
  caller.baudRate = caller.commPort != 0 ? toNumber(line[1]) : 0;
  caller.nodeNumber = toNumber16(line[3]);
  caller.userName = textField(line[9]);
  caller.city = textField(line[10]);
  caller.phone = textField(line[11]);
  caller.securityLevel = toNumber16(line[14]);
  caller.timeLimit = toNumber16(line[18]);
  caller.ansiEnabled = line[19] == "GR";
  caller.alias = textField(line[35]);
}

void readPcboard() {
  std::array<unsigned char, PCBOARD_BLOCK> pcb = readDropBlock<PCBOARD_BLOCK>("PCBOARD.SYS");
  std::array<unsigned char, USERS_RECORD> user = readDropBlock<USERS_RECORD>("USERS");
  CallerInfo& caller = callerInfo();
  caller.ansiEnabled = pcb[11] == 'Y';
  caller.baudRate = toNumber(fixedText(&pcb[18], 5));
  caller.userName = fixedText(&pcb[84], 25);
  caller.timeLimit =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(pcb[109] | pcb[110] << 8));
  caller.nodeNumber = static_cast<std::int8_t>(pcb[111]);
  caller.commPort = static_cast<std::int16_t>(pcb[125] - '0');
  // Always the file's first record: PCBOARD.SYS gives no position we use.
  caller.city = fixedText(&user[25], 24);
  caller.phone = fixedText(&user[61], 13);
  caller.securityLevel = user[107];
  caller.alias = caller.userName;
}

void readSfdoors() {
  std::vector<std::string> line = readDropLines("SFDOORS.DAT", 24);
  CallerInfo& caller = callerInfo();
  caller.userName = textField(line[1]);
  caller.baudRate = toNumber(line[4]);
  caller.commPort = toNumber16(line[5]);
  caller.timeLimit = toNumber16(line[6]);
  caller.ansiEnabled = line[9] == "TRUE";
  caller.securityLevel = toNumber16(line[10]);
  switchOnWhen(caller.errorCorrecting, line[20] == "TRUE");
  caller.nodeNumber = toNumber16(line[23]);
  caller.alias = caller.userName;
}

void readDorinfo() {
  std::vector<std::string> line = readDropLines("DORINFO1.DEF", 12);
  CallerInfo& caller = callerInfo();
  caller.commPort = portFromCom(line[3]);
  caller.baudRate = toNumber(line[4]);
  // First and last name; a blank the board left after the first name stays.
  caller.userName = textField(line[6] + " " + line[7]);
  caller.city = textField(line[8]);
  caller.ansiEnabled = line[9] == "1";
  caller.securityLevel = toNumber16(line[10]);
  caller.timeLimit = toNumber16(line[11]);
  caller.alias = caller.userName;
}

void readCallinfo() {
  std::vector<std::string> line = readDropLines("CALLINFO.BBS", 35);
  CallerInfo& caller = callerInfo();
  caller.userName = textField(line[0]);
  switch (toNumber(line[1])) {
    case 0:
      caller.baudRate = 2400;
      break;
    case 1:
      caller.baudRate = 300;
      break;
    case 2:
      caller.baudRate = 1200;
      break;
    case 3:
      caller.baudRate = 9600;
      break;
    case 4:
      caller.baudRate = 19200;
      break;
    default:
      caller.baudRate = 0;
      break;  // 5 is local; unknown codes count as local too
  }
  caller.city = textField(line[2]);
  caller.securityLevel = toNumber16(line[3]);
  caller.timeLimit = toNumber16(line[4]);
  caller.ansiEnabled = line[5] == "COLOR";
  caller.phone = textField(line[16]);
  caller.commPort = portFromCom(line[28]);
  switchOnWhen(caller.errorCorrecting, line[32] == "MNP/ARQ Connection");
  caller.nodeNumber = toNumber16(line[34]);
  caller.alias = caller.userName;
}

void readMorvanSys() {
  std::vector<std::string> line = readDropLines("MORVAN.SYS", 19);
  CallerInfo& caller = callerInfo();
  caller.userName = textField(line[1]);
  caller.securityLevel = toNumber16(line[3]);
  caller.ansiEnabled = line[5] == "Y";
  caller.timeLimit = toNumber16(line[6]);
  caller.nodeNumber = toNumber16(line[10]);
  caller.commPort = toNumber16(line[11]);
  caller.baudRate = toNumber(line[12]);
  switchOnWhen(caller.errorCorrecting, line[15] == "Y");
  caller.alias = textField(line[18]);
}

void readChainTxt() {
  std::vector<std::string> line = readDropLines("CHAIN.TXT", 21);
  CallerInfo& caller = callerInfo();
  caller.alias = textField(line[1]);
  caller.userName = textField(line[2]);
  caller.securityLevel = toNumber16(line[10]);
  caller.ansiEnabled = line[13] == "1";
  // Seconds left, written with decimals ("3600.000"); the conversion stops at
  // the point and the division truncates toward zero.
  caller.timeLimit = static_cast<std::int16_t>(toNumber16(line[15]) / 60);
  caller.baudRate = toNumber(line[19]);
  caller.commPort = toNumber16(line[20]);
}

void readDoor32() {
  std::vector<std::string> line = readDropLines("DOOR32.SYS", 11);
  CallerInfo& caller = callerInfo();
  std::int32_t commType = toNumber(line[0]);
  std::int32_t handle = toNumber(line[1]);
  std::int32_t speed = toNumber(line[2]);
  if (commType == 1 || commType == 2) {
    // The board hands over an open serial or socket descriptor; the link
    // driver of port 1 takes it from VARNOK_PORT1.
    std::string link = "fd:" + std::to_string(handle);
    setenv("VARNOK_PORT1", link.c_str(), 1);
    caller.commPort = 1;
    caller.baudRate = speed > 0 ? speed : DOOR32_LINK_SPEED;
    // A board that hands over its telnet connection leaves the protocol to
    // the door.
    caller.telnetLink = commType == 2;
  } else {
    // Type 0, and any type we do not know, is a call at the local keyboard.
    caller.commPort = 0;
    caller.baudRate = 0;
  }
  caller.userName = textField(line[5]);
  caller.alias = textField(line[6]);
  caller.securityLevel = toNumber16(line[7]);
  caller.timeLimit = toNumber16(line[8]);
  caller.ansiEnabled = toNumber(line[9]) >= 1;
  caller.nodeNumber = toNumber16(line[10]);
}

bool readDropFile(const std::string& boardKind) {
  struct Reader {
    const char* kind;
    void (*read)();
  };
  static constexpr Reader READERS[] = {
      {"GAP", readDoorSys},   {"PCB", readPcboard},   {"SF", readSfdoors},
      {"RBBS", readDorinfo},  {"WC", readCallinfo},   {"MORVAN", readMorvanSys},
      {"WWIV", readChainTxt}, {"DOOR32", readDoor32},
  };
  for (const Reader& reader : READERS) {
    if (boardKind == reader.kind) {
      reader.read();
      return true;
    }
  }
  return false;
}

}  // namespace doorkit
