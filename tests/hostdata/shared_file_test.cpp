/*
 * Tests the layer the board's data files pass through: shared opens and locked transfers.
 * openShared and openOrCreateShared open a file under a sharing mode and retry with growing pauses
 * while another open refuses it. Each locked transfer locks the region it touches, retries a
 * refused lock up to LOCK_TRIES times, moves the bytes and unlocks that same region. Tests use
 * either a real second process holding the file or a region, or RecordingLocks, which records
 * every lock and unlock request and can refuse chosen ones. FakeClock counts the pauses and can
 * act on each, so no test waits in real time.
 */
#include "hostdata/shared_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "support/fake_clock.h"
#include "support/other_process.h"
#include "support/recording_locks.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace {

using hostdata::LOCK_TRIES;
using hostdata::openShared;
using hostdata::SHARE_DENY_NONE;
using hostdata::SHARE_DENY_WRITE;
using testing_support::FakeClock;
using testing_support::OtherProcess;
using testing_support::RecordingLocks;
using testing_support::runInChild;
using testing_support::TempDir;

struct Closer {
  // Stream closes its file when the test leaves scope, including after a failed assertion.
  void operator()(std::FILE* stream) const {
    if (stream != nullptr) std::fclose(stream);
  }
};
using Stream = std::unique_ptr<std::FILE, Closer>;

// ---------------------------------------------------------------------------
// Against another process
// ---------------------------------------------------------------------------

TEST(OpenShared, WaitsForAnotherProcessToStopDenyingWrites) {
  TempDir dir;
  std::string path = dir.write("M0001.TXT", "text");
  // OtherProcess opens the file in a second process with writes denied. ready reports that it
  // holds it.
  OtherProcess door(path, "r+b", SHARE_DENY_WRITE);
  ASSERT_TRUE(door.ready());
  FakeClock clock;

  // Readers are welcome while the other door holds the file.
  Stream reader(openShared(path, "rb", SHARE_DENY_NONE));
  EXPECT_NE(reader, nullptr);
  EXPECT_EQ(clock.sleeps(), 0);

  // A writer is refused until the other door lets go after five pauses.
  clock.onSleep = [&](int sleeps) {
    // onSleep receives the running pause count. Releasing at the fifth pause lets the sixth
    // attempt in.
    if (sleeps == 5) door.release();
  };
  Stream writer(openShared(path, "r+b", SHARE_DENY_NONE));
  EXPECT_NE(writer, nullptr);
  EXPECT_EQ(clock.sleeps(), 5);
  // Short pauses first: the writer is in within a third of a second.
  EXPECT_EQ(clock.sleptMs(), 10u + 20u + 40u + 80u + 160u);
}

TEST(OpenShared, GivesUpAfterSixtyRefusedOpensButNotOnOtherFailures) {
  TempDir dir;
  std::string path = dir.write("M0001.TXT", "text");
  OtherProcess door(path, "r+b", SHARE_DENY_WRITE);
  ASSERT_TRUE(door.ready());
  FakeClock clock;

  // "w+b" would empty the file. The refused open gives up after every try and must leave "text" in
  // place.
  EXPECT_EQ(openShared(path, "w+b", SHARE_DENY_WRITE), nullptr);
  EXPECT_EQ(clock.sleeps(), LOCK_TRIES);
  EXPECT_EQ(dir.read("M0001.TXT"), "text");

  // A missing file fails at once. The pause count, which adds up across calls, stays at the
  // LOCK_TRIES from before.
  EXPECT_EQ(openShared(dir.file("MISSING.DAT"), "r+b", SHARE_DENY_NONE), nullptr);
  EXPECT_EQ(clock.sleeps(), LOCK_TRIES);
}

