// What the caller's link costs the door: the system calls it makes for one
// full screen sent to the caller, and the CPU time a long paste at a prompt
// takes. Reports figures; it never fails.
//
//   door_output_bench [screens [megabytes]]   (default 200 screens, 10 MB)
//
// A child process plays the door over a pseudo-terminal, as a remote call at
// 38400 bit/s: it draws `screens` screens of 22 coloured lines, each ended by
// a look at the caller's input (as at a prompt), then takes keys at a prompt
// until an 'N' ends a paste of `megabytes` MB. The parent plays the caller:
// it drains what the door sends and pastes. With strace installed, the
// screens run under strace -c (counts of every system call); without it,
// the kernel's count of read and write calls (/proc/self/io) still tells.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/output.h"
#include "doorkit/serial_port.h"
#include "doorkit/timed_input.h"

namespace {

struct KernelCounts {
  long reads = 0;
  long writes = 0;
};

KernelCounts kernelCounts() {
  KernelCounts counts;
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") counts.reads = value;
    if (key == "syscw:") counts.writes = value;
  }
  return counts;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// One screen as the door draws its menus: cleared, then lines of text in
// two colours.
void drawScreen(int number) {
  doorkit::doorClearScreen();
  for (int line = 0; line < 22; ++line) {
    doorkit::doorSetColor(line % 2 == 0 ? 14 : 11, 0);
    doorkit::doorPrintf("%2d.%02d  The quick brown fox jumps over the lazy dog, line %d of 22.\n",
                        number % 100, line, line + 1);
  }
  // The prompt waits for the caller: what was kept goes out first.
  doorkit::commByteReady();
}

// The child: the door's side. Waits for a byte on `go` (strace attached),
// then draws the screens; reports through stdout.
[[noreturn]] void door(int go, int screens) {
  char start = 0;
  if (read(go, &start, 1) != 1) _exit(3);
  doorkit::callerInfo().baudRate = 38400;
  doorkit::callerInfo().commPort = 1;
  doorkit::callerInfo().ansiEnabled = true;
  doorkit::callerInfo().timeLimit = 600;
  doorkit::screenInit();
  doorkit::commOpen(1);
  doorkit::commSetLine(38400, 8, 0, 1);
  doorkit::recordStartTime();

  const KernelCounts before = kernelCounts();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < screens; ++i) drawScreen(i);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const KernelCounts after = kernelCounts();
  std::printf("screens %d writes %ld reads %ld seconds %.3f\n", screens,
              after.writes - before.writes, after.reads - before.reads, seconds);
  std::fflush(stdout);

  // The paste: keys at a prompt until 'N'.
  if (read(go, &start, 1) != 1) _exit(3);
  const double cpuBefore = cpuSeconds();
  const KernelCounts keysBefore = kernelCounts();
  long keys = 0;
  for (;;) {
    const int key = doorkit::doorGetKey();
    ++keys;
    if (key == 'N') break;
  }
  const KernelCounts keysAfter = kernelCounts();
  std::printf("keys %ld cpu %.3f reads %ld\n", keys, cpuSeconds() - cpuBefore,
              keysAfter.reads - keysBefore.reads);
  std::fflush(stdout);
  doorkit::commClose();
  _exit(0);
}

