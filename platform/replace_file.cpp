#include "platform/replace_file.h"

#include <unistd.h>

#include <cstdlib>
#include <set>

#include "platform/file_system.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace platform {
namespace {

constexpr std::string_view SUFFIX = ".tmp";

// The temporary files of replacements not yet committed or rolled back; they
// go at exit. Never destroyed, so the exit handler still finds it.
std::set<std::string>& pendingFiles = *new std::set<std::string>;

void removePendingFiles() {
  // The system's own calls: a test's file system may be gone by now.
  for (const std::string& file : pendingFiles) systemFileSystem().remove(file);
  pendingFiles.clear();
}

void watchAtExit(const std::string& file) {
  static const bool registered = std::atexit(removePendingFiles) == 0;
  (void)registered;
  pendingFiles.insert(file);
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string temporaryNameFor(std::string_view nativeTarget, long processId) {
  const std::size_t slash = nativeTarget.find_last_of('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : nativeTarget.substr(0, slash + 1);
  const std::string_view name =
      slash == std::string_view::npos ? nativeTarget : nativeTarget.substr(slash + 1);
  return std::string(directory) + "." + std::string(name) + "." + std::to_string(processId) +
         std::string(SUFFIX);
}

bool isTemporaryName(std::string_view fileName, long& processId) {
  if (fileName.size() < 2 + SUFFIX.size() || fileName[0] != '.' || !fileName.ends_with(SUFFIX)) {
    return false;
  }
  const std::string_view stem = fileName.substr(1, fileName.size() - 1 - SUFFIX.size());
  const std::size_t dot = stem.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == stem.size()) return false;
  long value = 0;
  for (char c : stem.substr(dot + 1)) {
    if (c < '0' || c > '9' || value > 100000000) return false;
    value = value * 10 + (c - '0');
  }
  processId = value;
  return true;
}

FileReplacement::FileReplacement(std::string_view target, const char* mode)
    : target_(nativePath(target)), temporary_(temporaryNameFor(target_, ::getpid())) {
  // One replacement of a target at a time in a process.
  if (pendingFiles.count(temporary_) != 0) return;
  const std::string exclusive = std::string(mode) + "x";
  for (int attempt = 0; attempt < 2 && stream_ == nullptr; ++attempt) {
    OpenError error = OpenError::NONE;
    stream_ = openStream(temporary_, exclusive.c_str(), SHARE_DENY_WRITE, &error);
    if (error != OpenError::ALREADY_EXISTS) break;
    // Left by an earlier process that had our id: nobody's file now.
    fileSystem().remove(temporary_);
  }
  if (stream_ != nullptr) watchAtExit(temporary_);
}

FileReplacement::~FileReplacement() {
  rollback();
}

bool FileReplacement::write(std::string_view bytes) {
  if (stream_ == nullptr || failed_) return false;
  if (!writeStream(stream_, bytes)) failed_ = true;
  return !failed_;
}

bool FileReplacement::commit() {
  if (stream_ == nullptr || failed_) {
    rollback();
    return false;
  }
  const bool synced = syncStream(stream_);
  const bool closed = closeStream(stream_);
  stream_ = nullptr;
  if (!synced || !closed || !fileSystem().rename(temporary_, target_)) {
    rollback();
    return false;
  }
  pendingFiles.erase(temporary_);
  temporary_.clear();
  // The rename is the commit: the new file is in place whatever the
  // directory's sync says, and a reader finds it.
  fileSystem().syncDirectory(directoryOf(target_));
  return true;
}

void FileReplacement::rollback() {
  if (stream_ != nullptr) closeStream(stream_);
  stream_ = nullptr;
  if (temporary_.empty() || pendingFiles.erase(temporary_) == 0) return;
  fileSystem().remove(temporary_);
  temporary_.clear();
}

bool replaceFile(std::string_view target, std::string_view contents, const char* mode) {
  FileReplacement replacement(target, mode);
  return replacement.write(contents) && replacement.commit();
}

}  // namespace platform
