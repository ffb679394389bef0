#include "doorkit/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/local_screen.h"
#include "doorkit/plain_mirror.h"
#include "platform/video.h"

namespace {

using namespace doorkit;
using platform::Cell;

void feed(const std::string& bytes) {
  for (char c : bytes) localTerminalPutChar(static_cast<unsigned char>(c));
}

Cell cell(int row, int column) {
  return platform::videoBuffer().at(row, column);
}

struct Position {
  int row;
  int column;
  bool operator==(const Position&) const = default;
};

Position cursor() {
  return {cursorRow(), cursorColumn()};
}

// Every row gets its own letter in attribute 0x1E, and the status rows their
// own 'S' in 0x70, so a test sees which rows moved and which were left alone.
void markRows() {
  for (int row = 1; row <= platform::SCREEN_ROWS; ++row) {
    bool status = row > 23;
    screenFill(row, 1, row, 80, static_cast<std::uint8_t>(status ? 'S' : 'a' + row - 1),
               status ? 0x70 : 0x1E);
  }
}

class Output : public testing::Test {
 protected:
  void SetUp() override {
    platform::videoBuffer() = platform::VideoBuffer{};
    resetLocalTerminal();
    callerInfo() = CallerInfo{};  // local call, ANSI on
  }
};

// --- Cursor movement: (start, input, where the cursor ends up) -------------

struct CursorCase {
  const char* name;
  Position start;
  std::string input;
  Position expected;
};

const std::vector<CursorCase> cursorCases = {
    {"position clamps to the text window", {1, 1}, "\033[25;90H", {23, 80}},
    {"row and column of 0 mean 1", {5, 5}, "\033[0;0H", {1, 1}},
    {"row alone goes to column 1", {3, 7}, "\033[5H", {5, 1}},
    {"F positions like H", {3, 7}, "\033[4;9F", {4, 9}},
    {"bare H homes", {5, 5}, "\033[H", {1, 1}},
    {"semicolon without a column does nothing", {3, 3}, "\033[5;H", {3, 3}},
    // The ";" ends the sequence; "5H" is then plain text.
    {"leading semicolon drops the sequence", {3, 3}, "\033[;5H", {3, 5}},
    {"up stops at row 1", {2, 4}, "\033[5A", {1, 4}},
    {"bare up at row 1 stays", {1, 4}, "\033[A", {1, 4}},
    {"down stops at row 23", {20, 4}, "\033[30B", {23, 4}},
    {"bare down", {20, 4}, "\033[B", {21, 4}},
    {"right stops at column 80", {2, 70}, "\033[99C", {2, 80}},
    {"bare right at column 80 stays", {2, 80}, "\033[C", {2, 80}},
    {"left stops at column 1", {2, 3}, "\033[9D", {2, 1}},
    {"bare left", {2, 3}, "\033[D", {2, 2}},
    {"restore goes to the saved place", {4, 6}, "\033[s\033[20;30H\033[u", {4, 6}},
    {"saved place starts at home", {9, 9}, "\033[u", {1, 1}},
    {"6n restores the saved place", {4, 6}, "\033[s\033[20;30H\033[6n", {4, 6}},
    {"other n does nothing", {4, 6}, "\033[s\033[20;30H\033[5n", {20, 30}},
    {"unknown final does nothing", {4, 6}, "\033[3z", {4, 6}},
    {"tab to the next stop", {1, 1}, "\t", {1, 9}},
    {"tab from a stop writes at least one space", {1, 9}, "\t", {1, 17}},
    {"tab just before the last stop", {1, 72}, "\t", {1, 73}},
    {"tab from column 73 wraps", {1, 73}, "\t", {2, 1}},
    {"tab from column 80 wraps", {1, 80}, "\t", {2, 1}},
    {"backspace at column 1 goes up a row", {5, 1}, "\b", {4, 80}},
    {"backspace at home does nothing", {1, 1}, "\b", {1, 1}},
    {"delete backs up like backspace", {5, 10}, "\x7f", {5, 9}},
    {"line feed starts the next line", {5, 7}, "\n", {6, 1}},
    {"carriage return", {5, 7}, "\r", {5, 1}},
    {"bell moves nothing", {5, 7}, "\a", {5, 7}},
    {"254 parameter digits still run", {1, 1}, "\033[" + std::string(253, '0') + "2B", {3, 1}},
    // The 255th digit overruns the buffer: the sequence is gone and the B is
    // plain text.
    {"255 parameter digits are dropped", {1, 1}, "\033[" + std::string(254, '0') + "2B", {1, 2}},
};

TEST_F(Output, CursorMovesAsTheTableSays) {
  for (const auto& c : cursorCases) {
    SetUp();
    cursorSet(c.start.row, c.start.column);
    feed(c.input);
    EXPECT_EQ(cursor(), c.expected) << c.name;
  }
}

TEST_F(Output, OverlongParametersLeaveTheFinalAsText) {
  feed("\033[" + std::string(254, '0') + "2B");
  EXPECT_EQ(cell(1, 1).character, 'B');
}

TEST_F(Output, SequenceSplitAcrossCallsStillRuns) {
  doorPrintf("\033[1");
  doorPrintf("0;2");
  doorPrintf("0H");
  EXPECT_EQ(cursor(), (Position{10, 20}));
  doorPrintf("\033");
  doorPrintf("[1;3");
  doorPrintf("3mX");
  EXPECT_EQ(cell(10, 20), (Cell{'X', 0x0E}));
}

// --- Colour: input -> current foreground and background ---------------------

struct ColourCase {
  const char* name;
  std::string input;
  int foreground;
  int background;
};

const std::vector<ColourCase> colourCases = {
    {"bright yellow", "\033[1;33m", 14, 0},
    {"background unchanged by a foreground", "\033[44m\033[1;33m", 14, 1},
    {"bare m is dropped", "\033[1;31m\033[m", 12, 0},
    {"empty trailing number resets", "\033[1;31m\033[1;m", 7, 0},
    {"bright survives a new foreground", "\033[1;33m\033[32m", 10, 0},
    {"blink sets the background's top bit", "\033[41;5m", 7, 12},
    {"full sequence", "\033[0;5;1;37;44m", 15, 9},
    {"unknown number changes nothing", "\033[33;99m", 6, 0},
};

TEST_F(Output, ColourSequencesSetTheCurrentColour) {
  for (const auto& c : colourCases) {
    SetUp();
    feed(c.input);
    EXPECT_EQ(currentForeground(), c.foreground) << c.name;
    EXPECT_EQ(currentBackground(), c.background) << c.name;
    EXPECT_EQ(cursor(), (Position{1, 1})) << c.name << ": a colour sequence draws nothing";
  }
}

TEST_F(Output, TextIsWrittenInTheCurrentColour) {
  feed("\033[1;33;44mA\tB");
  EXPECT_EQ(cell(1, 1), (Cell{'A', 0x1E}));
  EXPECT_EQ(cell(1, 2), (Cell{' ', 0x1E}));  // a tab writes spaces
  EXPECT_EQ(cell(1, 9), (Cell{'B', 0x1E}));
}

TEST(SgrToAttribute, AppliesOneNumber) {
  struct Case {
    std::uint8_t attribute;
    int number;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {0x9F, 0, 0x07},  {0x12, 1, 0x1A},  {0x12, 5, 0x92},  {0xFF, 30, 0xF8}, {0x08, 31, 0x0C},
      {0x00, 33, 0x06}, {0x80, 34, 0x81}, {0x0F, 36, 0x0B}, {0xFF, 40, 0x8F}, {0x07, 41, 0x47},
      {0x8A, 42, 0xAA}, {0x00, 44, 0x10}, {0x00, 46, 0x30}, {0x00, 47, 0x70}, {0x5A, 2, 0x5A},
      {0x5A, 38, 0x5A}, {0x5A, 48, 0x5A}, {0x5A, -1, 0x5A},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sgrToAttribute(c.attribute, c.number), c.expected)
        << "attribute " << int{c.attribute} << " number " << c.number;
  }
}

