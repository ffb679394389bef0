// Drop-file readers: fixtures written the way the boards write them (CR LF),
// read through readDropFile as start-up does.
#include "doorkit/drop_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using doorkit::CallerInfo;
using testing_support::runInChild;
using testing_support::TempDir;

// A text drop file of `count` CR LF lines; lines not given hold a filler that
// would show up in any field read from the wrong line.
std::string dropText(int count, const std::map<int, std::string>& given) {
  std::string text;
  for (int line = 1; line <= count; ++line) {
    auto found = given.find(line);
    // Lines end in CR LF as the boards write them, and every unlisted line holds 7777 so a
    // misplaced read shows up.
    text += (found != given.end() ? found->second : std::string("7777")) + "\r\n";
  }
  return text;
}

// Flattens every compared field into one labelled string, so a mismatch shows which fields differ.
std::string describe(const CallerInfo& c) {
  return "userName=" + c.userName + "|city=" + c.city + "|phone=" + c.phone + "|alias=" + c.alias +
         "|ansi=" + std::to_string(c.ansiEnabled) + "|security=" + std::to_string(c.securityLevel) +
         "|time=" + std::to_string(c.timeLimit) + "|node=" + std::to_string(c.nodeNumber) +
         "|ec=" + std::to_string(c.errorCorrecting) + "|baud=" + std::to_string(c.baudRate) +
         "|port=" + std::to_string(c.commPort) + "|telnet=" + std::to_string(c.telnetLink);
}

class DropFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from an empty caller record and no VARNOK_PORT1, which the DOOR32 reader
    // sets.
    doorkit::callerInfo() = CallerInfo{};
    // Formed the DOS way, as start-up leaves it: ending in a backslash.
    doorkit::doorSettings().dropDirectory = dir.path() + "\\";
    unsetenv("VARNOK_PORT1");
  }
  void TearDown() override { unsetenv("VARNOK_PORT1"); }

  CallerInfo read(const std::string& kind) {
    // Clearing first means fields a reader does not fill keep their CallerInfo defaults, such as
    // the empty city and phone in several cases.
    doorkit::callerInfo() = CallerInfo{};
    EXPECT_TRUE(doorkit::readDropFile(kind)) << kind;
    return doorkit::callerInfo();
  }

  TempDir dir;
};

// Narrows security, time, node and port to std::int16_t as CallerInfo holds them. telnetLink keeps
// its default unless a test sets it.
CallerInfo caller(std::string name, std::string city, std::string phone, std::string alias,
                  bool ansi, int security, int time, int node, bool ec, int baud, int port) {
  CallerInfo c;
  c.userName = std::move(name);
  c.city = std::move(city);
  c.phone = std::move(phone);
  c.alias = std::move(alias);
  c.ansiEnabled = ansi;
  c.securityLevel = static_cast<std::int16_t>(security);
  c.timeLimit = static_cast<std::int16_t>(time);
  c.nodeNumber = static_cast<std::int16_t>(node);
  c.errorCorrecting = ec;
  c.baudRate = baud;
  c.commPort = static_cast<std::int16_t>(port);
  return c;
}

struct TextCase {
  const char* what;
  const char* kind;
  const char* file;
  std::string content;
  CallerInfo expected;
};

// The drop file's lines used here: 1 port, 2 speed, 4 node, 10 name, 11 city, 12 phone, 15
// security, 19 minutes, 20 the ANSI flag, 36 alias. Port COM0 forces baud and port to 0.
std::string doorSys(const std::string& port, const std::string& ansi) {
  return dropText(36, {{1, port},
                       {2, "19200"},
                       {4, "3"},
                       {10, "JOHN DOE"},
                       {11, "SPRINGFIELD, IL"},
                       {12, "217-555-0100"},
                       {15, "110"},
                       {19, "45"},
                       {20, ansi},
                       {36, "JD"}});
}

std::string callinfo(const std::string& speedCode, const std::string& link) {
  return dropText(35, {{1, "MARY SMITH"},
                       {2, speedCode},
                       {3, "AUSTIN, TX"},
                       {4, "20"},
                       {5, "90"},
                       {6, "COLOR"},
                       {17, "512-555-0199"},
                       {29, "COM2"},
                       {33, link},
                       {35, "4"}});
}

// The ANSI and error-correction flags are compared as exact text: TRUE sets them and true does
// not.
std::string sfdoors(const std::string& ansi, const std::string& ec) {
  return dropText(24, {{2, "AL BUNDY"},
                       {5, "14400"},
                       {6, "3"},
                       {7, "25"},
                       {10, ansi},
                       {11, "40"},
                       {21, ec},
                       {24, "6"}});
}

