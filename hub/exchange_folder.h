// The account's exchange folder as the FTP server serves it (LOCAL/<base>
// below the hub directory, the login's root): the waiting packet is put
// there when the node logs in, collected after a whole download, and a reply
// packet that arrived whole is moved out at once into the account's kept
// slots in the hub directory, where the import finds it.
#pragma once

#include <string>
#include <string_view>

namespace hub {

// The regular file of `folder` (a native path) named `name` in any letter
// case, as a native path; "" when there is none.
std::string findFolderFile(const std::string& folder, std::string_view name);

// True when `path`'s last component is `<packetId><extension>` in any case
// (extension with its dot, ".QWK").
bool namesPacketFile(std::string_view path, const std::string& packetId,
                     std::string_view extension);

enum class Placement {
  PLACED,           // the stored packet moved into the folder
  WAITING,          // a packet waits in the folder already (not replaced)
  NONE,             // no packet is stored for the account
  BUILDER_RUNNING,  // the builder runs: the stored packet stays for now
  FAILED,           // the move failed
};
// Moves the account's stored packet (<hub>/<base>.QWK) into its folder as
// <packetId>.QWK, as a local call's delivery does, unless a packet waits
// there already or the builder is running (it reads the stored packet to
// carry its messages into the next one).
Placement placeWaitingPacket(const std::string& hub, const std::string& baseName,
                             const std::string& packetId);

// After a whole download of `retrieved` (a native path): removes it when it
// is the account's packet in its folder. True when it was collected.
bool collectPacket(const std::string& hub, const std::string& baseName, const std::string& packetId,
                   const std::string& retrieved);

// Moves `uploaded` (a native path) into the first free kept slot of the
// account in the hub directory (<base>.REP, then <base>.R01 ...), never
// over a packet waiting there. Returns the kept path, or "" when it could not
// be moved (the upload stays where it is).
std::string keepUploadedReply(const std::string& hub, const std::string& baseName,
                              const std::string& uploaded);

// Removes the uploads the server left under their hidden names in `folder`
// (".in.<name>."): call it only while no session of the login is open.
void removeHiddenUploads(const std::string& folder);

}  // namespace hub
