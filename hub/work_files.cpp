#include "hub/work_files.h"

#include <cstdio>
#include <vector>

#include "hostdata/shared_file.h"
#include "platform/directories.h"

namespace hub {

bool copyFile(const std::string& source, const std::string& destination) {
  std::vector<std::uint8_t> block(COPY_BLOCK);
  std::FILE* in = hostdata::openShared(source, "rb", hostdata::SHARE_DENY_WRITE);
  if (in == nullptr) return false;
  std::FILE* out = hostdata::openShared(destination, "wb", hostdata::SHARE_DENY_WRITE);
  if (out == nullptr) {
    std::fclose(in);
    return false;
  }
  std::uint64_t remaining = platform::streamFileLength(in);
  bool ok = true;
  while (ok && remaining > 0) {
    std::size_t piece = remaining < COPY_BLOCK ? static_cast<std::size_t>(remaining) : COPY_BLOCK;
    ok = hostdata::lockedRead(block.data(), piece, 1, in) == 1 &&
         hostdata::lockedWrite(block.data(), piece, 1, out) == 1;
    remaining -= piece;
  }
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

void clearWorkDirectory() {
  for (const std::string& name : platform::listOrdinaryFiles(".")) platform::removeFile(name);
}

}  // namespace hub
