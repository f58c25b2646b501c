// messages.h - how the library talks to the user: leveled messages and listings.
//
// A message carries a level word: the low bits are the severity, two flag bits
// ride on top (MSG_DIALOG, MSG_URGENT). Messages go to standard error, else to
// standard output when standard error has no descriptor, else - once some
// message has carried MSG_DIALOG - to a task-modal message box captioned with
// the program name. Listings go to standard output.
#ifndef VEXMKS_CORE_MESSAGES_H
#define VEXMKS_CORE_MESSAGES_H

namespace vexmks {

// Severities (the low bits of the level word).
constexpr int MSG_PLAIN = 0;        // plain output: echo and listing lines, usage of ifvar
constexpr int MSG_ERROR_ICON = 1;   // error; the only value that gets the error icon
constexpr int MSG_WARNING = 2;      // usage lines and "not found" notes of commands
constexpr int MSG_ERROR = 3;        // most error texts
constexpr int MSG_STARTUP = 4;      // start-up cannot find the environment file
constexpr int MSG_DIAGNOSTIC = 5;   // stack-trace lines, mapped-file traces
// Flag bits.
constexpr int MSG_DIALOG = 0x40;    // permits message boxes from now on
constexpr int MSG_URGENT = 0x80;    // carried to the output; changes no routing

// Kinds of msgList steps.
constexpr int MSG_LIST_OPEN = 0;    // opens a listing (text null)
constexpr int MSG_LIST_ENTRY = 1;   // one entry line
constexpr int MSG_LIST_CLOSE = 2;   // the title, sent after the entries; closes the listing

// The size of the message buffers, terminating zero included. Longer
// messages are cut to 8191 characters.
constexpr int MSG_BUFFER_SIZE = 8192;

// Formats printf-style into an 8192-byte buffer, adds the level's MSG_DIALOG
// bit to the dialog switch and writes the text through msgOutput. A text that
// may hold '%' must be passed as the argument of "%s", never as the format.
void msgReport(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Writes one finished text with the given level word (see the file comment).
// Does not touch the dialog switch. A null text is written as "".
void msgOutput(int level, const char *text);

// Sends a fixed text at MSG_ERROR; the text is printed literally ('%' too).
void msgError(const char *text);

// Formats a two-argument message (for example "Parse error in file %s, line
// %d") and sends it at MSG_ERROR. Does not touch the dialog switch.
void msgErrorFormat(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// One step of a listing: every non-null text is printed as "%s\n" on
// standard output, whatever the kind; a null text prints nothing.
void msgList(int kind, const char *text);

// The dialog switch: zero until a message with MSG_DIALOG has been reported.
int msgDialogSwitch();

// Puts the module back as at load (dialog switch zero).
void msgResetForTests();

// --- newcomer: the stream messages go to
}  // namespace vexmks

#include <cstdio>

namespace vexmks {
// The stream messages are written to: standard error while it has a
// descriptor (and had one when the library was loaded), else standard
// output. *attached (when not null) tells whether that stream has one.
std::FILE *msgStream(bool *attached = nullptr);
}  // namespace vexmks

#endif
