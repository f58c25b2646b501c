// parse.h - unit expressions: words joined by '-' (multiply) and '/' (switch
// between numerator and denominator), anything after ':' ignored.
#ifndef VEXMKS_UNITS_PARSE_H
#define VEXMKS_UNITS_PARSE_H

#include <cstddef>
#include <cstdint>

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

// What the splitter makes of each byte: kind 1 ends a word (the text's
// end, ':', '-' and '/'), 2 is a digit; upper is the byte as a word holds
// it (small letters raised to capitals).
struct UnitCharClasses {
    unsigned char kind[256];
    char upper[256];
};
constexpr UnitCharClasses unitMakeCharClasses() {
    UnitCharClasses t{};
    for (int c = 0; c < 256; ++c) t.upper[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    t.kind[0] = 1;
    t.kind[static_cast<unsigned char>(':')] = 1;
    t.kind[static_cast<unsigned char>('-')] = 1;
    t.kind[static_cast<unsigned char>('/')] = 1;
    for (int c = '0'; c <= '9'; ++c) t.kind[c] = 2;
    return t;
}
inline constexpr UnitCharClasses kUnitCharClasses = unitMakeCharClasses();

// A word as the splitter hands it over: upper-cased and NUL-terminated in a
// buffer of the splitter's, its length, whether it holds a digit, and the
// sum of its bytes as signed chars (modulo 2^32), which is what an
// additive table hash makes of it.
struct UnitWord {
    char *text;
    std::size_t length;
    bool digits;
    std::uint32_t byteSum;
};

// Calls resolve(side, word) for each word of expression (a UnitWord); stops
// at the first that returns 0 and returns 0 then, else 1. Words longer than
// UNIT_WORD_MAX are refused (unitRefuseLongWord).
template <typename Resolve>
int unitSplitWords(const char *expression, Resolve &&resolve) {
    // One byte more than a word takes: the bytes of a word too long to keep
    // all land on the last one, and the word is refused.
    char word[UNIT_WORD_MAX + 1];
    constexpr std::size_t kLast = UNIT_WORD_MAX;
    std::size_t length = 0;   // may run past the buffer: then refused
    unsigned seen = 0;        // the kinds of the word's bytes
    std::uint32_t sum = 0;
    const char *start = expression;
    char side = 'N';
    for (const char *p = expression;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const unsigned kind = kUnitCharClasses.kind[c];
        if (kind & 1) {
            if (length) {
                if (length > static_cast<std::size_t>(UNIT_WORD_MAX)) return unitRefuseLongWord(start, length);
                word[length] = '\0';
                if (!resolve(side, UnitWord{word, length, (seen & 2) != 0, sum})) return 0;
                length = 0;
                seen = 0;
                sum = 0;
            }
            if (c == '\0' || c == ':') return 1;   // the rest after ':' is ignored
            if (c == '/') side = side == 'N' ? 'D' : 'N';
            start = p + 1;
            continue;
        }
        seen |= kind;
        const char upper = kUnitCharClasses.upper[c];
        word[length < kLast ? length : kLast] = upper;
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(upper)));
        ++length;
    }
}

// Puts the nesting count back to 0.
void unitParseResetForTests();

}  // namespace vexmks

#endif
