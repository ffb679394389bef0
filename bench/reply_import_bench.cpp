// Reply import: replies posted per second from a packet of 10,000 replies
// (texts of 200 bytes to 8 KB) into a board of 50 conferences holding 20,000
// messages each (1,000,000 messages), unpacking left out; once for one door,
// and once with four doors importing at the same time into the same
// conferences. The whole path is in the figures: reading the reply file, the
// verdicts and the screen, the duplicate table and its journal, the text file
// held deny-write, the numbering, the text, header and index appends, the
// replied mark, the credits, the system counter and the callers log.
//
// Each door is a process of its own, as on a board: it runs headless with its
// plain copy of the screen on (standard output, here /dev/null), as a door
// started without a terminal does.
//
//   BM_ImportOneDoor     replies/s, the door's CPU time per reply (user and
//                        system) and its ratio to the floor: the CPU time of
//                        a plain program that compresses the same texts with
//                        the literal transcription of the codec and appends
//                        them to one file. Beside it, the same floor with
//                        the message-base codec the door uses (the least any
//                        import costs).
//   BM_ImportSyscalls    system calls per reply, counted by strace -c
//                        attached to the door for its import (skipped when
//                        strace is not installed), with the commonest calls.
//   BM_ImportFourDoorsAtOnce
//                        four doors at once: each door's rate and the pauses
//                        doors made waiting for one another.
//
// The load average of the machine is reported beside the figures: other
// builds slow the wall clock much more than CPU time.
//
// Run it from a Release build: build/bench/reply_import_bench. BENCH_REPLIES
// sets another packet size (for a quick look under a profiler).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/door_driver.h"
#include "door/node_config.h"
#include "door/reply_intake.h"
#include "doorkit/output.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/text_codec.h"
#include "hostdata/user_files.h"
#include "platform/clock.h"
#include "support/message_text.h"
#include "support/reply_packet.h"
#include "tests/hostdata/text_codec_reference.h"
#include "tools/host_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int CONFERENCES = 50;
constexpr std::int32_t MESSAGES = 20000;
constexpr int USERS = 200;
const int REPLIES = [] {
  const char* wanted = std::getenv("BENCH_REPLIES");
  const int replies = wanted != nullptr ? std::atoi(wanted) : 0;
  return replies > 0 ? replies : 10000;
}();
constexpr int DOORS = 4;
const char* const PACKET_ID = "BENCHHUB";

std::string userName(int i) {
  return "Caller Number " + std::to_string(i);
}

// A hub directory with the board in board/ and nodes 1 to 4; built once.
const fs::path& hub() {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / "hub-bench-replies";
    fs::remove_all(dir);
    hostfixture::HostBoard board;
    board.system.setAliasesEnabled(1);
    for (int c = 1; c <= CONFERENCES; ++c) {
      board.addConference({"Conference " + std::to_string(c), "", 10, 10});
    }
    board.addFileAreas(10);
    for (int u = 1; u <= USERS; ++u) board.addUser({userName(u), "", 20});
    for (auto& conference : board.conferences) conference.setHighMessage(MESSAGES);
    const std::string main = (dir / "board").string();
    board.write(main);

    // The messages already there: header, index entry and a short text each.
    for (int c = 1; c <= CONFERENCES; ++c) {
      std::string headers, index, texts;
      for (std::int32_t n = 1; n <= MESSAGES; ++n) {
        hostdata::MessageHeader header;
        const std::string from = userName(1 + (n * 7 + c) % USERS);
        header.setDateTime("01-02-26 10:00");
        header.setFrom(from);
        header.setTo("All");
        header.setSubject("Message " + std::to_string(n));
        header.setNumber(n);
        header.setTextOffset(static_cast<std::int32_t>(texts.size()));
        headers.append(header.bytes.begin(), header.bytes.end());
        hostdata::MessageIndexEntry entry;
        entry.setFromCrc(hostdata::crc32String(from.c_str()));
        entry.setToCrc(hostdata::crc32String("All"));
        entry.setNumber(n);
        index.append(entry.bytes.begin(), entry.bytes.end());
        const std::string text = "An older message." + std::string(1, '\0');
        texts += static_cast<char>(text.size());
        texts += std::string(3, '\0');
        texts += text;
      }
      char base[32];
      std::snprintf(base, sizeof base, "/MWORK/M%04d.", c);
      hostfixture::writeWholeFile(main + base + "PTR", headers.data(), headers.size());
      hostfixture::writeWholeFile(main + base + "IDX", index.data(), index.size());
      hostfixture::writeWholeFile(main + base + "TXT", texts.data(), texts.size());
    }
    for (int node = 1; node <= DOORS; ++node) {
      fs::create_directories(dir / ("node" + std::to_string(node)) / "NWORK");
      fs::create_directories(dir / "hub" / ("WORK" + std::to_string(node)));
    }
    return dir;
  }();
  return root;
}

