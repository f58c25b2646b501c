// Exact unit factors and correctly rounded conversions, on big integers.
#include "units/exact.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "core/memory.h"
#include "units/convert.h"

namespace vexmks {

namespace {

// Significant digits of a written number that are taken exactly. Beyond them
// a number only counts as "a little more" (a sticky last digit), so a
// quantity can be misrounded only if it agrees with a rounding midpoint over
// all of these digits - and nobody writes such quantities by hand.
constexpr std::size_t kExactDigits = 2000;

// Powers of ten are multiplied out only up to this exponent; beyond it the
// caller keeps the double result (such exponents only arise from absurd
// inputs, since values past about 10^330 have left the double range anyway).
constexpr std::int64_t kPow10Limit = 20000;
constexpr std::int64_t kPow2Limit = 70000;
// The exact quotient is given up (and the chain of doubles kept) once its
// numerator or denominator passes this many 32-bit limbs: only absurd
// expressions (aliases raised to powers of powers) get there, and without a
// bound each further factor costs more than the last.
constexpr std::size_t kMaxLimbs = 1024;

// The limbs of a big integer: a small vector that keeps up to six limbs
// inline, so the factors of everyday units never touch the heap. Growing past
// that allocates from the library's heap (so the low-memory reserve and the
// fault point see it); a failure throws std::bad_alloc, which the entry
// points below catch.
class Limbs {
public:
    Limbs() = default;
    explicit Limbs(std::size_t zeros) { resize(zeros, 0); }
    Limbs(const Limbs &other) { assign(other); }
    Limbs(Limbs &&other) noexcept { steal(other); }
    Limbs &operator=(const Limbs &other) {
        if (this != &other) {
            size_ = 0;
            assign(other);
        }
        return *this;
    }
    Limbs &operator=(Limbs &&other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~Limbs() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint32_t &operator[](std::size_t i) { return data_[i]; }
    std::uint32_t operator[](std::size_t i) const { return data_[i]; }
    std::uint32_t back() const { return data_[size_ - 1]; }
    std::uint32_t *begin() { return data_; }
    std::uint32_t *end() { return data_ + size_; }
    void clear() { size_ = 0; }
    void pop_back() { --size_; }
    void push_back(std::uint32_t v) {
        reserve(size_ + 1);
        data_[size_++] = v;
    }
    void resize(std::size_t n, std::uint32_t fill) {
        reserve(n);
        for (std::size_t i = size_; i < n; ++i) data_[i] = fill;
        size_ = n;
    }
    // count zero limbs in front (a shift by whole limbs)
    void insertFront(std::size_t count) {
        if (count == 0) return;
        reserve(size_ + count);
        std::memmove(data_ + count, data_, size_ * sizeof *data_);
        std::memset(data_, 0, count * sizeof *data_);
        size_ += count;
    }
    void swap(Limbs &other) {
        Limbs t(std::move(other));
        other = std::move(*this);
        *this = std::move(t);
    }

private:
    static constexpr std::size_t kInline = 6;
    std::uint32_t inline_[kInline];
    std::uint32_t *data_ = inline_;
    std::size_t size_ = 0;
    std::size_t cap_ = kInline;

    void reserve(std::size_t n) {
        if (n <= cap_) return;
        std::size_t cap = n > 2 * cap_ ? n : 2 * cap_;
        if (cap > static_cast<std::size_t>(-1) / sizeof *data_) throw std::bad_alloc();
        auto *p = static_cast<std::uint32_t *>(memAlloc(cap * sizeof *data_));
        if (!p) throw std::bad_alloc();
        std::memcpy(p, data_, size_ * sizeof *data_);
        release();
        data_ = p;
        cap_ = cap;
    }
    void release() {
        if (data_ != inline_) memFree(data_);
        data_ = inline_;
        cap_ = kInline;
    }
    void assign(const Limbs &other) {
        reserve(other.size_);
        std::memcpy(data_, other.data_, other.size_ * sizeof *data_);
        size_ = other.size_;
    }
    void steal(Limbs &other) {
        if (other.data_ == other.inline_) {
            std::memcpy(inline_, other.inline_, other.size_ * sizeof *data_);
            data_ = inline_;
            cap_ = kInline;
        } else {
            data_ = other.data_;
            cap_ = other.cap_;
            other.data_ = other.inline_;
            other.cap_ = kInline;
        }
        size_ = other.size_;
        other.size_ = 0;
    }
};

// A non-negative big integer, 32-bit limbs, least significant first, no
// leading zero limbs (zero has no limbs).
class Big {
public:
    Limbs limb;

