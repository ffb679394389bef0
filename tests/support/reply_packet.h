// Reply packets as an offline reader makes them, for the tests of the door's
// reply import: the reply file <ID>.MSG built from QwkBlock headers and text
// blocks, the pointer file, the archive <ID>.REP, and a screen that records
// what the door shows.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/qwk_block.h"
#include "doorkit/door_state.h"
#include "doorkit/serial_port.h"
#include "platform/caller_link.h"

namespace testing_support {

using builder::QwkBlock;

struct ReplySpec {
  std::string from;
  std::string to = "All";
  std::string subject = "Hello";
  char status = ' ';
  // 0-based, as readers number conferences: the host's conference 1 is 0.
  long conference = 0;
  // Older readers leave bytes 123 and 124 blank and write the conference
  // into the number field instead.
  bool conferenceInNumberField = false;
  std::string date = "03-14-26";
  std::string time = "21:05";
  long reference = 0;
  // Text lines, each ended by byte 227 in the blocks.
  std::vector<std::string> lines = {"Just a short note."};
  // When set, the text bytes exactly (line ends included) instead of lines.
  std::optional<std::string> rawText;
  // When set, the block-count field exactly (6 characters at most) instead
  // of the real count.
  std::optional<std::string> blockCountField;
};

// The bytes of a reply's text as they go into the blocks.
inline std::string replyTextBytes(const ReplySpec& spec) {
  if (spec.rawText) return *spec.rawText;
  std::string text;
  for (const auto& line : spec.lines) {
    text += line;
    text += static_cast<char>(builder::QWK_LINE_END);
  }
  return text;
}

class ReplyPacket {
 public:
  explicit ReplyPacket(std::string packetId) : packetId_(std::move(packetId)) {
    QwkBlock first;
    first.setText(0, QwkBlock::SIZE, packetId_);
    append(first);
  }

  // Adds one reply: its header block, then its text blank-filled to whole
  // blocks.
  ReplyPacket& add(const ReplySpec& spec) {
    std::string text = replyTextBytes(spec);
    const std::size_t textBlocks = (text.size() + QwkBlock::SIZE - 1) / QwkBlock::SIZE;
    text.resize(textBlocks * QwkBlock::SIZE, ' ');

    QwkBlock header;
    header.setStatus(spec.status);
    header.setText(QwkBlock::NUMBER, QwkBlock::NUMBER_WIDTH, "");
    header.setDate(spec.date);
    header.setTime(spec.time);
    header.setTo(spec.to);
    header.setFrom(spec.from);
    header.setSubject(spec.subject);
    header.setPassword("");
    header.setText(QwkBlock::REFERENCE, QwkBlock::REFERENCE_WIDTH, "");
    if (spec.reference != 0) header.setReference(spec.reference);
    header.setBlockCount(static_cast<long long>(textBlocks) + 1);
    if (spec.blockCountField) {
      header.setText(QwkBlock::BLOCK_COUNT, QwkBlock::BLOCK_COUNT_WIDTH, *spec.blockCountField);
    }
    header.setActiveFlag(builder::QWK_ACTIVE);
    if (spec.conferenceInNumberField) {
      header.setNumber(spec.conference);
      header.setText(QwkBlock::CONFERENCE, 2, "");
    } else {
      header.setConference(static_cast<std::uint16_t>(spec.conference));
    }
    header.clearLogicalNumberAndTag();
    append(header);
    bytes_ += text;
    return *this;
  }

  // Adds bytes as they are (a damaged or hostile tail).
  ReplyPacket& addRaw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }

  const std::string& packetId() const { return packetId_; }
  // The reply file <ID>.MSG.
  const std::string& msg() const { return bytes_; }
  long blocks() const { return static_cast<long>(bytes_.size() / QwkBlock::SIZE); }

 private:
  void append(const QwkBlock& block) {
    bytes_.append(reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size());
  }

  std::string packetId_;
  std::string bytes_;
};

// A pointer file: one 32-bit little-endian value per conference.
inline std::string pointerFile(const std::vector<std::uint32_t>& values) {
  std::string bytes;
  for (std::uint32_t v : values) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// Writes `members` (name and bytes) into a new zip archive `archive` with
// Info-ZIP zip, stored flat; false when zip fails.
inline bool writeZip(const std::string& archive,
                     const std::map<std::string, std::string>& members) {
  namespace fs = std::filesystem;
  fs::path staging = fs::path(archive).parent_path() / ".zip-staging";
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  fs::create_directories(staging);
  std::string names;
  for (const auto& [name, bytes] : members) {
    std::FILE* out = std::fopen((staging / name).c_str(), "wb");
    if (out == nullptr) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    names += " '" + name + "'";
  }
  fs::remove(archive, ignored);
  const std::string command = "cd '" + staging.string() + "' && zip -q -X '" +
                              fs::absolute(archive).string() + "'" + names + " >/dev/null 2>&1";
  const bool zipped = std::system(command.c_str()) == 0;
  fs::remove_all(staging, ignored);
  return zipped;
}

// The caller's end of a remote call, recording what the door sends: plain
// text when ANSI is off, the door's line feeds (sent as LF CR) given back as
// LF.
class RecordingLink : public platform::CallerLink {
 public:
  std::size_t readAvailable(std::uint8_t*, std::size_t) override { return 0; }
  std::ptrdiff_t writeAvailable(const std::uint8_t* data, std::size_t length) override {
    sent_->append(reinterpret_cast<const char*>(data), length);
    return static_cast<std::ptrdiff_t>(length);
  }
  bool carrier() override { return true; }
  void shutDown() override {}

  static std::string textOf(const std::string& sent) {
    std::string text;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      text += sent[i];
      if (sent[i] == '\n' && i + 1 < sent.size() && sent[i + 1] == '\r') ++i;
    }
    return text;
  }

  explicit RecordingLink(std::shared_ptr<std::string> sent) : sent_(std::move(sent)) {}

 private:
  std::shared_ptr<std::string> sent_;
};

// While it lives, the door is in a remote call whose caller sees plain text
// (or ANSI colour when asked), and text() is everything shown since.
class RecordedScreen {
 public:
  explicit RecordedScreen(bool ansi = false) {
    doorkit::commClose();
    doorkit::callerInfo().ansiEnabled = ansi;
    doorkit::callerInfo().baudRate = 38400;
    doorkit::callerInfo().commPort = 1;
    doorkit::commOpenLink(std::make_unique<RecordingLink>(sent_));
  }
  ~RecordedScreen() {
    doorkit::commClose();
    doorkit::callerInfo().baudRate = 0;
    doorkit::callerInfo().commPort = 0;
  }
  RecordedScreen(const RecordedScreen&) = delete;
  RecordedScreen& operator=(const RecordedScreen&) = delete;

  std::string text() const { return RecordingLink::textOf(*sent_); }
  std::string raw() const { return *sent_; }
  void clear() { sent_->clear(); }

 private:
  std::shared_ptr<std::string> sent_ = std::make_shared<std::string>();
};

}  // namespace testing_support
