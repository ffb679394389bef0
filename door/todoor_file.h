// TODOOR.EXT: the conference changes a reader that knows the QWKE
// extensions sends in place of ADD, DROP and RESET control messages, one
// per line (CR LF or LF):
//
//   AREA <n> <flags>   'D' among the flags drops the conference; 'a', 'g'
//                      or 'p' adds it (the hub sends every message of a
//                      conference, so "personal only" adds it too)
//   RESET <n>          the last-read pointer back to the start
//   RESET <n> <count>  the pointer <count> messages back from the newest
//
// <n> is the packet's conference number (from 0), as in a reply's header.
// Other lines, and conferences the board does not have, are passed over.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace door {

inline constexpr const char* TO_DOOR_FILE = "TODOOR.EXT";

struct DoorRequest {
  enum class Kind { DROP, ADD, RESET };
  Kind kind = Kind::DROP;
  long conference = 0;  // the packet's number, from 0
  // RESET: how many messages back from the newest; -1 for back to the
  // start.
  std::int64_t back = -1;
};

// The requests of a TODOOR.EXT, in file order.
std::vector<DoorRequest> readDoorRequests(std::string_view text);

// Carries out the requests of TODOOR.EXT in the current directory (in any
// letter case, a regular file) for the importing caller, each as the
// control message that makes the change: with its verdict, its screen lines
// and its rights checks (door/reply_posting.h). `conferences` is the number
// of host conferences replies may go to. Runs while the reply posting is
// active; nothing happens without the file.
void applyDoorRequests(long conferences);

}  // namespace door
