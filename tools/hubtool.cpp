// hubtool: the sysop's handle on the hub's files.
//
//   hubtool roster list|add [--force] NAME|remove NAME|set-main [--force] DIR|set-id ID
//   hubtool [--main DIR] show system|conferences|users|messages CONF
//   hubtool info show|set name|city|phone|sysop VALUE
//   hubtool settings [init]
//   hubtool demo DIR
//   hubtool exchange add|remove|list|passwd|config|serve ... (tools/hub_exchange.h)
//   hubtool status [--json | --html FILE]
//   hubtool compress IN OUT | expand IN OUT | crc32 TEXT
//   hubtool --help | --version
//
// The roster, info and show commands work on the hub in the current
// directory: the roster is its VARNOK.DAT, the board's description for
// offline readers its HUBINFO.CFG, and the host's main directory comes from
// the roster unless --main names it.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/shared_file.h"
#include "hostdata/system_tables.h"
#include "hostdata/text_codec.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"
#include "hub/hub_files.h"
#include "hub/hub_info.h"
#include "hub/hub_roster.h"
#include "hub/program_start.h"
#include "hub/version.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "tools/demo_hub.h"
#include "tools/hub_exchange.h"
#include "tools/host_fixture.h"
#include "tools/settings_command.h"
#include "tools/hub_status.h"

namespace {

constexpr int EXIT_USAGE = 2;
using hub::ROSTER_FILE;

// Prints the reason with the program's prefix on standard error and gives 1, the 'refused or
// failed' exit code, so a caller can write `return fail(...)` in one step.
int fail(const std::string& message) {
  std::fprintf(stderr, "hubtool: %s\n", message.c_str());
  return 1;
}

// ---------------------------------------------------------------------------
// Codec and CRC
// ---------------------------------------------------------------------------

// A block of bytes that are not cleared first: the codec commands fill only
// what they produce, and clearing a worst-case buffer of megabytes would cost
// more than the coding itself.
struct ByteBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  // The count of bytes that mean something. The allocation behind `bytes` can be larger, as after
  // readFile shrinks it to the length read.
  std::size_t size = 0;
};

// Asks for at least one byte so that a zero-sized block still owns an allocation, while `size`
// stays 0. make_unique_for_overwrite leaves the bytes indeterminate; they must be written before
// they are read.
ByteBlock uninitialisedBlock(std::size_t size) {
  return {std::make_unique_for_overwrite<std::uint8_t[]>(size > 0 ? size : 1), size};
}

// Reads the whole file into one block. It gives nullopt when the file cannot be opened or when the
// stream reports an error, so a partly read file is never returned as if it were whole.
std::optional<ByteBlock> readFile(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return std::nullopt;
  // Sized from the file's length, grown should it turn out longer.
  std::error_code unknown;
  std::uintmax_t expected = std::filesystem::file_size(path, unknown);
  // The one byte of slack lets the loop stop without growing the block. For a 1000-byte file the
  // block is 1001 bytes: the first fread gets 1000, and the next asks for 1 and gets 0. Without
  // the slack, length would equal size and the block would double to 2000 for nothing.
  ByteBlock block = uninitialisedBlock(unknown ? 65536 : static_cast<std::size_t>(expected) + 1);
  std::size_t length = 0;
  for (;;) {
    // Grows by doubling and copies only the `length` bytes already read. With an unknown size the
    // block goes 65536, 131072, 262144 and so on.
    if (length == block.size) {
      ByteBlock larger = uninitialisedBlock(block.size * 2);
      std::memcpy(larger.bytes.get(), block.bytes.get(), length);
      block = std::move(larger);
    }
    std::size_t got = std::fread(block.bytes.get() + length, 1, block.size - length, in);
    // fread gives 0 both at end of file and on an error; ferror below tells the two apart.
    if (got == 0) break;
    length += got;
  }
  // The error flag is taken before the stream is closed, since the stream cannot be asked once it
  // is closed.
  bool failed = std::ferror(in) != 0;
  platform::closeStream(in);
  if (failed) return std::nullopt;
  // Only the bytes actually read count from here on; the rest of the allocation is never looked
  // at.
  block.size = length;
  return block;
}

