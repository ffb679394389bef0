/*
 * Holds the process's single caller record and settings, handed out by reference.
 */
#include "doorkit/door_state.h"

namespace doorkit {
namespace {
CallerInfo caller;
DoorSettings settings;
}  // namespace

CallerInfo& callerInfo() {
  return caller;
}
DoorSettings& doorSettings() {
  return settings;
}

}  // namespace doorkit
