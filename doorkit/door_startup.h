// The door kit's entry and exit: the command line, the door configuration
// file's lines 1 to 5, the caller record from the drop file or a local logon,
// the caller's link, the exit handler, the start time and the local screen.
#pragma once

namespace doorkit {

// Command line: the configuration file, then optionally LOCAL (any case) or
// an interrupt line 0 to 15. Returns with everything set up, or ends the
// program with exit code 1 after a message on the console.
void doorStartup(int argc, char** argv);

// Registered as an exit handler by doorStartup: reports a carrier the caller
// lost (never one the door's own hang-up ended), puts the colour back,
// releases the link (the board keeps the line) and clears the local screen.
void doorShutdown();

// Says "Carrier Lost!!!!!" on the console when the caller's link is open and
// the caller (not the door's own hang-up) ended the call; once per run, so a
// door that notices it at its hang-up says it there, before what follows
// the call, and not again at exit.
void reportCarrierLoss();

// The configuration and caller part of the start-up; used by doorStartup.
void readDoorConfig(int argc, char** argv);

}  // namespace doorkit
