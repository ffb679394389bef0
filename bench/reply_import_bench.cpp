// Reply import: replies posted per second from a packet of 10,000 replies
// (texts of 200 bytes to 8 KB) into a board of 50 conferences holding 20,000
// messages each, unpacking left out; once for one door, and once with four
// doors importing at the same time into the same conferences. The whole
// path is in the figures: reading the reply file, the verdicts and the
// screen, the duplicate table, the text file held deny-write, the numbering,
// the text, header and index appends, the replied mark, the credits, the
// system counter and the callers log.
//
// Run it from a Release build: build/bench/reply_import_bench. BENCH_REPLIES
// sets another packet size (for a quick look under a profiler). Besides the
// rates it reports the pauses doors made waiting for one another.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door_driver.h"
#include "door/node_config.h"
#include "door/reply_intake.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/system_tables.h"
#include "hostdata/user_files.h"
#include "platform/clock.h"
#include "support/message_text.h"
#include "support/reply_packet.h"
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

// Door n's reply file: REPLIES replies from caller n into random
// conferences, to All or another caller, half of them replies to an
// existing message; every text different.
const std::string& replyFile(int door) {
  static std::vector<std::string> files(DOORS + 1);
  std::string& file = files[static_cast<std::size_t>(door)];
  if (!file.empty()) return file;
  hostdata::MessageTextGenerator text(static_cast<std::uint64_t>(door) * 7919);
  testing_support::ReplyPacket packet(PACKET_ID);
  for (int i = 0; i < REPLIES; ++i) {
    testing_support::ReplySpec one;
    one.from = userName(door);
    one.to = text.below(2) == 0 ? "All" : userName(1 + static_cast<int>(text.below(USERS)));
    one.subject = "Reply " + std::to_string(i);
    one.conference = static_cast<long>(text.below(CONFERENCES));
    if (text.below(2) == 0) one.reference = 1 + static_cast<long>(text.below(MESSAGES));
    std::vector<std::uint8_t> stored = text.message(200 + text.below(8192 - 200 + 1));
    std::string qwk = "Door " + std::to_string(door) + ", reply " + std::to_string(i) + "\xe3";
    for (std::uint8_t c : stored) qwk += static_cast<char>(c == 0 ? 0xE3 : c);
    one.rawText = qwk;
    packet.add(one);
  }
  file = packet.msg();
  return file;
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
  const std::string& msg = replyFile(door);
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

void BM_ImportOneDoor(benchmark::State& state) {
  hub();
  for (auto _ : state) {
    state.PauseTiming();
    prepareDoor(1);
    state.ResumeTiming();
    door::importReplyFile();
  }
  state.counters["replies/s"] =
      benchmark::Counter(static_cast<double>(REPLIES) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportOneDoor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four processes, each a door with its own caller, node and packet, start
// their imports together; each reports how long its own import took.
void BM_ImportFourDoorsAtOnce(benchmark::State& state) {
  hub();
  for (int door = 1; door <= DOORS; ++door) replyFile(door);
  double slowest = 0, fastest = 1e9, total = 0, pausedMs = 0, pauses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int go[2], done[2];
    if (pipe(go) != 0 || pipe(done) != 0) std::abort();
    std::vector<pid_t> doors;
    for (int door = 1; door <= DOORS; ++door) {
      pid_t pid = fork();
      if (pid == 0) {
        prepareDoor(door);
        PauseCounter counter;
        platform::setClock(&counter);
        char signal;
        if (read(go[0], &signal, 1) != 1) _exit(1);
        auto start = std::chrono::steady_clock::now();
        door::importReplyFile();
        double report[3] = {secondsSince(start), counter.pausedMs, counter.pauses};
        if (write(done[1], report, sizeof report) != sizeof report) _exit(1);
        _exit(0);
      }
      doors.push_back(pid);
    }
    // Every child has built its packet once it asks for nothing more; a
    // generous pause lets them finish preparing before the start.
    sleep(2);
    state.ResumeTiming();
    const std::string signals(DOORS, 'g');
    if (write(go[1], signals.data(), signals.size()) != DOORS) std::abort();
    for (int door = 0; door < DOORS; ++door) {
      double report[3] = {};
      if (read(done[0], report, sizeof report) != sizeof report) std::abort();
      const double seconds = report[0];
      pausedMs += report[1];
      pauses += report[2];
      slowest = std::max(slowest, seconds);
      fastest = std::min(fastest, seconds);
      total += seconds;
    }
    for (pid_t pid : doors) waitpid(pid, nullptr, 0);
    state.PauseTiming();
    for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["slowest door replies/s"] = REPLIES * runs / (slowest * runs);
  state.counters["fastest door replies/s"] = REPLIES / fastest;
  state.counters["mean door replies/s"] = REPLIES * DOORS * runs / total;
  // Waiting for a text file another door holds, per reply.
  state.counters["paused ms/reply"] = pausedMs / (REPLIES * DOORS * runs);
  state.counters["pauses/reply"] = pauses / (REPLIES * DOORS * runs);
  state.counters["all doors replies/s"] =
      benchmark::Counter(static_cast<double>(REPLIES) * DOORS * runs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportFourDoorsAtOnce)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
