/*
 * Carries out the hub commands that a reply's subject can hold, for the importing caller.
 * handleControlMessage matches the upper-cased subject against fixed commands, turns the caller's
 * bulletin or new-files switch on or off in the user record, or changes the caller's access entry
 * for the reply's conference in the user supplement. It bounds any number taken from the subject
 * by the conference's highest message. Each recognised command confirms itself to the caller in
 * the same colour.
 */
#include "door/control_messages.h"

#include <cstdint>
#include <limits>
#include <string>

#include "door/door_driver.h"
#include "doorkit/output.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"

namespace door {
namespace {

constexpr int COMMAND_COLOUR = 12;

// The signed number at the start of `rest`: blanks skipped, an optional sign,
// digits up to the first other character; 0 when there are none. A number too
// large for 32 bits stops at the largest (or smallest) one, which every
// pointer bound below then brings into range.
std::int32_t numberAfter(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
  std::int64_t value = 0;
  // The running value is held at 2^31 so that digits never overflow; negated, that is exactly the
  // 32-bit minimum, while unsigned it is clamped below: "-99999999999" gives -2147483648 and
  // "99999999999" gives 2147483647.
  constexpr std::int64_t LIMIT = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    value = value * 10 + (rest[i] - '0');
    if (value > LIMIT) value = LIMIT;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    value = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

void setSwitch(bool bulletins, std::int16_t on) {
  hostdata::updateUser(doorCall().userNumber, [&](hostdata::UserRecord& user) {
    if (bulletins) {
      user.setBulletinsOn(on);
    } else {
      user.setNewFilesOn(on);
    }
  });
}

// Sets the caller's entry for conference `index` (0-based); `selected` < 0
// leaves that field alone.
void setAccess(long index, std::int32_t lastRead, bool setPointer, int selected) {
  hostdata::updateUserSupplement(doorCall().userNumber, [&](hostdata::UserSupplement& record) {
    // A reply whose conference number is 0 gives index -1, and too large a number runs past the
    // list; either way the record is written back unchanged.
    if (index < 0 || static_cast<std::size_t>(index) >= record.conferences.size()) return;
    hostdata::ConferenceAccess& entry = record.conferences[static_cast<std::size_t>(index)];
    if (setPointer) entry.setLastRead(lastRead);
    if (selected >= 0) entry.setSelected(static_cast<std::int16_t>(selected));
  });
}

}  // namespace

bool isControlAddress(std::string_view to) {
  return to == "Qmail" || to == "Dorvex" || to == "Kestrim";
}

void handleControlMessage(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference) {
  std::string command = reply.subject;
  hostdata::upperCase(command);
  const std::string_view text = command;
  const std::int32_t high = conference.highMessage();
  // Entries are 0-based while the number shown to the caller is the reply's own.
  const long index = reply.conference - 1;
  const long shown = reply.conference;

  if (text == "BLTS ON" || text == "BLTS OFF") {
    const bool on = text == "BLTS ON";
    setSwitch(true, on ? 1 : 0);
    doorkit::doorPutColored(COMMAND_COLOUR,
                            on ? "Bulletins are now ON\n" : "Bulletins are now OFF\n");
  } else if (text == "FILES ON" || text == "FILES OFF") {
    const bool on = text == "FILES ON";
    setSwitch(false, on ? 1 : 0);
    doorkit::doorPutColored(COMMAND_COLOUR,
                            on ? "New files search is now ON\n" : "New files search is now OFF\n");
  } else if (text.starts_with("RESET")) {
    // The text after "RESET" is read, then clamped to 0..high: "RESET 500" with high 300 sets the
    // pointer to 300.
    std::int32_t n = numberAfter(text.substr(5));
    if (n < 0) n = 0;
    if (n > high) n = high;
    setAccess(index, n, true, -1);
    doorkit::doorSetColor(COMMAND_COLOUR, 0);
    doorkit::doorPrintf("Last message read pointer set to %ld\n", static_cast<long>(n));
  } else if (text == "DROP") {
    setAccess(index, 0, false, 0);
    doorkit::doorSetColor(COMMAND_COLOUR, 0);
    doorkit::doorPrintf("Conference # %ld is dropped\n", shown);
  } else if (text == "ADD") {
    setAccess(index, high, true, 1);
    doorkit::doorSetColor(COMMAND_COLOUR, 0);
    doorkit::doorPrintf("Conference # %ld is added\n", shown);
  } else if (text.starts_with("ADD")) {
    std::int64_t n = numberAfter(text.substr(3));
    // A negative number counts back from the highest message: with high 300, "ADD -20" sets 280
    // and "ADD -500" sets 0; 64 bits keep the sum from overflowing.
    if (n < 0) {
      n += high;
      if (n < 0) n = 0;
    } else if (n > high) {
      n = high;
    }
    setAccess(index, static_cast<std::int32_t>(n), true, 1);
    doorkit::doorSetColor(COMMAND_COLOUR, 0);
    doorkit::doorPrintf("Conf # %ld added and pointer set to %ld\n", shown, static_cast<long>(n));
  }
}

}  // namespace door
