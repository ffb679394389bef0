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
// when its From has one of them (the alias only where aliases are allowed).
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

// Decides on one reply to `conference` (the conference's record as just
// read), shows the verdict and the reply's From, To and Subject, and hands an
// accepted reply to the control messages or to postReply.
void processReply(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference,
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
void postReply(const ReplyHeader& reply, const hostdata::ConferenceRecord& conference,
               ReplyFile& replyFile);

// Appends one formatted line to the node's NWORK\CALLERS.LOG (at most 1023
// characters). A log that cannot be opened loses the line; nothing is shown.
void appendCallersLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace door
