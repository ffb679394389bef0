// DOS-style file names on a Linux file system.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Turns a name formed the DOS way ("..\\MWORK\\M0001.TXT") into a Linux path:
// every backslash becomes a slash, and each component that does not exist with
// its exact spelling is replaced by an existing entry of the same directory
// that differs from it only in the case of ASCII letters. Host files copied
// from DOS keep their upper-case names while configuration may spell them in
// any case. A component that matches nothing keeps its spelling (and so does
// everything after it), so new files are created as named.
std::string nativePath(std::string_view dosName);

}  // namespace platform
