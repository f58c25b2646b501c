// exact.h - exact unit factors and correctly rounded conversions.
//
// A chain of double multiplications often misses a conversion's true value
// in the last digit (9 x 0.001 gives 0.009000000000000001). Every factor is
// therefore also kept exactly, and a conversion is computed on the exact
// factors and rounded once (rounding.h). The common case never leaves 64-bit
// integers (fastpath.h).
#ifndef VEXMKS_UNITS_EXACT_H
#define VEXMKS_UNITS_EXACT_H

#include <cstdint>

#include "units/bigint.h"
#include "units/decimal.h"
#include "units/fastpath.h"

namespace vexmks {

struct UnitNode;

// A factor num / den x 10^exp10 x 2^exp2. A zero num is the factor 0; a
// zero den comes from dividing by a factor 0.
struct UnitExact {
    Big num, den;
    std::int64_t exp10 = 0;
    std::int64_t exp2 = 0;
};

// Heap factors, for the nodes of a list: |number| x 10^exp10, or 10^exp10
// when number is null. Null when out of memory.
UnitExact *unitExactNew(const UnitNumber *number, int exp10);
// A copy, or null when out of memory (or when exact is null).
UnitExact *unitExactCopy(const UnitExact *exact);
// Multiplies (divide false) or divides target by factor in place. Returns
// false when out of memory; target is then unusable and must be released.
bool unitExactScale(UnitExact *target, const UnitExact *factor, bool divide);
void unitExactFree(UnitExact *exact);

// The same on factors held by value. Each is false when memory runs out
// (the factor is then unusable until set again).
bool unitExactSet(UnitExact &exact, const UnitNumber *number, int exp10);
bool unitExactMul(UnitExact &target, const UnitExact &factor, bool divide);
// target = factor^n (n >= 1).
bool unitExactPower(UnitExact &target, const UnitExact &factor, unsigned n);

// The factor as a small one; false when it is zero, divides by zero or does
// not fit.
bool unitExactToSmall(const UnitExact &exact, UnitSmallFactor *small);
// A small factor as an exact one.
bool unitExactFromSmall(UnitExact &exact, const UnitSmallFactor &small);

// The total exact factor of a list ('N' nodes multiply, 'D' nodes divide;
// an empty list is 1) as a small factor; false when a node's exact factor is
// unknown or the total does not fit.
bool unitExactSmallFactor(const UnitNode *list, UnitSmallFactor *factor);

// The correctly rounded value of x (the decimal number, or when decimal is
// null the double binary) times the factor from divided by the factor to,
// with 32 subtracted before the multiplication (offsetIn) and added after
// the division (offsetOut). A null factor is 1. The result may be infinite
// or NaN (a factor 0 divided out); the caller decides what that means.
// False only when memory runs out or a node's exact factor is unknown.
bool unitExactConvertFactors(const UnitNumber *decimal, double binary, const UnitExact *from,
                             bool offsetIn, const UnitExact *to, bool offsetOut, double *result);

// As unitExactConvertFactors, the factors being the totals of two lists.
bool unitExactConvert(const UnitNumber *decimal, double binary, const UnitNode *from,
                      bool offsetIn, const UnitNode *to, bool offsetOut, double *result);

}  // namespace vexmks

#endif