TEST(LockedTransfers, RetryARegionAnotherProcessHoldsAndThenTransfer) {
  TempDir dir;
  std::string content(100, '\0');
  // Letters A to Z repeat, so any range read back can be compared with the source.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + i % 26);
  std::string path = dir.write("USERS.DAT", content);
  // The other process locks the region given as offset 10, length 20.
  OtherProcess node(path, "r+b", SHARE_DENY_NONE, 10, 20);
  ASSERT_TRUE(node.ready());
  FakeClock clock;
  Stream stream(openShared(path, "r+b", SHARE_DENY_NONE));
  ASSERT_NE(stream, nullptr);

  // Bytes outside the held region move at once.
  char block[40];
  ASSERT_EQ(std::fseek(stream.get(), 50, SEEK_SET), 0);
  // Bytes 50 to 59 lie outside the held region and move without a pause.
  EXPECT_EQ(hostdata::lockedRead(block, 10, 1, stream.get()), 1u);
  EXPECT_EQ(clock.sleeps(), 0);

  // A read overlapping it waits until the other node lets go.
  clock.onSleep = [&](int sleeps) {
    if (sleeps == 3) node.release();
  };
  ASSERT_EQ(std::fseek(stream.get(), 0, SEEK_SET), 0);
  // Bytes 0 to 39 overlap the held region and are refused until the release at the third pause.
  // Then all ten 4-byte blocks arrive.
  EXPECT_EQ(hostdata::lockedRead(block, 4, 10, stream.get()), 10u);
  EXPECT_EQ(std::string(block, 40), content.substr(0, 40));
  EXPECT_EQ(clock.sleeps(), 3);
}

// Every operation, refused through all attempts: its failure result, and
// nothing moved.
TEST(LockedTransfers, RegionHeldThroughEveryAttemptTransfersNothing) {
  TempDir dir;
  const std::string content = "line one\nline two\n";
  std::string path = dir.write("VARNOK.DAT", content);
  // The held region runs from 0 over 2^40 bytes, covering the whole file.
  OtherProcess node(path, "r+b", SHARE_DENY_NONE, 0, std::uint64_t{1} << 40);
  ASSERT_TRUE(node.ready());

  char buffer[32];
  struct Case {
    const char* name;
    std::function<bool(std::FILE*)> refusedAsSpecified;
  } cases[] = {
      {"lockedRead", [&](std::FILE* s) { return hostdata::lockedRead(buffer, 1, 4, s) == 0; }},
      {"lockedWrite", [&](std::FILE* s) { return hostdata::lockedWrite("XXXX", 1, 4, s) == 0; }},
      {"lockedGetc", [&](std::FILE* s) { return hostdata::lockedGetc(s) == -1; }},
      {"lockedPutc", [&](std::FILE* s) { return hostdata::lockedPutc('X', s) == -1; }},
      {"lockedGets",
       [&](std::FILE* s) { return hostdata::lockedGets(buffer, sizeof buffer, s) == nullptr; }},
      {"lockedPuts", [&](std::FILE* s) { return hostdata::lockedPuts("XXXX", s) == -1; }},
      {"lockedReadString",
       [&](std::FILE* s) {
         char* end = hostdata::lockedReadString(buffer, 8, s);
         return end == buffer && buffer[0] == '\0';
       }},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Stream stream(openShared(path, "r+b", SHARE_DENY_NONE));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fseek(stream.get(), 5, SEEK_SET), 0);
    // Each case refills the buffer with '#', so a byte stored by a refused read shows.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_TRUE(c.refusedAsSpecified(stream.get())) << c.name;
    EXPECT_EQ(clock.sleeps(), LOCK_TRIES) << c.name;
    // A refused transfer leaves the stream where it was, at 5.
    EXPECT_EQ(std::ftell(stream.get()), 5) << c.name;
    // The stream is closed before the file is read, so any write it had buffered would show there.
    stream.reset();
    EXPECT_EQ(dir.read("VARNOK.DAT"), content) << c.name;
  }
  // The last case, lockedReadString, cleared only the first byte. The second byte shows nothing
  // else was stored.
  EXPECT_EQ(buffer[1], '#');
}

