// A minimal ZIP writer for tests: stored members with any name and any Unix
// file type, so hostile archives (path names, links, FIFOs) can be made
// without an archiver that would refuse them; and bombs, members of many
// zeros deflated, whose headers may give any size.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostdata/crc32.h"

namespace bin_testing {

struct ZipMember {
  std::string name;
  std::string data;              // a link's target for a symbolic link
  std::uint32_t mode = 0100644;  // Unix type and permission bits
  // When above 0, the member is this many zero bytes, deflated (and `data`
  // is not used). Its CRC is left 0: unzip compares it only after writing
  // the whole member, which a bomb is never allowed to reach.
  std::uint32_t zeros = 0;
  // When 0 or more, the size the headers announce instead of the true one.
  std::int64_t listedSize = -1;
};

// A member of `zeros` zero bytes, deflated, whose headers announce
// `listedSize` bytes when that is 0 or more.
inline ZipMember zeroBomb(std::string name, std::uint32_t zeros, std::int64_t listedSize = -1) {
  ZipMember member{std::move(name), "", 0100644};
  member.zeros = zeros;
  member.listedSize = listedSize;
  return member;
}

// `count` zero bytes as one deflate block with the fixed codes: a literal
// zero, then copies of 258 bytes at distance 1 (13 bits each), then the rest
// as literals. 1 GiB takes some 6.8 MB.
inline std::string deflatedZeros(std::uint32_t count) {
  std::string out;
  std::uint32_t bits = 0;
  int used = 0;
  auto put = [&](std::uint32_t value, int width) {  // least significant bit first
    bits |= value << used;
    used += width;
    while (used >= 8) {
      out += static_cast<char>(bits & 0xff);
      bits >>= 8;
      used -= 8;
    }
  };
  // Huffman codes go most significant bit first.
  auto code = [&](std::uint32_t value, int width) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < width; ++i) reversed |= ((value >> i) & 1u) << (width - 1 - i);
    put(reversed, width);
  };
  put(1, 1);  // the last block
  put(1, 2);  // fixed codes
  std::uint32_t left = count;
  if (left > 0) {
    code(0x30, 8);  // literal 0
    --left;
  }
  for (; left >= 258; left -= 258) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block
  if (used > 0) out += static_cast<char>(bits & 0xff);
  return out;
}

inline std::string zipArchive(const std::vector<ZipMember>& members) {
  std::string archive;
  std::string directory;
  auto put16 = [](std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
  };
  auto put32 = [&](std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
  };
  for (const ZipMember& member : members) {
    const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
    const bool bomb = member.zeros > 0;
    const std::string stored = bomb ? deflatedZeros(member.zeros) : member.data;
    const std::uint32_t crc = bomb ? 0 : hostdata::crc32Buffer(stored.data(), stored.size());
    const std::uint32_t packed = static_cast<std::uint32_t>(stored.size());
    const std::uint32_t size = member.listedSize >= 0
                                   ? static_cast<std::uint32_t>(member.listedSize)
                                   : (bomb ? member.zeros : packed);
    const std::uint32_t method = bomb ? 8 : 0;
    const std::uint32_t version = bomb ? 20 : 10;
    const std::uint32_t nameLength = static_cast<std::uint32_t>(member.name.size());
    put32(archive, 0x04034b50);
    put16(archive, version);  // version needed
    put16(archive, 0);        // flags
    put16(archive, method);
    put16(archive, 0);     // time
    put16(archive, 0x21);  // 1 January 1980
    put32(archive, crc);
    put32(archive, packed);
    put32(archive, size);
    put16(archive, nameLength);
    put16(archive, 0);
    archive += member.name;
    archive += stored;

    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | 30);  // made on Unix: the mode below counts
    put16(directory, version);
    put16(directory, 0);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, packed);
    put32(directory, size);
    put16(directory, nameLength);
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, member.mode << 16);
    put32(directory, offset);
    directory += member.name;
  }
  const std::uint32_t directoryOffset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<std::uint32_t>(members.size()));
  put16(archive, static_cast<std::uint32_t>(members.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directoryOffset);
  put16(archive, 0);
  return archive;
}

}  // namespace bin_testing
