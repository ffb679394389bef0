// A QWK packet as the builder stored it, unpacked with Info-ZIP unzip and
// read back: its files, and MESSAGES.DAT split into the banner and the
// messages (each a header block and the bytes of its text blocks).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hub/qwk_block.h"

namespace testing_support {

struct PackedMessage {
  hub::QwkBlock header;
  std::string text;  // the text blocks, blank fill included

  // The lines of the text (each ended by byte 227 in the stream).
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (static_cast<unsigned char>(text[at]) == hub::QWK_LINE_END) {
        result.push_back(text.substr(start, at - start));
        start = at + 1;
      }
    }
    return result;
  }
  // The subject without its blank fill.
  std::string subject() const {
    std::string s = header.subject();
    return s.erase(s.find_last_not_of(' ') + 1);
  }
};

struct QwkPacket {
  bool unpacked = false;
  std::map<std::string, std::string> files;  // name -> bytes
  std::string messageFile;                   // MESSAGES.DAT
  std::vector<PackedMessage> messages;
  bool wellFormed = true;  // every header's block count fits the file

  bool has(const std::string& name) const { return files.count(name) != 0; }
  // Subjects of the packed messages, in packet order.
  std::vector<std::string> subjects() const {
    std::vector<std::string> result;
    for (const auto& m : messages) result.push_back(m.subject());
    return result;
  }
};

inline std::string readWhole(const std::filesystem::path& path) {
  std::string bytes;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

// Splits MESSAGES.DAT: block 1 is the banner, then header and text blocks.
inline void splitMessages(QwkPacket& packet) {
  constexpr std::size_t BLOCK = hub::QwkBlock::SIZE;
  const std::string& data = packet.messageFile;
  std::size_t blocks = data.size() / BLOCK;
  for (std::size_t at = 1; at < blocks;) {
    PackedMessage message;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at * BLOCK), BLOCK,
                message.header.bytes.begin());
    long count = message.header.blockCount();
    if (count < 1 || at + static_cast<std::size_t>(count) > blocks) {
      packet.wellFormed = false;
      return;
    }
    message.text = data.substr((at + 1) * BLOCK, (static_cast<std::size_t>(count) - 1) * BLOCK);
    packet.messages.push_back(message);
    at += static_cast<std::size_t>(count);
  }
}

// Unpacks `archive` into `into` (made anew) and reads it.
inline QwkPacket unpackPacket(const std::string& archive, const std::string& into) {
  QwkPacket packet;
  std::filesystem::remove_all(into);
  std::filesystem::create_directories(into);
  std::string command = "unzip -qq -o '" + archive + "' -d '" + into + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return packet;
  packet.unpacked = true;
  for (const auto& entry : std::filesystem::directory_iterator(into)) {
    packet.files[entry.path().filename().string()] = readWhole(entry.path());
  }
  auto messages = packet.files.find("MESSAGES.DAT");
  if (messages != packet.files.end()) packet.messageFile = messages->second;
  splitMessages(packet);
  return packet;
}

}  // namespace testing_support
