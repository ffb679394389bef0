// The outside programs of a build and the storing of its packet: unpacking
// the packet still waiting for an account (PKUNZIP.EXE), archiving the new
// one (pkzip), and putting the archive into the hub directory so that the
// door never sees half of it.
//
// The archivers run behind a blank full-screen window. On a terminal they
// get the terminal for their own output (the progress screen is drawn again
// afterwards); in a headless run their output goes to standard error, so the
// job log on standard output keeps only the builder's own lines.
#pragma once

#include <string>

namespace builder {

// What a child program came to.
struct ChildResult {
  bool started = false;  // false: the program was not found or did not start
  int exitCode = -1;     // its exit code when it started
  bool succeeded() const { return started && exitCode == 0; }
};

// Runs `program` (a DOS-style name, looked up along PATH) with `arguments`
// (split on blanks) in the current directory, behind the child-program
// window, and waits for it.
ChildResult runArchiver(const std::string& program, const std::string& arguments);

// Unpacks `packet` (the waiting packet, e.g. "..\\1234ABCD.QWK") into the
// current directory with PKUNZIP.EXE.
ChildResult unpackPacket(const std::string& packet);

// Puts every file of the current directory into `archive` with pkzip
// (the caller checks that the archive is there: an exit code is only the
// archiver's word).
ChildResult archivePacket(const std::string& archive);

// Copies `archive` to `destination` through a temporary file beside the
// destination that is renamed over it once every byte is there. False when
// that fails; the destination then keeps what it held before.
bool storePacket(const std::string& archive, const std::string& destination);

}  // namespace builder
