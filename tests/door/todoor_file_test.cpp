#include "door/todoor_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "door/reply_intake.h"
#include "support/import_board.h"

namespace {

using door::DoorRequest;
using testing_support::ImportBoard;
using testing_support::PACKET_ID;
using testing_support::pointerFile;
using testing_support::RecordedScreen;
using testing_support::ReplyPacket;
using testing_support::ReplySpec;

const std::string BEFORE_REPLIES =
    "\nUnZIPping VARHUB.REP....Please Wait....\nUpload Successful!\n\n"
    "Processing REP packet...Please wait...\n";

// What the caller sees for a control message Nina sends about a conference.
std::string shown(const std::string& verdict, const std::string& command,
                  const std::string& result = "") {
  return verdict + "From: Nina Kestrel                   To: Dorvex\nSubj: " + command + "\n" +
         result;
}
std::string importing(const std::string& label) {
  return "\nImporting message into " + label + ":\n";
}

TEST(ToDoorFile, RequestsAreReadLineByLine) {
  using Kind = DoorRequest::Kind;
  const std::vector<DoorRequest> requests = door::readDoorRequests(
      "AREA 0 D\r\n"
      "AREA 1 a\r\n"
      "area 2 pw\n"  // keyword in any case, LF alone
      "AREA 3 gk\r\n"
      "AREA 4 Dap\r\n"  // a drop whatever else it says
      "AREA 5 w\r\n"    // neither: ignored
      "AREA 6\r\n"
      "AREA x D\r\n"
      "AREA -1 D\r\n"
      "\tAREA   7   D  \r\n"  // blanks around
      "RESET 8\r\n"
      "RESET 9 25\r\n"
      "RESET 10 many\r\n"
      "RESET\r\n"
      "KEYWORD modem\r\n"
      "ATTACH file.zip\r\n"
      "\r\n"
      "AREA 11 D");  // no line end at the end
  struct Expected {
    Kind kind;
    long conference;
    std::int64_t back;
  } expected[] = {
      {Kind::DROP, 0, -1},  {Kind::ADD, 1, -1},   {Kind::ADD, 2, -1},
      {Kind::ADD, 3, -1},   {Kind::DROP, 4, -1},  {Kind::DROP, 7, -1},
      {Kind::RESET, 8, -1}, {Kind::RESET, 9, 25}, {Kind::DROP, 11, -1},
  };
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].kind, expected[i].kind) << i;
    EXPECT_EQ(requests[i].conference, expected[i].conference) << i;
    EXPECT_EQ(requests[i].back, expected[i].back) << i;
  }
}

// Each request is the control message that makes the change, with its
// verdict and its lines on the screen.
TEST(ToDoorFile, RequestsAreCarriedOutAsControlMessages) {
  hostfixture::HostBoard board = testing_support::standardBoard();
  board.access(1, 5).setSelected(0);
  ImportBoard hub(board);
  RecordedScreen screen;
  hub.deliver(ReplyPacket(PACKET_ID), {{"todoor.ext",
                                        "AREA 2 D\r\n"   // Handles Allowed Here
                                        "AREA 4 a\r\n"   // No Private, dropped before
                                        "RESET 0 1\r\n"  // General: one message back
                                        "AREA 1 D\r\n"   // Members Only: not a member
                                        "AREA 3 D\r\n"   // Network Echo: posting from 50
                                        "AREA 5 D\r\n"   // no such conference
                                        "TWIT Oskar\r\n"}});
  door::importReplyPacket();

  EXPECT_EQ(screen.text(),
            BEFORE_REPLIES +
                shown(importing("Handles Allo"), "Drop", "Conference # 3 is dropped\n") +
                shown(importing("No Private"), "Add", "Conference # 5 is added\n") +
                shown(importing("General"), "Reset 2", "Last message read pointer set to 2\n") +
                shown("\nThat is a PRIVATE message conference!\n", "Drop") +
                shown("\nYour security level isn't high enough to import this message into "
                      "Network Echo:\n",
                      "Drop"));
  EXPECT_EQ(hub.access(1, 3).selected(), 0);
  EXPECT_EQ(hub.access(1, 5).selected(), 1);
  EXPECT_EQ(hub.access(1, 5).lastRead(), hub.conference(5).highMessage());
  EXPECT_EQ(hub.access(1, 1).lastRead(), 2);
  EXPECT_EQ(hub.access(1, 1).selected(), 1);
  EXPECT_EQ(hub.access(1, 2).selected(), 1);
  EXPECT_EQ(hub.access(1, 4).selected(), 1);
  // Nothing was posted, and nothing went to the callers log.
  EXPECT_EQ(hub.conference(1).highMessage(), 3);
  EXPECT_EQ(hub.callersLog(), "");
}

