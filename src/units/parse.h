// parse.h - unit expressions: words joined by '-' (multiply) and '/' (switch
// between numerator and denominator), anything after ':' ignored.
#ifndef VEXMKS_UNITS_PARSE_H
#define VEXMKS_UNITS_PARSE_H

#include <cstddef>

#include "units/nodes.h"

namespace vexmks {

// The longest word a unit expression may hold.
constexpr int UNIT_WORD_MAX = 43;

// Parses expression and appends its nodes to the list at *head. Returns 1,
// or 0 when a word cannot be resolved or aliases nest 99 deep ("Too many
// nested unit aliases"). Nodes appended before a failure stay in the list.
int unitParseExpr(const char *expression, UnitNode **head);

// The nesting of expression parses, shared by every way of resolving an
// expression. A guard counts one parse for its lifetime; ok() is false
// (after "Too many nested unit aliases") when it is one too many.
class UnitNesting {
public:
    UnitNesting();
    ~UnitNesting();
    UnitNesting(const UnitNesting &) = delete;
    UnitNesting &operator=(const UnitNesting &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// Parses under way (0 outside any parse).
int unitNestingDepth();
// The most parses that may be under way at once.
constexpr int UNIT_NESTING_MAX = 99;

// Refuses a word too long for the word buffer with the not-found message,
// naming as much of it (upper-cased) as a message shows. Returns 0.
int unitRefuseLongWord(const char *start, std::size_t length);

// What the splitter makes of each byte: 1 ends a word (the text's end, ':',
// '-' and '/'), 2 is a digit, 4 a small letter (raised to a capital).
struct UnitCharClasses {
    unsigned char of[256];
};
constexpr UnitCharClasses unitMakeCharClasses() {
    UnitCharClasses t{};
    t.of[0] = 1;
    t.of[static_cast<unsigned char>(':')] = 1;
    t.of[static_cast<unsigned char>('-')] = 1;
    t.of[static_cast<unsigned char>('/')] = 1;
    for (int c = '0'; c <= '9'; ++c) t.of[c] = 2;
    for (int c = 'a'; c <= 'z'; ++c) t.of[c] = 4;
    return t;
}
inline constexpr UnitCharClasses kUnitCharClasses = unitMakeCharClasses();

// Calls resolve(side, word, length, digits) for each word of expression,
// upper-cased and NUL-terminated in a buffer of the splitter's, with its
// length and whether it holds a digit; stops at the first that returns 0 and
// returns 0 then, else 1. Words longer than UNIT_WORD_MAX are refused
// (unitRefuseLongWord).
template <typename Resolve>
int unitSplitWords(const char *expression, Resolve &&resolve) {
    char word[UNIT_WORD_MAX + 1];
    std::size_t length = 0;   // may run past the buffer: then refused
    unsigned seen = 0;        // the classes of the word's bytes
    const char *start = expression;
    char side = 'N';
    for (const char *p = expression;; ++p) {
        const char c = *p;
        const unsigned kind = kUnitCharClasses.of[static_cast<unsigned char>(c)];
        if (kind & 1) {
            if (length) {
                if (length > static_cast<std::size_t>(UNIT_WORD_MAX)) return unitRefuseLongWord(start, length);
                word[length] = '\0';
                if (!resolve(side, word, length, (seen & 2) != 0)) return 0;
                length = 0;
                seen = 0;
            }
            if (c == '\0' || c == ':') return 1;   // the rest after ':' is ignored
            if (c == '/') side = side == 'N' ? 'D' : 'N';
            continue;
        }
        if (length == 0) start = p;
        seen |= kind;
        if (length < static_cast<std::size_t>(UNIT_WORD_MAX)) {
            word[length] = (kind & 4) ? static_cast<char>(c - 'a' + 'A') : c;
        }
        ++length;
    }
}

// Puts the nesting count back to 0.
void unitParseResetForTests();

}  // namespace vexmks

#endif