TEST(LockedTransfers, TwoOpensInOneProcessExcludeEachOther) {
  TempDir dir;
  std::string path = dir.write("USERS.SUP", std::string(64, 'x'));
  FakeClock clock;
  Stream first(openShared(path, "r+b", SHARE_DENY_NONE));
  Stream second(openShared(path, "rb", SHARE_DENY_NONE));
  ASSERT_TRUE(first && second);
  // The first stream holds bytes 0 to 15. The second stream's read of bytes 0 to 7 overlaps them
  // and is refused through every try, although both streams belong to one process.
  ASSERT_TRUE(platform::regionLocks().tryLock(first.get(), 0, 16));

  char block[8];
  EXPECT_EQ(hostdata::lockedRead(block, 8, 1, second.get()), 0u);
  EXPECT_EQ(clock.sleeps(), LOCK_TRIES);

  platform::regionLocks().unlock(first.get(), 0, 16);
  // After the unlock, the read goes through on its first try, so the pause count stays at
  // LOCK_TRIES.
  EXPECT_EQ(hostdata::lockedRead(block, 8, 1, second.get()), 1u);
  EXPECT_EQ(clock.sleeps(), LOCK_TRIES);
}

TEST(LockedTransfers, WritesReachTheFileAtOnceAndReadsAreNeverStale) {
  TempDir dir;
  std::string path = dir.write("USERS.DAT", std::string(16, '.'));
  Stream door(openShared(path, "r+b", SHARE_DENY_NONE));
  Stream builder(openShared(path, "r+b", SHARE_DENY_NONE));
  ASSERT_TRUE(door && builder);

  char record[4];
  // The builder has read bytes 0 to 3. Its stream may hold more of the file buffered.
  ASSERT_EQ(hostdata::lockedRead(record, 4, 1, builder.get()), 1u);  // builder has read ahead
  ASSERT_EQ(std::fseek(door.get(), 4, SEEK_SET), 0);
  ASSERT_EQ(hostdata::lockedWrite("DOOR", 4, 1, door.get()), 1u);
  // The door's bytes are in the file right after the call, with no flush or close.
  EXPECT_EQ(dir.read("USERS.DAT"), "....DOOR........");
  ASSERT_EQ(hostdata::lockedRead(record, 4, 1, builder.get()), 1u);
  // The builder's next read, at 4, must give the door's bytes and not the dots it may have
  // buffered.
  EXPECT_EQ(std::string(record, 4), "DOOR");
}

// ---------------------------------------------------------------------------
// Which regions are locked, observed through a recording lock service
// ---------------------------------------------------------------------------

TEST(LockedTransfers, LockTheBytesMovedOrTheWholeFileAndUnlockTheSameRegion) {
  using Region = RecordingLocks::Region;
  TempDir dir;
  struct Case {
    const char* name;
    std::size_t fileSize;
    long position;
    std::function<void(std::FILE*)> operation;
    Region region;
    // Each case gives a file size, a start position, the operation and the one region it must lock
    // and unlock. The stream mode is "r+b" unless named.
    const char* mode = "r+b";
  } cases[] = {
      {"block read",
       200,
       100,
       [](std::FILE* s) {
         char b[30];
         EXPECT_EQ(hostdata::lockedRead(b, 10, 3, s), 3u);
       },
       {100, 30}},
      {"block write growing the file",
       50,
       50,
       [](std::FILE* s) { EXPECT_EQ(hostdata::lockedWrite("0123456789", 5, 2, s), 2u); },
       {50, 10}},
      {"character read of a file over 64 KB",
       70000,
       0,
       [](std::FILE* s) { EXPECT_EQ(hostdata::lockedGetc(s), 'x'); },
       {0, 70000}},
      {"string write growing the file",
       10,
       10,
       [](std::FILE* s) { EXPECT_GE(hostdata::lockedPuts("more text", s), 0); },
       {0, 10}},
      // The bytes of an append land at the end, wherever the position is.
      {"block write on an append stream",
       100,
       0,
       [](std::FILE* s) { EXPECT_EQ(hostdata::lockedWrite("0123456789", 10, 1, s), 1u); },
       {100, 10},
       "a+b"},
      // Each line feed of a text write reaches the file as CR LF.
      {"text write",
       20,
       4,
       [](std::FILE* s) { EXPECT_EQ(hostdata::lockedWrite("ab\ncd\n", 6, 1, s), 1u); },
       {4, 8},
       "r+t"},
      {"text append",
       20,
       0,
       [](std::FILE* s) { EXPECT_EQ(hostdata::lockedWrite("ab\n", 3, 1, s), 1u); },
       {20, 4},
       "a+t"},
      // A text read may consume a CR for every character it gives.
      {"text read",
       20,
       2,
       [](std::FILE* s) {
         char b[5];
         EXPECT_EQ(hostdata::lockedRead(b, 5, 1, s), 1u);
       },
       {2, 10},
       "rt"},
  };
  // The file is rewritten to the case's size each time. The recorder starts after the seek, so
  // only the operation's own requests count. Block transfers lock the bytes moved: 3 blocks of 10
  // at 100 give {100,30}. Character and string transfers lock the whole file as it is before the
  // transfer, so puts at the end of a 10-byte file gives {0,10}. An append lands at the end. A
  // text write adds a byte for each line feed (6 + 2 = 8). A text read of 5 locks 10.
  for (const auto& c : cases) {
    dir.write("FILE.DAT", std::string(c.fileSize, 'x'));
    Stream stream(openShared(dir.file("FILE.DAT"), c.mode, SHARE_DENY_NONE));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fseek(stream.get(), c.position, SEEK_SET), 0);
    RecordingLocks locks;
    c.operation(stream.get());
    EXPECT_EQ(locks.requests, std::vector<Region>{c.region}) << c.name;
    EXPECT_EQ(locks.unlocks, std::vector<Region>{c.region}) << c.name;
  }
}

