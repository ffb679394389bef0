// File operations the door and the builder share: copying a packet in large
// blocks, emptying a work directory, and sweeping the leftovers of killed
// runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace hub {

inline constexpr std::size_t COPY_BLOCK = 61440;

// Copies `source` to `destination` (created or emptied), both opened
// deny-write, in blocks of COPY_BLOCK bytes under the locked transfers. True
// when every byte arrived; on a failure the destination keeps what was
// written so far. Nothing is printed.
bool copyFile(const std::string& source, const std::string& destination);
// The same into an open stream, which stays open.
bool copyInto(const std::string& source, std::FILE* destination);

// The ordinary file (a regular file, see platform::listOrdinaryFiles) of the
// current directory whose name is `name` in any letter case, or "" when
// there is none: a member of a packet unpacked there, however the packet's
// maker spelled it. Links and FIFOs are never taken, so a hostile archive
// cannot point a reader at another file or hold it waiting.
std::string findWorkFile(std::string_view name);

// The first `limit` bytes of the file (all of a shorter one) into `bytes`;
// false when it cannot be opened or read.
bool readWorkFile(const std::string& name, std::size_t limit, std::string& bytes);

// readWorkFile for a text file of lines (ended by CR, LF or both): when the
// file is longer than `limit`, the line the limit cut through is left out,
// with everything after it. A line cut short could say something else than
// the whole line ("RESET 0 2" read as "RESET 0"), so only whole lines are
// read. A last line of a shorter file needs no line end.
bool readWorkLines(const std::string& name, std::size_t limit, std::string& text);

// Deletes every ordinary file of the current directory; subdirectories and
// hidden files stay, and a file that cannot be deleted stays silently.
void clearWorkDirectory();

// Removes what killed runs left in `directory` (a work directory, WORK<node>
// or TEMP, or the hub directory) and nobody uses any more: the private files
// and directories of bin/'s wrappers, the builder's accounts' work
// directories (".ostrel.<pid>.<slot>" in TEMP), the temporary files of
// whole-file replacements, and earlier versions' "*.*.TMP" and "*.$$$"
// files. See platform/stale_files.h for what proves an entry stale.
void sweepLeftovers(const std::string& directory);
// The same for a local exchange folder, which may be the sysop's own
// reader's: only the transfer program's private copies.
void sweepExchangeFolder(const std::string& directory);

}  // namespace hub
