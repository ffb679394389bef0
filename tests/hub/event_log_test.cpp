/*
 * Tests for the hub's event log, where each event is one line of JSON text: formatEvent makes the
 * line, parseEvent reads one back or refuses it, appendEvent adds a line to the log in a given
 * directory, and readEvents returns what the log holds. The tests go from a single line's round
 * trip and escaping, through refusing partial or malformed lines and cutting long texts, to
 * appending on disk. Forked processes write at once to check that lines stay whole and the log is
 * rotated to an older file at the limit. The limit set by setEventLogLimit outlives a test, so the
 * concurrent test sets it back to 0 when done.
 */
#include "hub/event_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FaultyFileSystem;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Splits on newlines with std::getline, so a last line without a newline still counts and a final
// newline adds no empty line; the half-line test relies on this to count two lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every field gets a value other than its default, so a field dropped by formatting or parsing
// shows up in expectSame; bytesIn is above 2^32 to check that a count needing 64 bits survives.
hub::Event sample() {
  hub::Event event;
  event.time = 1797264000;  // 2026-12-14T16:00:00Z
  event.account = "Nina Kestrel";
  event.packet = "1A2B3C4D";
  event.transport = "door:2";
  event.node = 2;
  event.bytesIn = 5'000'000'000ull;
  event.bytesOut = 12345;
  event.packed = 10000;
  event.waiting = 20000;
  event.posted = 3;
  event.refused = 2;
  event.duplicates = 1;
  event.packetsKept = 1;
  event.packetsCollected = 1;
  event.replyPackets = 2;
  event.exitCode = 3;
  event.refusal = "1 reply packet refused";
  return event;
}

// Compares each field that sample() sets, one expectation per field, so a failure names the field
// that differs.
void expectSame(const hub::Event& read, const hub::Event& written) {
  EXPECT_EQ(read.time, written.time);
  EXPECT_EQ(read.account, written.account);
  EXPECT_EQ(read.packet, written.packet);
  EXPECT_EQ(read.transport, written.transport);
  EXPECT_EQ(read.node, written.node);
  EXPECT_EQ(read.bytesIn, written.bytesIn);
  EXPECT_EQ(read.bytesOut, written.bytesOut);
  EXPECT_EQ(read.packed, written.packed);
  EXPECT_EQ(read.waiting, written.waiting);
  EXPECT_EQ(read.posted, written.posted);
  EXPECT_EQ(read.refused, written.refused);
  EXPECT_EQ(read.duplicates, written.duplicates);
  EXPECT_EQ(read.packetsKept, written.packetsKept);
  EXPECT_EQ(read.packetsCollected, written.packetsCollected);
  EXPECT_EQ(read.replyPackets, written.replyPackets);
  EXPECT_EQ(read.exitCode, written.exitCode);
  EXPECT_EQ(read.refusal, written.refusal);
}

TEST(EventLog, ALineReadsBackAsTheEventWritten) {
  const hub::Event event = sample();
  const std::string line = hub::formatEvent(event);
  // The line opens with the time, as ISO 8601 UTC text, and then the account, so field order and
  // time format are part of what is checked.
  EXPECT_TRUE(line.starts_with("{\"time\":\"2026-12-14T16:00:00Z\",\"account\":\"Nina Kestrel\""))
      << line;
  std::optional<hub::Event> read = hub::parseEvent(line);
  ASSERT_TRUE(read.has_value()) << line;
  expectSame(*read, event);
}

// Board text is CP437; the line is ASCII, and what is read back is UTF-8.
TEST(EventLog, BoardTextAndEveryAwkwardCharacterSurviveAsJson) {
  hub::Event event = sample();
  event.account = "J\x94rg \x9b\xe1";  // J, o-umlaut, r, g, cent sign, sharp s
  event.refusal = "said \"no\" \\ twice\nthen\tleft";
  // Every byte must be printable ASCII (0x20 to 0x7E), so the CP437 bytes, the quotes, the
  // backslash, the newline and the tab must all come out escaped.
  const std::string line = hub::formatEvent(event);
  for (char c : line) {
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
        << line;
  }
  std::optional<hub::Event> read = hub::parseEvent(line);
  ASSERT_TRUE(read.has_value()) << line;
  // Read back, each CP437 byte turns into its UTF-8 form: 0x94 becomes C3 B6, 0x9B becomes C2 A2
  // and 0xE1 becomes C3 9F.
  EXPECT_EQ(read->account, "J\xc3\xb6rg \xc2\xa2\xc3\x9f");
  EXPECT_EQ(read->refusal, event.refusal);
}