TEST(LockedTransfers, NothingIsLockedForEmptyRegionsOrWithoutLocking) {
  TempDir dir;
  Stream empty(openShared(dir.file("EMPTY.DAT"), "w+b", SHARE_DENY_NONE));
  ASSERT_NE(empty, nullptr);
  {
    RecordingLocks locks;
    char b[4];
    // A zero count or zero size transfers nothing and asks for no lock.
    EXPECT_EQ(hostdata::lockedRead(b, 4, 0, empty.get()), 0u);
    EXPECT_EQ(hostdata::lockedWrite(b, 0, 4, empty.get()), 0u);
    // getc and gets would lock the whole file, which is empty, so nothing is requested. They
    // answer -1 and nullptr.
    EXPECT_EQ(hostdata::lockedGetc(empty.get()), -1);
    EXPECT_EQ(hostdata::lockedGets(b, 4, empty.get()), nullptr);
    // The transfer still runs: the string reaches the empty file.
    EXPECT_GE(hostdata::lockedPuts("hello", empty.get()), 0);
    EXPECT_TRUE(locks.requests.empty());
    EXPECT_TRUE(locks.unlocks.empty());
  }
  {
    RecordingLocks locks;
    // With no lock service, transfers go ahead unlocked. " world" lands after "hello", where the
    // puts left the position.
    locks.isAvailable = false;
    EXPECT_EQ(hostdata::lockedWrite(" world", 6, 1, empty.get()), 1u);
    std::rewind(empty.get());
    char text[16];
    EXPECT_EQ(hostdata::lockedGets(text, sizeof text, empty.get()), text);
    EXPECT_STREQ(text, "hello world");
    EXPECT_TRUE(locks.requests.empty());
    EXPECT_TRUE(locks.unlocks.empty());
  }
}

TEST(LockedTransfers, LockGrantedOnALateRequestStillTransfers) {
  TempDir dir;
  dir.write("FILE.DAT", "0123456789");
  // A lock granted on request n follows n - 1 refusals, each with a pause after it. Only the
  // granted lock is unlocked. Grant 60 is the largest tried.
  for (int grantedOn : {2, 11, 30, 60}) {
    Stream stream(openShared(dir.file("FILE.DAT"), "rb", SHARE_DENY_NONE));
    ASSERT_NE(stream, nullptr);
    FakeClock clock;
    RecordingLocks locks;
    locks.grantOnRequest = grantedOn;
    char b[10];
    EXPECT_EQ(hostdata::lockedRead(b, 10, 1, stream.get()), 1u) << grantedOn;
    EXPECT_EQ(clock.sleeps(), grantedOn - 1);
    EXPECT_EQ(locks.requests.size(), static_cast<std::size_t>(grantedOn));
    EXPECT_EQ(locks.unlocks.size(), 1u);
  }
}

// ---------------------------------------------------------------------------
// What the line and string operations read
// ---------------------------------------------------------------------------

