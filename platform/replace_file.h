// Replacing a file whole, so that no reader ever sees half of it and a crash
// leaves either the old file or the new one: the new contents go to a
// temporary file beside the target, which is flushed and synced to the disk,
// renamed over the target, and the directory synced. A replacement that is
// not committed (a failure, an early return, the program's exit) removes its
// temporary file; one left by a killed program carries its process id in its
// name, so the next run can tell it is stale.
//
// Temporary files are named ".<target's name>.<process id>.tmp" in the
// target's directory: hidden, so the archivers and directory listings of the
// programs pass them over, and recognisable, so they can be swept.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// The temporary name beside `nativeTarget` for process `processId`.
std::string temporaryNameFor(std::string_view nativeTarget, long processId);

// True for a name made by temporaryNameFor (any process); `processId` then
// receives the process id it carries.
bool isTemporaryName(std::string_view fileName, long& processId);

class FileReplacement {
 public:
  // Creates the temporary file for `target` (a DOS-style name) with a stdio
  // mode: "wb" for bytes, "wt" for a DOS text file. ready() tells whether it
  // could be made.
  explicit FileReplacement(std::string_view target, const char* mode = "wb");
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool ready() const { return stream_ != nullptr; }
  // The temporary file's stream, written through the platform's writeStream.
  std::FILE* stream() const { return stream_; }
  // Writes `bytes` to the temporary file; false when that failed (the
  // replacement then cannot be committed).
  bool write(std::string_view bytes);
  // Flushes and syncs the temporary file, renames it over the target and
  // syncs the directory. False when any step failed: the target then holds
  // what it held before, and the temporary file is gone.
  bool commit();
  // Drops the temporary file; the target is untouched.
  void rollback();

 private:
  std::string target_;     // native path of the target
  std::string temporary_;  // native path of the temporary file
  std::FILE* stream_ = nullptr;
  bool failed_ = false;
};

// The whole new contents at once.
bool replaceFile(std::string_view target, std::string_view contents, const char* mode = "wb");

}  // namespace platform
