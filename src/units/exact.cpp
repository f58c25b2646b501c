// Exact unit factors: made from decimals, multiplied, raised to powers, and
// the conversion that rounds their quotient once.
#include "units/exact.h"

#include <cmath>
#include <new>

#include "core/memory.h"
#include "units/nodes.h"
#include "units/rounding.h"

namespace vexmks {

namespace {

void destroyExact(UnitExact *exact) {
    if (!exact) return;
    exact->~UnitExact();
    memFree(exact);
}

// Keeps numerator and denominator within UNIT_MAX_LIMBS.
void bound(UnitExact &e) {
    e.exp2 += 32 * static_cast<std::int64_t>(e.num.keepTop(UNIT_MAX_LIMBS));
    e.exp2 -= 32 * static_cast<std::int64_t>(e.den.keepTop(UNIT_MAX_LIMBS));
}

void setExact(UnitExact &e, const UnitNumber *number, int exp10) {
    e.exp2 = 0;
    if (number) {
        unitReadDecimal(*number, e.num, e.exp10);
    } else {
        e.num.set(1);
        e.exp10 = 0;
    }
    e.den.set(1);
    e.exp10 += exp10;
}

// t times f, or t over f: a UnitExact or a UnitRational, which keep their
// numbers alike. The caller bounds the result.
template <typename Target>
void scaleBy(Target &t, const UnitExact &f, bool divide) {
    t.num.mul(divide ? f.den : f.num);
    t.den.mul(divide ? f.num : f.den);
    t.exp10 += divide ? -f.exp10 : f.exp10;
    t.exp2 += divide ? -f.exp2 : f.exp2;
}

void mulExact(UnitExact &t, const UnitExact &f, bool divide) {
    scaleBy(t, f, divide);
    bound(t);
}

// A NaN without the maths library's nan().
double notANumber() {
    double zero = 0.0;
    return zero / zero;
}

// x times from divided by to, with the offsets; throws std::bad_alloc.
// from and to multiply into r one after the other.
template <typename ApplyFactors>
bool convertRational(const UnitNumber *decimal, double binary, bool offsetIn, bool offsetOut,
                     ApplyFactors apply, double *result) {
    UnitRational r;
    if (decimal) {
        unitReadDecimal(*decimal, r.num, r.exp10);
        r.den.set(1);
        r.negative = decimal->negative;
    } else {
        if (!std::isfinite(binary)) {
            *result = binary;   // not finite in, not finite out
            return true;
        }
        unitRationalFromDouble(binary, r);
    }
    if (offsetIn && !unitRationalAddInteger(r, -32)) return false;
    if (!apply(r)) return false;
    if (r.den.isZero()) {
        // A factor 0 was divided out: infinity, or NaN when the value is 0
        // as well.
        *result = r.num.isZero() ? notANumber() : (r.negative ? -HUGE_VAL : HUGE_VAL);
        return true;
    }
    if (offsetOut && !unitRationalAddInteger(r, 32)) return false;
    return unitRationalToDouble(r, result);
}

void mulRational(UnitRational &r, const UnitExact &f, bool divide) {
    scaleBy(r, f, divide);
    unitRationalBound(r);
}

}  // namespace

UnitExact *unitExactNew(const UnitNumber *number, int exp10) {
    void *block = memAlloc(sizeof(UnitExact));
    if (!block) return nullptr;
    UnitExact *exact = new (block) UnitExact;
    try {
        setExact(*exact, number, exp10);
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
    return unitExactMul(*target, *factor, divide);
}

void unitExactFree(UnitExact *exact) {
    destroyExact(exact);
}

namespace {

// Runs step, which may run out of memory; false when it did.
template <typename Step>
bool withoutThrow(Step &&step) {
    try {
        step();
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

}  // namespace

bool unitExactSet(UnitExact &exact, const UnitNumber *number, int exp10) {
    return withoutThrow([&] { setExact(exact, number, exp10); });
}

bool unitExactMul(UnitExact &target, const UnitExact &factor, bool divide) {
    return withoutThrow([&] { mulExact(target, factor, divide); });
}

bool unitExactPower(UnitExact &target, const UnitExact &factor, unsigned n) {
    try {
        target = factor;
        if (n <= 1) return true;
        // Squaring keeps the cost of SECOND1000 or an alias to the 400th at
        // a dozen multiplications; bounding after each step keeps it finite.
        UnitExact base = factor;
        target.num.set(1);
        target.den.set(1);
        target.exp10 = 0;
        target.exp2 = 0;
        for (;;) {
            if (n & 1) mulExact(target, base, false);
            n >>= 1;
            if (!n) break;
            mulExact(base, base, false);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool unitExactToSmall(const UnitExact &e, UnitSmallFactor *small) {
    if (e.num.isZero() || e.den.isZero()) return false;
    if (e.num.limb.size() > 2 || e.den.limb.size() > 2) return false;
    if (e.exp10 > 1000 || e.exp10 < -1000) return false;
    std::uint64_t num = e.num.low64();
    std::uint64_t den = e.den.low64();
    // A power of two goes into the side it multiplies, when it fits there.
    if (e.exp2 > 0) {
        if (e.exp2 >= 64 || (num >> (64 - e.exp2)) != 0) return false;
        num <<= e.exp2;
    } else if (e.exp2 < 0) {
        if (e.exp2 <= -64 || (den >> (64 + e.exp2)) != 0) return false;
        den <<= -e.exp2;
    }
    *small = UnitSmallFactor{num, den, static_cast<int>(e.exp10)};
    return true;
}

bool unitExactFromSmall(UnitExact &exact, const UnitSmallFactor &small) {
    return withoutThrow([&] {
        exact.num.set(small.num);
        exact.den.set(small.den);
        exact.exp10 = small.exp10;
        exact.exp2 = 0;
    });
}

bool unitExactSmallFactor(const UnitNode *list, UnitSmallFactor *f) {
    *f = UNIT_SMALL_ONE;
    for (const UnitNode *n = list; n; n = n->next) {
        UnitSmallFactor one;
        if (!n->exact || !unitExactToSmall(*n->exact, &one)) return false;
        if (!unitSmallScale(f, one, n->side == 'D')) return false;
    }
    return true;
}

bool unitExactConvertFactors(const UnitNumber *decimal, double binary, const UnitExact *from,
                             bool offsetIn, const UnitExact *to, bool offsetOut, double *result) {
    try {
        return convertRational(decimal, binary, offsetIn, offsetOut,
                               [&](UnitRational &r) {
                                   if (from) mulRational(r, *from, false);
                                   if (to) mulRational(r, *to, true);
                                   return true;
                               },
                               result);
    } catch (const std::bad_alloc &) {
        return false;
    }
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
        return convertRational(decimal, binary, offsetIn, offsetOut,
                               [&](UnitRational &r) {
                                   // Source factors multiply on 'N' and divide on
                                   // 'D'; target factors the other way round.
                                   for (int list = 0; list < 2; ++list) {
                                       for (const UnitNode *n = list == 0 ? from : to; n; n = n->next) {
                                           if (!n->exact) return false;
                                           mulRational(r, *n->exact, (n->side == 'D') == (list == 0));
                                       }
                                   }
                                   return true;
                               },
                               result);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace vexmks
