// convert.h - quantities and conversions between unit expressions.
//
// A quantity text is a number followed by a unit text. A conversion takes a
// value from one unit expression to another through their exact total
// factors, rounded once. Results are 1 for success and 0 for failure; the
// reason for a failure has been reported (report.h). The state is
// process-wide: one thread at a time, but for the calls marked as safe from
// any thread.
#ifndef VEXMKS_UNITS_CONVERT_H
#define VEXMKS_UNITS_CONVERT_H

#include <cstring>

#include "units/decimal.h"
#include "units/fastpath.h"
#include "units/nameindex.h"
#include "units/nodes.h"
#include "units/parse.h"
#include "units/report.h"
#include "units/rescache.h"

namespace vexmks {

// Splits a quantity text into its number and its trimmed unit text.
// Returns 0 after "'%s' is not a number" when text does not start with a
// number (outputs untouched); 0 without a message when unitOut is given and
// the unit text is longer than 40 characters (*valueOut is already set).
// valueOut and unitOut (at least 41 bytes) may be null.
int unitSplitQuantity(const char *text, double *valueOut, char *unitOut);

// As unitSplitQuantity, but hands back the number as written (its mantissa
// points into text), for a conversion that works from the decimal digits.
int unitSplitQuantityNumber(const char *text, UnitNumber *numberOut, char *unitOut);

// As unitSplitQuantityNumber, but the number's nearest double is left to be
// computed when needed (UnitNumber::valueKnown false): for a caller that
// hands the number straight to unitConvertNumber.
int unitSplitQuantityDigits(const char *text, UnitNumber *numberOut, char *unitOut);

// As unitSplitQuantityDigits, but a text that is not a number gives -1
// without a message. Writes only its outputs: safe from any thread. With
// keyOut given, a split makes *keyOut the cache's key of the unit text
// (what unitCacheKey gives for the text in unitOut) and fails on a unit
// text too long even when unitOut is null; a failed split leaves keyOut's
// length and hash alone.
int unitSplitQuantityQuiet(const char *text, UnitNumber *numberOut, char *unitOut,
                           UnitCacheKey *keyOut = nullptr);

// The longest unit text a split hands back.
constexpr std::size_t UNIT_TEXT_MAX = 40;

// Copies n bytes (1 to 48) in a few word moves, overlapping where n is not
// a whole number of them: a unit text is short, and a call to memcpy costs
// more than the copy.
inline __attribute__((always_inline)) void unitCopyShort(char *to, const char *from, std::size_t n) {
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// The unit text after a number that ends at s, into buffer (zero-filled,
// UNIT_TEXT_MAX + 1 bytes at least): trimmed of blanks and with line feeds
// dropped, measured and copied in one pass. kept is the length up to the
// last character that is not a blank (a line feed counts, since the end is
// cut before line feeds go). Only the first 41 characters are stored, so a
// rest of any length is safe, and the buffer stays zero-padded after the
// text. Returns the length, above UNIT_TEXT_MAX when the text is too long to
// keep.
inline __attribute__((always_inline)) std::size_t unitSplitUnitText(const char *s, char *buffer) {
    while (*s == ' ') ++s;
    std::size_t length = 0;
    std::size_t kept = 0;
    for (;;) {
        // A run of characters that are neither blanks nor controls, the
        // whole text mostly, with the least work per character.
        const std::size_t start = length;
        while (static_cast<unsigned char>(*s) > ' ' && length <= UNIT_TEXT_MAX) buffer[length++] = *s++;
        if (length != start) kept = length;
        const char c = *s++;
        if (c == '\0') break;
        if (c == '\n') {
            kept = length;
            continue;
        }
        if (length <= UNIT_TEXT_MAX) buffer[length] = c;
        ++length;
        if (c != ' ') kept = length;
    }
    // The trailing blanks stored go again.
    if (kept < length) {
        for (std::size_t i = kept; i < length && i <= UNIT_TEXT_MAX; ++i) buffer[i] = '\0';
    }
    return kept;
}

// unitSplitQuantityQuiet with both outputs given, written out for the
// conversion entry to inline: a conversion of a remembered text is mostly
// this split.
inline __attribute__((always_inline)) int unitSplitQuantityInline(const char *text, UnitNumber *number,
                                                                  char *unitOut, UnitCacheKey *key) {
    // The number straight into number (a failed scan stores nothing).
    const std::size_t used = unitScanNumberInline(text, number);
    if (used == 0) return -1;
    const char *s = text + used;
    while (*s == ' ') ++s;
    // Nearly every unit text is a few letters that end the quantity: they
    // go straight into the key's first word, built in a register and
    // stored whole. Byte stores read back as a word would wait for the
    // bytes to reach the cache, and the lookup that follows would wait
    // with them. Nothing past the terminator is read: the loop stops at
    // the first byte that is a blank, a control or the NUL.
    // Seven characters at most, so that the terminator fits the word too.
    std::uint64_t word = 0;
    std::size_t n = 0;
#pragma GCC unroll 7
    for (; n < 7; ++n) {
        const unsigned char c = static_cast<unsigned char>(s[n]);
        if (c <= ' ') break;
        word |= static_cast<std::uint64_t>(c) << (8 * n);
    }
    if (s[n] == '\0') {
        std::memset(key->text + 8, 0, sizeof key->text - 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        std::memcpy(key->text, &word, sizeof word);
        // From the key's copy, not from text: unitOut may be text itself.
        if (unitOut) unitCopyShort(unitOut, key->text, n + 1);
        const std::uint64_t tag = unitCacheMakeTag(unitCacheHashShort(n, word), static_cast<std::uint32_t>(n));
        std::memcpy(static_cast<void *>(key), &tag, sizeof tag);
        return 1;
    }
    // Anything else (blanks inside or after it, line feeds, a longer text)
    // is trimmed in the buffer, zero-padded as the cache wants it, and
    // goes from there into unitOut.
    std::memset(key->text, 0, sizeof key->text);
    const std::size_t kept = unitSplitUnitText(s, key->text);
    if (kept > UNIT_TEXT_MAX) return 0;
    if (unitOut) unitCopyShort(unitOut, key->text, kept + 1);
    key->length = static_cast<std::uint32_t>(kept);
    key->hash = unitCacheHash(*key);
    return 1;
}

// Whether x is a number and not an infinity.
inline bool unitIsFinite(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return ((bits >> 52) & 0x7FF) != 0x7FF;
}

// The message of a conversion whose result is not a finite number.
extern const char *const UNIT_NOT_FINITE;

// Converts value from the expression fromUnit to the expression toUnit (each
// may be null or empty: no unit). Returns 1 and stores the result in
// *valueOut (if given), or 0 when an expression cannot be resolved (the
// reason has been reported) or the result is not finite (NaN, infinity:
// UNIT_NOT_FINITE naming fromUnit). A source or target that resolves to one
// scaled DEGC node on the 'N' side is a scale whose zero lies 32 of its
// units below 0 DEGC.
int unitConvert(double value, const char *fromUnit, double *valueOut, const char *toUnit);

// As unitConvert, for a number as written; a result that is not finite is
// reported naming quantity (or fromUnit when quantity is null). fromKey,
// when given, is unitCacheKey(fromUnit), worked out already by the caller;
// triedCached says that unitConvertNumberCached has just failed for the
// same conversion, so that what it looked at need not be looked at again.
int unitConvertNumber(const UnitNumber &number, const char *fromUnit, double *valueOut,
                      const char *toUnit, const char *quantity = nullptr,
                      const UnitCacheKey *fromKey = nullptr, bool triedCached = false);

// unitConvertNumber for the case that needs nothing but the cache: the
// texts of fromKey (null or empty: no unit) and toKey both remembered with
// small totals, the target not a scaled temperature, a finite result.
// Returns 1 with the result in *valueOut (if given), or 0 without a message
// or any other effect when the case is not that one (unitConvertNumber then
// gives the answer). Safe from any thread, while one other thread holds the
// unit core; it writes nothing but *valueOut. Nothing here writes what
// another thread reads: the generation and the slots are read through their
// atomics, and nothing is reported, remembered or cleared (the items of a
// message are set right before it, so the full route does not depend on
// them being clear).
inline int unitConvertNumberCached(const UnitNumber &number, const UnitCacheKey *fromKey, double *valueOut,
                                   const UnitCacheKey &toKey) {
    if (toKey.length == 0) return 0;
    if (fromKey && fromKey->length == 0) fromKey = nullptr;
    double x = 0.0;
    // A text not remembered may still be one word whose alias is compiled.
    const bool found = unitCacheConvertSmall(number, fromKey, toKey, &x);
    if (!found &&
        !(fromKey && unitNamesConvertSmall(number, *fromKey, toKey.length < 8 ? unitCacheWord(toKey, 0) : 0, &x))) {
        return 0;
    }
    if (!unitIsFinite(x)) return 0;
    if (valueOut) *valueOut = x;
    return 1;
}

// The same conversions through node lists (unitParseExpr) and the exact
// factors of their nodes, with nothing compiled, remembered or reused: the
// plain form the tests hold the fast one to. decimal null means value.
int unitConvertPlain(const UnitNumber *decimal, double value, const char *fromUnit,
                     double *valueOut, const char *toUnit, const char *quantity = nullptr);

// Puts the whole unit layer back as at load (messages, nesting, nodes,
// compiled aliases, remembered texts); the alias table has its own reset.
void unitResetForTests();

}  // namespace vexmks

#endif
