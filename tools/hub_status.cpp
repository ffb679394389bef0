/*
 * Builds a per-account status report for the hub from the event log and the roster, and renders it
 * as a text table, as JSON or as an HTML page with an SVG bar chart. statusCommand reads the
 * roster names and packet id, reads the events, passes both to gatherStatus and hands the
 * resulting accounts to one of statusTable, statusJson or statusHtml. gatherStatus puts roster
 * accounts first in slot order, then accounts seen only in events, sorted by name. Each account
 * gets one DayCount per chart day, and chartSvg depends on that. A time of 0 means "never" in
 * every AccountStatus field.
 */
#include "tools/hub_status.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "hostdata/shared_file.h"
#include "hub/hub_files.h"
#include "hub/hub_roster.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"
#include "platform/text_conversion.h"
#include "platform/video.h"

namespace hubtool {
namespace {

// The STATUS_DAYS window is measured in elapsed seconds from now, not in local calendar days, so a
// summer time change shifts its start by an hour.
constexpr long SECONDS_PER_DAY = 86400;
// Bar colours of the chart, one per account in turn (readable on white and
// apart for the common kinds of colour blindness).
constexpr const char* const COLOURS[] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7",
                                         "#56b4e9", "#d55e00", "#f0e442", "#000000"};
// The chart picks a colour with a % COLOUR_COUNT, so the ninth account gets the first colour
// again.
constexpr std::size_t COLOUR_COUNT = sizeof COLOURS / sizeof COLOURS[0];

// The same YYYY-MM-DD text serves as the chart's day label and as the key that matches events to
// days, so both uses must keep this format. If localtime fails, the result is empty and matches no
// chart day.
std::string localDay(std::time_t time) {
  char text[16] = "";
  if (const std::tm* local = std::localtime(&time))
    std::strftime(text, sizeof text, "%Y-%m-%d", local);
  return text;
}

// A time of 0 is the marker for "never" in lastContact and lastRefusal.
std::string localMinute(std::time_t time) {
  if (time == 0) return "never";
  char text[32] = "";
  if (const std::tm* local = std::localtime(&time)) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
  }
  return text;
}

// Gives UTC with a trailing Z, so the JSON does not depend on the machine's time zone.
std::string isoTime(std::time_t time) {
  char text[32] = "";
  if (const std::tm* utc = std::gmtime(&time))
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  return text;
}

// The local days of the chart, oldest first, ending with today.
std::vector<std::string> chartDays(std::time_t now) {
  // back counts down from CHART_DAYS - 1 to 0, so the last entry (back 0) is today's local date.
  std::vector<std::string> days;
  for (int back = CHART_DAYS - 1; back >= 0; --back) {
    std::tm local{};
    if (const std::tm* today = std::localtime(&now)) local = *today;
    // From noon, so a change of summer time never lands on another day.
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    // mktime normalises a day of the month below 1 into the month before. For example, the 2nd
    // minus 5 days becomes -3, which lands on the fourth-last day of the previous month.
    local.tm_mday -= back;
    // A value of -1 lets mktime decide whether summer time applies on the shifted day, instead of
    // copying today's setting.
    local.tm_isdst = -1;
    days.push_back(localDay(std::mktime(&local)));
  }
  return days;
}

// Every event except a build counts as contact from the board. A build is the hub packing a
// packet. This split decides between lastContact and lastBuild.
bool contacts(const hub::Event& event) {
  return event.transport != "build";
}

