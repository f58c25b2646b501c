// Reading decimal numbers in the "C" form, whatever the host's locale.
#include "units/decimal.h"

#include "core/text.h"
#include "units/fastpath.h"

#include <cstdio>
#include <cstdlib>

namespace vexmks {

namespace {

// Significant digits handed to the library's conversion. The digits beyond
// only tell whether something non-zero follows, which a sticky digit keeps.
constexpr std::size_t kKeptDigits = 800;

// The nearest double of a scanned number, through strtod. The text passed on holds only
// digits, 'e' and a sign - no decimal point - so the host's locale cannot
// change how it is read.
double nearestDouble(const UnitNumber &n) {
    char buffer[kKeptDigits + 40];
    std::size_t used = 0;
    std::int64_t scale = n.exponent;   // value = digits * 10^scale
    bool afterPoint = false;
    bool sticky = false;
    for (std::size_t i = 0; i < n.mantissaLength; ++i) {
        char c = n.mantissa[i];
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (afterPoint) --scale;
        if (used == 0 && c == '0') continue;   // leading zeros carry nothing
        if (used < kKeptDigits) {
            buffer[used++] = c;
        } else {
            ++scale;                           // a dropped digit
            if (c != '0') sticky = true;
        }
    }
    if (used == 0) return n.negative ? -0.0 : 0.0;
    if (sticky) {
        buffer[used++] = '1';
        --scale;
    }
    std::snprintf(buffer + used, sizeof buffer - used, "e%lld", static_cast<long long>(scale));
    double value = std::strtod(buffer, nullptr);
    return n.negative ? -value : value;
}

}  // namespace

std::size_t unitScanNumber(const char *text, UnitNumber *number) {
    UnitNumber local;
    const std::size_t used = unitScanNumberInline(text, number ? number : &local);
    if (used && number) {
        // Exactly rounded from the digits; the strtod route only serves
        // when memory for the big integers runs out.
        if (!unitDecimalToDouble(*number, &number->value)) number->value = nearestDouble(*number);
        number->valueKnown = true;
    }
    return used;
}

std::size_t unitScanNumberDigits(const char *text, UnitNumber *number) {
    UnitNumber local;
    return unitScanNumberInline(text, number ? number : &local);
}

double unitNumberValue(const UnitNumber &number) {
    if (number.valueKnown) return number.value;
    double value = 0.0;
    if (!unitDecimalToDouble(number, &value)) value = nearestDouble(number);
    return value;
}

}  // namespace vexmks
