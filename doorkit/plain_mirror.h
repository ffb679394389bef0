// The plain-text copy of what is written into a text area of the screen, line
// by line, for a run without a screen (a job log, a test): the door's text
// window and the builder's windows keep one each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace doorkit {

class PlainMirror {
 public:
  // Takes each finished line, its "\n" included.
  using Sink = std::function<void(const std::string& line)>;

  // An empty sink turns the mirror off; either way the line so far is
  // dropped.
  void setSink(Sink sink);
  bool on() const { return static_cast<bool>(sink_); }
  // Nothing while the mirror is off. Backspace and carriage return move
  // within the line, a line feed finishes
  // it (with its trailing blanks trimmed) and keeps the column, as a
  // terminal does; other control characters are left out.
  void put(std::uint8_t c);
  // Finishes the line now when it holds anything but blanks.
  void flush();

 private:
  Sink sink_;
  std::string line_;
  std::size_t column_ = 0;
};

}  // namespace doorkit
