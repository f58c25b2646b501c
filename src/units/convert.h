// convert.h - the unit core: quantities, unit expressions, conversion, and
// the unit core's message reporter.
//
// A quantity text is a number followed by a unit expression. An expression is
// parsed word by word into a list of base-unit factors (UnitNode); a value is
// converted by the ratio of the factors of two expressions. Results are 1 for
// success and 0 for failure. The state (nesting depth, message items, the
// last message, the output hook) is process-wide: one thread at a time.
#ifndef VEXMKS_UNITS_CONVERT_H
#define VEXMKS_UNITS_CONVERT_H

#include "units/decimal.h"

namespace vexmks {

struct UnitExact;

// One factor of a resolved unit expression.
struct UnitNode {
    UnitNode *next;       // following node, null at the end
    char side;            // 'N' multiplies, 'D' divides
    const char *name;     // a name of unitBaseUnits, never a copy
    double factor;        // base units per one of this unit
    UnitExact *exact;     // the same factor exactly (exact.h); null if unknown
};

// Receives each finished message (at most 80 characters). The result is
// ignored.
using UnitOutputHook = int (*)(const char *message);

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

// Converts value from the expression fromUnit to the expression toUnit (each
// may be null or empty: no unit). Returns 1 and stores the result in
// *valueOut (if given), or 0 when an expression cannot be parsed (the reason
// has been reported). A source or target that resolves to one scaled DEGC
// node on the 'N' side is a scale whose zero lies 32 of its units below 0 DEGC.
// Expressions that resolved without a message while the alias table existed
// are remembered (under the table's generation, aliases.h), so repeating
// them parses nothing; failures are parsed and reported every time.
int unitConvert(double value, const char *fromUnit, double *valueOut, const char *toUnit);

// As unitConvert, for a number as written.
int unitConvertNumber(const UnitNumber &number, const char *fromUnit, double *valueOut,
                      const char *toUnit);

// Parses expression and appends its nodes to the list at *head. Returns 1,
// or 0 when a word cannot be resolved or aliases nest 99 deep ("Too many
// nested unit aliases"). Nodes appended before a failure stay in the list.
int unitParseExpr(const char *expression, UnitNode **head);

// The list's total factor: the product of the 'N' factors divided by the
// 'D' factors; 1.0 for an empty list.
double unitFactor(const UnitNode *list);

// Releases every node of the list (and its exact factor); null is ignored.
void unitFreeList(UnitNode *list);

// A zeroed node, or null after "Unable to allocate memory".
UnitNode *unitNewNode();

// Remembers two texts (references, not copies; either may be null) for the
// placeholders of the next message.
void unitSetItems(const char *item1, const char *item2);

// Formats format with the two items (missing ones as ""), cuts the result to
// 80 characters, clears the items, and passes the message to the output hook
// unless it equals the message output last. A null format does nothing.
void unitReport(const char *format);

// The hook messages go to; null until the first report installs the default.
UnitOutputHook unitGetOutputHook();
void unitSetOutputHook(UnitOutputHook hook);
// The default hook: the message and a line feed on standard error; returns 0.
int unitDefaultOutputHook(const char *message);

// Puts the unit core's state back as at load (depth, items, last message,
// hook) and forgets the remembered expressions.
void unitResetForTests();

}  // namespace vexmks

#endif
