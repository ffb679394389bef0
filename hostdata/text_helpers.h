// Small in-place text operations: how the door cleans a caller's name before
// the user look-up, and the names and subjects of replies.
#pragma once

#include <string>
#include <string_view>

namespace hostdata {

// Removes one line feed at the end of the string (a CR before it stays).
void stripNewline(char* text);
void stripNewline(std::string& text);

// Removes leading and trailing blanks. Only the blank (32) counts: tabs and
// other control characters stay.
void trimSpaces(char* text);
void trimSpaces(std::string& text);

// Upper-cases the first letter of every blank-separated word and lower-cases
// the rest ("jOHN o'brien" becomes "John O'brien", "mary-ann" "Mary-ann").
// Only ASCII letters change. Returns text.
char* capitalizeWords(char* text);
std::string& capitalizeWords(std::string& text);

// Upper-cases the ASCII letters of text (packet identifiers, commands,
// names as readers show them). Returns text.
std::string& upperCase(std::string& text);

// True when a and b are the same text but for the letter case of ASCII
// letters (file names, keywords of the readers' files).
bool equalIgnoringCase(std::string_view a, std::string_view b);

// dir, a separator when dir does not already end in one, and name. The
// separator is a backslash; a dir ending in '/' (a Linux-style configured
// directory) counts as ending in one. An empty dir gives "\" + name.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace hostdata
