// The unit core: splitting quantities, parsing unit expressions, converting
// values, and the reporter every unit message goes through.
#include "units/convert.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/messages.h"
#include "core/text.h"
#include "units/aliases.h"
#include "units/exact.h"
#include "units/words.h"

namespace vexmks {

namespace {

constexpr int kMessageMax = 80;       // messages are cut to this many characters
constexpr int kNestingLimit = 100;    // parses under way when the limit is hit
constexpr std::size_t kUnitTextMax = 40;

const char *const kNotFound = "unit specifier '%s' not found in UNITS environment";

// Resolved unit texts are remembered, so that a host converting the same
// few units over and over ("10k", the target "Ohm") parses each once. A
// resolution depends only on the text and the alias table, and the table
// never changes once it is loaded; so a text is remembered only when it
// resolved without a message while the table existed, and only under the
// table's generation (aliases.h). A text that fails is never remembered: it
// is parsed again, and reports again, every time.
constexpr int kCacheSlots = 128;           // 2^7 (slotIndex); two probes per text
constexpr std::size_t kCacheTextMax = 47;  // longer texts are not remembered
constexpr int kCacheNodesMax = 64;         // nor lists longer than this

struct CacheSlot {
    bool used = false;
    unsigned long generation = 0;   // of the alias table it was resolved under
    std::uint32_t hash = 0;
    std::size_t length = 0;
    char text[kCacheTextMax + 1] = "";
    UnitNode *list = nullptr;       // owned by the slot
    bool scaledTemperature = false;
    bool small = false;             // smallFactor holds the list's factor
    UnitSmallFactor smallFactor{1, 1, 0};
    // This factor divided by that of the target it was last converted to
    // (a slot that held that target's text under this generation), when
    // both are small, the quotient fits and the target has no offset.
    const CacheSlot *pairTarget = nullptr;
    std::uint64_t pairFill = 0;     // the fill of pairTarget it was made with
    UnitSmallFactor pair{1, 1, 0};
    std::uint64_t fill = 0;         // which filling of a slot this is, never 0
};

struct UnitCoreState {
    int depth = 0;                      // unitParseExpr calls under way
    const char *item1 = nullptr;        // placeholders of the next message
    const char *item2 = nullptr;
    char last[kMessageMax + 1] = "";   // the message output last
    UnitOutputHook hook = nullptr;
    CacheSlot cache[kCacheSlots];
    unsigned nextVictim = 0;            // which probe a full pair gives up
    const CacheSlot *lastTarget = nullptr;   // the slot of the last target
    std::uint64_t fills = 0;            // slots filled so far
    std::size_t liveNodes = 0;          // nodes made and not yet released
};
UnitCoreState core;

// Nodes that may be alive at once. Aliases raised to powers of powers of a
// UNITS file (each exponent up to 1000) could otherwise ask for billions of
// nodes, and a conversion would run until memory is gone; past this bound it
// fails as a conversion that ran out of memory does. Real expressions stay
// far below it (SECOND1000 takes a thousand).
constexpr std::size_t kMaxLiveNodes = std::size_t{1} << 20;

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A word that does not fit the word buffer cannot name anything the library
// knows (unit texts hold 40 characters, alias definitions 39), so it is
// refused with the not-found message, naming as much of it as a message shows.
int refuseLongWord(const char *start, std::size_t length) {
    char shown[kMessageMax + 1];
    std::size_t n = length < sizeof shown - 1 ? length : sizeof shown - 1;
    for (std::size_t i = 0; i < n; ++i) shown[i] = upper(start[i]);
    shown[n] = '\0';
    unitSetItems(shown, nullptr);
    unitReport(kNotFound);
    return 0;
}

int parseWords(const char *expression, UnitNode **head) {
    if (core.depth >= kNestingLimit) {
        unitReport("Too many nested unit aliases");
        return 0;
    }
    if (!head) return 0;
    if (!expression) return 1;

    char word[UNIT_WORD_MAX + 1];
    std::size_t length = 0;             // may run past the buffer: then refused
    const char *start = expression;
    char side = 'N';
    auto resolve = [&]() -> int {
        if (length > static_cast<std::size_t>(UNIT_WORD_MAX)) return refuseLongWord(start, length);
        word[length] = '\0';
        return unitResolveWord(side, word, head);
    };

    for (const char *p = expression; *p; ++p) {
        char c = *p;
        if (c == '-' || c == '/') {
            if (length) {
                if (!resolve()) return 0;
                length = 0;
            }
            if (c == '/') side = side == 'N' ? 'D' : 'N';
            continue;
        }
        if (c == ':') break;            // the rest of the expression is ignored
        if (length == 0) start = p;
        if (length < static_cast<std::size_t>(UNIT_WORD_MAX)) word[length] = upper(c);
        ++length;
    }
    if (length && !resolve()) return 0;
    return 1;
}

// One node DEGC with a factor other than 1, on the 'N' side: a temperature
// scale whose zero lies 32 of its units below that of DEGC.
bool isScaledTemperature(const UnitNode *list) {
    return list && !list->next && list->side == 'N' && list->factor != 1.0 &&
           std::strcmp(list->name, "DEGC") == 0;
}

// Parses expression into a fresh list; null and 0 when it fails.
int parseFresh(const char *expression, UnitNode **list) {
    *list = nullptr;
    if (unitParseExpr(expression, list)) return 1;
    unitFreeList(*list);
    *list = nullptr;
    return 0;
}

}  // namespace

namespace {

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
    // The unit text is the rest as strTrim leaves it, measured and copied in
    // one pass: kept is the length up to the last character that is not a
    // blank (a line feed counts, since strTrim cuts the end before it drops
    // line feeds). Only the first 41 characters are stored, so a rest of any
    // length is safe.
    const char *s = text + used;
    while (*s == ' ') ++s;
    char buffer[kUnitTextMax + 1];
    std::size_t length = 0;
    std::size_t kept = 0;
    for (; *s; ++s) {
        char c = *s;
        if (c != '\n') {
            if (length <= kUnitTextMax) buffer[length] = c;
            ++length;
        }
        if (c != ' ') kept = length;
    }

