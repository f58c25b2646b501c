// memory.h - heap allocation with a reserve that is spent when memory runs out.
//
// Start-up sets aside a reserve block. When an allocation fails, the reserve
// is given back to the heap (a smaller one is kept where possible), the user
// is warned that memory is low, and the allocation is tried once more.
// Every block comes from the platform heap, so memFree (or plat::heapFree)
// releases any of them.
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

// Ends the program as memAllocChecked does after its second failure (the
// same line, exit status 1). For allocations made inside another module,
// such as a keyed table's entries, that the caller cannot do without: the
// caller gives the reserve back (memReleaseReserve), tries once more, and
// calls this when that fails too.
[[noreturn]] void memAllocFailed(std::size_t size, const char *sourceName);

// The step the allocators take on a failure: gives the reserve back for
// bytesNeeded bytes, keeps what remains beyond bytesNeeded + 30000 as a new
// reserve, writes the "Bytes needed=" line to standard error and reports the
// low-memory warning at 0x42. Does nothing when there is no reserve.
void memReleaseReserve(std::size_t bytesNeeded);

// The current reserve size in bytes (0 when there is none).
int memReserveSize();

// Frees the reserve and puts the module back as at load.
void memResetForTests();

}  // namespace vexmks

#endif
