// A host board, a hub and a node set up in this process for the door's reply
// import, the way the door driver leaves them before step 19: host files
// open, node configuration read, the caller found, buffers obtained and the
// work directory current. Tests put a reply packet into the work directory
// and run the import.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "door/door_driver.h"
#include "door/node_config.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "support/board_reads.h"
#include "support/reply_packet.h"
#include "support/temp_dir.h"
#include "tools/host_fixture.h"

namespace testing_support {

inline constexpr const char* PACKET_ID = "VARHUB";

// The board most import tests start from: five conferences and four users.
//   1 General        anyone from level 10, three messages already
//   2 Members Only   private; Mira is a member
//   3 Handles Allowed Here   aliases count here
//   4 Network Echo   networked, posting from level 50
//   5 No Private     private messages refused
// Users: 1 Nina Kestrel (alias Nightjar, level 20, the usual caller),
// 2 Oskar Brand, 3 Remote Hub (a network node, level 50), 4 Mira Toth
// (alias Moonbeam, level 5).
inline hostfixture::HostBoard standardBoard() {
  hostfixture::HostBoard board;
  board.system.setAliasesEnabled(1);
  board.addConference({"General", "Anything goes"});
  board.addConference({"Members Only", "", 10, 10, true});
  board.addConference({"Handles Allowed Here", "", 10, 10, false, false, true});
  board.addConference({"Network Echo", "", 10, 50, false, true});
  board.addConference({"No Private", "", 10, 10, false, false, false, true});
  board.addFileAreas(2);
  board.addUser({"Nina Kestrel", "Nightjar", 20});
  board.addUser({"Oskar Brand", "", 20});
  board.addUser({"Remote Hub", "", 50, true});
  board.addUser({"Mira Toth", "Moonbeam", 5});
  board.access(4, 2).setMember(1);
  for (int i = 1; i <= 3; ++i) {
    board.addMessage({1, "Oskar Brand", "Nina Kestrel", "Welcome " + std::to_string(i)});
  }
  return board;
}

class ImportBoard {
 public:
  explicit ImportBoard(const hostfixture::HostBoard& board = standardBoard(), long caller = 1) {
    namespace fs = std::filesystem;
    mainDirectory = dir.file("board");
    nodeDirectory = dir.file("node1");
    hubDirectory = dir.file("hub");
    workDirectory = hubDirectory + "/WORK1";
    fs::create_directories(nodeDirectory + "/NWORK");
    fs::create_directories(workDirectory);
    board.write(mainDirectory);
    if (const char* path = std::getenv("PATH");
        path == nullptr || !std::string(path).starts_with(BIN_DIR)) {
      setenv("PATH", (std::string(BIN_DIR) + ":" + (path ? path : "")).c_str(), 1);
    }

    hostdata::setMainDirectory(mainDirectory);
    hostdata::openHostFiles();
    door::NodeConfig& config = door::nodeConfig();
    config.mainDirectory = mainDirectory;
    config.nodeDirectory = nodeDirectory;
    config.packetId = PACKET_ID;
    setCaller(caller);
    door::DoorCall& call = door::doorCall();
    call.hubDirectory = hubDirectory;
    call.textBuffer.assign(door::TEXT_BUFFER_SIZE, 0);
    call.packedBuffer.assign(door::TEXT_BUFFER_SIZE, 0);
    call.compressWork = std::make_unique<hostdata::CodecWorkArea>();
    if (chdir(workDirectory.c_str()) != 0) std::abort();
  }
  ~ImportBoard() {
    // Out of the directories that are about to go.
    if (chdir(std::filesystem::temp_directory_path().c_str()) != 0) std::abort();
  }
  ImportBoard(const ImportBoard&) = delete;
  ImportBoard& operator=(const ImportBoard&) = delete;

  void setCaller(long user) {
    door::DoorCall& call = door::doorCall();
    call.userNumber = user;
    hostdata::readUser(user);
    char base[9];
    std::snprintf(
        base, sizeof base, "%08lX",
        static_cast<unsigned long>(hostdata::crc32String(hostdata::currentUser().name().c_str())));
    call.packetBaseName = base;
  }

  // <ID>.REP in the work directory, holding <ID>.MSG and whatever else is
  // given (a pointer file, say).
  void deliver(const ReplyPacket& packet, std::map<std::string, std::string> more = {}) {
    more.emplace(packet.packetId() + ".MSG", packet.msg());
    deliverMembers(more);
  }
  void deliverMembers(const std::map<std::string, std::string>& members) {
    deliverArchive(replyArchive(members));
  }
  void deliverArchive(const std::string& bytes) {
    dir.write(std::string("hub/WORK1/") + PACKET_ID + ".REP", bytes);
  }

  std::string file(const std::string& relative) const { return dir.read(relative); }
  std::string textFile(long conference) const { return file(messageFile(conference, "TXT")); }
  static std::string messageFile(long conference, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "board/MWORK/M%04ld.%s", conference, extension);
    return name;
  }
  std::string callersLog() const { return file("node1/NWORK/CALLERS.LOG"); }
  std::string dupeTableFile() const {
    return hubDirectory + "/" + door::doorCall().packetBaseName + ".CRC";
  }

  // Fresh reads of the host's records, as another program would see them.
  hostdata::ConferenceRecord conference(long n) {
    hostdata::openConferences();
    hostdata::readConference(n);
    hostdata::closeConferences();
    return hostdata::currentConference();
  }
  hostdata::UserRecord user(long n) {
    hostdata::readUser(n);
    return hostdata::currentUser();
  }
  hostdata::ConferenceAccess access(long user, long conference) {
    hostdata::readUserSupplement(user);
    return hostdata::currentSupplement().conferences.at(static_cast<std::size_t>(conference - 1));
  }
  std::vector<hostdata::MessageHeader> headers(long conference) { return allHeaders(conference); }
  std::vector<hostdata::MessageIndexEntry> index(long conference) {
    return allIndexEntries(conference);
  }
  // The stored text of a message, as the builder would read it.
  std::string messageText(long conference, const hostdata::MessageHeader& header) {
    std::FILE* text = std::fopen(dir.file(messageFile(conference, "TXT")).c_str(), "rb");
    if (text == nullptr) return "(no text file)";
    const std::optional<std::string> stored = wholeText(text, header);
    std::fclose(text);
    return stored.value_or("(damaged)");
  }
  // Everything in the work directory, hidden entries included, sorted.
  std::vector<std::string> workEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(workDirectory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::uint16_t postedCount() {
    hostdata::readSystemData();
    return hostdata::currentSystemData().postedCount();
  }

  TempDir dir;
  std::string mainDirectory;
  std::string nodeDirectory;
  std::string hubDirectory;
  std::string workDirectory;
};

}  // namespace testing_support
