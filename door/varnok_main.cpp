// varnok: the hub's door. The board runs it for one caller:
//   varnok VRNK<node>.CFG [LOCAL | irq]
// --help and --version, as the first argument only, are for the sysop at a
// shell; every other command line is the door's own.
#include <cstdio>
#include <string_view>

#include "door/door_driver.h"
#include "hub/program_start.h"
#include "hub/version.h"

namespace {

constexpr const char* USAGE =
    "usage: varnok CONFIG [LOCAL | IRQ]\n"
    "       varnok --help | --version\n"
    "\n"
    "The hub's door. The board runs it for one caller, in the hub directory (where\n"
    "VARNOK.DAT is): it sends the caller's QWK packet, receives the reply packet\n"
    "and posts the replies into the board. Its outside programs (hslink, pkunzip)\n"
    "are found in the hub's libexec/varnok beside its own directory.\n"
    "\n"
    "  CONFIG   the node's door configuration, VRNK<node>.CFG: board kind, drop-file\n"
    "           directory, two free lines, locked speed, the board's main directory,\n"
    "           the node directory and the packet id\n"
    "  LOCAL    the sysop calls at the console (any case): the name is asked for and\n"
    "           no drop file is read\n"
    "  IRQ      0 to 15, kept from DOS configurations and otherwise unused\n"
    "\n"
    "The caller's port n (from the drop file) is the link VARNOK_PORTn names (a\n"
    "device path, stdio or fd:N), else /dev/ttyS<n-1>. The hub's settings file,\n"
    "varnok.conf in the hub directory, gives the variables the environment does\n"
    "not (hubtool settings shows them). Exit code 0 after every ordinary end of a\n"
    "call, 1 after a fatal error (its message on the console). See varnok(8).\n";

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
  hub::startHubProgram("varnok", hub::SettingsNotes::DOOR);
  door::runDoor(argc, argv);
}