TEST(EventLog, OnlyWholeEventsParse) {
  const std::string whole = hub::formatEvent(sample());
  struct Case {
    std::string line;
    bool parses;
  };
  // Only the first case is whole. A missing closing brace, a cut, trailing text, an empty line, a
  // missing time, month 13, a time that is not a date and a number followed by a letter are all
  // refused.
  const std::vector<Case> cases = {
      {whole, true},
      {whole.substr(0, whole.size() - 1), false},  // cut before its brace
      {whole.substr(0, whole.size() / 2), false},  // cut mid-way
      {whole + "x", false},
      {"", false},
      {"{}", false},  // no time
      {"{\"account\":\"x\"}", false},
      {"{\"time\":\"2026-13-01T00:00:00Z\"}", false},
      {"{\"time\":\"yesterday\"}", false},
      {"{\"time\":\"2026-12-14T08:00:00Z\",\"posted\":12x}", false},
      // Another writer's fields in any order, some we do not know, spaces.
      {"{ \"posted\": 4, \"extra\": null, \"flag\": true, \"note\": \"\\u00e9\", "
       "\"time\": \"2026-12-14T08:00:00Z\" }",
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub::parseEvent(c.line).has_value(), c.parses) << c.line;
  }
  // Unknown fields of any JSON type are skipped, but the known ones among them are still read.
  EXPECT_EQ(hub::parseEvent(cases.back().line)->posted, 4);
}

TEST(EventLog, LongTextsAreCutToKeepALineShort) {
  hub::Event event = sample();
  event.account = std::string(5000, '\xdb');  // a block character: six bytes escaped
  event.refusal = std::string(5000, '"');
  const std::string line = hub::formatEvent(event);
  // The +1 is the newline each written line ends with, so the whole line as written stays within
  // EVENT_LINE_LIMIT.
  EXPECT_LE(line.size() + 1, hub::EVENT_LINE_LIMIT);
  std::optional<hub::Event> read = hub::parseEvent(line);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->account.empty());
  // After the cut, the refusal still holds only quote characters, so a cut never leaves half of an
  // escaped quote behind.
  EXPECT_EQ(read->refusal, std::string(read->refusal.size(), '"'));
}

TEST(EventLog, AppendsInTheHubDirectoryAndFillsInTheTime) {
  TempDir dir;
  hub::Event event = sample();
  // A time of 0 asks appendEvent to stamp the current time; before and the time after the read
  // bound the stamp.
  event.time = 0;
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(hub::appendEvent(event, dir.path()));
  event.account = "Oskar Brand";
  ASSERT_TRUE(hub::appendEvent(event, dir.path()));
  const std::vector<hub::Event> events = hub::readEvents(dir.path());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_GE(events[0].time, before);
  EXPECT_LE(events[0].time, std::time(nullptr));
  EXPECT_EQ(events[0].account, "Nina Kestrel");
  EXPECT_EQ(events[1].account, "Oskar Brand");
  EXPECT_EQ(linesOf(dir.read(hub::EVENT_LOG_FILE)).size(), 2u);
}