std::string chainTxt(const std::string& seconds) {
  return dropText(21, {{2, "Zed"},
                       {3, "ZED ZULU"},
                       {11, "255"},
                       {14, "1"},
                       {16, seconds},
                       {20, "2400"},
                       {21, "1"}});
}

TEST_F(DropFiles, TextKindsFillTheCallerRecord) {
  // 100 characters, so the cut to 80 shows on both name and alias read from the long lines.
  const std::string longName(100, 'N');
  const std::vector<TextCase> cases = {
      {"DOOR.SYS", "GAP", "DOOR.SYS", doorSys("COM2:", "GR"),
       caller("JOHN DOE", "SPRINGFIELD, IL", "217-555-0100", "JD", true, 110, 45, 3, false, 19200,
              2)},
      {"DOOR.SYS on COM0 is local whatever line 2 says", "GAP", "DOOR.SYS", doorSys("COM0", "NG"),
       caller("JOHN DOE", "SPRINGFIELD, IL", "217-555-0100", "JD", false, 110, 45, 3, false, 0, 0)},
      {"DOOR.SYS ANSI flag is case-sensitive", "GAP", "DOOR.SYS", doorSys("COM1", "gr"),
       caller("JOHN DOE", "SPRINGFIELD, IL", "217-555-0100", "JD", false, 110, 45, 3, false, 19200,
              1)},
      {"a carriage return left on the flag line fails the test", "GAP", "DOOR.SYS",
       doorSys("COM1", "GR\r"),
       caller("JOHN DOE", "SPRINGFIELD, IL", "217-555-0100", "JD", false, 110, 45, 3, false, 19200,
              1)},
      {"text over 80 characters is cut", "GAP", "DOOR.SYS",
       dropText(36, {{1, "COM1"}, {2, "2400"}, {10, longName}, {20, "GR"}, {36, longName}}),
       caller(std::string(80, 'N'), "7777", "7777", std::string(80, 'N'), true, 7777, 7777, 7777,
              false, 2400, 1)},
      {"DORINFO1.DEF keeps a trailing blank of the first name", "RBBS", "DORINFO1.DEF",
       dropText(12, {{4, "COM1"},
                     {5, "2400 BAUD,N,8,1"},
                     {7, "JOHN "},
                     {8, "DOE"},
                     {9, "DAYTON, OH"},
                     {10, "1"},
                     {11, "50"},
                     {12, "30"}}),
       caller("JOHN  DOE", "DAYTON, OH", "", "JOHN  DOE", true, 50, 30, 1, false, 2400, 1)},
      {"CALLINFO.BBS speed code 3", "WC", "CALLINFO.BBS", callinfo("3", "MNP/ARQ Connection"),
       caller("MARY SMITH", "AUSTIN, TX", "512-555-0199", "MARY SMITH", true, 20, 90, 4, true, 9600,
              2)},
      {"CALLINFO.BBS speed code 7 is local but keeps the port", "WC", "CALLINFO.BBS",
       callinfo("7", "Normal Connection"),
       caller("MARY SMITH", "AUSTIN, TX", "512-555-0199", "MARY SMITH", true, 20, 90, 4, false, 0,
              2)},
      {"SFDOORS.DAT", "SF", "SFDOORS.DAT", sfdoors("TRUE", "TRUE"),
       caller("AL BUNDY", "", "", "AL BUNDY", true, 40, 25, 6, true, 14400, 3)},
      {"SFDOORS.DAT flags in lower case", "SF", "SFDOORS.DAT", sfdoors("true", "true"),
       caller("AL BUNDY", "", "", "AL BUNDY", false, 40, 25, 6, false, 14400, 3)},
      {"MORVAN.SYS", "MORVAN", "MORVAN.SYS",
       dropText(19, {{2, "PAT KING"},
                     {4, "75"},
                     {6, "Y"},
                     {7, "33"},
                     {11, "2"},
                     {12, "4"},
                     {13, "28800"},
                     {16, "Y"},
                     {19, "Kingpin"}}),
       caller("PAT KING", "", "", "Kingpin", true, 75, 33, 2, true, 28800, 4)},
      {"CHAIN.TXT seconds become minutes, node stays 1", "WWIV", "CHAIN.TXT", chainTxt("3600.000"),
       caller("ZED ZULU", "", "", "Zed", true, 255, 60, 1, false, 2400, 1)},
      {"CHAIN.TXT negative seconds truncate toward zero", "WWIV", "CHAIN.TXT", chainTxt("-90"),
       caller("ZED ZULU", "", "", "Zed", true, 255, -1, 1, false, 2400, 1)},
      {"CHAIN.TXT seconds keep their low 16 bits", "WWIV", "CHAIN.TXT", chainTxt("70000"),
       caller("ZED ZULU", "", "", "Zed", true, 255, 74, 1, false, 2400, 1)},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases of the same kind rewrite the same file, so each read sees only its own case's content.
    dir.write(c.file, c.content);
    EXPECT_EQ(describe(read(c.kind)), describe(c.expected));
  }
}

