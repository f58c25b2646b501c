// words.h - what one word of a unit expression means: base units, prefix
// letters and numbers, exponent digits, and the site's aliases.
#ifndef VEXMKS_UNITS_WORDS_H
#define VEXMKS_UNITS_WORDS_H

#include "units/convert.h"

namespace vexmks {

// A built-in base unit and how many units of the system one of it is.
struct UnitBase {
    const char *name;
    double factor;
};

constexpr int UNIT_BASE_COUNT = 7;
// METER, RADIAN, SECOND, DEGC, GRAM (0.001: the mass unit is the kilogram),
// COULOMB, DIMENSIONLESS. Every UnitNode's name points at one of these names.
extern const UnitBase unitBaseUnits[UNIT_BASE_COUNT];

// The longest word a unit expression may hold.
constexpr int UNIT_WORD_MAX = 43;

// Resolves one upper-case word (writable, at most 43 characters; exponent
// digits are cut off in place) and appends its nodes to the list at *head,
// flipping their sides when side is 'D'. Returns 1, or 0 after "unit
// specifier '%s' not found in UNITS environment" (or the message of an alias
// definition that cannot be parsed).
int unitResolveWord(char side, char *word, UnitNode **head);

// Appends a copy of every node of source to the end of the list at *head,
// each side flipped when side is 'D'. Returns 1, or 0 when a node cannot be
// allocated ("Unable to allocate memory" has been reported).
int unitAppendCopies(const UnitNode *source, UnitNode **head, char side);

// The number of characters the prefix at the start of word takes (a number,
// MEG, or one of K C M U N P F G T), storing its factor; 0 when word starts
// with no prefix (factor untouched).
int unitPrefixFactor(const char *word, double *factor);

}  // namespace vexmks

#endif
