// varnok: the hub's door. The board runs it for one caller:
//   varnok VRNK<node>.CFG [LOCAL | irq]
// --help and --version, as the first argument only, are for the sysop at a
// shell; every other command line is the door's own.
#include <cstdio>
#include <string_view>

#include "door/door_driver.h"
#include "hub/program_start.h"
#include "door/exchange_run.h"
#include "hub/version.h"
#include "platform/console.h"

namespace {

// The text --help prints, whole, to standard output. It names the command lines, the environment
// and the exit codes.
constexpr const char* USAGE =
    "usage: varnok CONFIG [LOCAL | IRQ]\n"
    "       varnok --exchange [LOGIN]\n"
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
    "  VARNOK_LIBEXEC     the directory of hslink and pkunzip instead of the\n"
    "                     installed one (empty: along PATH alone)\n"
    "The hub's settings file, varnok.conf in the hub directory, gives what the\n"
    "environment does not (hubtool settings shows them; see varnok(8)).\n"
    "\n"
    "Exit codes:\n"
    "  0  every ordinary end of a call (the caller gone or hung up on included)\n"
    "  1  a fatal error (its message on the console), or an import stopped by a\n"
    "     failed write\n";

}  // namespace

int main(int argc, char** argv) {
  // --help, -h and --version count only as the first argument. They return 0 before
  // startHubProgram runs.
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
  // Runs for both the exchange import and the door, before either mode is chosen.
  hub::startHubProgram("varnok", hub::SettingsNotes::DOOR);
  // An exchange command line goes to runExchange. If runExchange returns, control falls through to
  // the door's checks below.
  if (door::exchangeCommandLine(argc, argv)) door::runExchange(argc, argv);
  // With no arguments at all, the door stops here. The usage text gives exit code 1 for such a
  // fatal error.
  if (argc < 2) {
    // A sysop trying the door at a shell learns where the arguments are told.
    platform::fatalError(
        "\xfe ERROR: Config file name not specified on command line!\a\a\n"
        "(varnok --help lists the arguments, the environment and the exit codes)\n");
  }
  // runDoor gets the whole command line. Reaching the end of main without a return statement gives
  // exit code 0.
  door::runDoor(argc, argv);
}
