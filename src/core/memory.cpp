// Heap allocation with a reserve: the last resort before running out of memory.
#include "core/memory.h"

#include "core/exit.h"
#include "core/messages.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace vexmks {

namespace {
struct MemoryState {
    void *reserve = nullptr;   // the block set aside; null when there is none
    int reserveSize = 0;       // its size in bytes; 0 when there is none
} state;
}  // namespace

int memReserve(int size) {
    // A second call replaces the old reserve instead of leaking it.
    if (state.reserve) {
        plat::heapFree(state.reserve);
        state.reserve = nullptr;
        state.reserveSize = 0;
    }
    if (size < 0) return -1;
    state.reserve = plat::heapAlloc(static_cast<std::size_t>(size));
    if (!state.reserve) return -1;
    state.reserveSize = size;
    return 0;
}

void memReleaseReserve(std::size_t bytesNeeded) {
    int oldSize = state.reserveSize;
    if (!state.reserve) return;
    plat::heapFree(state.reserve);
    state.reserve = nullptr;
    // Compared in 64 bits: a request near the top of size_t must not wrap
    // around and pass for a small one.
    long long keep = static_cast<long long>(state.reserveSize) -
                     static_cast<long long>(bytesNeeded) - MEM_RESERVE_HEADROOM;
    if (bytesNeeded > static_cast<std::size_t>(0x7fffffff)) keep = 0;
    state.reserveSize = 0;
    if (keep > 0) {
        state.reserve = plat::heapAlloc(static_cast<std::size_t>(keep));
        if (state.reserve) state.reserveSize = static_cast<int>(keep);
    }
    std::fprintf(stderr, "Bytes needed= %lld , oldreserve = %d , newreserve = %d\n",
                 static_cast<long long>(bytesNeeded), oldSize, state.reserveSize);
    std::fflush(stderr);
    msgReport(MSG_DIALOG | MSG_WARNING, "Low on available memory, please exit the program");
}

void *memAlloc(std::size_t size) {
    void *block = plat::heapAlloc(size);
    if (block) return block;
    memReleaseReserve(size);
    return plat::heapAlloc(size);
}

void *memCalloc(std::size_t count, std::size_t size) {
    // A product that overflows can never be satisfied; spending the reserve
    // on it would only waste the reserve.
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
    void *block = plat::heapCalloc(count, size);
    if (block) return block;
    memReleaseReserve(count * size);
    return plat::heapCalloc(count, size);
}

void *memRealloc(void *block, std::size_t size) {
    if (!block) return memAlloc(size);
    void *moved = plat::heapRealloc(block, size);
    if (moved) return moved;
    memReleaseReserve(size);
    return plat::heapRealloc(block, size);
}

void memFree(void *block) {
    if (block) plat::heapFree(block);
}

void *memAllocChecked(std::size_t size, const char *sourceName) {
    void *block = memAlloc(size);
    if (block) return block;
    char text[516];
    std::snprintf(text, sizeof text, "Memory Allocation failure of size %llud in source file: %s",
                  static_cast<unsigned long long>(size), sourceName ? sourceName : "UNKNOWN");
    exitFatal(1, text);
    // exitFatal returns only when called from inside the exit run; the
    // caller was promised a block, so there is nothing sound left but to end.
    std::fflush(nullptr);
    std::_Exit(1);
}

int memReserveSize() {
    return state.reserveSize;
}

void memResetForTests() {
    plat::heapFree(state.reserve);
    state = MemoryState();
}

}  // namespace vexmks
