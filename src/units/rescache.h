// rescache.h - unit texts remembered with what they resolved to.
//
// A host converts the same few unit texts over and over ("10k" to "Ohm"), so
// a text that resolved without a message while the alias table existed is
// kept under the table's generation: a later conversion of it finds its total
// factor with one hash and one comparison. Finding writes nothing, so a
// lookup never touches a line another lookup reads; only remembering writes,
// and it fills a slot completely before the slot's generation marks it valid.
#ifndef VEXMKS_UNITS_RESCACHE_H
#define VEXMKS_UNITS_RESCACHE_H

#include <cstddef>
#include <cstdint>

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

// The text's resolution under generation, or null.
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

}  // namespace vexmks

#endif
