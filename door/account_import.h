// An account's reply packets from their arrival to their import, exactly
// once whatever ends the program and however many programs import for the
// account at once.
//
// A reply packet that has arrived is moved at once into the account's kept
// names in the hub directory (hub::keptReplyName: "..\<base>.REP", then
// "..\<base>.R01" to ".R99", in the order they came), before anything can
// fail; it is imported from there, and removed only once its import ran to
// its end, or moved into the hub's folder of refused packets
// (hub::REFUSED_REPLY_DIRECTORY, the newest 10 kept) when it was refused
// whole. A packet whose import was stopped (a full disk, an I/O error,
// SIGTERM) or never began (kill -9, another import of the account that
// held on too long) stays where it is, and the next import for the account
// takes it up first; the duplicate table's journal makes every reply of it
// posted once.
//
// One import of an account runs at a time: it holds the account's import
// lock (hub::AccountImportLock, on the account's journal) from before it
// loads the duplicate table until its last packet is saved. A second one
// waits for it, a bounded time, and then imports with the table the first
// one stored, or leaves its packet kept. Whoever holds the lock imports
// every kept packet of the account, those that other programs keep while
// it works included.
#pragma once

#include <string>

namespace door {

// What the imports of one run came to, for the sysop's summary.
struct ImportTally {
  int packets = 0;         // reply packets taken up, refused ones included
  int packetsRefused = 0;  // of them, refused whole
  long posted = 0;
  long refused = 0;
  long duplicates = 0;  // of the refused
  // An import was stopped before its end: the packet, and those behind it,
  // stay kept. `stoppedBy` says by what ("a write failure", "SIGTERM", ...).
  bool stopped = false;
  std::string stoppedBy;
  // Another import of the account held the lock through the whole wait:
  // nothing was imported, and the packets stay kept for the next import.
  bool putOff = false;
};

// How long an import waits for another import of the same account, in
// seconds, unless VARNOK_IMPORT_WAIT gives another number (0: not at all).
inline constexpr int IMPORT_WAIT_SECONDS = 60;

// Moves `packet` (a DOS-style name; as a rule <packetId>.REP of the work
// directory) into the first free kept name of the account of doorCall()
// after the last one taken, and returns that name; "" when it could not be
// moved (it then stays where it is). The move never replaces a file, so two
// programs keeping packets of one account at once both keep theirs, and it
// is on the disk when this returns.
std::string keepArrivedReplyPacket(const std::string& packet);

// True when some reply packet of doorCall()'s account is kept in the hub
// directory.
bool accountHasKeptReplies();

// Asks once, without waiting, for the import lock of doorCall()'s account
// and keeps it when had (importAccountReplies then goes on without waiting
// and lets it go). True when this program holds it now. The door asks before
// it hangs up, so that a caller whose replies must wait is told so.
bool tryTakeAccountImport();

// Imports every reply packet of one account; the entry point of both the
// door (after its call) and an exchange that takes reply packets without a
// call. It needs no caller link and shows what it does through the door's
// output engine (the local screen and console once the call is over) and
// the console; what the sysop must find later goes to VARNOK.LOG too.
//
// Before calling it:
// - the current directory is a work directory of the program's own,
//   directly below the hub directory (the hub is ".."): packets are unpacked
//   there, and files in it with the names of a packet's files are removed;
// - nodeConfig() is read (packet identifier, node and main directories) and
//   the host files are open (hostdata::openHostFiles, readSystemData);
// - doorCall().userNumber and doorCall().packetBaseName name the account
//   (its buffers are obtained here when they are not yet).
//
// What it does:
// 1. `arrived` (a DOS-style name; "" for none) is kept as
//    keepArrivedReplyPacket keeps it; one that cannot be moved is imported
//    from where it is, after the kept ones, and kept then if its import
//    stops.
// 2. The account's import lock is taken (unless tryTakeAccountImport took
//    it): when another program holds it, a line on the console says so and
//    the lock is asked for again every quarter of a second for
//    IMPORT_WAIT_SECONDS. Held that long, the import is put off: a line on
//    the console and in VARNOK.LOG, the packets stay kept, `putOff` is set.
// 3. SIGTERM and SIGINT are held (see platform/stop_signals.h) and SIGHUP
//    and SIGPIPE ignored for the rest of the program: a stop asked for ends
//    the import before the next reply.
// 4. The kept packets are imported oldest first, and again as long as new
//    ones appear. A packet whose import ran to its end is removed; one
//    refused whole is moved into the folder of refused packets (a line on
//    the console and in VARNOK.LOG). The first import that stops ends the
//    run: its packet and those behind it stay, and the console and
//    VARNOK.LOG say how many of its replies were posted and where it waits.
// 5. The lock is let go.
//
// Returns what came of it; `stopped` means the program should end with a
// nonzero exit code. Ends the program (exit code 1) only on the fatal
// errors of the host files and of an unreadable reply file; the packets
// then stay kept.
ImportTally importAccountReplies(const std::string& arrived = "");

}  // namespace door
