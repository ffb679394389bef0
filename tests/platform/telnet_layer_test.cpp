// The telnet layer as byte tables: what a client sends, what the door sees of
// it and what the door answers; and how the door's bytes go out. The
// client's bytes are written out here by hand, so the tables check the
// layer against the protocol rather than against the library it uses.
#include "platform/telnet_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TelnetLayer;
using platform::WindowSize;
using Reading = TelnetLayer::Reading;
using namespace std::string_literals;

const std::string OFFERS =
    "\xff\xfb\x01"    // WILL ECHO
    "\xff\xfb\x03"    // WILL SUPPRESS-GO-AHEAD
    "\xff\xfb\x00"    // WILL BINARY
    "\xff\xfd\x00"    // DO BINARY
    "\xff\xfd\x1f"s;  // DO NAWS

// A layer that has made its offers, as the link starts it.
struct Door {
  Door() {
    layer.offerOptions();
    takeOutput();
  }
  // What the door sees of `reads`, each handed over as one read.
  std::string receive(const std::vector<std::string>& reads, Reading reading = Reading::KEYS) {
    std::string data;
    for (const std::string& read : reads) {
      ok = layer.receive(reinterpret_cast<const std::uint8_t*>(read.data()), read.size(), reading,
                         data) &&
           ok;
    }
    return data;
  }
  std::string send(const std::string& text) {
    layer.send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return takeOutput();
  }
  std::string takeOutput() {
    std::string out(layer.pendingOutput());
    layer.consumeOutput(out.size());
    return out;
  }

  TelnetLayer layer;
  bool ok = true;
};

TEST(TelnetLayer, OffersEchoGoAheadsBinaryAndWindowSizeAtOnce) {
  TelnetLayer layer;
  layer.offerOptions();
  EXPECT_EQ(std::string(layer.pendingOutput()), OFFERS);
  // Unanswered, both directions count as binary: the board's server has
  // usually agreed it already, and a client does not confirm a mode that
  // is on.
  EXPECT_TRUE(layer.sendsBinary());
  EXPECT_TRUE(layer.receivesBinary());
  EXPECT_FALSE(layer.windowSize());
}

