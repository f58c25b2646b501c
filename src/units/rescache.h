// rescache.h - unit texts remembered with what they resolved to.
//
// A host converts the same few unit texts over and over ("10k" to "Ohm"), so
// a text that resolved without a message while the alias table existed is
// kept under the table's generation: a later conversion of it finds its total
// factor with one hash and one comparison.
//
// Threads: remembering and forgetting happen with the unit core held by one
// caller (api/concurrent.h); finding may run on any number of threads at the
// same time as that writer. Each slot carries a version that is odd while the
// slot is rewritten, and a reader copies what it needs and keeps it only if
// the version was even and the same before and after: a lookup writes
// nothing, so lookups on many cores never contend for a cache line.
#ifndef VEXMKS_UNITS_RESCACHE_H
#define VEXMKS_UNITS_RESCACHE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "units/decimal.h"
#include "units/exact.h"
#include "units/fastpath.h"

namespace vexmks {

// Longer texts are never remembered.
constexpr std::size_t UNIT_CACHE_TEXT_MAX = 47;

// What a conversion needs of one unit text.
struct UnitResolved {
    bool scaledTemperature = false;
    bool small = true;                  // the total is sf, else *exact
    UnitSmallFactor sf = UNIT_SMALL_ONE;
    const UnitExact *exact = nullptr;
    std::uint64_t nodes = 0;            // of its node list
};

// A text as the cache sees it: its own copy, padded with zeros to whole
// words, so that comparing it with a remembered text and hashing it take a
// word at a time rather than a character. length runs at most one past the
// longest text remembered (a longer text is cut there and never found).
struct UnitCacheKey {
    // The two read as one word (unitCacheTag), as a slot keeps them.
    std::uint32_t hash = 0;
    std::uint32_t length = 0;
    // Not cleared when made, for the split that fills it: every maker pads it.
    alignas(8) char text[UNIT_CACHE_TEXT_MAX + 1];
};
constexpr std::size_t UNIT_CACHE_WORDS = sizeof(UnitCacheKey::text) / 8;
static_assert(sizeof(UnitCacheKey::text) % 8 == 0, "the key's text is whole words");

// The key of a NUL-terminated text.
UnitCacheKey unitCacheKey(const char *text);

// The hash and the length of a key in one word: one comparison tells most
// texts apart.
inline std::uint64_t unitCacheTag(const UnitCacheKey &key) {
    static_assert(offsetof(UnitCacheKey, hash) == 0 && offsetof(UnitCacheKey, length) == sizeof(std::uint32_t),
                  "hash and length side by side at the start");
    std::uint64_t tag;
    std::memcpy(&tag, &key, sizeof tag);
    return tag;
}

// The word unitCacheTag reads of a key with this hash and length: a
// maker that has both in registers stores them in one go, and a reader
// of the tag then need not wait for two stores to be put together.
inline std::uint64_t unitCacheMakeTag(std::uint32_t hash, std::uint32_t length) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return (static_cast<std::uint64_t>(hash) << 32) | length;
#else
    return (static_cast<std::uint64_t>(length) << 32) | hash;
#endif
}

// Word i of a key's text as the cache reads it.
inline std::uint64_t unitCacheWord(const UnitCacheKey &key, std::size_t i) {
    std::uint64_t w;
    std::memcpy(&w, key.text + 8 * i, sizeof w);
    return w;
}

// The multiplier of the keys' hash, one step per word; the index of names
// hashes its names with it too, so that a key can bring its hash along.
constexpr std::uint64_t kUnitCacheHashStep = 0x9E3779B97F4A7C15ull;

// unitCacheHash of a text shorter than a word, first the word as the key
// holds it.
inline std::uint32_t unitCacheHashShort(std::uint64_t length, std::uint64_t word0) {
    return static_cast<std::uint32_t>(((length ^ word0) * kUnitCacheHashStep) >> 32);
}

// The hash of a key whose text and length are set: one multiplication per
// word the text takes (its terminator included). Its top bits are the
// best mixed, and the cache takes its slots from them.
inline std::uint32_t unitCacheHash(const UnitCacheKey &key) {
    // The first word apart: most unit texts fit in it.
    std::uint64_t h = (key.length ^ unitCacheWord(key, 0)) * kUnitCacheHashStep;
    for (std::size_t i = 1; i <= key.length / 8 && i < UNIT_CACHE_WORDS; ++i) {
        h = (h ^ unitCacheWord(key, i)) * kUnitCacheHashStep;
    }
    return static_cast<std::uint32_t>(h >> 32);
}

