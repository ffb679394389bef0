// A minimal ZIP writer for tests: stored members with any name and any Unix
// file type, so hostile archives (path names, links, FIFOs) can be made
// without an archiver that would refuse them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostdata/crc32.h"

namespace bin_testing {

struct ZipMember {
  std::string name;
  std::string data;              // a link's target for a symbolic link
  std::uint32_t mode = 0100644;  // Unix type and permission bits
};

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
    const std::uint32_t crc = hostdata::crc32Buffer(member.data.data(), member.data.size());
    const std::uint32_t size = static_cast<std::uint32_t>(member.data.size());
    const std::uint32_t nameLength = static_cast<std::uint32_t>(member.name.size());
    put32(archive, 0x04034b50);
    put16(archive, 10);    // version needed
    put16(archive, 0);     // flags
    put16(archive, 0);     // stored
    put16(archive, 0);     // time
    put16(archive, 0x21);  // 1 January 1980
    put32(archive, crc);
    put32(archive, size);
    put32(archive, size);
    put16(archive, nameLength);
    put16(archive, 0);
    archive += member.name;
    archive += member.data;

    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | 30);  // made on Unix: the mode below counts
    put16(directory, 10);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, size);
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