TEST(TelnetLayer, WhatTheDoorSeesAndAnswers) {
  const std::string longSubnegotiation = "\xff\xfa\x18" + std::string(20000, 'x') + "\xff\xf0";
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string keys;     // what the door's prompts read
    std::string answers;  // what the door sends back
  };
  const Case cases[] = {
      {"plain keys", {"y"}, "y", ""},
      {"a doubled IAC is one 0xFF",
       {"a\xff\xff"
        "b"},
       "a\xff"
       "b",
       ""},
      {"a doubled IAC split between reads",
       {"a\xff",
        "\xff"
        "b"},
       "a\xff"
       "b",
       ""},
      {"CR NUL is Enter", {"y\r\0n"s}, "y\rn", ""},
      {"CR LF is Enter", {"y\r\nn"}, "y\rn", ""},
      {"a bare CR is Enter", {"\ry"}, "\ry", ""},
      {"CR and its LF in two reads", {"\r", "\n"}, "\r", ""},
      {"CR and its NUL in two reads", {"\r", "\0"s}, "\r", ""},
      {"two Enters", {"\r\r\n"}, "\r\r", ""},
      {"LF and NUL alone stay", {"\n\0"s}, "\n\0"s, ""},
      {"no-operation, go-ahead, are-you-there, break",
       {"a\xff\xf1"
        "b\xff\xf9\xff\xf6\xff\xf3"},
       "ab",
       ""},
      // 78 is "N": taken as a key it would end the call at the retry question.
      {"a window size", {"\xff\xfa\x1f\x00\x4e\x00\x19\xff\xf0"s}, "", ""},
      {"a window size in pieces",
       {"\xff", "\xfa", "\x1f\x00"s, "\x4e", "\x00\x19\xff"s, "\xf0"},
       "",
       ""},
      {"the client agrees to the offers",
       {"\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s},
       "",
       ""},
      {"a request for a mode that is on gets no answer", {"\xff\xfd\x03\xff\xfd\x03"}, "", ""},
      // The door asked for it at the start: the client's offer is its answer.
      {"the client agrees to report its window size",
       {"\xff\xfb\x1f"
        "a"},
       "a",
       ""},
      {"the client refuses the window size, then offers it after all",
       {"\xff\xfc\x1f\xff\xfb\x1f"},
       "",
       "\xff\xfd\x1f"},
      {"the client asks twice for the window size to be reported",
       {"\xff\xfb\x1f\xff\xfb\x1f"},
       "",
       ""},
      {"the client offers to go without go-aheads", {"\xff\xfb\x03"}, "", "\xff\xfd\x03"},
      {"the client offers to echo", {"\xff\xfb\x01"}, "", "\xff\xfe\x01"},
      {"the client offers its terminal type", {"\xff\xfb\x18"}, "", "\xff\xfe\x18"},
      {"the client asks for line mode", {"\xff\xfd\x22"}, "", "\xff\xfc\x22"},
      {"the client asks for the door's window size", {"\xff\xfd\x1f"}, "", "\xff\xfc\x1f"},
      {"the client asks to stop echoing", {"\xff\xfd\x01\xff\xfe\x01"}, "", "\xff\xfc\x01"},
      {"refusals of what was never on get no answer", {"\xff\xfc\x18\xff\xfe\x18"}, "", ""},
      {"a malformed terminal type is only ignored",
       {"\xff\xfa\x18\xff\xf0"
        "k"},
       "k",
       ""},
      {"a subnegotiation too long for the library", {longSubnegotiation + "k"}, "k", ""},
      {"a stray IAC inside a subnegotiation",
       {"\xff\xfa\x1f\x00\xff\x00\x19\xff\xf0"s + "k"},
       "k",
       ""},
      {"a stray IAC after a window size",
       {"\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s, "\xff\xfa\x1f\x00\xff\x00\x19\xff\xf0k"s},
       "k",
       ""},
  };
  for (const Case& c : cases) {
    Door door;
    EXPECT_EQ(door.receive(c.reads), c.keys) << c.what;
    EXPECT_EQ(door.takeOutput(), c.answers) << c.what;
    EXPECT_TRUE(door.ok) << c.what;
  }
}

// Whatever a subnegotiation holds, none of it is ever a key, whichever
// option it is for: the library has parsers of its own for terminal type,
// environment, MSSP, ZMP and compression that give up part way through
// malformed contents. A malformed subnegotiation ends at IAC SE or at the
// next command (which is carried out), and the keys after it arrive. Each
// case is read whole, a byte at a time, as keys and as a child's stream.
TEST(TelnetLayer, NoByteOfASubnegotiationBecomesAKey) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string keys;
    std::string answers;
  };
  const Case cases[] = {
      {"a subnegotiation begun inside NEW-ENVIRON", "\xff\xfa\x27\x00\xff\xfa\xf0\x41\x42"s, "",
       ""},
      {"... and ended later", "\xff\xfa\x27\x00\xff\xfa\xf0\x41\x42\xff\xf0k"s, "k", ""},
      {"a WILL inside a window size", "\xff\xfa\x1f\x00\xff\xfb\x01hello\r"s, "hello\r",
       "\xff\xfe\x01"},
      {"a DO inside a terminal type", "\xff\xfa\x18\x00vt\xff\xfd\x03k"s, "k", ""},
      {"a no-operation ends one that never ended",
       "\xff\xfa\x18" + std::string(100, 'x') + "\xff\xf1k", "k", ""},
      {"an IAC SE with nothing open", "a\xff\xf0k"s, "ak", ""},
      {"no option at all", "\xff\xfa\xff\xf0k"s, "k", ""},
      {"a doubled IAC inside", "\xff\xfa\x18\x00a\xff\xff\xff\xf0k"s, "k", ""},
      {"a stray IAC inside",
       "\xff\xfa\x24\x00\x00US\xff"
       "ER\x01nina\xff\xf0k"s,
       "k", ""},
      {"terminal type IS", "\xff\xfa\x18\x00xterm\xff\xf0k"s, "k", ""},
      {"terminal type SEND from the client", "\xff\xfa\x18\x01\xff\xf0k"s, "k", ""},
      {"environment IS", "\xff\xfa\x24\x00\x00USER\x01nina\xff\xf0k"s, "k", ""},
      {"new environment with a value and no name", "\xff\xfa\x27\x00\x01x\xff\xf0k"s, "k", ""},
      {"new environment cut after its command", "\xff\xfa\x27\x02\xff\xf0k"s, "k", ""},
      {"MSSP",
       "\xff\xfa\x46\x01NAME\x02"
       "Board\xff\xf0k"s,
       "k", ""},
      {"MSSP beginning with a value", "\xff\xfa\x46\x02x\xff\xf0k"s, "k", ""},
      {"ZMP without its last NUL", "\xff\xfa\x5dzmp.ping\0x\xff\xf0k"s, "k", ""},
      {"MCCP version 1's start, whose SE has no IAC", "\xff\xfa\x55\xfb\xf0k\xff\xf0m"s, "m", ""},
      {"a window size followed by keys", "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0yn"s, "yn", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> bytes;
    for (char b : c.bytes) bytes.emplace_back(1, b);
    for (Reading reading : {Reading::KEYS, Reading::STREAM}) {
      for (const std::vector<std::string>& reads : {std::vector<std::string>{c.bytes}, bytes}) {
        Door door;
        EXPECT_EQ(door.receive(reads, reading), c.keys)
            << c.what << (reads.size() > 1 ? ", a byte at a time" : "")
            << (reading == Reading::STREAM ? ", as a stream" : "");
        EXPECT_EQ(door.takeOutput(), c.answers) << c.what;
        EXPECT_TRUE(door.ok) << c.what;
      }
    }
  }
}