TEST(AnsiColorSequence, BuildsTheExactBytes) {
  struct Case {
    std::uint8_t attribute;
    const char* expected;
  };
  const Case cases[] = {
      {7, "\033[0;37;40m"},        {14, "\033[0;1;33;40m"}, {11, "\033[0;1;36;40m"},
      {12, "\033[0;1;31;40m"},     {13, "\033[0;1;35;40m"}, {15, "\033[0;1;37;40m"},
      {0x9F, "\033[0;5;1;37;44m"}, {0x00, "\033[0;30;40m"}, {0x61, "\033[0;34;43m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ansiColorSequence(c.attribute), c.expected) << int{c.attribute};
  }
}

// --- What lands on the screen ------------------------------------------------

TEST_F(Output, LoneEscapeIsShownAsText) {
  feed("\033x\033\033y");
  EXPECT_EQ(cell(1, 1).character, 27);
  EXPECT_EQ(cell(1, 2).character, 'x');
  // ESC ESC: the first is shown, the second starts over and is shown with y.
  EXPECT_EQ(cell(1, 3).character, 27);
  EXPECT_EQ(cell(1, 4).character, 27);
  EXPECT_EQ(cell(1, 5).character, 'y');
  EXPECT_EQ(cursor(), (Position{1, 6}));
}

TEST_F(Output, BackspaceDoesNotErase) {
  feed("ab\b");
  EXPECT_EQ(cell(1, 2).character, 'b');
  EXPECT_EQ(cursor(), (Position{1, 2}));
}

// Text at column 80 of row 23 and a line feed on row 23 both scroll rows 1 to
// 23 only; the status rows keep their cells.
TEST_F(Output, BottomOfTheWindowScrollsAndSparesTheStatusRows) {
  struct Case {
    const char* name;
    Position start;
    std::string input;
    Cell movedUp;  // what row 22 column 80 holds afterwards
  };
  const Case cases[] = {
      {"text at column 80", {23, 80}, "Z", {'Z', 0x07}},
      {"line feed", {23, 40}, "\n", {'w', 0x1E}},
  };
  for (const auto& c : cases) {
    SetUp();
    markRows();
    cursorSet(c.start.row, c.start.column);
    feed(c.input);
    EXPECT_EQ(cursor(), (Position{23, 1})) << c.name;
    EXPECT_EQ(cell(1, 1).character, 'b') << c.name;
    EXPECT_EQ(cell(21, 1).character, 'v') << c.name;
    EXPECT_EQ(cell(22, 80), c.movedUp) << c.name;
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(cell(23, column), (Cell{' ', 0x07})) << c.name << " column " << column;
      ASSERT_EQ(cell(24, column), (Cell{'S', 0x70})) << c.name;
      ASSERT_EQ(cell(25, column), (Cell{'S', 0x70})) << c.name;
    }
  }
}

