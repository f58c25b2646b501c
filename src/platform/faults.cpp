// Fault points and the fault-injectable heap, shared by both platforms.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace vexmks {
namespace plat {

namespace {
struct FaultPoint {
    long calls = 0;      // calls seen since the last reset
    long failAt = 0;     // call number that fails; 0 = disarmed
    bool fromThenOn = false;
};
struct FaultState {
    FaultPoint points[static_cast<int>(Fault::Count)];
    std::size_t allocLimit = 0;
} faults;
}  // namespace

void faultArm(Fault point, long nth, bool fromThenOn) {
    FaultPoint &p = faults.points[static_cast<int>(point)];
    p.failAt = nth > 0 ? p.calls + nth : 0;
    p.fromThenOn = fromThenOn;
}

void faultReset() {
    faults = FaultState();
}

long faultCalls(Fault point) {
    return faults.points[static_cast<int>(point)].calls;
}

bool faultHit(Fault point) {
    FaultPoint &p = faults.points[static_cast<int>(point)];
    ++p.calls;
    if (p.failAt == 0) return false;
    if (p.calls == p.failAt) {
        if (!p.fromThenOn) p.failAt = 0;
        return true;
    }
    return p.fromThenOn && p.calls > p.failAt;
}

void faultFailAllocAbove(std::size_t bytes) {
    faults.allocLimit = bytes;
}

bool faultAllocTooBig(std::size_t bytes) {
    return faults.allocLimit != 0 && bytes > faults.allocLimit;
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

}  // namespace plat
}  // namespace vexmks
