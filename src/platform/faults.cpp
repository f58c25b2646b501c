// What both platforms share: fault points, the fault-injectable heap, and
// the test hooks and overrides of the console operations.
#include "platform/platform.h"
#include "platform/system.h"

#include <cstdlib>
#include <cstring>

namespace vexmks {
namespace plat {

namespace {
struct FaultPoint {
    long calls = 0;      // calls seen since the last reset
    long failAt = 0;     // call number that fails; 0 = disarmed
    bool fromThenOn = false;
    long runEnd = 0;     // with a run: the first call after it that succeeds
};
// The fault points and the console's test hooks, kept apart so that
// faultReset clears the one and leaves the other.
struct Faults {
    FaultPoint points[static_cast<int>(Fault::Count)];
    std::size_t allocLimit = 0;
};
struct Console {
    MessageBoxHook boxHook = nullptr;
    int stderrOverride = -1;   // -1: ask the system
    int stdoutOverride = -1;
};
struct SharedState {
    Faults faults;
    Console console;
    int mapFaultError = 0;   // what a map call failed by its fault point reports; 0: the system's I/O error
} state;
}  // namespace

void faultArm(Fault point, long nth, bool fromThenOn) {
    FaultPoint &p = state.faults.points[static_cast<int>(point)];
    p.failAt = nth > 0 ? p.calls + nth : 0;
    p.fromThenOn = fromThenOn;
    p.runEnd = 0;
}

void faultArmRun(Fault point, long nth, long count) {
    faultArm(point, nth, true);
    FaultPoint &p = state.faults.points[static_cast<int>(point)];
    if (p.failAt) p.runEnd = p.failAt + (count > 0 ? count : 0);
}

void faultReset() {
    state.faults = Faults();
}

long faultCalls(Fault point) {
    return state.faults.points[static_cast<int>(point)].calls;
}

bool faultHit(Fault point) {
    FaultPoint &p = state.faults.points[static_cast<int>(point)];
    ++p.calls;
    if (p.failAt == 0) return false;
    if (p.runEnd && p.calls >= p.runEnd) {
        p.failAt = p.runEnd = 0;
        return false;
    }
    if (p.calls == p.failAt) {
        if (!p.fromThenOn) p.failAt = 0;
        return true;
    }
    return p.fromThenOn && p.calls > p.failAt;
}

void mapFaultSetError(int code) {
    state.mapFaultError = code;
}

int mapFaultCode(int systemIoError) {
    return state.mapFaultError ? state.mapFaultError : systemIoError;
}

void faultFailAllocAbove(std::size_t bytes) {
    state.faults.allocLimit = bytes;
}

bool faultAllocTooBig(std::size_t bytes) {
    return state.faults.allocLimit != 0 && bytes > state.faults.allocLimit;
}

namespace {
bool allocFails(std::size_t bytes) {
    bool hit = faultHit(Fault::Alloc);
    return hit || faultAllocTooBig(bytes);
}
}  // namespace

void *heapAlloc(std::size_t bytes) {
    if (allocFails(bytes)) return nullptr;
    return std::malloc(bytes ? bytes : 1);
}

void *heapCalloc(std::size_t count, std::size_t bytes) {
    if (bytes != 0 && count > static_cast<std::size_t>(-1) / bytes) return nullptr;
    if (allocFails(count * bytes)) return nullptr;
    return std::calloc(count ? count : 1, bytes ? bytes : 1);
}

void *heapRealloc(void *block, std::size_t bytes) {
    if (allocFails(bytes)) return nullptr;
    return std::realloc(block, bytes ? bytes : 1);
}

void heapFree(void *block) {
    std::free(block);
}

char *heapStrdup(const char *text) {
    if (!text) return nullptr;
    std::size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(heapAlloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// ---- messages and the console: the shared halves --------------------------------
void setMessageBoxHook(MessageBoxHook hook) {
    state.console.boxHook = hook;
}

void showMessageBox(const char *caption, const char *text, int level) {
    if (!caption) caption = "";
    if (!text) text = "";
    BoxIcon icon = messageBoxIcon(level);
    if (state.console.boxHook) {
        state.console.boxHook(caption, text, level, icon);
        return;
    }
    sys::showMessageBox(caption, text, icon);
}

bool stderrHasDescriptor() {
    if (state.console.stderrOverride >= 0) return state.console.stderrOverride != 0;
    return sys::streamAttached(true);
}

bool stdoutHasDescriptor() {
    if (state.console.stdoutOverride >= 0) return state.console.stdoutOverride != 0;
    return sys::streamAttached(false);
}

void setStreamsAttachedForTests(int stderrAttached, int stdoutAttached) {
    state.console.stderrOverride = stderrAttached;
    state.console.stdoutOverride = stdoutAttached;
}

}  // namespace plat
}  // namespace vexmks
