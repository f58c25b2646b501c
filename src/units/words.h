// words.h - single words of a unit expression: base units, prefix letters
// and numbers, exponent digits, and the site's aliases.
#ifndef VEXMKS_UNITS_WORDS_H
#define VEXMKS_UNITS_WORDS_H

#include <cstddef>
#include <cstring>

#include "units/decimal.h"
#include "units/nodes.h"
#include "units/parse.h"

namespace vexmks {

// A built-in base unit and how many units of the system one of it is.
struct UnitBase {
    const char *name;
    double factor;
    int exp10;        // factor == 10^exp10
};

constexpr int UNIT_BASE_COUNT = 7;
// METER, RADIAN, SECOND, DEGC, GRAM (0.001: the mass unit is the kilogram),
// COULOMB, DIMENSIONLESS. Every UnitNode's name points at one of these names.
extern const UnitBase unitBaseUnits[UNIT_BASE_COUNT];
constexpr int UNIT_BASE_DEGC = 3;
constexpr int UNIT_BASE_DIMENSIONLESS = 6;

// The message of a word nothing resolves.
extern const char *const UNIT_NOT_FOUND;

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

// How many characters a leading prefix of word takes (0 if it has none),
// with its factor stored in *factor only when there is one.
int unitPrefixFactor(const char *word, double *factor);

// ---- the pieces of a word, shared with the compiled resolution ----

// A prefix as read: its double factor and how to make it exactly (the
// number as written, or a power of ten).
struct UnitPrefix {
    int length = 0;             // 0: no prefix
    double factor = 1.0;
    bool isNumber = false;
    UnitNumber number{};
    int exp10 = 0;
};
UnitPrefix unitReadPrefix(const char *word);

// The exponent digits of word: cuts them off in place and returns the
// exponent (1 when there are none, or only zeros), or 0 after the not-found
// message when it is above 1000.
int unitCutExponent(char *word);

// The row of the base unit named name, or -1.
int unitFindBase(const char *name);

// The row of the base unit named by the length characters of word, or -1.
// The names are told apart by their first letter and their length, so that
// a word that is none of them is mostly refused without a comparison.
inline int unitFindBaseLength(const char *word, std::size_t length) {
    static constexpr unsigned char kLengths[UNIT_BASE_COUNT] = {5, 6, 6, 4, 4, 7, 13};
    int row;
    switch (word[0]) {
        case 'M': row = 0; break;
        case 'R': row = 1; break;
        case 'S': row = 2; break;
        case 'D': row = word[1] == 'E' ? 3 : 6; break;
        case 'G': row = 4; break;
        case 'C': row = 5; break;
        default: return -1;
    }
    if (length != kLengths[row]) return -1;
    return std::memcmp(unitBaseUnits[row].name, word, length) == 0 ? row : -1;
}

// The letter prefix a word without digits starts with, as unitReadPrefix
// reads it (length 0 when none): such a word holds no number. mark tells
// the prefixes apart in a bit mask (below 26): the letter's place in the
// alphabet, and that of 'E' (no prefix letter) for MEG.
struct UnitLetterPrefix {
    int length;
    double factor;
    int exp10;
    int mark;
};

namespace wordsdetail {
// The prefixes by their letter, 'A' first; MEG apart. A table rather than
// a switch, so that the letters a mix of words starts with are not each a
// jump of their own to predict.
constexpr UnitLetterPrefix kNoPrefix{0, 1.0, 0, 0};
constexpr UnitLetterPrefix kMeg{3, 1000000.0, 6, 'E' - 'A'};
constexpr UnitLetterPrefix kLetterPrefixes[26] = {
    kNoPrefix,                 kNoPrefix, {1, 0.01, -2, 'C' - 'A'}, kNoPrefix,
    kNoPrefix,                 {1, 1e-15, -15, 'F' - 'A'},          {1, 1e9, 9, 'G' - 'A'},
    kNoPrefix,                 kNoPrefix, kNoPrefix,                {1, 1000.0, 3, 'K' - 'A'},
    kNoPrefix,                 {1, 0.001, -3, 'M' - 'A'},           {1, 1e-9, -9, 'N' - 'A'},
    kNoPrefix,                 {1, 1e-12, -12, 'P' - 'A'},          kNoPrefix,
    kNoPrefix,                 kNoPrefix, {1, 1e12, 12, 'T' - 'A'}, {1, 0.000001, -6, 'U' - 'A'},
    kNoPrefix,                 kNoPrefix, kNoPrefix,                kNoPrefix,
    kNoPrefix};
inline const UnitLetterPrefix &byLetter(char c) {
    const unsigned at = static_cast<unsigned>(static_cast<unsigned char>(c)) - 'A';
    return at < 26 ? kLetterPrefixes[at] : kNoPrefix;
}
}  // namespace wordsdetail

inline UnitLetterPrefix unitLetterPrefix(const char *word) {
    if (word[0] == 'M' && word[1] == 'E' && word[2] == 'G') return wordsdetail::kMeg;
    return wordsdetail::byLetter(word[0]);
}

// The whole prefix a letter prefix is, as unitReadPrefix gives it.
inline UnitPrefix unitPrefixOfLetter(const UnitLetterPrefix &letter) {
    UnitPrefix p;
    p.length = letter.length;
    p.factor = letter.factor;
    p.exp10 = letter.exp10;
    return p;
}

// unitLetterPrefix for a word with at least three bytes readable (padded
// with zeros past its end): its first three read at once.
inline UnitLetterPrefix unitLetterPrefixPadded(const char *word) {
    const bool meg = ((static_cast<unsigned char>(word[0]) ^ 'M') | (static_cast<unsigned char>(word[1]) ^ 'E') |
                      (static_cast<unsigned char>(word[2]) ^ 'G')) == 0;
    return meg ? wordsdetail::kMeg : wordsdetail::byLetter(word[0]);
}

// Reports the not-found message for word; returns 0.
int unitNotFound(const char *word);

}  // namespace vexmks

#endif
