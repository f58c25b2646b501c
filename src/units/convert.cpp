// Quantities and conversions.
#include "units/convert.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "units/aliases.h"
#include "units/compiled.h"
#include "units/exact.h"
#include "units/fastpath.h"
#include "units/nameindex.h"
#include "units/rescache.h"
#include "units/words.h"

namespace vexmks {

const char *const UNIT_NOT_FINITE = "'%s' does not give a finite value";

namespace {

struct UnitConvertState {
    bool hooked = false;   // the alias table tells us of its changes
    // Where the last target was found or kept: a series of conversions
    // nearly always has one target, found then without hashing. Written
    // only when the target changes, by the holder of the unit core; read by
    // the conversions that take no lock too.
    std::atomic<const UnitResolved *> lastTarget{nullptr};
};
UnitConvertState state;

void aliasesChanged() {
    unitCompiledForget();
    unitCacheForget();
}

template <bool withValue>
int splitQuantity(const char *text, UnitNumber *numberOut, char *unitOut) {
    // Scanned straight into numberOut: a failed scan stores nothing.
    UnitNumber local;
    UnitNumber &number = numberOut ? *numberOut : local;
    std::size_t used = withValue ? unitScanNumber(text, &number) : unitScanNumberDigits(text, &number);
    if (used == 0) {
        unitSetItems(text, nullptr);
        unitReport("'%s' is not a number");
        return 0;
    }
    if (!unitOut) return 1;
    char buffer[UNIT_TEXT_MAX + 1] = {};
    const std::size_t kept = unitSplitUnitText(text + used, buffer);
    if (kept > UNIT_TEXT_MAX) return 0;
    unitCopyShort(unitOut, buffer, kept + 1);
    return 1;
}

// An absent side: the factor 1.
const UnitResolved kNoUnit;

// One side of a conversion: remembered, or resolved for this call. What a
// resolution needs is made only when there is one, so that a side found in
// the cache costs nothing to set up or drop.
struct Side {
    const UnitResolved *r = &kNoUnit;
    UnitCacheKey key{};
    bool remember = false;   // resolved for this call, and to be kept
    UnitTerm *term = nullptr;   // in storage, when resolved for this call
    union {
        UnitResolved own;
    };
    alignas(UnitTerm) unsigned char storage[sizeof(UnitTerm)];

