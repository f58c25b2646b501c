// bigint.h - non-negative big integers for the exact conversions.
//
// Limbs are 32 bits, least significant first, and live inline up to six of
// them, so the factors of everyday units never reach the heap. Larger ones
// come from the library's allocator; when it fails, std::bad_alloc is thrown
// and caught by the exact layer's entry points (it never leaves them).
#ifndef VEXMKS_UNITS_BIGINT_H
#define VEXMKS_UNITS_BIGINT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "core/memory.h"

namespace vexmks {

// Does the arithmetic of exact unit factors in place: Limbs owns the storage, and Big works on it
// limb by limb from the lowest up, with 64-bit intermediates that carry into the next limb.
// Operations that can leave zeros at the top end with trim, because isZero, bits and bigCompare
// take the limb count as a measure of the value. Powers are built from the same steps, mulPow10
// from mulPow5 and shl, pow from repeated mul. Code that writes to limb directly has to keep the
// top limb nonzero itself.
class Limbs {
public:
    Limbs() = default;
    explicit Limbs(std::size_t zeros) { resize(zeros, 0); }
    Limbs(const Limbs &other) { assign(other); }
    Limbs(Limbs &&other) noexcept { steal(other); }
    Limbs &operator=(const Limbs &other) {
        if (this != &other) {
            // Emptied first, so that a reserve inside assign copies no old limbs, and a failed
            // allocation leaves a valid empty object.
            size_ = 0;
            assign(other);
        }
        return *this;
    }
    Limbs &operator=(Limbs &&other) noexcept {
        if (this != &other) {
            // steal overwrites data_ without freeing it, so a heap block held here must go first.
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
    // Needs at least one limb; bits and trim test for an empty number before calling it.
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
        // The old and new ranges may overlap, hence memmove: with count 2, {7} becomes {0, 0, 7}.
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
        // At least doubles, so that repeated push_back rarely reallocates: from 6, a request for 7
        // gives 12 and one for 20 gives 20.
        std::size_t cap = n > 2 * cap_ ? n : 2 * cap_;
        if (cap > static_cast<std::size_t>(-1) / sizeof *data_) throw std::bad_alloc();
        auto *p = static_cast<std::uint32_t *>(memAlloc(cap * sizeof *data_));
        if (!p) throw std::bad_alloc();
        // The limbs are copied before release, which may free the block they are in. release
        // leaves size_ alone, so the count still holds afterwards.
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
        // Inline limbs live inside the other object and must be copied; only a heap block can
        // change owner. Either way other ends up empty and usable.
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
        // Multiplying through by 0 would leave zero limbs behind, so the value is set afresh.
        if (m == 0) {
            set(a);
            return;
        }
        std::uint64_t carry = a;
        for (std::uint32_t &x : limb) {
            // Cannot overflow: the largest product plus the largest carry is (2^32 - 1) * 2^32.
            // For zero the loop does not run and a alone becomes the limb.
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
        // The product is built apart, since limb is read throughout and b may be this very object,
        // as in pow.
        Limbs r(limb.size() + b.limb.size());
        for (std::size_t i = 0; i < limb.size(); ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < b.limb.size(); ++j) {
                std::uint64_t t = static_cast<std::uint64_t>(limb[i]) * b.limb[j] + r[i + j] + carry;
                r[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            // No earlier row has reached this limb, so it is assigned, not added to. The top one
            // may stay 0: {0, 1} times {0, 1} gives {0, 0, 1, 0}, which trim shortens.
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
            // A negative difference gets 2^32 added and borrows 1 from the next limb: {0, 1} less
            // {1} gives {4294967295, 0}, trimmed to one limb.
            limb[i] = static_cast<std::uint32_t>(t + (borrow << 32));
            // Past b's limbs and with nothing borrowed, the remaining limbs stay as they are.
            if (!borrow && i >= b.limb.size()) break;
        }
        trim();
    }

    void shl(std::uint64_t bits) {
        if (isZero() || bits == 0) return;
        unsigned rem = static_cast<unsigned>(bits % 32);
        // With rem 0 the carry would need a shift by 32, which is undefined for a 32-bit limb.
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
            // The next limb is still unshifted here, so its lowest bit can move into this one's
            // top.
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
        // Exact only while the top limb is nonzero: {0, 1} gives 32 + 1 = 33.
        return static_cast<std::int64_t>(limb.size() - 1) * 32 + n;
    }

    std::uint64_t low64() const {
        std::uint64_t v = limb.size() > 0 ? limb[0] : 0;
        if (limb.size() > 1) v |= static_cast<std::uint64_t>(limb[1]) << 32;
        return v;
    }

    void mulPow5(std::int64_t k) {
        // 5^13 is the largest power of five that fits a limb. For k = 30 this runs twice, and the
        // loop below makes 5^4 = 625.
        for (; k >= 13; k -= 13) mulAdd(1220703125u, 0);   // 5^13
        std::uint32_t p = 1;
        for (; k > 0; --k) p *= 5;
        if (p != 1) mulAdd(p, 0);
    }

    void mulPow10(std::int64_t k) {
        // 10^k is 5^k * 2^k, so the twos cost only a shift. k must not be negative, as the cast
        // would make it a huge shift.
        mulPow5(k);
        shl(static_cast<std::uint64_t>(k));
    }

    // Keeps only the top maxLimbs limbs; returns how many low limbs were
    // dropped (the caller moves them into its power of two).
    std::size_t keepTop(std::size_t maxLimbs) {
        if (limb.size() <= maxLimbs) return 0;
        std::size_t drop = limb.size() - maxLimbs;
        // Truncates without rounding: five limbs cut to three return 2, which stands for a factor
        // of 2^64.
        std::memmove(limb.begin(), limb.begin() + drop, maxLimbs * sizeof(std::uint32_t));
        limb.resize(maxLimbs, 0);
        return drop;
    }

    // Raises to the power n (n >= 1) by repeated squaring.
    void pow(unsigned n) {
        Big base = *this;
        set(1);
        for (;;) {
            if (n & 1) mul(base);
            n >>= 1;
            // Leaves before a squaring nobody would use: n = 5 multiplies by base and base^4,
            // squaring twice.
            if (!n) break;
            base.mul(base);
        }
    }

private:
    void trim() {
        while (!limb.empty() && limb.back() == 0) limb.pop_back();
    }
};

// Returns -1, 0 or 1. The number with more limbs counts as larger without a look at their values,
// so both must be free of leading zero limbs.
int bigCompare(const Big &a, const Big &b);

}  // namespace vexmks

#endif
