// decimal.h - the number scanner of the unit layer.
//
// A host may have selected any locale, and a quantity written "4,7" in one
// of them must not read as 4.7 in another; so numbers are scanned here and
// not by the C library. What counts: blanks first, a sign, digits around at
// most one '.', then e or E with its own sign and digits. "0x10", "inf" and
// "nan" are not numbers.
#ifndef VEXMKS_UNITS_DECIMAL_H
#define VEXMKS_UNITS_DECIMAL_H

#include <cstddef>
#include <cstdint>

#include "core/text.h"

namespace vexmks {

// A number as it was written. The mantissa span points into the scanned text
// (digits and at most one '.'), so a UnitNumber is only valid while that
// text is. value is the nearest double.
struct UnitNumber {
    double value;
    bool negative;
    const char *mantissa;     // first character of the digits (or the '.')
    std::size_t mantissaLength;
    std::int64_t exponent;    // the written exponent, saturated at +-1e9
    // The same number as digits x 10^digitsExp10, for the exact conversion's
    // 64-bit path: set when it has at most 19 significant digits and that
    // power of ten lies within +-1000.
    bool small;
    std::uint64_t digits;
    int digitsExp10;
    bool valueKnown;          // false: value is not computed (unitNumberValue)
};

// Reads a number at the start of text. Returns the number of characters it
// takes (leading white space included), or 0 when text does not start with
// a number (nothing is stored then). number may be null.
std::size_t unitScanNumber(const char *text, UnitNumber *number);

// As unitScanNumber, but leaves the nearest double to be computed when it
// is needed (valueKnown false, value 0): a conversion that works from the
// digits mostly never needs it.
std::size_t unitScanNumberDigits(const char *text, UnitNumber *number);

// The number's nearest double: value when known, else computed.
double unitNumberValue(const UnitNumber &number);

// unitScanNumberDigits for a caller that wants the scan inside its own loop
// (number not null): the conversion of a remembered unit text is mostly
// this scan, so it is written out here for the compiler to inline.
inline __attribute__((always_inline)) std::size_t unitScanNumberInline(const char *text, UnitNumber *number) {
    if (!text) return 0;
    const char *p = text;
    bool negative = false;
    // Blanks and a sign stand below the digits; a number mostly starts with
    // a digit and passes this with one comparison.
    if (static_cast<unsigned char>(*p) < '0') {
        while (textIsBlank(*p)) ++p;   // white space as the "C" locale has it
        negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
    }
    const char *mantissa = p;
    // The 64-bit form comes on the way: the digits as an integer (it wraps
    // past 19 significant ones, and is then not used), and how many of them
    // stand after the point.
    std::uint64_t small = 0;
    unsigned d;
    while ((d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') <= 9) {
        small = small * 10 + d;
        ++p;
    }
    std::int64_t fraction = 0;
    const char *point = *p == '.' ? p : nullptr;
    if (point) {
        ++p;
        while ((d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') <= 9) {
            small = small * 10 + d;
            ++p;
        }
        fraction = p - point - 1;
    }
    // The mantissa is its digits and the point: no digit, no number.
    const std::size_t mantissaLength = static_cast<std::size_t>(p - mantissa);
    const std::size_t digitCount = mantissaLength - (point != nullptr);
    if (digitCount == 0) return 0;
    // The significant digits: all of them, unless there are so many that
    // the leading zeros, which carry nothing, decide whether they fit.
    std::size_t significant = digitCount;
    if (significant > 19) {
        const char *q = mantissa;
        while (*q == '0' || *q == '.') ++q;
        significant = static_cast<std::size_t>(p - q) - (point && point >= q);
    }

    // An exponent counts only when at least one digit follows e[sign].
    std::int64_t exponent = 0;
    if ((*p | 0x20) == 'e') {
        constexpr std::int64_t kExponentLimit = 1000000000;   // far beyond any double
        const char *q = p + 1;
        const bool expNegative = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        if (static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0' <= 9) {
            while ((d = static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0') <= 9) {
                if (exponent < kExponentLimit) exponent = exponent * 10 + d;
                ++q;
            }
            if (exponent > kExponentLimit) exponent = kExponentLimit;
            if (expNegative) exponent = -exponent;
            p = q;
        }
    }

    number->negative = negative;
    number->mantissa = mantissa;
    number->mantissaLength = mantissaLength;
    number->exponent = exponent;
    const std::int64_t exp10 = exponent - fraction;
    // At most 19 significant digits (10^19 < 2^64).
    number->small = significant <= 19 && static_cast<std::uint64_t>(exp10 + 1000) <= 2000;
    number->digits = small;
    number->digitsExp10 = static_cast<int>(number->small ? exp10 : 0);
    number->value = 0.0;
    number->valueKnown = false;
    return static_cast<std::size_t>(p - text);
}

}  // namespace vexmks

#endif
