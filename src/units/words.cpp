// Unit words: base units, prefixes, exponent digits, and aliases, resolved
// into node lists.
#include "units/words.h"

#include <cstring>

#include "units/aliases.h"
#include "units/exact.h"
#include "units/report.h"

namespace vexmks {

const UnitBase unitBaseUnits[UNIT_BASE_COUNT] = {
    {"METER", 1.0, 0},  {"RADIAN", 1.0, 0},  {"SECOND", 1.0, 0},        {"DEGC", 1.0, 0},
    {"GRAM", 0.001, -3}, {"COULOMB", 1.0, 0}, {"DIMENSIONLESS", 1.0, 0},
};

const char *const UNIT_NOT_FOUND = "unit specifier '%s' not found in UNITS environment";

namespace {

constexpr int kExponentMax = 1000;

// The prefix's exact factor times 10^exp10; null when out of memory.
UnitExact *prefixExact(const UnitPrefix &p, int exp10) {
    return unitExactNew(p.isNumber ? &p.number : nullptr, p.exp10 + exp10);
}

// A one-node list for a base unit scaled by prefix; null when out of memory.
UnitNode *baseNode(int row, const UnitPrefix &prefix) {
    UnitNode *node = unitNewNode();
    if (!node) return nullptr;
    node->side = 'N';
    node->name = unitBaseUnits[row].name;
    node->factor = unitBaseUnits[row].factor * prefix.factor;
    // Without memory for it the exact factor stays unknown, and a
    // conversion through this node fails for want of memory.
    node->exact = prefixExact(prefix, unitBaseUnits[row].exp10);
    return node;
}

// Parses an alias definition into *list. 0 when it fails (the list is then
// released and null).
int parseDefinition(const char *definition, UnitNode **list) {
    if (unitParseExpr(definition, list)) return 1;
    unitFreeList(*list);
    *list = nullptr;
    return 0;
}

}  // namespace

UnitPrefix unitReadPrefix(const char *word) {
    UnitPrefix p;
    if (!word) return p;
    if ((word[0] >= '0' && word[0] <= '9') || word[0] == '.') {
        std::size_t used = unitScanNumber(word, &p.number);
        if (used == 0) return p;
        p.length = static_cast<int>(used);
        p.factor = p.number.value;
        p.isNumber = true;
        return p;
    }
    return unitPrefixOfLetter(unitLetterPrefix(word));
}

int unitFindBase(const char *name) {
    return unitFindBaseLength(name, std::strlen(name));
}

int unitNotFound(const char *word) {
    // Set again here: an alias lookup on the way may have reported (and so
    // cleared the items) since the word was first named.
    unitSetItems(word, nullptr);
    unitReport(UNIT_NOT_FOUND);
    return 0;
}

int unitCutExponent(char *word) {
    // The first run of digits after a leading number.
    char *p = word + unitScanNumber(word, nullptr);
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    int exponent = 0;
    char *digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (exponent <= kExponentMax) exponent = exponent * 10 + (*p - '0');
    }
    if (exponent > kExponentMax) return unitNotFound(word);
    if (exponent == 0) return 1;
    *digits = '\0';
    return exponent;
}

int unitPrefixFactor(const char *word, double *factor) {
    UnitPrefix p = unitReadPrefix(word);
    if (p.length) *factor = p.factor;
    return p.length;
}

int unitAppendCopies(const UnitNode *source, UnitNode **head, char side) {
    UnitNode **tail = head;
    while (*tail) tail = &(*tail)->next;
    for (const UnitNode *n = source; n; n = n->next) {
        UnitNode *copy = unitNewNode();
        if (!copy) return 0;
        copy->side = n->side;
        if (side == 'D') copy->side = n->side == 'N' ? 'D' : 'N';
        copy->name = n->name;
        copy->factor = n->factor;
        copy->exact = unitExactCopy(n->exact);
        *tail = copy;
        tail = &copy->next;
    }
    return 1;
}

int unitResolveWord(char side, char *word, UnitNode **head) {
    unitSetItems(word, nullptr);
    int exponent = unitCutExponent(word);
    if (!exponent) return 0;

    UnitNode *list = nullptr;
    int row = unitFindBase(word);
    if (row >= 0) {
        list = baseNode(row, UnitPrefix());
        if (!list) return 0;
    } else if (const char *definition = unitFindAlias(word)) {
        if (!parseDefinition(definition, &list)) return 0;
    }

    if (!list) {
        UnitPrefix prefix = unitReadPrefix(word);
        if (prefix.length == 0) return unitNotFound(word);
        const char *rest = word + prefix.length;
        row = *rest ? unitFindBase(rest) : UNIT_BASE_DIMENSIONLESS;
        if (row >= 0) {
            list = baseNode(row, prefix);
            if (!list) return 0;
        } else if (const char *definition = unitFindAlias(rest)) {
            if (!parseDefinition(definition, &list)) return 0;
            // Scaling the first node scales the list's total either way.
            if (list) {
                bool divide = list->side != 'N';
                if (divide) {
                    list->factor /= prefix.factor;
                } else {
                    list->factor *= prefix.factor;
                }
                UnitExact *scale = prefixExact(prefix, 0);
                if (!scale || !unitExactScale(list->exact, scale, divide)) {
                    unitExactFree(list->exact);
                    list->exact = nullptr;
                }
                unitExactFree(scale);
            }
        }
    }
    if (!list) return unitNotFound(word);

    // Each copy is appended at the end reached by the one before, so an
    // exponent costs the nodes it adds, not a walk over the whole list per
    // copy.
    UnitNode **tail = head;
    while (*tail) tail = &(*tail)->next;
    int ok = 1;
    for (int i = 0; i < exponent && ok; ++i) {
        ok = unitAppendCopies(list, tail, side);
        while (*tail) tail = &(*tail)->next;
    }
    unitFreeList(list);
    return ok;
}

}  // namespace vexmks
