// The signals a program meets once its work must not be cut short. The
// door's import of a caller's replies runs after the call: neither the
// hang-up of the caller's line nor a pipe whose reader has gone may end it,
// and a board that ends the door (SIGTERM, as socat does to its child when
// the connection closes, or Ctrl-C at the console) must let it stop where
// nothing is half done. Nothing here can stop kill -9; the files' own
// mechanisms (the duplicate table's journal, the kept reply packets) carry
// that.
#pragma once

namespace platform {

// From now on SIGTERM and SIGINT only note that a stop was asked for: the
// work checks stopRequested() where it can stop whole. Child programs get
// them back at their defaults. Calling it again changes nothing.
void holdStopSignals();
// SIGTERM and SIGINT end the program again (their default actions), for a
// stretch of work that may simply end (a question to the caller, say); a
// stop noted meanwhile stays noted.
void releaseStopSignals();
// From now on SIGHUP and SIGPIPE are ignored: a write to a pipe nobody
// reads fails with EPIPE instead. Child programs keep SIGHUP ignored (a
// de-archiver must not die of the caller's hang-up either) and get SIGPIPE
// back at its default (see runChild).
void ignoreHangUpSignals();
// True once SIGTERM or SIGINT arrived while they were held.
bool stopRequested();
// The name of the signal that asked for the stop ("SIGTERM", "SIGINT"), or
// "" when none did.
const char* stopSignalName();

}  // namespace platform