    if (!unitOut) return 1;
    if (kept > kUnitTextMax) return 0;
    std::memcpy(unitOut, buffer, kept);
    unitOut[kept] = '\0';
    return 1;
}

}  // namespace

int unitSplitQuantityNumber(const char *text, UnitNumber *numberOut, char *unitOut) {
    return splitQuantity<true>(text, numberOut, unitOut);
}

int unitSplitQuantityDigits(const char *text, UnitNumber *numberOut, char *unitOut) {
    return splitQuantity<false>(text, numberOut, unitOut);
}

int unitSplitQuantity(const char *text, double *valueOut, char *unitOut) {
    UnitNumber number;
    number.mantissa = nullptr;          // stays null when no number was read
    int ok = unitSplitQuantityNumber(text, &number, unitOut);
    // The number is stored even when the unit text turns out too long.
    if (valueOut && number.mantissa) *valueOut = number.value;
    return ok;
}

int unitParseExpr(const char *expression, UnitNode **head) {
    ++core.depth;
    int ok = parseWords(expression, head);
    --core.depth;
    return ok;
}

double unitFactor(const UnitNode *list) {
    double factor = 1.0;
    for (const UnitNode *n = list; n; n = n->next) {
        if (n->side == 'N') {
            factor *= n->factor;
        } else {
            factor /= n->factor;
        }
    }
    return factor;
}

void unitFreeList(UnitNode *list) {
    while (list) {
        UnitNode *next = list->next;
        unitExactFree(list->exact);
        memFree(list);
        if (core.liveNodes) --core.liveNodes;
        list = next;
    }
}

UnitNode *unitNewNode() {
    // Through the library's allocator, so that a low-memory reserve is
    // spent before a conversion fails.
    auto *node = core.liveNodes < kMaxLiveNodes
                     ? static_cast<UnitNode *>(memCalloc(1, sizeof(UnitNode)))
                     : nullptr;
    if (!node) {
        unitReport("Unable to allocate memory");
        return nullptr;
    }
    ++core.liveNodes;
    return node;
}

