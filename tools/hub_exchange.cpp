/*
 * Implements hubtool's exchange command: the logins that node boards use to fetch and deliver
 * packets over FTP or SFTP, and the ProFTPD setup that serves them. exchangeCommand parses all
 * options once and dispatches on the first word. add, remove and passwd read the logins list under
 * a lock file, change it and write it back. config reads the packet id from the roster, finds the
 * door program and the server's modules, and makes a TLS certificate or SSH host key when missing.
 * It then writes the server configuration and refreshes every login's owner ids and folder. serve
 * sets the port environment variables and turns this process into proftpd; every subcommand treats
 * the current directory as the hub.
 */
#include "tools/hub_exchange.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "hub/exchange_folder.h"
#include "hub/exchange_logins.h"
#include "hub/hub_files.h"
#include "hub/hub_roster.h"
#include "platform/accounts.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/replace_file.h"

namespace hubtool {
namespace {

namespace fs = std::filesystem;

// Length of a generated password; PASSWORD_LIMIT is the longest one accepted from a file.
constexpr std::size_t PASSWORD_LENGTH = 16;
constexpr std::size_t PASSWORD_LIMIT = 256;
// Uploads above this many megabytes are refused by the server: a reply
// packet of thousands of replies is a few megabytes.
constexpr long DEFAULT_MAX_UPLOAD_MB = 64;
// Written into the configuration as ModulePath and checked by writeConfig for mod_exec.so,
// mod_vroot.so and mod_case.so.
constexpr const char* MODULE_PATH = "/usr/lib/proftpd";
constexpr const char* KEYS_DIRECTORY = "keys";
constexpr const char* SETTINGS_FILE = "settings";

// Prints the message to stderr with the hubtool prefix and returns 1, so handlers can end with
// return fail(...).
int fail(const std::string& message) {
  std::fprintf(stderr, "hubtool: %s\n", message.c_str());
  return 1;
}

// The hub directory: the current one, its real path (the server compares the
// paths it is given with the paths of the files it serves).
std::string hubDirectory() {
  // Errors are absorbed by the error_code: if the current directory or its real path cannot be
  // had, the result is an empty string, not an exception.
  std::error_code error;
  fs::path here = fs::canonical(fs::current_path(error), error);
  return here.string();
}

bool readRoster(hub::HubRoster& roster) {
  // The roster is read as one raw block of the record's fixed size; a shorter file counts as no
  // roster, and bytes past that size are ignored.
  std::ifstream file(hub::ROSTER_FILE, std::ios::binary);
  if (!file) return false;
  file.read(reinterpret_cast<char*>(roster.bytes.data()),
            static_cast<std::streamsize>(roster.bytes.size()));
  return static_cast<std::size_t>(file.gcount()) == roster.bytes.size();
}

bool onRoster(const hub::HubRoster& roster, const std::string& account) {
  // Exact comparison against each of the ACCOUNT_COUNT account slots.
  for (std::size_t i = 0; i < hub::HubRoster::ACCOUNT_COUNT; ++i) {
    if (roster.accountName(i) == account) return true;
  }
  return false;
}

// Makes the exchange directory (mode 700) and checks that nobody else can
// write the hub directory's entries above it.
std::string prepareExchangeDirectory(const std::string& hub) {
  // Makes the directory first, then sets mode 700, then checks the hub directory; returns "" when
  // all three pass, else the first problem.
  const std::string directory = hub::exchangeDirectory(hub);
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) return "cannot make " + directory + ": " + error.message();
  if (!platform::setPermissions(directory, 0700)) return "cannot set the mode of " + directory;
  if (platform::worldWritable(hub)) {
    return hub + " is writable by everyone: the server refuses logins kept below it";
  }
  return {};
}

// Holds the lock over the logins for one read-change-write.
class LoginsLock {
 public:
  // The lock is taken here and released in the destructor only if it was acquired, so every return
  // in the caller lets it go. Any result other than ACQUIRED leaves held() false.
  explicit LoginsLock(const std::string& hub) {
    held_ = platform::acquireLockFile(hub::exchangeDirectory(hub) + "/.logins.lock") ==
            platform::LockFileResult::ACQUIRED;
  }
  ~LoginsLock() {
    if (held_) platform::releaseLockFile();
  }
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// The password: the first line of FILE ("-" for standard input), or a new
// random one (then `made` is set). "" when none could be had.
std::string takePassword(const std::optional<std::string>& file, bool& made, std::string& problem) {
  // made is cleared first. Without a file, a random 16-character password is made. Otherwise only
  // the first line of the file or of standard input is used, with a trailing CR stripped, so
  // "secret\r\n" gives "secret". Each failed check sets problem, and the result is then empty,
  // which is what callers test.
  made = false;
  if (!file) {
    made = true;
    std::string password = platform::randomPassword(PASSWORD_LENGTH);
    if (password.empty()) problem = "the system gave no random bytes for a password";
    return password;
  }
  std::string line;
  if (*file == "-") {
    std::getline(std::cin, line);
  } else {
    std::ifstream in(*file);
    if (!in) {
      problem = "cannot read " + *file;
      return {};
    }
    std::getline(in, line);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) problem = "the password file's first line is empty";
  if (line.size() > PASSWORD_LIMIT) problem = "the password is longer than 256 characters";
  for (char c : line) {
    if (c == '\0') problem = "the password holds a NUL byte";
  }
  return problem.empty() ? line : std::string();
}

// An SSH public key for SFTPAuthorizedUserKeys, which wants the RFC 4716
// form: an OpenSSH one-line key ("TYPE BASE64 [COMMENT]") is turned into it,
// a key in that form already is taken as it is.
std::string sshKeyFile(const std::string& file, std::string& problem) {
  std::ifstream in(file);
  if (!in) {
    problem = "cannot read " + file;
    return {};
  }
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  // A key already in RFC 4716 form, marked by its first line, is returned unchanged with no
  // further checks.
  if (text.rfind("---- BEGIN SSH2 PUBLIC KEY ----", 0) == 0) return text;
  std::istringstream words(text);
  std::string type, body;
  // Only the first two whitespace-separated words are used; a trailing comment is dropped.
  words >> type >> body;
  const bool known =
      type == "ssh-rsa" || type == "ssh-ed25519" || type.rfind("ecdsa-sha2-", 0) == 0;
  if (!known || body.empty()) {
    problem = file + " is not an SSH public key (ssh-rsa, ssh-ed25519 or ecdsa)";
    return {};
  }
  // The body may hold only base64 characters.
  for (char c : body) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') {
      problem = file + " is not an SSH public key";
      return {};
    }
  }
  std::string converted = "---- BEGIN SSH2 PUBLIC KEY ----\n";
  // Wrapped at 70 characters a line: a 150-character body becomes lines of 70, 70 and 10.
  for (std::size_t at = 0; at < body.size(); at += 70) converted += body.substr(at, 70) + "\n";
  converted += "---- END SSH2 PUBLIC KEY ----\n";
  return converted;
}

