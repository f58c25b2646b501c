// The cache of resolved unit texts.
#include "units/rescache.h"

#include <cstring>
#include <new>

#include "core/memory.h"

namespace vexmks {

namespace {

constexpr unsigned kSlots = 256;   // a power of two; two probes per text

struct CacheSlot {
    unsigned long generation = 0;   // of the alias table; 0: empty
    std::uint32_t hash = 0;
    std::size_t length = 0;
    char text[UNIT_CACHE_TEXT_MAX + 1] = "";
    UnitResolved resolved;
    UnitExact *owned = nullptr;     // a total that does not fit the small form
};

struct UnitCacheState {
    CacheSlot slots[kSlots];
    unsigned nextVictim = 0;        // which probe a full pair gives up
};
UnitCacheState state;

// The slot of a hash, for the first or the second probe. The top bits are
// taken: FNV's low bits depend only on the low bits of each step, so texts
// that differ in one character would crowd a few slots.
unsigned slotIndex(std::uint32_t hash, unsigned probe) {
    return ((hash >> 24) + probe) & (kSlots - 1);
}

bool holds(const CacheSlot &slot, const UnitCacheKey &key, unsigned long generation) {
    return slot.generation == generation && slot.hash == key.hash && slot.length == key.length &&
           std::memcmp(slot.text, key.text, key.length) == 0;
}

void clearSlot(CacheSlot &slot) {
    slot.generation = 0;
    if (slot.owned) {
        slot.owned->~UnitExact();
        memFree(slot.owned);
        slot.owned = nullptr;
    }
}

}  // namespace

UnitCacheKey unitCacheKey(const char *text) {
    // FNV-1a; it measures the text on the way.
    std::uint32_t h = 2166136261u;
    std::size_t n = 0;
    for (; text[n] && n <= UNIT_CACHE_TEXT_MAX; ++n) {
        h ^= static_cast<unsigned char>(text[n]);
        h *= 16777619u;
    }
    return UnitCacheKey{text, n, h};
}

const UnitResolved *unitCacheFind(const UnitCacheKey &key, unsigned long generation) {
    if (!generation || key.length > UNIT_CACHE_TEXT_MAX) return nullptr;
    for (unsigned probe = 0; probe < 2; ++probe) {
        const CacheSlot &slot = state.slots[slotIndex(key.hash, probe)];
        if (holds(slot, key, generation)) return &slot.resolved;
    }
    return nullptr;
}

void unitCacheRemember(const UnitCacheKey &key, unsigned long generation, const UnitResolved &resolved) {
    if (!generation || key.length > UNIT_CACHE_TEXT_MAX) return;
    CacheSlot *target = nullptr;
    for (unsigned probe = 0; probe < 2; ++probe) {
        CacheSlot &slot = state.slots[slotIndex(key.hash, probe)];
        if (holds(slot, key, generation)) return;   // the same text on both sides of a call
        if (!target && slot.generation != generation) target = &slot;
    }
    if (!target) target = &state.slots[slotIndex(key.hash, state.nextVictim++ & 1)];
    clearSlot(*target);
    UnitExact *owned = nullptr;
    if (!resolved.small) {
        void *block = memAlloc(sizeof(UnitExact));
        if (!block) return;
        try {
            owned = new (block) UnitExact(*resolved.exact);
        } catch (const std::bad_alloc &) {
            memFree(block);
            return;
        }
    }
    target->hash = key.hash;
    target->length = key.length;
    std::memcpy(target->text, key.text, key.length);
    target->text[key.length] = '\0';
    target->resolved = resolved;
    target->resolved.exact = owned;
    target->owned = owned;
    target->generation = generation;   // last: the slot is whole now
}

void unitCacheForget() {
    for (CacheSlot &slot : state.slots) clearSlot(slot);
    state.nextVictim = 0;
}

}  // namespace vexmks
