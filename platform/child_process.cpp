#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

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
// `parent` is the process the child ends with (SIGTERM when it ends), or 0.
[[noreturn]] void becomeChild(const std::array<int, 3>& sources, const char* program,
                              char* const* argv, int report, pid_t parent) {
  if (parent > 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the request was in place.
    if (getppid() != parent) _exit(127);
  }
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

// A child started with chosen streams, from fork to its exit code. While it
// runs, the given descriptors are blocking and the terminal's interrupt and
// quit keys are the child's.
// The descriptors a child's standard streams come from (-1: inherited), with
// /dev/null opened into `nullDevice` when asked for. False when a given
// descriptor is not open.
bool resolveStreams(const ChildStreams& streams, int& nullDevice, std::array<int, 3>& sources) {
  auto resolve = [&](int stream) {
    if (stream == CHILD_INHERIT) return -1;
    if (stream == CHILD_NULL) {
      if (nullDevice < 0) nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
      return nullDevice;
    }
    return stream;
  };
  sources = {resolve(streams.input), resolve(streams.output), resolve(streams.error)};
  const std::array<int, 3> asked{streams.input, streams.output, streams.error};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (asked[i] != CHILD_INHERIT && !descriptorOpen(sources[i])) return false;
  }
  return true;
}

// Forks and runs `words` (the program's path, then its arguments) with
// `sources` as its standard streams; with `endWithParent` the child gets
// SIGTERM when this process ends. Returns the child's id, or -1 when it could
// not be started (a child whose exec failed is reaped here).
pid_t launch(std::vector<std::string>& words, const std::array<int, 3>& sources,
             bool endWithParent) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = endWithParent ? getpid() : 0;
  // Whatever this process has written so far comes before the child's
  // output.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) becomeChild(sources, words[0].c_str(), argv.data(), report[1], parent);
  close(report[1]);
  if (child > 0) {
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    // A report means exec failed: the program never ran.
    if (got != 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      child = -1;
    }
  }
  close(report[0]);
  return child > 0 ? child : -1;
}

// A child started with chosen streams, from fork to its exit code. While it
// runs, the given descriptors are blocking and the terminal's interrupt and
// quit keys are the child's.
class RunningChild {
 public:
  RunningChild(const std::string& program, const std::vector<std::string>& arguments,
               const ChildStreams& streams)
      : words_{program} {
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    std::array<int, 3> sources{};
    if (!resolveStreams(streams, nullDevice_, sources)) return;
    for (int source : sources) blocking_.add(source);
    ignoring_.emplace();
    pid_ = launch(words_, sources, false);
  }
  ~RunningChild() {
    if (nullDevice_ >= 0) close(nullDevice_);
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // True once the child has ended; never waits.
  bool ended() {
    if (!reaped_ && pid_ > 0) reap(WNOHANG);
    return reaped_;
  }
  // Waits for the child's end: its exit code, 128 + a signal that ended it,
  // -1 when it cannot be told.
  int wait() {
    if (!reaped_ && pid_ > 0) reap(0);
    return reaped_ && !lost_ ? exitCodeOf(status_) : -1;
  }

 private:
  void reap(int options) {
    pid_t waited;
    while ((waited = waitpid(pid_, &status_, options)) < 0 && errno == EINTR) {
    }
    if (waited == pid_) reaped_ = true;
    if (waited < 0) {
      // Nothing left to wait for (someone else reaped it): nothing to tell.
      lost_ = true;
      reaped_ = true;
    }
  }

  std::vector<std::string> words_;
  int nullDevice_ = -1;
  BlockingForChild blocking_;
  std::optional<IgnoreTerminalSignals> ignoring_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  bool lost_ = false;
};

// Without a process descriptor to wait on, how often the child's end is
// looked for.
constexpr int CHILD_LOOK_MS = 20;
// How long a child may write nothing on its standard error before its
// reader is told it paused.
constexpr int QUIET_MS = 100;

// A descriptor that becomes readable when the child ends, or -1.
int processDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// ---------------------------------------------------------------------------
// Reading a child's standard error
// ---------------------------------------------------------------------------

// The pipe a child writes its standard error into, read by this process
// while it waits for the child and handed to a ChildTextReader.
class ErrorPipe {
 public:
  explicit ErrorPipe(ChildTextReader* reader) : reader_(reader) {
    if (reader_ == nullptr) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
    fcntl(read_, F_SETFL, fcntl(read_, F_GETFL) | O_NONBLOCK);
  }
  ~ErrorPipe() {
    if (read_ >= 0) close(read_);
    if (write_ >= 0) close(write_);
  }
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;

