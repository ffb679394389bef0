#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/console.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using platform::CHILD_INHERIT;
using platform::CHILD_NULL;
using platform::ChildStreams;
using platform::runChild;
using testing_support::runInChild;
using testing_support::TempDir;

// Puts an environment variable back as it was when the test ends.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    if (value != nullptr) value_ = value;
    had_ = value != nullptr;
  }
  ~SavedVariable() {
    if (had_) {
      setenv(name_, value_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string value_;
  bool had_ = false;
};

void makeProgram(const std::string& path, mode_t mode = 0755) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* out = std::fopen(path.c_str(), "w");
  std::fputs("#!/bin/sh\nexit 0\n", out);
  std::fclose(out);
  chmod(path.c_str(), mode);
}

int shell(const std::string& script, const ChildStreams& streams = {}) {
  return runChild("/bin/sh", {"-c", script}, streams);
}

// A program puts its own outside programs' directory first on PATH once,
// however often it starts another of the hub's programs.
TEST(ChildProcess, PutFirstOnPathOnce) {
  SavedVariable savedPath("PATH");
  struct Case {
    const char* path;  // nullptr: no PATH
    const char* expected;
  } cases[] = {
      {"/usr/bin:/bin", "/opt/hub/libexec:/usr/bin:/bin"},
      {"/opt/hub/libexec:/usr/bin", "/opt/hub/libexec:/usr/bin"},
      {"/usr/bin:/opt/hub/libexec", "/opt/hub/libexec:/usr/bin:/opt/hub/libexec"},
      {"", "/opt/hub/libexec"},
      {nullptr, "/opt/hub/libexec:/usr/local/bin:/usr/bin:/bin"},
  };
  for (const Case& c : cases) {
    if (c.path != nullptr) {
      setenv("PATH", c.path, 1);
    } else {
      unsetenv("PATH");
    }
    platform::putFirstOnPath("/opt/hub/libexec");
    platform::putFirstOnPath("/opt/hub/libexec");
    EXPECT_STREQ(std::getenv("PATH"), c.expected) << (c.path != nullptr ? c.path : "no PATH");
  }
}

TEST(FindProgram, DosNamesFindTheProgramsAlongPath) {
  TempDir dir;
  const std::string first = dir.file("first");
  const std::string second = dir.file("second");
  makeProgram(first + "/hslink");
  makeProgram(first + "/Mixed.Exe");
  makeProgram(first + "/tool", 0644);                     // not executable
  std::filesystem::create_directories(first + "/pkzip");  // a directory
  makeProgram(second + "/hslink");
  makeProgram(second + "/pkzip");
  makeProgram(second + "/tool");
  makeProgram(dir.file("work/uploaded"));

  SavedVariable savedPath("PATH");
  // The empty, "." and relative entries would all reach the working
  // directory, which holds a caller's uploads.
  setenv("PATH", (":.:work:" + first + ":" + second).c_str(), 1);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  struct Case {
    std::string name;
    std::string found;
  } cases[] = {
      {"HSLINK.EXE", first + "/hslink"},  // lower case without the extension
      {"hslink", first + "/hslink"},      // the earlier directory wins
      {"Mixed.Exe", first + "/Mixed.Exe"},
      {"MIXED.EXE", ""},               // only as given, lower case and without extension
      {"PKZIP", second + "/pkzip"},    // a directory is no program
      {"TOOL.COM", second + "/tool"},  // nor is a file without execute permission
      {"uploaded", ""},
      {"work/uploaded", "work/uploaded"},  // a directory part is taken as it is
      {second + "\\HSLINK.EXE", second + "/hslink"},
      {"MISSING.EXE", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::findProgram(c.name), c.found) << c.name;
  }
  std::filesystem::current_path(before);
}

TEST(RunChild, ReturnsTheExitCodeOrMinusOneWhenTheProgramCannotStart) {
  TempDir dir;
  makeProgram(dir.file("plain"), 0644);
  struct Case {
    std::string script;
    int code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},  // as a shell reports a killed child
  };
  for (const Case& c : cases) EXPECT_EQ(shell(c.script), c.code) << c.script;

  EXPECT_EQ(runChild(dir.file("missing"), {}), -1);
  EXPECT_EQ(runChild(dir.file("plain"), {}), -1);
  EXPECT_EQ(runChild(dir.path(), {}), -1);
  EXPECT_EQ(shell("exit 0", {99, CHILD_INHERIT, CHILD_INHERIT}), -1);  // a closed descriptor
}