// Door n's packet: REPLIES replies from caller n into random conferences,
// to All or another caller, half of them replies to an existing message;
// every text different. `stored` holds each reply's text as the board
// stores it (lines ended by NUL), for the floor.
struct DoorPacket {
  std::string msg;
  std::vector<std::vector<std::uint8_t>> stored;
};

const DoorPacket& doorPacket(int door) {
  static std::vector<DoorPacket> packets(DOORS + 1);
  DoorPacket& made = packets[static_cast<std::size_t>(door)];
  if (!made.msg.empty()) return made;
  hostdata::MessageTextGenerator text(static_cast<std::uint64_t>(door) * 7919);
  testing_support::ReplyPacket packet(PACKET_ID);
  for (int i = 0; i < REPLIES; ++i) {
    testing_support::ReplySpec one;
    one.from = userName(door);
    one.to = text.below(2) == 0 ? "All" : userName(1 + static_cast<int>(text.below(USERS)));
    one.subject = "Reply " + std::to_string(i);
    one.conference = static_cast<long>(text.below(CONFERENCES));
    if (text.below(2) == 0) one.reference = 1 + static_cast<long>(text.below(MESSAGES));
    std::vector<std::uint8_t> body = text.message(200 + text.below(8192 - 200 + 1));
    const std::string first = "Door " + std::to_string(door) + ", reply " + std::to_string(i);
    std::string qwk = first + "\xe3";
    for (std::uint8_t c : body) qwk += static_cast<char>(c == 0 ? 0xE3 : c);
    one.rawText = qwk;
    packet.add(one);
    std::vector<std::uint8_t> stored(first.begin(), first.end());
    stored.push_back(0);
    stored.insert(stored.end(), body.begin(), body.end());
    made.stored.push_back(std::move(stored));
  }
  made.msg = packet.msg();
  return made;
}

// This process becomes door n's run after the unpacking, its reply file in
// its work directory and its duplicate table new.
void prepareDoor(int door) {
  const fs::path& root = hub();
  setenv("VARNOK_HEADLESS", "1", 1);
  hostdata::setMainDirectory((root / "board").string());
  hostdata::openHostFiles();
  door::NodeConfig& config = door::nodeConfig();
  config.mainDirectory = (root / "board").string();
  config.nodeDirectory = (root / ("node" + std::to_string(door))).string();
  config.packetId = PACKET_ID;
  door::DoorCall& call = door::doorCall();
  call.userNumber = door;
  char base[9];
  std::snprintf(base, sizeof base, "%08lX",
                static_cast<unsigned long>(hostdata::crc32String(userName(door).c_str())));
  call.packetBaseName = base;
  call.hubDirectory = (root / "hub").string();
  call.textBuffer.assign(door::TEXT_BUFFER_SIZE, 0);
  call.packedBuffer.assign(door::TEXT_BUFFER_SIZE, 0);
  call.compressWork = std::make_unique<hostdata::CodecWorkArea>();
  const fs::path work = root / "hub" / ("WORK" + std::to_string(door));
  fs::remove(root / "hub" / (std::string(base) + ".CRC"));
  const std::string& msg = doorPacket(door).msg;
  hostfixture::writeWholeFile((work / (std::string(PACKET_ID) + ".MSG")).string(), msg.data(),
                              msg.size());
  fs::current_path(work);
}