    bool isZero() const { return limb.empty(); }

    void set(std::uint64_t v) {
        limb.clear();
        for (; v; v >>= 32) limb.push_back(static_cast<std::uint32_t>(v));
    }

    // *this = *this * m + a
    void mulAdd(std::uint32_t m, std::uint32_t a) {
        if (m == 0) {
            set(a);
            return;
        }
        std::uint64_t carry = a;
        for (std::uint32_t &x : limb) {
            std::uint64_t t = static_cast<std::uint64_t>(x) * m + carry;
            x = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) limb.push_back(static_cast<std::uint32_t>(carry));
    }

    void mul(const Big &b) {
        if (isZero() || b.isZero()) {
            limb.clear();
            return;
        }
        if (b.limb.size() == 1) {
            mulAdd(b.limb[0], 0);
            return;
        }
        Limbs r(limb.size() + b.limb.size());
        for (std::size_t i = 0; i < limb.size(); ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < b.limb.size(); ++j) {
                std::uint64_t t = static_cast<std::uint64_t>(limb[i]) * b.limb[j] + r[i + j] + carry;
                r[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            r[i + b.limb.size()] = static_cast<std::uint32_t>(carry);
        }
        limb.swap(r);
        trim();
    }

    void add(const Big &b) {
        if (limb.size() < b.limb.size()) limb.resize(b.limb.size(), 0);
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < limb.size(); ++i) {
            std::uint64_t t = carry + limb[i] + (i < b.limb.size() ? b.limb[i] : 0);
            limb[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) limb.push_back(static_cast<std::uint32_t>(carry));
    }

    // *this -= b; requires *this >= b.
    void sub(const Big &b) {
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < limb.size(); ++i) {
            std::int64_t t = static_cast<std::int64_t>(limb[i]) - borrow -
                             (i < b.limb.size() ? static_cast<std::int64_t>(b.limb[i]) : 0);
            borrow = t < 0;
            limb[i] = static_cast<std::uint32_t>(t + (borrow << 32));
            if (!borrow && i >= b.limb.size()) break;
        }
        trim();
    }

    void shl(std::uint64_t bits) {
        if (isZero() || bits == 0) return;
        unsigned rem = static_cast<unsigned>(bits % 32);
        if (rem) {
            std::uint32_t carry = 0;
            for (std::uint32_t &x : limb) {
                std::uint32_t next = (x << rem) | carry;
                carry = x >> (32 - rem);
                x = next;
            }
            if (carry) limb.push_back(carry);
        }
        limb.insertFront(static_cast<std::size_t>(bits / 32));
    }

    void shr1() {
        std::size_t n = limb.size();
        for (std::size_t i = 0; i < n; ++i) {
            limb[i] = (limb[i] >> 1) | (i + 1 < n ? limb[i + 1] << 31 : 0);
        }
        trim();
    }

    std::int64_t bits() const {
        if (isZero()) return 0;
        std::uint32_t top = limb.back();
        int n = 0;
        while (top) {
            ++n;
            top >>= 1;
        }
        return static_cast<std::int64_t>(limb.size() - 1) * 32 + n;
    }

    std::uint64_t low64() const {
        std::uint64_t v = limb.size() > 0 ? limb[0] : 0;
        if (limb.size() > 1) v |= static_cast<std::uint64_t>(limb[1]) << 32;
        return v;
    }

