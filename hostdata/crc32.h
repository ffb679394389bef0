// CRC-32 (the reflected 0xEDB88320 polynomial of zlib and PKZIP), the key of
// user indexes, message index entries, packet names and duplicate tables.
// Names are hashed exactly as stored: "abc" and "ABC" give different keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostdata {

// CRC-32 of a NUL-terminated string, the NUL not included.
std::uint32_t crc32String(const char* text);

// CRC-32 of `length` bytes; 0 for no bytes.
std::uint32_t crc32Buffer(const void* data, std::size_t length);

}  // namespace hostdata
