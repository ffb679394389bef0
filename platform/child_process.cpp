#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/native_path.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Finding a program
// ---------------------------------------------------------------------------

// PATH as the C library assumes it when the variable is missing.
constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The spellings a DOS program name may have here, most literal first.
std::vector<std::string> spellings(const std::string& name) {
  std::vector<std::string> result{name};
  std::string lower = lowerCase(name);
  if (lower != name) result.push_back(lower);
  if (lower.size() > 4 && (lower.ends_with(".exe") || lower.ends_with(".com"))) {
    result.push_back(lower.substr(0, lower.size() - 4));
  }
  return result;
}

bool isRunnable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first spelling of `name` that is a program in `directory`.
std::string findIn(const std::string& directory, const std::string& name) {
  for (const std::string& spelling : spellings(name)) {
    std::string candidate = directory + "/" + spelling;
    if (isRunnable(candidate)) return candidate;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Running a child
// ---------------------------------------------------------------------------

bool descriptorOpen(int descriptor) {
  return descriptor >= 0 && fcntl(descriptor, F_GETFD) != -1;
}

// O_NONBLOCK belongs to the open file, which the child shares: it is cleared
// for the child's run and set again afterwards.
class BlockingForChild {
 public:
  void add(int descriptor) {
    if (descriptor < 0) return;
    for (const Saved& saved : saved_) {
      if (saved.descriptor == descriptor) return;
    }
    int flags = fcntl(descriptor, F_GETFL);
    if (flags == -1 || (flags & O_NONBLOCK) == 0) return;
    if (fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0) saved_.push_back({descriptor, flags});
  }
  ~BlockingForChild() {
    for (const Saved& saved : saved_) fcntl(saved.descriptor, F_SETFL, saved.flags);
  }

 private:
  struct Saved {
    int descriptor;
    int flags;
  };
  std::vector<Saved> saved_;
};

// The interrupt and quit keys of the terminal reach every process of its
// foreground group: while a child has the terminal, they are the child's.
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~IgnoreTerminalSignals() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
  IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

 private:
  struct sigaction interrupt_ {};
  struct sigaction quit_ {};
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeChild(const std::array<int, 3>& sources, const char* program,
                              char* const* argv, int report) {
  // Lift every source above 2 first, so that putting one in place can never
  // overwrite another that is still to be placed (a child whose output is
  // this process's descriptor 0, say).
  std::array<int, 3> lifted{-1, -1, -1};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] < 0) continue;
    lifted[i] = fcntl(sources[i], F_DUPFD, 3);
    if (lifted[i] < 0) break;
  }
  bool placed = true;
  for (std::size_t i = 0; i < sources.size() && placed; ++i) {
    if (sources[i] < 0) continue;
    placed = lifted[i] >= 0 && dup2(lifted[i], static_cast<int>(i)) == static_cast<int>(i);
  }
  if (placed) {
    // Nothing but the three streams reaches the child.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    struct sigaction normal {};
    normal.sa_handler = SIG_DFL;
    sigemptyset(&normal.sa_mask);
    sigaction(SIGINT, &normal, nullptr);
    sigaction(SIGQUIT, &normal, nullptr);
    sigaction(SIGPIPE, &normal, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program, argv);
  }
  int error = errno;
  while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string findProgram(std::string_view name) {
  if (name.empty()) return "";
  std::string given(name);
  std::replace(given.begin(), given.end(), '\\', '/');
  std::size_t slash = given.rfind('/');
  if (slash != std::string::npos) {
    std::string directory = slash == 0 ? "/" : nativePath(given.substr(0, slash));
    return findIn(directory, given.substr(slash + 1));
  }
  const char* path = std::getenv("PATH");
  std::string entries = path != nullptr ? path : DEFAULT_PATH;
  std::size_t start = 0;
  while (start <= entries.size()) {
    std::size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    std::string directory = entries.substr(start, end - start);
    start = end + 1;
    if (directory.empty() || directory[0] != '/') continue;
    std::string found = findIn(directory, given);
    if (!found.empty()) return found;
  }
  return "";
}

int runChild(const std::string& program, const std::vector<std::string>& arguments,
             const ChildStreams& streams) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int nullDevice = -1;
  auto resolve = [&](int stream) {
    if (stream == CHILD_INHERIT) return -1;
    if (stream == CHILD_NULL) {
      if (nullDevice < 0) nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
      return nullDevice;
    }
    return stream;
  };
  const std::array<int, 3> sources{resolve(streams.input), resolve(streams.output),
                                   resolve(streams.error)};
  const std::array<int, 3> asked{streams.input, streams.output, streams.error};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (asked[i] != CHILD_INHERIT && !descriptorOpen(sources[i])) {
      if (nullDevice >= 0) close(nullDevice);
      return -1;
    }
  }

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (nullDevice >= 0) close(nullDevice);
    return -1;
  }
  int result = -1;
  {
    BlockingForChild blocking;
    for (int source : sources) blocking.add(source);
    IgnoreTerminalSignals ignoring;
    // Whatever this process has written so far comes before the child's
    // output.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) becomeChild(sources, words[0].c_str(), argv.data(), report[1]);
    close(report[1]);
    if (child > 0) {
      int error = 0;
      ssize_t got;
      while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
      }
      int status = 0;
      pid_t waited;
      while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
      }
      // A report means exec failed: the program never ran.
      if (got == 0 && waited == child) result = exitCodeOf(status);
    }
  }
  close(report[0]);
  if (nullDevice >= 0) close(nullDevice);
  return result;
}

void setEnvironment(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

bool sameFile(int descriptor, int otherDescriptor) {
  struct stat one {};
  struct stat other {};
  if (fstat(descriptor, &one) != 0 || fstat(otherDescriptor, &other) != 0) return false;
  if (S_ISCHR(one.st_mode) && S_ISCHR(other.st_mode)) return one.st_rdev == other.st_rdev;
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

int openControllingTerminal() {
  return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void closeDescriptor(int descriptor) {
  if (descriptor >= 0) close(descriptor);
}

std::vector<std::string> childArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 1; i < arguments.size() && i < SPAWN_ARGUMENT_SLOTS - 1; ++i) {
    if (i > 1) line += ' ';
    line += arguments[i];
  }
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t begin = line.find_first_not_of(" \t", start);
    if (begin == std::string::npos) break;
    std::size_t end = line.find_first_of(" \t", begin);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(begin, end - begin));
    start = end;
  }
  return words;
}

}  // namespace platform