// PCBOARD.SYS (128 bytes) and USERS (a 400-byte record), little-endian numbers.
struct PcbFiles {
  // The offsets are the fixed positions the reader takes values from. In PCBOARD.SYS: 11 the ANSI
  // flag, 18 a 5-character speed, 84 a 25-character name, 109 and 110 the minutes low byte first,
  // 111 the node, and 125 a port digit. In USERS: 25 the city, 61 the phone, and 107 the security
  // level.
  std::string pcboard = std::string(128, '\0');
  std::string users = std::string(400, '\0');
  PcbFiles(char ansi, const std::string& baud, const std::string& name, int minutes, int node,
           char port) {
    pcboard[11] = ansi;
    pcboard.replace(18, 5, baud);
    pcboard.replace(84, 25, name);
    // -5 is stored as bytes 0xFB 0xFF and expected back as -5, so the minutes are read as a signed
    // 16-bit value; node -3 likewise shows a signed byte.
    pcboard[109] = static_cast<char>(minutes & 0xFF);
    pcboard[110] = static_cast<char>((minutes >> 8) & 0xFF);
    pcboard[111] = static_cast<char>(node);
    pcboard[125] = port;
    // The city's outer blanks are trimmed, and the phone keeps only the bytes before its NUL
    // padding.
    users.replace(25, 24, "  SALEM, OR             ");
    users.replace(61, 13, std::string("503-555-01\0\0\0", 13));
    users[107] = static_cast<char>(200);
  }
};

