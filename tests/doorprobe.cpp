// doorprobe: a door that only starts up. It takes the door's command line,
// runs the door start-up as a board would see it, writes every field of the
// caller record to standard error as name=value lines and ends with exit
// code 0. With --keys first, it then writes key=<code> for each key read
// until it reads "q". Integration tests drive start-up, drop files and the
// time limits through it.
#include <cstdio>
#include <string_view>

#include "doorkit/door_startup.h"
#include "doorkit/door_state.h"
#include "doorkit/timed_input.h"

int main(int argc, char** argv) {
  bool keys = argc > 1 && std::string_view(argv[1]) == "--keys";
  if (keys) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  doorkit::doorStartup(argc, argv);

  const doorkit::CallerInfo& caller = doorkit::callerInfo();
  std::fprintf(stderr,
               "userName=%s\nfirstName=%s\ncity=%s\nphone=%s\nalias=%s\nansiEnabled=%d\n"
               "securityLevel=%d\ntimeLimit=%d\nnodeNumber=%d\nerrorCorrecting=%d\n"
               "baudRate=%d\ncommPort=%d\n",
               caller.userName.c_str(), caller.firstName.c_str(), caller.city.c_str(),
               caller.phone.c_str(), caller.alias.c_str(), caller.ansiEnabled ? 1 : 0,
               caller.securityLevel, caller.timeLimit, caller.nodeNumber,
               caller.errorCorrecting ? 1 : 0, caller.baudRate, caller.commPort);
  std::fflush(stderr);
  if (keys) {
    for (;;) {
      int key = doorkit::doorGetKey();
      std::fprintf(stderr, "key=%d\n", key);
      std::fflush(stderr);
      if (key == 'q') break;
    }
  }
  return 0;
}
