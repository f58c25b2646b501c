// differential_cases.h - random quantities whose exact converted value is a
// decimal, with that decimal written in e-notation. strtod of that text is
// the correctly rounded reference for the unit core's conversion. Used by the
// unit tests (a few thousand cases) and by bench/differential.cpp (millions).
#ifndef VEXMKS_TESTS_DIFFERENTIAL_CASES_H
#define VEXMKS_TESTS_DIFFERENTIAL_CASES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vexmks {
namespace differential {

// sign x digits x 10^exp, digits without leading zeros ("0" for zero).
struct Decimal {
    bool negative = false;
    std::string digits = "0";
    long exp = 0;
};

inline std::string stripZeros(const std::string &d) {
    std::size_t i = d.find_first_not_of('0');
    return i == std::string::npos ? "0" : d.substr(i);
}

inline std::string mulDigits(const std::string &a, const std::string &b) {
    std::vector<int> r(a.size() + b.size(), 0);
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            r[i + j + 1] += (a[i] - '0') * (b[j] - '0');
        }
    }
    for (std::size_t k = r.size(); k-- > 1;) {
        r[k - 1] += r[k] / 10;
        r[k] %= 10;
    }
    std::string s;
    for (int v : r) s += static_cast<char>('0' + v);
    return stripZeros(s);
}

inline int compareDigits(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a == b ? 0 : 1);
}

// a + b or a - b (a >= b) on digit strings.
inline std::string addDigits(const std::string &a, const std::string &b, bool subtract) {
    std::string r;
    int carry = 0;
    for (std::size_t k = 0; k < a.size() || k < b.size(); ++k) {
        int x = k < a.size() ? a[a.size() - 1 - k] - '0' : 0;
        int y = k < b.size() ? b[b.size() - 1 - k] - '0' : 0;
        int v = subtract ? x - y - carry : x + y + carry;
        carry = subtract ? (v < 0) : v / 10;
        v = subtract ? (v + 10) % 10 : v % 10;
        r.insert(r.begin(), static_cast<char>('0' + v));
    }
    if (carry && !subtract) r.insert(r.begin(), '1');
    return stripZeros(r);
}

inline Decimal mul(const Decimal &a, const Decimal &b) {
    Decimal r;
    r.digits = mulDigits(a.digits, b.digits);
    r.exp = a.exp + b.exp;
    r.negative = a.negative != b.negative && r.digits != "0";
    return r;
}

inline Decimal add(Decimal a, Decimal b) {
    long e = a.exp < b.exp ? a.exp : b.exp;
    a.digits += std::string(static_cast<std::size_t>(a.exp - e), '0');
    b.digits += std::string(static_cast<std::size_t>(b.exp - e), '0');
    a.digits = stripZeros(a.digits);
    b.digits = stripZeros(b.digits);
    Decimal r;
    r.exp = e;
    if (a.negative == b.negative) {
        r.digits = addDigits(a.digits, b.digits, false);
        r.negative = a.negative;
    } else if (compareDigits(a.digits, b.digits) >= 0) {
        r.digits = addDigits(a.digits, b.digits, true);
        r.negative = a.negative;
    } else {
        r.digits = addDigits(b.digits, a.digits, true);
        r.negative = b.negative;
    }
    if (r.digits == "0") r.negative = false;
    return r;
}

inline Decimal integer(long v) {
    Decimal d;
    d.negative = v < 0;
    d.digits = std::to_string(v < 0 ? -v : v);
    return d;
}

inline Decimal pow10(long e) {
    Decimal d;
    d.digits = "1";
    d.exp = e;
    return d;
}

inline std::string eNotation(const Decimal &d) {
    return (d.negative ? "-" : "") + d.digits + "e" + std::to_string(d.exp);
}

// One case: convert quantity (number and unit text) to the unit to; the
// exact result is reference, in e-notation.
struct Case {
    std::string quantity;
    std::string to;
    std::string reference;
};

// A UNITS file for the alias cases: aliases of aliases up to four levels,
// one on the 'D' side, and a temperature scale.
inline const char *aliasFile() {
    return "# test aliases\n"
           "OHM DIMENSIONLESS\n"
           "INCH 0.0254METER\n"
           "MIL 0.001INCH\n"
           "THOU MIL\n"
           "FOOT 12INCH\n"
           "YARD 3FOOT\n"
           "HZ /SECOND\n"
           "DEGF 0.5555555556DEGC\n"
           "LBS 453.59237GRAM\n"
           "LA 2.5METER\n"
           "LB 4LA\n"
           "LC 0.3LB\n"
           "LD 1.5lc\n";
}

struct Alias {
    const char *name;
    const char *digits;
    long exp;
    bool temperature;
};

inline const std::vector<Alias> &aliases() {
    static const std::vector<Alias> list = {
        {"OHM", "1", 0, false},    {"INCH", "254", -4, false},  {"MIL", "254", -7, false},
        {"THOU", "254", -7, false}, {"FOOT", "3048", -4, false}, {"YARD", "9144", -4, false},
        {"HZ", "1", 0, false},     {"DEGF", "5555555556", -10, true},
        {"LBS", "45359237", -8, false}, {"LA", "25", -1, false}, {"LB", "10", 0, false},
        {"LC", "3", 0, false},     {"LD", "45", -1, false},
    };
    return list;
}