// The key of a text known when compiling (a target such as "Ohm"): no
// hashing at run time. The words are put together as memory holds them.
constexpr std::uint64_t unitCacheConstWord(const char *text, std::size_t length, std::size_t i) {
    std::uint64_t w = 0;
    for (std::size_t b = 0; b < 8; ++b) {
        const std::size_t at = 8 * i + b;
        const std::uint64_t c = at < length ? static_cast<unsigned char>(text[at]) : 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w |= c << (8 * (7 - b));
#else
        w |= c << (8 * b);
#endif
    }
    return w;
}

template <std::size_t N>
constexpr UnitCacheKey unitCacheConstKey(const char (&text)[N]) {
    static_assert(N - 1 <= UNIT_CACHE_TEXT_MAX, "a text the cache can hold");
    UnitCacheKey key{};
    key.length = static_cast<std::uint32_t>(N - 1);
    for (std::size_t i = 0; i < N - 1; ++i) key.text[i] = text[i];
    std::uint64_t h = key.length;
    for (std::size_t i = 0; i <= key.length / 8; ++i) h = (h ^ unitCacheConstWord(text, N - 1, i)) * kUnitCacheHashStep;
    key.hash = static_cast<std::uint32_t>(h >> 32);
    return key;
}

// ---- with the unit core held ----------------------------------------------

// The text's resolution under generation, or null. The result stays valid
// until the next unitCacheRemember or unitCacheForget.
const UnitResolved *unitCacheFind(const UnitCacheKey &key, unsigned long generation);

// Remembers key's resolution under generation (not 0), and returns where it
// is kept now. Null when the text is too long or memory for a large total
// runs out. With target (the resolution under the same generation of the
// target text whose first word, the whole text, is targetWord), the
// quotient of the two totals is kept beside, for unitCacheConvertSmall to
// the same target.
const UnitResolved *unitCacheRemember(const UnitCacheKey &key, unsigned long generation,
                                      const UnitResolved &resolved, std::uint64_t targetWord = 0,
                                      const UnitResolved *target = nullptr);

// The target word of unitCacheRemember for a text: the text itself when it
// fits one word with its terminator, else 0.
inline std::uint64_t unitCacheTargetWord(const char *text) {
    if (!text || !*text) return 0;
    std::uint64_t w = 0;
    std::size_t n = 0;
    while (n < 8 && text[n]) ++n;
    if (n == 8) return 0;
    std::memcpy(&w, text, n);
    return w;
}

// Whether found (a result of unitCacheFind or unitCacheRemember) still holds
// text under generation: for a caller that keeps a pointer from one
// conversion to the next (the target is nearly always the one before).
bool unitCacheHolds(const UnitResolved *found, const char *text, unsigned long generation);

// Forgets every text.
void unitCacheForget();

// The cache as at load.
void unitCacheResetForTests();

// ---- from any thread, while a holder of the unit core may write -------------

// The case of unitCacheConvertSmall nearly every call is: a source text and
// a target of one word each (1 to 7 characters), a number of the 64-bit
// form other than zero. Then the source's slot mostly holds the quotient by
// the target, and one slot answers.
inline bool unitCacheOneWord(const UnitNumber &number, const UnitCacheKey &fromKey, const UnitCacheKey &toKey) {
    return fromKey.length - 1u < 7u && toKey.length - 1u < 7u && number.small && number.digits != 0;
}

// unitCacheConvertSmall for that case (unitCacheOneWord true), for a
// caller that has tested it already.
bool unitCacheConvertOneWord(const UnitNumber &number, const UnitCacheKey &fromKey, const UnitCacheKey &toKey,
                             double *result);

// unitCacheConvertSmall for every other case.
bool unitCacheConvertOther(const UnitNumber &number, const UnitCacheKey *fromKey, const UnitCacheKey &toKey,
                           double *result);

// The conversion of number from the text of fromKey (null: no unit) to the
// text of toKey, when both are remembered with small totals under the
// current table, the target is not a scaled temperature, and the 64-bit
// arithmetic does (unitExactConvertSmall). False otherwise, or when a slot
// was being rewritten; the full route then answers. Inline, so that the
// one-word case is told apart in the caller and a hit goes straight to its
// leaf.
inline __attribute__((always_inline)) bool unitCacheConvertSmall(const UnitNumber &number, const UnitCacheKey *fromKey, const UnitCacheKey &toKey,
                                  double *result) {
    return fromKey && unitCacheOneWord(number, *fromKey, toKey) ? unitCacheConvertOneWord(number, *fromKey, toKey, result)
                                                                : unitCacheConvertOther(number, fromKey, toKey, result);
}

}  // namespace vexmks

#endif