// Reads all of the input, codes it in one call into a single output block, then writes exactly the
// bytes the codec reported. `compress` chooses compressText over expandText.
int runCodec(bool compress, const char* inPath, const char* outPath) {
  auto input = readFile(inPath);
  if (!input) return fail(std::string("cannot read ") + inPath + ": " + std::strerror(errno));
  auto work = std::make_unique<hostdata::CodecWorkArea>();
  ByteBlock output;
  if (compress) {
    // The block is sized by compressedBound for the input's length, so compressText always has
    // room. `output.size` is then replaced by the length it actually produced.
    output = uninitialisedBlock(hostdata::compressedBound(input->size));
    output.size = hostdata::compressText(*work, input->bytes.get(), input->size, output.bytes.get(),
                                         output.size);
  } else {
    // The expander reads back what it has written (its window is the output
    // itself), so the whole output is one block, sized for the most any
    // stream can give: a 15-bit match makes 17 bytes, under ten bytes per
    // byte. The block is not cleared, so pages never written cost nothing.
    output = uninitialisedBlock(input->size * 10 + 64);
    // As with compression, the block's capacity goes in and the count expandText returns comes out
    // as the length to write.
    output.size = hostdata::expandText(*work, input->bytes.get(), input->size, output.bytes.get(),
                                       output.size);
  }
  // Only `output.size` bytes are written, so the unwritten, uncleared tail of the block never
  // reaches the file.
  if (!hostfixture::writeWholeFile(outPath, output.bytes.get(), output.size)) {
    return fail(std::string("cannot write ") + outPath + ": " + std::strerror(errno));
  }
  return 0;
}

int crc32Command(const char* text) {
  // Zero-padded, upper-case, eight digits: a CRC of 0x1F prints as 0000001F.
  std::printf("%08lX\n", static_cast<unsigned long>(hostdata::crc32String(text)));
  return 0;
}

// ---------------------------------------------------------------------------
// Roster
// ---------------------------------------------------------------------------

// Reads VARNOK.DAT; a missing roster reads as an empty one.
bool loadRoster(hub::HubRoster& roster, bool* exists) {
  // The roster is reset first, so every return, including the one for a missing file, leaves an
  // empty roster rather than stale data.
  roster = hub::HubRoster{};
  *exists = false;
  std::FILE* stream = hostdata::openShared(ROSTER_FILE, "rb", hostdata::SHARE_DENY_NONE);
  // When the open fails, the result is true only if the file is absent, which reads as an empty
  // roster. A file that exists but will not open gives false. In both cases `exists` stays false.
  if (stream == nullptr) return !platform::fileExists(ROSTER_FILE);
  *exists = true;
  std::size_t got = hostdata::lockedRead(roster.bytes.data(), 1, roster.bytes.size(), stream);
  platform::closeStream(stream);
  // Anything other than exactly SIZE bytes counts as failure, so a short or truncated VARNOK.DAT
  // is refused rather than half read. rosterCommand turns that into its 'not a roster of N bytes'
  // message.
  return got == roster.bytes.size();
}

bool saveRoster(const hub::HubRoster& roster) {
  std::FILE* stream = hostdata::openOrCreateShared(ROSTER_FILE, hostdata::SHARE_DENY_NONE);
  if (stream == nullptr) return false;
  // The image is written as one item of its full size, so a count of 1 means every byte went out.
  bool ok = hostdata::lockedWrite(roster.bytes.data(), roster.bytes.size(), 1, stream) == 1;
  // The close result is required too, so a write that fails only when flushed still counts as a
  // failure.
  return platform::closeStream(stream) && ok;
}

