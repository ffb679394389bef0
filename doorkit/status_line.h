// The sysop's status line on local rows 24 and 25.
#pragma once

namespace doorkit {

// Redraws the status line (local only; the caller never sees it).
void drawStatusLine();

}  // namespace doorkit
