// The conversion entry: split a quantity, convert it to Ohm.
#include "api/normalize.h"

#include <cstring>

#include "units/convert.h"

namespace vexmks {

int normalizeConvert(const NormalizeQuantity &q, const char *text, double *value) {
    double result = 0.0;
    const int ok = unitConvertNumber(q.number, q.key->text, &result, kNormalizeTargetKey.text, text, q.key, true);
    *value = ok ? result : 0.0;
    return ok;
}

int normalizeUnit(const char *text, double *value, char *unitOut) {
    NormalizeQuantity q;
    const int split = normalizeSplit(text, value, unitOut, &q);
    // A text remembered already needs nothing but the cache.
    if (split == 1) return normalizeCached(q, value) == 1 ? 1 : normalizeConvert(q, text, value);
    // Split again to say why it is not a number.
    if (split < 0) unitSplitQuantityDigits(text, &q.number, nullptr);
    return 0;
}

}  // namespace vexmks
