// hubtool exchange: node boards' logins for the FTP and SFTP exchange, and
// the ProFTPD configuration that serves them (see docs/exchange.md).
//
//   hubtool exchange add ACCOUNT [--login LOGIN] [--password-file FILE] [--key FILE]
//   hubtool exchange remove LOGIN
//   hubtool exchange list
//   hubtool exchange passwd LOGIN [--password-file FILE] [--key FILE|--no-key]
//   hubtool exchange config [OPTIONS]
//   hubtool exchange serve [--port N]
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace hubtool {

// Runs `hubtool exchange ARGS...` in the hub directory (the current one).
// Returns the exit code, or -1 for a command line it does not know (the
// caller prints the usage).
int exchangeCommand(const std::vector<std::string>& args);

// The usage lines of the exchange commands.
void exchangeUsage(std::FILE* to);

}  // namespace hubtool