// The boundaries are at 1024 and 1024*1024. For example, 1000 gives "1000 B", 1536 gives "1.5 KB"
// and 3145728 gives "3.0 MB".
std::string sizeText(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

// Pads UTF-8 text to `width` characters (cutting it when longer).
std::string column(const std::string& text, std::size_t width) {
  // Counts characters by their lead bytes, meaning bytes not of the form 10xxxxxx. characters
  // never exceeds width, so width - characters cannot wrap. For example, "Café" at width 3 gives
  // "Caf", and at width 6 gives "Café" plus two spaces.
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool starts = (byte & 0xC0) != 0x80;
    // Stops only at the lead byte of a character past the width, so the continuation bytes of the
    // last counted character still get copied and a character is never split.
    if (starts && characters == width) break;
    if (starts) ++characters;
    out += text[i];
  }
  out.append(width - characters, ' ');
  return out;
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Writes 0 as JSON null rather than as the 1970 epoch.
std::string jsonTime(std::time_t time) {
  return time == 0 ? "null" : "\"" + isoTime(time) + "\"";
}

// Escapes for both element text and double-quoted attribute values.
std::string html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Gives the time of the last refusal followed by its reason, or "none" if there has been none.
std::string refusalText(const AccountStatus& account) {
  if (account.lastRefusal == 0) return "none";
  return localMinute(account.lastRefusal) + " " + account.lastRefusalWhy;
}

// Shows the size of the stored packet on disk, not a message count.
std::string waitingText(const AccountStatus& account) {
  return account.packetWaiting ? sizeText(account.packetBytes) : "none";
}

// A round number at or above `value` for the chart's scale: 1, 2 or 5 times
// a power of ten.
long scaleTop(long value) {
  // Tries 1, 2 and 5 at each power of ten. For example, 7 gives 10 and 130 gives 200. Any value of
  // 1 or less gives 1.
  long step = 1;
  for (;;) {
    for (long factor : {1L, 2L, 5L}) {
      if (step * factor >= value) return step * factor;
    }
    step *= 10;
  }
}

// Lays out one group GROUP_WIDTH wide per chart day, with one bar per account inside each group,
// scaled so that top fills PLOT_HEIGHT. Below the plot comes a legend with three accounts per row.
std::string chartSvg(const std::vector<AccountStatus>& accounts) {
  constexpr int LEFT = 56;
  constexpr int TOP = 16;
  constexpr int PLOT_HEIGHT = 180;
  constexpr int GROUP_WIDTH = 52;
  constexpr int LEGEND_ROW = 20;
  const int plotWidth = GROUP_WIDTH * CHART_DAYS;
  // Treated as at least 1, so the bar width is never a division by zero when there are no
  // accounts.
  const std::size_t shown = std::max<std::size_t>(accounts.size(), 1);
  // Three legend entries per row, rounded up; for example, 4 accounts need 2 rows.
  const int legendRows = static_cast<int>((accounts.size() + 2) / 3);
  const int width = LEFT + plotWidth + 16;
  const int height = TOP + PLOT_HEIGHT + 40 + legendRows * LEGEND_ROW;
  // Starts at 1 so that top is at least 1, since top is later used as a divisor for the bar
  // heights.
  long most = 1;
  for (const AccountStatus& account : accounts) {
    for (const DayCount& day : account.days) most = std::max(most, day.in + day.out);
  }
  const long top = scaleTop(most);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"chart\" width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) +
                    "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"Messages per day per account\" "
                    "font-family=\"sans-serif\" font-size=\"11\">\n";
  svg += "<title>Messages per day per account (replies posted and messages packed)</title>\n";
  // The scale: lines at 0, half and the top.
  for (int part = 0; part <= 2; ++part) {
    const int y = TOP + PLOT_HEIGHT - PLOT_HEIGHT * part / 2;
    svg += "<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
           std::to_string(LEFT + plotWidth) + "\" y2=\"" + std::to_string(y) +
           "\" stroke=\"#ccc\"/>\n";
    svg += "<text x=\"" + std::to_string(LEFT - 6) + "\" y=\"" + std::to_string(y + 4) +
           "\" text-anchor=\"end\">" + std::to_string(top * part / 2) + "</text>\n";
  }
  // The day labels come from the first account. Every account's days has the same length from
  // gatherStatus, and accounts[a].days[d] relies on this. With no accounts, no day groups are
  // drawn.
  const std::vector<DayCount>& firstDays =
      accounts.empty() ? std::vector<DayCount>() : accounts.front().days;
  // The 44 inner units of a group are shared among the accounts. For example, 4 accounts give 11.0
  // each; each bar is drawn 10.0 wide, leaving a 1-unit gap.
  const double barWidth = static_cast<double>(GROUP_WIDTH - 8) / static_cast<double>(shown);
  for (std::size_t d = 0; d < firstDays.size(); ++d) {
    const int groupLeft = LEFT + static_cast<int>(d) * GROUP_WIDTH;
    svg += "<text x=\"" + std::to_string(groupLeft + GROUP_WIDTH / 2) + "\" y=\"" +
           std::to_string(TOP + PLOT_HEIGHT + 16) + "\" text-anchor=\"middle\">" +
           firstDays[d].day.substr(5) + "</text>\n";
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      const DayCount& day = accounts[a].days[d];
      const long total = day.in + day.out;
      // A day with no messages gets no bar, not a zero-height one.
      if (total == 0) continue;
      const double barHeight =
          static_cast<double>(PLOT_HEIGHT) * static_cast<double>(total) / static_cast<double>(top);
      char bar[256];
      std::snprintf(bar, sizeof bar,
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\">",
                    groupLeft + 4 + barWidth * static_cast<double>(a),
                    TOP + PLOT_HEIGHT - barHeight, std::max(barWidth - 1, 1.0), barHeight,
                    COLOURS[a % COLOUR_COUNT]);
      svg += bar;
      // The title inside the rect becomes the bar's tooltip.
      svg += "<title>" + html(accounts[a].account) + " " + day.day + ": " + std::to_string(day.in) +
             " in, " + std::to_string(day.out) + " out</title></rect>\n";
    }
  }
  // The vertical axis is drawn after the bars so that it lies on top of them.
  svg += "<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" + std::to_string(TOP) + "\" x2=\"" +
         std::to_string(LEFT) + "\" y2=\"" + std::to_string(TOP + PLOT_HEIGHT) +
         "\" stroke=\"#333\"/>\n";
  for (std::size_t a = 0; a < accounts.size(); ++a) {
    // The legend runs in three columns, each a third of the plot width wide, and wraps every three
    // accounts.
    const int x = LEFT + static_cast<int>(a % 3) * (plotWidth / 3);
    const int y = TOP + PLOT_HEIGHT + 30 + static_cast<int>(a / 3) * LEGEND_ROW;
    svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
           "\" width=\"12\" height=\"12\" fill=\"" + COLOURS[a % COLOUR_COUNT] + "\"/>";
    svg += "<text x=\"" + std::to_string(x + 18) + "\" y=\"" + std::to_string(y + 10) + "\">" +
           html(accounts[a].account) + "</text>\n";
  }
  return svg + "</svg>\n";
}

