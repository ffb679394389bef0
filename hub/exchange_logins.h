// The exchange's logins: how node boards reach the hub over FTP and SFTP.
// Each login belongs to one roster account and keeps its password as a
// SHA-512 crypt hash in the hub's own passwd-style file (never the board's
// user file), EXCHANGE/logins, which the FTP server reads as its user file:
//
//   LOGIN:$6$salt$hash:UID:GID:ACCOUNT NAME:FOLDER:/bin/false
//
// The folder is the account's exchange folder, LOCAL/<base> below the hub
// directory (the one local calls use); the ids are those of the user that
// owns the hub's files, since the server acts as that user for the login.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hub {

// Below the hub directory: the logins, the server's configuration, its logs
// and its run-time files. Not world-writable (the server refuses a user file
// in such a directory, and the hashes are nobody else's business).
inline constexpr const char* EXCHANGE_DIRECTORY = "EXCHANGE";
inline constexpr const char* EXCHANGE_LOGINS_FILE = "logins";
inline constexpr const char* EXCHANGE_SERVER_CONFIG = "proftpd.conf";
// The FTP port when neither VARNOK_EXCHANGE_PORT nor --port names one, and
// the SFTP port when VARNOK_EXCHANGE_SFTP_PORT does not.
inline constexpr int DEFAULT_EXCHANGE_PORT = 2121;
inline constexpr int DEFAULT_EXCHANGE_SFTP_PORT = 2222;
// The longest login: node programs keep the hub's login in short fields.
inline constexpr std::size_t LOGIN_LIMIT = 32;

struct ExchangeLogin {
  std::string login;
  std::string passwordHash;
  unsigned uid = 0;
  unsigned gid = 0;
  std::string account;  // the roster account's name, as the user record spells it
  std::string folder;   // the login's root, an absolute path
};

// Letters, digits, '_' and '-', starting with a letter or digit, at most
// LOGIN_LIMIT characters.
bool validLoginName(std::string_view login);
// The login a node is given by default: the account's name as a QWK id, its
// letters and digits in upper case, at most 8 of them ("Remote Hub" gives
// "REMOTEHU"); "" when the name has none.
std::string defaultLoginName(std::string_view account);
// True when the account's name can stand in a login line (no ':' and no
// control characters).
bool accountFitsLoginLine(std::string_view account);

std::string loginLine(const ExchangeLogin& login);
bool parseLoginLine(std::string_view line, ExchangeLogin& login);

// Paths below the hub directory `hub` (an absolute path).
std::string exchangeDirectory(const std::string& hub);
std::string exchangeLoginsPath(const std::string& hub);
std::string exchangeFolderPath(const std::string& hub, const std::string& baseName);

// Reads the logins; a missing file is no logins. False when the file cannot
// be read or holds a line that is not a login (`problem` says which).
bool readExchangeLogins(const std::string& hub, std::vector<ExchangeLogin>& logins,
                        std::string& problem);
// Replaces the file whole with `logins` (mode 600); false when that failed,
// and the file then holds what it held before.
bool writeExchangeLogins(const std::string& hub, const std::vector<ExchangeLogin>& logins);

// The login named `login` (exactly), or nullptr.
const ExchangeLogin* findExchangeLogin(const std::vector<ExchangeLogin>& logins,
                                       std::string_view login);

// VARNOK_EXCHANGE_PORT when it holds a port number, else the default.
int exchangePortSetting();
int exchangeSftpPortSetting();

}  // namespace hub
