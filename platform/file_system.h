// The file operations that can fail for want of room or by an I/O error:
// opening, writing (at the stream's position or at an offset), flushing, closing, syncing, cutting,
// renaming and removing. Every one of them goes through the installed FileSystem, the way locks go
// through RegionLocks and time through Clock, so a test can make any of them fail (a full disk, a
// failing device) at the exact step it wants to prove, and the programs' code has no second way to
// the system.
//
// Streams are the stdio streams of openStream; code outside this layer
// writes, flushes and closes them with the functions below, never with stdio
// directly. Reads need no seam: a read that fails is a damaged or missing
// file, which tests make with files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // open(2) of a native path: a descriptor, or -1 with errno set.
  virtual int openFile(const std::string& path, int flags, int permissions);
  // fwrite: the number of whole items written; errno tells why when short.
  virtual std::size_t write(std::FILE* stream, const void* data, std::size_t itemSize,
                            std::size_t count);
  // pwrite(2) of `length` bytes at `offset` of the file under a binary
  // stream with nothing buffered (the shared streams are unbuffered); the
  // stream's position stays where it was. False when they could not all be
  // written; errno tells why.
  virtual bool writeAt(std::FILE* stream, const void* data, std::size_t length,
                       std::uint64_t offset);
  // fflush; false when buffered bytes could not be written.
  virtual bool flush(std::FILE* stream);
  // fclose: the stream is gone either way; false when its last bytes could
  // not be written or the descriptor not closed.
  virtual bool close(std::FILE* stream);
  // Puts what the stream wrote on the disk (fsync), after flushing it.
  virtual bool sync(std::FILE* stream);
  // Cuts the file under the descriptor to `length` bytes.
  virtual bool truncate(int descriptor, std::uint64_t length);
  // rename(2) and unlink(2) of native paths.
  virtual bool rename(const std::string& from, const std::string& to);
  // rename(2) that never replaces: false (errno EEXIST) when `to` exists,
  // so two programs moving files to one free name cannot both succeed.
  virtual bool renameNoReplace(const std::string& from, const std::string& to);
  virtual bool remove(const std::string& path);
  // Puts the directory's entries (a rename into it) on the disk.
  virtual bool syncDirectory(const std::string& path);
};

FileSystem& systemFileSystem();
FileSystem& fileSystem();
// Installs `replacement` (nullptr restores the system's) and returns the
// previous one. The caller keeps ownership.
FileSystem* setFileSystem(FileSystem* replacement);

// The native path a stream of openStream was opened on ("" for any other
// stream), so that a FileSystem can tell the files apart.
std::string streamPath(std::FILE* stream);
// Called by openStream; closeStream forgets the stream again.
void rememberStreamPath(std::FILE* stream, std::string path);

// The installed FileSystem's operations on streams.
std::size_t writeStream(std::FILE* stream, const void* data, std::size_t itemSize,
                        std::size_t count);
// The whole text, or false.
bool writeStream(std::FILE* stream, std::string_view text);
// The installed FileSystem's writeAt (nothing to write is no failure).
bool writeStreamAt(std::FILE* stream, const void* data, std::size_t length, std::uint64_t offset);
bool flushStream(std::FILE* stream);
// Closes the stream (nullptr is no stream and no failure).
bool closeStream(std::FILE* stream);
bool syncStream(std::FILE* stream);

}  // namespace platform
