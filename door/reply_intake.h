// The reply packet that came back from the caller: unpacking it, applying its
// pointer file and handing each reply on to be posted.
#pragma once

namespace door {

// Runs in the work directory once <packetId>.REP has arrived.
void importReplyPacket();

}  // namespace door
