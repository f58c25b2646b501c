// report.h - the one channel every message of the unit layer goes through.
//
// A message is a format with up to two placeholders, filled from two texts
// named beforehand. It is cut to 80 characters, never printed empty, and not
// printed again while it is the last one printed.
#ifndef VEXMKS_UNITS_REPORT_H
#define VEXMKS_UNITS_REPORT_H

namespace vexmks {

// Receives each finished message (at most 80 characters). The result is
// ignored.
using UnitOutputHook = int (*)(const char *message);

// Remembers two texts (references, not copies; either may be null) for the
// placeholders of the next message.
void unitSetItems(const char *item1, const char *item2);

// Formats format with the two items (missing ones as ""), cuts the result to
// 80 characters, clears the items, and passes the message to the output hook
// unless it is empty or equals the message output last. A null format does
// nothing.
void unitReport(const char *format);

// The hook messages go to; null until the first report installs the default.
UnitOutputHook unitGetOutputHook();
void unitSetOutputHook(UnitOutputHook hook);
// The default hook: the message and a line feed on standard error; returns 0.
int unitDefaultOutputHook(const char *message);

// Forgets the last message, the items and the hook, as at load.
void unitReportResetForTests();

}  // namespace vexmks

#endif
