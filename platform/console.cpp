#include "platform/console.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/native_path.h"
#include "platform/text_conversion.h"
#include "platform/video.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// Which files carry the caller's link
// ---------------------------------------------------------------------------

// What makes two descriptors the same file for this purpose. A terminal can
// be reached under several names (its /dev/pts node, /dev/tty for the
// controlling one), so terminals also compare by device number and by being
// the controlling terminal.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  dev_t terminalDevice = 0;  // for character devices
  bool controlling = false;
};

// /dev/tty stands for whichever terminal controls the process.
const dev_t CONTROLLING_TERMINAL_ALIAS = makedev(5, 0);

FileId idOf(const struct stat& info) {
  FileId id;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  if (S_ISCHR(info.st_mode)) {
    id.terminalDevice = info.st_rdev;
    id.controlling = info.st_rdev == CONTROLLING_TERMINAL_ALIAS;
  }
  return id;
}

std::optional<FileId> identifyDescriptor(int fd) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return std::nullopt;
  FileId id = idOf(info);
  id.controlling = id.controlling || isControllingTerminal(fd);
  return id;
}

// A device path is only looked at, never opened: opening a modem port has
// effects of its own.
std::optional<FileId> identifyPath(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return std::nullopt;
  return idOf(info);
}

bool sameFile(const FileId& a, const FileId& b) {
  if (a.device == b.device && a.inode == b.inode) return true;
  if (a.terminalDevice != 0 && a.terminalDevice == b.terminalDevice &&
      a.terminalDevice != CONTROLLING_TERMINAL_ALIAS) {
    return true;
  }
  return a.controlling && b.controlling;
}

// Descriptors of every link opened in this run. Kept after a link is
// released: the file stays the caller's while a child program has it.
std::vector<FileId>& linkFiles() {
  static std::vector<FileId> files;
  return files;
}

// The links the environment names but that may not be open yet: start-up
// reports its failures before the port is opened, and a board that runs the
// door on its standard input and output says so here.
std::vector<FileId> namedLinkFiles() {
  std::vector<FileId> files;
  auto add = [&](std::optional<FileId> id) {
    if (id) files.push_back(*id);
  };
  for (int port = 1; port <= 4; ++port) {
    const std::string variable = "VARNOK_PORT" + std::to_string(port);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || *value == '\0') continue;
    const std::string name(value);
    if (name == "stdio") {
      add(identifyDescriptor(STDIN_FILENO));
      add(identifyDescriptor(STDOUT_FILENO));
    } else if (name.starts_with("fd:")) {
      char* end = nullptr;
      long fd = std::strtol(name.c_str() + 3, &end, 10);
      if (end != name.c_str() + 3 && *end == '\0' && fd >= 0 && fd <= 0x7FFFFFFF) {
        add(identifyDescriptor(static_cast<int>(fd)));
      }
    } else {
      add(identifyPath(name.c_str()));
    }
  }
  return files;
}

enum class Target { STANDARD_OUTPUT, STANDARD_ERROR, LOG };

Target findTarget() {
  std::vector<FileId> links = namedLinkFiles();
  links.insert(links.end(), linkFiles().begin(), linkFiles().end());
  auto carriesLink = [&](int fd) {
    std::optional<FileId> id = identifyDescriptor(fd);
    return id && std::any_of(links.begin(), links.end(),
                             [&](const FileId& link) { return sameFile(*id, link); });
  };
  if (!carriesLink(STDOUT_FILENO)) return Target::STANDARD_OUTPUT;
  if (!carriesLink(STDERR_FILENO)) return Target::STANDARD_ERROR;
  return Target::LOG;
}

// ---------------------------------------------------------------------------
// The PC character set on the terminal
// ---------------------------------------------------------------------------

// The character set of the user's locale: what the terminal is taken to
// show, as the local screen does. The program's own locale is left alone.
std::string findCharset() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
  std::string charset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return charset;
}

