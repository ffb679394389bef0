#include "door/call_event.h"

#include "hub/event_log.h"

namespace door {
namespace {

// Set before the event is appended, so a failing append is never retried.
bool recorded = false;

std::string plural(long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The worst of what went wrong, in a few words for the status table.
std::string refusalOf(const CallFacts& facts) {
  std::string why = facts.ended;
  // Joins parts with "; " only after the first. Example: ended "", a stop with no stoppedBy and 2
  // refused of which 1 duplicate give "reply import stopped by a write failure; 2 replies refused
  // (1 duplicate)".
  const auto add = [&why](const std::string& more) { why += (why.empty() ? "" : "; ") + more; };
  const ImportTally& replies = facts.replies;
  if (replies.stopped) {
    add("reply import stopped by " +
        (replies.stoppedBy.empty() ? std::string("a write failure") : replies.stoppedBy));
  }
  if (replies.putOff) add("reply packets kept: another import of the account was running");
  if (replies.packetsRefused > 0) {
    add(plural(replies.packetsRefused, "reply packet", "reply packets") + " refused");
  }
  const long duplicates = replies.duplicates;
  if (replies.refused > 0) {
    std::string line = plural(replies.refused, "reply", "replies") + " refused";
    if (duplicates > 0) line += " (" + plural(duplicates, "duplicate", "duplicates") + ")";
    add(line);
  }
  return why;
}

}  // namespace

void recordCallEvent(const CallFacts& facts, int exitCode) {
  if (recorded) return;
  recorded = true;
  hub::Event event;
  event.account = facts.account;
  event.packet = facts.packet;
  // A door call on node 3 gives "door:3".
  event.transport = facts.local ? "local" : "door:" + std::to_string(facts.node);
  event.node = facts.node;
  event.bytesIn = facts.bytesIn;
  // Bytes sent count only when the packet was sent; otherwise they are logged as 0.
  event.bytesOut = facts.packetSent ? facts.bytesOut : 0;
  event.posted = facts.replies.posted;
  event.refused = facts.replies.refused;
  event.duplicates = facts.replies.duplicates;
  event.packetsCollected = facts.packetSent ? 1 : 0;
  event.packetsKept = facts.packetKept ? 1 : 0;
  event.replyPackets = facts.replies.packets;
  event.exitCode = exitCode;
  event.refusal = refusalOf(facts);
  hub::appendEvent(event);
}

bool callEventRecorded() {
  return recorded;
}

}  // namespace door
