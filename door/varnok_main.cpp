// varnok: the hub's door. The board runs it for one caller:
//   varnok VRNK<node>.CFG [LOCAL | irq]
// --help and --version, as the first argument only, are for the sysop at a
// shell; every other command line is the door's own.
#include <cstdio>
#include <string_view>

#include "door/door_driver.h"
#include "door/exchange_run.h"
#include "hub/version.h"

namespace {

constexpr const char* USAGE =
    "usage: varnok CONFIG [LOCAL | IRQ]\n"
    "       varnok --exchange [LOGIN]\n"
    "       varnok --help | --version\n"
    "\n"
    "The hub's door. The board runs it for one caller, in the hub directory (where\n"
    "VARNOK.DAT is) with the hub's bin/ on PATH: it sends the caller's QWK packet,\n"
    "receives the reply packet and posts the replies into the board.\n"
    "\n"
    "  CONFIG   the node's door configuration, VRNK<node>.CFG: board kind, drop-file\n"
    "           directory, two free lines, locked speed, the board's main directory,\n"
    "           the node directory and the packet id\n"
    "  LOCAL    the sysop calls at the console (any case): the name is asked for and\n"
    "           no drop file is read\n"
    "  IRQ      0 to 15, kept from DOS configurations and otherwise unused\n"
    "\n"
    "The caller's port n (from the drop file) is the link VARNOK_PORTn names (a\n"
    "device path, stdio or fd:N), else /dev/ttyS<n-1>. Exit code 0 after every\n"
    "ordinary end of a call, 1 after a fatal error (its message on the console).\n"
    "\n"
    "--exchange, run in the hub directory, imports the reply packets that node\n"
    "boards uploaded over FTP or SFTP and that still wait (the builder was running,\n"
    "or a session's own import could not run); LOGIN limits it to one exchange\n"
    "login. See docs/exchange.md.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (first == "--version") {
      std::printf("varnok %s\n", hub::HUB_VERSION);
      return 0;
    }
  }
  if (door::exchangeCommandLine(argc, argv)) door::runExchange(argc, argv);
  door::runDoor(argc, argv);
}
