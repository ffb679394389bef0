/*
 * Tests door::importReplyPacket end to end against an ImportBoard fixture: a reply packet is
 * delivered into the work directory, then the import unpacks it, checks the reply file's first
 * block, applies any pointer file and posts each reply to its conference. RecordedScreen captures
 * what the caller sees, so most tests compare the whole screen text with the fixed messages below.
 * Board state such as each conference's high message, last-read pointers, POSTED and the duplicate
 * table shows how far an import went. The cases cover packets refused before any reply is read,
 * conference selection, bad block counts, pointer files, members with paths, hostile archives,
 * unreadable reply files and files left by an earlier packet.
 */
#include "door/reply_intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hub/dupe_table.h"
#include "hub/hub_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/faulty_file_system.h"
#include "support/import_board.h"
#include "support/subprocess.h"

namespace {

using testing_support::ImportBoard;
using testing_support::PACKET_ID;
using testing_support::pointerFile;
using testing_support::RecordedScreen;
using testing_support::ReplyPacket;
using testing_support::ReplySpec;

namespace fs = std::filesystem;

// Screen lines in the order an accepted packet shows them; IMPROPER is what a reply file that
// fails the format check ends with.
const std::string UNPACKING = "\nUnZIPping VARHUB.REP....Please Wait....";
const std::string UPLOADED = "\nUpload Successful!\n\n";
const std::string PROCESSING = "Processing REP packet...Please wait...\n";
const std::string IMPROPER = "\nImproper REP file format!!!\n\n";

// The board conference is one more than this value: the selection test posts a reply given 2 into
// conference 3.
ReplySpec fromNina(std::string subject = "Hello", long conference = 0) {
  ReplySpec wanted;
  wanted.from = "Nina Kestrel";
  wanted.subject = std::move(subject);
  wanted.conference = conference;
  return wanted;
}

// The verdict and display lines of a reply Nina may post into conference 1.
std::string imported(const std::string& label, const std::string& subject,
                     const std::string& to = "All") {
  std::string from = "Nina Kestrel";
  // The From field is padded to 31 characters, and To: follows on the same line.
  from.resize(31, ' ');
  return "\nImporting message into " + label + ":\nFrom: " + from + "To: " + to +
         "\nSubj: " + subject + "\n";
}

// Conference 1 starts with three messages, so two posted replies raise its high message to 5.
TEST(ReplyIntake, APacketIsUnpackedCheckedAndItsRepliesPosted) {
  ImportBoard hub;
  RecordedScreen screen;
  ReplyPacket packet(PACKET_ID);
  packet.add(fromNina("First")).add(fromNina("Second"));
  hub.deliver(packet);
  door::importReplyPacket();

  EXPECT_EQ(screen.text(), UNPACKING + UPLOADED + PROCESSING + imported("General", "First") +
                               imported("General", "Second"));
  // POSTED is created in the node directory and left empty.
  EXPECT_TRUE(fs::exists(hub.dir.file("node1/POSTED")));
  EXPECT_EQ(fs::file_size(hub.dir.file("node1/POSTED")), 0u);
  EXPECT_EQ(hub.conference(1).highMessage(), 5);
  // The duplicate table was stored with both texts' keys.
  EXPECT_EQ(fs::file_size(hub.dupeTableFile()), hub::DupeTable::SIZE);
  // One slot per posted reply, so two replies leave the next slot at 2.
  EXPECT_EQ(hub::dupeTable().nextSlot(), 2u);
}

// Packets turned away before any reply is read: what the screen ends with,
// and whether the import went as far as the format test (POSTED and the
// duplicate table exist only then).
TEST(ReplyIntake, PacketsThatAreNotReplyPacketsForThisHub) {
  // The packet header alone with no replies; the 127-byte case below cuts its last byte off.
  const std::string block1 = ReplyPacket(PACKET_ID).msg();
  ReplyPacket packet(PACKET_ID);
  packet.add(fromNina());
  std::string otherHub = packet.msg();
  // The first eight bytes hold the hub identifier, here replaced by another hub's.
  otherHub.replace(0, 8, "OTHERHUB");
  std::string cutIdentifier = block1;
  // Five letters of the identifier and then NULs, which must not match as a prefix.
  cutIdentifier.replace(0, 8, std::string("VARHU\0\0\0", 8));
  struct Case {
    const char* what;
    std::string archive;  // "" : a zip of MSG
    std::string msg;
    std::string screenEnd;
    bool passes;
  } cases[] = {
      {"not a zip archive", "PK but not really", "",
       "\nError unZIPping File\nReply packet VARHUB.REP of " + hub::packetBaseName("Nina Kestrel") +
           " refused: it is not a ZIP archive that unpacks cleanly.\n",
       false},
      {"an archive without a reply file", testing_support::replyArchive({{"README.TXT", "hi"}}), "",
       UPLOADED + IMPROPER, false},
      {"an empty reply file", "", "", UPLOADED + IMPROPER, false},
      {"a reply file of 127 bytes", "", block1.substr(0, 127), UPLOADED + IMPROPER, false},
      {"another hub's packet", "", otherHub, UPLOADED + IMPROPER, false},
      {"an identifier cut short by NULs", "", cutIdentifier, UPLOADED + IMPROPER, false},
      {"block 1 and one byte more", "", block1 + "x", UPLOADED + PROCESSING, true},
      {"the identifier in small letters, anything after it", "",
       "varhub-and-more" + block1.substr(15), UPLOADED + PROCESSING, true},
  };
  for (const auto& c : cases) {
    ImportBoard hub;
    RecordedScreen screen;
    if (!c.archive.empty()) {
      hub.deliverArchive(c.archive);
    } else {
      hub.deliverMembers({{std::string(PACKET_ID) + ".MSG", c.msg}});
    }
    door::importReplyPacket();
    const std::string shown = screen.text();
    EXPECT_TRUE(shown.ends_with(c.screenEnd)) << c.what << ": " << shown;
    EXPECT_EQ(fs::exists(hub.dir.file("node1/POSTED")), c.passes) << c.what;
    EXPECT_EQ(fs::exists(hub.dupeTableFile()), c.passes) << c.what;
    // Nothing is posted in any case; the last two pass the format check but hold no replies.
    EXPECT_EQ(hub.conference(1).highMessage(), 3) << c.what;
  }
}

TEST(ReplyIntake, ConferencesComeFromTheWordOrTheNumberFieldAndOthersAreSkipped) {
  ImportBoard hub;
  RecordedScreen screen;
  // A skipped reply's text holds what looks like a whole reply; it must be
  // passed over with the reply it belongs to.
  ReplyPacket inner(PACKET_ID);
  inner.add(fromNina("Smuggled"));
  ReplySpec skipped = fromNina("Too far", 5);
  // Dropping the first 128 bytes removes the inner packet's header block, so the skipped reply's
  // text is a complete reply's blocks.
  skipped.rawText = inner.msg().substr(128);

  ReplySpec byNumber = fromNina("By number", 2);
  // The conference is taken from the number field instead of the word field.
  byNumber.conferenceInNumberField = true;
  // The board has no such conference, so this reply is skipped.
  ReplySpec farByNumber = fromNina("Far by number", 99);
  farByNumber.conferenceInNumberField = true;
  ReplySpec noNumber = fromNina("No number");
  noNumber.conferenceInNumberField = true;
  ReplyPacket packet(PACKET_ID);
  packet.add(fromNina("Word"))
      .add(byNumber)
      .add(skipped)
      .add(farByNumber)
      .add(fromNina("Top", 65535));
  std::string msg = packet.msg();
  // A number field that holds no number.
  ReplyPacket garbage(PACKET_ID);
  garbage.add(noNumber);
  std::string garbageReply = garbage.msg().substr(128);
  // Bytes 1 to 7 after the status byte get no digits, so the number field holds no number and the
  // reply is skipped.
  garbageReply.replace(1, 7, "  abc  ");
  msg += garbageReply;
  ReplyPacket last(PACKET_ID);
  last.add(fromNina("Last"));
  // Placed after every skipped reply, to show the import still reaches the end.
  msg += last.msg().substr(128);
  hub.deliverMembers({{std::string(PACKET_ID) + ".MSG", msg}});
  door::importReplyPacket();

  // Subjects are shown with each word capitalised, as "By Number" is.
  EXPECT_EQ(screen.text(), UNPACKING + UPLOADED + PROCESSING + imported("General", "Word") +
                               imported("Handles Allo", "By Number") + imported("General", "Last"));
  // Three existing messages plus Word and Last: the smuggled reply inside the skipped text was
  // never posted.
  EXPECT_EQ(hub.conference(1).highMessage(), 5);
  EXPECT_EQ(hub.conference(3).highMessage(), 1);
  for (long c : {2, 4, 5}) EXPECT_EQ(hub.conference(c).highMessage(), 0) << c;
}

// No count here moves the reader forward, so Before is posted, then IMPROPER ends the import and
// After is never read.
TEST(ReplyIntake, ABlockCountThatCannotMoveOnEndsTheImport) {
  for (const char* field : {"0", "-5", "abc", "", "1.5"}) {
    ImportBoard hub;
    RecordedScreen screen;
    ReplySpec bad = fromNina("Bad count");
    bad.blockCountField = field;
    ReplyPacket packet(PACKET_ID);
    packet.add(fromNina("Before")).add(bad).add(fromNina("After"));
    hub.deliver(packet);
    door::importReplyPacket();
    EXPECT_EQ(screen.text(),
              UNPACKING + UPLOADED + PROCESSING + imported("General", "Before") + IMPROPER)
        << "count " << field;
    // The three existing messages plus Before.
    EXPECT_EQ(hub.conference(1).highMessage(), 4) << field;
    // What was posted is in the stored duplicate table.
    std::string table = hub.dir.read("hub/" + door::doorCall().packetBaseName + ".CRC");
    ASSERT_EQ(table.size(), hub::DupeTable::SIZE);
    EXPECT_EQ(table[0], 1) << field;
  }
}

// A count far past the packet's end makes the text run to the last whole block.
TEST(ReplyIntake, ABlockCountPastTheEndTakesTheTextUpToTheEnd) {
  ImportBoard hub;
  RecordedScreen screen;
  ReplySpec longCount = fromNina("Long count");
  longCount.lines = {"one", "two"};
  longCount.blockCountField = "999999";
  ReplyPacket packet(PACKET_ID);
  packet.add(longCount);
  // A partial block at the end is neither text nor a header.
  packet.addRaw("three\xe3");
  hub.deliver(packet);
  door::importReplyPacket();
  const auto headers = hub.headers(1);
  ASSERT_EQ(headers.size(), 4u);
  // Each stored line ends in a NUL; "three" in the partial block is dropped.
  EXPECT_EQ(hub.messageText(1, headers[3]), std::string("one\0two\0", 8));
}

// User 1 gets last-read pointers 1 to 5 in conferences 1 to 5, so pointers a file sets can be told
// from the ones it leaves.
class PointerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp is called again for each case in a loop; the old board is dropped before a new one is
    // built.
    hub.reset();
    hostfixture::HostBoard board = testing_support::standardBoard();
    for (long c = 1; c <= 5; ++c) board.access(1, c).setLastRead(static_cast<std::int32_t>(c));
    hub = std::make_unique<ImportBoard>(board);
  }
  std::vector<std::int32_t> pointers() {
    std::vector<std::int32_t> values;
    for (long c = 1; c <= 5; ++c) values.push_back(hub->access(1, c).lastRead());
    return values;
  }
  std::unique_ptr<ImportBoard> hub;
};