TEST_F(Output, ClearingEmptiesTheTextWindowOnly) {
  for (const std::string input : {"\033[2J", "\f"}) {
    SetUp();
    markRows();
    cursorSet(12, 34);
    feed(input);
    EXPECT_EQ(cursor(), (Position{1, 1}));
    EXPECT_EQ(cell(1, 1), (Cell{' ', 0x07}));
    EXPECT_EQ(cell(23, 80), (Cell{' ', 0x07}));
    EXPECT_EQ(cell(24, 1), (Cell{'S', 0x70}));
    EXPECT_EQ(cell(25, 80), (Cell{'S', 0x70}));
  }
  markRows();
  feed("\033[1J");
  EXPECT_EQ(cell(5, 5).character, 'e') << "only 2J clears";
}

TEST_F(Output, EraseToEndOfLine) {
  markRows();
  cursorSet(4, 5);
  feed("\033[K");
  EXPECT_EQ(cell(4, 4), (Cell{'d', 0x1E}));
  EXPECT_EQ(cell(4, 5), (Cell{' ', 0x07}));
  EXPECT_EQ(cell(4, 80), (Cell{' ', 0x07}));
  EXPECT_EQ(cell(5, 1), (Cell{'e', 0x1E}));
  EXPECT_EQ(cursor(), (Position{4, 5}));
}

// A cursor left on the status line is brought back before the next character.
TEST_F(Output, CursorOnTheStatusLineScrollsBackIntoTheWindow) {
  markRows();
  cursorSet(24, 10);
  feed("q");
  EXPECT_EQ(cell(22, 1).character, 'w');
  EXPECT_EQ(cell(23, 1), (Cell{'q', 0x07}));
  EXPECT_EQ(cell(23, 2), (Cell{' ', 0x07}));
  EXPECT_EQ(cell(24, 1), (Cell{' ', 0x70}));
  EXPECT_EQ(cell(25, 1), (Cell{' ', 0x70}));
  EXPECT_EQ(cell(25, 33), (Cell{'[', 0x70}));  // "[HOME] For Help": redrawn
  EXPECT_EQ(cursor(), (Position{23, 2}));
}

// --- The door calls -----------------------------------------------------------

