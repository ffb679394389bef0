/*
 * Opens MCONF.DAT shared and, while a DoorTurn lives, holds a waiting lock on one byte per slot
 * above TURN_BYTES. Call openDoorTurns before making any DoorTurn. A turn asked for without the
 * stream, or without sharing, or with a negative slot, is not taken, and the destructor unlocks
 * only a turn that was taken.
 */
#include "door/door_turns.h"

#include <cstdint>
#include <cstdio>

#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace door {
namespace {

// Far past any record, and apart from the bytes the sharing modes use.
constexpr std::uint64_t TURN_BYTES = std::uint64_t{1} << 61;

std::FILE* turns = nullptr;

std::uint64_t byteOf(long slot) {
  // Slot 3 maps to byte 2^61 + 3.
  return TURN_BYTES + static_cast<std::uint64_t>(slot);
}

}  // namespace

void openDoorTurns() {
  // Reopening closes the earlier stream first.
  closeDoorTurns();
  turns = hostdata::openShared(hostdata::hostFileName("\\MWORK\\MCONF.DAT"), "r+b",
                               hostdata::SHARE_DENY_NONE);
}

void closeDoorTurns() {
  if (turns != nullptr) platform::closeStream(turns);
  turns = nullptr;
}

DoorTurn::DoorTurn(long slot)
    : slot_(slot),
      held_(slot >= 0 && turns != nullptr && hostdata::shareAvailable() &&
            platform::regionLocks().waitForLock(turns, byteOf(slot), 1)) {}

DoorTurn::~DoorTurn() {
  if (held_) platform::regionLocks().unlock(turns, byteOf(slot_), 1);
}

}  // namespace door
