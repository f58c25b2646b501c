// convert.h - quantities and conversions between unit expressions.
//
// A quantity text is a number followed by a unit text. A conversion takes a
// value from one unit expression to another through their exact total
// factors, rounded once. Results are 1 for success and 0 for failure; the
// reason for a failure has been reported (report.h). The state is
// process-wide: one thread at a time, but for the two calls marked as safe
// from any thread.
#ifndef VEXMKS_UNITS_CONVERT_H
#define VEXMKS_UNITS_CONVERT_H

#include "units/decimal.h"
#include "units/nodes.h"
#include "units/parse.h"
#include "units/report.h"

namespace vexmks {

struct UnitCacheKey;   // units/rescache.h

// Splits a quantity text into its number and its trimmed unit text.
// Returns 0 after "'%s' is not a number" when text does not start with a
// number (outputs untouched); 0 without a message when unitOut is given and
// the unit text is longer than 40 characters (*valueOut is already set).
// valueOut and unitOut (at least 41 bytes) may be null.
int unitSplitQuantity(const char *text, double *valueOut, char *unitOut);

// As unitSplitQuantity, but hands back the number as written (its mantissa
// points into text), for a conversion that works from the decimal digits.
int unitSplitQuantityNumber(const char *text, UnitNumber *numberOut, char *unitOut);

// As unitSplitQuantityNumber, but the number's nearest double is left to be
// computed when needed (UnitNumber::valueKnown false): for a caller that
// hands the number straight to unitConvertNumber.
int unitSplitQuantityDigits(const char *text, UnitNumber *numberOut, char *unitOut);

// As unitSplitQuantityDigits, but a text that is not a number gives -1
// without a message. Writes only its outputs: safe from any thread. With
// keyOut (and unitOut) given, a split sets *keyOut to what unitCacheKey
// gives for the unit text in unitOut.
int unitSplitQuantityQuiet(const char *text, UnitNumber *numberOut, char *unitOut,
                           UnitCacheKey *keyOut = nullptr);

// The message of a conversion whose result is not a finite number.
extern const char *const UNIT_NOT_FINITE;

// Converts value from the expression fromUnit to the expression toUnit (each
// may be null or empty: no unit). Returns 1 and stores the result in
// *valueOut (if given), or 0 when an expression cannot be resolved (the
// reason has been reported) or the result is not finite (NaN, infinity:
// UNIT_NOT_FINITE naming fromUnit). A source or target that resolves to one
// scaled DEGC node on the 'N' side is a scale whose zero lies 32 of its
// units below 0 DEGC.
int unitConvert(double value, const char *fromUnit, double *valueOut, const char *toUnit);

// As unitConvert, for a number as written; a result that is not finite is
// reported naming quantity (or fromUnit when quantity is null). fromKey,
// when given, is unitCacheKey(fromUnit), worked out already by the caller.
int unitConvertNumber(const UnitNumber &number, const char *fromUnit, double *valueOut,
                      const char *toUnit, const char *quantity = nullptr,
                      const UnitCacheKey *fromKey = nullptr);

// unitConvertNumber for the case that needs nothing but the cache: both
// texts remembered with small totals, the target the last one converted to
// and not a scaled temperature, a finite result. Returns 1 with the result
// in *valueOut (if given), or 0 without a message or any other effect when
// the case is not that one (unitConvertNumber then gives the answer). Safe
// from any thread, while one other thread holds the unit core; it writes
// nothing but *valueOut.
// fromKey as for unitConvertNumber.
int unitConvertNumberCached(const UnitNumber &number, const char *fromUnit, double *valueOut,
                            const char *toUnit, const UnitCacheKey *fromKey = nullptr);

// The same conversions through node lists (unitParseExpr) and the exact
// factors of their nodes, with nothing compiled, remembered or reused: the
// plain form the tests hold the fast one to. decimal null means value.
int unitConvertPlain(const UnitNumber *decimal, double value, const char *fromUnit,
                     double *valueOut, const char *toUnit, const char *quantity = nullptr);

// Puts the whole unit layer back as at load (messages, nesting, nodes,
// compiled aliases, remembered texts); the alias table has its own reset.
void unitResetForTests();

}  // namespace vexmks

#endif
