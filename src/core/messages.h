// messages.h - the library's only channel to the user: messages and listings.
//
// A level word is a severity (MSG_PLAIN ... MSG_DIAGNOSTIC) with the flags
// MSG_DIALOG and MSG_URGENT or-ed in. msgOutput picks the first attached
// stream of stderr and stdout; with neither, and boxes permitted, a box
// (msgSetCaptionSource names it). Listings always go to stdout.
#ifndef VEXMKS_CORE_MESSAGES_H
#define VEXMKS_CORE_MESSAGES_H

#include <cstdio>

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

// The message buffers, terminating zero included; longer texts are cut.
constexpr int MSG_BUFFER_SIZE = 8192;

// Formats printf-style into MSG_BUFFER_SIZE bytes, counts the level's
// MSG_DIALOG bit into the dialog switch and writes through msgOutput. A text that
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

// Where the caption of a message box comes from (null, as at load: no
// caption). The start-up installs the program name.
using MsgCaptionSource = const char *(*)();
void msgSetCaptionSource(MsgCaptionSource source);

// The dialog switch: zero until a message with MSG_DIALOG has been reported.
int msgDialogSwitch();

// Puts the module back as at load (dialog switch zero).
void msgResetForTests();

// The stream messages are written to: standard error while it has a
// descriptor (and had one when the library was loaded), else standard
// output. *attached (when not null) tells whether that stream has one.
std::FILE *msgStream(bool *attached = nullptr);
}  // namespace vexmks

#endif
