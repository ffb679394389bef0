// The door's line in the hub's event log (hub/event_log.h): what one call
// moved and how it ended, written once at the call's end, whatever ends it.
#pragma once

#include <cstdint>
#include <string>

#include "door/account_import.h"

namespace door {

// What the driver knows of the call by its end.
struct CallFacts {
  std::string account;  // the caller's name as the board spells it
  std::string packet;   // its packet base name
  int node = 0;
  bool local = false;  // a local call (no port): the exchange folder
  bool packetSent = false;
  bool packetKept = false;  // the last packet was not collected: the new one waits
  std::uint64_t bytesOut = 0;
  std::uint64_t bytesIn = 0;
  ImportTally replies;
  // Why the call was cut short, if it was ("" otherwise).
  std::string ended;
};

// Appends the call's event once: later calls do nothing, so the normal end
// and the exit handler that catches every other end can both call it.
void recordCallEvent(const CallFacts& facts, int exitCode);
bool callEventRecorded();

}  // namespace door