    void mulPow5(std::int64_t k) {
        for (; k >= 13; k -= 13) mulAdd(1220703125u, 0);   // 5^13
        std::uint32_t p = 1;
        for (; k > 0; --k) p *= 5;
        if (p != 1) mulAdd(p, 0);
    }

    void mulPow10(std::int64_t k) {
        mulPow5(k);
        shl(static_cast<std::uint64_t>(k));
    }

private:
    void trim() {
        while (!limb.empty() && limb.back() == 0) limb.pop_back();
    }
};

int compare(const Big &a, const Big &b) {
    if (a.limb.size() != b.limb.size()) return a.limb.size() < b.limb.size() ? -1 : 1;
    for (std::size_t i = a.limb.size(); i-- > 0;) {
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
}

// The mantissa of a written number as an integer, and the power of ten that
// scales it: |number| = digits x 10^exp10.
void readDecimal(const UnitNumber &number, Big &digits, std::int64_t &exp10) {
    static const std::uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    digits.limb.clear();
    exp10 = number.exponent;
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

// sign x num / den x 10^exp10 x 2^exp2
struct Rational {
    bool negative = false;
    Big num, den;
    std::int64_t exp10 = 0;
    std::int64_t exp2 = 0;
};

// The fields of a double are read and written as bits: exact on every
// floating-point unit, and it spares the library the maths library (loaded
// into every host process for these two steps alone).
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
        int c = compare(r.num, term);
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
            if (compare(m.num, m.den) >= 0) {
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

// ---- the small path: everyday factors in 64-bit integers ----
//
// Nearly every conversion is a mantissa of at most 19 digits, times factors
// whose mantissas are small integers, times a power of ten not far from 1.
// Then the exact result is A x 10^E / B with A and B below 2^64, and a
// 128-bit product and one 128-by-64-bit division round it correctly without
// any big integer. Integer arithmetic only, so the host's floating-point
// precision setting (x87) cannot change a result.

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

// The nearest double of a x 10^e10 / b, for a and b not zero. False when
// the case is outside the small path.
bool smallRound(std::uint64_t a, int e10, std::uint64_t b, double *out) {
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

struct UnitExact {
    Big num, den;
    std::int64_t exp10 = 0;
};

namespace {

// A factor's block comes from the library's heap as well.
void destroyExact(UnitExact *exact) {
    if (!exact) return;
    exact->~UnitExact();
    memFree(exact);
}

}  // namespace

UnitExact *unitExactNew(const UnitNumber *number, int exp10) {
    void *block = memAlloc(sizeof(UnitExact));
    if (!block) return nullptr;
    UnitExact *exact = new (block) UnitExact;
    try {
        if (number) {
            readDecimal(*number, exact->num, exact->exp10);
        } else {
            exact->num.set(1);
        }
        exact->den.set(1);
        exact->exp10 += exp10;
    } catch (const std::bad_alloc &) {
        destroyExact(exact);
        return nullptr;
    }
    return exact;
}

UnitExact *unitExactCopy(const UnitExact *exact) {
    if (!exact) return nullptr;
    void *block = memAlloc(sizeof(UnitExact));
    if (!block) return nullptr;
    try {
        return new (block) UnitExact(*exact);
    } catch (const std::bad_alloc &) {
        memFree(block);   // the copy's members have released what they took
        return nullptr;
    }
}

bool unitExactScale(UnitExact *target, const UnitExact *factor, bool divide) {
    if (!target || !factor) return false;
    try {
        target->num.mul(divide ? factor->den : factor->num);
        target->den.mul(divide ? factor->num : factor->den);
        target->exp10 += divide ? -factor->exp10 : factor->exp10;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void unitExactFree(UnitExact *exact) {
    destroyExact(exact);
}

bool unitDecimalToDouble(const UnitNumber &number, double *out) {
    std::uint64_t digits = 0;
    int exp10 = 0;
    if (smallDecimal(number, &digits, &exp10)) {
        if (digits == 0) {
            *out = number.negative ? -0.0 : 0.0;
            return true;
        }
        if (smallRound(digits, exp10, 1, out)) {
            if (number.negative) *out = -*out;
            return true;
        }
    }
    try {
        Rational r;
        readDecimal(number, r.num, r.exp10);
        r.den.set(1);
        r.negative = number.negative;
        return toDouble(r, out);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool unitExactSmallFactor(const UnitNode *list, UnitSmallFactor *f) {
    f->num = 1;
    f->den = 1;
    f->exp10 = 0;
    for (const UnitNode *n = list; n; n = n->next) {
        const UnitExact *e = n->exact;
        // A zero on either side (a factor of 0 divided out of a 'D' node
        // leaves a zero denominator) has no exact quotient.
        if (!e || e->num.isZero() || e->den.isZero()) return false;
        if (e->num.limb.size() > 2 || e->den.limb.size() > 2) return false;
        bool divide = n->side == 'D';
        std::uint64_t up = divide ? e->den.low64() : e->num.low64();
        std::uint64_t down = divide ? e->num.low64() : e->den.low64();
        if (!mulInto(&f->num, up) || !mulInto(&f->den, down)) return false;
        std::int64_t exp10 = f->exp10 + (divide ? -e->exp10 : e->exp10);
        if (exp10 > 1000 || exp10 < -1000) return false;
        f->exp10 = static_cast<int>(exp10);
    }
    return true;
}

bool unitExactConvertSmall(const UnitNumber &decimal, const UnitSmallFactor &from, bool offsetIn,
                           const UnitSmallFactor &to, double *result) {
    std::uint64_t a = 0;
    int e10 = 0;
    if (!smallDecimal(decimal, &a, &e10) || a == 0) return false;
    bool negative = decimal.negative;
    if (offsetIn) {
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
    }
    std::uint64_t b = from.den;
    if (!mulInto(&a, from.num) || !mulInto(&a, to.den) || !mulInto(&b, to.num)) return false;
    std::int64_t e = static_cast<std::int64_t>(e10) + from.exp10 - to.exp10;
    if (e > kSmallPow5Max || e < -kSmallPow5Max) return false;
    double value = 0.0;
    if (!smallRound(a, static_cast<int>(e), b, &value)) return false;
    *result = negative ? -value : value;
    return true;
}

bool unitExactConvert(const UnitNumber *decimal, double binary, const UnitNode *from,
                      bool offsetIn, const UnitNode *to, bool offsetOut, double *result) {
    if (decimal && !offsetOut) {
        UnitSmallFactor f, t;
        if (unitExactSmallFactor(from, &f) && unitExactSmallFactor(to, &t) &&
            unitExactConvertSmall(*decimal, f, offsetIn, t, result)) {
            return true;
        }
    }
    try {
        Rational r;
        if (decimal) {
            readDecimal(*decimal, r.num, r.exp10);
            r.den.set(1);
            r.negative = decimal->negative;
        } else {
            if (!std::isfinite(binary)) return false;
            fromDouble(binary, r);
        }
        if (offsetIn && !addInteger(r, -32)) return false;
        // Source factors multiply on 'N' and divide on 'D'; target factors
        // the other way round.
        for (int list = 0; list < 2; ++list) {
            for (const UnitNode *n = list == 0 ? from : to; n; n = n->next) {
                const UnitExact *f = n->exact;
                // A zero factor, or a zero denominator (a factor of 0
                // divided out of a 'D' node), has no exact quotient.
                if (!f || f->num.isZero() || f->den.isZero()) return false;
                bool divide = (n->side == 'D') == (list == 0);
                r.num.mul(divide ? f->den : f->num);
                r.den.mul(divide ? f->num : f->den);
                r.exp10 += divide ? -f->exp10 : f->exp10;
                if (r.num.limb.size() > kMaxLimbs || r.den.limb.size() > kMaxLimbs) return false;
            }
        }
        if (offsetOut && !addInteger(r, 32)) return false;
        return toDouble(r, result);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace vexmks
