// The door's main line: one caller, one run. It starts the door kit, reads the
// node configuration, turns the caller away while the builder is making
// packets, sends the caller's packet with the transfer program (offering a
// retry), hangs up, imports the reply packet that came back and tells the
// board the door is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostdata/text_codec.h"

namespace door {

inline constexpr const char* DOOR_TITLE = "Varnok 2.0";
inline constexpr std::size_t TEXT_BUFFER_SIZE = 40000;

// What the run learns about its caller, and the buffers the reply import
// works in (obtained once, before the transfer).
struct DoorCall {
  long userNumber = -1;        // the caller's record in USERS.DAT
  std::string packetBaseName;  // CRC-32 of the record's name, "%08lX"
  std::string hubDirectory;    // where the door was started
  std::vector<std::uint8_t> textBuffer;
  std::vector<std::uint8_t> packedBuffer;
  std::unique_ptr<hostdata::CodecWorkArea> compressWork;
};
DoorCall& doorCall();
// Obtains the buffers of doorCall() the reply import works in, unless they
// are there already; ends the program when memory is short.
void prepareImportBuffers();

// The whole run; never returns (exit code 0 after every ordinary end of a
// call, 1 after a fatal error or a reply import that was stopped: by a
// write failure, or by SIGTERM or SIGINT, which from the transfer on only
// ask the door to stop where nothing is half done).
[[noreturn]] void runDoor(int argc, char** argv);

// The caller's record number, found by the CRC-32 of the drop file's name
// (blanks trimmed, case kept) in the name index or, with aliases, the alias
// index. Ends the program when the caller is not there.
long findCaller();

// Sets the word at offset 34 of the node's DOORS.TMP to 1, telling the board
// the door has finished. A missing or unreadable file is passed over.
void handBackToHost();

}  // namespace door
