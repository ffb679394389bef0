// Whole-run timings of ostrel on a large board, beside a floor program.
//
// The board: 50 conferences of 20,000 messages each (texts of 200 to 1,200
// bytes, stored compressed as the door stores them; a third to "All", some to
// the accounts, one in twenty private to somebody else) and 10 roster
// accounts, each of which has read all but the last 1,000 messages of every
// conference, so a run packs 500,000 messages. Other sizes, and how many
// times the runs with one and with several archivers are made by turns:
//   ostrel_bench [conferences [messages [accounts [new per conference [turns]]]]]
//
// Reported (the machine may be busy with other work; each figure is one run):
//   floor scan        read the same index entries, headers and texts with
//                     plain buffered stdio, no locks, and expand the texts
//   floor scan+write  the same, writing the same blocks with the builder's
//                     block writer
//   ostrel, stub archivers  the real program with a pkzip that only makes an
//                     empty archive: the run without archiving
//   ostrel, OSTREL_JOBS=1   the real program with bin/pkzip and bin/pkunzip,
//                     one account archived after another
//   ostrel            the same with the default number of archivers at once
//                     (the processors), archiving beside the next accounts'
//                     reading
//   zip level N       the default run with VARNOK_ZIP_LEVEL=N (0, 1, 9; 6 is
//                     the default run): its time, CPU and the packets' size
// and from them the messages ostrel packs per second (without archiving),
// its ratio to the floor, the split of a one-archiver run into scanning (the
// stub run less the writing), writing (the floor's block writing: the same
// code on the same messages) and archiving (the whole run less the stub
// run), and the parallel run's wall time against the one-archiver run's.
// Wall times depend on what else the machine does: the load average is
// shown before and after, and the CPU seconds of each run (ostrel and every
// program it started) beside its time.
//
// The board is built once under the system's temporary directory and kept
// (hub-bench-ostrel-<sizes>); each ostrel run gets a fresh copy of it, since
// a run advances pointers and marks messages received.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "builder/packet_files.h"
#include "hostdata/crc32.h"
#include "hostdata/message_base.h"
#include "hostdata/text_codec.h"
#include "hub/hub_roster.h"
#include "tests/support/message_text.h"
#include "tools/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sizes {
  long conferences = 50;
  long messages = 20000;
  long accounts = 10;
  long fresh = 1000;  // new messages per conference for every account
  long lastRead() const { return messages - fresh; }
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string accountName(long i) {
  return "Account " + std::to_string(i + 1);
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  return hostfixture::writeWholeFile(path, bytes.data(), bytes.size());
}