// Several processes at once (as nodes and the builder are): every line
// whole and none lost, and the log rotated exactly once on the way, however
// the writers met at the limit.
TEST(EventLog, ManyWritersAtOnceLoseNothingAndRotateOnlyOnce) {
  TempDir dir;
  constexpr int WRITERS = 6;
  constexpr int EACH = 60;
  hub::Event event = sample();
  event.account = "Writer 0 event 000";
  // Each writer's account has the form "Writer w event nnn", with one digit and three digits here,
  // so every line is the same size as this one.
  const std::size_t lineSize = hub::formatEvent(event).size() + 1;
  // 6 writers times 60 events is 360 lines, and the limit is 240 lines' worth, so the log crosses
  // it once and the remaining lines stay well below it.
  const std::uint64_t limit = lineSize * WRITERS * EACH * 2 / 3;
  hub::setEventLogLimit(limit);
  std::vector<pid_t> writers;
  for (int w = 0; w < WRITERS; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      bool all = true;
      for (int n = 0; n < EACH; ++n) {
        hub::Event mine = event;
        char name[32];
        std::snprintf(name, sizeof name, "Writer %d event %03d", w, n);
        mine.account = name;
        // The append comes first in the expression, so a failure does not skip the later appends.
        all = hub::appendEvent(mine, dir.path()) && all;
      }
      // _exit ends the forked copy without running the test framework's exit handlers a second
      // time.
      _exit(all ? 0 : 1);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  hub::setEventLogLimit(0);

  const std::string older = dir.read(hub::EVENT_LOG_OLDER_FILE);
  const std::string newer = dir.read(hub::EVENT_LOG_FILE);
  // The rotated file is filled to within one line of the limit, so it was not rotated early and
  // was not split by a second rotation.
  EXPECT_LE(older.size(), limit);
  EXPECT_GT(older.size(), limit - lineSize);
  std::set<std::string> seen;
  for (const std::string* text : {&older, &newer}) {
    for (const std::string& line : linesOf(*text)) {
      std::optional<hub::Event> read = hub::parseEvent(line);
      ASSERT_TRUE(read.has_value()) << "a mixed or cut line: " << line;
      // Account names are unique, so a name seen twice means a line was written twice.
      EXPECT_TRUE(seen.insert(read->account).second) << "twice: " << read->account;
    }
  }
  // 360 distinct names means no event was lost across the two files.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(WRITERS * EACH));
  // Each writer's own events stay in its order.
  const std::vector<hub::Event> events = hub::readEvents(dir.path());
  for (int w = 0; w < WRITERS; ++w) {
    int next = 0;
    for (const hub::Event& read : events) {
      if (!read.account.starts_with("Writer " + std::to_string(w) + " ")) continue;
      char name[32];
      std::snprintf(name, sizeof name, "Writer %d event %03d", w, next);
      EXPECT_EQ(read.account, name);
      ++next;
    }
  }
}

TEST(EventLog, TheLimitComesFromTheEnvironmentOrTheDefault) {
  struct Case {
    const char* value;
    std::uint64_t limit;
  };
  // The variable is read as KiB, so "64" gives 65536 bytes; zero, a negative value and text with a
  // suffix all fall back to the default.
  for (const Case& c : std::vector<Case>{{nullptr, hub::DEFAULT_EVENT_LOG_LIMIT},
                                         {"64", 64 * 1024},
                                         {"0", hub::DEFAULT_EVENT_LOG_LIMIT},
                                         {"-5", hub::DEFAULT_EVENT_LOG_LIMIT},
                                         {"12k", hub::DEFAULT_EVENT_LOG_LIMIT}}) {
    if (c.value == nullptr) {
      unsetenv("VARNOK_EVENTS_MAX_KB");
    } else {
      setenv("VARNOK_EVENTS_MAX_KB", c.value, 1);
    }
    EXPECT_EQ(hub::eventLogLimit(), c.limit) << (c.value ? c.value : "(unset)");
  }
  unsetenv("VARNOK_EVENTS_MAX_KB");
}

// A write cut short (a full disk, a killed writer) is reported and leaves
// its half line; the next event still starts a line of its own.
TEST(EventLog, AFailedWriteIsReportedAndTheNextLineStandsApart) {
  TempDir dir;
  hub::Event first = sample();
  {
    FaultyFileSystem disk;
    // While disk is in scope, a write to the log fails partway, and appendEvent has to report it
    // as a failure.
    disk.failTimes(FaultyFileSystem::Operation::WRITE, hub::EVENT_LOG_FILE, 0, 1);
    EXPECT_FALSE(hub::appendEvent(first, dir.path()));
  }
  ASSERT_FALSE(dir.read(hub::EVENT_LOG_FILE).empty()) << "the half line";
  hub::Event second = sample();
  second.account = "Oskar Brand";
  ASSERT_TRUE(hub::appendEvent(second, dir.path()));
  const std::vector<hub::Event> events = hub::readEvents(dir.path());
  // The half line does not parse, so only the second event is returned; the file still has two
  // lines because the second event began on a line of its own.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].account, "Oskar Brand");
  EXPECT_EQ(linesOf(dir.read(hub::EVENT_LOG_FILE)).size(), 2u);
}

TEST(EventLog, AMissingLogIsNoEventsAndAnUnwritableOneIsNoSuccess) {
  TempDir dir;
  EXPECT_TRUE(hub::readEvents(dir.path()).empty());
  // A log directory that does not exist makes appendEvent return false.
  EXPECT_FALSE(hub::appendEvent(sample(), dir.file("no/such/directory")));
}

}  // namespace