// A client that keeps negotiating is cut off before the answers pile up:
// one that floods the door with requests, and one that asks while reading
// nothing the door sends. A call's worth of ordinary negotiation is not.
TEST(TelnetLayer, AClientFloodingNegotiationIsCutOff) {
  // Offers and refusals the door answers every time.
  const std::string requests = "\xff\xfb\x18\xff\xfd\x22\xff\xfb\x05\xff\xfd\x2a"s;
  {
    Door door;
    std::string answers;
    for (int i = 0; i < 50; ++i) {
      door.receive({requests + "k"});
      answers += door.takeOutput();
    }
    EXPECT_TRUE(door.ok);
    EXPECT_EQ(answers.size(), 50u * 12u);
  }
  {
    // Every answer read, the requests never ending.
    Door door;
    std::string keys;
    for (std::size_t i = 0; i < TelnetLayer::MAX_NEGOTIATIONS && door.ok; ++i) {
      keys += door.receive({requests + "k"});
      door.takeOutput();
    }
    EXPECT_FALSE(door.ok);
    EXPECT_TRUE(door.layer.broken());
    EXPECT_NE(door.layer.brokenReason().find("flood"), std::string::npos)
        << door.layer.brokenReason();
    EXPECT_LE(keys.size(), TelnetLayer::MAX_NEGOTIATIONS / 4 + 1);
    // Cut off: nothing more is taken.
    EXPECT_EQ(door.receive({"more keys"}), "");
  }
  {
    // A screen the client has not read, and a request on top of it.
    Door door;
    const std::string screen(TelnetLayer::MAX_UNREAD_OUTPUT + 1, 'x');
    door.layer.send(reinterpret_cast<const std::uint8_t*>(screen.data()), screen.size());
    door.receive({"\xff\xfb\x18"});
    EXPECT_FALSE(door.ok);
    EXPECT_NE(door.layer.brokenReason().find("reads nothing"), std::string::npos)
        << door.layer.brokenReason();
    EXPECT_LE(door.layer.pendingOutput().size(), TelnetLayer::MAX_UNREAD_OUTPUT + 1);
  }
}

