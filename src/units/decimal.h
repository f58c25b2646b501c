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

}  // namespace vexmks

#endif
