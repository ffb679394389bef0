// The sysop's status line on local rows 24 and 25.
#pragma once

#include <string_view>

namespace doorkit {

// Redraws the status line (local only; the caller never sees it).
void drawStatusLine();
// Shows two rows of the door's own text (PC characters, cut at the row's
// end) in place of the caller summary or the key list, until drawStatusLine
// draws the status line again: a child program's progress, say.
void drawStatusText(std::string_view first, std::string_view second);

// Switches between the caller summary and the list of sysop keys; the choice
// holds for the rest of the run.
void toggleStatusHelp();
bool statusHelpShown();

}  // namespace doorkit
