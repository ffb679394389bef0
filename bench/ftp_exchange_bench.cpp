// What the FTP front end costs a node's exchange: a reply packet of 1,000
// replies sent and a packet of 5,000 messages collected over loopback FTP
// (ProFTPD as `hubtool exchange serve` runs it, the hooks and the import in
// varnok, Python's ftplib as the node), against the same work without FTP: a
// local call of the door importing the same reply packet, plus a plain copy
// of the packet. A plain program: one run of each, by turns, `turns` times
// (default 3); it reports, it does not fail.
//
//   ftp_exchange_bench [turns]
//
// The wall time of the FTP exchange runs from the node's connect to the
// exchange's line in VARNOK.LOG (the import runs when the session ends); the
// local call's from its start to its end. The packet is a ZIP of 5,000 QWK
// messages of 600 to 1,400 bytes made for the bench (its contents do not
// matter to a download). The machine may be busy: the load average is shown.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bin/bin_support.h"
#include "support/reply_packet.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::ReplyPacket;
using testing_support::ReplySpec;

const std::string NINA = "Nina Kestrel";
const std::string PASSWORD = "bench secret";

std::string hubPath() {
  const char* path = std::getenv("PATH");
  return std::string(BIN_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

int run(const std::vector<std::string>& argv, const std::string& directory,
        std::vector<std::pair<std::string, std::string>> environment = {}, int input = -1) {
  bin_testing::Launch launch;
  launch.argv = argv;
  launch.directory = directory;
  environment.emplace_back("PATH", hubPath());
  launch.environment = environment;
  launch.input = input;
  return bin_testing::run(launch, 600).exitCode;
}

std::string baseName(const std::string& account) {
  char name[9];
  std::snprintf(name, sizeof name, "%08lX",
                static_cast<unsigned long>(hostdata::crc32String(account.c_str())));
  return name;
}

// 1,000 replies from Nina to General, each a different text.
std::string replyArchive() {
  ReplyPacket rep("DEMOHUB");
  for (int i = 0; i < 1000; ++i) {
    ReplySpec reply;
    reply.from = "NINA KESTREL";
    reply.subject = "Bench reply " + std::to_string(i);
    reply.conference = 0;
    reply.lines.clear();
    for (int line = 0; line < 8; ++line) {
      reply.lines.push_back("Reply " + std::to_string(i) + ", line " + std::to_string(line) +
                            ": the network carries this text to every node.");
    }
    rep.add(reply);
  }
  return testing_support::replyArchive({{"DEMOHUB.MSG", rep.msg()}});
}

// A packet of 5,000 messages as the builder zips one.
std::string packetArchive(const std::string& directory) {
  std::string messages(128, ' ');
  unsigned seed = 7;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t length = 600 + seed % 800;
    std::string text;
    while (text.size() < length) {
      text += "Message " + std::to_string(i) + " of the bench, a line of ordinary echo mail.";
      text += static_cast<char>(0xE3);
    }
    const std::size_t blocks = (text.size() + 127) / 128;
    text.resize(blocks * 128, ' ');
    std::string header(128, ' ');
    const std::string count = std::to_string(blocks + 1);
    header.replace(116, count.size(), count);
    messages += header + text;
  }
  fs::create_directories(directory + "/packet");
  write(directory + "/packet/MESSAGES.DAT", messages);
  run({"zip", "-q", "-j", directory + "/packet.zip", directory + "/packet/MESSAGES.DAT"},
      directory);
  return read(directory + "/packet.zip");
}

int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

std::size_t exchangeLines(const std::string& hub) {
  std::size_t count = 0;
  std::istringstream log(read(hub + "/VARNOK.LOG"));
  for (std::string line; std::getline(log, line);) {
    if (line.find(": Exchange ") != std::string::npos) ++count;
  }
  return count;
}

constexpr const char* NODE = R"PY(
import ftplib, sys
host, port, login, password, rep, out = sys.argv[1:7]
f = ftplib.FTP()
f.connect(host, int(port), timeout=600)
f.login(login, password)
f.voidcmd('TYPE I')
with open(rep, 'rb') as data:
    f.storbinary('STOR DEMOHUB.REP', data)
with open(out, 'wb') as data:
    f.retrbinary('RETR DEMOHUB.QWK', data.write)
f.quit()
)PY";

