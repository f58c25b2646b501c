// The quantity mixes and the kernels of the benchmarks.
#include "workloads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace vexmks {
namespace bench {

// Each unit here, the empty one of "100" and "1e3" included, has a row in kKernelUnits. A new
// entry with another unit needs a row there too, or both kernels return NaN for it.
const char *const kHitMix[12] = {"10k",    "4.7 M",   "2.2u",     "100",    "5 kOhm",  "1e3",
                                 "47n",    "3.3MEG",  "0.5 MIL",  "212 DEGF", "1.5 KHZ", "3 LEVELD"};

namespace {

// The E96 series, in hundredths.
const int kE96[96] = {100, 102, 105, 107, 110, 113, 115, 118, 121, 124, 127, 130, 133, 137, 140, 143,
                      147, 150, 154, 158, 162, 165, 169, 174, 178, 182, 187, 191, 196, 200, 205, 210,
                      215, 221, 226, 232, 237, 243, 249, 255, 261, 267, 274, 280, 287, 294, 301, 309,
                      316, 324, 332, 340, 348, 357, 365, 374, 383, 392, 402, 412, 422, 432, 442, 453,
                      464, 475, 487, 499, 511, 523, 536, 549, 562, 576, 590, 604, 619, 634, 649, 665,
                      681, 698, 715, 732, 750, 768, 787, 806, 825, 845, 866, 887, 909, 931, 953, 976};

// An E96 value times 10^shift (shift -2 to 3) as a part list writes it:
// "4.87", "48.7", "487", "4870".
std::string e96Number(int index, int shift) {
    // The remainder wraps large indexes round the series, so callers may pass a running counter;
    // it must not be negative.
    long long hundredths = kE96[index % 96];
    char text[32];
    if (shift >= 2) {
        long long whole = hundredths;
        // The hundredths already stand for shift 2, so only the steps beyond that multiply: 487
        // stays 487 at shift 2 and becomes 4870 at shift 3.
        for (int i = 2; i < shift; ++i) whole *= 10;
        std::snprintf(text, sizeof text, "%lld", whole);
    } else if (shift == 1) {
        std::snprintf(text, sizeof text, "%lld.%lld", hundredths / 10, hundredths % 10);
    } else if (shift == 0) {
        // The two-digit padding matters for values such as 205, which would otherwise come out as
        // "2.5" instead of "2.05".
        std::snprintf(text, sizeof text, "%lld.%02lld", hundredths / 100, hundredths % 100);
    } else {
        // Shift -1 gives "0.487" and shift -2 gives "0.0487". A smaller shift would be written
        // like -1, so -2 is the lowest that works.
        std::snprintf(text, sizeof text, "0.%s%lld", shift == -2 ? "0" : "", hundredths);
    }
    return text;
}

// One division of two exact numbers, so the result is the double nearest the decimal. It equals
// what reading the text of e96Number(index, 0) gives, which missMix relies on to pair number with
// quantity.
double e96Value(int index) { return kE96[index % 96] / 100.0; }

// The seed is fixed, so each run of one build sees the same order and timings can be compared.
// std::shuffle leaves its algorithm to the library, so another standard library may order the same
// mix differently.
template <class T>
void shuffleFixed(std::vector<T> &v, unsigned seed) {
    std::mt19937 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
}

// A unit text of the kernels' table: the value is the number times
// scale * 10^exp10; temperature subtracts 32 first.
struct KernelUnit {
    const char *text;
    int exp10;
    // A whole number, with the decimal shift kept in exp10: MIL is 0.001 times 0.0254, held as 254
    // and -7.
    std::uint64_t scale;
    bool temperature;
};
// These rows repeat by hand what the UNITS file of writeUnits defines: LEVELD is 10 * 5 * 2 * 1000
// OHM, hence exponent 5. A changed definition there has to be changed here as well. Case matters,
// as "M" is 10^6 and "m" is 10^-3.
const KernelUnit kKernelUnits[] = {
    {"", 0, 1, false},       {"k", 3, 1, false},        {"K", 3, 1, false},
    {"M", 6, 1, false},      {"m", -3, 1, false},       {"u", -6, 1, false},
    {"U", -6, 1, false},     {"n", -9, 1, false},       {"p", -12, 1, false},
    {"MEG", 6, 1, false},    {"meg", 6, 1, false},      {"Ohm", 0, 1, false},
    {"ohm", 0, 1, false},    {"kOhm", 3, 1, false},     {"KOHM", 3, 1, false},
    {"MEGOHM", 6, 1, false}, {"MIL", -7, 254, false},   {"KHZ", 3, 1, false},
    {"LEVELD", 5, 1, false}, {"DEGF", 0, 1, true},
};
// The temperature scale's factor, 0.5555555555555556, as 5555555555555556e-16.
constexpr std::uint64_t kDegfDigits = 5555555555555556ULL;
// limitKernel writes the same scale as a division by 1e16L, so the two have to change together.
constexpr int kDegfExp10 = -16;

// The table hashed by length, first and last character: one probe and one
// comparison for a text of the table.
constexpr unsigned kSlots = 64;
unsigned slotOf(const char *unit, std::size_t n) {
    unsigned h = static_cast<unsigned>(n) * 131u;
    // The check on n keeps unit[n - 1] inside the text; the empty unit hashes to slot 0.
    if (n) h += static_cast<unsigned char>(unit[0]) * 31u + static_cast<unsigned char>(unit[n - 1]);
    // Masking in place of a remainder works only while kSlots is a power of two.
    return h & (kSlots - 1);
}

// Open addressing with linear probing. The constructor fills the slots before main runs, and they
// point into kKernelUnits, which lives as long as the program.
struct KernelTable {
    const KernelUnit *slot[kSlots] = {};
    unsigned char length[kSlots] = {};
    KernelTable() {
        for (const KernelUnit &u : kKernelUnits) {
            std::size_t n = std::strlen(u.text);
            // Colliding texts move to the next free slot: "k" and "K" both hash to 45, so "k"
            // takes 45 and "K", which comes later in the table, takes 46. The search for a free
            // slot ends because 20 rows leave most of the 64 slots empty.
            unsigned i = slotOf(u.text, n);
            while (slot[i]) i = (i + 1) & (kSlots - 1);
            slot[i] = &u;
            // Stored in one byte, so a unit text has to stay below 256 characters.
            length[i] = static_cast<unsigned char>(n);
        }
    }
};
const KernelTable kTable;

inline const KernelUnit *findUnit(const char *unit, std::size_t n) {
    // Follows the same probe order as the constructor, so an empty slot proves that the text is
    // not in the table. At least one slot must stay empty, or an unknown unit would loop for ever.
    for (unsigned i = slotOf(unit, n); kTable.slot[i]; i = (i + 1) & (kSlots - 1)) {
        // Comparing lengths first keeps memcmp inside both texts and stops "k" from matching the
        // start of "kOhm".
        if (kTable.length[i] == n && std::memcmp(kTable.slot[i]->text, unit, n) == 0) return kTable.slot[i];
    }
    return nullptr;
}

// The trimmed unit text after a number.
const char *trimUnit(const char *p, std::size_t *n) {
    while (*p == ' ' || *p == '\t') ++p;
    std::size_t len = std::strlen(p);
    while (len && (p[len - 1] == ' ' || p[len - 1] == '\t')) --len;
    *n = len;
    // Points into the caller's text, where trailing blanks may still follow, so the result must be
    // used with *n and not as a terminated string. A text of blanks alone gives length 0, the
    // empty unit.
    return p;
}

const double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// x * 10^e with x and 10^|e| exact doubles: one rounding.
double scaleExact(double x, int e) {
    // 10^22 is the largest power of ten a double holds exactly; beyond it std::pow takes over and
    // a second rounding can come in.
    if (e >= 0) return e <= 22 ? x * kPow10[e] : x * std::pow(10.0, e);
    // Divides by the positive power because 10^-n is not exact in binary: 487 / 100 is rounded
    // once, while 487 * 0.01 would start from a factor that is already rounded.
    return e >= -22 ? x / kPow10[-e] : x * std::pow(10.0, e);
}

// Powers of ten that the wider type holds exactly.
const long double kPow10Wide[28] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// The kernels' answer for a unit outside the table. It compares unequal to everything, itself
// included, so it cannot pass for a match.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::vector<std::string> e96Mix() {
    static const char *const kSpellings[] = {"",     "k",    " k",   "K",   " K",    "M",     " M",
                                             "MEG",  " MEG", "meg",  "m",   "u",     " u",    "n",
                                             "p",    " Ohm", " ohm", "kOhm", " kOhm", " KOHM", " MEGOHM"};
    const int spellings = static_cast<int>(sizeof kSpellings / sizeof kSpellings[0]);
    std::vector<std::string> mix;
    std::mt19937 rng(96);
    for (int i = 0; i < 4096; ++i) {
        // Gives -2 to 3, the range e96Number handles. The cast comes before the subtraction so
        // that the sum is done in signed arithmetic.
        int shift = static_cast<int>(rng() % 6) - 2;
        mix.push_back(e96Number(static_cast<int>(rng() % 96), shift) + kSpellings[rng() % spellings]);
    }
    shuffleFixed(mix, 4096);
    return mix;
}

std::vector<std::string> aliasMix(const std::vector<std::string> &aliases) {
    std::vector<std::string> units;
    // Takes every fourth alias until there are 48, so a list shorter than 189 names yields fewer
    // units and a smaller mix.
    for (std::size_t i = 0; i < aliases.size() && units.size() < 48; i += 4) units.push_back(aliases[i]);
    std::vector<std::string> mix;
    for (int round = 0; round < 32; ++round) {
        for (std::size_t i = 0; i < units.size(); ++i) {
            // The factor 48 is the limit on units above, so k does not repeat between rounds; k %
            // 4 keeps the shift between 0 and 3.
            int k = static_cast<int>(round * 48 + i);
            mix.push_back(e96Number(k * 7, k % 4) + " " + units[i]);
        }
    }
    shuffleFixed(mix, 48);
    return mix;
}

std::vector<MissCase> missMix(const std::vector<std::string> &aliases) {
    struct Prefix {
        const char *mine;
        const char *peer;
        double factor;
    };
    static const Prefix kPrefixes[6] = {{"", "", 1},       {"K", "k", 1e3},  {"MEG", "M", 1e6},
                                        {"U", "u", 1e-6},  {"N", "n", 1e-9}, {"P", "p", 1e-12}};
    std::vector<MissCase> mix;
    int k = 0;
    for (const std::string &alias : aliases) {
        // DEGF subtracts an offset before it scales, so a prefix could not be expressed by the
        // plain factor the other cases carry.
        if (alias == "DEGF") continue;
        std::string lower = alias;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const Prefix &p : kPrefixes) {
            MissCase c;
            c.number = e96Value(k * 13);
            c.quantity = e96Number(k * 13, 0) + " " + p.mine + alias;
            c.alias = alias;
            // For alias INCH and the prefix MEG, the quantity ends in "MEGINCH" and the peer's
            // unit is "Mvxinch", both with the factor 1e6. The two spellings of a prefix must stay
            // paired in kPrefixes.
            c.peerUnit = std::string(p.peer) + "vx" + lower;
            c.prefix = p.factor;
            mix.push_back(c);
            // Counts cases, not aliases, and 13 has no factor in common with 96, so 96 cases in a
            // row use each value of the series once before any repeats.
            ++k;
        }
    }
    shuffleFixed(mix, 1000);
    return mix;
}

