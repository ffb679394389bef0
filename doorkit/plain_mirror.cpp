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

void PlainMirror::hold(bool held) {
  held_ = held;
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
      line_ += '\n';
      finish(line_);
      line_.clear();
      return;
    }
    default:
      break;
  }
  if (c < ' ' || c == 127) return;
  if (line_.size() <= column_) line_.resize(column_ + 1, ' ');
  line_[column_++] = static_cast<char>(c);
}

void PlainMirror::flush() {
  if (line_.find_first_not_of(' ') != std::string::npos) {
    put('\n');
  } else {
    line_.clear();
  }
  const bool held = held_;
  hold(false);
  held_ = held;
}

}  // namespace doorkit