TEST(RunChild, GivesTheChildItsStreamsAndNothingElse) {
  TempDir dir;
  dir.write("in", "hello\n");
  const int input = open(dir.file("in").c_str(), O_RDONLY);
  const int output = open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
  const int error = open(dir.file("err").c_str(), O_WRONLY | O_CREAT, 0644);
  // A descriptor the door holds (an open host file, say) must not leak.
  const int held = open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(dup2(held, 7), 0);

  EXPECT_EQ(shell("read line; echo \"out:$line\"; echo \"err:$line\" >&2; echo leaked >&7",
                  {input, output, error}),
            2);  // the write to 7 fails
  EXPECT_EQ(dir.read("out"), "out:hello\n");
  EXPECT_NE(dir.read("err").find("err:hello\n"), std::string::npos);
  EXPECT_EQ(dir.read("held"), "");

  // /dev/null: end of file to read, and output that goes nowhere.
  EXPECT_EQ(shell("cat; echo gone; echo gone >&2", {CHILD_NULL, CHILD_NULL, CHILD_NULL}), 0);

  for (int fd : {input, output, error, held, 7}) close(fd);
}

TEST(RunChild, StreamsMayBeTheParentsOwnDescriptorsInOtherRoles) {
  TempDir dir;
  dir.write("in", "swapped\n");
  // The child reads what is this process's descriptor 2 and writes to what
  // is its descriptor 0: placing one must not overwrite the other.
  testing_support::ChildExit result = runInChild([&] {
    int input = open(dir.file("in").c_str(), O_RDONLY);
    int output = open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
    dup2(output, 0);
    dup2(input, 2);
    std::printf("%d", runChild("/bin/cat", {}, {2, 0, CHILD_NULL}));
  });
  EXPECT_EQ(result.output, "0");
  EXPECT_EQ(dir.read("out"), "swapped\n");
}

TEST(RunChild, TheChildReadsBlockingAndTheDescriptorIsPutBack) {
  TempDir dir;
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
  // The caller's bytes come a little later than the child starts reading.
  pid_t writer = fork();
  if (writer == 0) {
    close(pipeEnds[0]);
    usleep(300 * 1000);
    (void)!write(pipeEnds[1], "late\n", 5);
    _exit(0);
  }
  close(pipeEnds[1]);
  const int output = open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644);

  EXPECT_EQ(runChild("/bin/cat", {}, {pipeEnds[0], output, CHILD_INHERIT}), 0);
  EXPECT_EQ(dir.read("out"), "late\n");
  EXPECT_NE(fcntl(pipeEnds[0], F_GETFL) & O_NONBLOCK, 0);

  waitpid(writer, nullptr, 0);
  close(pipeEnds[0]);
  close(output);
}

