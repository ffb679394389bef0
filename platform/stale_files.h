// Leftovers of killed runs: the private files and directories that the
// programs and the wrappers they start make in their work directories (a
// de-archiver's private directory, a transfer's staging directory, the
// temporary file of a whole-file replacement). A run that ends removes its
// own; one killed leaves them, and the next run sweeps them at its start.
//
// Only entries proven stale go. A private name carries its owner's process
// id, and its owner holds a lock on it (flock on the entry, or the sharing
// locks of openStream on a file) while it works; the lock goes to children
// that inherit it, so a de-archiver still writing after its wrapper died
// keeps its directory. An entry is stale when the process its name names is
// gone and nobody holds a lock on it; an entry whose name carries no id (an
// earlier version's) when nobody holds a lock on it. So a node never removes
// what another node's live run is using.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True while a process with this id exists, whoever owns it; false when the
// system says there is none, or only its exit status is left (a process
// that ended and is not reaped yet). Ids of 0 and below name no process.
bool processExists(long processId);
// This process's id, for the private names it gives its own entries.
long ownProcessId();

// Which entries of a directory are private leftovers.
struct LeftoverNames {
  // Programs whose private entries are named ".<program>.<process id>.<any>"
  // (files, or directories removed whole); ".<program>.<any>" without an id
  // are from versions that did not name one.
  std::vector<std::string> programs;
  // The temporary files of platform::FileReplacement.
  bool replacementTemporaries = false;
  // Earlier versions' temporary files, which carry no id: "<name>.<ext>.TMP"
  // beside the file they replaced, and "<name>.$$$", in any letter case.
  // (A lock file such as OSTREL.TMP has no inner extension and is never one.)
  bool legacyTemporaries = false;
};

// Removes the stale entries of `names` from `dosDirectory`; links are
// removed, never followed, and directories go with everything in them.
// Entries that cannot be removed stay for the next sweep. Returns how many
// entries were removed.
std::size_t sweepLeftovers(std::string_view dosDirectory, const LeftoverNames& names);

// Removes the directory `dosDirectory` with everything in it, never
// following a link: a program's own private directory once it is done with
// it. A link of that name is removed itself. False when anything stays.
bool removePrivateDirectory(std::string_view dosDirectory);

}  // namespace platform
