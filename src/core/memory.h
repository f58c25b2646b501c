// memory.h - the library's heap blocks, with a reserve held back for the
// moment the heap runs dry.
//
// The start-up puts one block aside. When an allocation fails, that block
// is swapped for a smaller one (MEM_RESERVE_HEADROOM beyond the request is
// given up with it), a low-memory warning goes out, and the allocation gets
// a second chance. Only memAllocChecked ends the process, for the few
// callers that have no way on without their block; every other caller gets
// null and says what it could not keep. Every block comes from the platform
// heap, so memFree (or plat::heapFree) releases any of them.
#ifndef VEXMKS_CORE_MEMORY_H
#define VEXMKS_CORE_MEMORY_H

#include <cstddef>

namespace vexmks {

// The part of the reserve that stays given up beyond the request itself.
constexpr int MEM_RESERVE_HEADROOM = 30000;
// The reserve that start-up sets aside.
constexpr int MEM_STARTUP_RESERVE = 65536;

// Sets aside a reserve block of size bytes. Returns 0, or -1 when the block
// cannot be allocated (the reserve is then empty).
int memReserve(int size);

// Allocates size bytes. On failure releases the reserve for size bytes and
// tries once more; returns that second result (null on a second failure).
void *memAlloc(std::size_t size);

// Zero-filled count x size bytes, with the same retry as memAlloc. A product
// that does not fit in size_t fails without a retry.
void *memCalloc(std::size_t count, std::size_t size);

// Resizes block (null: as memAlloc). On failure releases the reserve for the
// new size and tries once more. Null on a second failure; block stays valid.
void *memRealloc(void *block, std::size_t size);

// Releases a block from any of the above; null is ignored.
void memFree(void *block);

// As memAlloc, but never returns null: after the second failure the program
// stops with "Memory Allocation failure of size <n>d in source file: <name>"
// (name "UNKNOWN" when sourceName is null) and exit status 1.
void *memAllocChecked(std::size_t size, const char *sourceName);

// The step the allocators take on a failure, also taken before a second try
// by callers whose blocks come from the platform heap directly (a keyed
// table's entries): frees the reserve, sets aside again what is left of it
// beyond bytesNeeded + MEM_RESERVE_HEADROOM, writes the "Bytes needed=" line
// to standard error and reports the low-memory warning at 0x42. Does nothing
// when there is no reserve.
void memReleaseReserve(std::size_t bytesNeeded);

// The current reserve size in bytes (0 when there is none).
int memReserveSize();

// Frees the reserve and puts the module back as at load.
void memResetForTests();

}  // namespace vexmks

#endif