TEST(LockedTransfers, GetsKeepsTheLineFeedAndRespectsTheCapacity) {
  TempDir dir;
  dir.write("VRNK1.CFG", "C:\\HUB\nLONGER LINE\nlast");
  Stream stream(openShared(dir.file("VRNK1.CFG"), "rb", SHARE_DENY_NONE));
  ASSERT_NE(stream, nullptr);
  char line[8];
  std::vector<std::string> got;
  while (hostdata::lockedGets(line, sizeof line, stream.get()) != nullptr) got.emplace_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"C:\\HUB\n", "LONGER ", "LINE\n", "last"}));
  // A capacity of 0 gives nullptr.
  EXPECT_EQ(hostdata::lockedGets(line, 0, stream.get()), nullptr);
}

TEST(LockedTransfers, ReadStringStopsAtTheZeroByteTheLimitOrTheEnd) {
  TempDir dir;
  dir.write("NAMES.DAT", std::string("abc\0defgh\0ij", 12));
  Stream stream(openShared(dir.file("NAMES.DAT"), "rb", SHARE_DENY_NONE));
  ASSERT_NE(stream, nullptr);
  char buffer[6];
  struct Step {
    std::size_t limit;
    std::string stored;
  } steps[] = {{5, "abc"}, {3, "def"}, {5, "gh"}, {5, "ij"}, {5, ""}};
  for (const auto& step : steps) {
    std::memset(buffer, '#', sizeof buffer);
    char* end = hostdata::lockedReadString(buffer, step.limit, stream.get());
    EXPECT_EQ(std::string(buffer), step.stored);
    EXPECT_EQ(end, buffer + step.stored.size());
  }
}

// ---------------------------------------------------------------------------
// Pacing of the retries
// ---------------------------------------------------------------------------

// A file held for milliseconds costs milliseconds, one held for long is still
// waited for about a minute.
TEST(Retries, StartShortGrowToASecondAndLastAboutAMinute) {
  TempDir dir;
  dir.write("FILE.DAT", "0123456789");
  Stream stream(openShared(dir.file("FILE.DAT"), "r+b", SHARE_DENY_NONE));
  ASSERT_NE(stream, nullptr);
  FakeClock clock;
  RecordingLocks locks;
  // The lock is never granted within the tries, so every try is paused and refused.
  locks.grantOnRequest = LOCK_TRIES + 1;
  std::vector<std::uint64_t> pauses;
  std::uint64_t before = 0;
  // Each pause's length is the growth of the total slept since the last pause.
  clock.onSleep = [&](int) {
    pauses.push_back(clock.sleptMs() - before);
    before = clock.sleptMs();
  };
  char b[4];
  EXPECT_EQ(hostdata::lockedRead(b, 4, 1, stream.get()), 0u);
  ASSERT_EQ(pauses.size(), static_cast<std::size_t>(LOCK_TRIES));
  // The first pause is at most 10 ms. Pauses never shrink, and each is capped at one second, which
  // the last one reaches. All of them total 50 to 60 seconds.
  EXPECT_LE(pauses.front(), 10u);
  for (std::size_t i = 1; i < pauses.size(); ++i) {
    EXPECT_GE(pauses[i], pauses[i - 1]) << i;
    EXPECT_LE(pauses[i], 1000u) << i;
  }
  EXPECT_EQ(pauses.back(), 1000u);
  EXPECT_GE(clock.sleptMs(), 50000u);
  EXPECT_LE(clock.sleptMs(), 60000u);
}

// ---------------------------------------------------------------------------
// Open or create
// ---------------------------------------------------------------------------

