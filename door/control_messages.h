// Replies addressed to "Qmail", "Dorvex" or "Kestrim" are the caller's
// commands to the hub, never messages: their subject turns bulletins or the
// new-files search on or off, or, for the conference the reply was written
// in, drops it, adds it or sets its last-read pointer.
#pragma once

#include <string_view>

#include "door/reply_intake.h"
#include "hostdata/system_tables.h"

namespace door {

// True when `to` (as the intake capitalised it) names the hub.
bool isControlAddress(std::string_view to);

// Carries out the command in the reply's subject for the importing caller
// (door::doorCall().userNumber) in the reply's conference; `conference` is
// its record as read for this reply (its highMessage bounds the pointers).
// A subject that is no command is ignored without a word.
void handleControlMessage(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference);

}  // namespace door
