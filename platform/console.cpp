#include "platform/console.h"

#include <cstdlib>

namespace platform {
namespace {
std::FILE* console = nullptr;
}  // namespace

std::FILE* consoleStream() {
  return console != nullptr ? console : stdout;
}

void setConsoleStream(std::FILE* stream) {
  console = stream;
}

void fatalError(std::string_view message) {
  std::FILE* out = consoleStream();
  std::fwrite(message.data(), 1, message.size(), out);
  std::fflush(out);
  std::exit(1);
}

}  // namespace platform
