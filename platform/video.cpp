#include "platform/video.h"

#include <deque>

namespace platform {
namespace {
VideoBuffer buffer;
std::deque<int> keys;
}  // namespace

VideoBuffer& videoBuffer() {
  return buffer;
}
void openLocalTerminal() {}
void closeLocalTerminal() {}
bool localTerminalActive() {
  return false;
}
void renderLocalScreen() {}
bool localKeyPending() {
  return !keys.empty();
}
int takeLocalKey() {
  if (keys.empty()) return -1;
  int key = keys.front();
  keys.pop_front();
  return key;
}
void pushLocalKey(int code) {
  keys.push_back(code);
}
void localBell() {}

}  // namespace platform