// A packet identifier names files (ID.QWK, ID.REP, ID.PTR): letters, digits,
// '-' and '_' only, so it can never lead anywhere but the hub directory.
bool validPacketId(const std::string& id) {
  // For example, "HUB-1" and "MY_HUB" pass. "MY.HUB" fails on the '.', and "HUBNAME12", at nine
  // characters, fails on length.
  if (id.empty() || id.size() > 8) return false;
  for (unsigned char c : id) {
    // Each char is passed as unsigned char so that bytes above 127 are valid arguments to isalnum.
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// The board's files without which neither the door nor the builder can
// start (neither ever makes one), as they are named below the main
// directory. ALIAS.IDX is needed too where the board has aliases, which
// the start-up finds out.
constexpr const char* BOARD_FILES[] = {"\\SYSDAT1.DAT",      "\\MWORK\\MCONF.DAT",
                                       "\\MWORK\\FAREA.DAT", "\\MWORK\\USERS.DAT",
                                       "\\MWORK\\USERS.SUP", "\\MWORK\\USERS.IDX"};

// The board files `directory` lacks, as a list for a message ("" when it has
// them all).
std::string missingBoardFiles(const std::string& directory) {
  // A file is tested by plain concatenation of `directory` and the listed path, which starts with
  // a backslash. "C:\BBS" therefore looks for "C:\BBS\SYSDAT1.DAT".
  std::string missing;
  for (const char* file : BOARD_FILES) {
    if (platform::fileExists(directory + file)) continue;
    // Drops the leading backslash and shows the rest with slashes, so a missing MWORK\USERS.IDX is
    // listed as "MWORK/USERS.IDX".
    std::string shown = file + 1;
    for (char& c : shown) c = c == '\\' ? '/' : c;
    missing += (missing.empty() ? "" : ", ") + shown;
  }
  return missing;
}

std::string upperCased(std::string text) {
  return hostdata::upperCase(text);
}

// Why the builder could not use `name` for a packet the door will send, or
// "" when it can: the builder finds the account by the exact name (or
// alias, where the board has aliases), but the door names the packet after
// the user record's name, so only that name, spelled as the board spells
// it, makes a packet that is ever collected.
std::string boardObjection(const std::string& mainDirectory, const std::string& name) {
  // The main directory must be set before the host files are opened, since the opening reads from
  // it.
  hostdata::setMainDirectory(mainDirectory);
  hostdata::openHostFiles();  // ends with the library's message when the board is unusable
  const bool aliases = hostdata::currentSystemData().aliasesEnabled() != 0;
  // The lookup key is the CRC-32 of the exact bytes of the name, so any difference in letter case
  // gives another key and no match here. -1 means no record.
  const long found = hostdata::findUser(hostdata::crc32String(name.c_str()));
  if (found != -1) {
    hostdata::readUser(found);
    const std::string spelling = hostdata::currentUser().name();
    // A found record whose own name is spelled differently is reported as the name being that
    // user's alias.
    if (spelling == name) return "";
    return "\"" + name + "\" is the alias of \"" + spelling +
           "\": the roster takes the user's name, which names the packet the door sends";
  }
  // When there is no exact hit, every record from 1 to userCount is scanned for a case-blind
  // match, to suggest the board's spelling. The first match wins. For "john smith" against a
  // record named "JOHN SMITH", the message suggests "JOHN SMITH". Aliases are compared only when
  // the board has them enabled.
  const std::string wanted = upperCased(name);
  for (long n = 1; n <= hostdata::userCount(); ++n) {
    hostdata::readUser(n);
    const hostdata::UserRecord& user = hostdata::currentUser();
    const std::string spelling = user.name();
    if (upperCased(spelling) == wanted ||
        (aliases && !user.alias().empty() && upperCased(user.alias()) == wanted)) {
      return "the board spells no user \"" + name + "\": did you mean \"" + spelling +
             "\"? (roster names are matched exactly, letter case included)";
    }
  }
  // No spelling of the name, or of an alias, matched any user.
  return "\"" + name + "\" is not a user of the board in " + hostdata::mainDirectory() +
         " (--force puts the name on the roster all the same, for a user the board will have)";
}

// Takes `args` by value because the --force words are erased from it in place.
int rosterCommand(std::vector<std::string> args) {
  hub::HubRoster roster;
  bool exists = false;
  // A roster file of the wrong size stops every verb, list included, before anything is printed or
  // changed.
  if (!loadRoster(roster, &exists)) {
    return fail(std::string(ROSTER_FILE) + " is not a roster of " +
                std::to_string(hub::HubRoster::SIZE) + " bytes");
  }
  // main passes at least one word here, since it calls this only when a word follows "roster".
  const std::string verb = args[0];
  // --force takes a name or a directory that cannot be checked, or that the
  // board does not have yet.
  bool force = false;
  if (verb == "add" || verb == "set-main") {
    // Removes every "--force" after the verb, wherever it stands. ["add", "--force", "Ann"] and
    // ["add", "Ann", "--force"] both end up as ["add", "Ann"] with force set. Only add and
    // set-main take it; for other verbs it stays in args and makes the count wrong.
    for (auto it = args.begin() + 1; it != args.end();) {
      if (*it == "--force") {
        force = true;
        it = args.erase(it);
      } else {
        ++it;
      }
    }
  }

  // "list" takes nothing after it. "list x" goes on to the count check and then to the final else
  // branch, which reports wrong usage.
  if (verb == "list" && args.size() == 1) {
    if (!exists) std::printf("(no %s here yet: the roster is empty)\n", ROSTER_FILE);
    std::printf("Main directory: %s\nPacket id:      %s\n", roster.mainDirectory().c_str(),
                roster.packetId().c_str());
    int used = 0;
    for (std::size_t i = 0; i < hub::HubRoster::ACCOUNT_COUNT; ++i) {
      std::string name = roster.accountName(i);
      if (name.empty()) continue;
      // The column header is printed only before the first used slot, so an empty roster shows
      // just the totals.
      if (used++ == 0) std::printf("\nSlot  Packet    Account\n");
      // Slots are shown counting from 1. The packet column is the CRC-32 of the account name,
      // worked out the same way as the packet column that `show users` prints for board users.
      std::printf("%4zu  %08lX  %s\n", i + 1,
                  static_cast<unsigned long>(hostdata::crc32String(name.c_str())), name.c_str());
    }
    std::printf("\n%d of %zu slots used\n", used, hub::HubRoster::ACCOUNT_COUNT);
    return 0;
  }

  // Every other verb takes exactly one value. Any other count returns -1, which main turns into
  // the usage text and exit code 2.
  if (args.size() != 2) return -1;
  const std::string& value = args[1];
  if (verb == "add") {
    if (value.empty() || value.size() > hub::HubRoster::ACCOUNT_WIDTH - 1) {
      return fail("account names are 1 to 30 characters: \"" + value + "\"");
    }
    // One pass does two jobs: it refuses an exact duplicate and remembers the lowest empty slot.
    // The comparison is byte for byte, so "Ann" and "ANN" can both be present.
    std::optional<std::size_t> free;
    for (std::size_t i = 0; i < hub::HubRoster::ACCOUNT_COUNT; ++i) {
      std::string name = roster.accountName(i);
      if (name == value) return fail("\"" + value + "\" is already on the roster");
      if (name.empty() && !free) free = i;
    }
    if (!free) return fail("the roster is full (200 accounts)");
    // With no main directory the name is added unchecked, with only a warning. --force skips the
    // warning as well as the checks.
    if (!force && roster.mainDirectory().empty()) {
      std::fprintf(stderr,
                   "hubtool: the roster names no main directory yet, so \"%s\" is not checked "
                   "against the board's users (hubtool roster set-main DIR first)\n",
                   value.c_str());
    } else if (!force) {
      // The board files are checked before boardObjection because opening the host files ends the
      // program on an unusable board. Checking first gives a hubtool message that also names
      // --force.
      const std::string missing = missingBoardFiles(roster.mainDirectory());
      if (!missing.empty()) {
        return fail("the roster's main directory " + roster.mainDirectory() +
                    " does not hold the board's files (no " + missing +
                    "), so there is nothing to check \"" + value +
                    "\" against (--force adds it unchecked)");
      }
      const std::string objection = boardObjection(roster.mainDirectory(), value);
      if (!objection.empty()) return fail(objection);
    }
    // The first free slot is used, so a slot emptied by remove is filled again before any later
    // one.
    roster.setAccountName(*free, value);
  } else if (verb == "remove") {
    // Every slot that holds exactly this name is cleared, not only the first.
    bool found = false;
    for (std::size_t i = 0; i < hub::HubRoster::ACCOUNT_COUNT; ++i) {
      if (roster.accountName(i) == value) {
        roster.setAccountName(i, "");
        found = true;
      }
    }
    if (!found) return fail("\"" + value + "\" is not on the roster");
  } else if (verb == "set-main") {
    if (value.empty() || value.size() > hub::HubRoster::DIRECTORY_WIDTH - 1) {
      return fail("the main directory must be 1 to 80 characters");
    }
    // The list is made even under --force, but it refuses only without it.
    const std::string missing = missingBoardFiles(value);
    if (!force && !missing.empty()) {
      return fail(value + " does not hold the board's files (no " + missing +
                  "): --force sets it all the same");
    }
    roster.setMainDirectory(value);
  } else if (verb == "set-id") {
    std::string id = value;
    // The id is upper-cased before it is checked, so "hub1" is stored as "HUB1". The error message
    // shows the value as the user typed it.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!validPacketId(id)) {
      return fail("a packet id is 1 to 8 letters, digits, '-' or '_': \"" + value + "\"");
    }
    roster.setPacketId(id);
  } else {
    return -1;
  }
  // Only the verbs that changed the roster get here. Every refusal returns earlier, leaving
  // VARNOK.DAT untouched.
  if (!saveRoster(roster)) return fail(std::string("cannot write ") + ROSTER_FILE);
  return 0;
}

// ---------------------------------------------------------------------------
// Board description (HUBINFO.CFG)
// ---------------------------------------------------------------------------

int infoCommand(const std::vector<std::string>& args) {
  // The current description is read first, so `set` rewrites the file with every other field
  // unchanged.
  hub::HubInfo info = hub::readHubInfo("");
  if (args.size() == 1 && args[0] == "show") {
    if (!platform::fileExists(hub::HUB_INFO_FILE)) {
      std::printf("(no %s here yet: every field is empty)\n", hub::HUB_INFO_FILE);
    }
    std::printf("Board name: %s\nCity:       %s\nPhone:      %s\nSysop:      %s\n",
                info.boardName.c_str(), info.city.c_str(), info.phone.c_str(), info.sysop.c_str());
    if (info.boardName.empty()) {
      std::printf("\nWithout a board name, packets name the board by the packet id.\n");
    }
    return 0;
  }
  if (args.size() != 3 || args[0] != "set") return -1;
  const std::string& field = args[1];
  const std::string& value = args[2];
  // The field name selects which member gets the value. An unknown field leaves nullptr and
  // reports wrong usage.
  std::string* target = field == "name"    ? &info.boardName
                        : field == "city"  ? &info.city
                        : field == "phone" ? &info.phone
                        : field == "sysop" ? &info.sysop
                                           : nullptr;
  if (target == nullptr) return -1;
  // The limit counts bytes, so a multi-byte UTF-8 character uses more than one. An empty value
  // passes and clears the field.
  if (value.size() > hub::HUB_INFO_WIDTH) {
    return fail("a " + field + " is at most " + std::to_string(hub::HUB_INFO_WIDTH) +
                " characters");
  }
  for (unsigned char c : value) {
    // Rejects bytes below 32 and the byte 127. Bytes from 128 up pass.
    if (c < 32 || c == 127) return fail("a " + field + " may not hold control characters");
  }
  *target = value;
  if (!hub::writeHubInfo("", info)) {
    return fail(std::string("cannot write ") + hub::HUB_INFO_FILE);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Show
// ---------------------------------------------------------------------------

int showSystem() {
  // Prints from host files that showCommand has already opened; it opens nothing of its own.
  const hostdata::SystemData& system = hostdata::currentSystemData();
  std::printf("Main directory:         %s\n", hostdata::mainDirectory().c_str());
  std::printf("Messages posted:        %u\n", system.postedCount());
  std::printf("Private read security:  %d\n", system.privateReadSecurity());
  std::printf("Aliases enabled:        %s\n", system.aliasesEnabled() != 0 ? "yes" : "no");
  std::printf("Conferences:            %ld\n", hostdata::conferenceCount());
  std::printf("File areas:             %ld\n", hostdata::fileAreaCount());
  std::printf("Users:                  %ld\n", hostdata::userCount());
  std::printf("Supplement record size: %zu bytes\n", hostdata::supplementSize());
  return 0;
}

int showConferences() {
  hostdata::openConferences();
  long count = hostdata::countConferences();
  std::printf("%4s  %-25s %4s  %4s  %-5s  %8s  %4s  %s\n", "Conf", "Name", "Read", "Post", "Flags",
              "High msg", "Msgs", "Description");
  for (long c = 1; c <= count; ++c) {
    hostdata::readConference(c);
    const hostdata::ConferenceRecord& conf = hostdata::currentConference();
    std::string flags;
    flags += conf.privateConference() != 0 ? 'P' : '-';
    flags += conf.networked() != 0 ? 'N' : '-';
    flags += conf.aliasesAllowed() != 0 ? 'A' : '-';
    flags += conf.noPrivate() != 0 ? 'X' : '-';
    // Each conference's header file is opened only to count its messages, and closed again before
    // the next conference is read.
    hostdata::openMessageHeaders(c);
    long messages = hostdata::countMessageHeaders();
    hostdata::closeMessageHeaders();
    // The name is cut to 25 characters by the %-25.25s precision, so a long name never shifts the
    // columns after it.
    std::printf("%4ld  %-25.25s %4d  %4d  %-5s  %8d  %4ld  %s\n", c, conf.name().c_str(),
                conf.readSecurity(), conf.postSecurity(), flags.c_str(), conf.highMessage(),
                messages, conf.description().c_str());
  }
  hostdata::closeConferences();
  std::printf(
      "\nFlags: P private (members only), N networked, A aliases allowed, "
      "X no private messages\n");
  return 0;
}

int showUsers() {
  long count = hostdata::userCount();
  std::printf("%4s  %-26s %-20s %5s  %-3s  %6s  %-8s  %s\n", "Rec", "Name", "Alias", "Sec", "Net",
              "Posted", "Packet", "Selected");
  for (long n = 1; n <= count; ++n) {
    hostdata::readUser(n);
    hostdata::readUserSupplement(n);
    const hostdata::UserRecord& user = hostdata::currentUser();
    std::string selected;
    // The supplement holds one entry per conference. The list shows each selected conference
    // counting from 1, marked 'm' where the user is a member, for example "1,3m". With none
    // selected it shows "-".
    const auto& entries = hostdata::currentSupplement().conferences;
    for (std::size_t c = 0; c < entries.size(); ++c) {
      if (entries[c].selected() == 0) continue;
      if (!selected.empty()) selected += ',';
      selected += std::to_string(c + 1);
      if (entries[c].member() != 0) selected += 'm';
    }
    std::string name = user.name();
    std::printf("%4ld  %-26.26s %-20.20s %5d  %-3s  %6u  %08lX  %s\n", n, name.c_str(),
                user.alias().c_str(), user.securityLevel(), user.networkNode() != 0 ? "yes" : "no",
                user.messagesPosted(),
                static_cast<unsigned long>(hostdata::crc32String(name.c_str())),
                selected.empty() ? "-" : selected.c_str());
  }
  std::printf(
      "\nSelected: the conferences in the user's packet; m = member of a private "
      "conference\n");
  return 0;
}

int showMessages(long conference) {
  // The number is checked against the board's count before any file is opened, so 0, negative
  // numbers and numbers past the end are refused with the count shown.
  if (conference < 1 || conference > hostdata::conferenceCount()) {
    return fail("no conference " + std::to_string(conference) + " (the board has " +
                std::to_string(hostdata::conferenceCount()) + ")");
  }
  // If the text file does not open, the listing still goes on, with "?" in the Text column for
  // every message.
  std::FILE* text = hostdata::openShared(hostdata::messageFileName(conference, "TXT"), "rb",
                                         hostdata::SHARE_DENY_NONE);
  hostdata::openMessageHeaders(conference);
  long count = hostdata::countMessageHeaders();
  std::printf("%5s  %6s  %-14s %-20s %-20s %-5s  %-6s %5s  %s\n", "Rec", "Number", "Date", "From",
              "To", "Flags", "Ref", "Text", "Subject");
  for (long n = 1; n <= count; ++n) {
    hostdata::readMessageHeader(n);
    const hostdata::MessageHeader& h = hostdata::currentHeader();
    std::string flags;
    flags += h.privateMessage() != 0 ? 'P' : '-';
    flags += h.received() != 0 ? 'R' : '-';
    flags += h.replied() != 0 ? '*' : '-';
    flags += h.deleted() != 0 ? 'D' : '-';
    std::string stored = "?";
    std::uint8_t fields[hostdata::TEXT_RECORD_HEADER];
    // The header's textOffset leads to the text record. The first 16-bit field is shown as the
    // stored byte count, with 'z' added when the second field is the compressed method, as in
    // "312z". Any failed seek or read leaves "?".
    if (text != nullptr && std::fseek(text, h.textOffset(), SEEK_SET) == 0 &&
        hostdata::lockedRead(fields, sizeof fields, 1, text) == 1) {
      stored = std::to_string(hostdata::getU16(fields)) +
               (hostdata::getU16(fields + 2) == hostdata::METHOD_COMPRESSED ? "z" : "");
    }
    std::printf("%5ld  %6d  %-14.14s %-20.20s %-20.20s %-5s  %-6d %5s  %s\n", n, h.number(),
                h.dateTime().c_str(), h.from().c_str(), h.to().c_str(), flags.c_str(),
                h.reference(), stored.c_str(), h.subject().c_str());
  }
  hostdata::closeMessageHeaders();
  // The text stream is closed only if it was opened.
  if (text != nullptr) platform::closeStream(text);
  std::printf(
      "\nFlags: P private, R received, * replied to, D deleted. Text: stored bytes, "
      "z = compressed\n");
  return 0;
}

// The main directory comes from --main when given. Otherwise it comes from a roster that must
// exist, read whole, and name one.
int showCommand(const std::vector<std::string>& args, const std::optional<std::string>& main) {
  std::string directory;
  if (main) {
    directory = *main;
  } else {
    hub::HubRoster roster;
    bool exists = false;
    if (!loadRoster(roster, &exists) || !exists || roster.mainDirectory().empty()) {
      return fail("no host main directory: give --main DIR, or run in a hub directory whose " +
                  std::string(ROSTER_FILE) + " names one (hubtool roster set-main DIR)");
    }
    directory = roster.mainDirectory();
  }
  const std::string& what = args[0];
  // The argument count is checked per subcommand before the host files are opened, so a wrong call
  // never touches the board.
  bool known =
      (args.size() == 1 && (what == "system" || what == "conferences" || what == "users")) ||
      (args.size() == 2 && what == "messages");
  if (!known) return -1;
  long conference = 0;
  if (what == "messages") {
    char* end = nullptr;
    conference = std::strtol(args[1].c_str(), &end, 10);
    // The whole word must be a number: "3x" and "" are refused here with exit code 2. "-1" parses
    // and is then refused by the range check in showMessages, with exit code 1.
    if (end == args[1].c_str() || *end != '\0') {
      std::fprintf(stderr, "hubtool: not a conference number: %s\n", args[1].c_str());
      return -1;
    }
  }

  // The host is opened only after every argument has passed, and it must be opened before any show
  // function runs.
  hostdata::setMainDirectory(directory);
  hostdata::openHostFiles();  // ends with the library's message when the board is unusable
  if (what == "system") return showSystem();
  if (what == "conferences") return showConferences();
  if (what == "users") return showUsers();
  return showMessages(conference);
}

// Help goes to standard output with exit code 0; after wrong usage the same text goes to standard
// error.
void usage(std::FILE* to) {
  std::fputs(
      "usage: hubtool COMMAND [ARGUMENTS]\n"
      "  roster list             show VARNOK.DAT, the hub roster in this directory\n"
      "  roster add [--force] NAME\n"
      "                          put an account on the roster: a user's name exactly\n"
      "                          as the board spells it, up to 30 characters (checked\n"
      "                          against the board once the main directory is set;\n"
      "                          --force takes a name the board does not have)\n"
      "  roster remove NAME      take an account off the roster\n"
      "  roster set-main [--force] DIR\n"
      "                          set the board's main directory (up to 80 characters;\n"
      "                          it must hold the board's files unless --force)\n"
      "  roster set-id ID        set the packet identifier (up to 8 letters or digits)\n"
      "  info show               show HUBINFO.CFG, the board as offline readers see it\n"
      "  info set name|city|phone|sysop VALUE\n"
      "                          set the board's name, city, phone or sysop name (up to\n"
      "                          80 characters; an empty VALUE clears the field)\n"
      "  [--main DIR] show system|conferences|users\n"
      "  [--main DIR] show messages CONF\n"
      "                          print the board's data as the hub sees it; the main\n"
      "                          directory comes from VARNOK.DAT unless --main gives it\n"
      "  settings                show the hub's settings in force and where each comes\n"
      "                          from (environment, varnok.conf line, default)\n"
      "  settings init           write varnok.conf with every setting at its default\n"
      "  demo DIR                make a demo hub with a small board in DIR\n"
      "  status [--json | --html FILE]\n"
      "                          every account: last contact, packet waiting,\n"
      "                          messages in and out, last refusal (EVENTS.LOG);\n"
      "                          as JSON, or as a web page with a chart\n",
      to);
  // The exchange commands' lines sit between the two halves of the text.
  hubtool::exchangeUsage(to);
  std::fputs(
      "  compress IN OUT         compress a file with the message-base text codec\n"
      "  expand IN OUT           expand a file made by compress (a raw codec stream)\n"
      "  crc32 TEXT              print the CRC-32 of TEXT as eight hexadecimal digits\n"
      "  --help, --version       print this text, or the version\n",
      to);
  std::fputs(
      "\n"
      "The roster, info and show commands work on the hub in the current directory.\n"
      "Environment: none is read (varnok --help and ostrel --help list the door's\n"
      "and the builder's).\n"
      "Exit codes: 0 done, 1 refused or failed (the reason on standard error),\n"
      "2 wrong usage (an unknown command, or wrong arguments for one).\n",
      to);
}

// The first words of the commands above: a word not among them is named as
// an unknown command; a known one with wrong arguments gets the usage alone
// (after the command's own reason, where it gave one).
bool knownCommand(const std::string& word) {
  // Built once on the first call. main asks only when a command came back with -1, to choose
  // between naming an unknown command and giving the usage alone.
  static const std::set<std::string> COMMANDS = {"roster",   "info",   "show",  "demo",
                                                 "compress", "expand", "crc32", "help"};
  return COMMANDS.count(word) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  hub::startHubProgram("hubtool", hub::SettingsNotes::STANDARD_ERROR);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> main;
  // --main is recognised only as the first two words, and it is removed before dispatch. Only show
  // uses it; the other commands ignore it.
  if (args.size() >= 2 && args[0] == "--main") {
    main = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  // -1 means wrong usage, both when no branch below takes the arguments and when a command returns
  // it.
  int result = -1;
  if (args.empty()) {
    result = -1;
  } else if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    usage(stdout);
    return 0;
  } else if (args.size() == 1 && args[0] == "--version") {
    std::printf("hubtool %s\n", hub::HUB_VERSION);
    return 0;
  } else if (args.size() == 3 && (args[0] == "compress" || args[0] == "expand")) {
    result = runCodec(args[0] == "compress", args[1].c_str(), args[2].c_str());
  } else if (args.size() == 2 && args[0] == "crc32") {
    result = crc32Command(args[1].c_str());
  } else if (args.size() >= 2 && args[0] == "roster") {
    // The command word is dropped, so rosterCommand sees its verb first.
    result = rosterCommand({args.begin() + 1, args.end()});
  } else if (args.size() >= 2 && args[0] == "info") {
    result = infoCommand({args.begin() + 1, args.end()});
  } else if (args.size() >= 2 && args[0] == "exchange") {
    result = hubtool::exchangeCommand({args.begin() + 1, args.end()});
  } else if (args.size() >= 2 && args[0] == "show") {
    result = showCommand({args.begin() + 1, args.end()}, main);
  } else if (!args.empty() && args[0] == "status") {
    result = hubtool::statusCommand({args.begin() + 1, args.end()});
  } else if (args[0] == "settings") {
    result = hubtool::settingsCommand({args.begin() + 1, args.end()});
  } else if (args.size() == 2 && args[0] == "demo") {
    std::string problem = hubtool::makeDemoHub(args[1]);
    // makeDemoHub gives "" on success; otherwise its text becomes the failure message and exit
    // code 1.
    result = problem.empty() ? 0 : fail(problem);
    if (result == 0) std::printf("Demo hub made in %s\n", args[1].c_str());
  }
  if (result == -1) {
    // A known command with wrong arguments gets only the usage, after any reason the command
    // printed itself.
    if (args.empty()) {
      std::fputs("hubtool: no command given\n", stderr);
    } else if (!knownCommand(args[0])) {
      std::fprintf(stderr, "hubtool: unknown command: %s\n", args[0].c_str());
    }
    usage(stderr);
    return EXIT_USAGE;
  }
  return result;
}