// The system clock, adding up the pauses a door makes while another door
// holds the file it wants (the sharing retries).
class PauseCounter : public platform::Clock {
 public:
  long secondsOfDay() override { return platform::systemClock().secondsOfDay(); }
  std::uint32_t ticks() override { return platform::systemClock().ticks(); }
  void sleepMs(std::uint32_t milliseconds) override {
    pausedMs += milliseconds;
    ++pauses;
    platform::systemClock().sleepMs(milliseconds);
  }
  double pausedMs = 0;
  double pauses = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct CpuTime {
  double user = 0;
  double system = 0;
  double total() const { return user + system; }
};

CpuTime cpuTimeNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

CpuTime cpuTimeSince(const CpuTime& start) {
  const CpuTime now = cpuTimeNow();
  return {now.user - start.user, now.system - start.system};
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// What a door process reports back on its import.
struct DoorReport {
  double seconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  double pausedMs = 0;
  double pauses = 0;
};

// A door process: prepared, then waiting for `go` to import; its report
// comes back on `done`.
struct DoorProcess {
  pid_t pid = -1;
  int go = -1;
  int done = -1;
};

DoorProcess startDoor(int door) {
  doorPacket(door);
  int go[2], ready[2], done[2];
  if (pipe(go) != 0 || pipe(ready) != 0 || pipe(done) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    prepareDoor(door);
    // Without a terminal the door mirrors its screen on standard output.
    const int nothing = open("/dev/null", O_WRONLY);
    dup2(nothing, STDOUT_FILENO);
    doorkit::setPlainMirror(true);
    // strace, started by the parent, may look at this process.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    PauseCounter counter;
    platform::setClock(&counter);
    char signal = 'r';
    if (write(ready[1], &signal, 1) != 1 || read(go[0], &signal, 1) != 1) _exit(1);
    const auto start = std::chrono::steady_clock::now();
    const CpuTime cpu = cpuTimeNow();
    door::importReplyFile();
    const CpuTime used = cpuTimeSince(cpu);
    DoorReport report{secondsSince(start), used.user, used.system, counter.pausedMs,
                      counter.pauses};
    if (write(done[1], &report, sizeof report) != sizeof report) _exit(1);
    _exit(0);
  }
  close(go[0]);
  close(ready[1]);
  close(done[1]);
  char signal = 0;
  if (read(ready[0], &signal, 1) != 1) std::abort();
  close(ready[0]);
  return {pid, go[1], done[0]};
}

void letGo(DoorProcess& door) {
  const char signal = 'g';
  if (write(door.go, &signal, 1) != 1) std::abort();
  close(door.go);
}

DoorReport finishDoor(DoorProcess& door) {
  DoorReport report;
  if (read(door.done, &report, sizeof report) != sizeof report) std::abort();
  close(door.done);
  waitpid(door.pid, nullptr, 0);
  return report;
}

// The floor: the same texts compressed and appended, each as a text record
// (length, method, bytes), to one file through a buffered stream; CPU
// seconds of the best of three runs. With `literal` the codec is the plain
// program's literal transcription of it (tests/hostdata), the floor the
// door's import is held to; without, the message-base codec the door uses,
// the least any import costs.
double floorCpuSeconds(int door, bool literal) {
  static std::map<std::pair<int, bool>, double> measured;
  auto found = measured.find({door, literal});
  if (found != measured.end()) return found->second;
  const DoorPacket& packet = doorPacket(door);
  auto work = std::make_unique<hostdata::CodecWorkArea>();
  std::vector<std::uint8_t> scratch(door::TEXT_BUFFER_SIZE);
  const fs::path file = hub() / "floor.txt";
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const CpuTime cpu = cpuTimeNow();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    for (const auto& text : packet.stored) {
      std::vector<std::uint8_t> reference;
      const std::uint8_t* packed = scratch.data();
      std::size_t length = 0;
      if (literal) {
        reference = hostdata::referenceCompress(text.data(), text.size());
        packed = reference.data();
        length = reference.size();
      } else {
        length =
            hostdata::compressText(*work, text.data(), text.size(), scratch.data(), scratch.size());
      }
      const bool compressed = length < text.size();
      const std::uint8_t* bytes = compressed ? packed : text.data();
      if (!compressed) length = text.size();
      const std::uint8_t fields[4] = {static_cast<std::uint8_t>(length),
                                      static_cast<std::uint8_t>(length >> 8),
                                      static_cast<std::uint8_t>(compressed ? 1 : 0), 0};
      std::fwrite(fields, 1, sizeof fields, out);
      std::fwrite(bytes, 1, length, out);
    }
    std::fclose(out);
    best = std::min(best, cpuTimeSince(cpu).total());
  }
  fs::remove(file);
  measured[{door, literal}] = best;
  return best;
}

void BM_ImportOneDoor(benchmark::State& state) {
  hub();
  const double floor = floorCpuSeconds(1, true);
  const double codecFloor = floorCpuSeconds(1, false);
  const double load = loadAverage();
  double cpu = 0, user = 0, system = 0, seconds = 0;
  for (auto _ : state) {
    DoorProcess door = startDoor(1);
    letGo(door);
    const DoorReport report = finishDoor(door);
    state.SetIterationTime(report.seconds);
    seconds += report.seconds;
    user += report.userSeconds;
    system += report.systemSeconds;
    cpu += report.userSeconds + report.systemSeconds;
  }
  const double replies = static_cast<double>(REPLIES) * static_cast<double>(state.iterations());
  state.counters["replies/s"] = replies / seconds;
  state.counters["cpu us/reply"] = 1e6 * cpu / replies;
  state.counters["user us/reply"] = 1e6 * user / replies;
  state.counters["sys us/reply"] = 1e6 * system / replies;
  state.counters["floor us/reply"] = 1e6 * floor / REPLIES;
  state.counters["cpu/floor"] = (cpu / static_cast<double>(state.iterations())) / floor;
  state.counters["codec floor us/reply"] = 1e6 * codecFloor / REPLIES;
  state.counters["load"] = load;
}
BENCHMARK(BM_ImportOneDoor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// The directory of PATH that holds `program`, or "".
std::string findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const fs::path candidate = fs::path(directory.empty() ? "." : directory) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

bool traced(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atol(line.c_str() + 10) != 0;
  }
  return false;
}

// Calls by name from a strace -c summary; "total" holds their sum.
std::map<std::string, double> straceCounts(const fs::path& summary) {
  std::map<std::string, double> counts;
  std::ifstream in(summary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // % time, seconds, usecs/call, calls, [errors,] name
    if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) {
      continue;
    }
    counts[words.back()] += std::atof(words[3].c_str());
  }
  return counts;
}

