// varnok: the hub's door. The board runs it for one caller:
//   varnok VRNK<node>.CFG [LOCAL | irq]
// --help and --version, as the first argument only, are for the sysop at a
// shell; every other command line is the door's own.
#include <cstdio>
#include <string_view>

#include "door/door_driver.h"
#include "door/exchange_run.h"
#include "hub/version.h"
#include "platform/console.h"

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
    "  --exchange [LOGIN]  run in the hub directory: import the reply packets that\n"
    "              node boards uploaded over FTP or SFTP and that still wait (see\n"
    "              docs/exchange.md); LOGIN limits it to one exchange login\n"
    "  --help, -h  print this text (as the first argument)\n"
    "  --version   print the version\n"
    "\n"
    "Environment:\n"
    "  VARNOK_PORTn       the link of the caller's port n (from the drop file): a\n"
    "                     device path, stdio or fd:N; else /dev/ttyS<n-1>\n"
    "  VARNOK_TELNET      on: a socket link speaks telnet; off: never; auto (the\n"
    "                     default): when the drop file says so (DOOR32.SYS type 2)\n"
    "  VARNOK_REPLY_WAIT  seconds the caller has to begin the reply upload after the\n"
    "                     packet went (default 60)\n"
    "  VARNOK_LOCAL_DIR   the exchange folder of a LOCAL call (default LOCAL/<crc>)\n"
    "  VARNOK_REP_LIMIT   the most bytes a reply packet may unpack to\n"
    "  VARNOK_HEADLESS    1: draw no screen and read no sysop keys; plain lines\n"
    "  COMSPEC, SHELL     the sysop's shell (Alt-D)\n"
    "  PATH               must reach the hub's bin/ (hslink, pkunzip)\n"
    "\n"
    "Exit codes:\n"
    "  0  every ordinary end of a call (the caller gone or hung up on included)\n"
    "  1  a fatal error (its message on the console), or an import stopped by a\n"
    "     failed write\n";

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
  if (argc < 2) {
    // A sysop trying the door at a shell learns where the arguments are told.
    platform::fatalError(
        "\xfe ERROR: Config file name not specified on command line!\a\a\n"
        "(varnok --help lists the arguments, the environment and the exit codes)\n");
  }
  door::runDoor(argc, argv);
}
