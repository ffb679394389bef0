/*
 * Runs child programs on a POSIX host. spawnChild finds the program with findProgram, splits each
 * argument after the first into space-separated words, and passes them to runChild, which forks,
 * execs and waits. The shell hook and command shell do nothing here.
 */
#include "door/child_programs.h"
namespace door {
void installShellHook() {}
void runCommandShell() {}
}
#include "platform/child_process.h"
namespace door {
int spawnChild(int, const std::string& program, const std::vector<std::string>& arguments) {
  std::string found = platform::findProgram(program);
  // -1 when nothing executable is found on PATH, the same value runChild returns for a child that
  // did not exit normally.
  if (found.empty()) return -1;
  std::vector<std::string> rest;
  // arguments[0] is skipped. Repeated spaces give no empty words, so "a  b" yields "a" and "b".
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string a = arguments[i];
    std::size_t start = 0;
    while (start < a.size()) {
      std::size_t end = a.find(' ', start);
      if (end == std::string::npos) end = a.size();
      if (end > start) rest.push_back(a.substr(start, end - start));
      start = end + 1;
    }
  }
  return platform::runChild(found, rest, {});
}
}
#include "platform/child_process.h"
#include <cctype>
#include <cstdlib>
#include <string>
namespace platform {
void setEnvironment(std::string_view name, std::string_view value) { setenv(std::string(name).c_str(), std::string(value).c_str(), 1); }
}
#include <sys/wait.h>
#include <unistd.h>
namespace platform {
// Placeholder: PATH lookup by the exact, lower-case and extension-less name.
std::string findProgram(std::string_view name) {
  std::string n(name), lower;
  for (char c : n) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string bare = lower;
  // "PKZIP.EXE" is tried as "PKZIP.EXE", "pkzip.exe" and "pkzip".
  if (bare.size() > 4 && (bare.ends_with(".exe") || bare.ends_with(".com"))) bare.resize(bare.size() - 4);
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t start = 0;
  // Uses <= so the part after the last colon is tried too; empty parts are skipped.
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    for (const std::string& candidate : {n, lower, bare}) {
      std::string full = dir + "/" + candidate;
      if (!dir.empty() && access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return "";
}
int runChild(const std::string& program, const std::vector<std::string>& arguments, const ChildStreams&) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv failed; _exit skips the parent's atexit handlers and stdio flushing
    // in the child.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}
