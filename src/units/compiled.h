// compiled.h - unit expressions resolved straight to their total factor.
//
// A conversion needs of a unit text only its exact total factor and whether
// it is a scaled temperature (one DEGC node with a factor other than 1), not
// its node list. Resolving to that total costs one lookup per word, and an
// alias is resolved once per alias table: the first use compiles its
// definition into a total that every later word, and every alias built on
// it, reuses. A failed resolution is never kept, so it is walked (and
// reported) again each time, word by word as a node list would be.
//
// The compiled totals are written once and only read afterwards; nothing a
// conversion that finds them does writes to them.
#ifndef VEXMKS_UNITS_COMPILED_H
#define VEXMKS_UNITS_COMPILED_H

#include <cstdint>

#include "units/exact.h"
#include "units/fastpath.h"
#include "units/words.h"

namespace vexmks {

// A resolved piece (a word, an alias's definition, a unit text): what its
// node list would be, without the list.
struct UnitTerm {
    std::uint64_t nodes = 0;   // nodes of the list
    std::uint64_t peak = 0;    // nodes alive at once while it was resolved
    int height = 0;            // parses nested inside it (aliases in aliases)
    // The list's first node, as far as a single node matters.
    char side = 'N';
    int base = -1;             // row of unitBaseUnits
    double factor = 1.0;
    bool small = true;         // the total is sf, else *exact
    UnitSmallFactor sf = UNIT_SMALL_ONE;
    // Owned; made only for totals past the small form, so that the
    // everyday term is a few words that cost nothing to make or drop.
    UnitExact *exact = nullptr;

    UnitTerm() = default;
    UnitTerm(const UnitTerm &) = delete;
    UnitTerm &operator=(const UnitTerm &) = delete;
    ~UnitTerm() {
        if (exact) unitExactFree(exact);   // the everyday term has none
    }
    // Back to the empty term (the factor 1).
    void clear() {
        if (exact) unitExactFree(exact);
        *this = UnitTerm(Fresh{});
    }

private:
    struct Fresh {};
    explicit UnitTerm(Fresh) {}
    UnitTerm &operator=(UnitTerm &&) = default;
};

// to = from, the exact total copied; false when memory runs out.
bool unitTermCopy(UnitTerm &to, const UnitTerm &from);

// What the alias store keeps per alias.
struct UnitCompiled {
    UnitTerm term;
    UnitCompiled *next = nullptr;   // the store's chain, for release
};

// Resolves expression (a unit text) into *term (a term as constructed, the
// factor 1), as one parse. Returns 1, or
// 0 after the message a node list's resolution would have given. liveBefore
// is the count of nodes a list resolution would already hold.
int unitResolveTerm(const char *expression, std::uint64_t liveBefore, UnitTerm *term);

// One DEGC node with a factor other than 1, on the 'N' side.
inline bool unitTermScaledTemperature(const UnitTerm &t) {
    return t.nodes == 1 && t.side == 'N' && t.factor != 1.0 && t.base == UNIT_BASE_DEGC;
}

// Drops every compiled alias (the table they were made from changes).
void unitCompiledForget();

// Drops every compiled alias and the counters, as at load.
void unitCompiledResetForTests();

}  // namespace vexmks

#endif
