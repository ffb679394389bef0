// The files of a QWK packet as the builder leaves them in its work directory
// before archiving:
//   MESSAGES.DAT   a banner block, then every message as a header block and
//                  its text blocks (QwkBlock)
//   CONTROL.DAT    the board, the account and the conference names, where
//                  offline readers look for them
//   DOOR.ID        the door's name and the control messages it understands
//   CONFLIST.TXT   every host conference with its packet number
//   <id>.PTR       the account's last-read number per conference, as the
//                  host will hold them once the packet is stored
// and, for readers that know them, TOREADER.EXT and HEADERS.DAT
// (builder/reader_extensions.h).
//
// One packet is written at a time: openMessageFile, writeBanner when
// blockCount() is 0, writeMessage for each message, closeMessageFile, then
// the other files. A MESSAGES.DAT already in the directory (a waiting packet
// unpacked there) is extended: its blocks stay and new messages follow.
//
// Blocks are collected in a buffer of 511 (65408 bytes) and written 511 at a
// time; a message's header is completed in the buffer, or in the file when
// the buffer was written out after the header went in. A write that fails
// is never taken for success: the file is then marked as not whole, nothing
// more is written to it, and closeMessageFile returns false, so the build
// can leave the account's pointers where they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "hub/hub_info.h"
#include "hub/qwk_block.h"

namespace builder {

using hub::HubInfo;
using hub::QwkBlock;

inline constexpr std::size_t BUFFER_BLOCKS = 511;
inline constexpr const char* MESSAGE_FILE = "MESSAGES.DAT";

// ---------------------------------------------------------------------------
// MESSAGES.DAT
// ---------------------------------------------------------------------------

// Header fields of one message. Texts end at their first NUL or at the
// field's width, whichever comes first.
struct MessageFields {
  // ' ' public, '-' public and received, '*' private, '+' private and
  // received (received as it was before this build marked it).
  char status = ' ';
  std::int32_t number = 0;
  std::string_view date;  // MM-DD-YY; slashes become dashes
  std::string_view time;  // HH:MM
  std::string_view to;
  std::string_view from;
  std::string_view subject;
  std::int32_t reference = 0;    // the message this one replies to, 0 for none
  std::uint16_t conference = 0;  // packet conference: host number - 1
  // Bytes put at the top of the text stream as they are (line ends
  // included): the lines that give fields too long for the header.
  std::string_view kludges;
};

// Opens (or creates) MESSAGES.DAT in the current directory, denying writes
// to others; an existing file is never emptied. Ends the program with
// "\nUnable to open: MESSAGES.DAT\n\n" when it cannot be opened.
void openMessageFile();
// Blocks in the file, those still buffered included: also the number (from
// 1) of the last block appended. Only whole blocks of an existing file count.
std::uint32_t blockCount();
// Messages in the file: those found in it at open and those written since.
long messageCount();
// Buffers one block, writing the buffer out when it is full.
void appendBlock(const QwkBlock& block);
// Writes the buffered blocks.
void flushBlocks();
// The producer's block that opens a new MESSAGES.DAT.
void writeBanner();
// One message: its header block, then its text (consecutive NUL-terminated
// lines, `length` bytes in all) as a stream of bytes in which every line is
// followed by 0xE3, after the fields' kludges, running on from block to
// block, the last block filled with blanks. A message without any text gets
// one blank text block, since offline readers drop a message that has none.
// Returns the number (from 1) of the message's header block.
std::uint32_t writeMessage(const MessageFields& fields, const std::uint8_t* text,
                           std::size_t length);
// False once any write to the file since openMessageFile has failed.
bool messageFileWhole();
// flushBlocks and closes the file. True when every block reached the file.
bool closeMessageFile();

// ---------------------------------------------------------------------------
// The other files
// ---------------------------------------------------------------------------

// <packetId>.PTR: for every conference of the start-up count, the entry of
// `newPointers` when it is not -1, otherwise the account's last-read number
// from a fresh read of its supplement (user record `userRecord`), 32-bit
// little-endian. Replaces an existing file. False (and no file) when it
// cannot be written.
bool writePointerFile(std::string_view packetId, long userRecord,
                      const std::vector<std::int32_t>& newPointers);

// CONFLIST.TXT: "<n> - <name filled to 40> <description>" for every
// conference of the start-up count, n counting from 0. Opens and closes the
// conference table itself. False when the file cannot be written.
bool writeConferenceList();

// What CONTROL.DAT tells besides the conferences.
struct ControlFields {
  HubInfo hub;  // an empty board name is replaced by the packet id
  std::string packetId;
  std::string accountName;
  std::tm built{};    // local date and time of the build
  long messages = 0;  // messages in MESSAGES.DAT
};

// CONTROL.DAT (CR LF lines): board name, city, phone, "<sysop>, Sysop" (an
// empty line without a sysop name),
// "0,<packet id>", "MM-DD-YYYY,HH:MM:SS", the account name in capitals, an
// empty line, "0", the message count, the conference count minus 1, then the
// packet number and name of every conference, then three empty lines (no
// welcome, news or goodbye file). Opens and closes the conference table
// itself. False when the file cannot be written.
bool writeControlFile(const ControlFields& fields);

// Writes `text` as the whole of the file `name` in the current directory,
// with a stdio mode ("wt": LF becomes CR LF; "wb": bytes as they are),
// denying writes to others meanwhile. A file that cannot be written whole is
// removed rather than left half-written in the packet.
bool writePacketFile(const char* name, const std::string& text, const char* mode = "wt");

// DOOR.ID: the door, its version and system, and the control messages
// ("DORVEX" with ADD, DROP and RESET) that readers may send. False when the
// file cannot be written.
bool writeDoorId();

}  // namespace builder