TEST_F(PointerFiles, ValuesAreTakenPerConferenceAsFarAsTheyGo) {
  const std::string ptr = std::string(PACKET_ID) + ".PTR";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::int32_t> expected;
  } cases[] = {
      {"fewer values than conferences", pointerFile({100, 200}), {100, 200, 3, 4, 5}},
      {"more values, and a last one cut short",
       pointerFile({11, 12, 13, 14, 15, 16, 17}) + "\x01\x02",
       {11, 12, 13, 14, 15}},
      {"three bytes", "\x01\x02\x03", {1, 2, 3, 4, 5}},
      {"values with the top bit set",
       pointerFile({0xFFFFFFFF, 0x80000000}),
       {-1, INT32_MIN, 3, 4, 5}},
  };
  // Values go to conferences in order, one per whole four-byte value; a short tail changes
  // nothing, and values are read as signed, so 0xFFFFFFFF gives -1.
  for (const auto& c : cases) {
    // Each case starts from pointers 1 to 5 again.
    SetUp();
    RecordedScreen screen;
    ReplyPacket packet(PACKET_ID);
    hub->deliver(packet, {{ptr, c.bytes}});
    door::importReplyPacket();
    EXPECT_EQ(pointers(), c.expected) << c.what;
    // The pointer message comes before PROCESSING: pointers are applied before the reply file is
    // read.
    EXPECT_EQ(screen.text(), UNPACKING + UPLOADED +
                                 "\nVARHUB.PTR found...Resetting message pointers!!!\n\n" +
                                 PROCESSING)
        << c.what;
  }
}