// The board and the hub around it: DIR/hub with VARNOK.DAT and DIR/board.
bool makeBoard(const Sizes& sizes, const std::string& directory) {
  hostfixture::HostBoard board;
  board.system.setPrivateReadSecurity(100);
  for (long c = 1; c <= sizes.conferences; ++c) {
    board.addConference({"Conference " + std::to_string(c), "Benchmark", 10});
  }
  board.addFileAreas(2);
  for (long a = 0; a < sizes.accounts; ++a) board.addUser({accountName(a), "", 20});
  board.addUser({"Somebody Else", "", 20});
  for (long a = 0; a < sizes.accounts; ++a) {
    for (long c = 1; c <= sizes.conferences; ++c) {
      board.access(a + 1, c).setLastRead(static_cast<std::int32_t>(sizes.lastRead()));
    }
  }
  for (auto& conference : board.conferences) {
    conference.setHighMessage(static_cast<std::int32_t>(sizes.messages));
  }
  const std::string main = directory + "/board";
  if (!board.write(main)) return false;

  // The messages, written straight into the conference files (the fixture's
  // in-memory board is made for small boards).
  hostdata::MessageTextGenerator generator(12);
  auto codec = std::make_unique<hostdata::CodecWorkArea>();
  std::vector<std::uint8_t> scratch(hostdata::compressedBound(70000));
  const std::uint32_t allKey = hostdata::crc32String("All");
  const std::uint32_t elseKey = hostdata::crc32String("Somebody Else");
  for (long c = 1; c <= sizes.conferences; ++c) {
    std::vector<std::uint8_t> headers, index, texts;
    for (long n = 1; n <= sizes.messages; ++n) {
      std::vector<std::uint8_t> text =
          generator.message(200 + static_cast<std::size_t>(n * 7919 % 1000));
      hostdata::MessageHeader header;
      std::string to = n % 3 == 0   ? "All"
                       : n % 7 == 0 ? accountName(n % sizes.accounts)
                                    : "Somebody Else";
      header.setDateTime("12-01-26 20:15");
      header.setFrom("Somebody Else");
      header.setTo(to);
      header.setSubject("Message " + std::to_string(n));
      header.setPrivateMessage(n % 20 == 1 ? 1 : 0);
      header.setNumber(static_cast<std::int32_t>(n));
      header.setTextOffset(static_cast<std::int32_t>(texts.size()));
      std::size_t packed =
          hostdata::compressText(*codec, text.data(), text.size(), scratch.data(), scratch.size());
      bool compressed = packed < text.size();
      std::uint8_t fields[4];
      hostdata::putU16(fields, static_cast<std::uint16_t>(compressed ? packed : text.size()));
      hostdata::putU16(fields + 2, compressed ? 1 : 0);
      texts.insert(texts.end(), fields, fields + 4);
      if (compressed) {
        texts.insert(texts.end(), scratch.begin(),
                     scratch.begin() + static_cast<std::ptrdiff_t>(packed));
      } else {
        texts.insert(texts.end(), text.begin(), text.end());
      }
      headers.insert(headers.end(), header.bytes.begin(), header.bytes.end());
      hostdata::MessageIndexEntry entry;
      entry.setFromCrc(elseKey);
      entry.setToCrc(to == "All" ? allKey : hostdata::crc32String(to.c_str()));
      entry.setNumber(static_cast<std::int32_t>(n));
      index.insert(index.end(), entry.bytes.begin(), entry.bytes.end());
    }
    char name[32];
    std::snprintf(name, sizeof name, "/MWORK/M%04ld.", c);
    if (!writeFile(main + name + "PTR", headers) || !writeFile(main + name + "IDX", index) ||
        !writeFile(main + name + "TXT", texts)) {
      return false;
    }
  }

  fs::create_directories(directory + "/hub");
  hub::HubRoster roster;
  roster.setMainDirectory(directory + "/run/board");
  roster.setPacketId("BENCH");
  for (long a = 0; a < sizes.accounts; ++a)
    roster.setAccountName(static_cast<std::size_t>(a), accountName(a));
  return hostfixture::writeWholeFile(directory + "/hub/VARNOK.DAT", roster.bytes.data(),
                                     roster.bytes.size());
}

std::vector<std::uint8_t> readBytes(std::FILE* file, long offset, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  if (std::fseek(file, offset, SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, length, file) != length) {
    bytes.clear();
  }
  return bytes;
}

// The floor: what any builder must do for the same packets, with plain
// buffered reads and no locks. Returns the messages packed.
long floorRun(const Sizes& sizes, const std::string& board, const std::string& work, bool write) {
  auto codec = std::make_unique<hostdata::CodecWorkArea>();
  std::vector<std::uint8_t> stored(65535);
  std::vector<std::uint8_t> text(1 << 20);
  long packed = 0;
  fs::create_directories(work);
  const std::string previous = fs::current_path().string();
  fs::current_path(work);
  for (long a = 0; a < sizes.accounts; ++a) {
    if (write) {
      fs::remove("MESSAGES.DAT");
      builder::openMessageFile();
      builder::writeBanner();
    }
    for (long c = 1; c <= sizes.conferences; ++c) {
      char name[32];
      std::snprintf(name, sizeof name, "/MWORK/M%04ld.", c);
      std::FILE* index = std::fopen((board + name + "IDX").c_str(), "rb");
      std::FILE* headers = std::fopen((board + name + "PTR").c_str(), "rb");
      std::FILE* texts = std::fopen((board + name + "TXT").c_str(), "rb");
      if (index == nullptr || headers == nullptr || texts == nullptr) return -1;
      const long count = static_cast<long>(fs::file_size(board + name + "IDX") / 16);
      // The first entry above the last-read number, by halving.
      long low = 1, high = count, first = count + 1;
      while (low <= high) {
        long middle = (low + high) / 2;
        hostdata::MessageIndexEntry entry;
        std::vector<std::uint8_t> bytes = readBytes(index, (middle - 1) * 16, 16);
        std::copy(bytes.begin(), bytes.end(), entry.bytes.begin());
        if (entry.number() > sizes.lastRead()) {
          first = middle;
          high = middle - 1;
        } else {
          low = middle + 1;
        }
      }
      std::fseek(index, (first - 1) * 16, SEEK_SET);
      std::fseek(headers, (first - 1) * 239, SEEK_SET);
      for (long position = first; position <= count; ++position) {
        hostdata::MessageIndexEntry entry;
        hostdata::MessageHeader header;
        if (std::fread(entry.bytes.data(), 16, 1, index) != 1 ||
            std::fread(header.bytes.data(), 239, 1, headers) != 1) {
          break;
        }
        if (header.privateMessage() != 0) continue;
        std::fseek(texts, header.textOffset(), SEEK_SET);
        std::uint8_t fields[4];
        if (std::fread(fields, 4, 1, texts) != 1) continue;
        std::size_t length = hostdata::getU16(fields);
        if (std::fread(stored.data(), 1, length, texts) != length) continue;
        std::size_t expanded =
            hostdata::getU16(fields + 2) == 1
                ? hostdata::expandText(*codec, stored.data(), length, text.data(), text.size())
                : length;
        ++packed;
        if (!write) continue;
        const std::string dateTime = header.dateTime();
        const std::string to = header.to(), from = header.from(), subject = header.subject();
        builder::MessageFields message;
        message.number = entry.number();
        message.date = std::string_view(dateTime).substr(0, 8);
        message.time = std::string_view(dateTime).substr(9, 5);
        message.to = to;
        message.from = from;
        message.subject = subject;
        message.conference = static_cast<std::uint16_t>(c - 1);
        builder::writeMessage(message, text.data(), expanded);
      }
      std::fclose(index);
      std::fclose(headers);
      std::fclose(texts);
    }
    if (write) builder::closeMessageFile();
  }
  fs::current_path(previous);
  return packed;
}