// One key file per login name, the same name the %u in SFTPAuthorizedUserKeys expands to in
// serverConfig.
std::string keyPath(const std::string& hub, const std::string& login) {
  return hub::exchangeDirectory(hub) + "/" + KEYS_DIRECTORY + "/" + login;
}

// The keys directory is set to 700 and the key file to 0600; only a failed write of the key is
// reported.
std::string storeKey(const std::string& hub, const std::string& login, const std::string& key) {
  std::error_code error;
  const std::string directory = hub::exchangeDirectory(hub) + "/" + KEYS_DIRECTORY;
  fs::create_directories(directory, error);
  platform::setPermissions(directory, 0700);
  if (!platform::replaceFile(keyPath(hub, login), key)) return "cannot write the key";
  platform::setPermissions(keyPath(hub, login), 0600);
  return {};
}

// words collects the arguments that are not options. --certificate takes two values, filling
// certificate and certificateKey.
struct Options {
  std::vector<std::string> words;
  std::optional<std::string> login, passwordFile, key, port, maxSize, passivePorts, masquerade,
      address, varnok, certificate, certificateKey;
  bool noKey = false, ftps = false, ftpsRequired = false, sftp = false;
};

// Splits ARGS into plain words and the options this command takes; false
// for an option it does not know or one without its value.
bool parseOptions(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value and advances i past it; false when the option is the
    // last argument.
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    bool ok = true;
    if (a == "--login") {
      ok = value(options.login);
    } else if (a == "--password-file") {
      ok = value(options.passwordFile);
    } else if (a == "--key") {
      ok = value(options.key);
    } else if (a == "--no-key") {
      options.noKey = true;
    } else if (a == "--port") {
      ok = value(options.port);
    } else if (a == "--max-size") {
      ok = value(options.maxSize);
    } else if (a == "--passive-ports") {
      ok = value(options.passivePorts);
    } else if (a == "--masquerade") {
      ok = value(options.masquerade);
    } else if (a == "--address") {
      ok = value(options.address);
    } else if (a == "--varnok") {
      ok = value(options.varnok);
    } else if (a == "--ftps") {
      options.ftps = true;
    } else if (a == "--ftps-required") {
      // --ftps-required turns on FTPS too.
      options.ftps = options.ftpsRequired = true;
    } else if (a == "--certificate") {
      ok = value(options.certificate) && value(options.certificateKey);
    } else if (a == "--sftp") {
      options.sftp = true;
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      options.words.push_back(a);
    }
    if (!ok) return false;
  }
  return true;
}

// Base 10, the whole text must be used and the range is inclusive: "2121" passes for 1 to 65535,
// while "2121x" and "" fail. value is written even when the check fails.
bool parseNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// ---------------------------------------------------------------------------
// add, remove, list, passwd
// ---------------------------------------------------------------------------

void printNodeSettings(const hub::ExchangeLogin& login, const std::string& packetId,
                       const std::string& password) {
  // The password line is printed only when the caller passes one, which add does only for a
  // password it generated.
  std::printf("Exchange login for %s:\n", login.account.c_str());
  std::printf("  host       this machine's address (as the nodes reach it)\n");
  std::printf("  port       %d (FTP; VARNOK_EXCHANGE_PORT or hubtool exchange serve --port)\n",
              hub::exchangePortSetting());
  std::printf("  login      %s\n", login.login.c_str());
  if (!password.empty()) {
    std::printf("  password   %s   (shown this once; only its hash is kept)\n", password.c_str());
  }
  std::printf("  packet id  %s: the node uploads %s.REP and downloads %s.QWK, with no CWD\n",
              packetId.c_str(), packetId.c_str(), packetId.c_str());
  std::printf("  folder     %s\n", login.folder.c_str());
}