TEST(RunChild, TheTerminalsInterruptKeysAreTheChilds) {
  // A sysop's Ctrl-C in a shell reaches the whole foreground group: the
  // waiting door must survive it, and afterwards react as before.
  testing_support::ChildExit result = runInChild([] {
    int code = shell("kill -INT $PPID; kill -QUIT $PPID; exit 5");
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    std::printf("%d %d", code, now.sa_handler == SIG_DFL ? 1 : 0);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "5 1");
}

TEST(RunChild, TheChildSeesTheEnvironmentSetForIt) {
  TempDir dir;
  SavedVariable saved("VARNOK_LOCAL_DIR");
  platform::setEnvironment("VARNOK_LOCAL_DIR", "/hub/LOCAL");
  const int output = open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(shell("printf %s \"$VARNOK_LOCAL_DIR\"", {CHILD_NULL, output, CHILD_INHERIT}), 0);
  EXPECT_EQ(dir.read("out"), "/hub/LOCAL");
  close(output);
}

// Keeps what a child writes on its standard error and counts the pauses.
class KeptErrors : public platform::ChildTextReader {
 public:
  void childText(std::string_view text) override { text_ += text; }
  void childPaused() override { ++pauses_; }
  const std::string& text() const { return text_; }
  int pauses() const { return pauses_; }

 private:
  std::string text_;
  int pauses_ = 0;
};

// Kills the process whose id a child wrote into the file `name` of `dir`.
void killNoted(const TempDir& dir, const std::string& name) {
  const std::string pid = dir.read(name);
  if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
}

TEST(RunChild, TheChildsErrorsGoToItsReaderAsTheyComeAndItsEndEndsTheWait) {
  TempDir dir;
  const int output = open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
  KeptErrors errors;
  // Far more than a pipe holds: the child goes on only as the door reads.
  // Its last words come before a process it leaves behind, which keeps the
  // pipe open: the wait still ends with the child.
  const std::string script =
      "head -c 200000 /dev/zero | tr '\\0' x >&2; echo out; printf '\\rlast' >&2; "
      "sleep 1000 >&2 & echo $! > " +
      dir.file("pid") + "; exit 4";
  EXPECT_EQ(shell(script, {CHILD_NULL, output, CHILD_INHERIT, &errors}), 4);
  killNoted(dir, "pid");
  EXPECT_TRUE(errors.text() == std::string(200000, 'x') + "\rlast") << errors.text().size();
  EXPECT_GE(errors.pauses(), 1);
  EXPECT_EQ(dir.read("out"), "out\n");
  close(output);

  // A program that cannot start says nothing.
  KeptErrors none;
  EXPECT_EQ(runChild("/nonexistent/program", {}, {CHILD_NULL, CHILD_NULL, CHILD_INHERIT, &none}),
            -1);
  EXPECT_EQ(none.text(), "");
}

TEST(Terminals, TheControllingTerminalIsFoundAndReachedForAChild) {
  testing_support::ChildExit result = runInChild([] {
    int other = posix_openpt(O_RDWR | O_NOCTTY);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    grantpt(other);
    unlockpt(other);
    std::string name = ptsname(master);
    // A new session takes the first terminal it opens as its own.
    setsid();
    const int own = open(name.c_str(), O_RDWR);
    if (own < 0) return;
    const int another = open(ptsname(other), O_RDWR | O_NOCTTY);
    int reached = platform::openControllingTerminal();
    char echoed[2] = {};
    bool reaches = reached >= 0 && write(reached, "x", 1) == 1 && read(master, echoed, 1) == 1 &&
                   echoed[0] == 'x';
    std::printf("%d%d%d", platform::isControllingTerminal(own) ? 1 : 0, reaches ? 1 : 0,
                platform::isControllingTerminal(another) ? 1 : 0);
  });
  EXPECT_EQ(result.output, "110");
}

TEST(ChildArguments, AreJoinedWithBlanksAndSplitAgain) {
  std::vector<std::string> many{"PROGRAM"};
  std::vector<std::string> taken;
  for (int i = 1; i <= 25; ++i) {
    many.push_back(std::to_string(i));
    if (i <= 18) taken.push_back(std::to_string(i));
  }
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> child;
  } cases[] = {
      {{"HSLINK.EXE", "-p1 ABC.QWK"}, {"-p1", "ABC.QWK"}},
      {{"pkunzip", "-o ABC.REP *.*"}, {"-o", "ABC.REP", "*.*"}},
      {{"X", "  a   b ", "", "c\td"}, {"a", "b", "c", "d"}},
      {{"COMMAND.COM"}, {}},
      {{}, {}},
      {many, taken},  // 20 slots: the name, 18 more and the null
  };
  for (const Case& c : cases) EXPECT_EQ(platform::childArguments(c.given), c.child);
}

