// The 64-bit path of the exact conversions: everyday factors without big
// integers.
#include "units/fastpath.h"

#include <cstring>

#include "units/rounding.h"

namespace vexmks {

namespace {

// Integer arithmetic only, so the host's floating-point precision setting
// (x87) cannot change a result.

constexpr int kSmallPow5Max = 27;   // 5^27 < 2^63
constexpr std::uint64_t kPow5[kSmallPow5Max + 1] = {
    1ull,
    5ull,
    25ull,
    125ull,
    625ull,
    3125ull,
    15625ull,
    78125ull,
    390625ull,
    1953125ull,
    9765625ull,
    48828125ull,
    244140625ull,
    1220703125ull,
    6103515625ull,
    30517578125ull,
    152587890625ull,
    762939453125ull,
    3814697265625ull,
    19073486328125ull,
    95367431640625ull,
    476837158203125ull,
    2384185791015625ull,
    11920928955078125ull,
    59604644775390625ull,
    298023223876953125ull,
    1490116119384765625ull,
    7450580596923828125ull,
};

constexpr int bitLength(std::uint64_t v) {
    return v ? 64 - __builtin_clzll(v) : 0;
}

struct U128 {
    std::uint64_t hi, lo;
};

U128 mul64(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return U128{static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
    std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
    std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
    std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    U128 r;
    r.lo = (mid << 32) | (p00 & 0xffffffffu);
    r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    return r;
#endif
}

// floor((u1 2^64 + u0) / v) and the remainder, for u1 < v (so that the
// quotient fits 64 bits): long division in 32-bit digits, after shifting v
// until its top bit is set.
constexpr std::uint64_t div128(std::uint64_t u1, std::uint64_t u0, std::uint64_t v,
                               std::uint64_t *rem) {
    const std::uint64_t b = std::uint64_t{1} << 32;
    int s = __builtin_clzll(v);
    v <<= s;
    std::uint64_t vn1 = v >> 32, vn0 = v & 0xffffffffu;
    std::uint64_t un32 = s ? (u1 << s) | (u0 >> (64 - s)) : u1;
    std::uint64_t un10 = u0 << s;
    std::uint64_t un1 = un10 >> 32, un0 = un10 & 0xffffffffu;
    std::uint64_t q1 = un32 / vn1, rhat = un32 - q1 * vn1;
    while (q1 >= b || q1 * vn0 > b * rhat + un1) {
        --q1;
        rhat += vn1;
        if (rhat >= b) break;
    }
    std::uint64_t un21 = un32 * b + un1 - q1 * v;
    std::uint64_t q0 = un21 / vn1;
    rhat = un21 - q0 * vn1;
    while (q0 >= b || q0 * vn0 > b * rhat + un0) {
        --q0;
        rhat += vn1;
        if (rhat >= b) break;
    }
    *rem = (un21 * b + un0 - q0 * v) >> s;
    return q1 * b + q0;
}

// A divisor shifted until its top bit is set, with its inverse
// floor((2^128 - 1) / d) - 2^64: dividing by it is then a multiplication and
// at most two corrections (division by invariant integers, as in GMP).
struct Inverse {
    std::uint64_t d;
    std::uint64_t v;
    int shift;
};

constexpr Inverse inverseOf(std::uint64_t q) {
    int shift = __builtin_clzll(q);
    std::uint64_t d = q << shift;
    std::uint64_t rem = 0;
    return Inverse{d, div128(~d, ~std::uint64_t{0}, d, &rem), shift};
}

struct Pow5Inverses {
    Inverse at[kSmallPow5Max + 1];
};

constexpr Pow5Inverses makePow5Inverses() {
    Pow5Inverses t{};
    for (int k = 1; k <= kSmallPow5Max; ++k) t.at[k] = inverseOf(kPow5[k]);
    return t;
}

// The powers of five that the quotient's exponent of ten divides by, made at
// compile time.
constexpr Pow5Inverses kPow5Inverses = makePow5Inverses();

// floor((u1 2^64 + u0) / q) with its remainder, for u1 < q, through q's
// inverse.
std::uint64_t divInverse(std::uint64_t u1, std::uint64_t u0, const Inverse &inv,
                         std::uint64_t *rem) {
    int s = inv.shift;
    std::uint64_t n1 = s ? (u1 << s) | (u0 >> (64 - s)) : u1;
    std::uint64_t n0 = u0 << s;
    U128 p = mul64(inv.v, n1);
    std::uint64_t ql = p.lo + n0;
    std::uint64_t qh = p.hi + n1 + 1 + (ql < n0 ? 1 : 0);
    std::uint64_t r = n0 - qh * inv.d;
    if (r > ql) {
        --qh;
        r += inv.d;
    }
    if (r >= inv.d) {
        ++qh;
        r -= inv.d;
    }
    *rem = r >> s;
    return qh;
}

// The nearest double of (q + f) x 2^exp2, where f is a fraction below one
// unit of q, not zero when sticky. q must hold at least 55 bits when sticky,
// so that the half bit and the bits below it are known. Ties go to even.
// False outside the range of normal doubles.
inline __attribute__((always_inline)) bool roundToDouble(std::uint64_t q, bool sticky, int exp2,
                                                         double *out) {
    int bits = bitLength(q);
    if (bits == 0 || (sticky && bits < 55)) return false;
    std::uint64_t kept;
    int drop = bits - 53;
    if (drop > 0) {
        kept = q >> drop;
        bool half = (q >> (drop - 1)) & 1;
        bool below = sticky || (q & ((std::uint64_t{1} << (drop - 1)) - 1)) != 0;
        if (half && (below || (kept & 1))) ++kept;
        if (kept >> 53) {
            kept >>= 1;
            ++drop;
        }
    } else {
        kept = q << -drop;
    }
    // kept is in [2^52, 2^53): the value is kept x 2^(drop + exp2).
    int biased = 52 + drop + exp2 + 1023;
    if (biased < 1 || biased > 2046) return false;
    std::uint64_t pattern = (static_cast<std::uint64_t>(biased) << 52) |
                            (kept & ((std::uint64_t{1} << 52) - 1));
    std::memcpy(out, &pattern, sizeof *out);
    return true;
}

}  // namespace

// The nearest double of a x 10^e10 / b, for a and b not zero. False when
// the case is outside the small path.
bool unitSmallRoundPlain(std::uint64_t a, int e10, std::uint64_t b, double *out) {
    if (e10 > kSmallPow5Max || e10 < -kSmallPow5Max) return false;
    if (b == 1 && e10 < 0) {
        // The usual case of a fraction or a small prefix: a / 5^k x 2^-k,
        // with a shifted so that the quotient has 63 or 64 bits.
        const Inverse &inv = kPow5Inverses.at[-e10];
        int t = 63 - bitLength(a) + (64 - inv.shift);   // 64 - shift: the bits of 5^k
        // t lies in [2, 126]; a x 2^t as two words.
        std::uint64_t n1 = t >= 64 ? a << (t - 64) : a >> (64 - t);
        std::uint64_t n0 = t >= 64 ? 0 : a << t;
        std::uint64_t rem = 0;
        std::uint64_t quotient = divInverse(n1, n0, inv, &rem);
        return roundToDouble(quotient, rem != 0, e10 - t, out);
    }
    U128 p;
    int exp2 = e10;   // 10^e = 5^e 2^e
    std::uint64_t q = b;
    if (e10 >= 0) {
        p = mul64(a, kPow5[e10]);
    } else {
        p.hi = 0;
        p.lo = a;
        if (__builtin_mul_overflow(b, kPow5[-e10], &q)) return false;
    }
    int pBits = p.hi ? 64 + bitLength(p.hi) : bitLength(p.lo);
    if (q == 1) {
        if (!p.hi) return roundToDouble(p.lo, false, exp2, out);
        int s = pBits - 64;
        std::uint64_t top = (p.hi << (64 - s)) | (p.lo >> s);
        bool sticky = (p.lo & ((std::uint64_t{1} << s) - 1)) != 0;
        if (sticky && bitLength(top) < 55) return false;
        return roundToDouble(top, sticky, exp2 + s, out);
    }
    // Scale p by 2^t so that the quotient has 63 or 64 bits; bits shifted
    // out at the bottom only make the quotient's fraction sticky.
    int t = 63 - pBits + bitLength(q);
    bool sticky = false;
    std::uint64_t n1, n0;
    if (t >= 0) {
        if (t == 0) {
            n1 = p.hi;
            n0 = p.lo;
        } else if (t < 64) {
            n1 = (p.hi << t) | (p.lo >> (64 - t));
            n0 = p.lo << t;
        } else {
            n1 = p.lo << (t - 64);
            n0 = 0;
        }
    } else {
        int s = -t;   // below 64: pBits <= 128 and q has at least 2 bits
        sticky = (p.lo & ((std::uint64_t{1} << s) - 1)) != 0;
        n0 = (p.lo >> s) | (p.hi << (64 - s));
        n1 = p.hi >> s;
    }
    if (n1 >= q) return false;   // cannot happen; keeps the division in its range
    std::uint64_t rem = 0;
    std::uint64_t quotient = b == 1 ? divInverse(n1, n0, kPow5Inverses.at[-e10], &rem)
                                    : div128(n1, n0, q, &rem);
    return roundToDouble(quotient, sticky || rem != 0, exp2 - t, out);
}

namespace {

// The digits of a written number as an integer below 2^64 and its power of
// ten, as the scan found them. False when they do not fit.
bool smallDecimal(const UnitNumber &number, std::uint64_t *digits, int *exp10) {
    if (!number.small) return false;
    *digits = number.digits;
    *exp10 = number.digitsExp10;
    return true;
}

// Multiplies a into *v, false on overflow.
bool mulInto(std::uint64_t *v, std::uint64_t a) {
    return !__builtin_mul_overflow(*v, a, v);
}


}  // namespace

#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ == 0 && defined(__SIZEOF_INT128__)

namespace {

constexpr std::uint64_t kPow10Int[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// The sign of a x 2^s - c x p. Both sides stay below 2^128 where the
// quotient below calls it: a 2^s is about 2^54 p, and so is c p.
int compareScaled(std::uint64_t a, int s, std::uint64_t c, std::uint64_t p) {
    using Wide = unsigned __int128;
    Wide left = a;
    Wide right = static_cast<Wide>(c) * p;
    if (s >= 0) {
        left <<= s;
    } else {
        right <<= -s;
    }
    return (left > right) - (left < right);
}

// The nearest double of a / 10^k, for a above 2^53 and 1 <= k <= 19 (so
// that 10^k fits 64 bits). The quotient of the two doubles rounds twice, but
// lands within two units in the last place of the answer; it is moved until
// the exact quotient lies between the midpoints to its neighbours (a tie
// going to the even one). The answer is a normal double: at least
// 2^53 / 10^19 and below 2^64. False only if that did not settle, which
// leaves the case to the integer route.
bool quotientPow10(std::uint64_t a, int k, double *out) {
    const std::uint64_t p = kPow10Int[k];
    double y = static_cast<double>(a) / kUnitExactPow10[k];
    constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
    // Two moves at most; the bound only makes sure the loop ends.
    for (int step = 0; step < 4; ++step) {
        std::uint64_t bits;
        std::memcpy(&bits, &y, sizeof bits);
        // y = m 2^e with m in [2^52, 2^53).
        const std::uint64_t m = (bits & (kHidden - 1)) | kHidden;
        const int e = static_cast<int>(bits >> 52) - 1075;
        // Above the midpoint (2m + 1) 2^(e - 1) to the next double up?
        const int up = compareScaled(a, 1 - e, 2 * m + 1, p);
        if (up > 0 || (up == 0 && (m & 1))) {
            ++bits;
        } else {
            // Below the midpoint to the next one down; at the bottom of a
            // binade that one is half as far.
            const int down = m == kHidden ? compareScaled(a, 2 - e, 4 * m - 1, p)
                                          : compareScaled(a, 1 - e, 2 * m - 1, p);
            if (!(down < 0 || (down == 0 && (m & 1)))) {
                *out = y;
                return true;
            }
            --bits;
        }
        std::memcpy(&y, &bits, sizeof y);
    }
    return false;
}

}  // namespace

bool unitSmallRoundWide(std::uint64_t a, int e10, std::uint64_t b, double *out) {
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    if (b == 1) {
        if (e10 < 0 && e10 >= -19 && a > kExact && quotientPow10(a, -e10, out)) return true;
    } else if (a <= kExact && b <= kExact && static_cast<unsigned>(e10 + 15) <= 30u) {
        // The power of ten taken into whichever side it leaves below 2^53:
        // then both sides are doubles exactly, and one division rounds the
        // quotient once, to nearest.
        std::uint64_t up = a;
        std::uint64_t down = b;
        if (!__builtin_mul_overflow(e10 >= 0 ? up : down, kPow10Int[e10 >= 0 ? e10 : -e10], e10 >= 0 ? &up : &down) &&
            up <= kExact && down <= kExact) {
            *out = static_cast<double>(static_cast<std::int64_t>(up)) / static_cast<double>(static_cast<std::int64_t>(down));
            return true;
        }
    }
    return unitSmallRoundPlain(a, e10, b, out);
}

#else

bool unitSmallRoundWide(std::uint64_t a, int e10, std::uint64_t b, double *out) {
    return unitSmallRoundPlain(a, e10, b, out);
}

#endif

bool unitSmallRound(std::uint64_t a, int e10, std::uint64_t b, double *out) {
    return unitSmallRoundInline(a, e10, b, out);
}

bool unitDecimalToDouble(const UnitNumber &number, double *out) {
    std::uint64_t digits = 0;
    int exp10 = 0;
    if (smallDecimal(number, &digits, &exp10)) {
        if (digits == 0) {
            *out = number.negative ? -0.0 : 0.0;
            return true;
        }
        if (unitSmallRoundInline(digits, exp10, 1, out)) {
            if (number.negative) *out = -*out;
            return true;
        }
    }
    try {
        UnitRational r;
        unitReadDecimal(number, r.num, r.exp10);
        r.den.set(1);
        r.negative = number.negative;
        return unitRationalToDouble(r, out);
    } catch (const std::bad_alloc &) {
        return false;
    }
}


bool unitExactConvertSmall(const UnitNumber &decimal, const UnitSmallFactor &from, bool offsetIn,
                           const UnitSmallFactor &to, double *result) {
    if (!offsetIn) return unitExactConvertSmallInline(decimal, from, false, to, result);
    std::uint64_t a = 0;
    int e10 = 0;
    if (!smallDecimal(decimal, &a, &e10) || a == 0) return false;
    bool negative = decimal.negative;
    // x - 32 exactly, as an integer times the same power of ten.
    std::uint64_t offset = 32;
    if (e10 >= 0) {
        if (e10 > 19) return false;
        for (int i = 0; i < e10; ++i) {
            if (!mulInto(&a, 10)) return false;
        }
        e10 = 0;
    } else {
        if (e10 < -17) return false;
        for (int i = 0; i < -e10; ++i) offset *= 10;
    }
    if (negative) {
        if (__builtin_add_overflow(a, offset, &a)) return false;
    } else if (a >= offset) {
        a -= offset;
    } else {
        a = offset - a;
        negative = true;
    }
    if (a == 0) return false;   // the zero's sign is the general path's matter
    return unitSmallScaleRound(a, e10, negative, from, to, result);
}

}  // namespace vexmks