// Checks run in order: roster, account on the roster, account usable in a login line, login name,
// exchange directory, lock, then duplicates. Each account may have only one login, and each login
// name only one entry. Nothing is written until the key, password, owner, hash and folder are all
// in hand.
int addLogin(const Options& options) {
  if (options.words.size() != 1) return -1;
  const std::string& account = options.words[0];
  const std::string hub = hubDirectory();
  hub::HubRoster roster;
  if (!readRoster(roster))
    return fail("no roster (VARNOK.DAT) here: run this in the hub directory");
  if (!onRoster(roster, account)) {
    return fail("\"" + account + "\" is not on the roster (hubtool roster add first)");
  }
  if (!hub::accountFitsLoginLine(account)) {
    return fail("\"" + account + "\" holds a ':' or a control character");
  }
  const std::string login = options.login ? *options.login : hub::defaultLoginName(account);
  if (!hub::validLoginName(login)) {
    return fail("\"" + login +
                "\" is not a login: letters, digits, '_' and '-', up to 32, starting with a "
                "letter or digit (--login LOGIN)");
  }
  std::string problem = prepareExchangeDirectory(hub);
  if (!problem.empty()) return fail(problem);
  // The lock file lives in the exchange directory, so it is taken only after
  // prepareExchangeDirectory has made it. It is held until the function returns, across the read
  // and the write of the logins.
  LoginsLock lock(hub);
  if (!lock.held()) return fail("the logins are being changed by another hubtool");
  std::vector<hub::ExchangeLogin> logins;
  if (!hub::readExchangeLogins(hub, logins, problem)) return fail(problem);
  if (hub::findExchangeLogin(logins, login) != nullptr) {
    return fail("the login " + login + " exists already (--login LOGIN for another)");
  }
  for (const hub::ExchangeLogin& entry : logins) {
    if (entry.account == account) {
      return fail("\"" + account + "\" has the login " + entry.login + " already");
    }
  }
  std::string key;
  if (options.key) {
    key = sshKeyFile(*options.key, problem);
    if (key.empty()) return fail(problem);
  }
  bool made = false;
  const std::string password = takePassword(options.passwordFile, made, problem);
  if (password.empty()) return fail(problem);

  // The login's uid and gid come from the owner of the hub directory, the same user and group
  // writeConfig puts in the server configuration.
  platform::Owner owner;
  if (!platform::ownerOf(hub, owner)) return fail("cannot look at " + hub);
  hub::ExchangeLogin entry;
  entry.login = login;
  entry.passwordHash = platform::hashPassword(password);
  if (entry.passwordHash.empty()) return fail("the system could not hash the password");
  entry.uid = owner.uid;
  entry.gid = owner.gid;
  entry.account = account;
  // The folder is named from the account's packet base name, so it does not change when the login
  // name does.
  entry.folder = hub::exchangeFolderPath(hub, hub::packetBaseName(account));
  std::error_code error;
  fs::create_directories(entry.folder, error);
  if (error) return fail("cannot make " + entry.folder + ": " + error.message());
  if (!key.empty()) {
    problem = storeKey(hub, login, key);
    if (!problem.empty()) return fail(problem);
  }
  logins.push_back(entry);
  if (!hub::writeExchangeLogins(hub, logins)) return fail("cannot write the logins");
  // A password read from a file or standard input is never printed; a generated one is shown this
  // once.
  printNodeSettings(entry, roster.packetId(), made ? password : std::string());
  return 0;
}

// Removes every entry with the given login name, and reports when none matched. The key file is
// removed only after the logins are written, and errors from that removal are ignored; the folder
// stays.
int removeLogin(const Options& options) {
  if (options.words.size() != 1) return -1;
  const std::string hub = hubDirectory();
  std::string problem;
  LoginsLock lock(hub);
  if (!lock.held()) return fail("the logins are being changed by another hubtool");
  std::vector<hub::ExchangeLogin> logins;
  if (!hub::readExchangeLogins(hub, logins, problem)) return fail(problem);
  const std::size_t before = logins.size();
  std::erase_if(logins, [&](const hub::ExchangeLogin& e) { return e.login == options.words[0]; });
  if (logins.size() == before) return fail("no login " + options.words[0]);
  if (!hub::writeExchangeLogins(hub, logins)) return fail("cannot write the logins");
  std::error_code error;
  fs::remove(keyPath(hub, options.words[0]), error);
  std::printf("Login %s removed (its folder and anything waiting there stay).\n",
              options.words[0].c_str());
  return 0;
}

