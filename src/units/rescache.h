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

// A text as the cache sees it; length runs at most one past the longest
// text remembered.
struct UnitCacheKey {
    const char *text;
    std::size_t length;
    std::uint32_t hash;
};
UnitCacheKey unitCacheKey(const char *text);

// The hash of unitCacheKey (FNV-1a) a character at a time, for a caller
// that reads the text anyway.
constexpr std::uint32_t unitCacheHashStart = 2166136261u;
constexpr std::uint32_t unitCacheHashStep(std::uint32_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(c)) * 16777619u;
}

// ---- with the unit core held ----------------------------------------------

// The text's resolution under generation, or null. The result stays valid
// until the next unitCacheRemember or unitCacheForget.
const UnitResolved *unitCacheFind(const UnitCacheKey &key, unsigned long generation);

// Remembers key's resolution under generation (not 0), and returns where it
// is kept now. Null when the text is too long or memory for a large total
// runs out.
const UnitResolved *unitCacheRemember(const UnitCacheKey &key, unsigned long generation,
                                      const UnitResolved &resolved);

// Whether found (a result of unitCacheFind or unitCacheRemember) still holds
// text under generation: for a caller that keeps a pointer from one
// conversion to the next (the target is nearly always the one before).
bool unitCacheHolds(const UnitResolved *found, const char *text, unsigned long generation);

// Forgets every text.
void unitCacheForget();

// The cache as at load.
void unitCacheResetForTests();

// ---- from any thread, while a holder of the unit core may write -------------

// The conversion of number from the text of fromKey (null: no unit) to the
// text toText kept where target points (a result of unitCacheFind or
// unitCacheRemember, which a writer may have given to another text since:
// slots are never freed), when both are remembered under generation with
// small totals, the target is not a scaled temperature, and the 64-bit
// arithmetic does (unitExactConvertSmall). False otherwise, or when a slot
// was being rewritten; the full route then answers.
bool unitCacheConvertSmall(const UnitNumber &number, const UnitCacheKey *fromKey, const UnitResolved *target,
                           const char *toText, unsigned long generation, double *result);

}  // namespace vexmks

#endif
