// ostrel's main line: one run builds a packet for every account on the hub
// roster. It takes the builder's lock (one builder at a time), reads the
// roster and the board's start-up data, obtains its buffers, paints the
// progress screen, works in TEMP below the hub directory and builds the
// accounts in roster order.
//
// On every exit after the lock is taken, the normal end and a fatal error
// alike: the windows are closed (the screen found at start comes back), the
// working directory goes back to the hub directory and OSTREL.TMP is deleted
// and let go.
#pragma once

namespace builder {

inline constexpr const char* BUILDER_TITLE = "Ostrel 2.0";

// The whole run, in the current directory (the hub directory). Returns the
// exit code of a normal end (0); fatal errors end the program with 1, and a
// builder already running elsewhere ends this one at once with 1.
int runBuilder();

}  // namespace builder