// Only reads, so no lock is taken. Without a readable roster the packet id is empty and the Packet
// column can only be "stored" or "-".
int listLogins(const Options& options) {
  if (!options.words.empty()) return -1;
  const std::string hub = hubDirectory();
  std::string problem;
  std::vector<hub::ExchangeLogin> logins;
  if (!hub::readExchangeLogins(hub, logins, problem)) return fail(problem);
  hub::HubRoster roster;
  const std::string packetId = readRoster(roster) ? roster.packetId() : std::string();
  if (logins.empty()) {
    std::printf("No exchange logins (hubtool exchange add ACCOUNT).\n");
    return 0;
  }
  std::printf("%-12s %-26s %-8s %-5s %-7s %s\n", "Login", "Account", "Base", "Key", "Packet",
              "Folder");
  for (const hub::ExchangeLogin& entry : logins) {
    const std::string base = hub::packetBaseName(entry.account);
    std::error_code error;
    const bool key = fs::exists(keyPath(hub, entry.login), error);
    std::string packet = "-";
    // "waiting": the packet id's .QWK is in the login's folder. "stored": the account's BASE.QWK
    // is in the hub directory. Otherwise "-".
    if (!packetId.empty() && !hub::findFolderFile(entry.folder, packetId + ".QWK").empty()) {
      packet = "waiting";
    } else if (fs::exists(hub + "/" + base + ".QWK", error)) {
      packet = "stored";
    }
    std::printf("%-12s %-26s %-8s %-5s %-7s %s\n", entry.login.c_str(), entry.account.c_str(),
                base.c_str(), key ? "yes" : "no", packet.c_str(), entry.folder.c_str());
  }
  return 0;
}

