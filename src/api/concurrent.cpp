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

// A conversion holds the unit core for a few hundred nanoseconds, far less
// than a thread takes to fall asleep on the lock and be woken again: when
// the core is busy, a caller first waits a little without sleeping.
// Sleeping at once made two threads converting new texts together slower
// than one thread alone.
void lockUnitCore(std::unique_lock<std::mutex> &unit) {
    for (int spin = 0; spin < 64; ++spin) {
        if (unit.try_lock()) return;
        for (int i = 0; i < 16; ++i) {
#if defined(__i386__) || defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
    }
    unit.lock();
}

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

// Runs convert() with the unit core held, its messages delivered after the
// core is handed on.
template <typename Convert>
int serially(Convert convert) {
    HeldMessages held;
    held.count = 0;
    std::unique_lock<std::mutex> unit(state.unitLock, std::defer_lock);
    lockUnitCore(unit);
    UnitOutputHook target = unitGetOutputHook();
    state.target = target ? target : unitDefaultOutputHook;
    state.held = &held;
    unitSetOutputHook(holdMessage);
    const int result = convert();
    unitSetOutputHook(target);
    state.held = nullptr;
    if (held.count == 0) return result;
    const UnitOutputHook deliverTo = state.target;
    std::lock_guard<std::mutex> output(state.outputLock);
    unit.unlock();
    deliver(&held, deliverTo);
    return result;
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

namespace {
// Everything but a remembered text, out of line: the messages held on the
// way take a large frame, which the lock-free route need not set up.
__attribute__((noinline)) int convertSerially(const NormalizeQuantity &q, int split, const char *text,
                                              double *value, char *unitOut) {
    if (split == 1) return serially([&] { return normalizeConvert(q, text, value); });
    return serially([&] { return normalizeUnit(text, value, unitOut); });
}
}  // namespace

int apiNormalize(const char *text, double *value, char *unitOut) {
    // Split once: the split is the same whoever makes it, and the full call
    // goes on from it.
    NormalizeQuantity q;
    const int split = normalizeSplit(text, value, unitOut, &q);
    if (split == 0) return 0;
    if (split == 1 && normalizeCached(q, value) == 1) return 1;
    return convertSerially(q, split, text, value, unitOut);
}

int apiNormalizeSerial(const char *text, double *value, char *unitOut) {
    return serially([&] { return normalizeUnit(text, value, unitOut); });
}

void apiConcurrentResetForTests() {
    state.started.store(false);
}

}  // namespace vexmks
