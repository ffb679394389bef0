// Placeholder until the link driver lands: a port that is never open.
#include "doorkit/serial_port.h"

namespace doorkit {

void commOpen(int) {}
void commClose() {}
bool commIsOpen() {
  return false;
}
void commSetLine(std::int32_t, int, int, int) {}
void commSetSpeed(std::int32_t) {}
void commSetFormat(int, int, int) {}
void commSetFifo(int) {}
int commGetByte() {
  return -1;
}
int commByteReady() {
  return 0;
}
int commCarrier() {
  return 0;
}
void commSetDtr(bool) {}
void commPutByte(std::uint8_t) {}
void commSendRaw(const char*) {}
void commSendModemString(const char*) {}
void commHangUp() {}

}  // namespace doorkit
