/*
 * Holds an account's report pieces while it is not live, then replays them in order to the status
 * and log windows on goLive; once live, each piece goes straight to put.
 */
#include "builder/account_report.h"

#include <cstdarg>
#include <optional>
#include <utility>

#include "platform/console.h"

namespace builder {

void AccountReport::put(const Piece& piece) {
  switch (piece.kind) {
    case Kind::HEADING:
      // A heading starts a fresh screen, so both windows are cleared first.
      status_.clear();
      log_.clear();
      status_.print("%s", piece.text.c_str());
      // The heading has no line end; a job log shows it before the build's
      // lines.
      status_.flushMirrorLine();
      break;
    case Kind::TEXT:
      log_.print("%s", piece.text.c_str());
      break;
    case Kind::FLUSH:
      log_.flushMirrorLine();
      break;
  }
}

void AccountReport::hold(Kind kind, std::string text) {
  const Piece piece{kind, std::move(text)};
  if (live_) {
    put(piece);
  } else if (kind == Kind::TEXT && !held_.empty() && held_.back().kind == Kind::TEXT) {
    held_.back().text += piece.text;
  } else {
    held_.push_back(piece);
  }
}

void AccountReport::heading(const std::string& text) {
  hold(Kind::HEADING, text);
}

void AccountReport::print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::optional<std::string> text = platform::formatText(format, arguments);
  va_end(arguments);
  if (text) hold(Kind::TEXT, std::move(*text));
}

void AccountReport::flushLine() {
  hold(Kind::FLUSH, "");
}

void AccountReport::spin(char c) {
  // "\b" steps back over the previous spinner character; a held report drops spins.
  if (live_) log_.print("\b%c", c);
}

void AccountReport::goLive() {
  if (live_) return;
  live_ = true;
  for (const Piece& piece : held_) put(piece);
  held_.clear();
  // Nothing is held after going live, so the vector's memory is released.
  held_.shrink_to_fit();
}

}  // namespace builder
