// Unit texts resolved to their total factor, and the store of compiled
// aliases.
#include "units/compiled.h"

#include <cstring>
#include <new>

#include "core/keytable.h"

#include "core/memory.h"
#include "units/aliases.h"
#include "units/nameindex.h"
#include "units/nodes.h"
#include "units/parse.h"
#include "units/report.h"
#include "units/words.h"

namespace vexmks {

namespace {

struct UnitCompiledState {
    UnitCompiled *first = nullptr;   // every compiled alias
    // The node counts a list resolution would be at: nodes alive now, and
    // the most alive at once since the outermost resolution began.
    std::uint64_t live = 0;
    std::uint64_t peak = 0;
    // Counts the times the store was emptied; a record's compiled total is
    // its own only while the count is the one it was stored under. Kept
    // over a reset, like the table's generation.
    unsigned long epoch = 1;
    // Words looked up in the table since its names were last indexed (or
    // the table changed): the index is built once they pass kIndexAfter,
    // so that a process that converts a few texts never pays for it.
    unsigned lookups = 0;
};
UnitCompiledState state;

constexpr unsigned kIndexAfter = 64;

bool copyTerm(UnitTerm &to, const UnitTerm &from) {
    return unitTermCopy(to, from);
}

// A heap factor set to small; null when memory runs out.
UnitExact *newExact(const UnitSmallFactor &small) {
    UnitExact *e = unitExactNew(nullptr, 0);
    if (e && !unitExactFromSmall(*e, small)) {
        unitExactFree(e);
        return nullptr;
    }
    return e;
}

// Moves a term's total from its small form to the exact one.
bool widen(UnitTerm &t) {
    if (!t.small) return true;
    if (!t.exact) t.exact = newExact(t.sf);
    else if (!unitExactFromSmall(*t.exact, t.sf)) return false;
    if (!t.exact) return false;
    t.small = false;
    return true;
}

// Back to the small form when the total fits it again.
void narrow(UnitTerm &t) {
    if (!t.small && unitExactToSmall(*t.exact, &t.sf)) {
        t.small = true;
        unitExactFree(t.exact);
        t.exact = nullptr;
    }
}

// acc's total times (or divided by) w's.
bool scaleTotal(UnitTerm &acc, const UnitTerm &w, bool divide) {
    if (acc.small && w.small) {
        UnitSmallFactor s = acc.sf;
        if (unitSmallScale(&s, w.sf, divide)) {
            acc.sf = s;
            return true;
        }
    }
    if (!widen(acc)) return false;
    if (!w.small) return unitExactMul(*acc.exact, *w.exact, divide);
    UnitExact e;
    return unitExactFromSmall(e, w.sf) && unitExactMul(*acc.exact, e, divide);
}

// t's total raised to the power n.
bool powerTotal(UnitTerm &t, int n) {
    if (n == 1) return true;
    if (t.small) {
        if (t.sf.num == 1 && t.sf.den == 1) {
            long e = static_cast<long>(t.sf.exp10) * n;
            if (e >= -1000 && e <= 1000) {
                t.sf.exp10 = static_cast<int>(e);
                return true;
            }
        } else {
            // Any other factor overflows within 64 steps.
            UnitSmallFactor s = UNIT_SMALL_ONE;
            int i = 0;
            while (i < n && unitSmallScale(&s, t.sf, false)) ++i;
            if (i == n) {
                t.sf = s;
                return true;
            }
        }
        if (!widen(t)) return false;
    }
    UnitExact base;
    try {
        base = *t.exact;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return unitExactPower(*t.exact, base, static_cast<unsigned>(n));
}

// A base unit scaled by a prefix, as one node.
bool baseTerm(int row, const UnitPrefix &prefix, UnitTerm &t) {
    const UnitBase &b = unitBaseUnits[row];
    t.nodes = 1;
    t.peak = 0;
    t.height = 0;   // t may have held an alias that gave no node
    t.side = 'N';
    t.base = row;
    t.factor = b.factor * prefix.factor;
    t.small = true;
    if (!prefix.isNumber) {
        t.sf = UnitSmallFactor{1, 1, prefix.exp10 + b.exp10};
        return true;
    }
    const UnitNumber &n = prefix.number;
    if (n.small && n.digits != 0 && n.digitsExp10 + b.exp10 >= -1000 && n.digitsExp10 + b.exp10 <= 1000) {
        t.sf = UnitSmallFactor{n.digits, 1, n.digitsExp10 + b.exp10};
        return true;
    }
    if (!t.exact) t.exact = unitExactNew(&n, b.exp10);
    else if (!unitExactSet(*t.exact, &n, b.exp10)) return false;
    if (!t.exact) return false;
    t.small = false;
    return true;
}

int noMemory() {
    unitReportNoMemory();
    return 0;
}

int resolveExpression(const char *expression, UnitTerm &acc);

// The compiled total of an alias, compiled now if it is not yet (or not
// usable this deep); null after the message when its definition fails.
// *scratch receives a compilation that is not kept.
const UnitTerm *aliasTerm(UnitAliasRecord &record, UnitTerm &scratch) {
    unsigned long generation = unitAliasesGeneration();
    const std::uint64_t live = state.live;
    if (record.compiled && record.compiledGeneration == generation && record.compiledEpoch == state.epoch) {
        const UnitTerm &t = record.compiled->term;
        if (unitNestingDepth() + t.height <= UNIT_NESTING_MAX) {
            // A list resolution would have run out of nodes inside it.
            if (live + t.peak > UNIT_MAX_LIVE_NODES) return noMemory(), nullptr;
            if (live + t.peak > state.peak) state.peak = live + t.peak;
            state.live = live + t.nodes;
            return &t;
        }
        // Too deep here: walked again, so that the nesting message comes
        // where a list resolution gives it.
    }
    const std::uint64_t peakBefore = state.peak;
    state.peak = live;
    scratch.clear();
    int ok = resolveExpression(record.definition, scratch);
    scratch.peak = state.peak - live;
    if (peakBefore > state.peak) state.peak = peakBefore;
    if (!ok) return nullptr;
    ++scratch.height;
    narrow(scratch);
    if (generation == 0 || unitAliasesGeneration() != generation) return &scratch;
    if (record.compiled && record.compiledEpoch == state.epoch) return &scratch;
    // Kept: a failure to keep it only costs the next use a compilation.
    void *block = memAlloc(sizeof(UnitCompiled));
    if (!block) return &scratch;
    auto *compiled = new (block) UnitCompiled;
    if (!copyTerm(compiled->term, scratch)) {
        compiled->~UnitCompiled();
        memFree(block);
        return &scratch;
    }
    compiled->next = state.first;
    state.first = compiled;
    record.compiled = compiled;
    record.compiledGeneration = generation;
    record.compiledEpoch = state.epoch;
    return &compiled->term;
}

// Appends the term t of a word (exponent copies of it) to acc on side; live
// is the count of nodes alive before the word's own list.
int appendWord(char side, const UnitTerm *t, int exponent, std::uint64_t live, UnitTerm &acc) {
    // The copies are made while the word's own list is still alive.
    const std::uint64_t copies = t->nodes * static_cast<std::uint64_t>(exponent);
    if (t->nodes > UNIT_MAX_LIVE_NODES || state.live + copies > UNIT_MAX_LIVE_NODES) return noMemory();
    if (state.live + copies > state.peak) state.peak = state.live + copies;
    state.live = live + copies;

    if (acc.nodes == 0) {
        acc.side = side == 'D' ? (t->side == 'N' ? 'D' : 'N') : t->side;
        acc.base = t->base;
        acc.factor = t->factor;
    }
    acc.nodes += copies;
    if (t->height > acc.height) acc.height = t->height;
    if (exponent == 1) {
        if (acc.nodes == copies && t->small) {
            // The first word of a small total: acc is still the factor 1.
            const UnitSmallFactor &f = t->sf;
            acc.sf = side == 'D' ? UnitSmallFactor{f.den, f.num, -f.exp10} : f;
            return 1;
        }
        // Two small totals mostly give a small one.
        if (acc.small && t->small) {
            UnitSmallFactor s = acc.sf;
            if (unitSmallScale(&s, t->sf, side == 'D')) {
                acc.sf = s;
                return 1;
            }
        }
        return scaleTotal(acc, *t, side == 'D') ? 1 : noMemory();
    }
    UnitTerm raised;
    if (!copyTerm(raised, *t) || !powerTotal(raised, exponent) || !scaleTotal(acc, raised, side == 'D')) {
        return noMemory();
    }
    return 1;
}

bool isNumber(const UnitPrefix &p) { return p.isNumber; }
bool isNumber(const UnitLetterPrefix &) { return false; }
UnitPrefix fullPrefix(const UnitPrefix &p) { return p; }
// A word without digits holds no number: its letter prefix is all there is.
UnitPrefix fullPrefix(const UnitLetterPrefix &p) { return unitPrefixOfLetter(p); }

// A prefixed alias: local becomes the alias's term with the prefix scaling
// its first node, and so its total. False when memory runs out.
template <typename Prefix>
bool scaleByPrefix(const UnitTerm *alias, const Prefix &prefix, UnitTerm &local) {
    const long exp10 = static_cast<long>(alias->sf.exp10) + prefix.exp10;
    if (alias->small && !isNumber(prefix) && exp10 >= -1000 && exp10 <= 1000) {
        // A letter's power of ten: only the exponent of a small total moves.
        local.nodes = alias->nodes;
        local.peak = alias->peak;
        local.height = alias->height;
        local.side = alias->side;
        local.base = alias->base;
        local.factor = alias->factor;
        local.small = true;
        local.sf = UnitSmallFactor{alias->sf.num, alias->sf.den, static_cast<int>(exp10)};
    } else {
        // alias may be local itself, scaled in place.
        if (alias != &local && !copyTerm(local, *alias)) return false;
        UnitTerm p;
        if (!baseTerm(UNIT_BASE_DIMENSIONLESS, fullPrefix(prefix), p) || !scaleTotal(local, p, false)) return false;
    }
    if (local.side == 'N') {
        local.factor *= prefix.factor;
    } else {
        local.factor /= prefix.factor;
    }
    return true;
}

// The term of the alias record names after a prefix: local becomes it,
// scaled by the prefix, and t points at local when it gives nodes (an
// alias with nothing in it gives none). local serves as the compilation's
// scratch too, since scaleByPrefix may scale a term in place. 0 after the
// message of a failed resolution.
template <typename Prefix>
int prefixedAlias(UnitAliasRecord &record, const Prefix &prefix, UnitTerm &local, const UnitTerm *&t) {
    const UnitTerm *alias = aliasTerm(record, local);
    if (!alias) return 0;
    if (alias->nodes) {
        if (!scaleByPrefix(alias, prefix, local)) return noMemory();
        t = &local;
    }
    return 1;
}

// The end of a word: its term t appended to acc, or the not-found message
// when nothing resolved it.
int finishWord(char side, char *word, const UnitTerm *t, int exponent, std::uint64_t live, UnitTerm &acc) {
    if (!t) {
        state.live = live;
        return unitNotFound(word);
    }
    return appendWord(side, t, exponent, live, acc);
}

// Keeps in the index what the alias at slot compiled to, when t is its
// compiled total (not a compilation that was not kept).
void noteCompiled(UnitNameIndex *index, std::uint32_t slot, const UnitAliasRecord &record, const UnitTerm *t) {
    if (!record.compiled || t != &record.compiled->term) return;
    UnitNameSummary summary;
    summary.sf = t->sf;
    summary.factor = t->factor;
    summary.empty = t->nodes == 0;
    summary.small = t->small;
    // The limits an alias meets at the top of a conversion (aliasTerm and
    // appendWord): its nesting below the first parse, the nodes alive at
    // its peak, and its copies beside its own list.
    summary.fits = 1 + t->height <= UNIT_NESTING_MAX && t->peak <= UNIT_MAX_LIVE_NODES &&
                   t->nodes <= UNIT_MAX_LIVE_NODES / 2;
    summary.degcNode = t->nodes == 1 && t->side == 'N' && t->base == UNIT_BASE_DEGC;
    unitNamesNote(index, slot, summary);
}

// Resolves one word (upper case, writable) and appends its term to acc on
// side, as unitResolveWord appends its nodes: any word, the alias table
// looked up (and loaded) by name for each alias tried.
int resolveWordFully(char side, char *word, UnitTerm &acc) {
    unitSetItems(word, nullptr);
    int exponent = unitCutExponent(word);
    if (!exponent) return 0;

    const std::uint64_t live = state.live;   // before the word's own list
    UnitTerm local;        // a base unit, a prefixed alias, or an alias not kept
    const UnitTerm *t = nullptr;
    int row = unitFindBase(word);
    if (row >= 0) {
        if (!baseTerm(row, UnitPrefix(), local)) return noMemory();
        state.live = live + 1;
        t = &local;
    } else if (UnitAliasRecord *record = unitFindAliasRecord(word)) {
        t = aliasTerm(*record, local);
        if (!t) return 0;
        if (t->nodes == 0) t = nullptr;   // an empty definition: tried as a prefix
    }

    if (!t) {
        UnitPrefix prefix = unitReadPrefix(word);
        if (prefix.length == 0) return unitNotFound(word);
        const char *rest = word + prefix.length;
        row = *rest ? unitFindBase(rest) : UNIT_BASE_DIMENSIONLESS;
        if (row >= 0) {
            if (!baseTerm(row, prefix, local)) return noMemory();
            state.live = live + 1;
            t = &local;
        } else if (UnitAliasRecord *record = unitFindAliasRecord(rest)) {
            if (!prefixedAlias(*record, prefix, local, t)) return 0;
        }
    }
    return finishWord(side, word, t, exponent, live, acc);
}

// resolveWordFully for a word as the splitter hands it over. A word without
// digits has no exponent and no number in front; with the table read, its
// name and the name after its prefix are hashed from what the splitter
// worked out (or on one pass over it) and found by their length.
int resolveWord(char side, const UnitWord &w, UnitTerm &acc) {
    char *const word = w.text;
    const std::size_t length = w.length;
    KeyTable *table = w.digits ? nullptr : unitAliases();
    if (!table) return resolveWordFully(side, word, acc);
    unitSetItems(word, nullptr);

    const std::uint64_t live = state.live;   // before the word's own list
    UnitTerm local;        // a base unit, a prefixed alias, or an alias not kept
    const UnitTerm *t = nullptr;
    int row = unitFindBaseLength(word, length);
    if (row >= 0) {
        if (!baseTerm(row, UnitPrefix(), local)) return noMemory();
        state.live = live + 1;
        return appendWord(side, &local, 1, live, acc);
    }
    const UnitLetterPrefix prefix = unitLetterPrefix(word);
    const std::size_t skip = static_cast<std::size_t>(prefix.length);
    const char *rest = word + skip;
    const std::size_t restLength = length - skip;
    // The index once the table has served enough lookups, else its chains.
    UnitNameIndex *index = unitNamesCurrent();
    if (!index && ++state.lookups > kIndexAfter) {
        state.lookups = 0;
        index = unitNamesBuild(table, unitAliasesGeneration());
    }
    KeyHash whole{}, tail{};
    if (index) {
        // Hashed by the index itself.
    } else if (tblHashesByByteSum(table)) {
        // The splitter added the bytes up: the name after the prefix is the
        // sum less the prefix's bytes.
        std::uint32_t head = 0;
        for (std::size_t i = 0; i < skip; ++i) {
            head += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(word[i])));
        }
        whole = tblHashOfByteSum(w.byteSum, table);
        tail = tblHashOfByteSum(w.byteSum - head, table);
    } else {
        tblHashKeyAndTail(word, length, skip, table, &whole, &tail);
    }
    // The alias of a name and its compiled total (null after the message of
    // a failed resolution); *found false when the table has no such alias.
    auto aliasOf = [&](const char *name, std::size_t n, const KeyHash &hash, bool *found) -> const UnitTerm * {
        std::uint32_t slot = 0;
        UnitAliasRecord *record = nullptr;
        if (index) {
            record = unitNamesFind(index, name, n, &slot);
        } else if (KeyEntry *entry = tblFindHashedLength(name, n, hash, table)) {
            record = static_cast<UnitAliasRecord *>(entry->value);
        }
        *found = record != nullptr;
        if (!record) return nullptr;
        const UnitTerm *alias = aliasTerm(*record, local);
        if (alias && index) noteCompiled(index, slot, *record, alias);
        return alias;
    };
    bool found = false;
    t = aliasOf(word, length, whole, &found);
    if (found && !t) return 0;
    if (t && t->nodes == 0) t = nullptr;   // an empty definition: tried as a prefix
    if (!t) {
        if (skip == 0) return unitNotFound(word);
        row = restLength ? unitFindBaseLength(rest, restLength) : UNIT_BASE_DIMENSIONLESS;
        if (row >= 0) {
            if (!baseTerm(row, unitPrefixOfLetter(prefix), local)) return noMemory();
            state.live = live + 1;
            t = &local;
        } else {
            // A prefixed alias: local becomes the alias's term scaled by the
            // prefix (it served as the compilation's scratch too, since
            // scaleByPrefix may scale a term in place); an alias with
            // nothing in it gives no nodes.
            const UnitTerm *alias = aliasOf(rest, restLength, tail, &found);
            if (found && !alias) return 0;
            if (alias && alias->nodes) {
                if (!scaleByPrefix(alias, prefix, local)) return noMemory();
                t = &local;
            }
        }
    }
    return finishWord(side, word, t, 1, live, acc);
}

int resolveExpression(const char *expression, UnitTerm &acc) {
    UnitNesting nesting;
    if (!nesting.ok()) return 0;
    if (!expression) return 1;
    return unitSplitWords(expression, [&acc](char side, const UnitWord &word) { return resolveWord(side, word, acc); });
}

}  // namespace

