// Running the programs of bin/ and the outside programs they wrap, as
// separate processes with chosen directories, environments and streams.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace bin_testing {

// Entries of a directory, names only, hidden ones included, sorted.
inline std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string binProgram(const std::string& name) {
  return std::string(BIN_DIR) + "/" + name;
}

// "" when all of `programs` are on PATH, else a reason to skip the test.
inline std::string missing(const std::vector<std::string>& programs, const std::string& package) {
  for (const std::string& program : programs) {
    if (platform::findProgram(program).empty())
      return program + " is not installed (" + package + ")";
  }
  return "";
}

struct Launch {
  std::vector<std::string> argv;
  std::string directory = ".";
  std::vector<std::pair<std::string, std::string>> environment;  // set for the program
  std::vector<std::string> unset;                                // removed for the program
  int input = -1;                                                // -1: /dev/null
  int output = -1;                                               // -1: /dev/null
  int error = -1;                                                // -1: /dev/null
  // When set, the program runs in a session of its own with this terminal
  // as its controlling terminal (a door started from the sysop's console).
  std::string terminal;
};

inline pid_t start(const Launch& launch) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int nothing = open("/dev/null", O_RDWR);
  int streams[3] = {launch.input, launch.output, launch.error};
  for (int& stream : streams) stream = fcntl(stream >= 0 ? stream : nothing, F_DUPFD, 10);
  for (int i = 0; i < 3; ++i) dup2(streams[i], i);
  if (!launch.terminal.empty()) {
    setsid();
    if (open(launch.terminal.c_str(), O_RDWR) < 0) _exit(126);
  }
  if (chdir(launch.directory.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
  for (const std::string& name : launch.unset) unsetenv(name.c_str());
  std::vector<char*> argv;
  for (const std::string& word : launch.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// The exit code; -1 after a signal; -2 when the program was still running
// after `seconds` (it is killed then).
inline int finish(pid_t pid, int seconds = 30) {
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

struct Result {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

inline std::string slurp(std::FILE* file) {
  std::string bytes;
  std::rewind(file);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

// Runs a program to its end, collecting its standard output and error.
inline Result run(Launch launch, int seconds = 30) {
  std::FILE* output = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  launch.output = fileno(output);
  launch.error = fileno(errors);
  Result result;
  result.exitCode = finish(start(launch), seconds);
  result.output = slurp(output);
  result.errors = slurp(errors);
  return result;
}

}  // namespace bin_testing
