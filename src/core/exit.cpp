// Exit handling: handlers run in priority order at the end, fatal stops,
// assertions and the fault tests of the zcore command.
#include "core/exit.h"

#include "core/growarray.h"
#include "core/memory.h"
#include "core/messages.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexmks {

namespace {
enum Phase { PhaseNormal = 0, PhaseMain = 1, PhaseLate = 2, PhaseDone = 3 };
enum RunState { RunNotRun = 0, RunBegun = 1, RunReentered = 2 };

struct ExitState {
    GrowArray *mainList = nullptr;   // ExitHandler pointers, ascending priority
    GrowArray *lateList = nullptr;   // registrations made while the main list runs
    int status = 0;
    int phase = PhaseNormal;
    int runState = RunNotRun;
    bool traceHook = false;          // set by the first registration
    int regressionTesting = 0;
    DbgVariableQuery variableDefined = nullptr;
} state;

// The at-exit list of the run-time library cannot be undone, so whether the
// run is on it lives outside the resettable state: it goes on it only once.
bool runOnAtExitList = false;

// Equal priorities compare as "before", so the newest goes first among them.
int comparePriority(const void *newElement, const void *storedElement) {
    const ExitHandler *a = *static_cast<ExitHandler *const *>(newElement);
    const ExitHandler *b = *static_cast<ExitHandler *const *>(storedElement);
    return a->priority > b->priority ? 1 : -1;
}

void runList(GrowArray *list) {
    if (!list) return;
    for (int i = 0; i < list->count; ++i) {
        ExitHandler *h = reinterpret_cast<ExitHandler **>(list->base)[i];
        ExitHandlerFn fn = h->function;
        // Cleared before the call, so a handler that ends the process or
        // re-enters the run can never be called a second time.
        h->function = nullptr;
        if (fn) fn(state.status);
        state.runState = RunBegun;
    }
}

// On the at-exit list of the run-time library: runs at exit(), at the
// normal end of the process and when the library is unloaded.
void exitRun() {
    if (state.runState == RunBegun) {
        state.runState = RunReentered;
        return;
    }
    if (state.runState == RunReentered) return;
    state.runState = RunBegun;
    state.phase = PhaseMain;
    runList(state.mainList);
    state.phase = PhaseLate;
    runList(state.lateList);
    state.phase = PhaseDone;
}

void reportTraceLine(const char *text, void *) {
    msgReport(MSG_DIAGNOSTIC, "%s", text);
}

ExitHandler *newRecord(int priority, ExitHandlerFn handler) {
    ExitHandler *h = static_cast<ExitHandler *>(memAlloc(sizeof(ExitHandler)));
    if (!h) return nullptr;
    h->priority = priority;
    h->function = handler;
    return h;
}

bool assertContinueDefined() {
    return state.variableDefined && state.variableDefined("dbg_assert_continue");
}

// Appends text to buffer (size bytes with the zero); cuts what does not fit.
void append(char *buffer, std::size_t size, const char *text) {
    std::size_t used = std::strlen(buffer);
    if (used + 1 >= size) return;
    std::snprintf(buffer + used, size - used, "%s", text);
}

[[noreturn]] void endNow(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}
}  // namespace

ExitHandler *exitAddHandler(int priority, ExitHandlerFn handler) {
    state.traceHook = true;
    if (!handler) return nullptr;
    if (state.phase != PhaseNormal) {
        if (state.phase != PhaseMain || priority != EXIT_PRIORITY_TEMP_CLEANUP) return nullptr;
        if (!state.lateList) state.lateList = arrCreate(sizeof(ExitHandler *), 20);
        if (!state.lateList) return nullptr;
        ExitHandler *h = newRecord(priority, handler);
        if (!h) return nullptr;
        if (!arrAppend(state.lateList, &h)) {
            memFree(h);
            return nullptr;
        }
        return h;
    }
    if (!state.mainList) {
        if (!runOnAtExitList) runOnAtExitList = std::atexit(exitRun) == 0;
        state.mainList = arrCreate(sizeof(ExitHandler *), 20);
        if (!state.mainList) return nullptr;
    }
    ExitHandler *h = newRecord(priority, handler);
    if (!h) return nullptr;
    if (!arrAddSorted(state.mainList, &h, comparePriority)) {
        memFree(h);
        return nullptr;
    }
    return h;
}

void exitProgram(int status) {
    if (state.phase != PhaseNormal) {
        if (status == EXIT_STATUS_ASSERT) endNow(EXIT_STATUS_ASSERT);
        return;
    }
    long long magnitude = status < 0 ? -static_cast<long long>(status) : status;
    if (magnitude > EXIT_TRACE_ABOVE && state.traceHook) plat::stackTrace(reportTraceLine, nullptr);
    if (status < 0) status = 1;
    state.status = status;
    state.runState = RunNotRun;
    std::fflush(nullptr);
    // If the at-exit registration failed, the run is made here instead.
    if (state.mainList && !runOnAtExitList) exitRun();
    std::exit(status);
}

void exitFatal(int status, const char *message) {
    if (message) {
        std::FILE *stream = msgStream();
        std::fprintf(stream, "%s\n", message);
        std::fflush(stream);
    }
    exitProgram(status);
}

void dbgAssertFail(const char *message, const char *sourceFile, int line) {
    char text[1024];
    std::snprintf(text, sizeof text, "Assertion failed: %s(%d).", sourceFile ? sourceFile : "", line);
    if (message) {
        append(text, sizeof text, " -- ");
        append(text, sizeof text, message);
    }
    if (assertContinueDefined()) {
        msgReport(MSG_ERROR, "%s", text);
        return;
    }
    // No question is asked: the answer is always yes.
    if (!state.regressionTesting) append(text, sizeof text, " --DO YOU WANT TO EXIT?");
    append(text, sizeof text, "\n");
    exitFatal(EXIT_STATUS_ASSERT, text);
}

void dbgSetRegressionTesting(int on) {
    state.regressionTesting = on ? 1 : 0;
}

int dbgRegressionTesting() {
    return state.regressionTesting;
}

void dbgSetVariableQuery(DbgVariableQuery query) {
    state.variableDefined = query;
}

int zcore(const char *word) {
    if (!word) return 0;
    std::fputs("zcore: ", stderr);
    // The z, s and b tests only announce themselves: the library does not
    // bring its host down by a deliberate fault.
    switch (word[0]) {
        case 'z': std::fputs("Divide by zero test\n", stderr); break;
        case 's': std::fputs("Segv test\n", stderr); break;
        case 'b': std::fputs("Bus error test\n", stderr); break;
        case 'a':
            std::fputs("ASSERT error test\n", stderr);
            std::fflush(stderr);
            dbgAssertFail(nullptr, "../src/sybasecmds", 877);
            break;
        default: break;
    }
    std::fflush(stderr);
    return 0;
}

void exitResetForTests() {
    auto freeList = [](GrowArray *&list) {
        if (!list) return;
        for (int i = 0; i < list->count; ++i) memFree(reinterpret_cast<ExitHandler **>(list->base)[i]);
        arrDestroy(&list);
    };
    freeList(state.mainList);
    freeList(state.lateList);
    state = ExitState();
}

}  // namespace vexmks
