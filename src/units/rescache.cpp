// The cache of resolved unit texts.
#include "units/rescache.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace vexmks {

namespace {

constexpr unsigned kSlots = 256;   // a power of two; two probes per text

constexpr unsigned char kSmall = 1;
constexpr unsigned char kScaledTemperature = 2;

// Everything a reader without the lock looks at is an atomic, read and
// written relaxed and ordered by the version (a plain field read while the
// writer rewrites it would be a data race even if the copy were then thrown
// away). On x86 and in the loops below these are ordinary loads and stores.
// The fields after them are the writer's own.
struct CacheSlot {
    std::atomic<std::uint32_t> version{0};      // odd while being rewritten
    std::atomic<unsigned long> generation{0};   // of the alias table; 0: empty
    std::atomic<std::uint32_t> hash{0};
    std::atomic<std::uint32_t> length{0};
    std::atomic<unsigned char> flags{0};        // kSmall, kScaledTemperature
    std::atomic<int> exp10{0};
    std::atomic<std::uint64_t> num{1};
    std::atomic<std::uint64_t> den{1};
    std::atomic<char> text[UNIT_CACHE_TEXT_MAX + 1] = {};
    UnitResolved resolved;
    UnitExact *owned = nullptr;     // a total that does not fit the small form
};

struct UnitCacheState {
    CacheSlot slots[kSlots];
    unsigned nextVictim = 0;        // which probe a full pair gives up
};
UnitCacheState state;

constexpr auto kRelaxed = std::memory_order_relaxed;

// The slot of a hash, for the first or the second probe. The top bits are
// taken: FNV's low bits depend only on the low bits of each step, so texts
// that differ in one character would crowd a few slots.
unsigned slotIndex(std::uint32_t hash, unsigned probe) {
    return ((hash >> 24) + probe) & (kSlots - 1);
}

bool holds(const CacheSlot &slot, const UnitCacheKey &key, unsigned long generation) {
    if (slot.generation.load(kRelaxed) != generation || slot.hash.load(kRelaxed) != key.hash ||
        slot.length.load(kRelaxed) != key.length) {
        return false;
    }
    // Unit texts are a few characters: a loop beats a call.
    for (std::size_t i = 0; i < key.length; ++i) {
        if (slot.text[i].load(kRelaxed) != key.text[i]) return false;
    }
    return true;
}

// A rewrite: readers that overlap it see an odd version, or a changed one.
std::uint32_t beginRewrite(CacheSlot &slot) {
    const std::uint32_t v = slot.version.load(kRelaxed) + 1;
    slot.version.store(v, kRelaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return v;
}

void endRewrite(CacheSlot &slot, std::uint32_t v) {
    slot.version.store(v + 1, std::memory_order_release);
}

// The large total may go at once: a reader without the lock never follows
// the pointer (it takes only small totals).
void clearSlot(CacheSlot &slot) {
    if (slot.generation.load(kRelaxed) != 0) {
        const std::uint32_t v = beginRewrite(slot);
        slot.generation.store(0, kRelaxed);
        endRewrite(slot, v);
    }
    if (slot.owned) {
        unitExactFree(slot.owned);
        slot.owned = nullptr;
    }
}

// A resolution whose total has the small form, copied out of its slot.
struct UnitSmallResolved {
    UnitSmallFactor sf;
    bool scaledTemperature;
};

// The small total of a slot whose version was v at the start of the
// reading, if the slot holds one and did not change meanwhile.
bool copySmall(const CacheSlot &slot, std::uint32_t v, UnitSmallResolved *out) {
    const unsigned char flags = slot.flags.load(kRelaxed);
    out->sf.num = slot.num.load(kRelaxed);
    out->sf.den = slot.den.load(kRelaxed);
    out->sf.exp10 = slot.exp10.load(kRelaxed);
    out->scaledTemperature = (flags & kScaledTemperature) != 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    return (flags & kSmall) && slot.version.load(kRelaxed) == v;
}

const CacheSlot *slotOf(const UnitResolved *found) {
    return reinterpret_cast<const CacheSlot *>(reinterpret_cast<const char *>(found) -
                                               offsetof(CacheSlot, resolved));
}

// unitCacheFind for a reader without the lock: the small total copied.
bool findSmall(const UnitCacheKey &key, unsigned long generation, UnitSmallResolved *out) {
    if (key.length > UNIT_CACHE_TEXT_MAX) return false;
    for (unsigned probe = 0; probe < 2; ++probe) {
        const CacheSlot &slot = state.slots[slotIndex(key.hash, probe)];
        const std::uint32_t v = slot.version.load(std::memory_order_acquire);
        if (!(v & 1) && holds(slot, key, generation)) return copySmall(slot, v, out);
    }
    return false;
}

// unitCacheHolds for a reader without the lock: the small total copied.
bool holdsSmall(const CacheSlot &slot, const char *text, unsigned long generation, UnitSmallResolved *out) {
    const std::uint32_t v = slot.version.load(std::memory_order_acquire);
    if ((v & 1) || slot.generation.load(kRelaxed) != generation) return false;
    // The slot may be mid-rewrite (the version tells at the end), so its
    // length and its terminator need not agree: text is read no further
    // than its own terminator.
    const std::size_t length = slot.length.load(kRelaxed);
    if (length > UNIT_CACHE_TEXT_MAX) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\0' || slot.text[i].load(kRelaxed) != c) return false;
    }
    return text[length] == '\0' && copySmall(slot, v, out);
}

}  // namespace