namespace {

// One side of a conversion: the list of a unit text, either remembered (the
// cache owns it) or parsed for this call.
struct Resolved {
    UnitNode *list = nullptr;
    const CacheSlot *slot = nullptr;    // the slot it was found in
    bool owned = false;             // parsed for this call
    bool cacheable = false;         // and may be remembered afterwards
    const char *text = nullptr;
    std::size_t length = 0;
    std::uint32_t hash = 0;
    bool scaledTemperature = false;
    bool small = true;              // an absent side is the factor 1
    UnitSmallFactor smallFactor{1, 1, 0};
};

// FNV-1a over the text; also measures it, up to one past the longest text
// that is remembered.
std::uint32_t hashText(const char *text, std::size_t *length) {
    std::uint32_t h = 2166136261u;
    std::size_t n = 0;
    for (; text[n] && n <= kCacheTextMax; ++n) {
        h ^= static_cast<unsigned char>(text[n]);
        h *= 16777619u;
    }
    *length = n;
    return h;
}

// The slot of a hash, for the first or the second probe. The top bits are
// taken: FNV's low bits depend only on the low bits of each step, so texts
// that differ in one character would crowd a few slots.
unsigned slotIndex(std::uint32_t hash, unsigned probe) {
    return ((hash >> 25) + probe) & (kCacheSlots - 1);
}

bool sameText(const char *a, const char *b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool slotHolds(const CacheSlot &slot, const Resolved &r, unsigned long generation) {
    return slot.used && slot.hash == r.hash && slot.length == r.length &&
           slot.generation == generation && sameText(slot.text, r.text, r.length);
}

// Whether slot holds text under generation, compared up to its end.
bool holdsText(const CacheSlot &slot, const char *text, unsigned long generation) {
    return slot.used && slot.generation == generation && sameText(slot.text, text, slot.length + 1);
}

void clearSlot(CacheSlot &slot) {
    unitFreeList(slot.list);
    slot = CacheSlot();
}

void clearCache() {
    for (CacheSlot &slot : core.cache) clearSlot(slot);
}

void takeSlot(const CacheSlot &slot, Resolved *r) {
    r->slot = &slot;
    r->list = slot.list;
    r->scaledTemperature = slot.scaledTemperature;
    r->small = slot.small;
    r->smallFactor = slot.smallFactor;
    // A parse would have left the items naming its last word, a buffer that
    // is gone by now; the next message sets its own.
    core.item1 = nullptr;
    core.item2 = nullptr;
}

// Parses text into r (0 when the parse fails, after its message).
int resolveByParsing(const char *text, unsigned long generation, Resolved *r) {
    if (!parseFresh(text, &r->list)) return 0;
    r->owned = true;
    // Remembered only if the table existed throughout, so no load was
    // attempted and the result cannot change later.
    r->cacheable = r->length <= kCacheTextMax && generation &&
                   unitAliasesGeneration() == generation;
    int nodes = 0;
    for (const UnitNode *n = r->list; n && r->cacheable; n = n->next) {
        // A node whose exact factor is missing (memory ran out) would keep
        // the double result; a fresh parse may do better.
        if (!n->exact || ++nodes > kCacheNodesMax) r->cacheable = false;
    }
    r->scaledTemperature = isScaledTemperature(r->list);
    r->small = unitExactSmallFactor(r->list, &r->smallFactor);
    return 1;
}

// Resolves text into r: from the cache, or by parsing it (0 when the parse
// fails, after its message). generation is the alias table's (0: absent).
inline int resolveUnit(const char *text, unsigned long generation, bool target, Resolved *r) {
    r->text = text;
    if (generation) {
        // The target of a series of conversions is nearly always the one
        // before; it is checked without hashing.
        const CacheSlot *last = core.lastTarget;
        if (target && last && holdsText(*last, text, generation)) {
            takeSlot(*last, r);
            return 1;
        }
        r->hash = hashText(text, &r->length);
        if (r->length <= kCacheTextMax) {
            for (unsigned probe = 0; probe < 2; ++probe) {
                const CacheSlot &slot = core.cache[slotIndex(r->hash, probe)];
                if (!slotHolds(slot, *r, generation)) continue;
                takeSlot(slot, r);
                return 1;
            }
        }
    } else {
        r->hash = hashText(text, &r->length);
    }
    return resolveByParsing(text, generation, r);
}

CacheSlot *findSlot(const Resolved &r, unsigned long generation) {
    for (unsigned probe = 0; probe < 2; ++probe) {
        CacheSlot &slot = core.cache[slotIndex(r.hash, probe)];
        if (slotHolds(slot, r, generation)) return &slot;
    }
    return nullptr;
}

// The quotient of two small factors as one, or false when it does not fit.
bool divideSmall(const UnitSmallFactor &f, const UnitSmallFactor &t, UnitSmallFactor *q) {
    if (__builtin_mul_overflow(f.num, t.den, &q->num)) return false;
    if (__builtin_mul_overflow(f.den, t.num, &q->den)) return false;
    q->exp10 = f.exp10 - t.exp10;
    return q->exp10 >= -1000 && q->exp10 <= 1000;
}

// After the conversion: remembers a freshly parsed list, or releases it.
// Returns the slot that holds the text now, or null.
const CacheSlot *finish(Resolved *r) {
    if (!r->owned) return nullptr;
    UnitNode *list = r->list;
    r->list = nullptr;
    r->owned = false;
    if (!r->cacheable) {
        unitFreeList(list);
        return nullptr;
    }
    unsigned long generation = unitAliasesGeneration();
    CacheSlot *target = nullptr;
    for (unsigned probe = 0; probe < 2; ++probe) {
        CacheSlot &slot = core.cache[slotIndex(r->hash, probe)];
        if (slotHolds(slot, *r, generation)) {
            unitFreeList(list);     // the same text on both sides of a call
            return &slot;
        }
        if (!target && (!slot.used || slot.generation != generation)) target = &slot;
    }
    if (!target) {
        target = &core.cache[slotIndex(r->hash, core.nextVictim & 1)];
        ++core.nextVictim;
    }
    if (target == core.lastTarget) core.lastTarget = nullptr;
    clearSlot(*target);
    target->used = true;
    target->fill = ++core.fills;
    target->generation = generation;
    target->hash = r->hash;
    target->length = r->length;
    std::memcpy(target->text, r->text, r->length);
    target->text[r->length] = '\0';
    target->list = list;
    target->scaledTemperature = r->scaledTemperature;
    target->small = r->small;
    target->smallFactor = r->smallFactor;
    return target;
}

// The conversion of unitConvert and unitConvertNumber. The double result is
// computed as the chain of factors says; where every factor is known exactly
// it is replaced by the exact quotient rounded once, which is what the chain
// means but often misses in its last bit.
int convertValue(const UnitNumber *decimal, double value, const char *fromUnit,
                 double *valueOut, const char *toUnit) {
    bool hasFrom = fromUnit && *fromUnit;
    bool hasTo = toUnit && *toUnit;
    // Taken once: the table can only change during a parse while it is
    // absent (0), and then nothing of this call is remembered.
    unsigned long generation = unitAliasesGeneration();

    // The everyday case: the target is the last one, and the source was
    // converted to it before. One lookup, then the remembered quotient; if
    // the number does not fit the small path, the full route below serves.
    const CacheSlot *last = core.lastTarget;
    if (decimal && generation && hasFrom && hasTo && last && holdsText(*last, toUnit, generation)) {
        Resolved source;
        source.text = fromUnit;
        source.hash = hashText(fromUnit, &source.length);
        const CacheSlot *slot = source.length <= kCacheTextMax ? findSlot(source, generation) : nullptr;
        double x = 0.0;
        // The quotient belongs to the filling of the target's slot it was
        // made with; a slot refilled since, even with the same text, no
        // longer counts.
        if (slot && slot->pairTarget == last && slot->pairFill == last->fill &&
            unitExactConvertSmall(*decimal, slot->pair, slot->scaledTemperature, UnitSmallFactor{1, 1, 0},
                                  &x)) {
            core.item1 = nullptr;
            core.item2 = nullptr;
            if (valueOut) *valueOut = x;
            return 1;
        }
    }

    Resolved from;
    Resolved to;
    if (hasFrom && !resolveUnit(fromUnit, generation, false, &from)) return 0;
    if (hasTo && !resolveUnit(toUnit, generation, true, &to)) {
        finish(&from);
        return 0;
    }
    bool offsetIn = hasFrom && from.scaledTemperature;
    bool offsetOut = hasTo && to.scaledTemperature;

    double x = 0.0;
    if (!hasFrom && !hasTo) {
        // No unit at all: the number unchanged.
        x = decimal ? unitNumberValue(*decimal) : value;
    } else if (decimal && !offsetOut && from.small && to.small &&
               unitExactConvertSmall(*decimal, from.smallFactor, offsetIn, to.smallFactor, &x)) {
        // The everyday case, exactly, without big integers.
    } else if (!unitExactConvert(decimal, value, from.list, offsetIn, to.list, offsetOut, &x)) {
        x = decimal ? unitNumberValue(*decimal) : value;
        if (hasFrom) {
            if (offsetIn) x -= 32.0;
            x *= unitFactor(from.list);
        }
        if (hasTo) {
            x /= unitFactor(to.list);
            if (offsetOut) x += 32.0;
        }
    }
    const CacheSlot *source = hasFrom ? (from.owned ? finish(&from) : from.slot) : nullptr;
    // Remembered last, so that it names the slot that holds the target now
    // (the slot compares its text again before it is used).
    const CacheSlot *target = hasTo ? (to.owned ? finish(&to) : to.slot) : nullptr;
    if (target) core.lastTarget = target;
    // The source's quotient with this target, for the next conversion. Both
    // slots are checked again: storing the target may have reused the
    // source's slot.
    if (source && target && source != target && !to.scaledTemperature && from.small && to.small &&
        holdsText(*source, fromUnit, generation) && holdsText(*target, toUnit, generation)) {
        CacheSlot *writable = const_cast<CacheSlot *>(source);   // a slot of core.cache
        UnitSmallFactor quotient;
        if (divideSmall(from.smallFactor, to.smallFactor, &quotient)) {
            writable->pair = quotient;
            writable->pairTarget = target;
            writable->pairFill = target->fill;
        }
    }
    if (valueOut) *valueOut = x;
    return 1;
}

}  // namespace

int unitConvert(double value, const char *fromUnit, double *valueOut, const char *toUnit) {
    return convertValue(nullptr, value, fromUnit, valueOut, toUnit);
}

int unitConvertNumber(const UnitNumber &number, const char *fromUnit, double *valueOut,
                      const char *toUnit) {
    return convertValue(&number, 0.0, fromUnit, valueOut, toUnit);
}

void unitSetItems(const char *item1, const char *item2) {
    core.item1 = item1;
    core.item2 = item2;
}

void unitReport(const char *format) {
    if (!format) return;
    const char *item1 = core.item1 ? core.item1 : "";
    const char *item2 = core.item2 ? core.item2 : "";
    if (!core.hook) core.hook = unitDefaultOutputHook;
    char message[kMessageMax + 1];
    int n = std::snprintf(message, sizeof message, format, item1, item2);
    if (n < 0) message[0] = '\0';
    core.item1 = nullptr;
    core.item2 = nullptr;
    if (std::strcmp(message, core.last) == 0) return;
    std::memcpy(core.last, message, sizeof message);
    core.hook(message);
}

UnitOutputHook unitGetOutputHook() {
    return core.hook;
}

void unitSetOutputHook(UnitOutputHook hook) {
    core.hook = hook;
}

int unitDefaultOutputHook(const char *message) {
    std::FILE *stream = msgStream();
    std::fprintf(stream, "%s\n", message);
    std::fflush(stream);
    return 0;
}

void unitResetForTests() {
    clearCache();
    core = UnitCoreState();
}

}  // namespace vexmks