  // The child's standard error: the pipe, or `otherwise` without a reader.
  // A reader without a pipe gets nothing, but the child is not held up.
  int childEnd(int otherwise) const {
    if (reader_ == nullptr) return otherwise;
    return write_ >= 0 ? write_ : CHILD_NULL;
  }
  // Only the child holds the writing end from now on, so the pipe ends
  // when the child (and whatever it started) is done with it.
  void childStarted() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }
  // The end to watch for text, -1 when there is none (any more).
  int descriptor() const { return read_; }
  // How long a wait may last: shorter while the reader is owed a pause.
  int waitMs(int otherwise) const {
    if (!pauseOwed_) return otherwise;
    return otherwise < 0 ? QUIET_MS : std::min(otherwise, QUIET_MS);
  }
  // Hands on whatever has arrived; at the end of the pipe stops watching.
  void take() {
    if (read_ < 0) return;
    std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t got = read(read_, buffer.data(), buffer.size());
      if (got > 0) {
        reader_->childText(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        pauseOwed_ = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(read_);
        read_ = -1;
      }
      return;
    }
  }
  // A wait ran out without news: the reader hears of the pause once.
  void quiet() {
    if (!pauseOwed_) return;
    pauseOwed_ = false;
    reader_->childPaused();
  }

 private:
  ChildTextReader* reader_;
  int read_ = -1;
  int write_ = -1;
  bool pauseOwed_ = false;
};

// Reads the child's standard error until the child ends, then takes what
// it left in the pipe.
void watchErrors(RunningChild& child, ErrorPipe& errors) {
  const int ended = processDescriptor(child.pid());
  while (!child.ended()) {
    if (errors.descriptor() < 0) {
      // The pipe is done with: all there is left is to wait.
      child.wait();
      break;
    }
    std::array<pollfd, 2> waits{{{errors.descriptor(), POLLIN, 0}, {ended, POLLIN, 0}}};
    const nfds_t count = ended >= 0 ? 2 : 1;
    const int ready = poll(waits.data(), count, errors.waitMs(ended >= 0 ? -1 : CHILD_LOOK_MS));
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) errors.quiet();
    if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) errors.take();
  }
  errors.take();
  errors.quiet();
  if (ended >= 0) close(ended);
}

// ---------------------------------------------------------------------------
// Relaying a child's streams
// ---------------------------------------------------------------------------

constexpr std::size_t RELAY_CHUNK = 16384;
// After the child's end, how long the peer may take no bytes at all before
// the rest of the child's output is given up.
constexpr int LAST_BYTES_WAIT_MS = 5000;

// Moves bytes between the near end of the child's socket and the peer until
// the child has ended, then passes on what the child wrote before it ended.
void relay(int near, RunningChild& child, RelayPeer& peer, ErrorPipe& errors) {
  std::array<std::uint8_t, RELAY_CHUNK> buffer;
  std::array<std::uint8_t, RELAY_CHUNK> toChild;
  std::size_t toChildStart = 0;
  std::size_t toChildEnd = 0;
  bool connected = true;
  bool childReads = true;
  bool childWrites = true;
  const int ended = processDescriptor(child.pid());

  auto hangUp = [&] {
    connected = false;
    // The child reads the end of its input and its writes fail, as when a
    // caller hangs up a line the child holds itself.
    shutdown(near, SHUT_RDWR);
    toChildStart = toChildEnd = 0;
  };

  while (!child.ended()) {
    if (connected && !peer.relayConnected()) hangUp();
    const bool flushed = !connected || peer.relayFlush();
    if (connected && !peer.relayConnected()) hangUp();
    const bool forChild = toChildEnd > toChildStart;

    std::array<pollfd, 5> waits{};
    std::size_t count = 0;
    auto watch = [&](int fd, short events) {
      if (fd < 0 || events == 0) return -1;
      waits[count] = {fd, events, 0};
      return static_cast<int>(count++);
    };
    const int peerIn = connected && !forChild ? watch(peer.relayInputDescriptor(), POLLIN) : -1;
    if (connected && !flushed) watch(peer.relayOutputDescriptor(), POLLOUT);
    const short nearEvents = static_cast<short>((connected && flushed && childWrites ? POLLIN : 0) |
                                                (forChild ? POLLOUT : 0));
    const int nearAt = watch(near, nearEvents);
    watch(ended, POLLIN);
    const int errorsAt = watch(errors.descriptor(), POLLIN);
    const int woken = poll(waits.data(), count, errors.waitMs(ended >= 0 ? -1 : CHILD_LOOK_MS));
    if (woken < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (woken == 0) errors.quiet();
    auto ready = [&](int at, short events) {
      return at >= 0 && (waits[static_cast<std::size_t>(at)].revents & events) != 0;
    };
    if (ready(errorsAt, POLLIN | POLLHUP | POLLERR)) errors.take();

    if (ready(peerIn, POLLIN | POLLHUP | POLLERR)) {
      std::size_t got = peer.relayReceive(toChild.data(), toChild.size());
      if (childReads) {
        toChildStart = 0;
        toChildEnd = got;
      }
    }
    if (ready(nearAt, POLLOUT | POLLHUP | POLLERR) && toChildEnd > toChildStart) {
      ssize_t put = send(near, toChild.data() + toChildStart, toChildEnd - toChildStart,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) {
        toChildStart += static_cast<std::size_t>(put);
      } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // The child has closed its input: what the peer sends goes nowhere.
        childReads = false;
        toChildStart = toChildEnd = 0;
      }
    }
    if (ready(nearAt, POLLIN | POLLHUP | POLLERR) && connected && flushed && childWrites) {
      ssize_t got = recv(near, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) {
        peer.relaySend(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        childWrites = false;
      }
    }
  }

  // Everything the child wrote is in the socket by the time it has ended.
  // It goes on to the peer as long as the peer takes bytes at all.
  while (connected && peer.relayConnected()) {
    if (!peer.relayFlush()) {
      pollfd room{peer.relayOutputDescriptor(), POLLOUT, 0};
      if (poll(&room, 1, LAST_BYTES_WAIT_MS) <= 0) break;
      continue;
    }
    ssize_t got = childWrites ? recv(near, buffer.data(), buffer.size(), MSG_DONTWAIT) : 0;
    if (got <= 0) break;
    peer.relaySend(buffer.data(), static_cast<std::size_t>(got));
  }
  errors.take();
  errors.quiet();
  if (ended >= 0) close(ended);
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
  ErrorPipe errors(streams.errorReader);
  ChildStreams given = streams;
  given.error = errors.childEnd(streams.error);
  RunningChild child(program, arguments, given);
  errors.childStarted();
  if (!child.started()) return -1;
  if (errors.descriptor() >= 0) watchErrors(child, errors);
  return child.wait();
}

int runChildRelayed(const std::string& program, const std::vector<std::string>& arguments,
                    RelayPeer& peer, int error, ChildTextReader* errorReader) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  const int near = ends[0];
  int result = -1;
  {
    ErrorPipe errors(errorReader);
    RunningChild child(program, arguments, {ends[1], ends[1], errors.childEnd(error)});
    close(ends[1]);
    errors.childStarted();
    if (child.started()) {
      fcntl(near, F_SETFL, fcntl(near, F_GETFL) | O_NONBLOCK);
      relay(near, child, peer, errors);
      result = child.wait();
    }
  }
  close(near);
  return result;
}

