// What the door's child programs write on their standard error: a transfer
// program's progress (the file, the bytes so far, the rate), a
// de-archiver's complaints. It is the sysop's, never the caller's: while the
// child runs, the latest of it is shown on the status line of the local
// screen, and each finished line is also passed on to the door's standard
// error where that is neither the caller's link nor the terminal the screen
// is drawn on (a job log, say).
//
// Progress programs rewrite one line with carriage returns ("\rBytes Sent:
// 1024/40960 ..."); the status line's first row shows the last finished line
// ("Sending: DEMOHUB.QWK"), its second the line being written. Only the
// state a line was finished in is passed on, so a log gets one line per
// file, not one per kilobyte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/child_process.h"

namespace doorkit {

class ChildMessages final : public platform::ChildTextReader {
 public:
  // `passOn`: finished lines also go to standard error.
  explicit ChildMessages(bool passOn) : passOn_(passOn) {}

  // The text is shown on the status line at most once a timer tick (the
  // local screen is drawn whole), and whenever the child pauses.
  void childText(std::string_view text) override;
  void childPaused() override;
  // The child has ended: a last line it did not end is passed on, and the
  // status line shows the caller's summary (or the key list) again.
  void finish();

  // The two rows as the status line shows them, in the child's own
  // characters: the last finished line that was not blank, and the line
  // being written.
  const std::string& finishedLine() const { return finished_; }
  const std::string& currentLine() const { return current_; }

 private:
  void endLine();
  void show();

  bool passOn_;
  std::string finished_;
  std::string current_;
  // A carriage return came: the next character starts the line over.
  bool rewrite_ = false;
  bool shownOnce_ = false;
  std::uint32_t shownAt_ = 0;
};

// True when a child's finished lines may go to this process's standard
// error: it carries no caller's link and is not the terminal the local
// screen is drawn on.
bool childLinesOnStandardError();

}  // namespace doorkit
