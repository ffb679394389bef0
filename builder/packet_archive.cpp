/*
 * Runs the outside archivers and stores the finished packet. The de-archiver is run and waited
 * for, while startArchive launches pkzip in the background for the caller to wait on before
 * reading archiveResult. storePacket hands the copy to a file replacement that is committed last.
 */
#include "builder/packet_archive.h"

#include "builder/progress_screen.h"
#include "hub/work_files.h"
#include "platform/child_process.h"
#include "platform/directories.h"
#include "platform/replace_file.h"
#include "platform/video.h"

namespace builder {
namespace {

// The builder's own standard error, where a headless run sends what the
// de-archiver prints.
constexpr int STANDARD_ERROR = 2;

}  // namespace

ChildResult runArchiver(const std::string& program, const std::vector<std::string>& arguments) {
  ChildResult result;
  // An empty path skips the run but still opens and closes the window, leaving the default result
  // (not started, exit code -1).
  const std::string path = platform::findProgram(program);

  TextWindow childWindow;
  childWindow.open(1, 1, platform::SCREEN_ROWS, platform::SCREEN_COLUMNS, 0x0F, FRAME_NONE);
  platform::ChildStreams streams;
  streams.input = platform::CHILD_NULL;
  if (screenOnTerminal()) {
    // The child writes on the terminal itself; the screen is drawn again at
    // the next refresh.
    refreshScreen();
    platform::suspendLocalTerminal();
  } else {
    streams.output = STANDARD_ERROR;
  }
  if (!path.empty()) {
    result.exitCode = platform::runChild(path, arguments, streams);
    // A runChild value of -1 counts as not started, so succeeded() is false even though exitCode
    // was set.
    result.started = result.exitCode != -1;
  }
  childWindow.close();
  refreshScreen();
  return result;
}

ChildResult unpackPacket(const std::string& packet) {
  return runArchiver("PKUNZIP.EXE", {packet});
}

bool startArchive(platform::BackgroundChild& archiver, const std::string& archive, int output) {
  const std::string path = platform::findProgram("pkzip");
  if (path.empty()) return false;
  platform::ChildStreams streams;
  streams.input = platform::CHILD_NULL;
  streams.output = output;
  streams.error = output;
  return archiver.start(path, {archive, "*.*"}, streams);
}

ChildResult archiveResult(const platform::BackgroundChild& archiver) {
  ChildResult result;
  // A process id of 0 or below is taken to mean start never succeeded.
  result.started = archiver.processId() > 0;
  result.exitCode = archiver.exitCode();
  return result;
}

bool storePacket(const std::string& archive, const std::string& destination) {
  platform::FileReplacement stored(destination);
  // Short-circuit order means commit runs only after a ready replacement received the whole copy;
  // any earlier false leaves destination untouched.
  return stored.ready() && hub::copyInto(archive, stored.stream()) && stored.commit();
}

}  // namespace builder
