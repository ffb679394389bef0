// doorprobe: a door that only starts up. It takes the door's command line,
// runs the door start-up as a board would see it, writes every field of the
// caller record as name=value lines and ends with exit code 0. The record
// goes to standard error, or to the file DOORPROBE_RECORD names (when
// standard error is the caller's too). With --keys first, it then echoes
// each key read to the caller through the output engine and records
// key=<code>, until it reads "q"; then it records the time limit again. A
// "!" ends it with a fatal error instead, as a failing host file would in
// the middle of a call. Its status-line title is "Doorprobe", and its shell
// hook writes the file SHELL.RAN in the directory it started in, telling
// whether standard input was a terminal in line mode with echo, as a shell
// wants it. Integration tests drive
// start-up, drop files, the time limits and the sysop's keys through it.
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "doorkit/door_startup.h"
#include "doorkit/door_state.h"
#include "doorkit/output.h"
#include "doorkit/timed_input.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  bool keys = argc > 1 && std::string_view(argv[1]) == "--keys";
  if (keys) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  std::FILE* record = stderr;
  if (const char* path = std::getenv("DOORPROBE_RECORD")) {
    record = std::fopen(path, "w");
    if (record == nullptr) return 97;
  }
  const std::string marker = (std::filesystem::current_path() / "SHELL.RAN").string();
  doorkit::doorSettings().doorTitle = "Doorprobe";
  doorkit::doorSettings().shellHook = [marker] {
    termios settings{};
    bool terminal = tcgetattr(0, &settings) == 0;
    if (std::FILE* made = std::fopen(marker.c_str(), "w")) {
      std::fprintf(made, "canonical=%d echo=%d\n", terminal && (settings.c_lflag & ICANON) != 0,
                   terminal && (settings.c_lflag & ECHO) != 0);
      std::fclose(made);
    }
  };
  doorkit::doorStartup(argc, argv);

  const doorkit::CallerInfo& caller = doorkit::callerInfo();
  std::fprintf(record,
               "userName=%s\nfirstName=%s\ncity=%s\nphone=%s\nalias=%s\nansiEnabled=%d\n"
               "securityLevel=%d\ntimeLimit=%d\nnodeNumber=%d\nerrorCorrecting=%d\n"
               "baudRate=%d\ncommPort=%d\n",
               caller.userName.c_str(), caller.firstName.c_str(), caller.city.c_str(),
               caller.phone.c_str(), caller.alias.c_str(), caller.ansiEnabled ? 1 : 0,
               caller.securityLevel, caller.timeLimit, caller.nodeNumber,
               caller.errorCorrecting ? 1 : 0, caller.baudRate, caller.commPort);
  std::fflush(record);
  if (keys) {
    for (;;) {
      int key = doorkit::doorGetKey();
      if (key == '!') platform::fatalError("\xfe ERROR: doorprobe stopped!\a\a\n");
      if (key < 256) doorkit::doorPutChar(key);
      std::fprintf(record, "key=%d\n", key);
      std::fflush(record);
      if (key == 'q') break;
    }
    std::fprintf(record, "timeLimit=%d\n", caller.timeLimit);
    std::fflush(record);
  }
  return 0;
}