// Leaves the number to strtod and does only the table lookup and the scaling itself. "0.5 MIL"
// becomes 0.5 * 254 = 127, then 127 / 10^7 = 1.27e-5. Without a number strtod yields 0 and stops
// at the start, so the whole text is looked up as the unit.
double limitKernel(const char *text) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    std::size_t n = 0;
    const char *unit = trimUnit(end, &n);
    const KernelUnit *u = findUnit(unit, n);
    if (!u) return kNaN;
    if (u->temperature) {
        // One rounding of (v - 32) * factor, in the wider type where it has one.
        long double x = static_cast<long double>(v) - 32.0L;
        return static_cast<double>(x * static_cast<long double>(kDegfDigits) / 1e16L);
    }
    return scaleExact(v * static_cast<double>(u->scale), u->exp10);
}

// Reads the number by hand as whole digits and a power of ten, so the decimal point costs no
// rounding. "0.5 MIL" gives digits 5 and exponent -1; the unit's 254 and -7 make that 1270 * 10^-8
// = 1.27e-5.
double scanKernel(const char *text) {
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::uint64_t digits = 0;
    int exp10 = 0;
    int count = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Nineteen digits fit in 64 bits, a twentieth might not. Later digits of the whole part
        // are dropped, but each still raises the exponent by one to keep the magnitude.
        if (count < 19) {
            digits = digits * 10 + static_cast<unsigned>(*p - '0');
            // Leading zeros leave digits at 0 and are not counted, so they use up none of the
            // nineteen places.
            count += digits != 0;
        } else {
            ++exp10;
        }
    }
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p) {
            if (count < 19) {
                digits = digits * 10 + static_cast<unsigned>(*p - '0');
                count += digits != 0;
                // Only digits that are kept lower the exponent: "0.0487" ends with digits 487 and
                // exponent -4. Dropped ones lie past the precision and change nothing.
                --exp10;
            }
        }
    }
    // An e counts as an exponent only before a digit or a sign; otherwise it stays in the text as
    // the start of a unit.
    if ((*p == 'e' || *p == 'E') && ((p[1] >= '0' && p[1] <= '9') || p[1] == '-' || p[1] == '+')) {
        ++p;
        bool negExp = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        int e = 0;
        // Stops growing once e reaches 10000, so it cannot pass 99999 or overflow an int, while
        // the loop still consumes the remaining digits.
        for (; *p >= '0' && *p <= '9'; ++p) e = e < 10000 ? e * 10 + (*p - '0') : e;
        exp10 += negExp ? -e : e;
    }
    std::size_t n = 0;
    const char *unit = trimUnit(p, &n);
    const KernelUnit *u = findUnit(unit, n);
    if (!u) return kNaN;
    double result;
    if (u->temperature) {
        // The number less 32, exactly, then one product with the factor's
        // digits in the wider type and one division by a power of ten.
        if (exp10 > 0 || exp10 + kDegfExp10 < -27) return limitKernel(text);
        long double shifted = static_cast<long double>(digits) - 32.0L * kPow10Wide[-exp10];
        result = static_cast<double>(shifted * static_cast<long double>(kDegfDigits) /
                                     kPow10Wide[-(exp10 + kDegfExp10)]);
    } else {
        std::uint64_t m = digits * u->scale;
        result = m < (1ULL << 53) ? scaleExact(static_cast<double>(m), exp10 + u->exp10)
                                  : static_cast<double>(digits) * static_cast<double>(u->scale) *
                                        std::pow(10.0, exp10 + u->exp10);
    }
    return negative ? -result : result;
}

// True for equal values or neighbouring doubles, since nextafter moves a by one representable step
// towards b. A NaN on either side gives false, so an unknown unit does not count as agreement.
bool withinOneStep(double a, double b) {
    return a == b || std::nextafter(a, b) == b;
}

}  // namespace bench
}  // namespace vexmks
