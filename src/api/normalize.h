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

// A quantity split by normalizeSplit; unit points into the caller's unitOut
// or into local, so the value must stay where it was made.
struct NormalizeQuantity {
    UnitNumber number;
    const char *unit;   // the unit text to convert from ("Meg" for a lone "M")
    UnitCacheKey key;   // the cache's key of unit, made by the split
    char local[64];
};

// The first step: the outputs set as normalizeUnit sets them at entry, and
// text split into *q. Returns 1 when split; 0 when normalizeUnit returns 0
// without a message (value null, a unit text too long), its outputs then as
// that call leaves them; -1 when text is not a number (only normalizeUnit
// may say so). Reports nothing and writes nothing but the outputs and *q:
// safe from any thread.
inline int normalizeSplit(const char *text, double *value, char *unitOut, NormalizeQuantity *q) {
    if (unitOut) unitOut[0] = '\0';
    if (value) *value = 0.0;
    if (!value) return 0;
    // The number is kept as written, so that the conversion can work from
    // its decimal digits rather than from an already rounded double. The
    // unit text is split straight into unitOut when there is one: it holds
    // the text as the caller wrote it, and the conversion only reads it.
    char *unit = unitOut ? unitOut : q->local;
    // 0: a unit text too long to return; -1: no number (which has a
    // message).
    const int split = unitSplitQuantityQuiet(text, &q->number, unit, &q->key);
    if (split != 1) return split;
    // A lone upper-case M means mega; everywhere else M is milli.
    q->unit = unit;
    if (unit[0] == 'M' && unit[1] == '\0') {
        q->unit = "Meg";
        q->key = unitCacheKey(q->unit);
    }
    return 1;
}

// The second step when the unit core has remembered q's unit text and the
// target (units/convert.h, unitConvertNumberCached): returns 1 with *value
// set, or -1 when normalizeConvert has to give the answer. Safe from any
// thread while one other thread converts.
inline int normalizeCached(const NormalizeQuantity &q, double *value) {
    return unitConvertNumberCached(q.number, q.unit, value, "Ohm", &q.key) ? 1 : -1;
}

// The second step in full: what normalizeUnit returns for text, whose split
// q is. One thread at a time.
int normalizeConvert(const NormalizeQuantity &q, const char *text, double *value);

}  // namespace vexmks

#endif