TEST_F(Output, SetColorFollowsTheAnsiSetting) {
  doorSetColor(14, 0);
  EXPECT_EQ(currentAttribute(), 0x0E);
  doorSetColor(15, 9);
  EXPECT_EQ(currentAttribute(), 0x9F);
  EXPECT_EQ(cursor(), (Position{1, 1}));

  SetUp();
  callerInfo().ansiEnabled = false;
  doorSetColor(14, 1);
  EXPECT_EQ(currentForeground(), 7);
  EXPECT_EQ(currentBackground(), 0);
  EXPECT_EQ(cell(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(cursor(), (Position{1, 1}));
}

TEST_F(Output, ClearScreenWorksWithAndWithoutAnsi) {
  for (bool ansi : {true, false}) {
    SetUp();
    callerInfo().ansiEnabled = ansi;
    markRows();
    cursorSet(7, 7);
    doorClearScreen();
    EXPECT_EQ(cursor(), (Position{1, 1})) << ansi;
    EXPECT_EQ(cell(7, 7), (Cell{' ', 0x07})) << ansi;
    // The status line is drawn afresh over whatever stood there.
    EXPECT_EQ(cell(24, 1), (Cell{' ', 0x70})) << ansi;
    EXPECT_EQ(cell(25, 33), (Cell{'[', 0x70})) << ansi;
  }
}

TEST_F(Output, GotoMovesOnlyWithAnsi) {
  doorGotoXY(10, 5);
  EXPECT_EQ(cursor(), (Position{5, 10}));
  callerInfo().ansiEnabled = false;
  doorGotoXY(30, 20);
  EXPECT_EQ(cursor(), (Position{5, 10}));
  EXPECT_EQ(cell(5, 10), (Cell{' ', 0x07}));
}

// Text far past 1024 characters is drawn whole, and the count says so.
TEST_F(Output, PrintfIsNotLimitedToOneKilobyte) {
  const std::string text(1500, 'x');
  EXPECT_EQ(doorPrintf("%s%d", text.c_str(), 42), 1502);
  // 1502 characters from home: 18 full rows, then 62 more.
  EXPECT_EQ(cursor(), (Position{19, 63}));
  EXPECT_EQ(cell(19, 61).character, '4');
  EXPECT_EQ(cell(19, 62).character, '2');
}

TEST_F(Output, PutStringStopsAtTheNul) {
  doorPutString("ab\ncd");
  EXPECT_EQ(cell(1, 2).character, 'b');
  EXPECT_EQ(cell(2, 1).character, 'c');
  EXPECT_EQ(cursor(), (Position{2, 3}));
}

// --- The plain copy of the lines --------------------------------------------

// What a mirror 80 columns wide hands on for `text` (CR LF line ends, as
// the door writes them).
std::string mirrored(const std::string& text, std::size_t width = 80) {
  std::string lines;
  PlainMirror mirror;
  mirror.setSink([&](const std::string& line) { lines += line; });
  mirror.setWidth(width);
  for (char c : text) mirror.put(static_cast<std::uint8_t>(c));
  mirror.flush();
  return lines;
}

TEST(PlainLines, LongLinesBreakBetweenWordsNeverInOne) {
  const std::string words =
      "The reply packet DEMOHUB.REP was received whole, and it unpacks cleanly into the "
      "work directory of the node.";
  const std::string word100(100, 'w');
  struct Case {
    const char* what;
    std::string text;
    std::string lines;
  } cases[] = {
      {"a sentence of 110 characters", words + "\r\n",
       "The reply packet DEMOHUB.REP was received whole, and it unpacks cleanly into the\n"
       "work directory of the node.\n"},
      {"exactly 80 characters: one line", std::string(79, 'a') + "b\r\n",
       std::string(79, 'a') + "b\n"},
      {"a word longer than a line is cut", word100 + " end\r\n",
       std::string(80, 'w') + "\n" + std::string(20, 'w') + " end\n"},
      {"blanks at the break go", std::string(78, 'a') + "     next\r\n",
       std::string(78, 'a') + "\nnext\n"},
      {"an indented long word keeps its indent", "   " + word100 + "\r\n",
       "   " + std::string(77, 'w') + "\n" + std::string(23, 'w') + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mirrored(c.text), c.lines) << c.what;
    // Without a width nothing is broken.
    std::string whole = c.text.substr(0, c.text.size() - 2);
    whole.erase(whole.find_last_not_of(' ') + 1);
    EXPECT_EQ(mirrored(c.text, 0), whole + "\n") << c.what;
  }
}

// A line finished early (a heading without a line end) does not leave its
// column to the next: the next line starts at the first column, as a job
// log's headings must.
TEST(PlainLines, AFlushedLineLeavesNoIndentToTheNext) {
  std::string lines;
  PlainMirror mirror;
  mirror.setSink([&](const std::string& line) { lines += line; });
  for (const char* heading : {"Generating QWK Packet for Remote Hub", "Generating for Nina"}) {
    for (const char* c = heading; *c != '\0'; ++c) mirror.put(static_cast<std::uint8_t>(*c));
    mirror.flush();
  }
  EXPECT_EQ(lines, "Generating QWK Packet for Remote Hub\nGenerating for Nina\n");
}

// The door's own plain lines: a long line of a message drawn in the text
// window wraps on the screen mid-word but stays whole words in the copy.
TEST_F(Output, ThePlainCopyOfALongLineKeepsItsWords) {
  testing::internal::CaptureStdout();
  setPlainMirror(true);
  doorPrintf("%s\n",
             "Importing message into General: the reply packet DEMOHUB.REP unpacks "
             "cleanly; every reply is posted.");
  setPlainMirror(false);
  const std::string written = testing::internal::GetCapturedStdout();
  EXPECT_EQ(written,
            "Importing message into General: the reply packet DEMOHUB.REP unpacks cleanly;\n"
            "every reply is posted.\n");
  // The screen itself wraps at its edge, as the caller's does.
  EXPECT_EQ(cell(1, 80).character, 'v');
  EXPECT_EQ(cell(2, 1).character, 'e');
}

}  // namespace
