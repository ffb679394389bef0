// Waiting for the caller's (or the sysop's) keys within the caller's time
// limit and the idle limit, with the carrier watched.
#pragma once

namespace doorkit {

// Notes the start of the call; minutes on and left count from it.
void recordStartTime();
int minutesOn();
int minutesLeft();
// The next key from the local keyboard or the caller (a waiting local key is
// served first); ends the call on carrier loss, on the time limit or after
// three idle strikes. In a local call that answers from its input (see
// DoorSettings::answersFromInput) the next line of standard input is the
// key: its first character, '\r' for an empty line, 'N' at the end.
int doorGetKey();

// Seconds from `reference` (seconds of the day) to now, across midnight.
long secondsSince(long reference);
// True when the caller's open link has lost its carrier.
bool carrierLost();

}  // namespace doorkit
