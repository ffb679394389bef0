// A packet from ostrel in a real offline reader: MultiMail, driven under
// tmux with a home of its own, opens the packet the door left in the hub's
// local exchange folder, shows the board's conferences, their message
// counts, the first letter and a letter whose author (30 characters) and
// subject (40) are longer than a QWK header holds, writes an answer to that
// letter and drops a conference; the door posts the answer with its whole
// To and Subject and drops the conference on the next call.
//
// The packet carries TOREADER.EXT, so MultiMail reads it as QWKE: it takes
// the long fields from the lines above the letter's text, writes them above
// its answer, and sends the dropped conference in TODOOR.EXT.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bin/bin_support.h"
#include "hub/qwk_block.h"
#include "support/exchange_hub.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr int SCREEN_SECONDS = 30;

// A program on a terminal of tmux's, on a server of its own (its socket in
// `directory`, no configuration read), watched through the pane's text and
// driven with keys. When the program ends, its exit code goes to the file
// `ended` and the pane stays as the program left it.
class TmuxTerminal {
 public:
  TmuxTerminal(const std::string& directory, const std::string& command, std::string ended)
      : socket_(directory + "/tmux.socket"), ended_(std::move(ended)) {
    const std::string shell = command + "; echo $? > '" + ended_ + "'; exec sleep 600";
    started_ = tmux({"new-session", "-d", "-x", "100", "-y", "30", shell}).exitCode == 0;
  }
  ~TmuxTerminal() { tmux({"kill-server"}); }
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  bool started() const { return started_; }

  std::string screen() const { return tmux({"capture-pane", "-p"}).output; }