// VARNOK.DAT's account names in slot order; none when there is no roster.
std::vector<std::string> rosterNames(std::string& packetId) {
  std::vector<std::string> names;
  hub::HubRoster roster;
  std::FILE* stream = hostdata::openShared(hub::ROSTER_FILE, "rb", hostdata::SHARE_DENY_NONE);
  if (stream == nullptr) return names;
  const std::size_t got = hostdata::lockedRead(roster.bytes.data(), 1, roster.bytes.size(), stream);
  platform::closeStream(stream);
  if (got != roster.bytes.size()) return names;
  packetId = roster.packetId();
  for (std::size_t slot = 0; slot < hub::HubRoster::ACCOUNT_COUNT; ++slot) {
    const std::string name = roster.accountName(slot);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace

// Merges the roster and the events into one record per packet base name. It gathers the latest
// contact, build and refusal, the totals within the STATUS_DAYS window, the per-day counts for the
// chart days, and whether a stored packet is waiting in hubDirectory.
std::vector<AccountStatus> gatherStatus(const std::vector<hub::Event>& events,
                                        const std::vector<std::string>& roster,
                                        const std::string& hubDirectory, std::time_t now) {
  std::vector<AccountStatus> accounts;
  std::map<std::string, std::size_t> byPacket;
  for (const std::string& name : roster) {
    const std::string packet = hub::packetBaseName(name);
    // If several roster names share a packet base name, the first one in slot order keeps the
    // account and the later ones are dropped.
    if (byPacket.count(packet) != 0) continue;
    byPacket[packet] = accounts.size();
    AccountStatus account;
    account.account = platform::cp437ToUtf8(name);
    account.packet = packet;
    account.onRoster = true;
    accounts.push_back(account);
  }
  // Callers and exchanges of accounts no longer (or never) on the roster.
  std::vector<AccountStatus> others;
  std::map<std::string, std::size_t> otherByPacket;
  for (const hub::Event& event : events) {
    // Events without a packet are ignored. The first event for an unknown packet supplies that
    // account's name.
    if (event.packet.empty() || byPacket.count(event.packet) != 0 ||
        otherByPacket.count(event.packet) != 0) {
      continue;
    }
    otherByPacket[event.packet] = others.size();
    AccountStatus account;
    account.account = event.account;
    account.packet = event.packet;
    others.push_back(account);
  }
  // byPacket gets the indexes only after the sort, so each index points to the account's final
  // position.
  std::sort(others.begin(), others.end(),
            [](const AccountStatus& a, const AccountStatus& b) { return a.account < b.account; });
  for (AccountStatus& account : others) {
    byPacket[account.packet] = accounts.size();
    accounts.push_back(account);
  }

  const std::vector<std::string> days = chartDays(now);
  std::map<std::string, std::size_t> dayIndex;
  for (std::size_t i = 0; i < days.size(); ++i) dayIndex[days[i]] = i;
  for (AccountStatus& account : accounts) {
    for (const std::string& day : days) account.days.push_back({day, 0, 0});
  }
  // Events before this moment count toward the last-contact fields but not toward the In, Out and
  // call totals.
  const std::time_t since = now - STATUS_DAYS * SECONDS_PER_DAY;
  for (const hub::Event& event : events) {
    auto found = byPacket.find(event.packet);
    if (found == byPacket.end()) continue;
    AccountStatus& account = accounts[found->second];
    // Using >= means that among events with the same time, the one later in the log wins.
    if (contacts(event) && event.time >= account.lastContact) {
      account.lastContact = event.time;
      account.lastContactVia = event.transport;
    }
    // A build event sets lastBuild, and a successful one also sets messagesLeft.
    if (!contacts(event) && event.time >= account.lastBuild) {
      account.lastBuild = event.time;
      // Only a stored packet says what is left; one that failed left all.
      if (event.exitCode == 0) account.messagesLeft = event.waiting;
    }
    if (!event.refusal.empty() && event.time >= account.lastRefusal) {
      account.lastRefusal = event.time;
      account.lastRefusalWhy = event.refusal;
    }
    // Events stamped after now are left out of the totals but can still land in the chart if their
    // local date is one of the chart days.
    if (event.time >= since && event.time <= now) {
      account.messagesIn += event.posted;
      account.messagesOut += event.packed;
      if (contacts(event)) ++account.calls;
    }
    // Matched by local date text; events outside the chart days add nothing to the chart.
    auto day = dayIndex.find(localDay(event.time));
    if (day != dayIndex.end()) {
      account.days[day->second].in += event.posted;
      account.days[day->second].out += event.packed;
    }
  }
  // A packet counts as waiting if fileIdentity finds the stored packet file, and its size comes
  // from the same lookup.
  for (AccountStatus& account : accounts) {
    platform::FileIdentity packet;
    account.packetWaiting =
        platform::fileIdentity(hub::storedPacketName(account.packet, hubDirectory), packet);
    account.packetBytes = account.packetWaiting ? packet.size : 0;
  }
  return accounts;
}

// Fixed column widths of 24, 26 and 10 characters. Accounts not on the roster are marked " *", and
// the footnote appears only if there is at least one such account.
std::string statusTable(const std::vector<AccountStatus>& accounts) {
  std::string text = column("Account", 24) + column("Last contact", 26) + column("Waiting", 10) +
                     "   In  Out  Left  Last refusal\n";
  for (const AccountStatus& account : accounts) {
    std::string contact = localMinute(account.lastContact);
    if (account.lastContact != 0) contact += " " + account.lastContactVia;
    char numbers[64];
    // Numbers wider than their field push the columns after them to the right.
    std::snprintf(numbers, sizeof numbers, "%5ld%5ld%6ld  ", account.messagesIn,
                  account.messagesOut, account.messagesLeft);
    text += column(account.account + (account.onRoster ? "" : " *"), 24) + column(contact, 26) +
            column(waitingText(account), 10) + numbers + refusalText(account) + "\n";
  }
  if (accounts.empty()) text += "(no accounts on the roster and no events)\n";
  text += "In: replies posted, Out: messages packed, in the last " + std::to_string(STATUS_DAYS) +
          " days; Left: messages the last build left for the next packets.\n";
  if (std::any_of(accounts.begin(), accounts.end(),
                  [](const AccountStatus& a) { return !a.onRoster; })) {
    text += "*: not on the roster.\n";
  }
  return text;
}

// Builds the JSON by hand, one account object per line. Times of 0 become null, and so do the
// contact method and the refusal reason when there is no contact or refusal.
std::string statusJson(const std::vector<AccountStatus>& accounts, std::time_t now) {
  std::string json = "{\"generated\":\"" + isoTime(now) +
                     "\",\"days\":" + std::to_string(STATUS_DAYS) + ",\"accounts\":[";
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const AccountStatus& a = accounts[i];
    // A newline comes before each account and a comma separates them, so an empty list yields
    // "[\n]".
    json += i == 0 ? "\n" : ",\n";
    json += "{\"account\":" + jsonText(a.account) + ",\"packet\":" + jsonText(a.packet) +
            ",\"on_roster\":" + (a.onRoster ? "true" : "false") +
            ",\"last_contact\":" + jsonTime(a.lastContact) + ",\"last_contact_via\":" +
            (a.lastContact == 0 ? std::string("null") : jsonText(a.lastContactVia)) +
            ",\"last_build\":" + jsonTime(a.lastBuild) +
            ",\"packet_waiting\":" + (a.packetWaiting ? "true" : "false") +
            ",\"packet_bytes\":" + std::to_string(a.packetBytes) +
            ",\"messages_left\":" + std::to_string(a.messagesLeft) +
            ",\"messages_in\":" + std::to_string(a.messagesIn) +
            ",\"messages_out\":" + std::to_string(a.messagesOut) +
            ",\"calls\":" + std::to_string(a.calls) +
            ",\"last_refusal\":" + jsonTime(a.lastRefusal) + ",\"last_refusal_why\":" +
            (a.lastRefusal == 0 ? std::string("null") : jsonText(a.lastRefusalWhy)) +
            ",\"per_day\":[";
    for (std::size_t d = 0; d < a.days.size(); ++d) {
      json += (d == 0 ? "" : ",") + std::string("{\"day\":\"") + a.days[d].day +
              "\",\"in\":" + std::to_string(a.days[d].in) +
              ",\"out\":" + std::to_string(a.days[d].out) + "}";
    }
    json += "]}";
  }
  return json + "\n]}\n";
}

// The account table repeats the text table's columns, with the contact method in its own column.
// The SVG chart is written straight into the page.
std::string statusHtml(const std::vector<AccountStatus>& accounts, const std::string& title,
                       std::time_t now) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      html(title) +
      "</title>\n<style>\n"
      "body{font-family:sans-serif;margin:1.5em;color:#222;background:#fff}\n"
      "table{border-collapse:collapse;margin-bottom:1.5em}\n"
      "th,td{border:1px solid #bbb;padding:.3em .6em;text-align:left;vertical-align:top}\n"
      "th{background:#eee}td.n{text-align:right}td.k{white-space:nowrap}\n"
      "p.note{color:#555;font-size:90%}\n"
      "</style>\n</head>\n<body>\n<h1>" +
      html(title) + "</h1>\n<p class=\"note\">As of " + localMinute(now) +
      ". In: replies posted, Out: messages packed, in the last " + std::to_string(STATUS_DAYS) +
      " days; Left: messages the last build left for the next packets.</p>\n"
      "<table id=\"accounts\">\n<tr><th>Account</th><th>Last contact</th><th>How</th>"
      "<th>Packet waiting</th><th>In</th><th>Out</th><th>Left</th><th>Last refusal</th>"
      "<th>Why</th></tr>\n";
  for (const AccountStatus& a : accounts) {
    page += "<tr><td class=\"k\">" + html(a.account) + (a.onRoster ? "" : " (not on the roster)") +
            "</td><td class=\"k\">" + localMinute(a.lastContact) + "</td><td>" +
            html(a.lastContactVia) + "</td><td class=\"k\">" + waitingText(a) +
            "</td><td class=\"n\">" + std::to_string(a.messagesIn) + "</td><td class=\"n\">" +
            std::to_string(a.messagesOut) + "</td><td class=\"n\">" +
            std::to_string(a.messagesLeft) + "</td><td class=\"k\">" +
            (a.lastRefusal == 0 ? "none" : localMinute(a.lastRefusal)) + "</td><td>" +
            html(a.lastRefusalWhy) + "</td></tr>\n";
  }
  page += "</table>\n<h2>Messages per day</h2>\n" + chartSvg(accounts) + "</body>\n</html>\n";
  return page;
}