bool isUtf8(std::string charset) {
  std::transform(charset.begin(), charset.end(), charset.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return charset == "utf-8" || charset == "utf8";
}

// Bytes 128 to 255 as `charset` shows them; below 128 text is ASCII and
// control codes (line feeds, bells) keep acting as controls.
std::array<std::string, 128> highHalfIn(const std::string& charset) {
  std::array<std::string, 128> shown;
  const bool utf8 = isUtf8(charset);
  iconv_t convert = reinterpret_cast<iconv_t>(-1);
  if (!utf8) convert = iconv_open((charset + "//TRANSLIT").c_str(), "UTF-32LE");
  for (int c = 128; c < 256; ++c) {
    const char32_t glyph = pcGlyph(static_cast<std::uint8_t>(c));
    std::string& text = shown[static_cast<std::size_t>(c - 128)];
    if (utf8) {
      appendUtf8(text, glyph);
      continue;
    }
    text.assign(1, '?');  // by count: GCC 12 mistakes "?" for an overlapping copy
    if (convert == reinterpret_cast<iconv_t>(-1)) continue;
    char in[4] = {static_cast<char>(glyph & 0xFF), static_cast<char>((glyph >> 8) & 0xFF),
                  static_cast<char>((glyph >> 16) & 0xFF), 0};
    char out[16];
    char* inPointer = in;
    char* outPointer = out;
    std::size_t inLeft = sizeof in;
    std::size_t outLeft = sizeof out;
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    if (iconv(convert, &inPointer, &inLeft, &outPointer, &outLeft) !=
            static_cast<std::size_t>(-1) &&
        outPointer != out) {
      text.assign(out, static_cast<std::size_t>(outPointer - out));
    }
  }
  if (convert != reinterpret_cast<iconv_t>(-1)) iconv_close(convert);
  return shown;
}

// The table for the locale of the moment, made again only when the locale
// has changed (a test's child process sets the one it compares bytes in).
const std::array<std::string, 128>& highHalf(const std::string& charset) {
  static std::string madeFor;
  static std::array<std::string, 128> table;
  if (madeFor.empty() || madeFor != charset) {
    table = highHalfIn(charset);
    madeFor = charset;
  }
  return table;
}

// A UTF-8 locale reads text as UTF-8 wherever it lands, so a log or a pipe
// gets the characters a terminal would show; in other locales a file keeps
// the PC bytes, which no converter could make readable there.
bool localeIsUtf8();

const std::string& terminalCharset();

std::string forTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  const std::array<std::string, 128>* high = nullptr;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 128) {
      shown += c;
      continue;
    }
    if (high == nullptr) high = &highHalf(terminalCharset());
    shown += (*high)[byte - 128];
  }
  return shown;
}

// ---------------------------------------------------------------------------
// What the console found out, kept
// ---------------------------------------------------------------------------

// Where a message goes and how it is shown take system calls to find out
// (the standard streams' files and whether each is a terminal, the files of
// the links, the locale's character set), and a door prints a line on every
// reply it imports. So they are found out once and kept until something they
// depend on changes: the variables that name links or the locale, a link
// opened (consoleAvoid), the standard streams put on other files
// (consoleStreamsChanged), a fork (the child may move its streams).
struct StreamFacts {
  bool terminal = false;
  bool controlling = false;  // the process's controlling terminal
};

struct Findings {
  bool valid = false;
  std::string environment;  // the variables below as they were
  Target target = Target::STANDARD_OUTPUT;
  StreamFacts output;  // standard output
  StreamFacts error;   // standard error
  std::string charset;
  bool utf8 = false;
};

Findings& findings() {
  static Findings kept;
  return kept;
}

void forgetFindings() {
  findings().valid = false;
}

std::string environmentKey() {
  std::string key;
  for (const char* name : {"VARNOK_PORT1", "VARNOK_PORT2", "VARNOK_PORT3", "VARNOK_PORT4", "LC_ALL",
                           "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    key += value != nullptr ? value : "\x01";  // unset is not empty
    key += '\0';
  }
  return key;
}

StreamFacts factsOf(int fd) {
  StreamFacts facts;
  facts.terminal = isatty(fd) != 0;
  facts.controlling = facts.terminal && isControllingTerminal(fd);
  return facts;
}

const Findings& known() {
  static const bool forgottenInChildren = pthread_atfork(nullptr, nullptr, forgetFindings) == 0;
  (void)forgottenInChildren;
  Findings& kept = findings();
  std::string environment = environmentKey();
  if (!kept.valid || kept.environment != environment) {
    kept.environment = std::move(environment);
    kept.target = findTarget();
    kept.output = factsOf(STDOUT_FILENO);
    kept.error = factsOf(STDERR_FILENO);
    kept.charset = findCharset();
    kept.utf8 = isUtf8(kept.charset);
    kept.valid = true;
  }
  return kept;
}

Target currentTarget() {
  return known().target;
}

const std::string& terminalCharset() {
  return known().charset;
}

bool localeIsUtf8() {
  return known().utf8;
}

StreamFacts streamFacts(int fd) {
  if (fd == STDOUT_FILENO) return known().output;
  if (fd == STDERR_FILENO) return known().error;
  return factsOf(fd);
}

// ---------------------------------------------------------------------------
// The log, for when the caller has every standard stream
// ---------------------------------------------------------------------------

struct Log {
  std::string directory;
  int node = 0;
};

Log& log() {
  static Log instance;
  return instance;
}

std::string logPrefix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string node = log().node > 0 ? std::to_string(log().node) : std::string("?");
  return std::string(stamp) + " node " + node + ": ";
}