void writeScript(const std::string& path, const std::string& body) {
  std::vector<std::uint8_t> bytes;
  std::string text = "#!/bin/sh\n" + body;
  bytes.assign(text.begin(), text.end());
  writeFile(path, bytes);
  chmod(path.c_str(), 0755);
}

struct OstrelRun {
  double seconds = 0;
  double cpuSeconds = 0;  // ostrel and its children
  int exitCode = -1;
  std::uintmax_t packetBytes = 0;  // the stored packets
};

std::string loadAverage() {
  std::FILE* in = std::fopen("/proc/loadavg", "r");
  char text[64] = {};
  if (in != nullptr) {
    if (std::fgets(text, sizeof text, in) == nullptr) text[0] = '\0';
    std::fclose(in);
  }
  std::string load = text;
  // The three averages only.
  std::size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field) {
    end = load.find(' ', end == 0 ? 0 : end + 1);
  }
  return end == std::string::npos ? load : load.substr(0, end);
}

// `environment` is set for ostrel's run ("OSTREL_JOBS=1").
OstrelRun runOstrel(const std::string& directory, const std::string& path,
                    const std::string& environment = "") {
  fs::remove_all(directory + "/run");
  fs::create_directories(directory + "/run");
  fs::copy(directory + "/board", directory + "/run/board", fs::copy_options::recursive);
  fs::copy(directory + "/hub/VARNOK.DAT", directory + "/run/VARNOK.DAT");
  std::string command = "cd '" + directory + "/run' && PATH='" + path + "' " + environment + " " +
                        OSTREL_PATH + " >'" + directory + "/run.log' 2>&1";
  struct rusage before {};
  getrusage(RUSAGE_CHILDREN, &before);
  Clock::time_point start = Clock::now();
  int status = std::system(command.c_str());
  OstrelRun run;
  run.seconds = secondsSince(start);
  struct rusage after {};
  getrusage(RUSAGE_CHILDREN, &after);
  auto cpu = [](const struct rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  run.cpuSeconds = cpu(after) - cpu(before);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (const auto& entry : fs::directory_iterator(directory + "/run")) {
    if (entry.path().extension() == ".QWK") run.packetBytes += entry.file_size();
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  Sizes sizes;
  long* fields[] = {&sizes.conferences, &sizes.messages, &sizes.accounts, &sizes.fresh};
  for (int i = 1; i < argc && i <= 4; ++i) *fields[i - 1] = std::atol(argv[i]);
  sizes.fresh = std::min(sizes.fresh, sizes.messages);
  const long turns = argc > 5 ? std::max(1L, std::atol(argv[5])) : 1;

  const std::string directory =
      (fs::temp_directory_path() /
       ("hub-bench-ostrel-" + std::to_string(sizes.conferences) + "x" +
        std::to_string(sizes.messages) + "x" + std::to_string(sizes.accounts) + "-" +
        std::to_string(sizes.fresh)))
          .string();
  if (!fs::exists(directory + "/hub/VARNOK.DAT")) {
    std::printf("Making the board in %s ...\n", directory.c_str());
    std::fflush(stdout);
    Clock::time_point start = Clock::now();
    fs::remove_all(directory);
    if (!makeBoard(sizes, directory)) {
      std::printf("cannot make the board\n");
      return 1;
    }
    std::printf("  made in %.1f s\n", secondsSince(start));
  }
  const std::string board = directory + "/board";
  std::printf("%ld conferences x %ld messages, %ld accounts, %ld new per conference\n",
              sizes.conferences, sizes.messages, sizes.accounts, sizes.fresh);
  std::printf("load average before: %s\n", loadAverage().c_str());

  Clock::time_point start = Clock::now();
  long scanned = floorRun(sizes, board, directory + "/floor", false);
  double floorScan = secondsSince(start);
  start = Clock::now();
  floorRun(sizes, board, directory + "/floor", true);
  double floorWrite = secondsSince(start);
  std::printf("floor scan                %8.2f s  %9.0f messages/s (%ld messages)\n", floorScan,
              static_cast<double>(scanned) / floorScan, scanned);
  std::printf("floor scan+write          %8.2f s  %9.0f messages/s\n", floorWrite,
              static_cast<double>(scanned) / floorWrite);

  const std::string stubs = directory + "/stubs";
  fs::create_directories(stubs);
  writeScript(stubs + "/pkzip", ": >\"$1\"\n");
  writeScript(stubs + "/pkunzip", "exit 0\n");
  OstrelRun stubbed = runOstrel(directory, stubs + ":/usr/bin:/bin");
  std::printf("ostrel, stub archivers    %8.2f s  %9.0f messages/s  (cpu %.2f s, exit %d)\n",
              stubbed.seconds, static_cast<double>(scanned) / stubbed.seconds, stubbed.cpuSeconds,
              stubbed.exitCode);
  const std::string hubPath = std::string(BIN_DIR) + ":/usr/bin:/bin";
  // On a machine busy with other work, the two are run by turns and each
  // one's fastest run counts.
  OstrelRun one;
  OstrelRun parallel;
  for (long turn = 0; turn < turns; ++turn) {
    OstrelRun oneNow = runOstrel(directory, hubPath, "OSTREL_JOBS=1");
    std::printf("ostrel, OSTREL_JOBS=1     %8.2f s  (cpu %.2f s, exit %d)\n", oneNow.seconds,
                oneNow.cpuSeconds, oneNow.exitCode);
    OstrelRun parallelNow = runOstrel(directory, hubPath);
    std::printf("ostrel                    %8.2f s  (cpu %.2f s, exit %d)\n", parallelNow.seconds,
                parallelNow.cpuSeconds, parallelNow.exitCode);
    if (turn == 0 || oneNow.seconds < one.seconds) one = oneNow;
    if (turn == 0 || parallelNow.seconds < parallel.seconds) parallel = parallelNow;
  }

  const double writing = floorWrite - floorScan;
  std::printf("\nostrel without archiving: %.0f messages/s, %.2f x the floor's scan+write time\n",
              static_cast<double>(scanned) / stubbed.seconds, stubbed.seconds / floorWrite);
  std::printf(
      "split of a run with one archiver: scanning %.2f s, writing %.2f s, archiving %.2f s\n",
      stubbed.seconds - writing, writing, one.seconds - stubbed.seconds);
  std::printf("archivers at once beside the reading: %.2f x the wall time of one at a time%s\n",
              parallel.seconds / one.seconds, turns > 1 ? " (the fastest of each)" : "");

  std::printf("\nzip level  time (s)  cpu (s)  packets (MB)\n");
  for (int level : {0, 1, 6, 9}) {
    OstrelRun run =
        level == 6 ? parallel
                   : runOstrel(directory, hubPath, "VARNOK_ZIP_LEVEL=" + std::to_string(level));
    std::printf("%9d  %8.2f  %7.2f  %12.1f%s\n", level, run.seconds, run.cpuSeconds,
                static_cast<double>(run.packetBytes) / 1e6,
                run.exitCode == 0 ? "" : "  (exit not 0)");
  }
  std::printf("\nload average after: %s\n", loadAverage().c_str());
  return 0;
}