int changePassword(const Options& options) {
  if (options.words.size() != 1) return -1;
  const std::string hub = hubDirectory();
  std::string problem;
  LoginsLock lock(hub);
  if (!lock.held()) return fail("the logins are being changed by another hubtool");
  std::vector<hub::ExchangeLogin> logins;
  if (!hub::readExchangeLogins(hub, logins, problem)) return fail(problem);
  hub::ExchangeLogin* entry = nullptr;
  // If several entries carried the name, the last one is changed. The pointer stays valid because
  // logins is not resized afterwards.
  for (hub::ExchangeLogin& e : logins) {
    if (e.login == options.words[0]) entry = &e;
  }
  if (entry == nullptr) return fail("no login " + options.words[0]);
  // --no-key wins when both key options are given. After a key change the password is left alone
  // unless --password-file is also given, whereas plain "passwd LOGIN" always makes a new random
  // password. The key lives in its own file, so the logins list is not rewritten for it.
  if (options.key || options.noKey) {
    if (options.noKey) {
      std::error_code error;
      fs::remove(keyPath(hub, entry->login), error);
      std::printf("SFTP key of %s removed.\n", entry->login.c_str());
    } else {
      const std::string key = sshKeyFile(*options.key, problem);
      if (key.empty()) return fail(problem);
      problem = storeKey(hub, entry->login, key);
      if (!problem.empty()) return fail(problem);
      std::printf("SFTP key of %s set.\n", entry->login.c_str());
    }
    if (!options.passwordFile) return 0;
  }
  bool made = false;
  const std::string password = takePassword(options.passwordFile, made, problem);
  if (password.empty()) return fail(problem);
  entry->passwordHash = platform::hashPassword(password);
  if (entry->passwordHash.empty()) return fail("the system could not hash the password");
  if (!hub::writeExchangeLogins(hub, logins)) return fail("cannot write the logins");
  if (made) {
    std::printf("New password of %s: %s   (shown this once)\n", entry->login.c_str(),
                password.c_str());
  } else {
    std::printf("Password of %s changed.\n", entry->login.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// config and serve
// ---------------------------------------------------------------------------

// The door's program for the server's hooks: --varnok, else varnok beside
// this hubtool (an installation, or the build tree's door/), else along PATH.
std::string findVarnok(const std::optional<std::string>& given) {
  std::error_code error;
  // A given path is made absolute, so the hook lines do not depend on the directory the server
  // runs in.
  if (given) return fs::absolute(*given, error).string();
  // Looks beside this program's own file, then in ../door; if the link cannot be read, or neither
  // exists, the program is searched along PATH.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (const fs::path& candidate :
         {self.parent_path() / "varnok", self.parent_path().parent_path() / "door" / "varnok"}) {
      if (fs::exists(candidate, error)) return candidate.string();
    }
  }
  return platform::findProgram("varnok");
}

// Escapes quotes and backslashes: a"b becomes "a\"b".
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Every character that is not a letter or digit gets a backslash, e.g. "DEMO-1" becomes "DEMO\-1",
// so the packet id matches literally in PathAllowFilter.
std::string regexEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

// Makes what a missing TLS certificate or SSH host key needs with the
// system's tools (openssl, ssh-keygen).
std::string makeWithTool(const std::string& tool, const std::vector<std::string>& arguments) {
  // "not installed" when the tool is not found, "failed" when it exits non-zero; its output goes
  // into streams and is not used.
  const std::string program = platform::findProgram(tool);
  if (program.empty()) return tool + " is not installed";
  platform::ChildStreams streams;
  if (platform::runChild(program, arguments, streams) != 0) return tool + " failed";
  return {};
}

// What serverConfig needs; root is set when the hub directory belongs to uid 0.
struct ServerSettings {
  std::string hub, varnok, packetId, user, group, address, passivePorts, masquerade;
  long maxUploadMb = DEFAULT_MAX_UPLOAD_MB;
  bool root = false, ftps = false, ftpsRequired = false, sftp = false;
  std::string certificate, certificateKey, hostKey;
};

// Example: ("  ExecOnCommand", "PASS", "login", "ftp", "%a") gives a line running VARNOK
// --exchange-hook HUB login ftp %u %a, with both paths quoted. An empty commands or arguments
// string is left out, as for ExecOnExit.
std::string hookLine(const ServerSettings& s, const char* directive, const char* commands,
                     const char* event, const char* transport, const char* arguments) {
  std::string line = directive;
  if (commands[0] != '\0') line += std::string(" ") + commands;
  line += " " + quoted(s.varnok) + " --exchange-hook " + quoted(s.hub) + " " + event + " " +
          transport + " %u";
  if (arguments[0] != '\0') line += std::string(" ") + arguments;
  return line + "\n";
}

// Five hooks per transport, each passing the login name %u: login after PASS, stored after STOR,
// sent after RETR, failed after an error on either, and end when the session exits.
std::string hooks(const ServerSettings& s, const char* transport) {
  return hookLine(s, "  ExecOnCommand", "PASS", "login", transport, "%a") +
         hookLine(s, "  ExecOnCommand", "STOR", "stored", transport, "%f %b") +
         hookLine(s, "  ExecOnCommand", "RETR", "sent", transport, "%f %b") +
         hookLine(s, "  ExecOnError", "STOR,RETR", "failed", transport, "%m %b") +
         hookLine(s, "  ExecOnExit", "", "end", transport, "");
}

// Reading, and storing (the filter says what); nothing else that changes the
// folder. A command's own <Limit> wins over its group's. SFTP sets a new
// file's mode as it opens it, which counts as a chmod.
std::string limits(bool sftp) {
  // Everything is denied first, then the commands listed are allowed. SITE_CHMOD joins the allowed
  // list for SFTP and the denied list for FTP.
  std::string text =
      "  <Limit ALL>\n    DenyAll\n  </Limit>\n"
      "  <Limit LOGIN READ WRITE DIRS PASS USER TYPE MODE STRU PASV EPSV PORT EPRT REST ABOR "
      "QUIT NOOP FEAT OPTS SYST HELP ALLO AUTH PBSZ PROT CCC REALPATH LSTAT FSTAT OPEN CLOSE "
      "OPENDIR READDIR";
  text += sftp ? " SITE_CHMOD>\n" : ">\n";
  text +=
      "    AllowAll\n  </Limit>\n"
      "  <Limit DELE MKD XMKD RMD XRMD RNFR RNTO APPE STOU SITE SITE_CHGRP MFMT MFF SETSTAT "
      "FSETSTAT REMOVE MKDIR RMDIR RENAME SYMLINK LINK";
  text += sftp ? ">\n" : " SITE_CHMOD>\n";
  return text + "    DenyAll\n  </Limit>\n";
}

// All paths are quoted and the packet id is regex-escaped before going into the text. The FTP part
// is always written; the FTPS and SFTP parts follow their flags.
std::string serverConfig(const ServerSettings& s) {
  const std::string ex = hub::exchangeDirectory(s.hub);
  std::ostringstream c;
  c << "# The hub's exchange: node boards log in with the logins of `hubtool exchange\n"
       "# add`, upload "
    << s.packetId << ".REP and download " << s.packetId
    << ".QWK in their own folder.\n"
       "# Written by `hubtool exchange config`: change the settings there and write it\n"
       "# again rather than editing this file. Started by `hubtool exchange serve`,\n"
       "# which sets the ports.\n\n"
    << "ModulePath " << MODULE_PATH << "\n"
    << "LoadModule mod_exec.c\nLoadModule mod_vroot.c\nLoadModule mod_case.c\nLoadModule "
       "mod_ban.c\n";
  // mod_tls and mod_sftp are loaded only when their transport is on.
  if (s.ftps) c << "LoadModule mod_tls.c\n";
  if (s.sftp) c << "LoadModule mod_sftp.c\n";
  // The port is read from VARNOK_EXCHANGE_PORT when the server starts, and serve sets it, so
  // changing the port never needs a new configuration.
  c << "\nServerName \"Varnok exchange\"\nServerIdent on \"Varnok exchange ready\"\n"
       "ServerType standalone\nDefaultServer on\n"
       "Port %{env:VARNOK_EXCHANGE_PORT}\n";
  // SocketBindTight is added only when an address is given.
  if (!s.address.empty()) c << "DefaultAddress " << s.address << "\nSocketBindTight on\n";
  c << "# The logins act as the user that owns the hub's files, and so does the\n"
       "# server's end-of-session hook.\n"
    << "User " << s.user << "\nGroup " << s.group << "\n";
  c << "Umask 077\nPidFile " << quoted(ex + "/proftpd.pid") << "\nScoreboardFile "
    << quoted(ex + "/proftpd.scoreboard") << "\nDelayTable " << quoted(ex + "/proftpd.delay")
    << "\nSystemLog " << quoted(ex + "/server.log") << "\nTransferLog "
    << quoted(ex + "/transfer.log")
    << "\nWtmpLog off\nUseReverseDNS off\nUseFtpUsers off\n"
       "TimeoutLogin 120\nTimeoutIdle 600\nTimeoutNoTransfer 600\nTimeoutStalled 300\n";
  if (!s.passivePorts.empty()) c << "PassivePorts " << s.passivePorts << "\n";
  if (!s.masquerade.empty()) c << "MasqueradeAddress " << s.masquerade << "\n";
  // The ban table is kept in the exchange directory with the server's other state files.
  c << "BanEngine on\nBanTable " << quoted(ex + "/proftpd.ban") << "\n"
    << "BanOnEvent MaxLoginAttempts 3/00:10:00 01:00:00 \"Too many wrong passwords: try "
       "again in an hour\"\n";
  c << "\n<Global>\n"
       "  # The hub's own logins; never the system's or the board's users.\n"
       "  AuthOrder mod_auth_file.c\n"
    << "  AuthUserFile " << quoted(ex + "/" + hub::EXCHANGE_LOGINS_FILE) << "\n"
    << "  RequireValidShell off\n";
  // Written only when the hub belongs to root.
  if (s.root) {
    c << "  # The hub's files belong to root, so its logins act as root (give the hub\n"
         "  # directory to a user of its own to avoid this).\n"
         "  RootLogin on\n";
  }
  c << "  # A wrong password costs a delay (mod_delay); three make the client start\n"
       "  # again, and a client doing that 3 times in 10 minutes is banned for an hour.\n"
       "  MaxLoginAttempts 3\n"
       "  # Each login sees its own folder as / (a virtual root: the hooks see real\n"
       "  # paths), names without regard to case.\n"
       "  VRootEngine on\n  DefaultRoot ~\n  CaseEngine on\n  CaseIgnore on\n"
       "  MaxClientsPerUser 1 \"Only one session at a time for %u: another one is open\"\n"
       "  # Uploads are written under a hidden name and renamed once whole; an\n"
       "  # aborted one is removed. Only the reply packet may be stored, never over\n"
       "  # one still waiting, and only up to the size limit.\n"
       "  HiddenStores on\n  DeleteAbortedStores on\n  AllowOverwrite off\n"
       "  AllowStoreRestart off\n  AllowRetrieveRestart on\n"
    << "  MaxStoreFileSize " << s.maxUploadMb
    << " Mb\n"

       "  ExecEngine on\n"
    << "  ExecLog " << quoted(ex + "/hooks.log") << "\n"
    << "  ExecTimeout 1800\n  ExecOptions logStdout logStderr\n"
       "  ExecEnviron PATH -\n  ExecEnviron LANG -\n  ExecEnviron VARNOK_EXCHANGE_NODE -\n"
       "  ExecEnviron VARNOK_REP_LIMIT -\n"
       "</Global>\n\n"
       "# FTP (and FTPS when on): only the reply packet may be stored; the hooks\n"
       "# that place, collect and import.\n"
    << "PathAllowFilter \"(^|/)" << regexEscaped(s.packetId) << "\\.REP$\" [NC]\n"
    << limits(false) << hooks(s, "ftp");
  // The certificate and key are the paths writeConfig resolved or created. TLSRequired follows
  // --ftps-required.
  if (s.ftps) {
    c << "\nTLSEngine on\nTLSLog " << quoted(ex + "/tls.log") << "\nTLSProtocol TLSv1.2 TLSv1.3\n"
      << "TLSRSACertificateFile " << quoted(s.certificate) << "\nTLSRSACertificateKeyFile "
      << quoted(s.certificateKey) << "\nTLSRequired " << (s.ftpsRequired ? "on" : "off")
      << "\nTLSOptions NoSessionReuseRequired\nTLSVerifyClient off\n";
  }
  // SFTP runs as a virtual host on the given address, or on all addresses. Its filter also admits
  // the hidden ".in." upload name and the .QWK packet, and its keys file is picked per login
  // through %u.
  if (s.sftp) {
    c << "\n# SFTP on a port of its own, with passwords or the login's key\n"
         "# (hubtool exchange passwd LOGIN --key FILE).\n"
      << "<VirtualHost " << (s.address.empty() ? "0.0.0.0" : s.address) << ">\n"
      << "  Port %{env:VARNOK_EXCHANGE_SFTP_PORT}\n  SFTPEngine on\n"
      << "  SFTPLog " << quoted(ex + "/sftp.log") << "\n"
      << "  SFTPHostKey " << quoted(s.hostKey) << "\n"
      << "  SFTPAuthMethods publickey password\n"
      << "  # SFTP filters reads and the hidden upload's writes too: the packet may\n"
         "  # be read, and the hooks remove anything but the reply packet stored.\n"
      << "  PathAllowFilter \"(^|/)(\\.in\\.)?" << regexEscaped(s.packetId)
      << "\\.(REP|QWK)\\.?$\" [NC]\n"
      << "  SFTPOptions IgnoreSFTPSetPerms IgnoreSFTPSetTimes IgnoreSFTPSetOwners\n"
      << "  SFTPAuthorizedUserKeys file:" << ex << "/" << KEYS_DIRECTORY << "/%u\n"
      << "  User " << s.user << "\n  Group " << s.group << "\n"
      << limits(true) << hooks(s, "sftp") << "</VirtualHost>\n";
  }
  return c.str();
}

// Takes no words. Everything is checked and prepared before the configuration is written, and any
// failure there writes nothing.
int writeConfig(const Options& options) {
  if (!options.words.empty()) return -1;
  ServerSettings s;
  s.hub = hubDirectory();
  hub::HubRoster roster;
  if (!readRoster(roster) || roster.packetId().empty()) {
    return fail("no roster with a packet id here: run this in the hub directory");
  }
  s.packetId = roster.packetId();
  // The packet id is upper-cased, e.g. "demohub" becomes "DEMOHUB", for the filters and the
  // configuration's comment.
  for (char& ch : s.packetId) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  s.varnok = findVarnok(options.varnok);
  std::error_code error;
  if (s.varnok.empty() || !fs::exists(s.varnok, error)) {
    return fail("varnok not found (give --varnok PATH)");
  }
  // Only the three modules that are always loaded are checked.
  if (!fs::exists(std::string(MODULE_PATH) + "/mod_exec.so", error) ||
      !fs::exists(std::string(MODULE_PATH) + "/mod_vroot.so", error) ||
      !fs::exists(std::string(MODULE_PATH) + "/mod_case.so", error)) {
    return fail("ProFTPD's modules are missing from " + std::string(MODULE_PATH) +
                " (Debian: proftpd-core proftpd-mod-case proftpd-mod-vroot)");
  }
  std::string problem = prepareExchangeDirectory(s.hub);
  if (!problem.empty()) return fail(problem);
  platform::Owner owner;
  if (!platform::ownerOf(s.hub, owner)) return fail("cannot look at " + s.hub);
  s.user = platform::userName(owner.uid);
  s.group = platform::groupName(owner.gid);
  s.root = owner.uid == 0;
  // Megabytes from 1 to 4096; without the option the default of 64 stays.
  if (options.maxSize && !parseNumber(*options.maxSize, 1, 4096, s.maxUploadMb)) {
    return fail("--max-size takes megabytes, 1 to 4096");
  }
  if (options.passivePorts) {
    long low = 0, high = 0;
    const std::string& range = *options.passivePorts;
    const std::size_t dash = range.find('-');
    // Example: "50000-50100" becomes "50000 50100". The high end must be at least the low one, so
    // "60000-50000" is refused, and the low end must be from 1024.
    if (dash == std::string::npos || !parseNumber(range.substr(0, dash), 1024, 65535, low) ||
        !parseNumber(range.substr(dash + 1), low, 65535, high)) {
      return fail("--passive-ports takes LOW-HIGH, ports from 1024");
    }
    s.passivePorts = std::to_string(low) + " " + std::to_string(high);
  }
  // Letters, digits, '.', ':' and '-' only, so the value cannot break the line it is written into.
  auto plainWord = [](const std::string& text) {
    if (text.empty()) return false;
    for (char ch : text) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != ':' && ch != '-')
        return false;
    }
    return true;
  };
  if (options.address) {
    if (!plainWord(*options.address)) return fail("--address takes an address or host name");
    s.address = *options.address;
  }
  if (options.masquerade) {
    if (!plainWord(*options.masquerade)) return fail("--masquerade takes an address or name");
    s.masquerade = *options.masquerade;
  }
  const std::string ex = hub::exchangeDirectory(s.hub);
  s.ftps = options.ftps;
  s.ftpsRequired = options.ftpsRequired;
  if (s.ftps) {
    // Given certificate paths are made absolute. Otherwise tls.crt and tls.key in the exchange
    // directory are used, and a self-signed pair is made only when tls.crt is missing, its key set
    // to 0600.
    if (options.certificate) {
      s.certificate = fs::absolute(*options.certificate, error).string();
      s.certificateKey = fs::absolute(*options.certificateKey, error).string();
    } else {
      s.certificate = ex + "/tls.crt";
      s.certificateKey = ex + "/tls.key";
      if (!fs::exists(s.certificate, error)) {
        problem = makeWithTool(
            "openssl", {"req", "-x509", "-newkey", "rsa:3072", "-nodes", "-days", "3650", "-subj",
                        "/CN=Varnok exchange", "-keyout", s.certificateKey, "-out", s.certificate});
        if (!problem.empty()) return fail("no TLS certificate made: " + problem);
        platform::setPermissions(s.certificateKey, 0600);
      }
    }
  }
  s.sftp = options.sftp;
  if (s.sftp) {
    s.hostKey = ex + "/sftp_host_rsa_key";
    // The host key is made only when missing, so clients keep seeing the same key when the
    // configuration is written again.
    if (!fs::exists(s.hostKey, error)) {
      problem = makeWithTool(
          "ssh-keygen", {"-q", "-m", "PEM", "-t", "rsa", "-b", "3072", "-N", "", "-f", s.hostKey});
      if (!problem.empty()) return fail("no SFTP host key made: " + problem);
    }
  }
  const std::string path = ex + "/" + hub::EXCHANGE_SERVER_CONFIG;
  // The configuration is written before the logins are refreshed. If the lock or the read fails,
  // the refresh is skipped and the command still succeeds.
  if (!platform::replaceFile(path, serverConfig(s))) return fail("cannot write " + path);

  // The logins' folders and ids follow the hub: a hub that moved, or was
  // given to another user, gets them again.
  LoginsLock lock(s.hub);
  std::vector<hub::ExchangeLogin> logins;
  // Every login gets the current owner's ids and a folder under the current hub path, and the
  // folders are made again.
  if (lock.held() && hub::readExchangeLogins(s.hub, logins, problem)) {
    for (hub::ExchangeLogin& entry : logins) {
      entry.uid = owner.uid;
      entry.gid = owner.gid;
      entry.folder = hub::exchangeFolderPath(s.hub, hub::packetBaseName(entry.account));
      fs::create_directories(entry.folder, error);
    }
    if (!hub::writeExchangeLogins(s.hub, logins)) return fail("cannot write the logins");
  }
  std::printf("ProFTPD configuration written to %s\n", path.c_str());
  std::printf("  FTP%s on port VARNOK_EXCHANGE_PORT (now %d)%s\n", s.ftps ? " and FTPS" : "",
              hub::exchangePortSetting(), s.address.empty() ? "" : (", " + s.address).c_str());
  if (s.sftp) {
    std::printf("  SFTP on port VARNOK_EXCHANGE_SFTP_PORT (now %d)\n",
                hub::exchangeSftpPortSetting());
  }
  std::printf("  hooks run %s; uploads up to %ld MB\n", s.varnok.c_str(), s.maxUploadMb);
  if (s.root) {
    std::printf("  note: the hub's files belong to root, so the logins act as root\n");
  }
  std::printf("Start it with: hubtool exchange serve\n");
  return 0;
}

