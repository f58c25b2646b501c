// Unit expressions into node lists, and the nesting guard every parse takes.
#include "units/parse.h"

#include "units/report.h"
#include "units/words.h"

namespace vexmks {

namespace {

constexpr int kMessageMax = 80;

struct UnitParseState {
    int depth = 0;   // parses under way
};
UnitParseState state;

}  // namespace

UnitNesting::UnitNesting() : ok_(++state.depth <= UNIT_NESTING_MAX) {
    if (!ok_) unitReport("Too many nested unit aliases");
}

UnitNesting::~UnitNesting() {
    --state.depth;
}

int unitNestingDepth() {
    return state.depth;
}

int unitRefuseLongWord(const char *start, std::size_t length) {
    // Such a word cannot name anything the library knows (unit texts hold
    // 40 characters, alias definitions 39).
    char shown[kMessageMax + 1];
    std::size_t n = length < sizeof shown - 1 ? length : sizeof shown - 1;
    for (std::size_t i = 0; i < n; ++i) {
        char c = start[i];
        shown[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    shown[n] = '\0';
    unitSetItems(shown, nullptr);
    unitReport(UNIT_NOT_FOUND);
    return 0;
}

int unitParseExpr(const char *expression, UnitNode **head) {
    UnitNesting nesting;
    if (!nesting.ok()) return 0;
    if (!head) return 0;
    if (!expression) return 1;
    return unitSplitWords(expression, [head](char side, const UnitWord &word) {
        return unitResolveWord(side, word.text, head);
    });
}

void unitParseResetForTests() {
    state = UnitParseState();
}

}  // namespace vexmks
