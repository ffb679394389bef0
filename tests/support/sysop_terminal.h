// A sysop's terminal emulated by tmux: a program run in an 80 x 25 window in
// a UTF-8 locale, whose screen a test reads as the sysop would see it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace testing_support {

inline bool tmuxInstalled() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// Polls `done` every 20 ms for up to `milliseconds`.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// `text` quoted for the shell.
inline std::string shellQuoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// What a shell command prints on standard output.
inline std::string commandOutput(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
  }
  return output;
}

// `command` (a shell command) run in `dir` in the tmux window, with a UTF-8
// locale. The window's shell outlives the program (tmux may drop the last
// output of a program that ends at once), so the screen keeps what the
// program left on it; its exit code is written to the file EXIT of `dir`.
class SysopTerminal {
 public:
  SysopTerminal(const TempDir& dir, const std::string& command, bool alternateScreen) : dir_(dir) {
    socket_ = dir.file("tmux.sock");
    std::string settings = "set -g status off\nset -g default-terminal screen\n";
    if (!alternateScreen) settings += "set -wg alternate-screen off\n";
    const std::string configFile = dir.write("tmux.conf", settings);
    const std::string whole = "cd " + shellQuoted(dir.path()) + " && LC_ALL=C.UTF-8 " + command +
                              "; echo $? > EXIT; exec sleep 600";
    commandOutput(tmux() + "-f " + shellQuoted(configFile) +
                  " new-session -d -s probe -x 80 -y 25 " + shellQuoted(whole));
  }
  ~SysopTerminal() { commandOutput(tmux() + "kill-server 2>/dev/null"); }
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  std::string screen() const { return commandOutput(tmux() + "capture-pane -p -t probe"); }
  bool waitForScreen(const std::string& text, int milliseconds = 10000) const {
    return waitUntil([&] { return screen().find(text) != std::string::npos; }, milliseconds);
  }
  void keys(const std::string& keys) const { commandOutput(tmux() + "send-keys -t probe " + keys); }
  // The program's exit code once it has ended (-1 if it does not end within
  // `milliseconds`).
  int exitCode(int milliseconds = 10000) const {
    std::string status;
    waitUntil(
        [&] {
          status = dir_.read("EXIT");
          return !status.empty();
        },
        milliseconds);
    return status.empty() ? -1 : std::stoi(status);
  }

 private:
  std::string tmux() const { return "LC_ALL=C.UTF-8 tmux -u -S " + shellQuoted(socket_) + " "; }
  const TempDir& dir_;
  std::string socket_;
};

// The screen, one line per row with trailing blanks gone, holds `line`.
inline bool hasLine(const std::string& screen, const std::string& line) {
  return ("\n" + screen).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace testing_support