TEST(TelnetLayer, WindowSizeIsRecordedAsReported) {
  struct Case {
    std::string report;
    WindowSize size;
  } cases[] = {
      {"\xff\xfa\x1f\x00\x4e\x00\x19\xff\xf0"s, {78, 25}},
      {"\xff\xfa\x1f\x01\x00\x00\x32\xff\xf0"s, {256, 50}},
      // A width of 255 arrives doubled, as every 0xFF in a subnegotiation.
      {"\xff\xfa\x1f\x00\xff\xff\x00\x19\xff\xf0"s, {255, 25}},
  };
  for (const Case& c : cases) {
    Door door;
    door.receive({c.report});
    ASSERT_TRUE(door.layer.windowSize()) << c.size.width;
    EXPECT_EQ(*door.layer.windowSize(), c.size);
  }
  // A malformed report changes nothing: too short, too long, cut short by a
  // command, or holding a stray IAC.
  const std::string malformed[] = {
      "\xff\xfa\x1f\x01\xff\xf0"s,
      "\xff\xfa\x1f" + std::string(TelnetLayer::MAX_SUBNEGOTIATION + 1, '\x01') + "\xff\xf0",
      "\xff\xfa\x1f\x00\x50\x00\xff\xf1"s,
      "\xff\xfa\x1f\x00\xff\x50\x00\x19\xff\xf0"s,
  };
  for (const std::string& report : malformed) {
    Door door;
    door.receive({"\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s, report});
    EXPECT_EQ(*door.layer.windowSize(), (WindowSize{80, 25})) << report.size();
  }
}

TEST(TelnetLayer, CompressionTheDoorNeverOfferedEndsTheStream) {
  Door door;
  EXPECT_EQ(door.receive({"ab\xff\xfa\x56\xff\xf0"
                          "cd",
                          "ef"}),
            "ab");
  EXPECT_FALSE(door.ok);
  EXPECT_TRUE(door.layer.broken());
}

TEST(TelnetLayer, StreamKeepsEveryByteAndLosesOnlyTheNulOfNonBinaryCr) {
  const std::string stream = "\r\0x\r\ny\rz\xff\xff\x18"s;
  {
    Door door;
    EXPECT_EQ(door.receive({stream}, Reading::STREAM), "\r\0x\r\ny\rz\xff\x18"s);
  }
  {
    Door door;
    door.receive({"\xff\xfc\x00"s});  // WONT BINARY: the client sends NVT text
    EXPECT_EQ(door.takeOutput(), "");
    EXPECT_FALSE(door.layer.receivesBinary());
    EXPECT_TRUE(door.layer.sendsBinary());
    EXPECT_EQ(door.receive({stream}, Reading::STREAM), "\rx\r\ny\rz\xff\x18"s);
    // A CR at the end of one read and its NUL in the next.
    EXPECT_EQ(door.receive({"a\r", "\0b"s}, Reading::STREAM), "a\rb");
  }
}

TEST(TelnetLayer, DoorBytesGoOutWithIacDoubledAndNulAfterCrOnlyWithoutBinary) {
  const std::string text =
      "a\xff"
      "b\r\nc\n\rd\r";
  {
    Door door;
    EXPECT_EQ(door.send(text),
              "a\xff\xff"
              "b\r\nc\n\rd\r");
    EXPECT_EQ(door.send("\xff\xff"), "\xff\xff\xff\xff");
  }
  {
    Door door;
    door.receive({"\xff\xfe\x00"s});  // DONT BINARY
    EXPECT_EQ(door.takeOutput(), "");
    EXPECT_FALSE(door.layer.sendsBinary());
    EXPECT_TRUE(door.layer.receivesBinary());
    EXPECT_EQ(door.send(text),
              "a\xff\xff"
              "b\r\nc\n\r\0d\r\0"s);
    // One byte at a time, as the door's driver sends: a CR cannot wait for
    // its LF. CR NUL LF still means CR LF to the client.
    std::string out;
    for (char c : std::string("\r\n")) out += door.send(std::string(1, c));
    EXPECT_EQ(out, "\r\0\n"s);
    // Asked for binary again, the door agrees and sends binary.
    door.receive({"\xff\xfd\x00"s});
    EXPECT_EQ(door.takeOutput(), "\xff\xfb\x00"s);
    EXPECT_EQ(door.send("\r"), "\r");
  }
}

}  // namespace
