#include "hub/hub_roster.h"

#include <cstdio>

#include "hostdata/shared_file.h"
#include "hub/hub_files.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace hub {
namespace {
HubRoster roster;
}  // namespace

void readHubRoster() {
  roster = HubRoster{};
  bool created = false;
  std::FILE* file = hostdata::openOrCreateShared(ROSTER_FILE, hostdata::SHARE_DENY_NONE, &created);
  if (file == nullptr) platform::fatalError("\nUnable to open: VARNOK.DAT\n\n");
  if (created) {
    // A hub without a roster gets an empty one, so the sysop has a file to
    // fill with hubtool.
    bool written = hostdata::lockedWrite(roster.bytes.data(), HubRoster::SIZE, 1, file) == 1;
    if (!platform::closeStream(file) || !written) {
      platform::fatalError("\nDisk write error: VARNOK.DAT\n\n");
    }
    return;
  }
  bool read = hostdata::lockedRead(roster.bytes.data(), HubRoster::SIZE, 1, file) == 1;
  platform::closeStream(file);
  if (!read) platform::fatalError("\nDisk read error: VARNOK.DAT\n\n");
}

HubRoster& hubRoster() {
  return roster;
}

}  // namespace hub
