// The cache of resolved unit texts.
#include "units/rescache.h"

#include <cstddef>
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
    if (slot.generation != generation || slot.hash != key.hash || slot.length != key.length) return false;
    // Unit texts are a few characters: a loop beats a call.
    for (std::size_t i = 0; i < key.length; ++i) {
        if (slot.text[i] != key.text[i]) return false;
    }
    return true;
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

const UnitResolved *unitCacheRemember(const UnitCacheKey &key, unsigned long generation,
                                      const UnitResolved &resolved) {
    if (!generation || key.length > UNIT_CACHE_TEXT_MAX) return nullptr;
    CacheSlot *target = nullptr;
    for (unsigned probe = 0; probe < 2; ++probe) {
        CacheSlot &slot = state.slots[slotIndex(key.hash, probe)];
        if (holds(slot, key, generation)) return &slot.resolved;   // the same text on both sides
        if (!target && slot.generation != generation) target = &slot;
    }
    if (!target) target = &state.slots[slotIndex(key.hash, state.nextVictim++ & 1)];
    clearSlot(*target);
    UnitExact *owned = nullptr;
    if (!resolved.small) {
        void *block = memAlloc(sizeof(UnitExact));
        if (!block) return nullptr;
        try {
            owned = new (block) UnitExact(*resolved.exact);
        } catch (const std::bad_alloc &) {
            memFree(block);
            return nullptr;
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
    return &target->resolved;
}

bool unitCacheHolds(const UnitResolved *found, const char *text, unsigned long generation) {
    if (!found || !generation) return false;
    const CacheSlot *slot = reinterpret_cast<const CacheSlot *>(
        reinterpret_cast<const char *>(found) - offsetof(CacheSlot, resolved));
    if (slot->generation != generation) return false;
    // Compared with its terminator, so a longer text does not match.
    for (std::size_t i = 0; i <= slot->length; ++i) {
        if (slot->text[i] != text[i]) return false;
    }
    return true;
}

void unitCacheForget() {
    for (CacheSlot &slot : state.slots) clearSlot(slot);
}

void unitCacheResetForTests() {
    unitCacheForget();
    state.nextVictim = 0;
}

}  // namespace vexmks