// Pointers are set even though the bad reply file then ends the import with IMPROPER.
TEST_F(PointerFiles, AppliedEvenWhenTheReplyFileIsBad) {
  RecordedScreen screen;
  hub->deliverMembers({{std::string(PACKET_ID) + ".PTR", pointerFile({70, 80})},
                       {std::string(PACKET_ID) + ".MSG", "not a reply file"}});
  door::importReplyPacket();
  EXPECT_EQ(pointers(), (std::vector<std::int32_t>{70, 80, 3, 4, 5}));
  EXPECT_TRUE(screen.text().ends_with(IMPROPER));
}

// A pointer file already in the work directory, but not in the packet, is ignored.
TEST_F(PointerFiles, OnlyAPointerFileFromThePacketCounts) {
  RecordedScreen screen;
  hub->dir.write(std::string("hub/WORK1/") + PACKET_ID + ".PTR", pointerFile({70, 80}));
  hub->deliver(ReplyPacket(PACKET_ID));
  door::importReplyPacket();
  EXPECT_EQ(pointers(), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(screen.text(), UNPACKING + UPLOADED + PROCESSING);
}

TEST(ReplyIntake, ArchiveMembersWithPathsLandInTheWorkDirectoryOnly) {
  ImportBoard hub;
  RecordedScreen screen;
  ReplyPacket packet(PACKET_ID);
  packet.add(fromNina("Pathed"));
  // Each member name tries to reach outside the work directory.
  hub.deliverArchive(bin_testing::zipArchive({
      {"../../../VARHUB.MSG", packet.msg()},
      {"../../board/MWORK/USERS.DAT", "overwritten?"},
      {"/tmp/../" + hub.dir.path() + "/node1/NWORK/CALLERS.LOG", "planted"},
  }));
  door::importReplyPacket();
  // The user file and callers log show none of the planted contents; only the reply file, without
  // its path, was taken and posted as message 4.
  EXPECT_EQ(hub.user(1).name(), "Nina Kestrel");
  EXPECT_EQ(hub.conference(1).highMessage(), 4);
  // Only the reply file was taken, into the work directory.
  EXPECT_EQ(hub.workEntries(), (std::vector<std::string>{"VARHUB.MSG", "VARHUB.REP"}));
  EXPECT_EQ(hub.callersLog(), "    Entered message 4 in General.\r\n");
}

// Reply packets made to exhaust the node or to reach past its work directory
// are refused from their listing before anything is read from them: the
// sysop finds why on the screen and in VARNOK.LOG, nothing is posted, the
// pointers stay, and the work directory holds no more than it was given.
TEST(ReplyIntake, AHostileReplyPacketIsRefusedWithItsReason) {
  // Each archive holds a valid reply, so a post would show that the refusal did not come first.
  ReplyPacket packet(PACKET_ID);
  packet.add(fromNina("Smuggled"));
  const std::string msg = packet.msg();
  const std::string ptr = pointerFile({70, 80});
  std::vector<bin_testing::ZipMember> many = {{"VARHUB.MSG", msg}, {"VARHUB.PTR", ptr}};
  // 5,000 one-byte members on top of the two real ones, far over the 64-member limit.
  for (int i = 0; i < 5000; ++i) many.push_back({"F" + std::to_string(i), "x"});
  // One member that unpacks to 1 GiB, above the 64 MiB limit used when none is set.
  const bin_testing::ZipMember bomb = bin_testing::zeroBomb("VARHUB.MSG", 1u << 30);
  struct Case {
    const char* what;
    std::vector<bin_testing::ZipMember> members;
    const char* reason;
  } cases[] = {
      {"5,000 members", many, "it holds more than 64 members"},
      {"1 GiB of zeros",
       {{"VARHUB.PTR", ptr}, bomb},
       "it unpacks to more than the size limit (VARNOK_REP_LIMIT, 64 MiB when unset)"},
      {"the pointer file a link out",
       {{"VARHUB.MSG", msg}, {"VARHUB.PTR", "../../board/MWORK/USERS.DAT", 0120777}},
       "a member the door reads is a link, a directory or a device"},
      {"the reply file twice",
       {{"VARHUB.MSG", msg}, {"VARHUB.PTR", ptr}, {"../varhub.msg", msg}},
       "it holds a member the door reads twice"},
  };
  for (const Case& c : cases) {
    ImportBoard hub;
    RecordedScreen screen;
    // Console output also goes to the hub directory's log for node 1; it is switched off again
    // after each case.
    platform::setConsoleLog(hub.hubDirectory, 1);
    hub.deliverArchive(bin_testing::zipArchive(c.members));
    door::importReplyPacket();
    platform::setConsoleLog("", 0);
    const std::string why = std::string("Reply packet VARHUB.REP of ") +
                            door::doorCall().packetBaseName + " refused: " + c.reason + ".\n";
    EXPECT_EQ(screen.text(), UNPACKING + "\nError unZIPping File\n" + why) << c.what;
    const std::string log = hub.file("hub/VARNOK.LOG");
    // The log gets exactly one line, ending in the refusal reason.
    EXPECT_TRUE(log.ends_with(" node 1: " + why) && log.find('\n') == log.size() - 1)
        << c.what << ": " << log;
    EXPECT_EQ(hub.conference(1).highMessage(), 3) << c.what;
    // The pointer file is not applied, even in the cases that hold one.
    EXPECT_EQ(hub.access(1, 1).lastRead(), 0) << c.what;
    EXPECT_EQ(hub.workEntries(), std::vector<std::string>{"VARHUB.REP"}) << c.what;
  }
}

// A FIFO, then a symlink to a valid reply file, sits where the reply file would be; neither may be
// read.
TEST(ReplyIntake, AReplyFileThatIsNoOrdinaryFileIsNeverOpened) {
  ReplyPacket packet(PACKET_ID);
  packet.add(fromNina());
  for (const bool fifo : {true, false}) {
    ImportBoard hub;
    RecordedScreen screen;
    // Left in the work directory; the archive holds no reply file to
    // replace it.
    const std::string msg = hub.workDirectory + "/" + PACKET_ID + ".MSG";
    if (fifo) {
      ASSERT_EQ(mkfifo(msg.c_str(), 0644), 0);
    } else {
      hub.dir.write("elsewhere.MSG", packet.msg());
      // The link target is a valid reply packet, which still must not be posted.
      fs::create_symlink(hub.dir.file("elsewhere.MSG"), msg);
    }
    hub.deliverMembers({{"README.TXT", "no reply file here"}});
    door::importReplyPacket();
    EXPECT_TRUE(screen.text().ends_with(IMPROPER)) << (fifo ? "FIFO" : "link");
    EXPECT_EQ(hub.conference(1).highMessage(), 3) << (fifo ? "FIFO" : "link");
  }
}

// The system's locks, except that every lock on the reply file is refused,
// as when another program held it through every retry.
class ReplyFileLocked : public platform::RegionLocks {
 public:
  // Installs itself when built and puts the previous locks back when destroyed, so the refusal
  // lasts only for the object's scope.
  ReplyFileLocked() : previous_(platform::setRegionLocks(this)) {}
  ~ReplyFileLocked() override { platform::setRegionLocks(previous_); }
  bool available() override { return previous_->available(); }
  // Any lock on a .MSG stream is refused; every other lock goes to the previous locks.
  bool tryLock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    return !isReplyFile(stream) && previous_->tryLock(stream, offset, length);
  }
  void unlock(std::FILE* stream, std::uint64_t offset, std::uint64_t length) override {
    previous_->unlock(stream, offset, length);
  }

 private:
  // Finds the stream's file name through /proc/self/fd, which Linux provides; if the link cannot
  // be read, the stream does not count as the reply file.
  static bool isReplyFile(std::FILE* stream) {
    std::error_code error;
    const fs::path name = fs::read_symlink(
        "/proc/self/fd/" + std::to_string(platform::streamDescriptor(stream)), error);
    return !error && name.extension() == ".MSG";
  }
  platform::RegionLocks* previous_;
};