// The port comes from --port if given, else from exchangePortSetting; the configuration must
// already exist.
int serve(const Options& options) {
  if (!options.words.empty()) return -1;
  const std::string hub = hubDirectory();
  int port = hub::exchangePortSetting();
  if (options.port) {
    long value = 0;
    if (!parseNumber(*options.port, 1, 65535, value)) return fail("--port takes 1 to 65535");
    port = static_cast<int>(value);
  }
  const std::string config = hub::exchangeDirectory(hub) + "/" + hub::EXCHANGE_SERVER_CONFIG;
  std::error_code error;
  if (!fs::exists(config, error)) {
    return fail("no " + config + " yet: run hubtool exchange config first");
  }
  std::string proftpd = platform::findProgram("proftpd");
  // Falls back to /usr/sbin/proftpd when it is not found along PATH.
  if (proftpd.empty() && fs::exists("/usr/sbin/proftpd", error)) proftpd = "/usr/sbin/proftpd";
  if (proftpd.empty()) return fail("proftpd is not installed (Debian: proftpd-core)");
  // These are the variables the configuration's Port lines read, so the chosen ports reach the
  // server this way.
  platform::setEnvironment("VARNOK_EXCHANGE_PORT", std::to_string(port));
  platform::setEnvironment("VARNOK_EXCHANGE_SFTP_PORT",
                           std::to_string(hub::exchangeSftpPortSetting()));
  // Flushed before this process is replaced, so nothing printed so far is lost.
  std::fflush(stdout);
  // In the foreground, as this process: it ends when the server ends, and
  // the signals of a terminal or a service manager reach the server.
  platform::runInPlace(proftpd, {"--nodaemon", "--config", config});
  // Reached only when runInPlace comes back, which means the server was not started.
  return fail("cannot start " + proftpd);
}

}  // namespace

