// normalize.h - the conversion entry behind the exported normalizeUnit.
#ifndef VEXMKS_API_NORMALIZE_H
#define VEXMKS_API_NORMALIZE_H

#include "units/convert.h"
#include "units/decimal.h"
#include "units/rescache.h"

namespace vexmks {

// Converts a quantity text into Ohm. Returns 1 on success, 0 on failure
// (a result that is not a finite number is one); *value is 0.0 on failure;
// unitOut (41 bytes or null) gets the unit text.
int normalizeUnit(const char *text, double *value, char *unitOut);

// The same call in two steps, for a caller that tries the cache without a
// lock first and takes one only when that fails.

// A quantity split by normalizeSplit. key points into the value itself, so
// the value must stay where it was made.
struct NormalizeQuantity {
    UnitNumber number;
    const UnitCacheKey *key;   // of the unit text to convert from ("Meg" for a lone "M")
    UnitCacheKey split;        // the unit text as written
};

// The keys of the texts a conversion to Ohm names itself, made when
// compiling.
inline constexpr UnitCacheKey kNormalizeTargetKey = unitCacheConstKey("Ohm");
inline constexpr UnitCacheKey kNormalizeMegKey = unitCacheConstKey("Meg");

// The first step: text split into *q, the unit text in unitOut. Returns 1
// when split (*value is then left to the second step); 0 when normalizeUnit
// returns 0 without a message (value null, a unit text too long); -1 when
// text is not a number (only normalizeUnit may say so). Where it returns 0
// or -1 the outputs are as normalizeUnit leaves them on failure. Reports
// nothing and writes nothing but the outputs and *q: safe from any thread.
inline __attribute__((always_inline)) int normalizeSplit(const char *text, double *value, char *unitOut, NormalizeQuantity *q) {
    int split = 0;
    if (value) {
        // The number is kept as written, so that the conversion can work
        // from its decimal digits rather than from an already rounded
        // double. The unit text goes to unitOut as the caller wrote it.
        // 0: a unit text too long to return; -1: no number (which has a
        // message).
        split = unitSplitQuantityInline(text, &q->number, unitOut, &q->split);
        if (split == 1) {
            // A lone upper-case M means mega; everywhere else M is milli.
            q->key = unitCacheWord(q->split, 0) == unitCacheConstWord("M", 1, 0) ? &kNormalizeMegKey : &q->split;
            return 1;
        }
        *value = 0.0;
    }
    if (unitOut) unitOut[0] = '\0';
    return split;
}

// The second step when the unit core has remembered q's unit text and the
// target (units/convert.h, unitConvertNumberCached): returns 1 with *value
// set, or -1 with *value 0.0 when normalizeConvert has to give the answer.
// Safe from any thread while one other thread converts.
inline __attribute__((always_inline)) int normalizeCached(const NormalizeQuantity &q, double *value) {
    if (unitConvertNumberCached(q.number, q.key, value, kNormalizeTargetKey)) return 1;
    *value = 0.0;
    return -1;
}

// The second step in full, once normalizeCached has failed for q: what
// normalizeUnit returns for text, whose split q is. One thread at a time.
int normalizeConvert(const NormalizeQuantity &q, const char *text, double *value);

}  // namespace vexmks

#endif
