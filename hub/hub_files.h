// The files of the hub directory that the door, the builder and hubtool share,
// named in one place. The door works in WORK<node> below the hub directory
// and reaches the hub's files from there as ".."; the builder works in a
// directory of each account's below TEMP and names them from the hub
// directory's path.
#pragma once

#include <string>
#include <string_view>

namespace hub {

// The roster: which accounts get packets, the board's main directory and the
// packet identifier.
inline constexpr const char* ROSTER_FILE = "VARNOK.DAT";
// The builder's lock file: held while a builder runs, so the door turns
// callers away meanwhile.
inline constexpr const char* BUILDER_LOCK_FILE = "OSTREL.TMP";
// What packets tell offline readers about the board.
inline constexpr const char* HUB_INFO_FILE = "HUBINFO.CFG";
// The builder's work directory.
inline constexpr const char* BUILDER_WORK_DIRECTORY = "TEMP";
// A local call's exchange folder, unless VARNOK_LOCAL_DIR names another.
inline constexpr const char* LOCAL_EXCHANGE_DIRECTORY = "LOCAL";

// Run before the host files are opened: returns when the board's system
// data (SYSDAT1.DAT) is in the main directory set with
// hostdata::setMainDirectory; otherwise ends the program (exit code 1) with
// the host files' own message and, below it, the path looked at and `hint`
// (where the main directory is named, what to do), so a sysop who started a
// program in the wrong directory learns which.
void requireBoardSystemData(const std::string& hint);

// The door's work directory on `node`: "WORK<node>".
std::string nodeWorkDirectory(int node);

// The base name of an account's packet and duplicate table in the hub
// directory: "%08lX" of the CRC-32 of the name as the user record spells it.
std::string packetBaseName(const std::string& name);
// The account's packet and duplicate table in the hub directory
// `hubDirectory`: by default named from a work directory just below it (the
// door's), "..\<base>.QWK" and "..\<base>.CRC"; the builder, whose
// accounts' work directories lie deeper, gives the hub directory's path.
std::string storedPacketName(const std::string& baseName, std::string_view hubDirectory = "..");
std::string dupeTableName(const std::string& baseName, std::string_view hubDirectory = "..");
// The duplicate table's journal, "..\<base>.CRJ" (see dupe_table.h).
std::string dupeJournalName(const std::string& baseName, std::string_view hubDirectory = "..");

// Reply packets whose import a write failure stopped wait in the hub
// directory for the account's next call: "..\<base>.REP", and while that one
// waits, later ones as "..\<base>.R01" to "..\<base>.R99", imported in that
// order.
inline constexpr int KEPT_REPLY_SLOTS = 100;
std::string keptReplyName(const std::string& baseName, int slot = 0);

// Reply packets refused whole (not an archive that unpacks, over the
// bounds, not made for this hub) are moved into this folder of the hub
// directory for the sysop to look at, named "<stamp>-<base>.REP" (stamp
// "YYYYMMDD-HHMMSS", local time; "-2", "-3"... before the extension when one
// second brings two), so that their names sort by age. Only the newest
// REFUSED_REPLIES_KEPT stay.
inline constexpr const char* REFUSED_REPLY_DIRECTORY = "REFUSED";
inline constexpr int REFUSED_REPLIES_KEPT = 10;
// "..\REFUSED\<stamp>-<base>.REP", or with `copy` above 1 "...-<copy>.REP".
std::string refusedReplyName(const std::string& baseName, const std::string& stamp, int copy = 1);
// True for a name refusedReplyName makes (without its directory).
bool isRefusedReplyName(std::string_view fileName);

}  // namespace hub
