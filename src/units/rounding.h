// rounding.h - exact rationals of the unit system and their rounding to the
// nearest double.
//
// Every factor of the unit system comes from decimal text, so a conversion's
// true result is a rational number. It is kept as a sign, a numerator and a
// denominator, and powers of ten and two held apart from them: factors that
// cancel then cancel exactly, however many digits they have, and the value
// is rounded once, ties to even, with integer arithmetic only (so the x87
// unit of the Windows target cannot give another result than SSE does).
#ifndef VEXMKS_UNITS_ROUNDING_H
#define VEXMKS_UNITS_ROUNDING_H

#include <cstdint>

#include "units/bigint.h"
#include "units/decimal.h"

namespace vexmks {

// Limbs a numerator or denominator keeps. Past it (only aliases raised to
// powers of powers get there) the low limbs are dropped into the power of
// two: the value is then no longer exact, but still far more precise than a
// double, and computed the same way on every target.
constexpr std::size_t UNIT_MAX_LIMBS = 4096;

// sign x num / den x 10^exp10 x 2^exp2
struct UnitRational {
    bool negative = false;
    Big num, den;
    std::int64_t exp10 = 0;
    std::int64_t exp2 = 0;
};

// |number| as digits x 10^exp10, trailing zeros moved into exp10.
void unitReadDecimal(const UnitNumber &number, Big &digits, std::int64_t &exp10);

// r = x exactly, for a finite x.
void unitRationalFromDouble(double x, UnitRational &r);

// r += k exactly; false when the powers are too large to multiply out.
bool unitRationalAddInteger(UnitRational &r, int k);

// The nearest double of r (ties to even; infinity past the range); false
// when the powers are too large to multiply out.
bool unitRationalToDouble(const UnitRational &r, double *out);

// Drops low limbs past UNIT_MAX_LIMBS into the power of two.
void unitRationalBound(UnitRational &r);

}  // namespace vexmks

#endif