int unitResolveTerm(const char *expression, std::uint64_t liveBefore, UnitTerm *term) {
    state.live = liveBefore;
    state.peak = liveBefore;
    int ok = resolveExpression(expression, *term);
    term->peak = state.peak - liveBefore;
    state.live = 0;
    state.peak = 0;
    if (ok) narrow(*term);
    return ok;
}

bool unitTermCopy(UnitTerm &to, const UnitTerm &from) {
    if (&to == &from) return true;
    UnitExact *exact = nullptr;
    if (from.exact) {
        exact = unitExactCopy(from.exact);
        if (!exact) return false;
    }
    unitExactFree(to.exact);
    to.nodes = from.nodes;
    to.peak = from.peak;
    to.height = from.height;
    to.side = from.side;
    to.base = from.base;
    to.factor = from.factor;
    to.small = from.small;
    to.sf = from.sf;
    to.exact = exact;
    return true;
}

void unitCompiledForget() {
    unitNamesForget();
    state.lookups = 0;
    ++state.epoch;
    while (UnitCompiled *c = state.first) {
        state.first = c->next;
        c->~UnitCompiled();
        memFree(c);
    }
}

void unitCompiledResetForTests() {
    unitCompiledForget();
    unitNamesResetForTests();
    const unsigned long epoch = state.epoch;
    state = UnitCompiledState();
    state.epoch = epoch;
}

}  // namespace vexmks
