// Little-endian integers and NUL-terminated texts inside fixed-layout records.
//
// Every host record is kept as its bytes; these helpers read and write the
// named fields in place, so the bytes nobody names are written back exactly as
// they were read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace hostdata {

inline std::uint16_t getU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::int16_t getI16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(getU16(p));
}
inline std::uint32_t getU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::int32_t getI32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(getU32(p));
}

inline void putU16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void putI16(std::uint8_t* p, std::int16_t value) {
  putU16(p, static_cast<std::uint16_t>(value));
}
inline void putU32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void putI32(std::uint8_t* p, std::int32_t value) {
  putU32(p, static_cast<std::uint32_t>(value));
}

// The text of a NUL-terminated field of `width` bytes (all of it when no NUL
// is found, so a damaged record never reads past its field).
inline std::string getText(const std::uint8_t* field, std::size_t width) {
  const void* nul = std::memchr(field, 0, width);
  std::size_t length = nul != nullptr
                           ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field)
                           : width;
  return std::string(reinterpret_cast<const char*>(field), length);
}

// Stores at most width - 1 characters of `text` and a NUL. The bytes after the
// NUL are left as they were.
inline void putText(std::uint8_t* field, std::size_t width, std::string_view text) {
  if (width == 0) return;
  std::size_t length = text.size() < width - 1 ? text.size() : width - 1;
  std::memcpy(field, text.data(), length);
  field[length] = 0;
}

}  // namespace hostdata
