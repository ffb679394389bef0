/*
 * Fills a new or empty directory with a sample hub: a host board of five conferences, eight users
 * and 320 generated messages, a node directory, a roster naming three accounts, a node
 * configuration file and a settings file at its defaults. It returns "" on success, or a message
 * naming the first step that failed. `Dice` starts from a fixed seed, and every random choice is
 * drawn in the same order, so each run writes the same messages. `messageLines` builds each body
 * from the fixed sentence and tagline lists.
 */
#include "tools/demo_hub.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "hub/hub_files.h"
#include "hub/hub_roster.h"
#include "hub/hub_settings.h"
#include "tools/host_fixture.h"

namespace hubtool {
namespace {

namespace fs = std::filesystem;
using hostfixture::ConferenceSpec;
using hostfixture::MessageSpec;
using hostfixture::UserSpec;

// A small deterministic generator, so every demo hub is the same.
class Dice {
 public:
  // One 64-bit linear congruential step; the result comes from the high bits, reduced to 0 to
  // `sides` - 1, so `sides` must be above zero.
  unsigned roll(unsigned sides) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>((state_ >> 33) % sides);
  }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    // `from` must not be empty.
    return from[roll(static_cast<unsigned>(from.size()))];
  }

 private:
  // Fixed seed: every run draws the same sequence.
  std::uint64_t state_ = 0x5EED;
};

const std::vector<std::string> SUBJECTS = {
    "Modem init strings",    "Best offline reader?",  "QWK packet sizes",
    "Echo rules reminder",   "New file areas",        "Weekend chat night",
    "16550 UART upgrade",    "Door game tournament",  "Fidonet nodelist",
    "Lost my password",      "Tagline collection",    "Hard drive crash",
    "BBS meetup in March",   "ANSI art contest",      "Slow downloads tonight",
    "Favourite text editor", "Zmodem resume trouble", "Upgrading to 28.8k",
};

const std::vector<std::string> SENTENCES = {
    "I tried the new settings last night and the transfer finished without a single error.",
    "Has anybody else noticed that the packets got larger since the new conferences opened?",
    "My reader imports the QWK file fine, but the replies take a while to show up here.",
    "The sysop said the board will be down for an hour on Sunday for maintenance.",
    "Remember to keep the quoting short, the network hubs pay for every kilobyte.",
    "I still use the old 2400 baud modem and it works well enough for mail.",
    "Thanks for the tip about the init string, ATZ alone was not enough on mine.",
    "There is a new batch of utilities in the upload area, all scanned and tested.",
    "We should organise another chat night, the last one was a lot of fun.",
    "Does anybody have the latest nodelist? Mine is three weeks out of date.",
    "Please do not post binaries in this conference, use the file areas instead.",
    "I will bring the spare hard drive to the meeting if someone can use it.",
    "The door works fine for me, the packet was ready the moment I logged on.",
    "Just a short note to say hello, I am new here and found the board through a friend.",
};

const std::vector<std::string> TAGLINES = {
    "--- Varnok demo hub",
    "--- Offline and proud of it",
    "--- It's not a bug, it's an undocumented feature",
};

// Up to two quoted lines and a blank, then one to three paragraphs of one to four sentences, each
// followed by a blank, then a tagline. Quoting a reply quotes its own quoted lines, so they come
// out as "> > ...".
std::vector<std::string> messageLines(Dice& dice, const std::vector<std::string>& quoted) {
  std::vector<std::string> lines;
  if (!quoted.empty()) {
    for (std::size_t i = 0; i < quoted.size() && i < 2; ++i) lines.push_back("> " + quoted[i]);
    lines.push_back("");
  }
  unsigned paragraphs = 1 + dice.roll(3);
  for (unsigned p = 0; p < paragraphs; ++p) {
    unsigned count = 1 + dice.roll(4);
    for (unsigned s = 0; s < count; ++s) lines.push_back(dice.pick(SENTENCES));
    lines.push_back("");
  }
  lines.push_back(dice.pick(TAGLINES));
  return lines;
}

}  // namespace

