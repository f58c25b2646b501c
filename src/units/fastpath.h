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

// ---- the same, written out for the conversions that inline it ---------------

// unitSmallRound past its first shortcut: a quotient a / 10^k of more than
// 53 bits goes through doubles and is then set right, exactly; everything
// else takes unitSmallRoundPlain.
bool unitSmallRoundWide(std::uint64_t a, int e10, std::uint64_t b, double *out);

// The powers of ten that a double holds exactly.
inline constexpr double kUnitExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// unitSmallRound's first shortcut: where a double holds a and the power of
// ten exactly, one multiplication or division rounds once, to nearest,
// which is the answer. That holds only where the compiler evaluates in
// double itself (not on the x87's wider registers, which would round
// twice); elsewhere it never serves and the integer route does. False
// (nothing written) where it does not serve.
inline __attribute__((always_inline)) bool unitSmallRoundShortcut(std::uint64_t a, int e10, std::uint64_t b,
                                                                  double *out) {
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ == 0
    if (b == 1 && a <= (std::uint64_t{1} << 53) && static_cast<unsigned>(e10 + 22) <= 44u) {
        const double x = static_cast<double>(static_cast<std::int64_t>(a));
        *out = e10 >= 0 ? x * kUnitExactPow10[e10] : x / kUnitExactPow10[-e10];
        return true;
    }
#else
    (void)a, (void)e10, (void)b, (void)out;
#endif
    return false;
}

// unitSmallRound: the shortcut in place, the rest out of line.
inline __attribute__((always_inline)) bool unitSmallRoundInline(std::uint64_t a, int e10, std::uint64_t b,
                                                                double *out) {
    return unitSmallRoundShortcut(a, e10, b, out) || unitSmallRoundWide(a, e10, b, out);
}

// a x 10^e10 (a not zero, negative its sign) times from divided by to,
// rounded once.
inline __attribute__((always_inline)) bool unitSmallScaleRound(std::uint64_t a, int e10, bool negative,
                                                               const UnitSmallFactor &from,
                                                               const UnitSmallFactor &to, double *result) {
    std::uint64_t b = from.den;
    if (__builtin_mul_overflow(a, from.num, &a) || __builtin_mul_overflow(a, to.den, &a) ||
        __builtin_mul_overflow(b, to.num, &b)) {
        return false;
    }
    // Each exponent lies within +-1000 (the number's and the factors'), so
    // the sum fits an int; unitSmallRoundPlain checks its own range, after
    // the shortcut that does not need it.
    const int e = e10 + from.exp10 - to.exp10;
    double value = 0.0;
    if (!unitSmallRoundInline(a, e, b, &value)) return false;
    *result = negative ? -value : value;
    return true;
}

// unitExactConvertSmall.
inline __attribute__((always_inline)) bool unitExactConvertSmallInline(const UnitNumber &decimal,
                                                                       const UnitSmallFactor &from, bool offsetIn,
                                                                       const UnitSmallFactor &to, double *result) {
    if (offsetIn) return unitExactConvertSmall(decimal, from, true, to, result);
    if (!decimal.small || decimal.digits == 0) return false;
    return unitSmallScaleRound(decimal.digits, decimal.digitsExp10, decimal.negative, from, to, result);
}

}  // namespace vexmks

#endif