// args[0] names the subcommand and the rest are parsed as options. Each handler checks its own
// word count and returns -1 when it is wrong, as does an unknown subcommand. Options a subcommand
// does not use, such as --port with add, are parsed and ignored.
int exchangeCommand(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  Options options;
  if (!parseOptions({args.begin() + 1, args.end()}, options)) return -1;
  const std::string& what = args[0];
  if (what == "add") return addLogin(options);
  if (what == "remove") return removeLogin(options);
  if (what == "list") return listLogins(options);
  if (what == "passwd") return changePassword(options);
  if (what == "config") return writeConfig(options);
  if (what == "serve") return serve(options);
  return -1;
}

// Printed to the given stream as part of hubtool's usage.
void exchangeUsage(std::FILE* to) {
  std::fputs(
      "  exchange add ACCOUNT [--login LOGIN] [--password-file FILE] [--key FILE]\n"
      "                          give a roster account a login for the FTP/SFTP\n"
      "                          exchange (default login: the name's letters and\n"
      "                          digits, upper case, up to 8; without a password\n"
      "                          file one is made and shown)\n"
      "  exchange remove LOGIN   take a login away (its folder stays)\n"
      "  exchange list           show the logins and what waits for them\n"
      "  exchange passwd LOGIN [--password-file FILE] [--key FILE | --no-key]\n"
      "                          set a new password (made and shown without a\n"
      "                          file), or the SSH key for SFTP\n"
      "  exchange config [--address ADDR] [--passive-ports LOW-HIGH]\n"
      "                  [--masquerade ADDR] [--max-size MB]\n"
      "                  [--ftps | --ftps-required] [--certificate CRT KEY]\n"
      "                  [--sftp] [--varnok PATH]\n"
      "                          write EXCHANGE/proftpd.conf for the hub here\n"
      "  exchange serve [--port N]\n"
      "                          run ProFTPD in the foreground with it (port:\n"
      "                          --port, else VARNOK_EXCHANGE_PORT, else 2121;\n"
      "                          SFTP: VARNOK_EXCHANGE_SFTP_PORT, else 2222);\n"
      "                          see docs/exchange.md\n",
      to);
}

}  // namespace hubtool
