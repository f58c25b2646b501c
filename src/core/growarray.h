// growarray.h - a growable array of fixed-size elements in one block.
//
// Users read the fields directly and iterate from base to end. The array
// grows (doubling) when an insertion makes the count reach the capacity, so a
// slot is always free after an insertion. A growth allocates the new block
// before touching the old one: when it fails, the array is as it was.
// Addresses into the storage are stale after a growth.
#ifndef VEXMKS_CORE_GROWARRAY_H
#define VEXMKS_CORE_GROWARRAY_H

namespace vexmks {

struct GrowArray {
    char *base;     // start of the element storage
    char *end;      // one past the last element: base + count * elemSize
    int elemSize;   // bytes per element
    int count;      // number of elements
    int capacity;   // element slots in the storage
};

// compare(new element, stored element): 0 when the same, negative when the
// new one sorts before the stored one, positive otherwise.
using ArrCompare = int (*)(const void *newElement, const void *storedElement);

// An empty array with zero-filled storage for capacity elements (record from
// memAlloc, storage from memCalloc). Null when out of memory or elemSize < 1.
GrowArray *arrCreate(int elemSize, int capacity);

// Frees the storage (if base is set) and the record, and clears *array.
// A null handle or a null *array does nothing. Always returns 0. A user that
// keeps the storage sets base to null first.
int arrDestroy(GrowArray **array);

// Copies element in at position (a byte address from base to end inclusive).
// Returns the address of the stored copy; null when the growth fails (array
// unchanged) or position is outside the array.
void *arrInsertAt(GrowArray *array, void *position, const void *element);

// arrInsertAt at end.
void *arrAppend(GrowArray *array, const void *element);

// Walks from base: at the first stored element that compares equal, copies
// the new one over it when overwrite is nonzero and returns the stored
// element's address without inserting; otherwise inserts before the first
// stored element that the new one sorts before (or at end). Null when the
// insertion fails.
void *arrInsertSorted(GrowArray *array, const void *element, int overwrite, ArrCompare compare);

// arrInsertSorted with overwrite = 0.
void *arrAddSorted(GrowArray *array, const void *element, ArrCompare compare);

}  // namespace vexmks

#endif
