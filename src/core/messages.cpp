// Messages and listings: the library's only channel to the user.
#include "core/messages.h"

#include "core/observe.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>

namespace vexmks {

namespace {
struct MessageState {
    // Grows by the MSG_DIALOG bit of every reported level word and never
    // shrinks: once a message has permitted boxes, later ones may use them.
    int dialogSwitch = 0;
    MsgCaptionSource caption = nullptr;
} state;

// Whether standard error had a descriptor when the library was loaded. When
// it had none, the next file opened takes its number, and a message written
// "to standard error" would land in that file: such a process gets its
// messages on standard output for good.
const bool stderrAtLoad = plat::stderrHasDescriptor();

// vsnprintf cuts at the end of the buffer, so an overlong message is
// truncated rather than written past the buffer.
void formatInto(char *buffer, std::size_t size, const char *format, va_list args) {
    if (!format) {
        buffer[0] = '\0';
        return;
    }
    int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) buffer[0] = '\0';
}
}  // namespace

void msgReport(int level, const char *format, ...) {
    char buffer[MSG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatInto(buffer, sizeof buffer, format, args);
    va_end(args);
    // Saturates instead of wrapping, so the switch can never return to zero.
    if ((level & MSG_DIALOG) && state.dialogSwitch <= 0x7fffffff - MSG_DIALOG)
        state.dialogSwitch += MSG_DIALOG;
    msgOutput(level, buffer);
}

std::FILE *msgStream(bool *attached) {
    bool errAttached = stderrAtLoad && plat::stderrHasDescriptor();
    if (attached) *attached = errAttached || plat::stdoutHasDescriptor();
    return errAttached ? stderr : stdout;
}

void msgOutput(int level, const char *text) {
    if (!text) text = "";
    if (MessageObserver watch = msgObserver())
        if (watch(level, text)) return;
    bool attached = false;
    FILE *stream = msgStream(&attached);
    if (attached || state.dialogSwitch == 0) {
        // With neither stream attached and no permission for a box, this
        // write goes nowhere; nothing else can be done with the message.
        std::fprintf(stream, "%s\n", text);
        std::fflush(stream);
        return;
    }
    const char *caption = state.caption ? state.caption() : nullptr;
    plat::showMessageBox(caption ? caption : "", text, level);
}

void msgError(const char *text) {
    msgOutput(MSG_ERROR, text);
}

void msgErrorFormat(const char *format, ...) {
    char buffer[MSG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatInto(buffer, sizeof buffer, format, args);
    va_end(args);
    msgOutput(MSG_ERROR, buffer);
}

void msgList(int kind, const char *text) {
    (void)kind;   // the kind frames the listing for the caller; output is the same
    if (!text) return;
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}

void msgSetCaptionSource(MsgCaptionSource source) {
    state.caption = source;
}

int msgDialogSwitch() {
    return state.dialogSwitch;
}

void msgResetForTests() {
    state = MessageState();
}

}  // namespace vexmks