TEST_F(DropFiles, PcboardFixedFields) {
  struct Case {
    const char* what;
    PcbFiles files;
    CallerInfo expected;
  };
  // The speed text Local yields baud 0, and port digit 0 yields port 0; a blank name reads as
  // empty.
  const std::vector<Case> cases = {
      {"remote call", PcbFiles('Y', "14400", "JOHN DOE                 ", 300, 2, '1'),
       caller("JOHN DOE", "SALEM, OR", "503-555-01", "JOHN DOE", true, 200, 300, 2, false, 14400,
              1)},
      {"Local speed, port digit 0, blank name, negative minutes and node",
       PcbFiles('N', "Local", std::string(25, ' '), -5, -3, '0'),
       caller("", "SALEM, OR", "503-555-01", "", false, 200, -5, -3, false, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("PCBOARD.SYS", c.files.pcboard);
    dir.write("USERS", c.files.users);
    EXPECT_EQ(describe(read("PCB")), describe(c.expected));
  }
}

TEST_F(DropFiles, Door32LinkFromTheInheritedHandle) {
  struct Case {
    const char* what;
    const char* commType;
    const char* speed;
    const char* emulation;
    int baud;
    int port;
    const char* linkVariable;  // nullptr: left unset
    bool telnet;
  };
  const std::vector<Case> cases = {
      {"local", "0", "0", "1", 0, 0, nullptr, false},
      {"serial at its speed", "1", "57600", "0", 57600, 1, "fd:7", false},
      {"telnet without a speed", "2", "0", "2", 38400, 1, "fd:7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case because the previous case set it, and the local case expects it unset.
    unsetenv("VARNOK_PORT1");
    // Boards on case-sensitive file systems write the name in lower case.
    dir.write("door32.sys", dropText(11, {{1, c.commType},
                                          {2, "7"},
                                          {3, c.speed},
                                          {4, "Mystic BBS v1.12"},
                                          {5, "42"},
                                          {6, "Jane Roe"},
                                          {7, "JR"},
                                          {8, "30"},
                                          {9, "120"},
                                          {10, c.emulation},
                                          {11, "5"}}));
    // ANSI is on for any emulation other than "0".
    CallerInfo expected = caller("Jane Roe", "", "", "JR", std::string(c.emulation) != "0", 30, 120,
                                 5, false, c.baud, c.port);
    expected.telnetLink = c.telnet;
    EXPECT_EQ(describe(read("DOOR32")), describe(expected));
    const char* link = getenv("VARNOK_PORT1");
    if (c.linkVariable == nullptr) {
      EXPECT_EQ(link, nullptr);
    } else {
      ASSERT_NE(link, nullptr);
      EXPECT_STREQ(link, c.linkVariable);
    }
  }
}

// Kinds are matched exactly; lower-case and unknown kinds make readDropFile return false instead
// of ending the process.
TEST_F(DropFiles, OnlyExactUpperCaseKindsHaveReaders) {
  EXPECT_FALSE(doorkit::readDropFile("gap"));
  EXPECT_FALSE(doorkit::readDropFile("QBBS"));
  EXPECT_FALSE(doorkit::readDropFile(""));
}

TEST_F(DropFiles, FailuresNameTheDropFileAndExitWithCodeOne) {
  // The path in messages ends in '/' even though dropDirectory is given with a trailing backslash.
  const std::string shownDir = dir.path() + "/";
  struct Case {
    const char* what;
    const char* kind;
    std::map<std::string, std::string> files;
    std::string message;
    const char* directoryNamed = nullptr;  // a directory where the file should be
  };
  // Wording and the order of bells and newline differ by failure: not found and opening errors end
  // in bells then newline, read errors in newline then bells.
  const std::vector<Case> cases = {
      {"missing file", "GAP", {}, "\xfe ERROR: " + shownDir + "DOOR.SYS not found!\a\a\n"},
      {"one line short",
       "GAP",
       {{"DOOR.SYS", dropText(35, {{1, "COM1"}})}},
       "\xfe Error reading file: " + shownDir + "DOOR.SYS!\n\a\a"},
      {"DOOR32.SYS one line short",
       "DOOR32",
       {{"DOOR32.SYS", dropText(10, {})}},
       "\xfe Error reading file: " + shownDir + "DOOR32.SYS!\n\a\a"},
      {"USERS missing",
       "PCB",
       {{"PCBOARD.SYS", std::string(128, ' ')}},
       "\xfe ERROR: " + shownDir + "USERS not found!\a\a\n"},
      {"USERS record short",
       "PCB",
       {{"PCBOARD.SYS", std::string(128, ' ')}, {"USERS", std::string(399, ' ')}},
       "\xfe Error reading file: " + shownDir + "USERS!\n\a\a"},
      {"drop file is a directory",
       "WC",
       {},
       "\xfe ERROR opening file: " + shownDir + "CALLINFO.BBS!\a\a\n",
       "CALLINFO.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case, so a file written for one case cannot satisfy another case's
    // missing-file check.
    TempDir fresh;
    doorkit::doorSettings().dropDirectory = fresh.path() + "\\";
    for (const auto& [name, bytes] : c.files) fresh.write(name, bytes);
    if (c.directoryNamed != nullptr) {
      ASSERT_EQ(mkdir(fresh.file(c.directoryNamed).c_str(), 0700), 0);
    }
    std::string message = c.message;
    std::size_t at = message.find(shownDir);
    // Expected messages are written with the fixture's directory and rewritten here to this case's
    // directory.
    if (at != std::string::npos) message.replace(at, shownDir.size(), fresh.path() + "/");
    // The message's bytes as written, whatever the locale the tests run in.
    testing_support::ChildExit result = runInChild([&] {
      setenv("LC_ALL", "C", 1);
      doorkit::readDropFile(c.kind);
    });
    // Each failure ends the process, so the read runs in a child and only its exit code and output
    // are checked.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, message);
  }
}

// readDropLine splits a line longer than 255 characters into pieces of 255 and strips one line end
// per call, CR LF or LF alone. The 300 characters thus come back as 255 then 45. The blank lines
// come back empty.
TEST_F(DropFiles, LineSourceSplitsLongLinesAndRemovesOneNewline) {
  std::string path = dir.write("VRNK1.CFG", std::string(300, 'a') + "\r\n\r\nlast\n\n");
  ASSERT_TRUE(doorkit::openLineSource(path, "VRNK1.CFG"));
  EXPECT_EQ(doorkit::readDropLine(), std::string(255, 'a'));
  EXPECT_EQ(doorkit::readDropLine(), std::string(45, 'a'));
  EXPECT_EQ(doorkit::readDropLine(), "");
  EXPECT_EQ(doorkit::readDropLine(), "last");
  EXPECT_EQ(doorkit::readDropLine(), "");
  // Reading past the end exits with code 1, naming the file by the name given to openLineSource.
  // The read runs in a child, so the parent's source is left open and closed afterwards.
  testing_support::ChildExit result = runInChild([] {
    setenv("LC_ALL", "C", 1);
    doorkit::readDropLine();
  });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "\xfe Error reading file: VRNK1.CFG!\n\a\a");
  doorkit::closeLineSource();
  // Opening a missing file returns false rather than exiting.
  EXPECT_FALSE(doorkit::openLineSource(dir.file("NONE.CFG"), "NONE.CFG"));
}

// Only spaces at either end are removed; a leading tab and inner blanks stay.
TEST(TrimBlanks, RemovesOnlyOuterSpaces) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  JOHN  DOE  ", "JOHN  DOE"}, {"     ", ""}, {"", ""}, {"\tX ", "\tX"}, {"A", "A"}};
  for (auto [text, expected] : cases) {
    doorkit::trimBlanks(text);
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
