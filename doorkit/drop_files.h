// The host board's drop files: what the board tells the door about the caller.
// Each reader fills callerInfo() from doorSettings().dropDirectory or ends the
// program with exit code 1 after a message on the console.
#pragma once

#include <cstdint>
#include <string>

namespace doorkit {

// The line reader shared with the door configuration file. openLineSource
// opens a text file (CR LF or LF line ends) whose lines readDropLine then
// hands out; `shownName` is how failure messages name the file. Returns
// false when the file cannot be opened.
bool openLineSource(const std::string& path, const std::string& shownName);
void closeLineSource();
// The next line (at most 255 characters; a longer line comes in pieces),
// without its line end. A missing line ends the program with
// "\xfe Error reading file: %s!\n\a\a" naming the file.
std::string readDropLine();

// The number conversion of drop files and the configuration file: like atol
// on the leading part of the text (blanks, a sign, then digits up to the first
// other character; no digits give 0). The sum wraps in 32 bits instead of
// overflowing, so a silly line cannot make the result undefined.
std::int32_t toNumber(const std::string& text);

// Removes leading and trailing blanks in place.
void trimBlanks(std::string& text);

void readDoorSys();    // GAP: DOOR.SYS
void readPcboard();    // PCB: PCBOARD.SYS and USERS
void readSfdoors();    // SF: SFDOORS.DAT
void readDorinfo();    // RBBS: DORINFO1.DEF
void readCallinfo();   // WC: CALLINFO.BBS
void readMorvanSys();  // MORVAN: MORVAN.SYS
void readChainTxt();   // WWIV: CHAIN.TXT
void readDoor32();     // DOOR32: DOOR32.SYS

// Runs the reader of an upper-case board kind; false when no kind matches.
bool readDropFile(const std::string& boardKind);

}  // namespace doorkit
