#include "doorkit/child_messages.h"

#include <cstdio>

#include "doorkit/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/text_conversion.h"
#include "platform/video.h"

namespace doorkit {
namespace {

// A line longer than this (a child gone wild) keeps only its beginning; no
// status row or log line needs more.
constexpr std::size_t LINE_LIMIT = 1024;

std::string withoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

void ChildMessages::childText(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      endLine();
    } else if (c == '\r') {
      rewrite_ = true;
    } else {
      // Tabs become blanks; other control characters (a colour sequence's
      // escape) have no place on a status row.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 && c != '\t') continue;
      if (byte == 0x7F) continue;
      if (rewrite_) current_.clear();
      rewrite_ = false;
      if (current_.size() < LINE_LIMIT) current_ += c == '\t' ? ' ' : c;
    }
  }
  // Progress comes many times a second; the screen is drawn whole.
  const std::uint32_t now = platform::clock().ticks();
  if (!shownOnce_ || now != shownAt_) show();
}

void ChildMessages::childPaused() {
  show();
}

void ChildMessages::finish() {
  endLine();
  drawStatusLine();
  platform::renderLocalScreen();
}

void ChildMessages::endLine() {
  std::string line = withoutTrailingBlanks(current_);
  current_.clear();
  rewrite_ = false;
  if (line.empty()) return;
  if (passOn_) {
    line += '\n';
    platform::writeStream(stderr, line);
    platform::flushStream(stderr);
    line.pop_back();
  }
  finished_ = std::move(line);
}

void ChildMessages::show() {
  shownOnce_ = true;
  shownAt_ = platform::clock().ticks();
  drawStatusText(platform::utf8ToCp437(finished_), platform::utf8ToCp437(current_));
  platform::renderLocalScreen();
}

bool childLinesOnStandardError() {
  constexpr int STANDARD_ERROR = 2;
  if (platform::carriesCallersLink(STANDARD_ERROR)) return false;
  return !(platform::localTerminalWanted() && platform::isControllingTerminal(STANDARD_ERROR));
}

}  // namespace doorkit