// ---------------------------------------------------------------------------
// A child whose streams this process relays
// ---------------------------------------------------------------------------

// The far end as a plain socket: the test plays the caller on its other end.
class SocketPeer : public platform::RelayPeer {
 public:
  explicit SocketPeer(int fd) : fd_(fd) {}
  int relayInputDescriptor() const override { return fd_; }
  int relayOutputDescriptor() const override { return fd_; }
  std::size_t relayReceive(std::uint8_t* buffer, std::size_t capacity) override {
    ssize_t got = recv(fd_, buffer, capacity, MSG_DONTWAIT);
    if (got == 0) connected_ = false;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  void relaySend(const std::uint8_t* data, std::size_t length) override {
    kept_.append(reinterpret_cast<const char*>(data), length);
    relayFlush();
  }
  bool relayFlush() override {
    ssize_t sent =
        kept_.empty() ? 0 : send(fd_, kept_.data(), kept_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) kept_.erase(0, static_cast<std::size_t>(sent));
    return kept_.empty();
  }
  bool relayConnected() override { return connected_; }

 private:
  int fd_;
  std::string kept_;
  bool connected_ = true;
};

std::string randomBytes(std::size_t length) {
  std::string bytes(length, '\0');
  unsigned state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

TEST(RunChildRelayed, CarriesEveryByteBothWaysAndWhatTheChildWroteLast) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  SocketPeer peer(ends[1]);
  int code = -3;
  // Far more than the sockets hold: both directions have to keep moving.
  std::thread door([&] {
    code =
        platform::runChildRelayed("/bin/sh", {"-c", "head -c 600000; printf done; exit 7"}, peer);
  });
  const std::string sent = randomBytes(600000);
  std::thread caller([&] {
    for (std::size_t done = 0; done < sent.size();) {
      ssize_t put = write(ends[0], sent.data() + done, sent.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
  });
  std::string back;
  char buffer[65536];
  while (back.size() < sent.size() + 4) {
    ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    back.append(buffer, static_cast<std::size_t>(got));
  }
  caller.join();
  door.join();
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(back == sent + "done") << back.size();
}

TEST(RunChildRelayed, ACallerWhoGoesEndsTheChildsInputAndOutput) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  SocketPeer peer(ends[1]);
  int code = -3;
  // The child reads until its input ends and then tries to write.
  std::thread door([&] {
    code = platform::runChildRelayed("/bin/sh", {"-c", "cat >/dev/null; echo gone; exit 5"}, peer);
  });
  ASSERT_EQ(write(ends[0], "abc", 3), 3);
  close(ends[0]);
  door.join();
  close(ends[1]);
  // Its input ended and its write raised SIGPIPE, as on a socket the caller
  // closed.
  EXPECT_EQ(code, 128 + SIGPIPE);
}

TEST(RunChildRelayed, TheChildsErrorsGoToItsReaderAndNeverToThePeer) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  SocketPeer peer(ends[1]);
  KeptErrors errors;
  const int code = platform::runChildRelayed(
      "/bin/sh", {"-c", "printf 'Sending: A\\n\\rBytes 1' >&2; printf data; exit 2"}, peer,
      CHILD_INHERIT, &errors);
  shutdown(ends[1], SHUT_WR);
  std::string back;
  char buffer[256];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
    back.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(back, "data");
  EXPECT_EQ(errors.text(), "Sending: A\n\rBytes 1");
}

TEST(RunChildRelayed, AProgramThatCannotStartIsMinusOne) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  SocketPeer peer(ends[1]);
  EXPECT_EQ(platform::runChildRelayed("/nonexistent/program", {}, peer), -1);
  close(ends[0]);
  close(ends[1]);
}

