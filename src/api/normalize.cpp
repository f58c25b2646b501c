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
    // its decimal digits rather than from an already rounded double.
    UnitNumber number;
    char unit[64];
    if (!unitSplitQuantityDigits(text, &number, unit)) return 0;
    if (unitOut) std::strcpy(unitOut, unit);  // at most 40 characters and the NUL

    // A lone upper-case M means mega; everywhere else M is milli.
    if (unit[0] == 'M' && unit[1] == '\0') std::memcpy(unit, "Meg", 4);

    double result = 0.0;
    if (!unitConvertNumber(number, unit, &result, "Ohm")) return 0;
    *value = result;
    return 1;
}

}  // namespace vexmks
