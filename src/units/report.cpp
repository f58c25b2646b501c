// The unit layer's message reporter.
#include "units/report.h"

#include "core/messages.h"

#include <cstdio>
#include <cstring>

namespace vexmks {

namespace {

constexpr int kMessageMax = 80;   // messages are cut to this many characters

struct UnitReportState {
    const char *item1 = nullptr;   // placeholders of the next message
    const char *item2 = nullptr;
    char last[kMessageMax + 1] = "";   // the message output last
    UnitOutputHook hook = nullptr;
};
UnitReportState state;

}  // namespace

void unitSetItems(const char *item1, const char *item2) {
    state.item1 = item1;
    state.item2 = item2;
}

void unitReport(const char *format) {
    if (!format) return;
    const char *item1 = state.item1 ? state.item1 : "";
    const char *item2 = state.item2 ? state.item2 : "";
    if (!state.hook) state.hook = unitDefaultOutputHook;
    char message[kMessageMax + 1];
    int n = std::snprintf(message, sizeof message, format, item1, item2);
    if (n < 0) message[0] = '\0';
    state.item1 = nullptr;
    state.item2 = nullptr;
    // Nothing to say (an error text that was never set, say) prints
    // nothing, and leaves the last message as it was.
    if (message[0] == '\0') return;
    if (std::strcmp(message, state.last) == 0) return;
    std::memcpy(state.last, message, sizeof message);
    state.hook(message);
}

UnitOutputHook unitGetOutputHook() {
    return state.hook;
}

void unitSetOutputHook(UnitOutputHook hook) {
    state.hook = hook;
}

int unitDefaultOutputHook(const char *message) {
    std::FILE *stream = msgStream();
    std::fprintf(stream, "%s\n", message);
    std::fflush(stream);
    return 0;
}

void unitReportResetForTests() {
    state = UnitReportState();
}

}  // namespace vexmks
