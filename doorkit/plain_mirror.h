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
  // Takes each finished line, its "\n" included (the lines of a hold
  // together).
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
  // Finishes the line now when it holds anything but blanks, and hands on
  // the lines held back. What comes next starts a line of its own, at its
  // first column.
  void flush();
  // Lines longer than `columns` (0: no limit) are handed on as several,
  // broken after the last blank that fits, so no word is cut in two; only
  // a word longer than a whole line is cut.
  void setWidth(std::size_t columns) { width_ = columns; }
  // While held, finished lines are kept and then handed on together, as one
  // piece, when the hold ends.
  void hold(bool held);

 private:
  void finish(const std::string& line);
  void finishWrapped(std::string line);

  Sink sink_;
  std::string line_;
  std::size_t column_ = 0;
  std::size_t width_ = 0;
  bool held_ = false;
  std::string heldLines_;
};

}  // namespace doorkit