class Generator {
public:
    // With aliases, a third of the cases use the aliases of aliasFile().
    explicit Generator(std::uint64_t seed, bool withAliases = false)
        : rng_(seed), withAliases_(withAliases) {}

    Case next() {
        if (withAliases_ && pick(3) == 0) return aliasCase();
        Case c;
        Decimal x = number(17, 30, true, &c.quantity);
        Decimal factor = pow10(0);
        bool offsetIn = false;
        bool numberFirst = false;
        std::string unit;
        switch (pick(6)) {
        case 0:   // a prefix letter alone
            unit = letterPrefix(&factor);
            break;
        case 1:   // a prefix letter and a base unit
            unit = letterPrefix(&factor) + base(&factor);
            break;
        case 2: {  // a number written before a base unit
            std::string written;
            Decimal n = number(8, 6, false, &written);
            unit = written + base(&factor);
            factor = mul(factor, n);
            numberFirst = true;
            break;
        }
        case 3:   // a scaled temperature: 32 of its units below 0 DEGC
            unit = letterPrefix(&factor) + "degc";
            offsetIn = true;
            break;
        case 4: {  // a numbered temperature scale
            std::string written;
            Decimal n = number(10, 0, false, &written);
            unit = written + "DEGC";
            factor = n;
            offsetIn = true;
            numberFirst = true;
            break;
        }
        default:  // a quotient and a power
            unit = letterPrefix(&factor) + "METER/" + "SECOND2";
            break;
        }
        if (offsetIn && isOne(factor)) offsetIn = false;   // DEGC itself has no offset
        Decimal value = offsetIn ? add(x, integer(-32)) : x;
        value = mul(value, factor);
        // A target that divides by a power of ten, or nothing.
        if (!offsetIn && pick(3) == 0) {
            Decimal targetFactor = pow10(0);
            c.to = letterPrefix(&targetFactor) + "DIMENSIONLESS";
            value = mul(value, pow10(-targetFactor.exp));
        }
        // A unit that starts with a number needs the blank to stay apart.
        c.quantity += (numberFirst || pick(2) ? " " : "") + unit;
        c.reference = eNotation(value);
        return c;
    }

private:
    Case aliasCase() {
        Case c;
        Decimal x = number(17, 30, true, &c.quantity);
        const Alias &alias = aliases()[static_cast<std::size_t>(pick(static_cast<int>(aliases().size())))];
        Decimal factor;
        factor.digits = alias.digits;
        factor.exp = alias.exp;
        std::string prefix = letterPrefix(&factor);
        bool offsetIn = alias.temperature && !isOne(factor);
        Decimal value = mul(offsetIn ? add(x, integer(-32)) : x, factor);
        if (!offsetIn && pick(2)) {
            Decimal targetFactor = pow10(0);
            c.to = letterPrefix(&targetFactor) + "Ohm";
            value = mul(value, pow10(-targetFactor.exp));
        }
        c.quantity += " " + prefix + alias.name;
        c.reference = eNotation(value);
        return c;
    }

    static bool isOne(const Decimal &d) {
        std::size_t last = d.digits.find_last_not_of('0');
        long zeros = static_cast<long>(d.digits.size() - 1 - last);
        return d.digits.substr(0, last + 1) == "1" && d.exp + zeros == 0;
    }

    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    // A random decimal of 1..maxDigits significant digits, written with a
    // point somewhere and, up to maxExp, an exponent.
    Decimal number(int maxDigits, int maxExp, bool signs, std::string *written) {
        int n = 1 + pick(maxDigits);
        std::string digits;
        digits += static_cast<char>('1' + pick(9));
        for (int i = 1; i < n; ++i) digits += static_cast<char>('0' + pick(10));
        int point = pick(n + 2);     // n or n+1: no point; else after `point` digits
        Decimal d;
        d.digits = digits;
        std::string text;
        if (signs && pick(4) == 0) {
            text += "-";
            d.negative = true;
        }
        if (point == 0) {
            text += "." + digits;
            d.exp = -n;
        } else if (point < n) {
            text += digits.substr(0, point) + "." + digits.substr(point);
            d.exp = -(n - point);
        } else {
            text += digits;
        }
        if (maxExp > 0 && pick(2)) {
            // Inside a unit expression '-' separates words, so a number
            // written there takes no negative exponent.
            int e = signs ? pick(2 * maxExp + 1) - maxExp : pick(maxExp + 1);
            text += (pick(2) ? "e" : "E") + std::string(!signs && pick(2) ? "+" : "") + std::to_string(e);
            d.exp += e;
        }
        *written += text;
        return d;
    }

    std::string letterPrefix(Decimal *factor) {
        static const char *const names[] = {"m", "u", "n", "p", "k", "MEG", "G", "c", "f", "T", "meg", ""};
        static const int exps[] = {-3, -6, -9, -12, 3, 6, 9, -2, -15, 12, 6, 0};
        int i = pick(12);
        *factor = mul(*factor, pow10(exps[i]));
        return names[i];
    }

    std::string base(Decimal *factor) {
        if (pick(4) == 0) {
            *factor = mul(*factor, pow10(-3));
            return "GRAM";
        }
        return pick(2) ? "METER" : "second";
    }

    std::mt19937_64 rng_;
    bool withAliases_;
};

}  // namespace differential
}  // namespace vexmks

#endif
