// The cache of resolved unit texts.
#include "units/rescache.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace vexmks {

namespace {

constexpr unsigned kSlots = 256;   // a power of two; two probes per text

constexpr std::uint32_t kSmall = 1;
constexpr std::uint32_t kScaledTemperature = 2;

// What a reader without the lock looks at. Everything is an atomic, read
// and written relaxed and ordered by the version (a plain field read while
// the writer rewrites it would be a data race even if the copy were then
// thrown away); on x86 these are ordinary loads and stores. A slot takes
// two cache lines of its own, so a lookup touches no line another slot
// shares and finds each field at a fixed distance from the slot's start.
struct alignas(128) CacheSlot {
    std::atomic<std::uint32_t> version{0};      // odd while being rewritten
    std::atomic<std::uint32_t> flags{0};        // kSmall, kScaledTemperature
    std::atomic<std::uint64_t> tag{0};          // of the text: unitCacheTag
    std::atomic<unsigned long> generation{0};   // of the alias table; 0: empty
    std::atomic<int> exp10{0};
    std::atomic<std::uint64_t> num{1};
    std::atomic<std::uint64_t> den{1};
    std::atomic<std::uint64_t> words[UNIT_CACHE_WORDS] = {};   // as UnitCacheKey::text
    // The quotient of this text's total by the total of the target it was
    // remembered for, when that target's text fits one word (0: none): the
    // conversions of a host nearly always have one target, and then one
    // slot answers them. meta holds the quotient's exponent of ten in its
    // low half and kScaledTemperature above.
    std::atomic<std::uint64_t> targetWord{0};
    std::atomic<std::uint64_t> quotientNum{1};
    std::atomic<std::uint64_t> quotientDen{1};
    std::atomic<std::uint64_t> quotientMeta{0};
};

// What the holder of the unit core keeps beside each slot.
struct SlotResolution {
    UnitResolved resolved;
    UnitExact *owned = nullptr;     // a total that does not fit the small form
};

struct UnitCacheState {
    CacheSlot slots[kSlots];
    SlotResolution resolutions[kSlots];
    unsigned nextVictim = 0;        // which probe a full pair gives up
};
UnitCacheState state;

constexpr auto kRelaxed = std::memory_order_relaxed;

// The slot of a hash, for the first or the second probe. The top bits are
// taken: they are the best mixed (unitCacheHash).
unsigned slotIndex(std::uint32_t hash, unsigned probe) {
    return ((hash >> 24) + probe) & (kSlots - 1);
}

// Both texts are padded with zeros: equal tags and the words up to the one
// with the terminator decide. generation 0 takes any slot that is not
// empty.
inline __attribute__((always_inline)) bool holds(const CacheSlot &slot, const UnitCacheKey &key,
                                                 std::uint64_t tag, unsigned long generation) {
    const unsigned long g = slot.generation.load(kRelaxed);
    if (slot.tag.load(kRelaxed) != tag || g == 0 || (generation && g != generation) ||
        slot.words[0].load(kRelaxed) != unitCacheWord(key, 0)) {
        return false;
    }
    for (std::size_t i = 1; i <= key.length / 8; ++i) {
        if (slot.words[i].load(kRelaxed) != unitCacheWord(key, i)) return false;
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
void clearSlot(unsigned index) {
    CacheSlot &slot = state.slots[index];
    if (slot.generation.load(kRelaxed) != 0) {
        const std::uint32_t v = beginRewrite(slot);
        slot.generation.store(0, kRelaxed);
        slot.targetWord.store(0, kRelaxed);
        endRewrite(slot, v);
    }
    SlotResolution &r = state.resolutions[index];
    if (r.owned) {
        unitExactFree(r.owned);
        r.owned = nullptr;
    }
}

// A resolution whose total has the small form, copied out of its slot.
struct UnitSmallResolved {
    UnitSmallFactor sf;
    bool scaledTemperature;
};

// One probe of unitCacheFind for a reader without the lock: 1 with the
// small total copied, when the slot holds the text and its version was even
// and the same before and after; 0 when the slot holds another text; -1
// when it holds this one, but not in the small form or while being
// rewritten. *generation 0 takes the text under any generation, and is set
// to the one found.
inline __attribute__((always_inline)) int probeSmall(const CacheSlot &slot, const UnitCacheKey &key,
                                                     std::uint64_t tag, unsigned long *generation,
                                                     UnitSmallResolved *out) {
    const std::uint32_t v = slot.version.load(std::memory_order_acquire);
    if (!holds(slot, key, tag, *generation)) return 0;
    const std::uint32_t flags = slot.flags.load(kRelaxed);
    *generation = slot.generation.load(kRelaxed);
    out->sf.num = slot.num.load(kRelaxed);
    out->sf.den = slot.den.load(kRelaxed);
    out->sf.exp10 = slot.exp10.load(kRelaxed);
    out->scaledTemperature = (flags & kScaledTemperature) != 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    return (flags & kSmall) && !(v & 1) && slot.version.load(kRelaxed) == v ? 1 : -1;
}

// unitCacheFind for a reader without the lock, the small total copied.
inline __attribute__((always_inline)) bool findSmall(const UnitCacheKey &key, unsigned long *generation,
                                                     UnitSmallResolved *out) {
    const std::uint64_t tag = unitCacheTag(key);
    const unsigned first = slotIndex(key.hash, 0);
    const int found = probeSmall(state.slots[first], key, tag, generation, out);
    if (found) return found > 0;
    return probeSmall(state.slots[slotIndex(key.hash, 1)], key, tag, generation, out) > 0;
}

// One probe of the source's slot for a reader without the lock: 2 with
// the quotient by the target whose first word is targetWord copied into
// *out; 1 with the text's own small total (as probeSmall), when the slot
// holds the text without that quotient; 0 when the slot holds another
// text; -1 when it holds this one but cannot serve.
inline __attribute__((always_inline)) int probeQuotient(const CacheSlot &slot, const UnitCacheKey &key,
                                                        std::uint64_t tag, std::uint64_t targetWord,
                                                        unsigned long *generation, UnitSmallResolved *out) {
    const std::uint32_t v = slot.version.load(std::memory_order_acquire);
    if (slot.tag.load(kRelaxed) != tag || slot.words[0].load(kRelaxed) != unitCacheWord(key, 0)) return 0;
    for (std::size_t i = 1; i <= key.length / 8; ++i) {
        if (slot.words[i].load(kRelaxed) != unitCacheWord(key, i)) return 0;
    }
    // A cleared slot has no target word, and the target word of a text is
    // never 0: a match is a slot that holds a resolution.
    if (targetWord && slot.targetWord.load(kRelaxed) == targetWord) {
        out->sf.num = slot.quotientNum.load(kRelaxed);
        out->sf.den = slot.quotientDen.load(kRelaxed);
        const std::uint64_t meta = slot.quotientMeta.load(kRelaxed);
        out->sf.exp10 = static_cast<std::int32_t>(static_cast<std::uint32_t>(meta));
        out->scaledTemperature = ((meta >> 32) & kScaledTemperature) != 0;
        std::atomic_thread_fence(std::memory_order_acquire);
        return !(v & 1) && slot.version.load(kRelaxed) == v ? 2 : -1;
    }
    return probeSmall(slot, key, tag, generation, out);
}

// The source's lookup for unitCacheConvertSmall: what probeQuotient gives
// for the slot that holds the text, 0 when none does.
inline __attribute__((always_inline)) int findQuotient(const UnitCacheKey &key, std::uint64_t targetWord,
                                                       unsigned long *generation, UnitSmallResolved *out) {
    const std::uint64_t tag = unitCacheTag(key);
    const unsigned first = slotIndex(key.hash, 0);
    const int found = probeQuotient(state.slots[first], key, tag, targetWord, generation, out);
    if (found) return found > 0 ? found : 0;
    const int second = probeQuotient(state.slots[slotIndex(key.hash, 1)], key, tag, targetWord, generation, out);
    return second > 0 ? second : 0;
}

}  // namespace

UnitCacheKey unitCacheKey(const char *text) {
    UnitCacheKey key{};
    std::size_t n = 0;
    for (; text[n] && n < UNIT_CACHE_TEXT_MAX; ++n) key.text[n] = text[n];
    // A longer text is cut one past the longest kept, so it is never found.
    key.length = static_cast<std::uint32_t>(text[n] ? n + 1 : n);
    key.hash = unitCacheHash(key);
    return key;
}

const UnitResolved *unitCacheFind(const UnitCacheKey &key, unsigned long generation) {
    if (!generation || key.length > UNIT_CACHE_TEXT_MAX) return nullptr;
    for (unsigned probe = 0; probe < 2; ++probe) {
        const unsigned index = slotIndex(key.hash, probe);
        if (holds(state.slots[index], key, unitCacheTag(key), generation)) return &state.resolutions[index].resolved;
    }
    return nullptr;
}

const UnitResolved *unitCacheRemember(const UnitCacheKey &key, unsigned long generation,
                                      const UnitResolved &resolved, std::uint64_t targetWord,
                                      const UnitResolved *targetResolved) {
    if (!generation || key.length > UNIT_CACHE_TEXT_MAX) return nullptr;
    const std::uint64_t tag = unitCacheTag(key);
    unsigned target = kSlots;
    for (unsigned probe = 0; probe < 2; ++probe) {
        const unsigned index = slotIndex(key.hash, probe);
        const CacheSlot &slot = state.slots[index];
        // The same text on both sides.
        if (holds(slot, key, tag, generation)) return &state.resolutions[index].resolved;
        if (target == kSlots && slot.generation.load(kRelaxed) != generation) target = index;
    }
    if (target == kSlots) target = slotIndex(key.hash, state.nextVictim++ & 1);
    UnitExact *owned = nullptr;
    if (!resolved.small) {
        owned = unitExactCopy(resolved.exact);
        if (!owned) return nullptr;   // the slot keeps what it had
    }
    // The slot is rewritten in one go below; it need not be emptied first
    // (a reader that overlaps the rewrite sees the version change), only
    // its large total let go.
    SlotResolution &r = state.resolutions[target];
    if (r.owned) unitExactFree(r.owned);
    CacheSlot &slot = state.slots[target];
    const std::uint32_t v = beginRewrite(slot);
    slot.tag.store(tag, kRelaxed);
    for (std::size_t i = 0; i < UNIT_CACHE_WORDS; ++i) slot.words[i].store(unitCacheWord(key, i), kRelaxed);
    slot.flags.store((resolved.small ? kSmall : 0) | (resolved.scaledTemperature ? kScaledTemperature : 0),
                     kRelaxed);
    slot.num.store(resolved.sf.num, kRelaxed);
    slot.den.store(resolved.sf.den, kRelaxed);
    slot.exp10.store(resolved.sf.exp10, kRelaxed);
    // The quotient by the target, exact: kept only when it has the small
    // form too (the target not a scaled temperature, whose offset comes
    // after the factor).
    UnitSmallFactor q = resolved.sf;
    const bool withQuotient = targetWord && targetResolved && resolved.small && targetResolved->small &&
                              !targetResolved->scaledTemperature && unitSmallScale(&q, targetResolved->sf, true);
    slot.targetWord.store(withQuotient ? targetWord : 0, kRelaxed);
    slot.quotientNum.store(q.num, kRelaxed);
    slot.quotientDen.store(q.den, kRelaxed);
    slot.quotientMeta.store(static_cast<std::uint32_t>(q.exp10) |
                                (static_cast<std::uint64_t>(resolved.scaledTemperature ? kScaledTemperature : 0) << 32),
                            kRelaxed);
    r.resolved = resolved;
    r.resolved.exact = owned;
    r.owned = owned;
    slot.generation.store(generation, kRelaxed);
    endRewrite(slot, v);
    return &r.resolved;
}

bool unitCacheHolds(const UnitResolved *found, const char *text, unsigned long generation) {
    if (!found || !generation) return false;
    const std::size_t index = static_cast<std::size_t>(
        reinterpret_cast<const SlotResolution *>(reinterpret_cast<const char *>(found) -
                                                 offsetof(SlotResolution, resolved)) -
        state.resolutions);
    if (index >= kSlots) return false;
    const CacheSlot &slot = state.slots[index];
    if (slot.generation.load(kRelaxed) != generation) return false;
    // Compared with its terminator, so a longer text does not match; the
    // text is read no further than the first difference, its own terminator
    // at the latest.
    UnitCacheKey key;
    const std::uint64_t tag = slot.tag.load(kRelaxed);
    std::uint32_t halves[2];   // hash and length, in the order unitCacheTag reads them
    std::memcpy(halves, &tag, sizeof tag);
    key.hash = halves[0];
    key.length = halves[1];
    const std::size_t length = key.length;
    if (length > UNIT_CACHE_TEXT_MAX) return false;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i % 8 == 0) {
            const std::uint64_t w = slot.words[i / 8].load(kRelaxed);
            std::memcpy(key.text + i, &w, sizeof w);
        }
        if (key.text[i] != text[i]) return false;
    }
    return true;
}

