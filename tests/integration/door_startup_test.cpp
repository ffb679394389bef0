// The door kit's start-up as a board runs it: doorprobe started with a
// command line, a configuration file and a drop file, its console output,
// exit code and the caller record it reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

struct ProbeRun {
  int exitCode = -1;
  std::string out;  // the local console
  std::string err;  // the caller record doorprobe reports
};

// Runs doorprobe in `dir` with `input` on its standard input. `inherited`
// stays open in the child (a board's caller connection); `whileRunning` runs
// in the test once the child has started.
ProbeRun runProbe(const TempDir& dir, const std::vector<std::string>& args,
                  const std::string& input = "", int inherited = -1,
                  const std::function<void()>& whileRunning = {}, const char* locale = "C") {
  int stdinPipe[2];
  if (pipe(stdinPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(99);
    dup2(stdinPipe[0], 0);
    close(stdinPipe[0]);
    close(stdinPipe[1]);
    int out = open("probe.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("probe.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (inherited >= 0) fcntl(inherited, F_SETFD, 0);
    setenv("VARNOK_HEADLESS", "1", 1);
    // Console text in a file keeps the PC bytes only outside a UTF-8 locale.
    setenv("LC_ALL", locale, 1);
    std::vector<char*> argv{const_cast<char*>(DOORPROBE_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(DOORPROBE_PATH, argv.data());
    _exit(98);
  }
  close(stdinPipe[0]);
  if (!input.empty() && write(stdinPipe[1], input.data(), input.size()) < 0) {
  }
  close(stdinPipe[1]);
  if (whileRunning) whileRunning();
  int status = 0;
  waitpid(pid, &status, 0);
  ProbeRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = dir.read("probe.out");
  run.err = dir.read("probe.err");
  return run;
}

// Configuration lines 1 to 5 as a board's sysop writes them (CR LF).
std::string config(const std::string& kind, const std::string& dropDirectory,
                   const std::string& lockedSpeed = "0") {
  return kind + "\r\n" + dropDirectory + "\r\nVarnok\r\n\r\n" + lockedSpeed +
         "\r\nmain\r\nnode\r\nHUB\r\n";
}

// DOOR.SYS lines 1 to 36 with the fields the door reads.
std::string doorSys(const std::string& port, const std::string& ansi) {
  std::vector<std::string> lines(36, "");
  lines[0] = port;
  lines[1] = "19200";
  lines[3] = "3";
  lines[9] = "Nina Kestrel";
  lines[10] = "Budapest";
  lines[11] = "555-0100";
  lines[14] = "20";
  lines[18] = "45";
  lines[19] = ansi;
  lines[35] = "Nightjar";
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

TEST(DoorStartup, FailuresAreReportedInOrderWithExitCodeOne) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("node1"));
  dir.write("short.cfg", "GAP\r\nnode1\r\n");
  dir.write("bogus.cfg", config("xyz", "node1"));
  dir.write("gap.cfg", config("gap", "node1"));
  dir.write("nodrop.cfg", config("GAP", "elsewhere"));
  dir.write("node1/DOOR.SYS", doorSys("COM1:", "GR"));
  struct Case {
    std::vector<std::string> args;
    std::string console;
  } cases[] = {
      {{}, "\xfe ERROR: Config file name not specified on command line!\a\a\n"},
      {{"missing.cfg"}, "\xfe ERROR: Unable to open file: MISSING.CFG!\a\a\n"},
      {{"short.cfg"}, "\xfe Error reading file: SHORT.CFG!\n\a\a"},
      // The board kind is checked before the interrupt number.
      {{"bogus.cfg", "16"}, "\xfe Invalid BBS type XYZ!\a\a\n"},
      // The drop file by its whole path, the directory spelt as configured.
      {{"nodrop.cfg", "16"},
       "\xfe ERROR: " + std::filesystem::canonical(dir.path()).string() +
           "/elsewhere/DOOR.SYS not found!\a\a\n"},
      {{"gap.cfg", "16"}, "\xfe ERROR: Invalid Nonstandard IRQ!\a\a\n"},
      {{"gap.cfg", "-1"}, "\xfe ERROR: Invalid Nonstandard IRQ!\a\a\n"},
  };
  for (const auto& c : cases) {
    ProbeRun run = runProbe(dir, c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.exitCode, 1) << shown;
    EXPECT_EQ(run.out, c.console) << shown;
    EXPECT_EQ(run.err, "") << shown;
  }
}

// The name typed (here, piped in) is echoed with its line end, so what
// follows on the console starts on a line of its own; in a UTF-8 locale the
// PC bullet is written as the terminal shows it.
TEST(DoorStartup, LocalLogonAsksUntilANameIsTyped) {
  TempDir dir;
  dir.write("vrnk1.cfg", config("GAP", "nowhere"));
  struct Case {
    const char* locale;
    std::string bullet;
  } cases[] = {{"C", "\xfe"}, {"C.UTF-8", "\u25a0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ProbeRun run = runProbe(dir, {"vrnk1.cfg", "local"}, "\n\r\nSysop Name\n", -1, {}, c.locale);
    EXPECT_EQ(run.exitCode, 0);
    const std::string prompt = c.bullet + " Please enter your name: ";
    EXPECT_EQ(run.out, c.bullet + " Local Logon\n" + prompt + "\n" + prompt + "\n" + prompt +
                           "Sysop Name\n");
    for (const char* field : {"userName=Sysop Name\n", "firstName=Sysop\n", "alias=Sysop Name\n",
                              "baudRate=0\n", "commPort=0\n", "timeLimit=60\n", "nodeNumber=1\n",
                              "ansiEnabled=1\n", "securityLevel=0\n"}) {
      EXPECT_NE(run.err.find(field), std::string::npos) << field << run.err;
    }
  }

  ProbeRun noName = runProbe(dir, {"vrnk1.cfg", "LOCAL"}, "");
  EXPECT_EQ(noName.exitCode, 1);
}

TEST(DoorStartup, DropFileFillsTheCallerRecord) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("node1"));
  dir.write("vrnk1.cfg", config("gap", "node1/"));
  dir.write("node1/DOOR.SYS", doorSys("COM0", "NG"));
  // COM0 makes the call local whatever the speed says; a word as the
  // interrupt argument counts as 0.
  ProbeRun run = runProbe(dir, {"vrnk1.cfg", "seven"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  for (const char* field :
       {"userName=Nina Kestrel\n", "firstName=Nina\n", "city=Budapest\n", "phone=555-0100\n",
        "alias=Nightjar\n", "ansiEnabled=0\n", "securityLevel=20\n", "timeLimit=45\n",
        "nodeNumber=3\n", "baudRate=0\n", "commPort=0\n"}) {
    EXPECT_NE(run.err.find(field), std::string::npos) << field << run.err;
  }
}

// Text lines 1 to `count` (CR LF), blank but for the given ones.
std::string lines(int count, const std::vector<std::pair<int, std::string>>& set) {
  std::vector<std::string> text(static_cast<std::size_t>(count));
  for (const auto& [line, value] : set) text[static_cast<std::size_t>(line - 1)] = value;
  std::string joined;
  for (const auto& line : text) joined += line + "\r\n";
  return joined;
}

TEST(DoorStartup, StartsFromEveryBoardKind) {
  std::string pcboard(128, ' ');
  pcboard.replace(18, 5, "Local");
  pcboard.replace(84, 12, "NINA KESTREL");
  pcboard[125] = '0';
  struct Case {
    const char* kind;
    const char* file;
    std::string content;
  } cases[] = {
      {"GAP", "DOOR.SYS", lines(36, {{1, "COM0"}, {10, "Nina Kestrel"}})},
      {"PCB", "PCBOARD.SYS", pcboard},
      {"SF", "SFDOORS.DAT", lines(24, {{2, "Nina Kestrel"}, {5, "0"}, {6, "0"}})},
      {"RBBS", "DORINFO1.DEF", lines(12, {{4, "COM0"}, {7, "Nina"}, {8, "Kestrel"}})},
      {"WC", "CALLINFO.BBS", lines(35, {{1, "Nina Kestrel"}, {2, "5"}, {29, "COM0"}})},
      {"MORVAN", "MORVAN.SYS", lines(19, {{2, "Nina Kestrel"}, {12, "0"}, {13, "0"}})},
      {"WWIV", "CHAIN.TXT", lines(21, {{3, "Nina Kestrel"}, {20, "0"}, {21, "0"}})},
      {"DOOR32", "DOOR32.SYS", lines(11, {{1, "0"}, {6, "Nina Kestrel"}})},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("drop"));
    dir.write("vrnk1.cfg", config(c.kind, "drop"));
    dir.write(std::string("drop/") + c.file, c.content);
    dir.write("drop/USERS", std::string(400, ' '));
    ProbeRun run = runProbe(dir, {"vrnk1.cfg"});
    EXPECT_EQ(run.exitCode, 0) << c.kind << ": " << run.out;
    EXPECT_NE(run.err.find(c.kind == std::string("PCB") ? "userName=NINA KESTREL\n"
                                                        : "userName=Nina Kestrel\n"),
              std::string::npos)
        << c.kind << ": " << run.err;
    EXPECT_NE(run.err.find("baudRate=0\n"), std::string::npos) << c.kind << ": " << run.err;
  }
}

TEST(DoorStartup, CarrierLossEndsTheCallWithExitCodeZero) {
  TempDir dir;
  int link[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
  dir.write("vrnk1.cfg", config("DOOR32", ""));
  dir.write("door32.sys", "2\r\n" + std::to_string(link[1]) +
                              "\r\n0\r\nBoard\r\n7\r\nNina Kestrel\r\nNightjar\r\n20\r\n30\r\n1\r\n"
                              "2\r\n");
  ProbeRun run = runProbe(dir, {"--keys", "vrnk1.cfg"}, "", link[1], [&] {
    close(link[1]);
    // The caller presses x and hangs up.
    if (write(link[0], "x", 1) != 1) ADD_FAILURE();
    shutdown(link[0], SHUT_WR);
    char seen[64];
    while (read(link[0], seen, sizeof seen) > 0) {
    }
  });
  close(link[0]);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("baudRate=38400\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("key=120\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("key=-1"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("\nCarrier Lost!!!!!\n\a\a"), std::string::npos) << run.out;
}

}  // namespace
