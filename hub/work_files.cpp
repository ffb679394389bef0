/*
 * Copies files through shared, deny-write streams in COPY_BLOCK pieces with locked reads and
 * writes. It finds and reads packet members in the current work directory, keeping only whole
 * lines where a text is cut at a limit. It also empties that directory and sweeps stale entries
 * through platform::sweepLeftovers with a list of program names chosen per directory kind.
 */
#include "hub/work_files.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "hostdata/shared_file.h"
#include "hostdata/text_helpers.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/stale_files.h"

namespace hub {

namespace {

bool copyStream(std::FILE* in, std::FILE* out) {
  std::vector<std::uint8_t> block(COPY_BLOCK);
  // The length is taken once, before copying. A source that shrinks meanwhile makes a read come up
  // short and the copy fail; bytes added later are not copied.
  std::uint64_t remaining = platform::streamFileLength(in);
  bool ok = true;
  while (ok && remaining > 0) {
    // Each piece is COPY_BLOCK bytes or the rest. For example, 100000 bytes go as 61440 and then
    // 38560.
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
  // A failed close of the destination also makes the copy fail. The source's close result is
  // ignored.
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

std::string findWorkFile(std::string_view name) {
  // The first name in listing order that matches ignoring case is taken, so with two files
  // differing only in case the listing order decides.
  for (const std::string& entry : platform::listOrdinaryFiles(".")) {
    if (hostdata::equalIgnoringCase(entry, name)) return entry;
  }
  return "";
}

bool readWorkFile(const std::string& name, std::size_t limit, std::string& bytes) {
  bytes.clear();
  std::FILE* in = platform::openStream(name, "rb", platform::SHARE_NOT_SHARED);
  if (in == nullptr) return false;
  const std::uint64_t length = platform::streamFileLength(in);
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, limit)));
  // An empty file, or a limit of 0, counts as read with nothing to read.
  const bool read = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
  platform::closeStream(in);
  if (!read) bytes.clear();
  return read;
}

bool readWorkLines(const std::string& name, std::size_t limit, std::string& text) {
  // One byte past the limit tells whether the limit fell on a line end.
  if (!readWorkFile(name, limit + 1, text)) return false;
  if (text.size() <= limit) return true;
  // For example, with limit 10 and "AB\nCDEFGHIJ…", the byte at index 10 is 'J'. The text is cut
  // to 10 bytes and then back to "AB\n"; without any CR or LF it becomes "".
  const bool endsThere = text[limit] == '\r' || text[limit] == '\n';
  text.resize(limit);
  if (!endsThere) {
    const std::size_t lastEnd = text.find_last_of("\r\n");
    text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
  }
  return true;
}

void clearWorkDirectory() {
  for (const std::string& name : platform::listOrdinaryFiles(".")) platform::removeFile(name);
}

void sweepLeftovers(const std::string& directory) {
  platform::LeftoverNames names;
  // The programs of bin/ name their private entries ".<program>.<pid>.*",
  // and so does the builder its accounts' work directories in TEMP.
  names.programs = {"pkunzip", "pkzip", "hslink", "ostrel"};
  // These two flags also remove the temporaries of whole-file replacements and earlier versions'
  // "*.*.TMP" and "*.$$$" files.
  names.replacementTemporaries = true;
  names.legacyTemporaries = true;
  platform::sweepLeftovers(directory, names);
}

void sweepExchangeFolder(const std::string& directory) {
  platform::LeftoverNames names;
  // Only the transfer program's names are swept here, with neither temporary flag set.
  names.programs = {"hslink"};
  platform::sweepLeftovers(directory, names);
}

}  // namespace hub
