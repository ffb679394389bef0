// ostrel: the hub's packet builder, run in the hub directory between calls
// (typically as a scheduled event of the board). It takes no arguments;
// --help and --version are for the sysop at a shell, anything else is wrong
// usage, shown on standard error, and builds nothing.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "builder/builder_driver.h"
#include "hub/program_start.h"
#include "hub/version.h"

namespace {

const char* usageText() {
  return "usage: ostrel\n"
         "       ostrel --help | --version\n"
         "\n"
         "The hub's packet builder. Run it in the hub directory (where VARNOK.DAT is)\n"
         "between calls: it builds a QWK packet for every account on the roster and\n"
         "stores it for the door. It takes no arguments. Its archivers (pkzip,\n"
         "pkunzip) are found in the hub's libexec/varnok beside its own directory.\n"
         "\n"
         "Options (alone):\n"
         "  --help, -h         print this text\n"
         "  --version          print the version\n"
         "\n"
         "Environment:\n"
         "  OSTREL_JOBS        archivers run at once, 1 to 64 (default: the processors)\n"
         "  OSTREL_QWKE        off, no, 0 or false: plain QWK packets, without\n"
         "                     TOREADER.EXT and HEADERS.DAT\n"
         "  VARNOK_ZIP_LEVEL   pkzip's compression level, 0 to 9 (default 6)\n"
         "  VARNOK_HEADLESS    1: draw no screen even on a terminal; plain lines instead\n"
         "  VARNOK_LIBEXEC     the archivers' directory instead of the installed one\n"
         "                     (empty: along PATH alone)\n"
         "The hub's settings file, varnok.conf in the hub directory, gives what the\n"
         "environment does not (hubtool settings shows them; see ostrel(8)).\n"
         "\n"
         "Exit codes:\n"
         "  0  every account's packet was stored\n"
         "  1  a fatal error (its message on standard output), or another builder\n"
         "     is running\n"
         "  2  wrong usage\n"
         "  3  the run finished, but some account got no packet (named at the end)\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (argc == 2 && (first == "--help" || first == "-h")) {
      std::fputs(usageText(), stdout);
      return 0;
    }
    if (argc == 2 && first == "--version") {
      std::printf("ostrel %s\n", hub::HUB_VERSION);
      return 0;
    }
    std::fputs(usageText(), stderr);
    return builder::EXIT_USAGE;
  }
  hub::startHubProgram("ostrel", hub::SettingsNotes::STANDARD_ERROR);
  std::exit(builder::runBuilder());
}
