// Growable arrays: fixed-size elements in one contiguous, doubling block.
#include "core/growarray.h"

#include "core/memory.h"
#include "platform/platform.h"

#include <climits>
#include <cstring>

namespace vexmks {

// Builds and edits a contiguous block of elements that are copied byte by byte, so a stored
// pointer's target still belongs to the caller. Both ways of adding end in arrInsertAt: arrAppend
// hands it the end, and the sorted calls first walk the block in order to find the place. That one
// function moves base, end, count and capacity together, and callers must drop saved element
// addresses after it grows the block.
GrowArray *arrCreate(int elemSize, int capacity) {
    if (elemSize < 1 || capacity < 0) return nullptr;
    GrowArray *array = static_cast<GrowArray *>(memAlloc(sizeof(GrowArray)));
    if (!array) return nullptr;
    array->base = static_cast<char *>(memCalloc(static_cast<std::size_t>(elemSize),
                                                static_cast<std::size_t>(capacity)));
    if (!array->base) {
        memFree(array);
        return nullptr;
    }
    array->end = array->base;
    array->elemSize = elemSize;
    array->count = 0;
    array->capacity = capacity;
    return array;
}

int arrDestroy(GrowArray **array) {
    if (!array || !*array) return 0;
    // The storage goes back through plat::heapFree but the record through memFree; the growth path
    // frees old storage the same way.
    if ((*array)->base) plat::heapFree((*array)->base);
    memFree(*array);
    *array = nullptr;
    return 0;
}

// Fails benignly: the new block is allocated before the old one is touched,
// and count and end change only once the element is in.
void *arrInsertAt(GrowArray *array, void *position, const void *element) {
    if (!array || !array->base || !element) return nullptr;
    char *at = static_cast<char *>(position);
    if (at < array->base || at > array->end) return nullptr;
    std::size_t size = static_cast<std::size_t>(array->elemSize);
    int newCount = array->count + 1;
    // Strictly less keeps a slot free: with capacity 20, the 19th element fits and the 20th moves
    // everything to 40 slots.
    if (newCount < array->capacity) {
        std::size_t tail = static_cast<std::size_t>(array->end - at);
        if (tail) std::memmove(at + size, at, tail);
        std::memcpy(at, element, size);
        array->end += size;
        array->count = newCount;
        return at;
    }
    if (array->capacity > INT_MAX / 2) return nullptr;
    int newCapacity = array->capacity * 2;
    // From capacity 0 the first insertion has newCount 1 and a doubled size of 0, so it gets 2
    // slots.
    if (newCapacity <= newCount) newCapacity = newCount + 1;   // capacity 0 or 1
    char *grown = static_cast<char *>(memCalloc(size, static_cast<std::size_t>(newCapacity)));
    if (!grown) return nullptr;
    std::size_t before = static_cast<std::size_t>(at - array->base);
    std::size_t after = static_cast<std::size_t>(array->end - at);
    std::memcpy(grown, array->base, before);
    std::memcpy(grown + before, element, size);
    std::memcpy(grown + before + size, at, after);
    // Freed only now, because at still pointed into the old block for the copies above.
    plat::heapFree(array->base);
    array->base = grown;
    array->end = grown + before + size + after;
    array->count = newCount;
    array->capacity = newCapacity;
    return grown + before;
}

void *arrAppend(GrowArray *array, const void *element) {
    if (!array) return nullptr;
    return arrInsertAt(array, array->end, element);
}

void *arrInsertSorted(GrowArray *array, const void *element, int overwrite, ArrCompare compare) {
    if (!array || !array->base || !element || !compare) return nullptr;
    std::size_t size = static_cast<std::size_t>(array->elemSize);
    char *at = array->base;
    for (; at < array->end; at += size) {
        int order = compare(element, at);
        // A compare that never returns 0 keeps duplicates: one giving -1 for equals puts a new 80
        // before the 80s already stored.
        if (order == 0) {
            if (overwrite) std::memcpy(at, element, size);
            return at;
        }
        if (order < 0) break;
    }
    return arrInsertAt(array, at, element);
}

// An equal element already stored is returned with count unchanged, so a non-null result does not
// prove an insertion.
void *arrAddSorted(GrowArray *array, const void *element, ArrCompare compare) {
    return arrInsertSorted(array, element, 0, compare);
}

}  // namespace vexmks