// Calls by name from a strace -c summary; "total" holds their sum.
std::map<std::string, long> straceCounts(const std::string& summary) {
  std::map<std::string, long> counts;
  std::ifstream in(summary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string percent, seconds, usecs, calls, errors, name;
    if (!(fields >> percent >> seconds >> usecs >> calls)) continue;
    // Lines without errors have five fields.
    if (!(fields >> errors)) continue;
    if (!(fields >> name)) name = errors;
    if (name == "total") continue;
    char* end = nullptr;
    const long count = std::strtol(calls.c_str(), &end, 10);
    if (end == calls.c_str()) continue;
    counts[name] = count;
    counts["total"] += count;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  const int screens = argc > 1 ? std::atoi(argv[1]) : 200;
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 10;

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 0;
  }
  setenv("VARNOK_PORT1", ptsname(master), 1);
  setenv("VARNOK_HEADLESS", "1", 1);

  int go[2];
  int report[2];
  if (pipe(go) != 0 || pipe(report) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(go[1]);
    close(report[0]);
    dup2(report[1], STDOUT_FILENO);
    door(go[0], screens);
  }
  close(go[0]);
  close(report[1]);

  // strace -c on the door while it draws the screens.
  const std::string strace = findProgram("strace");
  const std::string summary = "/tmp/door_output_bench." + std::to_string(getpid()) + ".strace";
  pid_t tracer = -1;
  if (!strace.empty()) {
    tracer = fork();
    if (tracer == 0) {
      const std::string pid = std::to_string(child);
      int nothing = open("/dev/null", O_WRONLY);
      dup2(nothing, STDERR_FILENO);
      execl(strace.c_str(), "strace", "-c", "-o", summary.c_str(), "-p", pid.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }

  // The caller drains the link throughout.
  std::thread drain([master] {
    char buffer[65536];
    for (;;) {
      pollfd wait{master, POLLIN, 200};
      int ready = poll(&wait, 1, 200);
      if (ready < 0) return;
      if (ready == 0) continue;
      if (read(master, buffer, sizeof buffer) <= 0) return;
    }
  });
  drain.detach();

  if (write(go[1], "g", 1) != 1) return 0;
  std::FILE* from = fdopen(report[0], "r");
  char line[256] = {};
  long writes = 0, reads = 0;
  int drawn = 0;
  double seconds = 0;
  if (std::fgets(line, sizeof line, from) != nullptr) {
    std::sscanf(line, "screens %d writes %ld reads %ld seconds %lf", &drawn, &writes, &reads,
                &seconds);
  }
  if (tracer > 0) {
    kill(tracer, SIGINT);
    waitpid(tracer, nullptr, 0);
  }
  std::printf("Door output over a pseudo-terminal, %d screens of 22 coloured lines:\n", drawn);
  if (drawn > 0) {
    std::printf(
        "  write calls per screen: %.2f (kernel count), read calls %.2f, %.2f ms a screen\n",
        static_cast<double>(writes) / drawn, static_cast<double>(reads) / drawn,
        seconds * 1000 / drawn);
  }
  if (tracer > 0) {
    std::map<std::string, long> counts = straceCounts(summary);
    if (drawn > 0 && counts["total"] > 0) {
      std::printf("  system calls per screen (strace -c): %.2f;",
                  static_cast<double>(counts["total"]) / drawn);
      for (const auto& [name, count] : counts) {
        if (name != "total" && 2 * count >= drawn)
          std::printf(" %s %.2f", name.c_str(), static_cast<double>(count) / drawn);
      }
      std::printf("\n");
    }
    std::remove(summary.c_str());
  } else {
    std::printf("  (strace is not installed: no count of every call)\n");
  }

  // The paste.
  if (write(go[1], "g", 1) != 1) return 0;
  const std::string chunk(65536, 'x');
  const long total = megabytes * 1024 * 1024;
  const auto started = std::chrono::steady_clock::now();
  for (long sent = 0; sent < total;) {
    const ssize_t put = write(master, chunk.data(),
                              static_cast<std::size_t>(std::min<long>(total - sent, chunk.size())));
    if (put <= 0) break;
    sent += put;
  }
  if (write(master, "N", 1) != 1) return 0;
  if (std::fgets(line, sizeof line, from) != nullptr) {
    long keys = 0;
    double cpu = 0;
    long keyReads = 0;
    std::sscanf(line, "keys %ld cpu %lf reads %ld", &keys, &cpu, &keyReads);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "A paste of %ld MB at a prompt: %.3f s of the door's CPU per MB (%.3f us a key), "
        "%.1f keys per read call, %.2f s in all\n",
        megabytes, cpu / static_cast<double>(megabytes), cpu * 1e6 / static_cast<double>(keys),
        keyReads > 0 ? static_cast<double>(keys) / static_cast<double>(keyReads) : 0.0, wall);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return 0;
}
