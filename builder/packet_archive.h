// The outside programs of a build and the storing of its packet: unpacking
// the packet still waiting for an account (PKUNZIP.EXE), archiving the new
// one (pkzip), and putting the archive into the hub directory so that the
// door never sees half of it.
//
// The unpacking is waited for, behind a blank full-screen window: on a
// terminal the de-archiver gets the terminal for its own output (the
// progress screen is drawn again afterwards); in a headless run its output
// goes to standard error, so the job log on standard output keeps only the
// builder's own lines. The archiver runs while the builder goes on with the
// next account; the screen stays the builder's, and what the archiver prints
// goes where the builder says.
#pragma once

#include <string>
#include <vector>

#include "platform/child_process.h"

namespace builder {

// What a child program came to.
struct ChildResult {
  bool started = false;  // false: the program was not found or did not start
  int exitCode = -1;     // its exit code when it started
  bool succeeded() const { return started && exitCode == 0; }
};

// Runs `program` (a DOS-style name, looked up along PATH) with `arguments`
// (each one argument as it stands, blanks and all) in the current
// directory, behind the child-program window, and waits for it.
ChildResult runArchiver(const std::string& program, const std::vector<std::string>& arguments);

// Unpacks `packet` (the waiting packet, named from the hub directory) into
// the current directory with PKUNZIP.EXE.
ChildResult unpackPacket(const std::string& packet);

// Starts pkzip putting every file of the current directory into `archive`
// (a name in that directory), without waiting for it; its standard output
// and error go to the descriptor `output`. False when pkzip could not be
// started.
bool startArchive(platform::BackgroundChild& archiver, const std::string& archive, int output);
// What a started archiver came to, once it has ended (the caller checks
// that the archive is there: an exit code is only the archiver's word).
ChildResult archiveResult(const platform::BackgroundChild& archiver);

// Copies `archive` to `destination` through a temporary file beside the
// destination that is renamed over it once every byte is there. False when
// that fails; the destination then keeps what it held before.
bool storePacket(const std::string& archive, const std::string& destination);

}  // namespace builder
