// Start-up once, and conversions one at a time, for hosts with threads.
#include "api/concurrent.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "api/normalize.h"
#include "units/convert.h"

namespace vexmks {
namespace {

// Messages of one conversion, kept on the caller's stack until the unit
// core's lock has been handed on. A conversion reports two or three at
// most; more than kHeldMax are passed on while the lock is held.
constexpr int kHeldMax = 8;
constexpr std::size_t kHeldSize = 256;

struct HeldMessages {
    int count;
    char text[kHeldMax][kHeldSize];
};

struct ApiConcurrentState {
    std::atomic<bool> started{false};
    std::mutex startLock;    // held while the start-up runs
    std::mutex unitLock;     // the unit core: one conversion at a time
    // Taken before unitLock is released by a conversion with messages, and
    // held while they are written: the next conversion can run meanwhile,
    // yet messages still leave in the order the conversions made them.
    std::mutex outputLock;
    // Valid while unitLock is held: where this conversion's messages go.
    HeldMessages *held = nullptr;
    UnitOutputHook target = nullptr;
} state;

void deliver(HeldMessages *held, UnitOutputHook target) {
    for (int i = 0; i < held->count; ++i) target(held->text[i]);
    held->count = 0;
}

// The unit core's output hook during a conversion.
int holdMessage(const char *message) {
    HeldMessages *held = state.held;
    if (held->count == kHeldMax) {
        std::lock_guard<std::mutex> output(state.outputLock);
        deliver(held, state.target);
    }
    std::strncpy(held->text[held->count], message, kHeldSize - 1);
    held->text[held->count][kHeldSize - 1] = '\0';
    ++held->count;
    return 0;
}

}  // namespace

unsigned char apiInitOnce(unsigned char (*startup)()) {
    if (state.started.load(std::memory_order_acquire)) return 1;
    std::lock_guard<std::mutex> hold(state.startLock);
    if (!state.started.load(std::memory_order_relaxed)) {
        startup();
        state.started.store(true, std::memory_order_release);
    }
    return 1;
}

int apiNormalizeSerial(const char *text, double *value, char *unitOut) {
    HeldMessages held;
    held.count = 0;
    std::unique_lock<std::mutex> unit(state.unitLock);
    UnitOutputHook target = unitGetOutputHook();
    state.target = target ? target : unitDefaultOutputHook;
    state.held = &held;
    unitSetOutputHook(holdMessage);
    const int result = normalizeUnit(text, value, unitOut);
    unitSetOutputHook(target);
    state.held = nullptr;
    if (held.count == 0) return result;
    const UnitOutputHook deliverTo = state.target;
    std::lock_guard<std::mutex> output(state.outputLock);
    unit.unlock();
    deliver(&held, deliverTo);
    return result;
}

void apiConcurrentResetForTests() {
    state.started.store(false);
}

}  // namespace vexmks