void appendToLog(std::string_view message) {
  const std::string prefix = logPrefix();
  const std::string text = localeIsUtf8() ? forTerminal(message) : std::string(message);
  std::string lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line;
    for (char c : text.substr(start, end - start)) {
      if (c != '\a' && c != '\r') line += c;
    }
    if (line.find_first_not_of(' ') != std::string::npos) lines += prefix + line + "\n";
    start = end + 1;
  }
  if (lines.empty()) return;
  const std::string& directory = log().directory;
  const std::string path = nativePath(directory.empty() ? "VARNOK.LOG" : directory + "/VARNOK.LOG");
  // One write per message, appended: nodes sharing the hub directory do not
  // interleave within a line.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // nowhere left to tell anyone
  std::size_t done = 0;
  while (done < lines.size()) {
    ssize_t wrote = ::write(fd, lines.data() + done, lines.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

}  // namespace

void consoleWriteOn(std::FILE* stream, std::string_view text) {
  const StreamFacts facts = streamFacts(fileno(stream));
  const bool terminal = facts.terminal;
  // The local screen and this message share the terminal: the screen steps
  // aside, or the message would be drawn over or wiped with it.
  if (facts.controlling) suspendLocalTerminal();
  if (terminal || localeIsUtf8()) {
    const std::string shown = forTerminal(text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
  } else {
    std::fwrite(text.data(), 1, text.size(), stream);
  }
  std::fflush(stream);
}

void consoleWrite(std::string_view text) {
  switch (currentTarget()) {
    case Target::STANDARD_OUTPUT:
      consoleWriteOn(stdout, text);
      break;
    case Target::STANDARD_ERROR:
      consoleWriteOn(stderr, text);
      break;
    case Target::LOG:
      appendToLog(text);
      break;
  }
}

void consoleWriteLogged(std::string_view text) {
  consoleWrite(text);
  if (currentTarget() != Target::LOG) appendToLog(text);
}

bool consoleOnStandardOutput() {
  return currentTarget() == Target::STANDARD_OUTPUT;
}

std::optional<std::string> formatText(const char* format, va_list arguments) {
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void consolePrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::optional<std::string> text = formatText(format, arguments);
  va_end(arguments);
  if (text && !text->empty()) consoleWrite(*text);
}

bool consoleReadLine(std::string& line, bool echoPiped) {
  line.clear();
  std::fflush(stdout);
  std::fflush(stderr);
  const bool terminal = isatty(STDIN_FILENO) != 0;
  std::optional<termios> saved;
  if (terminal) {
    if (isControllingTerminal(STDIN_FILENO)) suspendLocalTerminal();
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) == 0) {
      saved = settings;
      // A line as at any prompt: typed with echo and erase, ended by Enter,
      // and the echoed line end returns the carriage.
      settings.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
      settings.c_iflag |= ICRNL;
      settings.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
      settings.c_oflag |= OPOST | ONLCR;
      tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    }
  }
  // A byte at a time, past no line end: what follows the line stays in the
  // file or pipe for the next question, and consoleInputWaiting sees it.
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      poll(&input, 1, -1);
      continue;
    }
    if (got <= 0) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    // A terminal whose Backspace sends the code its erase setting does not
    // name leaves the code in the line: it still erases.
    if (terminal && (c == '\b' || c == 0x7F)) {
      if (!line.empty()) line.pop_back();
      continue;
    }
    line += c;
  }
  if (saved) tcsetattr(STDIN_FILENO, TCSANOW, &*saved);
  if (!any) return false;
  // A terminal echoed the line as it was typed; a file or a pipe did not,
  // and without the echo the next text would be glued to the prompt.
  if (echoPiped && !terminal) consoleWrite(line + "\n");
  return true;
}

bool consoleInputWaiting() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  // The end of the input, or an input that is not there, is an answer too.
  return poll(&input, 1, 0) > 0 && input.revents != 0;
}

void logWrite(std::string_view text) {
  appendToLog(text);
}

void setConsoleLog(const std::string& directory, int node) {
  log().directory = directory;
  log().node = node;
}

namespace {

void (*fatalPrelude)() = nullptr;

}  // namespace

void setFatalErrorPrelude(void (*prelude)()) {
  fatalPrelude = prelude;
}

void fatalError(std::string_view message) {
  if (void (*prelude)() = fatalPrelude) {
    fatalPrelude = nullptr;
    prelude();
  }
  closeLocalTerminal();
  consoleWrite(message);
  std::exit(1);
}

void consoleAvoid(int descriptor) {
  std::optional<FileId> id = identifyDescriptor(descriptor);
  if (id) linkFiles().push_back(*id);
  forgetFindings();
}

void consoleStreamsChanged() {
  forgetFindings();
}

bool carriesCallersLink(int descriptor) {
  std::vector<FileId> links = namedLinkFiles();
  links.insert(links.end(), linkFiles().begin(), linkFiles().end());
  std::optional<FileId> id = identifyDescriptor(descriptor);
  return id && std::any_of(links.begin(), links.end(),
                           [&](const FileId& link) { return sameFile(*id, link); });
}

bool isControllingTerminal(int descriptor) {
  if (descriptor < 0 || isatty(descriptor) == 0) return false;
  // The master side of a pseudo-terminal answers for its slave's process
  // group, though it is never anyone's controlling terminal.
  int ptyNumber = 0;
  if (ioctl(descriptor, TIOCGPTN, &ptyNumber) == 0) return false;
  return tcgetpgrp(descriptor) != -1;
}

}  // namespace platform
