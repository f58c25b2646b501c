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

// Calls resolve(side, word) for each word of expression, upper-cased and
// NUL-terminated in a buffer of the splitter's; stops at the first that
// returns 0 and returns 0 then, else 1. Words longer than UNIT_WORD_MAX are
// refused (unitRefuseLongWord).
template <typename Resolve>
int unitSplitWords(const char *expression, Resolve &&resolve) {
    char word[UNIT_WORD_MAX + 1];
    std::size_t length = 0;   // may run past the buffer: then refused
    const char *start = expression;
    char side = 'N';
    for (const char *p = expression;; ++p) {
        char c = *p;
        bool end = c == '\0' || c == ':';   // the rest after ':' is ignored
        if (end || c == '-' || c == '/') {
            if (length) {
                if (length > static_cast<std::size_t>(UNIT_WORD_MAX)) return unitRefuseLongWord(start, length);
                word[length] = '\0';
                if (!resolve(side, word)) return 0;
                length = 0;
            }
            if (end) return 1;
            if (c == '/') side = side == 'N' ? 'D' : 'N';
            continue;
        }
        if (length == 0) start = p;
        if (length < static_cast<std::size_t>(UNIT_WORD_MAX)) {
            word[length] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        ++length;
    }
}

// Puts the nesting count back to 0.
void unitParseResetForTests();

}  // namespace vexmks

#endif
