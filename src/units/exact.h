// exact.h - exact unit factors and correctly rounded conversions.
//
// Every factor of the unit system comes from decimal text: the quantity's
// number, numeric prefixes, the prefix letters (powers of ten) and the base
// units (GRAM is 10^-3). So a conversion's true result is a rational number.
// A chain of double multiplications often misses it in the last digit
// (9 x 0.001 gives 0.009000000000000001); here it is computed exactly with
// big integers and rounded once, to the nearest double (ties to even).
//
// Each UnitNode carries its exact factor beside the double one. Where an
// exact factor is missing (memory ran out while making it) or a conversion
// leaves the range the exact path handles (a zero factor, a value that is not
// finite, exponents beyond some ten thousand), the caller keeps the double
// result.
#ifndef VEXMKS_UNITS_EXACT_H
#define VEXMKS_UNITS_EXACT_H

#include <cstdint>

#include "units/decimal.h"

namespace vexmks {

struct UnitNode;

// A positive exact factor. Opaque; made and released only through this
// interface.
struct UnitExact;

// |number| x 10^exp10, or 10^exp10 when number is null. Null when out of
// memory.
UnitExact *unitExactNew(const UnitNumber *number, int exp10);
// A copy, or null when out of memory (or when exact is null).
UnitExact *unitExactCopy(const UnitExact *exact);
// Multiplies (divide false) or divides target by factor in place. Returns
// false when out of memory; target is then unusable and must be released.
bool unitExactScale(UnitExact *target, const UnitExact *factor, bool divide);
void unitExactFree(UnitExact *exact);

// The nearest double of a decimal number as written (sign included).
// False, leaving *out alone, when memory runs out.
bool unitDecimalToDouble(const UnitNumber &number, double *out);

// The correctly rounded value of x (the decimal number, or when decimal is
// null the double binary) times the factor of from divided by the factor of
// to, with 32 subtracted before the multiplication (offsetIn) and added after
// the division (offsetOut). Lists may be null. Returns false, leaving
// *result alone, when the exact path cannot serve the case.
bool unitExactConvert(const UnitNumber *decimal, double binary, const UnitNode *from,
                      bool offsetIn, const UnitNode *to, bool offsetOut, double *result);

// A factor num / den x 10^exp10 with num and den below 2^64: what nearly
// every unit of a site amounts to.
struct UnitSmallFactor {
    std::uint64_t num;
    std::uint64_t den;
    int exp10;
};

// The total exact factor of list ('N' nodes multiply, 'D' nodes divide; an
// empty list is 1) as a small factor. False when a node's exact factor is
// unknown or zero, or the total does not fit.
bool unitExactSmallFactor(const UnitNode *list, UnitSmallFactor *factor);

// As unitExactConvert for a decimal number and no offset on the way out,
// with the lists' factors given as small factors. False when the case needs
// the big integers (unitExactConvert then serves it).
bool unitExactConvertSmall(const UnitNumber &decimal, const UnitSmallFactor &from, bool offsetIn,
                           const UnitSmallFactor &to, double *result);

}  // namespace vexmks

#endif
