#include "doorkit/status_line.h"

namespace doorkit {

// The status line's layouts arrive with the sysop keys; until then the rows
// stay as the screen code leaves them.
void drawStatusLine() {}

}  // namespace doorkit
