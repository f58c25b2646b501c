// fastpath.h - the 64-bit path of the exact conversions.
//
// Nearly every conversion is a mantissa of at most 19 digits times factors
// whose mantissas are small integers and a power of ten not far from 1. Then
// the exact result is A x 10^E / B with A and B below 2^64, and one 128-bit
// product and one 128-by-64-bit division round it correctly, with no big
// integer and no heap. Everything here answers false when a case does not
// fit; the big-integer path (exact.h) then gives the same result, only
// slower.
#ifndef VEXMKS_UNITS_FASTPATH_H
#define VEXMKS_UNITS_FASTPATH_H

#include <cstdint>

#include "units/decimal.h"

namespace vexmks {

// A factor num / den x 10^exp10 with num and den below 2^64 and not zero.
struct UnitSmallFactor {
    std::uint64_t num;
    std::uint64_t den;
    int exp10;
};

constexpr UnitSmallFactor UNIT_SMALL_ONE{1, 1, 0};

// target times factor (or divided by it when divide); false when the result
// does not fit, target then unspecified.
inline bool unitSmallScale(UnitSmallFactor *target, const UnitSmallFactor &factor, bool divide) {
    std::uint64_t up = divide ? factor.den : factor.num;
    std::uint64_t down = divide ? factor.num : factor.den;
    if (__builtin_mul_overflow(target->num, up, &target->num)) return false;
    if (__builtin_mul_overflow(target->den, down, &target->den)) return false;
    int exp10 = target->exp10 + (divide ? -factor.exp10 : factor.exp10);
    if (exp10 > 1000 || exp10 < -1000) return false;
    target->exp10 = exp10;
    return true;
}

// The nearest double of a decimal number as written (sign included).
// False, leaving *out alone, when memory runs out.
bool unitDecimalToDouble(const UnitNumber &number, double *out);

// The nearest double of a x 10^e10 / b (a and b not zero) through 64-bit
// integers only; false when that does not reach. The conversions use a
// shortcut for the cases a double computes exactly, held to this in tests.
bool unitSmallRoundPlain(std::uint64_t a, int e10, std::uint64_t b, double *out);

// The same with the shortcut, as the conversions round.
bool unitSmallRound(std::uint64_t a, int e10, std::uint64_t b, double *out);

// The nearest double of the decimal number times from divided by to, with 32
// subtracted first when offsetIn. False when the case needs big integers.
bool unitExactConvertSmall(const UnitNumber &decimal, const UnitSmallFactor &from, bool offsetIn,
                           const UnitSmallFactor &to, double *result);

}  // namespace vexmks

#endif
