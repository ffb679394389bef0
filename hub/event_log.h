// The hub's event log: one line of JSON for every door call, packet exchange
// and account built, appended to EVENTS.LOG in the hub directory, so that the
// sysop (hubtool status) and scripts see per account when it last came and
// what it moved without reading VARNOK.LOG by eye.
//
// Many writers at once: every node's door, the builder, the file exchange.
// A writer opens the log for appending, takes an exclusive lock on one byte
// far beyond any data, makes sure the file it holds is still the one named
// EVENTS.LOG (another writer may have rotated it meanwhile), writes its line
// in one write and closes. Lines are short (well under a pipe buffer), and
// since the log is only ever appended to under the lock, two lines never mix.
//
// Bounded: a line that would take the log past its limit (4 MiB, or
// VARNOK_EVENTS_MAX_KB kibibytes) first renames EVENTS.LOG to EVENTS.1,
// replacing the older generation, under the same lock; the next writer that
// was waiting finds its file renamed and opens the new EVENTS.LOG. So at most
// twice the limit is kept, and the newer half is always whole.
//
// A writer killed in the middle of its line leaves a line without its end;
// the next writer starts on a fresh line, and readers skip what does not
// parse. Logging never stops a program: a log that cannot be written loses
// the event and nothing else.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

inline constexpr const char* EVENT_LOG_FILE = "EVENTS.LOG";
inline constexpr const char* EVENT_LOG_OLDER_FILE = "EVENTS.1";
inline constexpr std::uint64_t DEFAULT_EVENT_LOG_LIMIT = 4ull * 1024 * 1024;
// No line is longer than this: texts are cut to fit.
inline constexpr std::size_t EVENT_LINE_LIMIT = 2048;

// One thing that happened to one account. Counts that do not apply stay 0.
struct Event {
  std::time_t time = 0;  // seconds since 1970 (UTC); 0 means now
  // The account's name as the board spells it (CP437 bytes when written;
  // UTF-8 once read back), and its packet base name (hub/hub_files.h), which
  // is what ties a door's events to the builder's.
  std::string account;
  std::string packet;
  // How: "door:<node>" (a caller on a node), "local" (a local call),
  // "build" (the builder), "ftp" or "sftp" (the file exchange).
  std::string transport;
  int node = 0;                // the door's node (0 for the builder and exchanges)
  std::uint64_t bytesIn = 0;   // reply packets received
  std::uint64_t bytesOut = 0;  // packets sent, or the packet stored (build)
  long packed = 0;             // build: messages packed in this run
  long waiting = 0;            // build: messages left for the next packets by the cap
  long posted = 0;             // replies posted on the board
  long refused = 0;            // replies refused, duplicates included
  long duplicates = 0;         // of them, duplicates
  long packetsKept = 0;        // packets stored (build) or left uncollected (call)
  long packetsCollected = 0;   // packets the caller received
  long replyPackets = 0;       // reply packets taken up
  int exitCode = 0;            // the program's, or what the account's part came to
  // What went wrong, when something was refused or failed ("" otherwise).
  std::string refusal;
};

// The line for `event` (no line end): a JSON object, ASCII only (bytes of the
// board's character set above 127 as \u escapes of their characters).
std::string formatEvent(const Event& event);
// The event of one line, or nothing when it is not one (a cut line, an
// object without a time).
std::optional<Event> parseEvent(std::string_view line);

// Where appendEvent writes: the hub directory's path ("" is the current
// directory). A program that leaves the hub directory sets it at start.
void setEventLogDirectory(const std::string& directory);
const std::string& eventLogDirectory();
// The rotation limit in bytes: VARNOK_EVENTS_MAX_KB when it is a number of
// at least 1, else DEFAULT_EVENT_LOG_LIMIT. A test may set another (0 puts
// the environment's back).
std::uint64_t eventLogLimit();
void setEventLogLimit(std::uint64_t bytes);

// Appends `event` (time filled in when 0) to the log of `directory` (default:
// eventLogDirectory()), rotating first when the line would take it past the
// limit. False when it could not be written; the caller goes on either way.
bool appendEvent(Event event);
bool appendEvent(Event event, const std::string& directory);

// The events of both generations in `directory`, oldest first; lines that do
// not parse are skipped.
std::vector<Event> readEvents(const std::string& directory);

}  // namespace hub
