// Node boards exchanging over FTP and SFTP: the FTP server (ProFTPD, set up
// by `hubtool exchange config`) runs the door's program at each step of a
// node's session, and a timer runs it to pick up what a session left:
//
//   varnok --exchange [LOGIN]
//       in the hub directory: imports the reply packets waiting for every
//       exchange login's account (or LOGIN's), exactly once, as a call
//       would import them. Packets wait when the builder was running at the
//       end of a session, or when a session's own import could not run.
//   varnok --exchange-hook HUB EVENT TRANSPORT LOGIN [ARGUMENTS]
//       the server's hooks, HUB being the hub directory:
//         login ADDRESS     after a password was accepted: the account's
//                           stored packet is put into the login's folder
//         stored FILE BYTES after an upload ended with success: the reply
//                           packet is moved at once to the account's kept
//                           slots in the hub directory
//         sent FILE BYTES   after a whole download: the packet is collected
//         failed COMMAND BYTES  a transfer that did not end well
//         end               the session is over: the kept reply packets are
//                           imported and the exchange leaves one line in
//                           VARNOK.LOG
//
// The imports read the board's directories and the packet identifier from
// node VARNOK_EXCHANGE_NODE's configuration (VRNK<n>.CFG in the hub
// directory, node 1 when unset) and work in a directory of the account's
// own, XWORK<base>, so exchanges of several accounts and door calls run side
// by side.
#pragma once

namespace door {

// True when the command line asks for the exchange (its first argument is
// --exchange or --exchange-hook).
bool exchangeCommandLine(int argc, char** argv);
// Runs it; never returns (exit code 0, or 1 when an import was stopped by a
// write failure or the command line or the hub is not usable).
[[noreturn]] void runExchange(int argc, char** argv);

}  // namespace door
