// The caller's link, driven the way the door drives a serial port: a
// 1024-byte receive ring filled with XON/XOFF handled on the way in, bytes sent
// in runs with flow control and a time-out, DTR and carrier, hang-up.
//
// Port n (1 to 4) is the link named by the environment variable
// VARNOK_PORT<n> when set, otherwise /dev/ttyS<n-1>. A value is a device path
// (a tty in raw mode), "stdio" (the process's own standard input and output,
// the caller's connection when a board runs the door on a socket or pty), or
// "fd:N" (an inherited descriptor).
//
// A link may speak telnet (VARNOK_TELNET, see linkSpeaksTelnet): then the
// link's telnet layer stands between the caller's bytes and the ring, and a
// child program reaches the caller through commRunChild's relay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class CallerLink;
class ChildTextReader;
}  // namespace platform

namespace doorkit {

inline constexpr int RECEIVE_RING_SIZE = 1024;
inline constexpr int SEND_BUDGET_TICKS = 2160;
inline constexpr std::uint8_t XON = 0x11;
inline constexpr std::uint8_t XOFF = 0x13;

// Takes port 1 to 4; any other number, or an open port, does nothing. A link
// that cannot be opened ends the program with "\xfe ERROR: Unable to open
// port %s!\a\a\n" naming it, exit code 1. The link speaks telnet when
// linkSpeaksTelnet says so.
void commOpen(int port);

// VARNOK_TELNET: "on" makes every socket link telnet, whatever named it;
// "off" makes none; "auto" (also when unset or anything else) makes a link
// telnet exactly when the drop file named it a telnet connection (DOOR32.SYS
// connection type 2) and it is a socket: a terminal or pipe handed over as
// type 2 has the board's own telnet server behind it.
enum class TelnetSetting { OFF, ON, AUTO };
TelnetSetting telnetSetting();
bool linkSpeaksTelnet(TelnetSetting setting, bool isSocket, bool namedTelnet);
// Takes `link` as the open port, as commOpen does with the link it opens
// (nothing when a port is open): the way tests stand in for a modem. A link
// taken while none is open begins a call: commHungUp and commCallOver are
// false again. (The door never opens the link again once its call is over.)
void commOpenLink(std::unique_ptr<platform::CallerLink> link);
// Releases the link (DTR stays raised on a device); nothing when not open.
void commClose();
bool commIsOpen();
// True when the open link is this process's controlling terminal (a board
// that runs the door on the caller's own terminal); false when none is open.
bool commSharesControllingTerminal();
// True when the open link speaks telnet.
bool commSpeaksTelnet();
// Runs `program` (a path) with `arguments` on the open link through the
// link's relay (platform::CallerLink::runChildRelayed, its standard error
// going to `errorReader` when given) and returns its exit code as runChild
// does (-1 without an open link). Bytes waiting in the ring belong to nobody
// afterwards and are dropped, as when the link is taken back after a child.
int commRunChild(const std::string& program, const std::vector<std::string>& arguments,
                 platform::ChildTextReader* errorReader = nullptr);
// The name port n's link goes by: VARNOK_PORT<n> when set, else the serial
// device /dev/ttyS<n-1>.
std::string configuredLinkName(int port);
void commSetLine(std::int32_t speed, int dataBits, int parity, int stopBits);
void commSetSpeed(std::int32_t speed);
void commSetFormat(int dataBits, int parity, int stopBits);
void commSetFifo(int level);
// Next received byte 0 to 255, or -1 when none waits. Never waits.
int commGetByte();
int commByteReady();
int commCarrier();
void commSetDtr(bool on);
// Sends one byte; nothing once the call is over (commCallOver). Bytes are
// kept and go out in runs (commFlush): when a run is full, when its first
// byte has waited a few milliseconds, and before every look at the caller's
// input or carrier, a child program, a hang-up or a close.
void commPutByte(std::uint8_t byte);
// Hands every kept byte to the link now, with flow control (CTS, the
// caller's XOFF) and the send budget; what cannot go in time is dropped.
void commFlush();
void commSendRaw(const char* text);
void commSendModemString(const char* text);
// Ends the call on the door's side: DTR dropped (and the modem told, should
// it ignore DTR), or the connection shut down on a link without modem lines.
// Nothing when the call is local or the carrier is gone already.
void commHangUp();
// True once commHangUp has ended a call that still had its carrier: a
// carrier missing afterwards is the door's doing, not the caller's.
bool commHungUp();
// True once commHangUp has run in a remote call, whether it hung up or found
// the caller gone: the call is over, and nothing more reaches the link (the
// door's output is dropped, and child programs get nothing for their input
// and output).
bool commCallOver();

}  // namespace doorkit