namespace {

// The rounding of the one-slot route where the double shortcut does not
// serve, kept out of line with the sign so that the route calls it last.
__attribute__((noinline)) bool roundWideSigned(std::uint64_t a, int e10, std::uint64_t b, bool negative,
                                               double *result) {
    double value = 0.0;
    if (!unitSmallRoundWide(a, e10, b, &value)) return false;
    *result = negative ? -value : value;
    return true;
}

// unitSmallRoundInline with the sign, for the leaves below: the shortcut in
// place, the rest by a tail call.
inline __attribute__((always_inline)) bool roundSigned(std::uint64_t a, int e10, std::uint64_t b, bool negative,
                                                       double *result) {
    double value;
    if (unitSmallRoundShortcut(a, e10, b, &value)) {
        *result = negative ? -value : value;
        return true;
    }
    return roundWideSigned(a, e10, b, negative, result);
}

// unitCacheConvertSmall in full: both probes, the texts of any length, the
// target's own slot when the source has no quotient by it. Out of line, so
// that the common case below keeps a frame of its own that saves nothing.
__attribute__((noinline)) bool convertSmallFull(const UnitNumber &number, const UnitCacheKey *fromKey,
                                                const UnitCacheKey &toKey, double *result) {
    // No generation is asked for: a slot holds a text only while the table
    // it was resolved under is the current one (every change of the table
    // forgets every text first, and the version of a slot that goes
    // changes). A slot that read the same before and after was therefore
    // current at that moment; the second one found under the same
    // generation was current when it was read too, and the generation
    // cannot have left and come back in between. So both belong to one
    // table, as a call under the lock would have seen it.
    unsigned long generation = 0;
    UnitSmallResolved from;
    if (!fromKey) {
        from.sf = UNIT_SMALL_ONE;
        from.scaledTemperature = false;
    } else {
        // The slot of the source text, with its quotient by the target
        // when it was remembered for this one: then nothing else is read.
        const std::uint64_t targetWord = toKey.length < 8 ? unitCacheWord(toKey, 0) : 0;
        const int found = findQuotient(*fromKey, targetWord, &generation, &from);
        if (found == 2) return unitExactConvertSmallInline(number, from.sf, from.scaledTemperature, UNIT_SMALL_ONE, result);
        if (found == 0) return false;
    }
    UnitSmallResolved to;
    if (!findSmall(toKey, &generation, &to) || to.scaledTemperature) return false;
    return unitExactConvertSmallInline(number, from.sf, from.scaledTemperature, to.sf, result);
}

// A number without a unit into a target of one word found in its first
// slot with a small total: the leaf that unitCacheConvertSmall takes for
// it, read as probeSmall reads; anything else goes the whole way.
bool convertBareSmall(const UnitNumber &number, const UnitCacheKey &toKey, double *result) {
    if (toKey.length - 1 < 7 && number.small && number.digits) {
        const CacheSlot &slot = state.slots[slotIndex(toKey.hash, 0)];
        const std::uint32_t v = slot.version.load(std::memory_order_acquire);
        if (slot.tag.load(kRelaxed) == unitCacheTag(toKey) && slot.words[0].load(kRelaxed) == unitCacheWord(toKey, 0) &&
            slot.generation.load(kRelaxed) != 0) {
            const std::uint32_t flags = slot.flags.load(kRelaxed);
            const std::uint64_t num = slot.num.load(kRelaxed);
            const std::uint64_t den = slot.den.load(kRelaxed);
            const int exp10 = slot.exp10.load(kRelaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((flags & (kSmall | kScaledTemperature)) == kSmall && !(v & 1) && slot.version.load(kRelaxed) == v) {
                // unitSmallScaleRound from one to the target.
                std::uint64_t a = 0;
                if (!__builtin_mul_overflow(number.digits, den, &a)) {
                    return roundSigned(a, number.digitsExp10 - exp10, num, number.negative, result);
                }
            }
        }
    }
    return convertSmallFull(number, nullptr, toKey, result);
}

}  // namespace

bool unitCacheConvertOther(const UnitNumber &number, const UnitCacheKey *fromKey, const UnitCacheKey &toKey,
                           double *result) {
    if (!fromKey) return convertBareSmall(number, toKey, result);
    // A source whose tag neither of its slots has is not remembered, as
    // findQuotient would find: the index of names is asked next, without
    // the frame of the whole lookup first.
    const unsigned first = slotIndex(fromKey->hash, 0);
    const std::uint64_t tag = unitCacheTag(*fromKey);
    if (state.slots[first].tag.load(kRelaxed) != tag && state.slots[slotIndex(fromKey->hash, 1)].tag.load(kRelaxed) != tag) {
        return false;
    }
    return convertSmallFull(number, fromKey, toKey, result);
}

bool unitCacheConvertOneWord(const UnitNumber &number, const UnitCacheKey &key, const UnitCacheKey &toKey,
                             double *result) {
    // The source's first slot, read as probeQuotient reads it; whatever is
    // not found there goes the whole way, which answers the same.
    const CacheSlot &slot = state.slots[slotIndex(key.hash, 0)];
    const std::uint32_t v = slot.version.load(std::memory_order_acquire);
    if (slot.tag.load(kRelaxed) == unitCacheTag(key) && slot.words[0].load(kRelaxed) == unitCacheWord(key, 0) &&
        slot.targetWord.load(kRelaxed) == unitCacheWord(toKey, 0)) {
        const std::uint64_t num = slot.quotientNum.load(kRelaxed);
        const std::uint64_t den = slot.quotientDen.load(kRelaxed);
        const std::uint64_t meta = slot.quotientMeta.load(kRelaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(v & 1) && slot.version.load(kRelaxed) == v) {
            const int exp10 = static_cast<std::int32_t>(static_cast<std::uint32_t>(meta));
            // A scaled temperature: its offset comes off the number first.
            if ((meta >> 32) & kScaledTemperature) {
                return unitExactConvertSmall(number, UnitSmallFactor{num, den, exp10}, true, UNIT_SMALL_ONE, result);
            }
            // unitSmallScaleRound by the quotient over one.
            std::uint64_t a = 0;
            if (!__builtin_mul_overflow(number.digits, num, &a)) {
                return roundSigned(a, number.digitsExp10 + exp10, den, number.negative, result);
            }
        }
    } else if (slot.tag.load(kRelaxed) != unitCacheTag(key) || slot.words[0].load(kRelaxed) != unitCacheWord(key, 0)) {
        // Held by neither probe: not remembered, as findQuotient says then.
        const CacheSlot &next = state.slots[slotIndex(key.hash, 1)];
        if (next.tag.load(kRelaxed) != unitCacheTag(key) || next.words[0].load(kRelaxed) != unitCacheWord(key, 0)) {
            return false;
        }
    }
    return convertSmallFull(number, &key, toKey, result);
}

void unitCacheForget() {
    for (unsigned i = 0; i < kSlots; ++i) clearSlot(i);
}

void unitCacheResetForTests() {
    unitCacheForget();
    state.nextVictim = 0;
}

}  // namespace vexmks
