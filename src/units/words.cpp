// Unit words: base units, prefixes, exponent digits, and aliases.
#include "units/words.h"

#include <cstring>

#include "units/aliases.h"
#include "units/decimal.h"

namespace vexmks {

const UnitBase unitBaseUnits[UNIT_BASE_COUNT] = {
    {"METER", 1.0},   {"RADIAN", 1.0}, {"SECOND", 1.0},        {"DEGC", 1.0},
    {"GRAM", 0.001},  {"COULOMB", 1.0}, {"DIMENSIONLESS", 1.0},
};

namespace {

const char *const kNotFound = "unit specifier '%s' not found in UNITS environment";
constexpr int kExponentMax = 1000;
const UnitBase &kDimensionless = unitBaseUnits[6];

struct PrefixLetter {
    char letter;
    double factor;
};
// Tried after a number and after MEG, in this order.
const PrefixLetter kPrefixLetters[] = {
    {'K', 1000.0}, {'C', 0.01},  {'M', 0.001}, {'U', 0.000001}, {'N', 1e-9},
    {'P', 1e-12},  {'F', 1e-15}, {'G', 1e9},   {'T', 1e12},
};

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
UnitNode *baseNode(const UnitBase &row, double prefix) {
    UnitNode *node = unitNewNode();
    if (!node) return nullptr;
    node->side = 'N';
    node->name = row.name;
    node->factor = row.factor * prefix;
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
    if (!word) return 0;
    if ((word[0] >= '0' && word[0] <= '9') || word[0] == '.') {
        UnitNumber number;
        std::size_t used = unitScanNumber(word, &number);
        if (used == 0) return 0;
        *factor = number.value;
        return static_cast<int>(used);
    }
    if (std::strncmp(word, "MEG", 3) == 0) {
        *factor = 1000000.0;
        return 3;
    }
    for (const PrefixLetter &p : kPrefixLetters) {
        if (word[0] == p.letter) {
            *factor = p.factor;
            return 1;
        }
    }
    return 0;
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
        list = baseNode(*row, 1.0);
        if (!list) return 0;
    } else if (const char *definition = unitFindAlias(word)) {
        if (!parseDefinition(definition, &list)) return 0;
    }

    if (!list) {
        double prefix = 1.0;
        int used = unitPrefixFactor(word, &prefix);
        if (used == 0) return notFound(word);
        const char *rest = word + used;
        const UnitBase *row = *rest ? findBase(rest) : &kDimensionless;
        if (row) {
            list = baseNode(*row, prefix);
            if (!list) return 0;
        } else if (const char *definition = unitFindAlias(rest)) {
            if (!parseDefinition(definition, &list)) return 0;
            // Scaling the first node scales the list's total either way.
            if (list) {
                if (list->side == 'N') {
                    list->factor *= prefix;
                } else {
                    list->factor /= prefix;
                }
            }
        }
    }
    if (!list) return notFound(word);

    int ok = 1;
    for (int i = 0; i < exponent && ok; ++i) ok = unitAppendCopies(list, head, side);
    unitFreeList(list);
    return ok;
}

}  // namespace vexmks
