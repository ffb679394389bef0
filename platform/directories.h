// Directories and whole files: the working directory, making and listing
// directories, deleting and renaming files, telling whether a file is still
// the one seen before, and the builder's lock file.
//
// Every name is a DOS-style name and goes through nativePath(), so a file
// copied from DOS is found whatever the letter case its name is given in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The absolute path of the working directory ("" when it cannot be told).
std::string currentDirectory();
bool changeDirectory(std::string_view dosName);
// Makes one directory (its parent must exist); false when it cannot.
bool makeDirectory(std::string_view dosName);

// True when the name is an existing entry that is not a directory.
bool fileExists(std::string_view dosName);
// True when the name is an existing entry of any kind (a directory too).
bool entryExists(std::string_view dosName);
// True when the stream (from openStream) is open on a directory.
bool streamIsDirectory(std::FILE* stream);
// Deletes a file; false when there was none or it could not be deleted.
bool removeFile(std::string_view dosName);
// Renames a file, replacing `to` when it exists (atomically, within one file
// system); false when it cannot.
bool renameFile(std::string_view from, std::string_view to);
// Moves a file to a name that must be free (within one file system), and
// puts the move on the disk (both directories synced): false, and nothing
// moved, when `to` exists or the move fails. Two programs moving files to
// one name never both succeed, and a move that returned true survives a
// power cut.
bool moveToFreeName(std::string_view from, std::string_view to);

// The ordinary files of a directory: regular files whose names do not begin
// with a dot (Linux's hidden files). Subdirectories, links, devices and
// FIFOs are not listed. Names only, sorted.
std::vector<std::string> listOrdinaryFiles(std::string_view dosDirectory);

// What makes a file the same file: the same inode with the same size and
// modification time. A file replaced by another (renamed into place) or
// rewritten differs.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// False when the file does not exist.
bool fileIdentity(std::string_view dosName, FileIdentity& identity);
// The same for the file under an open stream (from openStream/openShared).
bool streamIdentity(std::FILE* stream, FileIdentity& identity);

}  // namespace platform
