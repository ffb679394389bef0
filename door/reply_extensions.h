// What a reply says beyond its 25-character QWK header: the whole To, From
// and Subject, the message it answers and its character set, from the
// kludge lines at the very top of its text (hub/qwke.h) and from its section
// in the reply packet's HEADERS.DAT (hub/headers_file.h).
//
// - A whole field counts only where the header's field is its first 25
//   characters (a line that does not continue the header is text). It is
//   trimmed and capitalised like a header field and cut to what the board
//   stores (30 characters for names, 40 for subjects). HEADERS.DAT comes
//   before a kludge line.
// - A whole From goes through the author test like the header's From: a
//   reply from a longer name than the caller's is refused as from somebody
//   else.
// - In-Reply-To, where it is one of our Message-IDs for a message of the
//   reply's conference, gives the reference when the header's is blank or
//   0.
// - "Utf8: true" or a "CHRS: UTF-8" line marks the reply as UTF-8: its
//   fields and text are converted to the board's character set before the
//   author test, the duplicate test and storage. An unmarked reply keeps
//   its bytes (CP437 line art can look like UTF-8, so nothing is guessed).
//
// A plain reply (no such lines, no section) comes out exactly as its
// header says.
#pragma once

#include "door/reply_intake.h"

namespace door {

// Reads the reply packet's HEADERS.DAT (in any letter case, a regular file,
// its first 4 MB) from the current directory for the replies that follow;
// a packet without one has no sections.
void loadReplyHeaders();
void forgetReplyHeaders();

// Fills from, to, subject, reference, textSkip and utf8 of `reply` from its
// header block, the top of its text and its HEADERS.DAT section. `reply`'s
// raw header, conference and blocks must be set.
void readReplyFields(ReplyHeader& reply, ReplyFile& replyFile);

}  // namespace door