  // Waits until the screen satisfies `ready` (false when the program ends
  // first); the last screen seen is kept for the checks and for the failure
  // message.
  bool waitFor(const std::function<bool(const std::string&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SCREEN_SECONDS);
    do {
      const bool over = ended();
      last = screen();
      if (ready(last)) return true;
      if (over) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  bool ended() const { return fs::exists(ended_); }
  // Waits for the program's end; its exit code, -1 when it did not end.
  int exitCode() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SCREEN_SECONDS);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string code = testing_support::readWhole(ended_);
    return code.empty() ? -1 : std::stoi(code);
  }
  bool waitFor(const std::string& text) {
    return waitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

  // Keys by tmux's names ("Enter", "Down", "q").
  void keys(const std::vector<std::string>& names) const {
    std::vector<std::string> arguments = {"send-keys"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    tmux(arguments);
  }

  std::string last;

 private:
  bin_testing::Result tmux(const std::vector<std::string>& arguments) const {
    bin_testing::Launch launch;
    launch.argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    return bin_testing::run(launch, SCREEN_SECONDS);
  }

  std::string socket_;
  std::string ended_;
  bool started_ = false;
};

// The screen line that holds `text`, "" when none does.
std::string lineWith(const std::string& screen, const std::string& text) {
  for (const std::string& line : textLines(screen)) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

// The number that follows `label` on the screen line holding it, -1 when
// there is none.
long numberAfter(const std::string& line, const std::string& label) {
  const std::size_t at = line.find(label);
  if (at == std::string::npos) return -1;
  const std::size_t digits = line.find_first_of("0123456789", at + label.size());
  if (digits == std::string::npos) return -1;
  return std::stol(line.substr(digits));
}

// The letter the hub's network account posts to Nina before her packet is
// built: its author and subject fill what the board stores.
const std::string LONG_AUTHOR = "Bartholomew Quincy Fairweather";
const std::string LONG_SUBJECT = "Re: Upgrading The Modems At The Hub Soon";

// The reply packet the network account sends: the letter, its whole From
// and Subject above the text, as a QWKE reader writes them.
std::string letterFromTheNetwork() {
  const std::string e(1, static_cast<char>(hub::QWK_LINE_END));
  ReplySpec letter;
  letter.from = LONG_AUTHOR;
  letter.to = NINA_NAME;
  letter.subject = LONG_SUBJECT;
  letter.conference = DEMO_GENERAL - 1;
  letter.rawText = "From: " + LONG_AUTHOR + e + "Subject: " + LONG_SUBJECT + e + e +
                   "The new modems arrive on Friday." + e;
  ReplyPacket packet(DEMO_PACKET_ID);
  packet.add(letter);
  return replyArchive({{DEMO_PACKET_ID + ".MSG", packet.msg()}});
}

TEST(OfflineReader, MultiMailOpensAPacketAndTheDoorTakesWhatItSends) {
  for (const auto& [programs, package] :
       {std::pair<std::vector<std::string>, std::string>{{"mm"}, "multimail"},
        {{"tmux"}, "tmux"},
        {{"zip", "unzip"}, "zip and unzip"}}) {
    const std::string reason = bin_testing::missing(programs, package);
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  // The sysop describes the board for readers.
  ASSERT_EQ(hub.hubtool({"info", "set", "name", "Kestrel Point BBS"}).exitCode, 0);
  ASSERT_EQ(hub.hubtool({"info", "set", "sysop", "Ada Varga"}).exitCode, 0);
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  // The network account calls, through its own folder below LOCAL, with the
  // letter for Nina.
  const std::string network = "LOCAL/" + packetBaseNameOf(REMOTE_HUB_NAME);
  fs::create_directories(hub.file(network));
  hub.dir.write(network + "/" + DEMO_PACKET_ID + ".REP", letterFromTheNetwork());
  ASSERT_EQ(hub.localCall(REMOTE_HUB_NAME), 0) << hub.doorConsole();
  ASSERT_NE(hub.doorConsole().find("From: " + LONG_AUTHOR + " To: " + NINA_NAME), std::string::npos)
      << hub.doorConsole();
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  // The sysop collects the packet at the console: it lands in the account's
  // own folder below LOCAL.
  ASSERT_EQ(hub.localCall(NINA_NAME), 0) << hub.doorConsole();
  const std::string folder = hub.file("LOCAL/" + packetBaseNameOf(NINA_NAME));
  const QwkPacket packet =
      unpackPacket(folder + "/" + DEMO_PACKET_ID + ".QWK", hub.file("unpacked"));
  ASSERT_TRUE(packet.unpacked);
  std::vector<long> perConference(DEMO_CONFERENCES, 0);
  const PackedMessage* first = nullptr;
  const PackedMessage* last = nullptr;
  for (const PackedMessage& message : packet.messages) {
    ASSERT_LT(message.header.conference(), DEMO_CONFERENCES);
    ++perConference[message.header.conference()];
    if (message.header.conference() != DEMO_GENERAL - 1) continue;
    if (first == nullptr) first = &message;
    last = &message;
  }
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(packet.has("TOREADER.EXT"));
  // The letter comes last in General, its header holding what fits.
  ASSERT_EQ(trimmed(last->header.from()), LONG_AUTHOR.substr(0, 25));
  ASSERT_EQ(last->subject(), trimmed(LONG_SUBJECT.substr(0, 25)));

  // MultiMail's home: its settings, its own directories, the exchange
  // folder as its packet and reply directory, and an editor that writes the
  // answer (dated a little ahead, so the reader sees the letter changed).
  TempDir home;
  const std::vector<std::string> answer = {"Thanks, the packet opened at once.", "",
                                           "Nina, reading offline"};
  home.write("editor", "#!/bin/sh\nprintf '%s\\n\\n%s\\n' '" + answer[0] + "' '" + answer[2] +
                           "' > \"$1\"\ntouch -d \"@$(( $(date +%s) + 10 ))\" \"$1\"\n");
  chmod(home.file("editor").c_str(), 0755);
  home.write(".mmailrc", "Version: 0.52\nmmHomeDir: " + home.file("mmail") +
                             "\nTempDir: " + home.file("mmail") + "\nPacketDir: " + folder +
                             "\nReplyDir: " + folder + "\neditor: " + home.file("editor") +
                             "\nUseTaglines: No\nMouse: No\nLetterSort: Number\n");
  TmuxTerminal mm(home.path(),
                  "cd '" + folder + "' && env -u MMAIL HOME='" + home.path() + "' mm " +
                      DEMO_PACKET_ID + ".QWK",
                  home.file("mm.exit"));
  ASSERT_TRUE(mm.started());
  // A first run may offer to edit the settings first.
  ASSERT_TRUE(mm.waitFor([](const std::string& s) {
    return s.find("Edit .mmailrc now?") != std::string::npos ||
           s.find("View bulletins") != std::string::npos;
  })) << mm.last;
  if (mm.last.find("Edit .mmailrc now?") != std::string::npos) {
    mm.keys({"n", "Enter"});
    ASSERT_TRUE(mm.waitFor("View bulletins")) << mm.last;
  }
  // The conference list is a file of the packet it offers to show: no.
  mm.keys({"Right", "Enter"});
  ASSERT_TRUE(mm.waitFor([](const std::string& s) {
    return s.find("Area#") != std::string::npos && s.find("View bulletins") == std::string::npos;
  })) << mm.last;

  // The board, and every conference of it with the packet's messages.
  EXPECT_NE(lineWith(mm.last, "Name: Kestrel Point BBS"), "") << mm.last;
  EXPECT_NE(lineWith(mm.last, "Sysop: Ada Varga"), "") << mm.last;
  EXPECT_NE(lineWith(mm.last, "Door: Varnok 2.0"), "") << mm.last;
  EXPECT_NE(lineWith(mm.last, "Type: QWKE"), "") << mm.last;
  const std::vector<std::string> names = {"General", "Sysops", "Chatter", "DemoNet", "News"};
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string label = std::to_string(k) + "  " + names[k];
    EXPECT_EQ(numberAfter(lineWith(mm.last, label), label), perConference[k]) << names[k] << " in\n"
                                                                              << mm.last;
  }

  // General, sorted by number: its first letter is the packet's first.
  mm.keys({"Home", "Down", "Down", "Enter"});
  ASSERT_TRUE(mm.waitFor("Unread in General")) << mm.last;
  EXPECT_EQ(numberAfter(lineWith(mm.last, "Unread in General"), "by number ("), perConference[0]);
  mm.keys({"Home", "Enter"});
  ASSERT_TRUE(mm.waitFor("Msg#:")) << mm.last;
  const std::string firstNumber = std::to_string(first->header.number());
  EXPECT_NE(mm.last.find("Msg#: " + firstNumber + " (1 of " + std::to_string(perConference[0])),
            std::string::npos)
      << mm.last;
  EXPECT_NE(lineWith(mm.last, "From: " + trimmed(first->header.from())), "") << mm.last;
  EXPECT_NE(lineWith(mm.last, "To: " + trimmed(first->header.to())), "") << mm.last;
  EXPECT_NE(lineWith(mm.last, "Subj: " + trimmed(first->subject())), "") << mm.last;
  ASSERT_FALSE(first->lines().empty());
  EXPECT_NE(lineWith(mm.last, first->lines()[0]), "") << mm.last;

  // The last letter: its author and subject whole, the lines that gave them
  // not shown.
  mm.keys({"q"});
  ASSERT_TRUE(mm.waitFor("Unread in General")) << mm.last;
  mm.keys({"End", "Enter"});
  ASSERT_TRUE(mm.waitFor("Msg#: " + std::to_string(last->header.number()))) << mm.last;
  EXPECT_NE(lineWith(mm.last, "From: " + LONG_AUTHOR), "") << mm.last;
  EXPECT_NE(lineWith(mm.last, "Subj: " + LONG_SUBJECT), "") << mm.last;
  EXPECT_NE(lineWith(mm.last, "The new modems arrive on Friday."), "") << mm.last;
  EXPECT_EQ(lineWith(mm.last, "Subject: "), "") << mm.last;

  // The answer: to the letter's area, public, written by the editor.
  mm.keys({"R"});
  ASSERT_TRUE(mm.waitFor([](const std::string& s) {
    return s.find("Reply goes to area") != std::string::npos ||
           s.find("From: NINA KESTREL") != std::string::npos;
  })) << mm.last;
  if (mm.last.find("Reply goes to area") != std::string::npos) {
    mm.keys({"Home", "Enter"});
    ASSERT_TRUE(mm.waitFor("From: NINA KESTREL")) << mm.last;
  }
  mm.keys({"Enter"});
  ASSERT_TRUE(mm.waitFor("Make letter private?")) << mm.last;
  mm.keys({"Enter"});
  ASSERT_TRUE(mm.waitFor([](const std::string& s) {
    return s.find("Msg#:") != std::string::npos && s.find("private?") == std::string::npos;
  })) << mm.last;
  ASSERT_EQ(mm.last.find("Cancel this letter?"), std::string::npos) << mm.last;
  // Back out to the area list, which now counts one reply.
  mm.keys({"q"});
  ASSERT_TRUE(mm.waitFor("Unread in General")) << mm.last;
  mm.keys({"q"});
  ASSERT_TRUE(mm.waitFor("Area#")) << mm.last;
  EXPECT_EQ(numberAfter(lineWith(mm.last, "REPLY"), "Letters written by you"), 1) << mm.last;
  // Unsubscribing from Chatter (below REPLY, PERS, General and Sysops): the
  // reader sends it in TODOOR.EXT.
  mm.keys({"Home", "Down", "Down", "Down", "Down", "U"});
  ASSERT_TRUE(mm.waitFor([](const std::string& s) {
    return lineWith(s, "2  Chatter").find("x-") != std::string::npos;
  })) << mm.last;
  // Out of the reader, which leaves its reply packet in the folder.
  mm.keys({"q"});
  ASSERT_EQ(mm.exitCode(), 0) << mm.screen();
  std::string reply;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (upperCase(entry.path().filename().string()) == DEMO_PACKET_ID + ".REP")
      reply = entry.path();
  }
  ASSERT_NE(reply, "") << "MultiMail left no reply packet";
  const QwkPacket sent = unpackPacket(reply, hub.file("sent"));
  ASSERT_TRUE(sent.unpacked);
  EXPECT_EQ(sent.files.count("TODOOR.EXT"), 1u) << "no TODOOR.EXT in the reply packet";

  // The next call (after the builder's run) posts the answer.
  ASSERT_EQ(hub.ostrel().exitCode, 0);
  const BoardState before = hub.state();
  ASSERT_EQ(hub.localCall(NINA_NAME), 0) << hub.doorConsole();
  EXPECT_FALSE(fs::exists(reply));
  EXPECT_NE(hub.doorConsole().find("Conference # 3 is dropped"), std::string::npos)
      << hub.doorConsole();
  hub.openBoard();
  hostdata::readUserSupplement(DEMO_NINA);
  EXPECT_EQ(hostdata::currentSupplement().conferences.at(2).selected(), 0);
  ExpectedPost expected;
  expected.conference = DEMO_GENERAL;
  expected.from = NINA_NAME;
  // Both whole: the reader keeps the letter's "Re: ".
  expected.to = LONG_AUTHOR;
  expected.subject = LONG_SUBJECT;
  expected.reference = static_cast<std::int32_t>(last->header.number());
  expected.firstLines = answer;
  const std::int32_t number = expectOnlyPosted(hub, before, expected);
  ASSERT_NE(number, 0) << hub.doorConsole();
  expectNotSentBack(hub, DEMO_GENERAL, {number});
}

// A user of the board whose name is longer than a QWK header's 25
// characters, added to the demo board as the board would add one (a copy
// of Oskar's record under the new name, in both indexes), and put on the
// roster.
const std::string LONG_CALLER = "Bartholomew Quincy Fairweather";

void addLongNamedCaller(const ExchangeHub& hub) {
  hub.openBoard();
  const long oskar = 4;
  hostdata::readUser(oskar);
  hostdata::UserRecord record = hostdata::currentUser();
  record.setName(LONG_CALLER);
  record.setAlias("");
  record.setMessagesPosted(0);
  const std::string board = hub.file("board/MWORK/");
  const long number = hostdata::userCount() + 1;
  {
    std::ofstream users(board + "USERS.DAT", std::ios::binary | std::ios::app);
    users.write(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    const std::string supplements = readWhole(board + "USERS.SUP");
    const std::size_t size = hostdata::supplementSize();
    std::ofstream sup(board + "USERS.SUP", std::ios::binary | std::ios::app);
    sup << supplements.substr(static_cast<std::size_t>(oskar - 1) * size, size);
  }
  for (const auto& [file, key] :
       {std::pair<std::string, std::string>{"USERS.IDX", LONG_CALLER}, {"ALIAS.IDX", ""}}) {
    std::vector<hostdata::UserIndexEntry> index =
        file == "USERS.IDX" ? hostdata::nameIndex() : hostdata::aliasIndex();
    hostdata::UserIndexEntry entry;
    entry.setNameCrc(hostdata::crc32String(key.c_str()));
    entry.setRecordNumber(static_cast<std::uint16_t>(number));
    index.push_back(entry);
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& a, const auto& b) { return a.nameCrc() < b.nameCrc(); });
    std::ofstream out(board + file, std::ios::binary | std::ios::trunc);
    for (const auto& e : index) {
      out.write(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
    }
  }
}

// A plain QWK reader can name a caller whose name is longer than 25
// characters only by its first 25: MultiMail, reading a packet built
// without the QWKE extensions, writes the caller's answer with that From,
// and the door posts it under the caller's whole name.
TEST(OfflineReader, APlainQwkReaderPostsForACallerWithALongName) {
  for (const auto& [programs, package] :
       {std::pair<std::vector<std::string>, std::string>{{"mm"}, "multimail"},
        {{"tmux"}, "tmux"},
        {{"zip", "unzip"}, "zip and unzip"}}) {
    const std::string reason = bin_testing::missing(programs, package);
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  addLongNamedCaller(hub);
  ASSERT_EQ(hub.hubtool({"roster", "add", LONG_CALLER}).exitCode, 0);
  auto plainBuild = [&hub] {
    bin_testing::Launch launch;
    launch.argv = {OSTREL_PATH};
    launch.directory = hub.dir.path();
    launch.environment = {{"PATH", ExchangeHub::hubPath()}, {"OSTREL_QWKE", "off"}};
    return bin_testing::run(launch, PROGRAM_SECONDS);
  };
  const ProgramRun built = plainBuild();
  ASSERT_EQ(built.exitCode, 0) << built.output << built.errors;
  ASSERT_EQ(hub.localCall(LONG_CALLER), 0) << hub.doorConsole();
  const std::string folder = hub.file("LOCAL/" + packetBaseNameOf(LONG_CALLER));
  const QwkPacket packet =
      unpackPacket(folder + "/" + DEMO_PACKET_ID + ".QWK", hub.file("unpacked"));
  ASSERT_TRUE(packet.unpacked);
  ASSERT_FALSE(packet.has("TOREADER.EXT"));
  ASSERT_EQ(readControl(packet).accountName, upperCase(LONG_CALLER));

  TempDir home;
  home.write("editor",
             "#!/bin/sh\nprintf 'Greetings from a plain reader.\\n' > \"$1\"\n"
             "touch -d \"@$(( $(date +%s) + 10 ))\" \"$1\"\n");
  chmod(home.file("editor").c_str(), 0755);
  home.write(".mmailrc", "Version: 0.52\nmmHomeDir: " + home.file("mmail") +
                             "\nTempDir: " + home.file("mmail") + "\nPacketDir: " + folder +
                             "\nReplyDir: " + folder + "\neditor: " + home.file("editor") +
                             "\nUseTaglines: No\nMouse: No\nLetterSort: Number\n");
  TmuxTerminal mm(home.path(),
                  "cd '" + folder + "' && env -u MMAIL HOME='" + home.path() + "' mm " +
                      DEMO_PACKET_ID + ".QWK",
                  home.file("mm.exit"));
  ASSERT_TRUE(mm.started());
  ASSERT_TRUE(mm.waitFor([](const std::string& s) {
    return s.find("Edit .mmailrc now?") != std::string::npos ||
           s.find("View bulletins") != std::string::npos || s.find("Area#") != std::string::npos;
  })) << mm.last;
  if (mm.last.find("Edit .mmailrc now?") != std::string::npos) {
    mm.keys({"n", "Enter"});
    ASSERT_TRUE(mm.waitFor([](const std::string& s) {
      return s.find("View bulletins") != std::string::npos || s.find("Area#") != std::string::npos;
    })) << mm.last;
  }
  if (mm.last.find("View bulletins") != std::string::npos) {
    mm.keys({"Right", "Enter"});
    ASSERT_TRUE(mm.waitFor([](const std::string& s) {
      return s.find("Area#") != std::string::npos && s.find("View bulletins") == std::string::npos;
    })) << mm.last;
  }
  EXPECT_EQ(lineWith(mm.last, "Type: QWKE"), "") << mm.last;

  // General, its first letter, and an answer to it. Which areas come
  // between REPLY and General depends on the packet (a personal area only
  // with mail to the caller): each is opened in turn until General is.
  bool inGeneral = false;
  for (int down = 1; down < 4 && !inGeneral; ++down) {
    std::vector<std::string> keys = {"Home"};
    for (int k = 0; k < down; ++k) keys.push_back("Down");
    keys.push_back("Enter");
    mm.keys(keys);
    ASSERT_TRUE(mm.waitFor([](const std::string& s) {
      return s.find("Unread in ") != std::string::npos || s.find("No letters") != std::string::npos;
    })) << mm.last;
    inGeneral = mm.last.find("Unread in General") != std::string::npos;
    if (!inGeneral) {
      mm.keys({"q"});
      ASSERT_TRUE(mm.waitFor([](const std::string& s) {
        return s.find("Area#") != std::string::npos && s.find("Unread in ") == std::string::npos;
      })) << mm.last;
    }
  }
  ASSERT_TRUE(inGeneral) << mm.last;
  mm.keys({"Home", "Enter"});
  ASSERT_TRUE(mm.waitFor("Msg#:")) << mm.last;
  mm.keys({"R"});
  ASSERT_TRUE(mm.waitFor([](const std::string& s) {
    return s.find("Reply goes to area") != std::string::npos ||
           s.find("From: BARTHOLOMEW") != std::string::npos;
  })) << mm.last;
  if (mm.last.find("Reply goes to area") != std::string::npos) {
    mm.keys({"Home", "Enter"});
    ASSERT_TRUE(mm.waitFor("From: BARTHOLOMEW")) << mm.last;
  }
  mm.keys({"Enter"});
  ASSERT_TRUE(mm.waitFor("Make letter private?")) << mm.last;
  mm.keys({"Enter"});
  ASSERT_TRUE(mm.waitFor([](const std::string& s) {
    return s.find("Msg#:") != std::string::npos && s.find("private?") == std::string::npos;
  })) << mm.last;
  mm.keys({"q"});
  ASSERT_TRUE(mm.waitFor("Unread in General")) << mm.last;
  mm.keys({"q"});
  ASSERT_TRUE(mm.waitFor("Area#")) << mm.last;
  mm.keys({"q"});
  ASSERT_EQ(mm.exitCode(), 0) << mm.screen();
  const std::string reply = findFile(folder, DEMO_PACKET_ID + ".REP");
  ASSERT_NE(reply, "") << "MultiMail left no reply packet";
  const QwkPacket sent = unpackPacket(reply, hub.file("sent"));
  ASSERT_TRUE(sent.unpacked);
  // What a plain reader can say: the name cut to the header's 25.
  const auto msg = sent.files.find(DEMO_PACKET_ID + ".MSG");
  ASSERT_NE(msg, sent.files.end());
  ASSERT_GE(msg->second.size(), 2 * ::hub::QwkBlock::SIZE);
  ::hub::QwkBlock header;
  std::copy_n(msg->second.begin() + ::hub::QwkBlock::SIZE, ::hub::QwkBlock::SIZE,
              header.bytes.begin());
  EXPECT_EQ(trimmed(header.from()), upperCase(LONG_CALLER.substr(0, 25)));

  // The next call posts the answer under the whole name.
  ASSERT_EQ(plainBuild().exitCode, 0);
  const std::size_t before = hub.headers(DEMO_GENERAL).size();
  ASSERT_EQ(hub.localCall(LONG_CALLER), 0) << hub.doorConsole();
  EXPECT_EQ(hub.doorConsole().find("from somebody else"), std::string::npos) << hub.doorConsole();
  const auto headers = hub.headers(DEMO_GENERAL);
  ASSERT_EQ(headers.size(), before + 1) << hub.doorConsole();
  EXPECT_EQ(headers.back().from(), LONG_CALLER);
  EXPECT_TRUE(hub.text(DEMO_GENERAL, headers.back())
                  .starts_with(std::string("Greetings from a plain reader.") + '\0'))
      << hub.text(DEMO_GENERAL, headers.back());
}

}  // namespace