    Side() {}
    ~Side() {
        if (term) term->~UnitTerm();
    }
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;
};

// Looks the side's text up in the cache; false when it is not there.
bool findSide(const char *text, unsigned long generation, Side *side) {
    side->key = unitCacheKey(text);
    const UnitResolved *found = unitCacheFind(side->key, generation);
    if (found) side->r = found;
    return found != nullptr;
}

// Resolves a side that findSide did not find.
int resolveSide(const char *text, unsigned long generation, std::uint64_t liveBefore, Side *side) {
    side->term = new (side->storage) UnitTerm;
    if (!unitResolveTerm(text, liveBefore, side->term)) return 0;
    const UnitTerm &t = *side->term;
    side->own.scaledTemperature = unitTermScaledTemperature(t);
    side->own.small = t.small;
    side->own.sf = t.sf;
    side->own.exact = t.small ? nullptr : t.exact;
    side->own.nodes = t.nodes;
    side->r = &side->own;
    // Kept only if the table existed throughout, so that no load was tried
    // and the resolution cannot change later; and only once the conversion
    // is done, since keeping it may take the slot the other side was found in.
    side->remember = generation && unitAliasesGeneration() == generation;
    return 1;
}

// The exact total of a side, made from its small form where needed.
const UnitExact *exactOf(const Side &side, UnitExact &scratch, bool *ok) {
    if (!side.r->small) return side.r->exact;
    *ok = *ok && unitExactFromSmall(scratch, side.r->sf);
    return &scratch;
}

// The result, or a failure: not finite is no value.
int deliver(double x, double *valueOut, const char *quantity) {
    if (!unitIsFinite(x)) {
        unitSetItems(quantity ? quantity : "", nullptr);
        unitReport(UNIT_NOT_FINITE);
        return 0;
    }
    if (valueOut) *valueOut = x;
    return 1;
}

// What convertValue found before it set anything up.
struct Lookup {
    bool hasFrom, hasTo;
    unsigned long generation;
    UnitCacheKey fromKey;
    const UnitResolved *fromFound, *toFound;
};

// The full route: whatever was not found is resolved word by word, the
// exact quotient is computed (through big integers when the small form does
// not fit), and the new resolutions are remembered. Kept out of line, so
// that the everyday case does not pay for its frame.
__attribute__((noinline)) int convertFully(const UnitNumber *decimal, double value, const char *fromUnit,
                                           double *valueOut, const char *toUnit, const char *quantity,
                                           const Lookup &found) {
    const bool hasFrom = found.hasFrom;
    const bool hasTo = found.hasTo;
    const unsigned long generation = found.generation;
    Side from;
    Side to;
    from.key = found.fromKey;
    if (found.fromFound) from.r = found.fromFound;
    if (found.toFound) to.r = found.toFound;
    if (hasFrom && !found.fromFound && !resolveSide(fromUnit, generation, 0, &from)) return 0;
    if (hasTo && !found.toFound && !findSide(toUnit, generation, &to) &&
        !resolveSide(toUnit, generation, hasFrom ? from.r->nodes : 0, &to)) {
        return 0;
    }
    // A resolution leaves the items naming its last word, in a buffer that
    // is gone by now; the next message sets its own.
    unitSetItems(nullptr, nullptr);
    bool offsetIn = hasFrom && from.r->scaledTemperature;
    bool offsetOut = hasTo && to.r->scaledTemperature;

    double x = 0.0;
    if (!hasFrom && !hasTo) {
        x = decimal ? unitNumberValue(*decimal) : value;
    } else if (decimal && !offsetOut && from.r->small && to.r->small &&
               unitExactConvertSmall(*decimal, from.r->sf, offsetIn, to.r->sf, &x)) {
        // The everyday case, without big integers.
    } else {
        UnitExact fromScratch;
        UnitExact toScratch;
        bool ok = true;
        const UnitExact *f = hasFrom ? exactOf(from, fromScratch, &ok) : nullptr;
        const UnitExact *t = hasTo ? exactOf(to, toScratch, &ok) : nullptr;
        if (!ok || !unitExactConvertFactors(decimal, value, f, offsetIn, t, offsetOut, &x)) {
            unitReportNoMemory();
            return 0;
        }
    }
    const std::uint64_t targetWord = unitCacheTargetWord(toUnit);
    if (from.remember) unitCacheRemember(from.key, generation, from.own, targetWord, to.r);
    const UnitResolved *target = to.remember ? unitCacheRemember(to.key, generation, to.own) : to.r;
    if (hasTo && target != state.lastTarget.load(std::memory_order_relaxed) && target != &to.own) {
        state.lastTarget.store(target, std::memory_order_relaxed);
    }
    // The index of names converts to one target on its own: the first one
    // that can be.
    UnitNameIndex *index = unitNamesCurrent();
    if (index && hasTo && !unitNamesHasTarget(index) && generation && unitNamesGeneration(index) == generation &&
        to.r->small && !to.r->scaledTemperature) {
        unitNamesNoteTarget(index, targetWord, to.r->sf);
    }
    return deliver(x, valueOut, quantity);
}

// The conversion: each side looked up in the cache of resolved texts (the
// target first as the last one); both found in the small form, the quotient
// is rounded at once, else the full route serves.
int convertValue(const UnitNumber *decimal, double value, const char *fromUnit, double *valueOut,
                 const char *toUnit, const char *quantity, const UnitCacheKey *fromKey = nullptr,
                 bool triedCached = false) {
    if (!state.hooked) {
        unitAliasesSetChangeHook(aliasesChanged);
        state.hooked = true;
    }
    Lookup found;
    found.hasFrom = fromUnit && *fromUnit;
    found.hasTo = toUnit && *toUnit;
    if (!quantity) quantity = found.hasFrom ? fromUnit : "";
    // Taken once: the table can only change during a resolution while it is
    // absent (0), and then nothing of this call is remembered.
    found.generation = unitAliasesGeneration();
    found.fromKey = !found.hasFrom ? UnitCacheKey{} : fromKey ? *fromKey : unitCacheKey(fromUnit);
    found.fromFound = found.hasFrom && !triedCached ? unitCacheFind(found.fromKey, found.generation) : nullptr;
    const UnitResolved *last = state.lastTarget.load(std::memory_order_relaxed);
    found.toFound = found.hasTo && unitCacheHolds(last, toUnit, found.generation) ? last : nullptr;

    const UnitResolved *f = found.fromFound;
    const UnitResolved *t = found.toFound;
    double x = 0.0;
    if (decimal && f && t && f->small && t->small && !t->scaledTemperature &&
        unitExactConvertSmall(*decimal, f->sf, f->scaledTemperature, t->sf, &x)) {
        unitSetItems(nullptr, nullptr);
        return deliver(x, valueOut, quantity);
    }
    // One word whose alias is compiled, to the index's target: nothing to
    // resolve. Not remembered either, since the index serves it as well.
    if (decimal && found.hasFrom && !f && !triedCached && found.generation &&
        unitNamesConvertSmall(*decimal, found.fromKey, unitCacheTargetWord(toUnit), &x) && unitIsFinite(x)) {
        unitSetItems(nullptr, nullptr);
        return deliver(x, valueOut, quantity);
    }
    return convertFully(decimal, value, fromUnit, valueOut, toUnit, quantity, found);
}

// One DEGC node with a factor other than 1, on the 'N' side.
bool isScaledTemperature(const UnitNode *list) {
    return list && !list->next && list->side == 'N' && list->factor != 1.0 &&
           list->name == unitBaseUnits[UNIT_BASE_DEGC].name;
}

}  // namespace

int unitSplitQuantityNumber(const char *text, UnitNumber *numberOut, char *unitOut) {
    return splitQuantity<true>(text, numberOut, unitOut);
}

int unitSplitQuantityDigits(const char *text, UnitNumber *numberOut, char *unitOut) {
    return splitQuantity<false>(text, numberOut, unitOut);
}

int unitSplitQuantityQuiet(const char *text, UnitNumber *numberOut, char *unitOut, UnitCacheKey *keyOut) {
    UnitNumber number;
    if (!unitOut && !keyOut) return unitScanNumberInline(text, numberOut ? numberOut : &number) ? 1 : -1;
    UnitCacheKey key;
    return unitSplitQuantityInline(text, numberOut ? numberOut : &number, unitOut, keyOut ? keyOut : &key);
}

int unitSplitQuantity(const char *text, double *valueOut, char *unitOut) {
    UnitNumber number;
    number.mantissa = nullptr;          // stays null when no number was read
    int ok = unitSplitQuantityNumber(text, &number, unitOut);
    // The number is stored even when the unit text turns out too long.
    if (valueOut && number.mantissa) *valueOut = number.value;
    return ok;
}

int unitConvert(double value, const char *fromUnit, double *valueOut, const char *toUnit) {
    return convertValue(nullptr, value, fromUnit, valueOut, toUnit, nullptr);
}

int unitConvertNumber(const UnitNumber &number, const char *fromUnit, double *valueOut,
                      const char *toUnit, const char *quantity, const UnitCacheKey *fromKey, bool triedCached) {
    return convertValue(&number, 0.0, fromUnit, valueOut, toUnit, quantity, fromKey, triedCached);
}

int unitConvertPlain(const UnitNumber *decimal, double value, const char *fromUnit,
                     double *valueOut, const char *toUnit, const char *quantity) {
    bool hasFrom = fromUnit && *fromUnit;
    bool hasTo = toUnit && *toUnit;
    if (!quantity) quantity = hasFrom ? fromUnit : "";
    UnitNode *from = nullptr;
    UnitNode *to = nullptr;
    int ok = 1;
    if (hasFrom && !unitParseExpr(fromUnit, &from)) ok = 0;
    if (ok && hasTo && !unitParseExpr(toUnit, &to)) ok = 0;
    double x = 0.0;
    if (ok && !hasFrom && !hasTo) {
        x = decimal ? unitNumberValue(*decimal) : value;
    } else if (ok && !unitExactConvert(decimal, value, from, hasFrom && isScaledTemperature(from), to,
                                       hasTo && isScaledTemperature(to), &x)) {
        unitReportNoMemory();
        ok = 0;
    }
    unitFreeList(from);
    unitFreeList(to);
    unitSetItems(nullptr, nullptr);
    return ok ? deliver(x, valueOut, quantity) : 0;
}

void unitResetForTests() {
    unitCacheResetForTests();
    unitCompiledResetForTests();
    unitReportResetForTests();
    unitNodesResetForTests();
    unitParseResetForTests();
    state.hooked = false;
    state.lastTarget.store(nullptr);
}

}  // namespace vexmks
