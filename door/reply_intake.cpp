#include "door/reply_intake.h"

#include "door/node_config.h"
#include "doorkit/output.h"

namespace door {

void importReplyPacket() {
  doorkit::doorSetColor(15, 0);
  doorkit::doorPrintf("\n%s.REP received.\n\n", nodeConfig().packetId.c_str());
}

}  // namespace door
