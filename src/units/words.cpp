// Unit words: base units, prefixes, exponent digits, and aliases.
#include "units/words.h"

#include <cstring>

#include "units/aliases.h"
#include "units/decimal.h"
#include "units/exact.h"

namespace vexmks {

const UnitBase unitBaseUnits[UNIT_BASE_COUNT] = {
    {"METER", 1.0},   {"RADIAN", 1.0}, {"SECOND", 1.0},        {"DEGC", 1.0},
    {"GRAM", 0.001},  {"COULOMB", 1.0}, {"DIMENSIONLESS", 1.0},
};

namespace {

const char *const kNotFound = "unit specifier '%s' not found in UNITS environment";
constexpr int kExponentMax = 1000;
const UnitBase &kDimensionless = unitBaseUnits[6];

// The base units' factors as powers of ten, row by row, for the exact path.
const int kBaseExp10[UNIT_BASE_COUNT] = {0, 0, 0, 0, -3, 0, 0};

struct PrefixLetter {
    char letter;
    double factor;
    int exp10;      // factor == 10^exp10
};
// Tried after a number and after MEG, in this order.
const PrefixLetter kPrefixLetters[] = {
    {'K', 1000.0, 3},  {'C', 0.01, -2},   {'M', 0.001, -3}, {'U', 0.000001, -6}, {'N', 1e-9, -9},
    {'P', 1e-12, -12}, {'F', 1e-15, -15}, {'G', 1e9, 9},    {'T', 1e12, 12},
};

// A prefix as read: its double factor and how to make it exactly (the
// number as written, or a power of ten).
struct Prefix {
    int length = 0;             // 0: no prefix
    double factor = 1.0;
    bool isNumber = false;
    UnitNumber number{};
    int exp10 = 0;
};

Prefix readPrefix(const char *word) {
    Prefix p;
    if (!word) return p;
    if ((word[0] >= '0' && word[0] <= '9') || word[0] == '.') {
        std::size_t used = unitScanNumber(word, &p.number);
        if (used == 0) return p;
        p.length = static_cast<int>(used);
        p.factor = p.number.value;
        p.isNumber = true;
        return p;
    }
    if (std::strncmp(word, "MEG", 3) == 0) {
        p.length = 3;
        p.factor = 1000000.0;
        p.exp10 = 6;
        return p;
    }
    for (const PrefixLetter &letter : kPrefixLetters) {
        if (word[0] == letter.letter) {
            p.length = 1;
            p.factor = letter.factor;
            p.exp10 = letter.exp10;
            return p;
        }
    }
    return p;
}

// The prefix's exact factor times 10^exp10; null when out of memory.
UnitExact *prefixExact(const Prefix &p, int exp10) {
    return unitExactNew(p.isNumber ? &p.number : nullptr, p.exp10 + exp10);
}

const UnitBase *findBase(const char *name) {
    for (const UnitBase &row : unitBaseUnits) {
        if (std::strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

int notFound(const char *word) {
    // Set again here: an alias lookup on the way may have reported (and so
    // cleared the items) since the word was first named.
    unitSetItems(word, nullptr);
    unitReport(kNotFound);
    return 0;
}

// A one-node list for a base unit scaled by prefix; null when out of memory.
UnitNode *baseNode(const UnitBase &row, const Prefix &prefix) {
    UnitNode *node = unitNewNode();
    if (!node) return nullptr;
    node->side = 'N';
    node->name = row.name;
    node->factor = row.factor * prefix.factor;
    // Without memory for it the exact factor stays unknown, and conversions
    // through this node keep the double result.
    node->exact = prefixExact(prefix, kBaseExp10[&row - unitBaseUnits]);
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

int unitPrefixFactor(const char *word, double *factor) {
    Prefix p = readPrefix(word);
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

    // Exponent: the first run of digits after a leading number.
    char *p = word + unitScanNumber(word, nullptr);
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    int exponent = 0;
    char *digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (exponent <= kExponentMax) exponent = exponent * 10 + (*p - '0');
    }
    if (exponent > kExponentMax) return notFound(word);
    if (exponent != 0) {
        *digits = '\0';
    } else {
        exponent = 1;
    }

    UnitNode *list = nullptr;
    if (const UnitBase *row = findBase(word)) {
        list = baseNode(*row, Prefix());
        if (!list) return 0;
    } else if (const char *definition = unitFindAlias(word)) {
        if (!parseDefinition(definition, &list)) return 0;
    }

    if (!list) {
        Prefix prefix = readPrefix(word);
        if (prefix.length == 0) return notFound(word);
        const char *rest = word + prefix.length;
        const UnitBase *row = *rest ? findBase(rest) : &kDimensionless;
        if (row) {
            list = baseNode(*row, prefix);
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
    if (!list) return notFound(word);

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
