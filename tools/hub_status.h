// hubtool status: every account of the hub at a glance, from the event log
// (hub/event_log.h), the roster and the packets waiting in the hub directory.
//
//   hubtool status              a table on standard output
//   hubtool status --json       the same as one JSON object, for scripts
//   hubtool status --html FILE  one self-contained page (no outside scripts,
//                               styles or fonts) with the table and an SVG
//                               chart of messages per day per account,
//                               replaced whole so a web server never serves
//                               half of it
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "hub/event_log.h"

namespace hubtool {

// Days the table sums up, and days the chart shows.
inline constexpr int STATUS_DAYS = 7;
inline constexpr int CHART_DAYS = 14;

// Messages of one local day: replies posted (in) and messages packed (out).
struct DayCount {
  std::string day;  // YYYY-MM-DD, local time
  long in = 0;
  long out = 0;
};

struct AccountStatus {
  std::string account;  // UTF-8
  std::string packet;   // packet base name
  bool onRoster = false;
  // The last call or exchange: when and how ("door:2", "local", "ftp").
  std::time_t lastContact = 0;
  std::string lastContactVia;
  std::time_t lastBuild = 0;
  // The packet waiting in the hub directory for the account.
  bool packetWaiting = false;
  std::uint64_t packetBytes = 0;
  // Messages the last build left for the next packets (the limit on
  // messages per packet).
  long messagesLeft = 0;
  // The last STATUS_DAYS days: replies posted, messages packed, calls.
  long messagesIn = 0;
  long messagesOut = 0;
  long calls = 0;
  std::time_t lastRefusal = 0;
  std::string lastRefusalWhy;
  std::vector<DayCount> days;  // CHART_DAYS of them, oldest first
};

// Roster accounts in roster order (`roster`, board spelling), then accounts
// that appear only in the events, by name. `hubDirectory` holds the packets.
std::vector<AccountStatus> gatherStatus(const std::vector<hub::Event>& events,
                                        const std::vector<std::string>& roster,
                                        const std::string& hubDirectory, std::time_t now);

std::string statusTable(const std::vector<AccountStatus>& accounts);
std::string statusJson(const std::vector<AccountStatus>& accounts, std::time_t now);
std::string statusHtml(const std::vector<AccountStatus>& accounts, const std::string& title,
                       std::time_t now);

// The command, on the hub in the current directory; `args` follow "status".
// Returns the exit code, or -1 for wrong usage.
int statusCommand(const std::vector<std::string>& args);

}  // namespace hubtool
