// decimal.h - reading decimal numbers for the unit core, independent of the
// host's locale.
//
// Quantities and numeric prefixes are read in the plain decimal form only:
// optional leading white space, an optional sign, digits with an optional
// '.', and an optional exponent (e or E, optional sign, digits). Hexadecimal
// forms and the words for infinity and not-a-number are not numbers here,
// and the decimal point is always '.', whatever locale the host selected.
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
};

// Reads a number at the start of text. Returns the number of characters it
// takes (leading white space included), or 0 when text does not start with
// a number (nothing is stored then). number may be null.
std::size_t unitScanNumber(const char *text, UnitNumber *number);

}  // namespace vexmks

#endif