TEST(OpenOrCreateShared, CreatesOnlyWhatIsMissingAndNeverEmpties) {
  TempDir dir;
  FakeClock clock;
  bool created = false;
  // created tells whether the file had to be made. A new file opens for both reading and writing.
  Stream made(hostdata::openOrCreateShared(dir.file("NEW.DAT"), SHARE_DENY_NONE, &created));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(hostdata::lockedWrite("abc", 3, 1, made.get()), 1u);  // readable and writable
  made.reset();

  // The second call finds the file, reports it as not created and keeps its three bytes.
  Stream opened(hostdata::openOrCreateShared(dir.file("NEW.DAT"), SHARE_DENY_WRITE, &created));
  ASSERT_NE(opened, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(dir.read("NEW.DAT"), "abc");
  opened.reset();

  // A directory that is not there fails at once, without a pause.
  EXPECT_EQ(hostdata::openOrCreateShared(dir.file("NOSUCH/NEW.DAT"), SHARE_DENY_NONE), nullptr);
  EXPECT_EQ(clock.sleeps(), 0);
}

TEST(OpenOrCreateShared, WaitsForAHolderAndKeepsItsFile) {
  TempDir dir;
  std::string path = dir.write("M0001.TXT", "texts of the conference");
  OtherProcess door(path, "r+b", SHARE_DENY_WRITE);
  ASSERT_TRUE(door.ready());
  FakeClock clock;
  // The holder lets go at the third pause, so the fourth try opens the existing file. created goes
  // from true to false, and the text stays.
  clock.onSleep = [&](int sleeps) {
    if (sleeps == 3) door.release();
  };
  bool created = true;
  Stream stream(hostdata::openOrCreateShared(path, SHARE_DENY_WRITE, &created));
  EXPECT_NE(stream, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(clock.sleeps(), 3);
  EXPECT_EQ(dir.read("M0001.TXT"), "texts of the conference");
}

// The holder lets go during the very last pause: the open has given up by
// then, and it must give up without touching the file, not fall back to a mode
// that empties it.
TEST(OpenOrCreateShared, HeldThroughEveryRetryEveryHostFileKeepsItsBytes) {
  TempDir dir;
  // A board with one conference, file areas, one user and one message is written afresh into the
  // main directory for each case, so every host file exists with content.
  hostfixture::HostBoard board;
  board.system.setAliasesEnabled(1);
  board.addConference({"General"});
  board.addFileAreas(1);
  board.addUser({"Sysop", "Root", 110});
  board.addMessage({1, "Sysop", "All", "Hello", "12-01-26 20:15", false, false, 0, {"Hi"}});
  const std::string main = dir.path();
  // A board table that stays held is there but cannot be opened: the line
  // after the message says so, naming the file.
  auto held = [&main](const char* table, const char* file) {
    return std::string("\nUnable to open: ") + table + "\n\n" + main + "/" + file +
           " is there but cannot be opened: check its permissions, and that no other program "
           "holds it.\n";
  };
  struct Case {
    const char* file;
    std::function<void()> open;
    std::string message;
    int exitCode = 1;
  } cases[] = {
      {"MWORK/MCONF.DAT", [] { hostdata::openConferences(); },
       held("MCONF.DAT", "MWORK/MCONF.DAT")},
      {"MWORK/FAREA.DAT", [] { hostdata::openFileAreas(); }, held("FAREA.DAT", "MWORK/FAREA.DAT")},
      {"MWORK/USERS.DAT", [] { hostdata::openUsers(); }, held("USERS.DAT", "MWORK/USERS.DAT")},
      {"MWORK/USERS.SUP", [] { hostdata::openUserSupplements(); },
       held("USERS.SUP", "MWORK/USERS.SUP")},
      {"MWORK/USERS.IDX", [] { hostdata::openHostFiles(); }, held("USERS.IDX", "MWORK/USERS.IDX")},
      {"MWORK/ALIAS.IDX", [] { hostdata::openHostFiles(); }, held("ALIAS.IDX", "MWORK/ALIAS.IDX")},
      {"MWORK/M0001.PTR", [] { hostdata::openMessageHeaders(1); },
       "\nUnable to open: Conference PTR file\n\n"},
      {"MWORK/M0001.IDX", [] { hostdata::openMessageIndex(1); },
       "\nUnable to open: Conference IDX file\n\n"},
      // The posting step's own open of the text file, which prints its own
      // message when the open gives nothing.
      {"MWORK/M0001.TXT",
       [&] {
         if (hostdata::openOrCreateShared(main + "/MWORK/M0001.TXT", SHARE_DENY_WRITE) == nullptr) {
           std::printf("no text file");
         }
       },
       "no text file", 7},
  };
  for (const auto& c : cases) {
    // The bytes must not be empty, so the unchanged-bytes check below proves something.
    ASSERT_TRUE(board.write(main));
    const std::string before = dir.read(c.file);
    ASSERT_FALSE(before.empty()) << c.file;
    auto run = runInChild([&] {
      // In the child, the holder denies writes and lets go only during the last pause. Every try
      // is refused, and the open must give up.
      OtherProcess holder(dir.file(c.file), "r+b", SHARE_DENY_WRITE);
      if (!holder.ready()) return;
      FakeClock clock;
      clock.onSleep = [&](int sleeps) {
        if (sleeps == LOCK_TRIES) holder.release();
      };
      hostdata::setMainDirectory(main);
      c.open();
      std::fflush(stdout);
      // Only an open that returns reaches this line. Exit 7 means every try paused and 8 means
      // otherwise. The board-table cases end earlier through the library's failure path with exit
      // code 1.
      _exit(clock.sleeps() == LOCK_TRIES ? 7 : 8);  // the posting step's case ends here
    });
    EXPECT_EQ(run.output, c.message) << c.file;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.file;
    // No case may change the file, whatever mode the open tried.
    EXPECT_EQ(dir.read(c.file), before) << c.file;
  }
}

// ---------------------------------------------------------------------------
// Locked updates
// ---------------------------------------------------------------------------

TEST(LockedUpdate, HoldsTheRecordOnceFromTheReadThroughTheWrite) {
  using Region = RecordingLocks::Region;
  TempDir dir;
  dir.write("USERS.DAT", "aaaabbbbcccc");
  Stream stream(openShared(dir.file("USERS.DAT"), "r+b", SHARE_DENY_NONE));
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fseek(stream.get(), 4, SEEK_SET), 0);
  RecordingLocks locks;
  std::uint8_t record[4];
  std::size_t requestsDuringChange = 0;
  // lockedUpdate reads 4 bytes at position 4 under one lock and runs the change while still
  // holding it. It then writes the record back at 4 and unlocks, leaving the position at 8.
  auto result = hostdata::lockedUpdate(record, 4, stream.get(), [&] {
    EXPECT_EQ(std::string(record, record + 4), "bbbb");
    requestsDuringChange = locks.requests.size();
    EXPECT_TRUE(locks.unlocks.empty());  // still held
    record[0] = 'B';
  });
  EXPECT_EQ(result, hostdata::UpdateResult::DONE);
  // The single lock request was already made before the change ran, and none was added after.
  EXPECT_EQ(requestsDuringChange, 1u);
  EXPECT_EQ(locks.requests, (std::vector<Region>{{4, 4}}));
  EXPECT_EQ(locks.unlocks, (std::vector<Region>{{4, 4}}));
  EXPECT_EQ(std::ftell(stream.get()), 8);
  EXPECT_EQ(dir.read("USERS.DAT"), "aaaaBbbbcccc");
}

TEST(LockedUpdate, RefusedOrShortRecordsChangeNothing) {
  TempDir dir;
  dir.write("USERS.DAT", "aaaabb");
  Stream stream(openShared(dir.file("USERS.DAT"), "r+b", SHARE_DENY_NONE));
  ASSERT_NE(stream, nullptr);
  std::uint8_t record[4];
  bool changed = false;
  auto change = [&] { changed = true; };
  {
    FakeClock clock;
    RecordingLocks locks;
    // The lock is never granted. Since nothing was locked, nothing is unlocked.
    locks.grantOnRequest = LOCK_TRIES + 1;
    ASSERT_EQ(std::fseek(stream.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(hostdata::lockedUpdate(record, 4, stream.get(), change),
              hostdata::UpdateResult::READ_FAILED);
    EXPECT_EQ(clock.sleeps(), LOCK_TRIES);
    EXPECT_TRUE(locks.unlocks.empty());
  }
  {
    RecordingLocks locks;
    ASSERT_EQ(std::fseek(stream.get(), 4, SEEK_SET), 0);  // only 2 bytes left
    EXPECT_EQ(hostdata::lockedUpdate(record, 4, stream.get(), change),
              hostdata::UpdateResult::READ_FAILED);
    EXPECT_EQ(locks.unlocks.size(), 1u);  // given back all the same
  }
  // In both cases the change never ran, and the 6 bytes are untouched.
  EXPECT_FALSE(changed);
  EXPECT_EQ(dir.read("USERS.DAT"), "aaaabb");
}

}  // namespace
