// One account's packet: the messages that are new to it since its last-read
// numbers, in the conferences it selected and may read, added to the packet
// still waiting for it (if any), archived and stored as ..\<crc>.QWK in the
// hub directory; then its last-read numbers advance and its duplicate table
// records what was packed.
//
// The build runs in the work directory (TEMP, below the hub directory) and
// reports on the progress screen: one heading in the status box, everything
// else in the log window.
//
// Mail is never lost: when the waiting packet cannot be unpacked, when a file
// of the new packet cannot be written, when the archiver fails or when the
// archive cannot be stored whole, the stored packet stays as it was, the
// account's last-read numbers stay where they were and its duplicate table is
// not saved; the log window says what failed and the run goes on with the
// next account. (Received marks already written stay: they only change the
// status character the next packet shows.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builder/progress_screen.h"
#include "hostdata/message_base.h"
#include "hostdata/text_codec.h"

namespace builder {

// A stored text record holds at most 65535 bytes, so it is always read whole.
inline constexpr std::size_t STORED_TEXT_CAPACITY = 65535;
// Expanded texts are cut after the last whole line that fits (a compressed
// record of 65535 bytes can expand to some 580 KB).
inline constexpr std::size_t TEXT_CAPACITY = 1024 * 1024;
// Index entries and headers read at a time by a conference's scan; the
// texts of those that are packed are read at once too, unless they lie
// further apart in the text file than this.
inline constexpr std::size_t SCAN_RUN = 128;
inline constexpr std::size_t TEXT_SPAN_LIMIT = 4 * 1024 * 1024;

// The working storage of the run, obtained once before the first account and
// used by every build.
struct BuildBuffers {
  // Per conference: the number of the last message packed for it in this
  // build, or -1.
  std::vector<std::int32_t> newPointers;
  std::unique_ptr<std::uint8_t[]> storedText;
  std::unique_ptr<std::uint8_t[]> text;
  std::unique_ptr<hostdata::CodecWorkArea> codecWork;
  std::vector<hostdata::MessageIndexEntry> indexRun;
  std::vector<hostdata::MessageHeader> headerRun;
  std::vector<std::int32_t> textOffsets;
  hostdata::TextSpan textSpan;
};

// Obtains the buffers for `conferences` conferences; false when memory
// cannot be had (nothing is thrown).
bool allocateBuildBuffers(BuildBuffers& buffers, long conferences);

// What every account's build works with.
struct BuildSetting {
  std::string packetId;  // names the pointer file in every packet
  TextWindow* statusBox = nullptr;
  TextWindow* logWindow = nullptr;
  BuildBuffers* buffers = nullptr;
  // TOREADER.EXT, HEADERS.DAT and the long-field lines above texts
  // (builder/reader_extensions.h).
  bool readerExtensions = true;
};

// How one build ended (for tests and the driver; the log window tells the
// sysop).
enum class BuildOutcome {
  STORED,          // the packet is stored and the pointers advanced
  USER_NOT_FOUND,  // the name is in neither user index
  NOT_STORED,      // something failed; nothing of the account's changed
};

// Builds and stores the packet of the roster name `name` (used as given:
// case and blanks count). The current directory is the work directory.
// Fatal errors (host files, the duplicate table, MESSAGES.DAT that cannot be
// opened) end the program.
BuildOutcome buildPacket(const BuildSetting& setting, const std::string& name);

}  // namespace builder
