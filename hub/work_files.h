// File operations the door and the builder share: copying a packet in large
// blocks, and emptying a work directory.
#pragma once

#include <cstdio>
#include <string>

namespace hub {

inline constexpr std::size_t COPY_BLOCK = 61440;

// Copies `source` to `destination` (created or emptied), both opened
// deny-write, in blocks of COPY_BLOCK bytes under the locked transfers. True
// when every byte arrived; on a failure the destination keeps what was
// written so far. Nothing is printed.
bool copyFile(const std::string& source, const std::string& destination);
// The same into an open stream, which stays open.
bool copyInto(const std::string& source, std::FILE* destination);

// Deletes every ordinary file of the current directory; subdirectories and
// hidden files stay, and a file that cannot be deleted stays silently.
void clearWorkDirectory();

}  // namespace hub