// ---------------------------------------------------------------------------
// Children that run while this process goes on
// ---------------------------------------------------------------------------

using platform::BackgroundChild;

// Waits (at most half a minute) until `path` exists: what a child does is
// seen only once it has done it.
bool appears(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path)) return true;
    usleep(10 * 1000);
  }
  return false;
}

// A shell that exits with `code` once `file` exists.
std::vector<std::string> waitingFor(const std::string& file, int code) {
  return {"-c", "while [ ! -e '" + file + "' ]; do sleep 0.01; done; exit " + std::to_string(code)};
}

TEST(BackgroundChild, RunsWhileTheParentGoesOnAndTellsHowItEnded) {
  TempDir dir;
  BackgroundChild first;
  BackgroundChild second;
  const ChildStreams quiet{CHILD_NULL, CHILD_NULL, CHILD_NULL};
  ASSERT_TRUE(first.start("/bin/sh", waitingFor(dir.file("first"), 3), quiet));
  ASSERT_TRUE(second.start("/bin/sh", waitingFor(dir.file("second"), 4), quiet));
  EXPECT_TRUE(first.running());
  EXPECT_FALSE(first.ended());

  // The one that ends is the one waited for, whichever was started first.
  dir.write("second", "");
  EXPECT_EQ(platform::waitForAnyChild({&first, &second}), &second);
  EXPECT_EQ(second.exitCode(), 4);
  EXPECT_FALSE(second.running());
  EXPECT_TRUE(first.running());
  dir.write("first", "");
  EXPECT_EQ(platform::waitForAnyChild({&first, &second}), &first);
  EXPECT_EQ(first.exitCode(), 3);
  EXPECT_EQ(platform::waitForAnyChild({&first, &second}), nullptr);

  // One that cannot start has ended at once, with nothing to tell.
  BackgroundChild missing;
  EXPECT_FALSE(missing.start(dir.file("missing"), {}));
  EXPECT_TRUE(missing.ended());
  EXPECT_EQ(missing.exitCode(), -1);
}

// Stopped: asked first, killed when it does not listen.
TEST(BackgroundChild, StopAsksFirstAndKillsAChildThatDoesNotListen) {
  struct Case {
    const char* trap;
    int exitCode;
  } cases[] = {
      {"trap 'exit 5' TERM", 5},
      {"trap '' TERM", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    TempDir dir;
    BackgroundChild child;
    ASSERT_TRUE(child.start("/bin/sh",
                            {"-c", std::string(c.trap) + "; : >'" + dir.file("ready") +
                                       "'; while :; do sleep 0.01; done"},
                            {CHILD_NULL, CHILD_NULL, CHILD_NULL}));
    ASSERT_TRUE(appears(dir.file("ready")));
    child.stop(200);
    EXPECT_FALSE(child.running()) << c.trap;
    EXPECT_EQ(child.exitCode(), c.exitCode) << c.trap;
  }
}

// However its parent ends (here without any clean-up, as a kill -9 ends
// it), the child is told to stop.
TEST(BackgroundChild, EndsWithItsParent) {
  TempDir dir;
  const std::string said = dir.file("said");
  testing_support::ChildExit parent = runInChild([&] {
    BackgroundChild child;
    const bool started =
        child.start("/bin/sh",
                    {"-c", "trap 'echo stopped >\"" + said + "\"; exit 0' TERM; : >'" +
                               dir.file("ready") + "'; while :; do sleep 0.01; done"},
                    {CHILD_NULL, CHILD_NULL, CHILD_NULL});
    if (started && appears(dir.file("ready"))) _exit(7);
    _exit(1);
  });
  ASSERT_EQ(parent.exitCode, 7);
  ASSERT_TRUE(appears(said));
  for (int i = 0; i < 1000 && dir.read("said").empty(); ++i) usleep(10 * 1000);
  EXPECT_EQ(dir.read("said"), "stopped\n");
}

}  // namespace
