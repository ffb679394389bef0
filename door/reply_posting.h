// Each reply the intake hands on: who may put it where, what the caller and
// the sysop are shown, and storing an accepted reply as an ordinary host
// message (text record, header record, index entry, counters, the replied
// mark and the callers log).
#pragma once

#include <cstdint>

#include "door/reply_intake.h"
#include "hostdata/system_tables.h"

namespace door {

// The caller whose replies are imported. The name and alias keys are the
// CRC-32 of the caller's record's name and alias; a reply is the caller's own
// when its From has one of them (the alias only where aliases are allowed),
// or when its From is the first 25 characters (all a QWK header holds) of a
// longer name or alias of the caller's, which is then stored whole.
struct ImportingCaller {
  long userNumber = -1;
  std::uint32_t nameKey = 0;
  std::uint32_t aliasKey = 0;
  bool hasAlias = false;
};

// Starts and ends one import's posting. Between the two, a conference's
// header and index files stay open from one reply to the next reply into the
// same conference, and the callers log stays open; endReplyPosting closes
// them.
void beginReplyPosting(const ImportingCaller& caller);
void endReplyPosting();

// Conference `conference`'s record for the verdicts on its replies: read,
// under its lock, for the first reply into it in an import, then kept and
// brought up to date by the door's own locked reads of it (every post reads
// and writes the whole record to raise highMessage). The verdicts use its
// settings (levels, flags, name), which the board's sysop alone changes;
// highMessage in it may be behind, and whatever needs the highest number
// reads the record afresh (the control messages do).
const hostdata::ConferenceRecord& conferenceForVerdicts(long conference);

// How one reply went, for the import's loop.
struct ReplyOutcome {
  bool posted = false;  // it became a board message
  // The message of a write failure (a full disk, an I/O error, a lock that
  // stayed refused) that must end the import here, shown on the screen
  // already; nullptr when the import goes on. With `posted` the failure came
  // after the reply was posted (its counters, its replied mark); without, the
  // reply's partial records were taken back.
  const char* failure = nullptr;
  // The verdict went against it (not the caller's, no right to post there)
  // or it was a duplicate: for the sysop's count of refused replies.
  bool refused = false;
  // Of the refused: a duplicate of a message the board holds.
  bool duplicate = false;
};

// Decides on one reply to `conference` (conferenceForVerdicts), shows the
// verdict and the reply's From, To and Subject, and hands an
// accepted reply to the control messages or to postReply.
ReplyOutcome processReply(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference,
                          ReplyFile& replyFile);

// A change the caller's reader asks for by other means than a control
// message (TODOOR.EXT), put as the control message that makes it (To the
// hub, the command as Subject, From the caller): the same verdict, the same
// screen lines and, when the caller may post into the conference, the same
// command.
void processControlRequest(const ReplyHeader& request,
                           const hostdata::ConferenceRecord& conference);

// Stores one accepted reply unless its text is a duplicate. The conference's
// text file is held deny-write from before the message is numbered until its
// header record and index entry are appended and the replied mark is set, so
// doors posting into one conference at once keep one record per message, in
// number order.
//
// The reply counts as posted once its header record and index entry are
// written, and its key goes into the duplicate table's journal then (see
// hub/dupe_table.h). A write that fails before that point takes the reply's
// partial records back while the door still holds the conference: the text
// file and the header and index files are cut back to where they were, and
// the number is given back, so the header count, the index count and
// highMessage agree. Where a cut fails, what stays is what a killed door
// leaves, which the next poster completes.
ReplyOutcome postReply(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference,
                       ReplyFile& replyFile);
// Appends one formatted line to the node's NWORK\CALLERS.LOG (at most 1023
// characters). A log that cannot be opened loses the line; nothing is shown.
void appendCallersLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace door