// A demo hub with Nina's packet in place; "" when it could not be made.
std::string makeHub(const std::string& directory, const std::string& packet) {
  fs::remove_all(directory);
  if (run({HUBTOOL_PATH, "demo", directory}, ".") != 0) return "";
  write(directory + "/" + baseName(NINA) + ".QWK", packet);
  return directory;
}

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double ftpExchange(const std::string& root, const std::string& packet, const std::string& rep) {
  const std::string hub = makeHub(root + "/ftp-hub", packet);
  if (hub.empty()) return -1;
  write(root + "/password", PASSWORD + "\n");
  write(root + "/node.py", NODE);
  write(root + "/bench.rep", rep);
  if (run({HUBTOOL_PATH, "exchange", "add", NINA, "--password-file", root + "/password"}, hub) !=
          0 ||
      run({HUBTOOL_PATH, "exchange", "config", "--address", "127.0.0.1", "--varnok", VARNOK_PATH},
          hub) != 0) {
    return -1;
  }
  const int port = freePort();
  bin_testing::Launch serve;
  serve.argv = {HUBTOOL_PATH, "exchange", "serve", "--port", std::to_string(port)};
  serve.directory = hub;
  serve.environment = {{"PATH", hubPath()}};
  const pid_t server = bin_testing::start(serve);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto start = Clock::now();
  const int node = run({"python3", root + "/node.py", "127.0.0.1", std::to_string(port), "NINAKEST",
                        PASSWORD, root + "/bench.rep", root + "/got.qwk"},
                       root);
  while (node == 0 && exchangeLines(hub) < 1 && seconds(start) < 600) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double wall = seconds(start);
  kill(server, SIGTERM);
  bin_testing::finish(server, 60);
  if (node != 0 || read(root + "/got.qwk") != packet) return -1;
  return wall;
}

double localCall(const std::string& root, const std::string& packet, const std::string& rep) {
  const std::string hub = makeHub(root + "/local-hub", packet);
  if (hub.empty()) return -1;
  const std::string folder = hub + "/LOCAL/" + baseName(NINA);
  fs::create_directories(folder);
  write(folder + "/DEMOHUB.REP", rep);
  write(root + "/typed", NINA + "\n");
  std::FILE* typed = std::fopen((root + "/typed").c_str(), "r");
  const auto start = Clock::now();
  const int code = run({VARNOK_PATH, "VRNK1.CFG", "LOCAL"}, hub, {{"VARNOK_HEADLESS", "1"}},
                       typed != nullptr ? fileno(typed) : -1);
  // The plain copy a node's own transfer would make of the packet.
  fs::copy_file(folder + "/DEMOHUB.QWK", root + "/copied.qwk",
                fs::copy_options::overwrite_existing);
  const double wall = seconds(start);
  if (typed != nullptr) std::fclose(typed);
  return code == 0 ? wall : -1;
}

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string root = (fs::temp_directory_path() / "hub-bench-ftp").string();
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string rep = replyArchive();
  const std::string packet = packetArchive(root);
  std::printf("reply packet %zu bytes (1,000 replies), packet %zu bytes (5,000 messages)\n",
              rep.size(), packet.size());
  std::printf("load average before: %.2f\n", loadAverage());
  double bestFtp = 0, bestLocal = 0;
  for (int turn = 0; turn < turns; ++turn) {
    const double ftp = ftpExchange(root, packet, rep);
    const double local = localCall(root, packet, rep);
    std::printf("turn %d: FTP exchange %.2f s, local call + copy %.2f s\n", turn + 1, ftp, local);
    if (ftp > 0 && (bestFtp == 0 || ftp < bestFtp)) bestFtp = ftp;
    if (local > 0 && (bestLocal == 0 || local < bestLocal)) bestLocal = local;
  }
  std::printf("load average after: %.2f\n", loadAverage());
  if (bestFtp > 0 && bestLocal > 0) {
    std::printf("best of %d: FTP %.2f s, local %.2f s: the FTP front end adds %.0f %%\n", turns,
                bestFtp, bestLocal, 100.0 * (bestFtp - bestLocal) / bestLocal);
  } else {
    std::printf("a run failed (proftpd, python3 and zip are needed)\n");
  }
  return 0;
}
