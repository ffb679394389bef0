#include "door/todoor_file.h"

#include <algorithm>
#include <string>

#include "door/door_driver.h"
#include "door/door_turns.h"
#include "door/reply_posting.h"
#include "hostdata/system_tables.h"
#include "hostdata/text_helpers.h"
#include "hostdata/user_files.h"
#include "hub/work_files.h"

namespace door {
namespace {

// Far more lines than a reader has conferences to change.
constexpr std::size_t REQUESTS_LIMIT = 64 * 1024;
// The name the hub's control messages go to (DOOR.ID's CONTROLNAME).
constexpr const char* HUB_NAME = "Dorvex";

// Splits at runs of blanks and tabs. Leading, trailing and repeated separators make no empty
// words, so "AREA  3 a" gives three words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) found.push_back(line.substr(at, end - at));
    at = end;
  }
  return found;
}

// A decimal number of up to nine digits (nothing else).
bool number(std::string_view digits, long& value) {
  // Nine digits at most keeps the value below 1,000,000,000, so it fits a 32-bit long. A sign such
  // as "-1" or "+5" is refused too.
  if (digits.empty() || digits.size() > 9) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

std::string commandFor(const DoorRequest& request, std::int32_t high) {
  switch (request.kind) {
    case DoorRequest::Kind::DROP:
      return "Drop";
    case DoorRequest::Kind::ADD:
      return "Add";
    case DoorRequest::Kind::RESET:
      break;
  }
  if (request.back < 0) return "Reset";
  // The pointer goes that many below the highest message but never below 0. High 120 and back 20
  // give "Reset 100"; back 500 gives "Reset 0".
  return "Reset " + std::to_string(std::max<std::int64_t>(0, std::int64_t{high} - request.back));
}

}  // namespace

std::vector<DoorRequest> readDoorRequests(std::string_view text) {
  std::vector<DoorRequest> requests;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> line = words(text.substr(start, end - start));
    // After a CR LF the LF starts an empty line, which has no words and is skipped by the size
    // check below.
    start = end + 1;
    DoorRequest request;
    if (line.size() < 2 || !number(line[1], request.conference)) continue;
    if (hostdata::equalIgnoringCase(line[0], "AREA") && line.size() >= 3) {
      const std::string_view flags = line[2];
      // 'D' is tested first, so flags such as "aD" drop the conference rather than add it.
      if (flags.find('D') != std::string_view::npos) {
        request.kind = DoorRequest::Kind::DROP;
      } else if (flags.find_first_of("agp") != std::string_view::npos) {
        request.kind = DoorRequest::Kind::ADD;
      } else {
        continue;
      }
    } else if (hostdata::equalIgnoringCase(line[0], "RESET")) {
      request.kind = DoorRequest::Kind::RESET;
      long back = 0;
      if (line.size() >= 3) {
        // A RESET whose count is not a plain number is dropped whole, not taken as back to the
        // start.
        if (!number(line[2], back)) continue;
        request.back = back;
      }
    } else {
      continue;
    }
    requests.push_back(request);
  }
  return requests;
}

void applyDoorRequests(long conferences) {
  const std::string name = hub::findWorkFile(TO_DOOR_FILE);
  std::string text;
  if (name.empty() || !hub::readWorkLines(name, REQUESTS_LIMIT, text)) return;
  const std::vector<DoorRequest> requests = readDoorRequests(text);
  if (requests.empty()) return;
  hostdata::readUser(doorCall().userNumber);
  const std::string caller = hostdata::currentUser().name();
  for (const DoorRequest& request : requests) {
    // Packet conference n is host conference n + 1, so packet 0 is host 1. Anything above
    // `conferences` is skipped.
    const long hostConference = request.conference + 1;
    if (hostConference < 1 || hostConference > conferences) continue;
    hostdata::ConferenceRecord record;
    {
      // The conference is read and copied out inside the DoorTurn's scope, so the turn has ended
      // before processControlRequest runs.
      DoorTurn turn(hostConference);
      hostdata::readConference(hostConference);
      record = hostdata::currentConference();
    }
    ReplyHeader control;
    control.raw.setStatus(' ');
    control.conference = hostConference;
    control.from = caller;
    control.to = HUB_NAME;
    control.subject = commandFor(request, record.highMessage());
    processControlRequest(control, record);
  }
}

}  // namespace door