void BM_ImportSyscalls(benchmark::State& state) {
  const std::string strace = findProgram("strace");
  if (strace.empty()) {
    state.SkipWithError("strace is not installed");
    return;
  }
  hub();
  std::map<std::string, double> counts;
  for (auto _ : state) {
    DoorProcess door = startDoor(1);
    const fs::path summary = hub() / "strace.txt";
    const pid_t tracer = fork();
    if (tracer == 0) {
      const int nothing = open("/dev/null", O_WRONLY);
      dup2(nothing, STDERR_FILENO);
      const std::string pid = std::to_string(door.pid);
      execl(strace.c_str(), "strace", "-c", "-f", "-o", summary.c_str(), "-p", pid.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int wait = 0; wait < 1000 && !traced(door.pid); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool attached = traced(door.pid);
    letGo(door);
    const DoorReport report = finishDoor(door);
    state.SetIterationTime(report.seconds);
    waitpid(tracer, nullptr, 0);
    if (!attached) {
      state.SkipWithError("strace could not attach to the door");
      return;
    }
    counts = straceCounts(summary);
    fs::remove(summary);
  }
  state.counters["syscalls/reply"] = counts["total"] / REPLIES;
  // The commonest calls, each per reply.
  std::vector<std::pair<double, std::string>> byCount;
  for (const auto& [name, calls] : counts) {
    if (name != "total") byCount.push_back({calls, name});
  }
  std::sort(byCount.rbegin(), byCount.rend());
  for (std::size_t i = 0; i < byCount.size() && i < 8; ++i) {
    state.counters[byCount[i].second + "/reply"] = byCount[i].first / REPLIES;
  }
}
BENCHMARK(BM_ImportSyscalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Four processes, each a door with its own caller, node and packet, start
// their imports together; each reports how long its own import took.
void BM_ImportFourDoorsAtOnce(benchmark::State& state) {
  hub();
  double slowest = 0, fastest = 1e9, total = 0, pausedMs = 0, pauses = 0, cpu = 0, wall = 0;
  for (auto _ : state) {
    std::vector<DoorProcess> doors;
    for (int door = 1; door <= DOORS; ++door) doors.push_back(startDoor(door));
    const auto start = std::chrono::steady_clock::now();
    for (DoorProcess& door : doors) letGo(door);
    double slowestNow = 0;
    for (DoorProcess& door : doors) {
      const DoorReport report = finishDoor(door);
      pausedMs += report.pausedMs;
      pauses += report.pauses;
      slowestNow = std::max(slowestNow, report.seconds);
      fastest = std::min(fastest, report.seconds);
      total += report.seconds;
      cpu += report.userSeconds + report.systemSeconds;
    }
    state.SetIterationTime(secondsSince(start));
    wall += secondsSince(start);
    slowest = std::max(slowest, slowestNow);
  }
  const double runs = static_cast<double>(state.iterations());
  const double replies = static_cast<double>(REPLIES) * DOORS * runs;
  state.counters["slowest door replies/s"] = REPLIES / slowest;
  state.counters["fastest door replies/s"] = REPLIES / fastest;
  state.counters["mean door replies/s"] = replies / total;
  state.counters["cpu us/reply"] = 1e6 * cpu / replies;
  // Waiting for a file or record another door holds, per reply.
  state.counters["paused ms/reply"] = pausedMs / replies;
  state.counters["pauses/reply"] = pauses / replies;
  state.counters["all doors replies/s"] = replies / wall;
  state.counters["load"] = loadAverage();
}
BENCHMARK(BM_ImportFourDoorsAtOnce)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
