// The conversion entry: split a quantity, convert it to Ohm.
#include "api/normalize.h"

#include <cstring>

#include "units/convert.h"

namespace vexmks {

int normalizeUnit(const char *text, double *value, char *unitOut) {
    if (unitOut) unitOut[0] = '\0';
    if (value) *value = 0.0;
    if (!value) return 0;

    // The number is kept as written, so that the conversion can work from
    // its decimal digits rather than from an already rounded double. The
    // unit text is split straight into unitOut when there is one: it holds
    // the text as the caller wrote it, and the conversion only reads it.
    UnitNumber number;
    char local[64];
    char *unit = unitOut ? unitOut : local;
    if (!unitSplitQuantityDigits(text, &number, unit)) return 0;

    // A lone upper-case M means mega; everywhere else M is milli.
    const char *from = unit[0] == 'M' && unit[1] == '\0' ? "Meg" : unit;

    double result = 0.0;
    if (!unitConvertNumber(number, from, &result, "Ohm", text)) return 0;
    *value = result;
    return 1;
}

}  // namespace vexmks
