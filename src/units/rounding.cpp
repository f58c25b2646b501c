// Exact rationals and their correct rounding to a double.
#include "units/rounding.h"

#include <cmath>

namespace vexmks {

namespace {

using Rational = UnitRational;

// Significant digits of a written number that are taken exactly. Beyond them
// a number only counts as "a little more" (a sticky last digit), so a
// quantity can be misrounded only if it agrees with a rounding midpoint over
// all of these digits - and nobody writes such quantities by hand.
constexpr std::size_t kExactDigits = 2000;

// Powers of ten and two are multiplied out only up to these exponents;
// beyond them the value is far outside the double range unless the
// mantissas make up for it, which only a bounded mantissa could (see
// UNIT_MAX_LIMBS), so the estimate in unitRationalToDouble settles such cases.
constexpr std::int64_t kPow10Limit = 60000;
constexpr std::int64_t kPow2Limit = 200000;

constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;

// x = num x 2^exp2 with num in [2^52, 2^53), for a finite x.
void fromDouble(double x, Rational &r) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    r.negative = (bits >> 63) != 0;
    r.den.set(1);
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & kMantissaMask;
    if (biased == 0 && mantissa == 0) return;
    std::int64_t exp2 = biased - 1075;
    if (biased == 0) {   // subnormal: normalise, as for any other value
        exp2 = -1074;
        while (!(mantissa >> 52)) {
            mantissa <<= 1;
            --exp2;
        }
    } else {
        mantissa |= std::uint64_t{1} << 52;
    }
    r.num.set(mantissa);
    r.exp2 = exp2;
}

// kept x 2^scale, for kept below 2^54 whose bits past the 53rd are zero:
// exact where the value is a double (normal or subnormal), infinity above
// the range; below it, rounded to nearest (ties to even) like any
// scaling.
double scaleByPowerOfTwo(std::uint64_t kept, std::int64_t scale) {
    if (kept == 0) return 0.0;
    int length = 0;
    for (std::uint64_t t = kept; t; t >>= 1) ++length;
    std::int64_t top = length - 1 + scale;   // the value is in [2^top, 2^(top+1))
    if (top > 1023) return HUGE_VAL;
    std::uint64_t pattern;
    if (top >= -1022) {
        std::uint64_t mantissa = length > 53 ? kept >> (length - 53) : kept << (53 - length);
        pattern = (static_cast<std::uint64_t>(top + 1023) << 52) | (mantissa & kMantissaMask);
    } else {
        // Subnormal: the mantissa field counts units of 2^-1074 (a carry
        // into bit 52 is the smallest normal, which the pattern then is).
        std::int64_t shift = scale + 1074;
        if (shift >= 0) {
            pattern = kept << shift;
        } else if (-shift > 64) {
            pattern = 0;
        } else {
            int s = static_cast<int>(-shift);
            std::uint64_t q = s == 64 ? 0 : kept >> s;
            std::uint64_t rest = s == 64 ? kept : kept & ((std::uint64_t{1} << s) - 1);
            std::uint64_t half = std::uint64_t{1} << (s - 1);
            if (rest > half || (rest == half && (q & 1))) ++q;
            pattern = q;
        }
    }
    double value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

// Multiplies the powers of ten and two into num and den. False when they
// are too large to multiply out.
bool materialize(Rational &r) {
    if (r.exp10 > kPow10Limit || r.exp10 < -kPow10Limit) return false;
    if (r.exp2 > kPow2Limit || r.exp2 < -kPow2Limit) return false;
    if (r.exp10 > 0) r.num.mulPow10(r.exp10);
    if (r.exp10 < 0) r.den.mulPow10(-r.exp10);
    if (r.exp2 > 0) r.num.shl(static_cast<std::uint64_t>(r.exp2));
    if (r.exp2 < 0) r.den.shl(static_cast<std::uint64_t>(-r.exp2));
    r.exp10 = 0;
    r.exp2 = 0;
    return true;
}

// r += k, exactly. A zero sum is +0, as in floating point.
bool addInteger(Rational &r, int k) {
    if (!materialize(r)) return false;
    Big term = r.den;
    term.mulAdd(static_cast<std::uint32_t>(k < 0 ? -k : k), 0);
    bool termNegative = k < 0;
    if (r.num.isZero()) {
        r.num = std::move(term);
        r.negative = termNegative;
    } else if (r.negative == termNegative) {
        r.num.add(term);
    } else {
        int c = bigCompare(r.num, term);
        if (c > 0) {
            r.num.sub(term);
        } else if (c == 0) {
            r.num.limb.clear();
            r.negative = false;
        } else {
            term.sub(r.num);
            r.num = std::move(term);
            r.negative = termNegative;
        }
    }
    return true;
}

// floor(a x 2^shift / b) for a, b below 2^64 (a quotient below 2^57), and
// whether a remainder is left. The common case: no big-integer work at all.
std::uint64_t smallQuotient(std::uint64_t a, std::uint64_t b, std::int64_t shift, bool *sticky) {
    if (shift < 0) {
        // floor(a / (b 2^k)) = floor(floor(a / 2^k) / b)
        unsigned k = static_cast<unsigned>(-shift);
        std::uint64_t high = a >> k;
        *sticky = (a & ((std::uint64_t{1} << k) - 1)) != 0 || high % b != 0;
        return high / b;
    }
    std::uint64_t q = a / b;
    std::uint64_t rem = a % b;
    if (b <= 0xffffffffu) {
        // rem < 2^32: up to 32 quotient bits per division.
        while (shift > 0) {
            unsigned step = shift >= 32 ? 32u : static_cast<unsigned>(shift);
            std::uint64_t t = rem << step;
            q = (q << step) | (t / b);
            rem = t % b;
            shift -= step;
        }
        *sticky = rem != 0;
        return q;
    }
    for (std::int64_t i = 0; i < shift; ++i) {
        // rem < b < 2^64, so 2 rem may need a 65th bit: carry holds it.
        bool carry = (rem >> 63) != 0;
        rem <<= 1;
        q <<= 1;
        if (carry || rem >= b) {
            rem -= b;
            q |= 1;
        }
    }
    *sticky = rem != 0;
    return q;
}

// The nearest double of r, ties to even. Only integer arithmetic decides the
// result: the last step scales an integer of at most 53 bits by a power of
// two, which is exact on every floating-point unit (x87 included).
bool toDouble(const Rational &r, double *out) {
    if (r.num.isZero()) {
        *out = r.negative ? -0.0 : 0.0;
        return true;
    }
    // Far outside the double range the result is known without dividing.
    double estimate = static_cast<double>(r.num.bits() - r.den.bits()) +
                      static_cast<double>(r.exp10) * 3.321928094887362 +
                      static_cast<double>(r.exp2);
    if (estimate > 1030) {
        *out = r.negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (estimate < -1085) {
        *out = r.negative ? -0.0 : 0.0;
        return true;
    }
    Rational m = r;
    if (!materialize(m)) return false;
    // Scale so that the quotient q has 55 or 56 bits; sticky tells whether
    // the division left a remainder.
    std::int64_t shift = 55 - (m.num.bits() - m.den.bits());
    std::uint64_t q = 0;
    bool sticky = false;
    if (m.num.bits() <= 64 && m.den.bits() <= 64) {
        q = smallQuotient(m.num.low64(), m.den.low64(), shift, &sticky);
    } else {
        if (shift >= 0) {
            m.num.shl(static_cast<std::uint64_t>(shift));
        } else {
            m.den.shl(static_cast<std::uint64_t>(-shift));
        }
        m.den.shl(55);
        for (int i = 55; i >= 0; --i) {
            if (bigCompare(m.num, m.den) >= 0) {
                m.num.sub(m.den);
                q |= std::uint64_t{1} << i;
            }
            m.den.shr1();
        }
        sticky = !m.num.isZero();
    }

    int qBits = 0;
    for (std::uint64_t t = q; t; t >>= 1) ++qBits;
    std::int64_t exponent = qBits - 1 - shift;     // value in [2^exponent, 2^(exponent+1))
    std::int64_t drop = qBits - 53;
    if (exponent < -1022) drop += -1022 - exponent;  // subnormal: fewer bits remain
    std::uint64_t kept = 0;
    bool half = false;
    bool below = sticky;
    if (drop > 64) {
        below = true;
    } else if (drop == 64) {
        half = (q >> 63) & 1;
        below = below || (q & ~(std::uint64_t{1} << 63)) != 0;
    } else {
        kept = q >> drop;
        half = (q >> (drop - 1)) & 1;
        below = below || (q & ((std::uint64_t{1} << (drop - 1)) - 1)) != 0;
    }
    if (half && (below || (kept & 1))) ++kept;
    double value = scaleByPowerOfTwo(kept, drop - shift);
    *out = r.negative ? -value : value;
    return true;
}

}  // namespace

// The mantissa of a written number as an integer, and the power of ten that
// scales it: |number| = digits x 10^exp10. Trailing zeros go into the power
// of ten, so that equal mantissas written with different exponents (1000 and
// 1E3) meet as the same integer and cancel.
void unitReadDecimal(const UnitNumber &number, Big &digits, std::int64_t &exp10) {
    static const std::uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    digits.limb.clear();
    exp10 = number.exponent;
    std::size_t end = number.mantissaLength;   // one past the last digit that is not 0
    while (end > 0 && (number.mantissa[end - 1] == '0' || number.mantissa[end - 1] == '.')) --end;
    bool afterPoint = false;
    bool sticky = false;
    std::size_t kept = 0;
    std::uint32_t chunk = 0;
    int chunkDigits = 0;
    for (std::size_t i = 0; i < number.mantissaLength; ++i) {
        char c = number.mantissa[i];
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (i >= end) {
            // A trailing zero: before the point it is a power of ten, after
            // it nothing at all.
            if (!afterPoint) ++exp10;
            continue;
        }
        if (afterPoint) --exp10;
        if (kept == 0 && c == '0') continue;
        if (kept < kExactDigits) {
            chunk = chunk * 10 + static_cast<std::uint32_t>(c - '0');
            ++kept;
            if (++chunkDigits == 9) {
                digits.mulAdd(kPow10[9], chunk);
                chunk = 0;
                chunkDigits = 0;
            }
        } else {
            ++exp10;
            if (c != '0') sticky = true;
        }
    }
    if (chunkDigits) digits.mulAdd(kPow10[chunkDigits], chunk);
    if (sticky) {
        digits.mulAdd(10, 1);
        --exp10;
    }
}

void unitRationalFromDouble(double x, UnitRational &r) {
    fromDouble(x, r);
}

bool unitRationalAddInteger(UnitRational &r, int k) {
    return addInteger(r, k);
}

bool unitRationalToDouble(const UnitRational &r, double *out) {
    return toDouble(r, out);
}

void unitRationalBound(UnitRational &r) {
    r.exp2 += 32 * static_cast<std::int64_t>(r.num.keepTop(UNIT_MAX_LIMBS));
    r.exp2 -= 32 * static_cast<std::int64_t>(r.den.keepTop(UNIT_MAX_LIMBS));
}

}  // namespace vexmks
