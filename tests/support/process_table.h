// Other processes as /proc shows them: the tests that play a line fault (a
// transfer program killed by a signal) find the door's own child by its name
// and the directory it works in, and the memory tests read a program's
// resident size.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

// Processes named `name` (as /proc/<pid>/comm has it) whose working
// directory lies in `directory` or below it.
inline std::vector<pid_t> processesWorkingIn(const std::string& directory,
                                             const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  const std::string within = fs::weakly_canonical(directory).string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (!std::getline(comm, command) || command != name) continue;
    std::error_code gone;
    const std::string cwd = fs::read_symlink(entry.path() / "cwd", gone).string();
    if (gone || (cwd != within && !cwd.starts_with(within + "/"))) continue;
    found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// A field of /proc/<pid>/status in kB (VmRSS: resident now, VmHWM: the most
// it has been resident); -1 once the process has gone.
inline long statusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace testing_support
