// ostrel's main line: one run builds a packet for every account on the hub
// roster. It takes the builder's lock (one builder at a time), reads the
// roster and the board's start-up data, obtains its buffers, paints the
// progress screen, works in TEMP below the hub directory and builds the
// accounts in roster order.
//
// Archiving a packet costs several times what reading its mail does, so
// the archivers run in the background: while up to OSTREL_JOBS of them
// (an environment variable; the processors this process may use when unset)
// archive earlier accounts' packets, the builder reads the next account's
// mail. Accounts are finished (stored, pointers advanced, duplicate table
// saved) in roster order, and their reports shown in that order. With
// OSTREL_JOBS=1 each account is archived and finished before the next one is
// read. Each account gets exactly what a run one account at a time gives it:
// two accounts that share a user record or a packet are never under way at
// once. A fatal error stops the archivers running; their accounts keep
// everything as it was.
//
// A packet holds at most OSTREL_MAX_MESSAGES messages (5000 when unset, 0 for
// no limit): the rest wait for the next packets, and the account's report,
// the run's summary and the hub's event log (hub/event_log.h, one event per
// account) say how many.
//
// On every exit after the lock is taken, the normal end and a fatal error
// alike: the windows are closed (the screen found at start comes back), the
// working directory goes back to the hub directory and OSTREL.TMP is deleted
// and let go.
#pragma once

namespace builder {

inline constexpr const char* BUILDER_TITLE = "Ostrel 2.0";

// The builder's exit codes, for the scheduled job that runs it.
inline constexpr int EXIT_BUILT = 0;           // every account's packet stored
inline constexpr int EXIT_FATAL = 1;           // a fatal error, or another builder busy
inline constexpr int EXIT_USAGE = 2;           // ostrel takes no arguments
inline constexpr int EXIT_NOT_ALL_STORED = 3;  // the run finished without some packet

// The whole run, in the current directory (the hub directory). Returns the
// exit code of a run that finished: EXIT_BUILT, or EXIT_NOT_ALL_STORED when
// an account's packet could not be made or stored (the board does not know
// the account, or the build failed), after naming those accounts at the end
// of the log. Fatal errors end the program with EXIT_FATAL, and a builder
// already running elsewhere ends this one at once with EXIT_FATAL. At its
// start the run sweeps what killed runs left in the hub directory and TEMP.
int runBuilder();

}  // namespace builder