UnitCacheKey unitCacheKey(const char *text) {
    // FNV-1a; it measures the text on the way.
    std::uint32_t h = unitCacheHashStart;
    std::size_t n = 0;
    for (; text[n] && n <= UNIT_CACHE_TEXT_MAX; ++n) h = unitCacheHashStep(h, text[n]);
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
        if (!target && slot.generation.load(kRelaxed) != generation) target = &slot;
    }
    if (!target) target = &state.slots[slotIndex(key.hash, state.nextVictim++ & 1)];
    clearSlot(*target);
    UnitExact *owned = nullptr;
    if (!resolved.small) {
        owned = unitExactCopy(resolved.exact);
        if (!owned) return nullptr;
    }
    // The slot reads as empty (generation 0) until the last store below, so
    // a reader that overlaps the rewrite fails on it or on the version.
    const std::uint32_t v = beginRewrite(*target);
    target->hash.store(key.hash, kRelaxed);
    target->length.store(static_cast<std::uint32_t>(key.length), kRelaxed);
    for (std::size_t i = 0; i < key.length; ++i) target->text[i].store(key.text[i], kRelaxed);
    target->text[key.length].store('\0', kRelaxed);
    target->flags.store(static_cast<unsigned char>((resolved.small ? kSmall : 0) |
                                                   (resolved.scaledTemperature ? kScaledTemperature : 0)),
                        kRelaxed);
    target->num.store(resolved.sf.num, kRelaxed);
    target->den.store(resolved.sf.den, kRelaxed);
    target->exp10.store(resolved.sf.exp10, kRelaxed);
    target->resolved = resolved;
    target->resolved.exact = owned;
    target->owned = owned;
    target->generation.store(generation, kRelaxed);
    endRewrite(*target, v);
    return &target->resolved;
}

bool unitCacheHolds(const UnitResolved *found, const char *text, unsigned long generation) {
    if (!found || !generation) return false;
    const CacheSlot *slot = slotOf(found);
    if (slot->generation.load(kRelaxed) != generation) return false;
    // Compared with its terminator, so a longer text does not match.
    const std::size_t length = slot->length.load(kRelaxed);
    for (std::size_t i = 0; i <= length; ++i) {
        if (slot->text[i].load(kRelaxed) != text[i]) return false;
    }
    return true;
}

bool unitCacheConvertSmall(const UnitNumber &number, const UnitCacheKey *fromKey, const UnitResolved *target,
                           const char *toText, unsigned long generation, double *result) {
    if (!generation || !target) return false;
    UnitSmallResolved from{UNIT_SMALL_ONE, false};
    if (fromKey && !findSmall(*fromKey, generation, &from)) return false;
    UnitSmallResolved to;
    if (!holdsSmall(*slotOf(target), toText, generation, &to) || to.scaledTemperature) return false;
    return unitExactConvertSmall(number, from.sf, from.scaledTemperature, to.sf, result);
}

void unitCacheForget() {
    for (CacheSlot &slot : state.slots) clearSlot(slot);
}

void unitCacheResetForTests() {
    unitCacheForget();
    state.nextVictim = 0;
}

}  // namespace vexmks
