// hubtool: the sysop's handle on the hub's data files.
//
//   hubtool compress IN OUT   compress a file with the message-base text codec
//   hubtool expand IN OUT     expand such a stream
//   hubtool crc32 TEXT        the CRC-32 of TEXT as eight hexadecimal digits
//
// The codec commands work on raw codec streams (no record header), so a sysop
// can look at a stored text and the tests can drive the codec on whole files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostdata/crc32.h"
#include "hostdata/text_codec.h"

namespace {

constexpr int EXIT_USAGE = 2;

std::optional<std::vector<std::uint8_t>> readFile(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return bytes;
}

bool writeFile(const char* path, const std::uint8_t* bytes, std::size_t length) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(bytes, 1, length, out) == length;
  return std::fclose(out) == 0 && ok;
}

int runCodec(bool compress, const char* inPath, const char* outPath) {
  auto input = readFile(inPath);
  if (!input) {
    std::fprintf(stderr, "hubtool: cannot read %s: %s\n", inPath, std::strerror(errno));
    return 1;
  }
  auto work = std::make_unique<hostdata::CodecWorkArea>();
  // Sized so that one call always fits: the worst case of the compressor, and
  // for the expander the most a stream can give (a 15-bit match for every 17
  // bytes, so under ten output bytes per input byte).
  std::vector<std::uint8_t> output(compress ? hostdata::compressedBound(input->size())
                                            : input->size() * 10 + 64);
  std::size_t length = compress ? hostdata::compressText(*work, input->data(), input->size(),
                                                         output.data(), output.size())
                                : hostdata::expandText(*work, input->data(), input->size(),
                                                       output.data(), output.size());
  if (!writeFile(outPath, output.data(), length)) {
    std::fprintf(stderr, "hubtool: cannot write %s: %s\n", outPath, std::strerror(errno));
    return 1;
  }
  return 0;
}

int crc32Command(const char* text) {
  std::printf("%08lX\n", static_cast<unsigned long>(hostdata::crc32String(text)));
  return 0;
}

void usage(std::FILE* to) {
  std::fputs(
      "usage: hubtool COMMAND [ARGUMENTS]\n"
      "  compress IN OUT   compress a file with the message-base text codec\n"
      "  expand IN OUT     expand a file made by compress (a raw codec stream)\n"
      "  crc32 TEXT        print the CRC-32 of TEXT as eight hexadecimal digits\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && (args[0] == "compress" || args[0] == "expand")) {
    return runCodec(args[0] == "compress", argv[2], argv[3]);
  }
  if (args.size() == 2 && args[0] == "crc32") return crc32Command(argv[2]);
  if (args.size() == 1 && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
    usage(stdout);
    return 0;
  }
  usage(stderr);
  return EXIT_USAGE;
}
