// Reply packets as an offline reader makes them, for the tests of the door's
// reply import: the reply file <ID>.MSG built from QwkBlock headers and text
// blocks, the pointer file, the archive <ID>.REP, and a screen that records
// what the door shows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bin/zip_writer.h"
#include "doorkit/door_state.h"
#include "doorkit/serial_port.h"
#include "hub/qwk_block.h"

namespace testing_support {

using hub::QwkBlock;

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
inline std::string replyTextBytes(const ReplySpec& wanted) {
  if (wanted.rawText) return *wanted.rawText;
  std::string text;
  for (const auto& line : wanted.lines) {
    text += line;
    text += static_cast<char>(hub::QWK_LINE_END);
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
  ReplyPacket& add(const ReplySpec& wanted) {
    std::string text = replyTextBytes(wanted);
    const std::size_t textBlocks = (text.size() + QwkBlock::SIZE - 1) / QwkBlock::SIZE;
    text.resize(textBlocks * QwkBlock::SIZE, ' ');

    QwkBlock header;
    header.setStatus(wanted.status);
    header.setText(QwkBlock::NUMBER, QwkBlock::NUMBER_WIDTH, "");
    header.setDate(wanted.date);
    header.setTime(wanted.time);
    header.setTo(wanted.to);
    header.setFrom(wanted.from);
    header.setSubject(wanted.subject);
    header.setPassword("");
    header.setText(QwkBlock::REFERENCE, QwkBlock::REFERENCE_WIDTH, "");
    if (wanted.reference != 0) header.setReference(wanted.reference);
    header.setBlockCount(static_cast<long long>(textBlocks) + 1);
    if (wanted.blockCountField) {
      header.setText(QwkBlock::BLOCK_COUNT, QwkBlock::BLOCK_COUNT_WIDTH, *wanted.blockCountField);
    }
    header.setActiveFlag(hub::QWK_ACTIVE);
    if (wanted.conferenceInNumberField) {
      header.setNumber(wanted.conference);
      header.setText(QwkBlock::CONFERENCE, 2, "");
    } else {
      header.setConference(static_cast<std::uint16_t>(wanted.conference));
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

// The reply packet <ID>.REP holding `members` (name and bytes), as a reader
// zips it.
inline std::string replyArchive(const std::map<std::string, std::string>& members) {
  std::vector<bin_testing::ZipMember> entries;
  for (const auto& [name, bytes] : members) entries.push_back({name, bytes});
  return bin_testing::zipArchive(entries);
}

// While it lives, the door is in a remote call on port 1 over a socket, its
// caller seeing plain text (ANSI off), and text() is everything shown since
// (the door's line feeds, sent as LF CR, given back as LF). The link is an
// inherited descriptor ("fd:N"), so the door can hand it to a child program
// and take it back as on a board.
class RecordedScreen {
 public:
  RecordedScreen() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    caller_ = pair[0];
    door_ = pair[1];
    fcntl(caller_, F_SETFL, fcntl(caller_, F_GETFL) | O_NONBLOCK);
    setenv("VARNOK_PORT1", ("fd:" + std::to_string(door_)).c_str(), 1);
    doorkit::commClose();
    doorkit::callerInfo().ansiEnabled = false;
    doorkit::callerInfo().baudRate = 38400;
    doorkit::callerInfo().commPort = 1;
    doorkit::commOpen(1);
    // A socket counts every one-byte send at several hundred bytes, so it
    // fills after a few lines: the caller reads all the time.
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd wait{caller_, POLLIN, 0};
        if (poll(&wait, 1, 20) > 0) drain();
      }
    });
  }
  ~RecordedScreen() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    doorkit::commClose();
    doorkit::callerInfo().baudRate = 0;
    doorkit::callerInfo().commPort = 0;
    unsetenv("VARNOK_PORT1");
    if (caller_ >= 0) close(caller_);
    if (door_ >= 0) close(door_);
  }
  RecordedScreen(const RecordedScreen&) = delete;
  RecordedScreen& operator=(const RecordedScreen&) = delete;

  // Everything sent since the last clear().
  std::string text() {
    doorkit::commFlush();  // what the door keeps back goes out first
    drain();
    std::lock_guard<std::mutex> hold(mutex_);
    std::string shown;
    for (std::size_t i = 0; i < sent_.size(); ++i) {
      shown += sent_[i];
      if (sent_[i] == '\n' && i + 1 < sent_.size() && sent_[i + 1] == '\r') ++i;
    }
    return shown;
  }
  void clear() {
    doorkit::commFlush();
    drain();
    std::lock_guard<std::mutex> hold(mutex_);
    sent_.clear();
  }

 private:
  void drain() {
    std::lock_guard<std::mutex> hold(mutex_);
    char buffer[4096];
    ssize_t got;
    while ((got = read(caller_, buffer, sizeof buffer)) > 0) {
      sent_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  int caller_ = -1;
  int door_ = -1;
  std::string sent_;
};

}  // namespace testing_support
