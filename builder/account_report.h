// What one account's build says on the progress screen: its heading in the
// status box and its lines in the log window.
//
// Several accounts can be under way at once (one read while earlier ones'
// packets are archived), yet the screen and the job log show them one after
// another, in roster order, as a run that archives one packet at a time
// shows them: only the earliest account not yet done speaks at once ("live");
// a later one's report is held, in order, and put out when every account
// before it is done. A sysop reading the log then finds each account's lines
// together, its outcome last, whichever archiver ended first.
#pragma once

#include <string>
#include <vector>

#include "builder/progress_screen.h"

namespace builder {

class AccountReport {
 public:
  AccountReport(TextWindow& status, TextWindow& log) : status_(status), log_(log) {}
  AccountReport(const AccountReport&) = delete;
  AccountReport& operator=(const AccountReport&) = delete;

  // The account's heading: both windows are cleared, the status box gets
  // `text`, and a job log shows it as a line of its own before the build's.
  void heading(const std::string& text);
  // Text for the log window, printf-style ("\n" ends a line).
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the log window's unfinished line to the job log now.
  void flushLine();
  // A turn of a conference row's spinner: shown only while live, since a
  // held row is finished before anyone sees it.
  void spin(char c);

  bool live() const { return live_; }
  // Puts out what was held, in order; from now on everything goes out at
  // once.
  void goLive();

 private:
  enum class Kind { HEADING, TEXT, FLUSH };
  struct Piece {
    Kind kind;
    std::string text;
  };
  void put(const Piece& piece);
  void hold(Kind kind, std::string text);

  TextWindow& status_;
  TextWindow& log_;
  bool live_ = false;
  std::vector<Piece> held_;
};

}  // namespace builder
