/*
 * Checks hubtool's status gathering, its text table and its HTML page against a fixed event log
 * placed around the fixed `NOW`. A temporary hub directory holds the one packet file the gathering
 * is expected to find. The first test traces each sum back to the events of `fortnight`. The
 * second checks that the page is self-contained, escapes names and draws one bar per account and
 * day with messages.
 */
#include "tools/hub_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hub/hub_files.h"
#include "support/temp_dir.h"

namespace {

using hubtool::AccountStatus;
using testing_support::TempDir;

constexpr std::time_t DAY = 86400;
// A fixed "now" (2026-12-14, mid-day everywhere from UTC-11 to UTC+11).
constexpr std::time_t NOW = 1797249600;

// Stamps the event `ago` seconds before `NOW` and names its packet after the account, so every
// event lines up with the fixed clock.
hub::Event event(const std::string& account, const std::string& transport, std::time_t ago) {
  hub::Event made;
  made.time = NOW - ago;
  made.account = account;
  made.packet = hub::packetBaseName(account);
  made.transport = transport;
  return made;
}

// On a miss it records a non-fatal failure and returns a static default, so the caller can go on
// reading fields.
const AccountStatus& find(const std::vector<AccountStatus>& accounts, const std::string& name) {
  static const AccountStatus none;
  for (const AccountStatus& account : accounts) {
    if (account.account == name) return account;
  }
  ADD_FAILURE() << "no account " << name;
  return none;
}

// A hub's fortnight: builds, calls, refusals, on several days, and a caller
// no longer on the roster.
std::vector<hub::Event> fortnight() {
  std::vector<hub::Event> events;
  hub::Event build = event("Nina Kestrel", "build", 20 * DAY);  // before the chart
  build.packed = 1000;
  events.push_back(build);
  build = event("Nina Kestrel", "build", 9 * DAY);  // in the chart, not in the week
  build.packed = 100;
  events.push_back(build);
  build = event("Nina Kestrel", "build", 2 * DAY);
  build.packed = 40;
  build.waiting = 7;
  events.push_back(build);
  hub::Event call = event("Nina Kestrel", "door:2", 2 * DAY - 3600);
  call.posted = 3;
  call.refused = 1;
  call.refusal = "1 reply refused";
  events.push_back(call);
  call = event("Nina Kestrel", "local", DAY);
  call.posted = 2;
  events.push_back(call);
  // The latest build failed: what it left says nothing of what waits.
  build = event("Nina Kestrel", "build", 3600);
  build.exitCode = 3;
  build.waiting = 0;
  build.refusal = "packet not stored";
  events.push_back(build);
  hub::Event gone = event("Old Caller", "door:1", 3 * DAY);
  gone.posted = 5;
  events.push_back(gone);
  return events;
}

TEST(HubStatus, SumsTheWeekChartsTheFortnightAndKeepsTheLatest) {
  TempDir hub;
  // The packet is named from the account's base name plus ".QWK", so its 3000 bytes are what
  // `packetWaiting` and `packetBytes` must report.
  hub.write(hub::packetBaseName("Nina Kestrel") + ".QWK", std::string(3000, 'q'));
  const std::vector<AccountStatus> accounts =
      hubtool::gatherStatus(fortnight(), {"Remote Hub", "Nina Kestrel"}, hub.path(), NOW);

  // Two roster names plus "Old Caller", who appears only in the log.
  ASSERT_EQ(accounts.size(), 3u);
  // Roster order, then those only the log knows.
  EXPECT_EQ(accounts[0].account, "Remote Hub");
  EXPECT_EQ(accounts[1].account, "Nina Kestrel");
  EXPECT_EQ(accounts[2].account, "Old Caller");
  EXPECT_FALSE(accounts[2].onRoster);

  const AccountStatus& nina = find(accounts, "Nina Kestrel");
  EXPECT_EQ(nina.lastContact, NOW - DAY);  // builds are no contact
  EXPECT_EQ(nina.lastContactVia, "local");
  EXPECT_EQ(nina.lastBuild, NOW - 3600);
  // 3 posted on the door call plus 2 on the local call; the one refused reply is not subtracted.
  EXPECT_EQ(nina.messagesIn, 5);
  // Only the build of two days ago counts: the one of nine days ago falls outside the week, and
  // the latest build sets no packed count.
  EXPECT_EQ(nina.messagesOut, 40);
  // The door and local calls; builds are not calls.
  EXPECT_EQ(nina.calls, 2);
  // Taken from the build of two days ago, not from the failed build whose `waiting` is 0.
  EXPECT_EQ(nina.messagesLeft, 7);
  EXPECT_EQ(nina.lastRefusal, NOW - 3600);
  EXPECT_EQ(nina.lastRefusalWhy, "packet not stored");
  EXPECT_TRUE(nina.packetWaiting);
  EXPECT_EQ(nina.packetBytes, 3000u);

  ASSERT_EQ(nina.days.size(), static_cast<std::size_t>(hubtool::CHART_DAYS));
  long chartIn = 0;
  long chartOut = 0;
  for (const hubtool::DayCount& day : nina.days) {
    chartIn += day.in;
    chartOut += day.out;
  }
  EXPECT_EQ(chartIn, 5);
  // 100 from nine days ago plus 40 from two days ago.
  EXPECT_EQ(chartOut, 140);  // the build of 20 days ago is off the chart
  EXPECT_EQ(nina.days.back().in + nina.days.back().out, 0);  // nothing today
  EXPECT_TRUE(std::is_sorted(nina.days.begin(), nina.days.end(),
                             [](const auto& a, const auto& b) { return a.day < b.day; }));

  const AccountStatus& remote = find(accounts, "Remote Hub");
  // Remote Hub has no events, so its contact stays 0, which the table must show as "never".
  EXPECT_EQ(remote.lastContact, 0);
  EXPECT_FALSE(remote.packetWaiting);
  const std::string table = hubtool::statusTable(accounts);
  EXPECT_NE(table.find("Remote Hub"), std::string::npos) << table;
  EXPECT_NE(table.find("never"), std::string::npos) << table;
  // The account missing from the roster is expected with a trailing asterisk.
  EXPECT_NE(table.find("Old Caller *"), std::string::npos) << table;
}

// The page stands alone: nothing fetched from elsewhere, names escaped, one
// bar per account and day with messages.
TEST(HubStatus, ThePageHoldsItsTableAndChartAndNothingFromOutside) {
  TempDir hub;
  std::vector<hub::Event> events = fortnight();
  // A name carrying markup and an ampersand, to check that the page escapes it.
  hub::Event odd = event("<b>Evil & Co</b>", "ftp", DAY);
  odd.posted = 1;
  events.push_back(odd);
  const auto accounts = hubtool::gatherStatus(events, {"Nina Kestrel"}, hub.path(), NOW);
  const std::string page = hubtool::statusHtml(accounts, "Hub status: DEMOHUB", NOW);

  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  // Markers that would make the page load a script, image, stylesheet or font from elsewhere.
  for (const char* outside : {"<script", "src=", "href=", "@import", "url(", "@font-face"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(page.find("<b>Evil"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;Evil &amp; Co&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("<table id=\"accounts\">"), std::string::npos);
  EXPECT_NE(page.find("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"chart\""), std::string::npos);
  std::size_t bars = 0;
  for (const AccountStatus& account : accounts) {
    for (const auto& day : account.days) bars += day.in + day.out > 0 ? 1 : 0;
  }
  std::size_t rects = 0;
  for (std::size_t at = page.find("<rect x="); at != std::string::npos;
       at = page.find("<rect x=", at + 1)) {
    ++rects;
  }
  // Each bar is one `<rect x=` element, and each account adds one more for its legend key.
  EXPECT_EQ(rects, bars + accounts.size());  // the bars and the legend's keys
}

}  // namespace
