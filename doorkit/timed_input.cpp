// Placeholder until timed input lands.
#include "doorkit/timed_input.h"

namespace doorkit {

void recordStartTime() {}
int minutesOn() {
  return 0;
}
int minutesLeft() {
  return 0;
}
int doorGetKey() {
  return -1;
}

}  // namespace doorkit