// No arguments give the table, "--json" gives JSON and "--html FILE" writes a page. Anything else
// returns -1 so that the caller prints the usage.
int statusCommand(const std::vector<std::string>& args) {
  enum class Form { TABLE, JSON, HTML } form = Form::TABLE;
  std::string htmlFile;
  if (args.size() == 1 && args[0] == "--json") {
    form = Form::JSON;
  } else if (args.size() == 2 && args[0] == "--html" && !args[1].empty()) {
    form = Form::HTML;
    htmlFile = args[1];
  } else if (!args.empty()) {
    return -1;
  }
  const std::time_t now = std::time(nullptr);
  std::string packetId;
  const std::vector<std::string> roster = rosterNames(packetId);
  // Events are read with an empty argument and "." is passed as the hub directory: the current
  // directory serves as the hub.
  const std::vector<AccountStatus> accounts = gatherStatus(hub::readEvents(""), roster, ".", now);
  if (form == Form::TABLE) {
    std::fputs(statusTable(accounts).c_str(), stdout);
  } else if (form == Form::JSON) {
    std::fputs(statusJson(accounts, now).c_str(), stdout);
  } else {
    const std::string title =
        "Hub status" + (packetId.empty() ? "" : ": " + platform::cp437ToUtf8(packetId));
    // If the page cannot be written, the command reports it on stderr and exits with 1.
    if (!platform::replaceFile(htmlFile, statusHtml(accounts, title, now))) {
      std::fprintf(stderr, "hubtool: cannot write %s\n", htmlFile.c_str());
      return 1;
    }
    std::printf("Status page written to %s\n", htmlFile.c_str());
  }
  return 0;
}

}  // namespace hubtool
