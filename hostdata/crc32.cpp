#include "hostdata/crc32.h"

#include <array>

namespace hostdata {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> TABLE = makeTable();
static_assert(TABLE[1] == 0x77073096u && TABLE[255] == 0x2D02EF8Du);

}  // namespace

std::uint32_t crc32String(const char* text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    crc = (crc >> 8) ^ TABLE[(crc ^ *p) & 0xFF];
  }
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t crc32Buffer(const void* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ TABLE[(crc ^ p[i]) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace hostdata
