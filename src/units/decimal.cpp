// Reading decimal numbers in the "C" form, whatever the host's locale.
#include "units/decimal.h"

#include "core/text.h"
#include "units/fastpath.h"

#include <cstdio>
#include <cstdlib>

namespace vexmks {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::int64_t kExponentLimit = 1000000000;   // far beyond any double

// Significant digits handed to the library's conversion. The digits beyond
// only tell whether something non-zero follows, which a sticky digit keeps.
constexpr std::size_t kKeptDigits = 800;

// The nearest double of a scanned number, through strtod. The text passed on holds only
// digits, 'e' and a sign - no decimal point - so the host's locale cannot
// change how it is read.
double nearestDouble(const UnitNumber &n) {
    char buffer[kKeptDigits + 40];
    std::size_t used = 0;
    std::int64_t scale = n.exponent;   // value = digits * 10^scale
    bool afterPoint = false;
    bool sticky = false;
    for (std::size_t i = 0; i < n.mantissaLength; ++i) {
        char c = n.mantissa[i];
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (afterPoint) --scale;
        if (used == 0 && c == '0') continue;   // leading zeros carry nothing
        if (used < kKeptDigits) {
            buffer[used++] = c;
        } else {
            ++scale;                           // a dropped digit
            if (c != '0') sticky = true;
        }
    }
    if (used == 0) return n.negative ? -0.0 : 0.0;
    if (sticky) {
        buffer[used++] = '1';
        --scale;
    }
    std::snprintf(buffer + used, sizeof buffer - used, "e%lld", static_cast<long long>(scale));
    double value = std::strtod(buffer, nullptr);
    return n.negative ? -value : value;
}

}  // namespace

namespace {

// Significant digits that the 64-bit form of a number holds (10^19 < 2^64).
constexpr int kSmallDigits = 19;

// Adds one mantissa digit to the 64-bit form: leading zeros carry nothing,
// and a 20th significant digit means the form does not fit.
inline void addDigit(char c, std::uint64_t &value, int &kept) {
    if ((kept == 0 && c == '0') || kept > kSmallDigits) return;
    if (++kept <= kSmallDigits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
}

template <bool withValue>
std::size_t scan(const char *text, UnitNumber *number);

}  // namespace

std::size_t unitScanNumber(const char *text, UnitNumber *number) {
    return scan<true>(text, number);
}

std::size_t unitScanNumberDigits(const char *text, UnitNumber *number) {
    return scan<false>(text, number);
}

double unitNumberValue(const UnitNumber &number) {
    if (number.valueKnown) return number.value;
    double value = 0.0;
    if (!unitDecimalToDouble(number, &value)) value = nearestDouble(number);
    return value;
}

namespace {

template <bool withValue>
std::size_t scan(const char *text, UnitNumber *number) {
    if (!text) return 0;
    const char *p = text;
    while (textIsBlank(*p)) ++p;   // white space as the "C" locale has it
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const char *mantissa = p;
    std::size_t digits = 0;
    // The 64-bit form is read on the way: the digits as an integer, and how
    // many of them stand after the point.
    std::uint64_t small = 0;
    int kept = 0;
    std::int64_t fraction = 0;
    while (isDigit(*p)) {
        addDigit(*p, small, kept);
        ++p;
        ++digits;
    }
    if (*p == '.') {
        ++p;
        const char *first = p;
        while (isDigit(*p)) {
            addDigit(*p, small, kept);
            ++p;
        }
        fraction = p - first;
        digits += static_cast<std::size_t>(fraction);
    }
    if (digits == 0) return 0;
    std::size_t mantissaLength = static_cast<std::size_t>(p - mantissa);

    // An exponent counts only when at least one digit follows e[sign].
    std::int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        bool expNegative = false;
        if (*q == '+' || *q == '-') {
            expNegative = *q == '-';
            ++q;
        }
        if (isDigit(*q)) {
            while (isDigit(*q)) {
                if (exponent < kExponentLimit) exponent = exponent * 10 + (*q - '0');
                ++q;
            }
            if (exponent > kExponentLimit) exponent = kExponentLimit;
            if (expNegative) exponent = -exponent;
            p = q;
        }
    }

    if (number) {
        number->negative = negative;
        number->mantissa = mantissa;
        number->mantissaLength = mantissaLength;
        number->exponent = exponent;
        std::int64_t exp10 = exponent - fraction;
        number->small = kept <= kSmallDigits && exp10 >= -1000 && exp10 <= 1000;
        number->digits = small;
        number->digitsExp10 = static_cast<int>(number->small ? exp10 : 0);
        number->value = 0.0;
        number->valueKnown = false;
        if (withValue) {
            // Exactly rounded from the digits; the strtod route only serves
            // when memory for the big integers runs out.
            if (!unitDecimalToDouble(*number, &number->value)) number->value = nearestDouble(*number);
            number->valueKnown = true;
        }
    }
    return static_cast<std::size_t>(p - text);
}

}  // namespace

}  // namespace vexmks