std::string makeDemoHub(const std::string& directory) {
  std::error_code error;
  // The demo makes a board, a roster and a node over whatever is there: an
  // existing hub would lose its mail, so only an empty directory will do.
  if (fs::exists(fs::symlink_status(directory, error))) {
    if (!fs::is_directory(directory, error)) return directory + " is not a directory";
    // An error while checking counts as not empty, so nothing is written over.
    if (!fs::is_empty(directory, error) || error) {
      return directory + " is not empty: the demo hub is made only in a new or empty directory";
    }
  }
  fs::create_directories(directory, error);
  fs::path hub = fs::absolute(directory, error);
  if (error) return "cannot make " + directory + ": " + error.message();
  hub = hub.lexically_normal();
  // `lexically_normal` keeps a trailing separator: "/tmp/demo/" has an empty filename and becomes
  // "/tmp/demo".
  if (!hub.empty() && hub.filename().empty()) hub = hub.parent_path();
  const std::string mainDirectory = (hub / "board").string();
  const std::string nodeDirectory = (hub / "node1").string();
  // One character of the roster's directory field is held back, so the path may be at most
  // `DIRECTORY_WIDTH` - 1 characters.
  if (mainDirectory.size() > hub::HubRoster::DIRECTORY_WIDTH - 1) {
    return "the path " + mainDirectory + " is longer than the roster's 80 characters";
  }

  hostfixture::HostBoard board;
  board.system.setAliasesEnabled(1);
  board.system.setPrivateReadSecurity(100);
  long general = board.addConference({"General", "Anything goes", 10, 10});
  long sysops = board.addConference({"Sysops", "Members only", 10, 10, true});
  long chatter = board.addConference({"Chatter", "Handles welcome", 10, 10, false, false, true});
  long netmail = board.addConference({"DemoNet", "Networked echo", 20, 20, false, true});
  long news = board.addConference({"News", "Announcements", 10, 100, false, false, false, true});
  board.addFileAreas(3);

  // User numbers follow this order, from 1; the constants below and `people[who]` depend on it.
  const std::vector<UserSpec> people = {
      {"Sysop", "", 110, false}, {"Remote Hub", "", 50, true},  {"Nina Kestrel", "Nightjar", 20},
      {"Oskar Brand", "", 20},   {"Mira Toth", "Moonbeam", 20}, {"Paul Weaver", "", 10},
      {"Lena Marsh", "", 30},    {"Ivo Sandor", "Static", 20},
  };
  for (const auto& person : people) board.addUser(person);
  // One-based, so `people[remoteHub - 1]` is "Remote Hub".
  const long sysop = 1, remoteHub = 2, nina = 3, oskar = 4;
  board.access(sysop, sysops).setMember(1);
  board.access(nina, sysops).setMember(1);
  // Covers users 4 to 8: everyone except the two members and Remote Hub.
  for (long user = 4; user <= static_cast<long>(people.size()); ++user) {
    board.access(user, sysops).setSelected(0);
  }

  // A few hundred messages: mostly to All, some private, many replies.
  Dice dice;
  struct Posted {
    long conference;
    std::int32_t number;
    std::string from;
    std::string subject;
    std::vector<std::string> lines;
  };
  std::vector<Posted> posted;
  // Repeats weight the draw: General 3 in 9, Chatter and DemoNet 2 each, Sysops and News 1 each.
  const std::vector<long> conferences = {general, general, general, chatter, chatter,
                                         netmail, netmail, sysops,  news};
  for (int i = 0; i < 320; ++i) {
    MessageSpec message;
    message.conference = dice.pick(conferences);
    // News is the sysop's; the private Sysops conference is its members'.
    unsigned who = dice.roll(8);
    if (message.conference == news) who = 0;
    // Sysops messages come from user 1 or user 3, the two members set above.
    if (message.conference == sysops) who = who % 2 == 0 ? 0 : 2;
    const UserSpec& author = people[who];
    message.from = author.name;
    // In Chatter, an author with an alias uses it about half the time.
    if (message.conference == chatter && !author.alias.empty() && dice.roll(2) == 0) {
      message.from = author.alias;
    }
    // Day `i`/12 + 1, zero-padded, runs 01 to 27; the hour runs 10 to 21 and the minutes alternate
    // 05 and 45. For i = 25: "12-03-26 11:45".
    message.dateTime = "12-" + std::string(i / 12 + 1 < 10 ? "0" : "") +
                       std::to_string(i / 12 + 1) + "-26 " + std::to_string(10 + i % 12) + ":" +
                       (i % 2 ? "45" : "05");
    // Points into `posted` and is read only before the `push_back` at the end of the loop, which
    // may reallocate.
    const Posted* repliedTo = nullptr;
    // About 4 in 10 messages try to reply, picking one of up to the last 12 posted; a candidate
    // from another conference is dropped, and the message starts a new thread.
    if (!posted.empty() && dice.roll(10) < 4) {
      const Posted& candidate =
          posted[posted.size() - 1 -
                 dice.roll(static_cast<unsigned>(std::min<std::size_t>(posted.size(), 12)))];
      if (candidate.conference == message.conference) repliedTo = &candidate;
    }
    if (repliedTo != nullptr) {
      message.to = repliedTo->from;
      message.subject =
          "Re: " + repliedTo->subject.substr(repliedTo->subject.rfind("Re: ") == 0 ? 4 : 0);
      message.reference = repliedTo->number;
      message.lines = messageLines(dice, repliedTo->lines);
    } else {
      // 7 in 10 go to All; the rest go to a drawn user, who may be the author.
      message.to = dice.roll(10) < 7 ? "All" : dice.pick(people).name;
      message.subject = dice.pick(SUBJECTS);
      message.lines = messageLines(dice, {});
    }
    // About one in five addressed messages outside News is made private.
    if (message.to != "All" && message.conference != news && dice.roll(5) == 0) {
      message.privateMessage = true;
    }
    // About a third of addressed messages are marked received; All is never marked.
    message.received = message.to != "All" && dice.roll(3) == 0;
    std::int32_t number = board.addMessage(message);
    posted.push_back({message.conference, number, message.from, message.subject, message.lines});
  }
  // The hub account has collected part of General already.
  board.access(remoteHub, general).setLastRead(board.conferences[0].highMessage() / 2);

  if (!board.write(mainDirectory)) return "cannot write the board's files in " + mainDirectory;
  fs::create_directories(fs::path(nodeDirectory) / "NWORK", error);
  if (error) return "cannot make " + nodeDirectory + ": " + error.message();

  hub::HubRoster roster;
  roster.setMainDirectory(mainDirectory);
  roster.setPacketId("DEMOHUB");
  // Three roster slots: Remote Hub, Nina, then Oskar.
  roster.setAccountName(0, people[remoteHub - 1].name);
  roster.setAccountName(1, people[nina - 1].name);
  // A reader who calls in: the demo's local call collects Nina's packet, so
  // his is the one waiting for a first remote call.
  roster.setAccountName(2, people[oskar - 1].name);
  if (!hostfixture::writeWholeFile(hub / hub::ROSTER_FILE, roster.bytes.data(),
                                   roster.bytes.size()))
    return std::string("cannot write ") + hub::ROSTER_FILE;

  // Node 1: board kind, drop-file directory, two free lines, locked speed,
  // then the main directory, the node directory and the packet identifier.
  std::string config = "MORVAN\r\n" + nodeDirectory + "\r\nVarnok demo hub\r\n\r\n0\r\n" +
                       mainDirectory + "\r\n" + nodeDirectory + "\r\nDEMOHUB\r\n";
  // Each line ends in CR LF; the empty line is the second free line.
  if (!hostfixture::writeWholeFile(hub / "VRNK1.CFG", config.data(), config.size()))
    return "cannot write VRNK1.CFG";

  // The hub's settings, every one at its default, for the sysop to edit.
  const std::string settings = hub::settingsFileText();
  if (!hostfixture::writeWholeFile(hub / hub::SETTINGS_FILE, settings.data(), settings.size()))
    return std::string("cannot write ") + hub::SETTINGS_FILE;
  // An empty message means the whole hub was written.
  return "";
}

}  // namespace hubtool
