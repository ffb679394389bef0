#include "door/account_import.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "door/door_driver.h"
#include "door/reply_intake.h"
#include "hub/dupe_table.h"
#include "hub/hub_files.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/stop_signals.h"

namespace door {
namespace {

hub::AccountImportLock& importLock() {
  // Never destroyed: the process's end lets the lock go in any case.
  static hub::AccountImportLock* lock = new hub::AccountImportLock;
  return *lock;
}

std::string journalFile() {
  return hub::dupeJournalName(doorCall().packetBaseName);
}

std::string fileNameOf(const std::string& name) {
  return name.substr(name.find_last_of("\\/") + 1);
}

int importWaitSeconds() {
  const char* given = std::getenv("VARNOK_IMPORT_WAIT");
  if (given == nullptr || *given == '\0') return IMPORT_WAIT_SECONDS;
  char* end = nullptr;
  const long seconds = std::strtol(given, &end, 10);
  if (*end != '\0' || seconds < 0 || seconds > 3600) return IMPORT_WAIT_SECONDS;
  return static_cast<int>(seconds);
}

struct KeptPacket {
  int slot = 0;
  std::string name;
};

// The account's kept packets, in the order they are imported.
std::vector<KeptPacket> keptPackets() {
  std::vector<KeptPacket> kept;
  for (int slot = 0; slot < hub::KEPT_REPLY_SLOTS; ++slot) {
    std::string name = hub::keptReplyName(doorCall().packetBaseName, slot);
    if (platform::fileExists(name)) kept.push_back({slot, std::move(name)});
  }
  return kept;
}

// Moves a packet refused whole into the folder of refused packets, and
// keeps only the newest there. Returns the line for the sysop.
std::string moveRefused(const std::string& packet) {
  const std::string folder = std::string("..\\") + hub::REFUSED_REPLY_DIRECTORY;
  if (!platform::entryExists(folder)) platform::makeDirectory(folder);
  const std::string stamp = platform::dateTimeStamp();
  std::string moved;
  for (int copy = 1; copy < 100 && moved.empty(); ++copy) {
    const std::string name = hub::refusedReplyName(doorCall().packetBaseName, stamp, copy);
    if (platform::entryExists(name)) continue;
    if (platform::moveToFreeName(packet, name)) moved = name;
    if (!platform::fileExists(packet)) break;
  }
  if (moved.empty()) {
    // Left where it is: the next import refuses it again and tries anew.
    return "The refused packet could not be moved into " +
           std::string(hub::REFUSED_REPLY_DIRECTORY) + "; it stays as " + fileNameOf(packet) +
           ".\n";
  }
  std::vector<std::string> refused;
  for (const std::string& name : platform::listOrdinaryFiles(folder)) {
    if (hub::isRefusedReplyName(name)) refused.push_back(name);
  }
  // Named by the time they came, so the oldest sort first; a second packet
  // refused within the same second ("...-2.REP") comes after the first
  // (".REP"), which a plain comparison of the names would turn round.
  const auto order = [](const std::string& name) {
    constexpr std::size_t STEM = 24;  // YYYYMMDD-HHMMSS-<base>
    const std::size_t dot = name.rfind('.');
    const std::string copy =
        dot > STEM + 1 && name[STEM] == '-' ? name.substr(STEM + 1, dot - STEM - 1) : "1";
    return name.substr(0, STEM) + std::string(copy.size() < 3 ? 3 - copy.size() : 0, '0') + copy;
  };
  std::sort(refused.begin(), refused.end(),
            [&](const std::string& a, const std::string& b) { return order(a) < order(b); });
  const std::size_t surplus = refused.size() > static_cast<std::size_t>(hub::REFUSED_REPLIES_KEPT)
                                  ? refused.size() - hub::REFUSED_REPLIES_KEPT
                                  : 0;
  for (std::size_t i = 0; i < surplus; ++i) platform::removeFile(folder + "\\" + refused[i]);
  return "The refused packet is kept as " + std::string(hub::REFUSED_REPLY_DIRECTORY) + "/" +
         fileNameOf(moved) + " for the sysop to look at.\n";
}

std::string replies(long count) {
  return std::to_string(count) + (count == 1 ? " reply" : " replies");
}

}  // namespace

std::string keepArrivedReplyPacket(const std::string& packet) {
  const std::vector<KeptPacket> kept = keptPackets();
  // After the last one taken, so the packets are imported in the order they
  // came; another program keeping one at the same moment takes the next.
  for (int slot = kept.empty() ? 0 : kept.back().slot + 1; slot < hub::KEPT_REPLY_SLOTS; ++slot) {
    const std::string name = hub::keptReplyName(doorCall().packetBaseName, slot);
    if (platform::moveToFreeName(packet, name)) return name;
    if (!platform::entryExists(name)) return {};
  }
  return {};
}

bool accountHasKeptReplies() {
  return !keptPackets().empty();
}

bool tryTakeAccountImport() {
  return importLock().tryTake(journalFile());
}

ImportTally importAccountReplies(const std::string& arrived) {
  ImportTally tally;
  prepareImportBuffers();
  // From here on neither the caller's hang-up nor a closed pipe ends the
  // program, and a stop asked for ends the import between two replies.
  platform::ignoreHangUpSignals();
  platform::holdStopSignals();

  std::string unkept;
  if (!arrived.empty() && platform::fileExists(arrived) &&
      keepArrivedReplyPacket(arrived).empty()) {
    unkept = arrived;
  }
  hub::AccountImportLock& lock = importLock();
  if (unkept.empty() && !accountHasKeptReplies()) {
    lock.release();
    return tally;
  }

  if (!lock.tryTake(journalFile())) {
    const int wait = importWaitSeconds();
    platform::consoleWrite("Another import of this account's replies is running: waiting for it" +
                           (wait > 0 ? " (at most " + std::to_string(wait) + " seconds)" : "") +
                           ".\n");
    if (!lock.take(journalFile(), wait)) {
      platform::consoleWriteLogged("The reply packets of " + doorCall().packetBaseName +
                                   " were not imported: another import of the account was "
                                   "still running after " +
                                   std::to_string(wait) +
                                   " seconds. They stay in the hub directory; that import, or "
                                   "the account's next one, takes them up.\n");
      tally.putOff = true;
      return tally;
    }
  }

  // Every kept packet of the account, those kept meanwhile by other
  // programs too; a packet met again (one that could not be removed) is
  // not imported twice in one run.
  std::vector<platform::FileIdentity> taken;
  for (;;) {
    std::string packet;
    for (const KeptPacket& kept : keptPackets()) {
      platform::FileIdentity identity;
      if (!platform::fileIdentity(kept.name, identity)) continue;
      if (std::find(taken.begin(), taken.end(), identity) != taken.end()) continue;
      taken.push_back(identity);
      packet = kept.name;
      break;
    }
    if (packet.empty()) {
      if (unkept.empty()) break;
      packet = std::exchange(unkept, std::string());
    }

    const ImportResult result = importReplyPacket(packet);
    ++tally.packets;
    if (result.packetRefused) ++tally.packetsRefused;
    tally.posted += result.posted;
    tally.refused += result.refused;
    tally.duplicates += result.duplicates;
    if (result.packetRefused) {
      platform::consoleWriteLogged(moveRefused(packet));
      continue;
    }
    if (!result.stopped()) {
      platform::removeFile(packet);
      continue;
    }

    std::string kept = packet;
    if (packet == arrived) kept = keepArrivedReplyPacket(arrived);
    std::string report = std::string(result.failure != nullptr ? result.failure : "") +
                         "Reply import stopped by " + result.stoppedBy + ": " +
                         replies(result.posted) + " of the packet posted.\n";
    if (kept.empty()) {
      report += "The reply packet could not be kept.\n";
    } else {
      report += "The packet is kept in the hub directory as " + fileNameOf(kept) +
                " and imported on the caller's next call.\n";
    }
    platform::consoleWriteLogged(report);
    tally.stopped = true;
    tally.stoppedBy = result.stoppedBy;
    break;
  }
  lock.release();
  return tally;
}

}  // namespace door
