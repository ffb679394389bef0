// The sysop's status line on local rows 24 and 25.
#pragma once

namespace doorkit {

// Redraws the status line (local only; the caller never sees it).
void drawStatusLine();

// Switches between the caller summary and the list of sysop keys; the choice
// holds for the rest of the run.
void toggleStatusHelp();
bool statusHelpShown();

}  // namespace doorkit