// Runs in a child because the failed read ends the process with exit code 1.
TEST(ReplyIntake, AReplyFileThatCannotBeReadEndsTheDoor) {
  ImportBoard hub;
  ReplyPacket packet(PACKET_ID);
  packet.add(fromNina());
  hub.deliver(packet);
  testing_support::ChildExit run = testing_support::runInChild([&] {
    testing_support::FakeClock clock;
    ReplyFileLocked locks;
    door::importReplyPacket();
  });
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "\nDisk read error in reply file\n\n");
  // Nothing was posted before the door ended.
  EXPECT_EQ(hub.conference(1).highMessage(), 3);
}

// Each packet is read with its own files only: what an earlier packet of the
// call left in the work directory (its pointer file, TODOOR.EXT,
// HEADERS.DAT, in whatever letter case) is gone before the next one is
// unpacked, and a leftover that cannot be removed stops the import before
// anything is read.
TEST(ReplyIntake, APacketIsNeverReadWithAnEarlierPacketsFiles) {
  ImportBoard hub;
  ReplyPacket packet(PACKET_ID);
  packet.add(fromNina("Own subject"));
  auto leaveEarlierFiles = [&] {
    hub.dir.write("hub/WORK1/varhub.ptr", pointerFile({70, 80}));
    hub.dir.write("hub/WORK1/Todoor.Ext", "RESET 0 2\r\nAREA 2 D\r\n");
    hub.dir.write("hub/WORK1/headers.dat", "[1]\r\nSubject: Not this packet's\r\n");
    hub.dir.write("hub/WORK1/VARHUB.MSG", "an earlier reply file");
  };
  const auto selectedBefore = hub.access(1, 3).selected();
  {
    RecordedScreen screen;
    leaveEarlierFiles();
    hub.deliver(packet);
    const door::ImportResult result = door::importReplyPacket();
    EXPECT_FALSE(result.stopped());
    EXPECT_EQ(result.posted, 1);
    // The subject comes from this packet's header, not from the stale HEADERS.DAT.
    EXPECT_EQ(hub.headers(1).back().subject(), "Own Subject");
    // lastRead stays 0, so the stale pointer file was not applied.
    EXPECT_EQ(hub.access(1, 1).lastRead(), 0);
    EXPECT_EQ(hub.access(1, 3).selected(), selectedBefore);
    // Only the new packet's files remain in the work directory.
    EXPECT_EQ(hub.workEntries(), (std::vector<std::string>{"VARHUB.MSG", "VARHUB.REP"}));
  }
  {
    RecordedScreen screen;
    leaveEarlierFiles();
    hub.deliver(ReplyPacket(PACKET_ID).add(fromNina("Second")));
    testing_support::FaultyFileSystem disk;
    disk.fail(testing_support::FaultyFileSystem::Operation::REMOVE, "Todoor.Ext", 0, EIO);
    const door::ImportResult result = door::importReplyPacket();
    EXPECT_EQ(result.stoppedBy, "a file of the last reply packet that could not be removed");
    EXPECT_EQ(result.posted, 0);
    // The import stops before unpacking, so nothing is shown.
    EXPECT_EQ(screen.text(), "");
    EXPECT_EQ(hub.access(1, 1).lastRead(), 0);
  }
}

}  // namespace
