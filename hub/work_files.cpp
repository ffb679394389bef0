#include "hub/work_files.h"

#include <cstdio>
#include <vector>

#include "hostdata/shared_file.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/stale_files.h"

namespace hub {

namespace {

bool copyStream(std::FILE* in, std::FILE* out) {
  std::vector<std::uint8_t> block(COPY_BLOCK);
  std::uint64_t remaining = platform::streamFileLength(in);
  bool ok = true;
  while (ok && remaining > 0) {
    std::size_t piece = remaining < COPY_BLOCK ? static_cast<std::size_t>(remaining) : COPY_BLOCK;
    ok = hostdata::lockedRead(block.data(), piece, 1, in) == 1 &&
         hostdata::lockedWrite(block.data(), piece, 1, out) == 1;
    remaining -= piece;
  }
  return ok;
}

}  // namespace

bool copyFile(const std::string& source, const std::string& destination) {
  std::FILE* in = hostdata::openShared(source, "rb", hostdata::SHARE_DENY_WRITE);
  if (in == nullptr) return false;
  std::FILE* out = hostdata::openShared(destination, "wb", hostdata::SHARE_DENY_WRITE);
  bool ok = out != nullptr && copyStream(in, out);
  if (!platform::closeStream(out)) ok = false;
  platform::closeStream(in);
  return ok;
}

bool copyInto(const std::string& source, std::FILE* destination) {
  std::FILE* in = hostdata::openShared(source, "rb", hostdata::SHARE_DENY_WRITE);
  if (in == nullptr) return false;
  const bool ok = copyStream(in, destination);
  platform::closeStream(in);
  return ok;
}

void clearWorkDirectory() {
  for (const std::string& name : platform::listOrdinaryFiles(".")) platform::removeFile(name);
}

void sweepLeftovers(const std::string& directory) {
  platform::LeftoverNames names;
  // The programs of bin/ name their private entries ".<program>.<pid>.*".
  names.programs = {"pkunzip", "pkzip", "hslink"};
  names.replacementTemporaries = true;
  names.legacyTemporaries = true;
  platform::sweepLeftovers(directory, names);
}

void sweepExchangeFolder(const std::string& directory) {
  platform::LeftoverNames names;
  names.programs = {"hslink"};
  platform::sweepLeftovers(directory, names);
}

}  // namespace hub
