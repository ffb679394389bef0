/*
 * Manages the account's exchange folder below the hub. It moves the stored packet in under the
 * node's packet id, removes it again after a whole download, moves each arriving reply packet out
 * into the account's next kept slot, and clears uploads the server left under hidden names. File
 * names in the folder are matched in any letter case, by listing its files. The stored packet
 * stays put while the builder's lock is held. Every move is made without replacing, so a packet
 * already in place is never written over.
 */
#include "hub/exchange_folder.h"

#include <cctype>
#include <filesystem>

#include "hub/exchange_logins.h"
#include "hub/hub_files.h"
#include "platform/accounts.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace hub {
namespace {

// Lengths must agree first, then each byte is compared after toupper, so "abc.qwk" matches
// "ABC.QWK".
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The text after the last '/', or the whole path when it has none.
std::string_view lastComponent(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "." when there is no '/'; "/h/LOCAL/X/Y.QWK" gives "/h/LOCAL/X".
std::string directoryOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
}

// The name a hub-directory file of kept-reply slot `slot` has.
std::string keptSlotPath(const std::string& hub, const std::string& baseName, int slot) {
  // keptReplyName gives a DOS-style name such as "..\<base>.REP"; only the part after the last
  // backslash is joined to the hub path (with no backslash, npos + 1 wraps to 0 and the whole name
  // is kept).
  const std::string dosName = keptReplyName(baseName, slot);
  return hub + "/" + dosName.substr(dosName.find_last_of('\\') + 1);
}

}  // namespace

std::string findFolderFile(const std::string& folder, std::string_view name) {
  for (const std::string& entry : platform::listOrdinaryFiles(folder)) {
    if (sameNameIgnoringCase(entry, name)) return folder + "/" + entry;
  }
  return {};
}

bool namesPacketFile(std::string_view path, const std::string& packetId,
                     std::string_view extension) {
  return sameNameIgnoringCase(lastComponent(path), packetId + std::string(extension));
}

Placement placeWaitingPacket(const std::string& hub, const std::string& baseName,
                             const std::string& packetId) {
  const std::string folder = exchangeFolderPath(hub, baseName);
  // A packet already waiting, in any letter case, wins and is never replaced, even by a newer
  // stored one.
  if (!findFolderFile(folder, packetId + ".QWK").empty()) return Placement::WAITING;
  const std::string stored = platform::nativePath(storedPacketName(baseName, hub));
  if (!platform::fileExists(stored)) return Placement::NONE;
  // Checked only once a stored packet exists, so NONE is reported even while the builder runs.
  if (platform::lockFileHeld(hub + "/" + BUILDER_LOCK_FILE)) return Placement::BUILDER_RUNNING;
  // LOCAL is made before the account's folder below it.
  platform::makeDirectory(hub + "/" + LOCAL_EXCHANGE_DIRECTORY);
  platform::makeDirectory(folder);
  if (platform::moveWithoutReplacing(stored, folder + "/" + packetId + ".QWK")) {
    return Placement::PLACED;
  }
  // Another session or a local call put one there first.
  if (!findFolderFile(folder, packetId + ".QWK").empty()) return Placement::WAITING;
  return Placement::FAILED;
}

bool collectPacket(const std::string& hub, const std::string& baseName, const std::string& packetId,
                   const std::string& retrieved) {
  const std::string folder = exchangeFolderPath(hub, baseName);
  // Compared as strings, so `retrieved` must spell the folder exactly as exchangeFolderPath does;
  // any other file, or a file elsewhere, is left and false returned.
  if (directoryOf(retrieved) != folder || !namesPacketFile(retrieved, packetId, ".QWK")) {
    return false;
  }
  return platform::removeFile(retrieved);
}

std::string keepUploadedReply(const std::string& hub, const std::string& baseName,
                              const std::string& uploaded) {
  // Behind the packets waiting already, so they are imported in the order
  // they came.
  int last = -1;
  // Finds the highest slot in use, not the first free one, so a gap is not filled ahead of later
  // packets: slots 0 and 2 in use give last = 2, and slot 3 is tried first.
  for (int slot = 0; slot < KEPT_REPLY_SLOTS; ++slot) {
    if (platform::entryExists(keptSlotPath(hub, baseName, slot))) last = slot;
  }
  for (int slot = last + 1; slot < KEPT_REPLY_SLOTS; ++slot) {
    const std::string kept = keptSlotPath(hub, baseName, slot);
    // A failed move into a slot that now exists means another writer took it; a failed move into a
    // slot still free ends the search with "".
    if (platform::moveWithoutReplacing(uploaded, kept)) return kept;
    // Taken meanwhile: try the next one.
    if (!platform::entryExists(kept)) return {};
  }
  return {};
}

void removeHiddenUploads(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // A hidden name is ".in." plus at least one character plus '.', so six bytes at the least.
    if (name.size() > 5 && name.rfind(".in.", 0) == 0 && name.back() == '.' &&
        entry.is_regular_file(error)) {
      platform::removeFile(entry.path().string());
    }
  }
}

}  // namespace hub
