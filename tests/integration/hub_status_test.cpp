// A scripted day on the demo hub: builds, two doors at once on two nodes,
// refusals of every kind; then `hubtool status` as table, JSON and web page,
// checked against the board, the packets and the event log. The page is
// opened in headless Chromium, and its screenshot kept in the build
// directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bin/bin_support.h"
#include "hub/event_log.h"
#include "platform/files.h"
#include "support/exchange_hub.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using nlohmann::json;

// The board's drop file for a caller on `node`, no port (the board hands
// the door a caller it has on a line of its own).
std::string morvanSys(const std::string& name, int node) {
  std::vector<std::string> lines(19, "");
  lines[1] = name;
  lines[3] = "20";
  lines[5] = "N";
  lines[6] = "60";
  lines[10] = std::to_string(node);
  lines[11] = "0";
  lines[12] = "0";
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

class Day {
 public:
  explicit Day(ExchangeHub& hub) : hub_(hub) {
    // A second node beside the demo's first.
    std::string config = hub.read("VRNK1.CFG");
    for (std::size_t at = config.find("node1"); at != std::string::npos;
         at = config.find("node1", at)) {
      config.replace(at, 5, "node2");
    }
    hub.dir.write("VRNK2.CFG", config);
    fs::create_directories(hub.file("node2/NWORK"));
  }

  // The door on `node` for `account`, with `reply` (when not empty) waiting
  // in the node's exchange folder.
  pid_t startCall(int node, const std::string& account, const std::string& reply) {
    const std::string n = std::to_string(node);
    hub_.dir.write("node" + n + "/MORVAN.SYS", morvanSys(account, node));
    fs::create_directories(hub_.file("LOCAL" + n));
    fs::remove(hub_.file("LOCAL" + n + "/" + DEMO_PACKET_ID + ".QWK"));
    if (!reply.empty()) hub_.dir.write("LOCAL" + n + "/" + DEMO_PACKET_ID + ".REP", reply);
    bin_testing::Launch launch;
    launch.argv = {VARNOK_PATH, "VRNK" + n + ".CFG"};
    launch.directory = hub_.dir.path();
    launch.environment = {{"PATH", ExchangeHub::hubPath()},
                          {"VARNOK_HEADLESS", "1"},
                          {"VARNOK_LOCAL_DIR", hub_.file("LOCAL" + n)}};
    return bin_testing::start(launch);
  }
  // The packet the caller on `node` received.
  std::string received(int node) const {
    return hub_.read("LOCAL" + std::to_string(node) + "/" + DEMO_PACKET_ID + ".QWK");
  }

  // A builder run; what it packed for each account is counted from the
  // packets it stored.
  void build() {
    const ProgramRun run = hub_.ostrel();
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    for (const std::string& account : {NINA_NAME, REMOTE_HUB_NAME}) {
      const QwkPacket packet = hub_.storedPacket(account);
      ASSERT_TRUE(packet.unpacked) << account;
      packed[account] += static_cast<long>(packet.messages.size()) - lastPacketSize[account];
      lastPacketSize[account] = static_cast<long>(packet.messages.size());
    }
  }
  // The caller took the packet: the next build starts a new one.
  void collected(const std::string& account) { lastPacketSize[account] = 0; }

  std::map<std::string, long> packed;

 private:
  ExchangeHub& hub_;
  std::map<std::string, long> lastPacketSize;
};

const json& accountIn(const json& status, const std::string& name) {
  static const json none;
  for (const json& account : status["accounts"]) {
    if (account["account"] == name) return account;
  }
  ADD_FAILURE() << "no account " << name << " in " << status.dump();
  return none;
}

std::vector<hub::Event> eventsOf(const std::vector<hub::Event>& all, const std::string& account,
                                 const std::string& transport) {
  std::vector<hub::Event> found;
  for (const hub::Event& event : all) {
    if (event.account == account && event.transport == transport) found.push_back(event);
  }
  return found;
}

TEST(HubStatus, AScriptedDayShowsInTheStatusAsTheBoardHasIt) {
  const std::string reason = bin_testing::missing({"zip", "unzip"}, "zip and unzip");
  if (!reason.empty()) GTEST_SKIP() << reason;
  ExchangeHub hub;
  ASSERT_TRUE(hub.made());
  Day day(hub);

  // Morning: the packets are built.
  day.build();
  const std::string ninasPacket = hub.read(hub.storedPacketName(NINA_NAME));
  const QwkPacket forNina = hub.storedPacket(NINA_NAME);
  const CallerReplies replies = answer(forNina);
  ASSERT_FALSE(replies.archive.empty());

  // Two callers at once: Nina with her answers (one posted, one refused for
  // News), Remote Hub with a reply packet that is no archive at all.
  const BoardState before = hub.state();
  const pid_t nina = day.startCall(1, NINA_NAME, replies.archive);
  const pid_t remote = day.startCall(2, REMOTE_HUB_NAME, "this is not a zip archive");
  EXPECT_EQ(bin_testing::finish(nina, PROGRAM_SECONDS), 0);
  EXPECT_EQ(bin_testing::finish(remote, PROGRAM_SECONDS), 0);
  EXPECT_TRUE(day.received(1) == ninasPacket);
  EXPECT_FALSE(day.received(2).empty());
  day.collected(NINA_NAME);
  day.collected(REMOTE_HUB_NAME);
  const BoardState after = hub.state();
  const long postedOnBoard = static_cast<long>(after.headers[DEMO_GENERAL - 1]) -
                             static_cast<long>(before.headers[DEMO_GENERAL - 1]);
  EXPECT_EQ(postedOnBoard, 1);

  // Nina calls again while a builder runs: turned away.
  ASSERT_EQ(platform::acquireLockFile(hub.file("OSTREL.TMP")), platform::LockFileResult::ACQUIRED);
  EXPECT_EQ(bin_testing::finish(day.startCall(1, NINA_NAME, ""), PROGRAM_SECONDS), 0);
  platform::releaseLockFile();
  fs::remove(hub.file("OSTREL.TMP"));

  // Evening: Nina's reply goes to Remote Hub.
  day.build();

  // The log: one event per build and account (three on the demo roster),
  // one per call.
  const std::vector<hub::Event> events = hub::readEvents(hub.dir.path());
  EXPECT_EQ(events.size(), 2u * 3u + 3u);
  const std::vector<hub::Event> ninasCalls = eventsOf(events, NINA_NAME, "local");
  ASSERT_EQ(ninasCalls.size(), 2u);
  EXPECT_EQ(ninasCalls[0].node, 1);
  EXPECT_EQ(ninasCalls[0].posted, 1);
  EXPECT_EQ(ninasCalls[0].refused, 1);
  EXPECT_EQ(ninasCalls[0].packetsCollected, 1);
  EXPECT_EQ(ninasCalls[0].bytesOut, ninasPacket.size());
  EXPECT_EQ(ninasCalls[0].bytesIn, replies.archive.size());
  EXPECT_EQ(ninasCalls[0].replyPackets, 1);
  EXPECT_EQ(ninasCalls[1].packetsCollected, 0);
  EXPECT_EQ(ninasCalls[1].refusal, "turned away: the builder was making packets");
  const std::vector<hub::Event> remoteCalls = eventsOf(events, REMOTE_HUB_NAME, "local");
  ASSERT_EQ(remoteCalls.size(), 1u);
  EXPECT_EQ(remoteCalls[0].node, 2);
  EXPECT_EQ(remoteCalls[0].posted, 0);
  EXPECT_EQ(remoteCalls[0].refusal, "1 reply packet refused");

  // The status agrees with the board, the packets and the calls.
  const ProgramRun asJson = hub.hubtool({"status", "--json"});
  ASSERT_EQ(asJson.exitCode, 0) << asJson.errors;
  const json status = json::parse(asJson.output, nullptr, false);
  ASSERT_FALSE(status.is_discarded()) << asJson.output;
  ASSERT_EQ(status["accounts"].size(), 3u);
  EXPECT_EQ(status["accounts"][0]["account"], REMOTE_HUB_NAME);  // roster order
  for (const std::string& name : {NINA_NAME, REMOTE_HUB_NAME}) {
    SCOPED_TRACE(name);
    const json& account = accountIn(status, name);
    EXPECT_EQ(account["on_roster"], true);
    EXPECT_EQ(account["messages_out"], day.packed[name]);
    EXPECT_EQ(account["messages_in"], name == NINA_NAME ? postedOnBoard : 0);
    EXPECT_EQ(account["calls"], name == NINA_NAME ? 2 : 1);
    EXPECT_EQ(account["last_contact_via"], "local");
    EXPECT_TRUE(account["last_build"].is_string());
    const std::string packet = hub.file(hub.storedPacketName(name));
    EXPECT_EQ(account["packet_waiting"], fs::exists(packet));
    EXPECT_EQ(account["packet_bytes"], fs::exists(packet) ? fs::file_size(packet) : 0);
    EXPECT_EQ(account["messages_left"], 0);
    ASSERT_EQ(account["per_day"].size(), 14u);
    long today = 0;
    for (const json& d : account["per_day"]) today += d["in"].get<long>() + d["out"].get<long>();
    EXPECT_EQ(today, day.packed[name] + (name == NINA_NAME ? postedOnBoard : 0));
  }
  EXPECT_EQ(accountIn(status, NINA_NAME)["last_refusal_why"],
            "turned away: the builder was making packets");
  EXPECT_EQ(accountIn(status, REMOTE_HUB_NAME)["last_refusal_why"], "1 reply packet refused");

  const ProgramRun table = hub.hubtool({"status"});
  ASSERT_EQ(table.exitCode, 0) << table.errors;
  EXPECT_NE(table.output.find(NINA_NAME), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("1 reply packet refused"), std::string::npos) << table.output;
  EXPECT_EQ(hub.hubtool({"status", "--xml"}).exitCode, 2);

  // The page, as a browser shows it.
  const std::string page = hub.file("status.html");
  const ProgramRun written = hub.hubtool({"status", "--html", page});
  ASSERT_EQ(written.exitCode, 0) << written.errors;
  const std::string html = hub.read("status.html");
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  const std::string browserMissing = bin_testing::missing({"chromium"}, "chromium");
  if (!browserMissing.empty()) GTEST_SKIP() << "page not opened in a browser: " << browserMissing;
  bin_testing::Launch dump;
  const std::string profile = hub.file("chromium-profile");
  dump.argv = {
      "chromium",   "--headless",    "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
      "--dump-dom", "file://" + page};
  dump.environment = {{"HOME", hub.dir.path()}};
  const ProgramRun dom = bin_testing::run(dump, 180);
  ASSERT_EQ(dom.exitCode, 0) << dom.errors;
  for (const std::string& text : {NINA_NAME, REMOTE_HUB_NAME, std::string("Messages per day"),
                                  std::string("1 reply packet refused"), std::string("<rect")}) {
    EXPECT_NE(dom.output.find(text), std::string::npos) << text << " not in\n" << dom.output;
  }
  fs::create_directories(ARTIFACT_DIR);
  const std::string screenshot = std::string(ARTIFACT_DIR) + "/hub_status.png";
  fs::remove(screenshot);
  bin_testing::Launch shot = dump;
  shot.argv = {"chromium",
               "--headless",
               "--no-sandbox",
               "--disable-gpu",
               "--hide-scrollbars",
               "--window-size=1100,800",
               "--user-data-dir=" + profile,
               "--screenshot=" + screenshot,
               "file://" + page};
  const ProgramRun taken = bin_testing::run(shot, 180);
  EXPECT_EQ(taken.exitCode, 0) << taken.errors;
  ASSERT_TRUE(fs::exists(screenshot)) << taken.errors;
  EXPECT_EQ(readWhole(screenshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