// ---------------------------------------------------------------------------
// Children that run while this process goes on
// ---------------------------------------------------------------------------

BackgroundChild::~BackgroundChild() {
  stop();
}

bool BackgroundChild::start(const std::string& program, const std::vector<std::string>& arguments,
                            const ChildStreams& streams) {
  stop();
  processId_ = -1;
  reaped_ = false;
  exitCode_ = -1;
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  int nullDevice = -1;
  std::array<int, 3> sources{};
  if (resolveStreams(streams, nullDevice, sources)) processId_ = launch(words, sources, true);
  if (nullDevice >= 0) close(nullDevice);
  return processId_ > 0;
}

void BackgroundChild::reap(bool block) {
  if (!running()) return;
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(static_cast<pid_t>(processId_), &status, block ? 0 : WNOHANG)) < 0 &&
         errno == EINTR) {
  }
  if (waited == processId_) {
    reaped_ = true;
    exitCode_ = exitCodeOf(status);
  } else if (waited < 0) {
    // Someone else reaped it: its end cannot be told.
    reaped_ = true;
    exitCode_ = -1;
  }
}

bool BackgroundChild::ended() {
  reap(false);
  return !running();
}

void BackgroundChild::wait() {
  reap(true);
}

void BackgroundChild::stop(int graceMs) {
  if (!running() || ended()) return;
  const auto pid = static_cast<pid_t>(processId_);
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  const int ends = processDescriptor(pid);
  while (!ended()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd end{ends, POLLIN, 0};
    poll(&end, ends >= 0 ? 1 : 0,
         static_cast<int>(ends >= 0 ? left : std::min<long>(left, CHILD_LOOK_MS)));
  }
  if (ends >= 0) close(ends);
  if (running()) kill(pid, SIGKILL);
  wait();
}

BackgroundChild* waitForAnyChild(const std::vector<BackgroundChild*>& children) {
  for (;;) {
    std::vector<pollfd> ends;
    bool looking = false;
    for (BackgroundChild* child : children) {
      if (child == nullptr || !child->running()) continue;
      if (child->ended()) {
        for (const pollfd& end : ends) close(end.fd);
        return child;
      }
      const int end = processDescriptor(static_cast<pid_t>(child->processId()));
      if (end >= 0) {
        ends.push_back({end, POLLIN, 0});
      } else {
        looking = true;
      }
    }
    if (ends.empty() && !looking) return nullptr;
    // A child without a process descriptor is looked for now and then.
    poll(ends.data(), ends.size(), looking ? CHILD_LOOK_MS : -1);
    for (const pollfd& end : ends) close(end.fd);
  }
}

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

void setEnvironment(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

std::string ownProgramDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return "";
    if (static_cast<std::size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(length));
      std::size_t slash = path.rfind('/');
      if (slash == std::string::npos || path.front() != '/') return "";
      return slash == 0 ? "/" : path.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
}

void putFirstOnPath(std::string_view directory) {
  const char* path = std::getenv("PATH");
  std::string entries = path != nullptr ? path : DEFAULT_PATH;
  std::string first = entries.substr(0, entries.find(':'));
  if (first == directory) return;
  std::string changed(directory);
  if (!entries.empty()) changed += ":" + entries;
  setEnvironment("PATH", changed);
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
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