// The pointer file first, then the replies, then the requests; none of it
// when the reply file is not this hub's.
TEST(ToDoorFile, RequestsComeAfterThePointerFileAndTheReplies) {
  ReplySpec reply;
  reply.from = "Nina Kestrel";
  const std::map<std::string, std::string> more = {
      {std::string(PACKET_ID) + ".PTR", pointerFile({1, 0, 0, 0, 0})},
      {"TODOOR.EXT", "RESET 0 0\r\nAREA 2 D\r\n"}};
  {
    ImportBoard hub;
    RecordedScreen screen;
    ReplyPacket packet(PACKET_ID);
    packet.add(reply);
    hub.deliver(packet, more);
    door::importReplyPacket();
    // Back 0 from the newest, the reply this packet posted.
    EXPECT_EQ(hub.conference(1).highMessage(), 4);
    EXPECT_EQ(hub.access(1, 1).lastRead(), 4);
    EXPECT_EQ(hub.access(1, 3).selected(), 0);
  }
  {
    ImportBoard hub;
    RecordedScreen screen;
    ReplyPacket otherHub("OTHERHUB");
    otherHub.add(reply);
    std::map<std::string, std::string> members = more;
    members.emplace(std::string(PACKET_ID) + ".MSG", otherHub.msg());
    hub.deliverMembers(members);
    door::importReplyPacket();
    EXPECT_TRUE(screen.text().ends_with("\nImproper REP file format!!!\n\n")) << screen.text();
    EXPECT_EQ(hub.access(1, 1).lastRead(), 1);  // the pointer file still counts
    EXPECT_EQ(hub.access(1, 3).selected(), 1);
  }
}

// TODOOR.EXT is read as far as 64 KiB; a line the limit cuts is not carried
// out, since its start may say something else than the whole line does
// ("RESET 0 2" cut to "RESET 0" would send the pointer back to the start).
TEST(ToDoorFile, ALineCutByTheSizeLimitIsNotCarriedOut) {
  struct Case {
    const char* what;
    std::size_t cutAfter;  // bytes of "RESET 0 2" within the limit
    std::int32_t lastRead;
  } cases[] = {
      {"cut after RESET 0", 7, 3},
      {"cut after RESET", 5, 3},
      {"whole up to its line end", 9, 1},
  };
  for (const auto& c : cases) {
    constexpr std::size_t LIMIT = 64 * 1024;
    // Lines the door passes over fill the file up to where the request starts.
    std::string file = "AREA 2 D\r\n";
    while (file.size() < LIMIT - c.cutAfter) {
      file += std::string(std::min<std::size_t>(60, LIMIT - c.cutAfter - file.size() - 1), 'x');
      file += "\n";
    }
    file += "RESET 0 2\r\nAREA 4 D\r\n";
    ASSERT_EQ(file.find("RESET"), LIMIT - c.cutAfter) << c.what;

    ImportBoard hub;
    RecordedScreen screen;
    hub.deliver(ReplyPacket(PACKET_ID),
                {{std::string(PACKET_ID) + ".PTR", pointerFile({3})}, {"TODOOR.EXT", file}});
    door::importReplyPacket();
    EXPECT_EQ(hub.access(1, 3).selected(), 0) << c.what;  // the first line holds
    EXPECT_EQ(hub.access(1, 1).lastRead(), c.lastRead) << c.what << screen.text();
    EXPECT_EQ(hub.access(1, 5).selected(), 1) << c.what;  // past the limit
  }
}

}  // namespace
