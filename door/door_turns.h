// Turns that doors importing at the same time take where they would meet on
// every reply: storing a message into a conference (its text file held
// deny-write, its number raised, its records appended) and raising the
// system data record's message count.
//
// The sharing modes and region locks keep those records whole on their own;
// a door that meets another on them retries after a pause, though, and the
// first pause (10 ms) is a hundred times longer than the other door holds
// them. Turns are no locks the sharing of the files needs: a door that reads
// a conference's record for its verdicts takes none (another door holds the
// record only while it raises the number, under its turn). A turn is a lock on a byte of MCONF.DAT
// far beyond its records, one byte per conference and one for the system data, requested so that it
// waits: the kernel wakes the waiting door the moment the other lets go.
// Programs that take no turns (the board) are kept out, and waited for, by
// the sharing modes and region locks as before.
//
// A door holds at most one turn at a time, and holds no region lock while it
// waits for one, so turns cannot deadlock.
#pragma once

namespace door {

inline constexpr long SYSTEM_DATA_TURN = 0;

// Opens MCONF.DAT for the turns of one import; without it (or without
// locking) turns are simply not taken.
void openDoorTurns();
void closeDoorTurns();

// Holds the turn of conference `slot` (from 1) or SYSTEM_DATA_TURN for its
// lifetime.
class DoorTurn {
 public:
  explicit DoorTurn(long slot);
  ~DoorTurn();
  DoorTurn(const DoorTurn&) = delete;
  DoorTurn& operator=(const DoorTurn&) = delete;

 private:
  long slot_;
  bool held_;
};

}  // namespace door
