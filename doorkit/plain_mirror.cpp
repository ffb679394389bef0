/*
 * PlainMirror rebuilds plain text lines from the characters it is given, tracking a column so that
 * BS and CR overwrite the way they do on screen. On LF the line loses its trailing blanks and is
 * broken at width_ between words. It then goes to the sink, or is kept while held. setSink starts
 * everything afresh. flush ends an open line and releases held lines.
 */
#include "doorkit/plain_mirror.h"

#include <utility>

namespace doorkit {

void PlainMirror::setSink(Sink sink) {
  sink_ = std::move(sink);
  line_.clear();
  column_ = 0;
  heldLines_.clear();
}

void PlainMirror::finish(const std::string& line) {
  if (held_) {
    heldLines_ += line;
  } else if (sink_) {
    sink_(line);
  }
}

void PlainMirror::finishWrapped(std::string line) {
  std::string lines;
  // With width 10, "hello world again" cuts at the blank at 5, giving "hello", then "world", then
  // "again".
  while (width_ > 0 && line.size() > width_) {
    std::size_t cut = line.find_last_of(' ', width_);
    const std::size_t text = line.find_first_not_of(' ');
    // No blank after the text begins: the word is longer than a line.
    if (cut == std::string::npos || cut <= text) cut = width_;
    std::string piece = line.substr(0, cut);
    piece.erase(piece.find_last_not_of(' ') + 1);
    lines += piece + "\n";
    const std::size_t next = line.find_first_not_of(' ', cut);
    // Blanks at the cut are dropped, so the next piece starts with text.
    line.erase(0, next == std::string::npos ? line.size() : next);
  }
  finish(lines + line + "\n");
}

void PlainMirror::hold(bool held) {
  held_ = held;
  // Letting go sends every kept line in a single sink call.
  if (held_ || heldLines_.empty()) return;
  std::string lines;
  lines.swap(heldLines_);
  if (sink_) sink_(lines);
}

void PlainMirror::put(std::uint8_t c) {
  if (!sink_) return;
  switch (c) {
    case '\b':
      if (column_ > 0) --column_;
      return;
    case '\r':
      column_ = 0;
      return;
    case '\n': {
      const std::size_t end = line_.find_last_not_of(' ');
      line_.erase(end == std::string::npos ? 0 : end + 1);
      finishWrapped(line_);
      line_.clear();
      return;
    }
    default:
      break;
  }
  if (c < ' ' || c == 127) return;
  // Pads with blanks when the column is past the line's end, as after a BS or CR; otherwise the
  // character overwrites the one already there.
  if (line_.size() <= column_) line_.resize(column_ + 1, ' ');
  line_[column_++] = static_cast<char>(c);
}

void PlainMirror::flush() {
  if (line_.find_first_not_of(' ') != std::string::npos) {
    put('\n');
  } else {
    line_.clear();
  }
  column_ = 0;
  // Held lines are sent, but the hold state stays as it was.
  const bool held = held_;
  hold(false);
  held_ = held;
}

}  // namespace doorkit
