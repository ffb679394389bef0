#include "hostdata/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace hostdata {

// zlib's crc32 is this CRC-32 (same polynomial, start value and final
// inversion) and reads several bytes a step; the hub hashes every message
// text it packs or imports, so the table look-up per byte was a fifth of a
// build's scan.
std::uint32_t crc32Buffer(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const Bytef*>(data);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib counts in uInt; a longer buffer goes in pieces.
  while (length > 0) {
    const std::size_t piece = std::min<std::size_t>(length, std::numeric_limits<uInt>::max());
    crc = ::crc32(crc, bytes, static_cast<uInt>(piece));
    bytes += piece;
    length -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t crc32String(const char* text) {
  return crc32Buffer(text, std::strlen(text));
}

}  // namespace hostdata
