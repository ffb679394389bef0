// What each of the hub's programs (varnok, ostrel, hubtool) does first: puts
// the directory of its outside programs (hslink, pkzip, pkunzip) in front of
// PATH, so the programs find them with no PATH set up by the sysop, and takes
// the hub's settings file (varnok.conf, see hub_settings.h) in the directory
// it starts in.
#pragma once

#include <string>
#include <string_view>

namespace hub {

// The directory that holds the outside programs:
// - VARNOK_LIBEXEC when it is set (set empty: none, PATH alone is searched;
//   a test or a sysop that puts programs of its own on PATH says so);
// - else the installed one beside the program, <prefix>/libexec/varnok for
//   <prefix>/bin/<program> (the build tree has the same layout, its
//   libexec/varnok leading to the repository's bin/);
// - "" when there is none.
std::string outsideProgramsDirectory();

// Where a program's notes on its settings file go.
enum class SettingsNotes {
  STANDARD_ERROR,  // ostrel and hubtool
  DOOR,            // varnok: standard error unless it carries the caller's link,
                   // and VARNOK.LOG in any case, for the sysop to find later
};

// The program's start: the outside programs' directory first on PATH, then
// the settings file taken, each bad line of it told as
// "<program>: varnok.conf line N: ...".
void startHubProgram(std::string_view program, SettingsNotes notes);

}  // namespace hub
