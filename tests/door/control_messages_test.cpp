/*
 * Tests control messages a caller sends to the hub. isControlAddress decides whether an addressee
 * is one of the hub's own names. handleControlMessage reads the reply's subject as a command. It
 * changes the caller's bulletin and new-file flags or a conference's selection and last-read
 * pointer, and reports on the screen. Results are read back through ImportBoard.
 */
#include "door/control_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "support/import_board.h"

namespace {

using testing_support::ImportBoard;
using testing_support::RecordedScreen;

// Only the exact capitalised forms count. All upper case, a longer word, an extra word or an empty
// name do not.
TEST(ControlMessages, TheHubsNamesAfterCapitalising) {
  for (const char* name : {"Qmail", "Dorvex", "Kestrim"}) EXPECT_TRUE(door::isControlAddress(name));
  for (const char* name : {"QMAIL", "Qmailer", "Qmail Hub", "Sysop", ""}) {
    EXPECT_FALSE(door::isControlAddress(name)) << name;
  }
}

// One caller sends command after command for conference 2, whose highest
// message number is 100; each row is the caller's state after the command.
TEST(ControlMessages, CommandsChangeTheCallersSettingsAndPointer) {
  // The caller starts with both flags off and conference 2 unselected at pointer 42. Pointer 7 in
  // conference 1 must survive untouched.
  hostfixture::HostBoard board = testing_support::standardBoard();
  board.users[0].setBulletinsOn(0);
  board.users[0].setNewFilesOn(0);
  board.access(1, 2).setSelected(0);
  board.access(1, 2).setLastRead(42);
  board.access(1, 1).setLastRead(7);
  ImportBoard hub(board);
  RecordedScreen screen;
  const hostdata::UserRecord before = hub.user(1);

  hostdata::ConferenceRecord conference;
  conference.setHighMessage(100);
  struct Step {
    const char* subject;  // as the intake leaves it: trimmed and capitalised
    int bulletins, newFiles, selected, lastRead;
    const char* shown;
  } steps[] = {
      {"Blts On", 1, 0, 0, 42, "Bulletins are now ON\n"},
      {"Blts  On", 1, 0, 0, 42, ""},  // two blanks: no command
      {"Blts Off", 0, 0, 0, 42, "Bulletins are now OFF\n"},
      {"Files On", 0, 1, 0, 42, "New files search is now ON\n"},
      {"FILES OFF", 0, 0, 0, 42, "New files search is now OFF\n"},
      {"Reset 50", 0, 0, 0, 50, "Last message read pointer set to 50\n"},
      {"Reset", 0, 0, 0, 0, "Last message read pointer set to 0\n"},
      {"Reset 500", 0, 0, 0, 100, "Last message read pointer set to 100\n"},
      {"Resetabc", 0, 0, 0, 0, "Last message read pointer set to 0\n"},
      {"Reset   +75", 0, 0, 0, 75, "Last message read pointer set to 75\n"},
      {"Reset -7", 0, 0, 0, 0, "Last message read pointer set to 0\n"},
      {"Reset 99999999999", 0, 0, 0, 100, "Last message read pointer set to 100\n"},
      {"Add", 0, 0, 1, 100, "Conference # 2 is added\n"},
      {"Drop", 0, 0, 0, 100, "Conference # 2 is dropped\n"},
      {"Drop It", 0, 0, 0, 100, ""},
      {"Add 0", 0, 0, 1, 0, "Conf # 2 added and pointer set to 0\n"},
      {"Add -20", 0, 0, 1, 80, "Conf # 2 added and pointer set to 80\n"},
      {"Add 30x", 0, 0, 1, 30, "Conf # 2 added and pointer set to 30\n"},
      {"Add -500", 0, 0, 1, 0, "Conf # 2 added and pointer set to 0\n"},
      {"Add 250", 0, 0, 1, 100, "Conf # 2 added and pointer set to 100\n"},
      {"Address", 0, 0, 1, 0, "Conf # 2 added and pointer set to 0\n"},
      {"Hello There", 0, 0, 1, 0, ""},
  };
  // Steps run in order against the same records, so a rejected command leaves the previous row's
  // values.
  for (const auto& step : steps) {
    door::ReplyHeader reply;
    reply.conference = 2;
    reply.subject = step.subject;
    screen.clear();
    // Reset keeps its number between 0 and 100, after skipping blanks and a leading plus. Both 500
    // and 99999999999 give 100, while -7 and a missing or non-numeric number give 0. Add with a
    // number also selects the conference, and a negative number counts back from 100: -20 gives 80
    // and -500 gives 0.
    door::handleControlMessage(reply, conference);
    EXPECT_EQ(screen.text(), step.shown) << step.subject;
    const hostdata::UserRecord user = hub.user(1);
    EXPECT_EQ(user.bulletinsOn(), step.bulletins) << step.subject;
    EXPECT_EQ(user.newFilesOn(), step.newFiles) << step.subject;
    const hostdata::ConferenceAccess access = hub.access(1, 2);
    EXPECT_EQ(access.selected(), step.selected) << step.subject;
    EXPECT_EQ(access.lastRead(), step.lastRead) << step.subject;
  }

  // Nothing else of the caller's, and nothing of anybody else's, changed.
  hostdata::UserRecord after = hub.user(1);
  // Restoring the two flags the steps changed lets a byte comparison prove nothing else in the
  // record moved.
  after.setBulletinsOn(before.bulletinsOn());
  after.setNewFilesOn(before.newFilesOn());
  EXPECT_EQ(after.bytes, before.bytes);
  // The caller's conference 1 and user 2's conference 2 keep their state.
  EXPECT_EQ(hub.access(1, 1).lastRead(), 7);
  EXPECT_EQ(hub.access(1, 1).selected(), 1);
  EXPECT_EQ(hub.access(2, 2).selected(), 1);
  EXPECT_EQ(hub.access(2, 2).lastRead(), 0);
}

TEST(ControlMessages, AddWithANegativeNumberCountsBackFromTheHighest) {
  ImportBoard hub;
  RecordedScreen screen;
  struct Case {
    std::int32_t high;
    const char* subject;
    std::int32_t lastRead;
  } cases[] = {
      {2147483647, "Add -1", 2147483646},
      {2147483647, "Add -99999999999", 0},
      {0, "Add -1", 0},
      {0, "Reset 5", 0},
  };
  // From 2147483647, Add -1 gives 2147483646, and a number past the 32-bit range stops at 0. With
  // a highest message of 0, every pointer ends at 0.
  for (const auto& c : cases) {
    hostdata::ConferenceRecord conference;
    conference.setHighMessage(c.high);
    door::ReplyHeader reply;
    reply.conference = 1;
    reply.subject = c.subject;
    door::handleControlMessage(reply, conference);
    EXPECT_EQ(hub.access(1, 1).lastRead(), c.lastRead) << c.subject << " with high " << c.high;
  }
}

}  // namespace
