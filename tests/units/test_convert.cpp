// Quantities, unit expressions, conversion and the unit core's reporter.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/testsupport.h"
#include "units/convert.h"
#include "units/differential_cases.h"
#include "units/fastpath.h"
#include "units/rescache.h"
#include "units/unit_test_support.h"

namespace vexmks {
namespace {

using test::readAliasLines;

using test::describeList;
using ConvertTest = test::UnitCoreTest;

TEST_F(ConvertTest, SplitsQuantities) {
    struct Case {
        const char *text;
        double value;
        const char *unit;
    } cases[] = {
        {"12.5 kOhm", 12.5, "kOhm"},
        {"5", 5, ""},
        {"5     ", 5, ""},
        {"1kOhm \n", 1, "kOhm "},
        {"  -2.5e-3x", -0.0025, "x"},
        {"+.5", 0.5, ""},
        {"5.", 5, ""},
        {"1E3", 1000, ""},
        {"1e", 1, "e"},            // an exponent needs a digit
        {"1e+k", 1, "e+k"},
        {"0x10", 0, "x10"},        // hexadecimal is not a number form here
        {"1infinity", 1, "infinity"},
        {"\t 7 \t", 7, "\t"},
        {"2 x  \n  ", 2, "x  "},      // blanks before the last line feed stay
        {"1 a\n \n b", 1, "a  b"},
    };
    for (const Case &c : cases) {
        double value = -1;
        char unit[41] = "sentinel";
        EXPECT_EQ(unitSplitQuantity(c.text, &value, unit), 1) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_STREQ(unit, c.unit) << c.text;
    }
    EXPECT_EQ(messages(), "");
    double value = -1;
    EXPECT_EQ(unitSplitQuantity("3 x", &value, nullptr), 1);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(unitSplitQuantity("3 x", nullptr, nullptr), 1);
}

// The split works out the cache's key on the way; it must be the key the
// cache itself makes of the stored text, whatever was trimmed or dropped.
TEST_F(ConvertTest, TheSplitsKeyIsTheCachesKeyOfTheUnitText) {
    const std::string forty(40, 'w');
    // Short texts that end the quantity are built a word at a time; each
    // length up to one past a word, and what ends a run early, against the
    // buffer's route.
    const char *texts[] = {"12.5 kOhm", "5", "5     ", "1kOhm \n", "  -2.5e-3x", "\t 7 \t", "2 x  \n  ",
                           "1 a\n \n b", "3 \n\n", "1 M", "4 \xe9\xff ", "1e+k", "1 \xe9\xff", "2 Ab",
                           "3  abc", "4abcd", "5 abcde", "6 abcdef", "7 abcdefg", "8 abcdefgh", "9 abcdefghi",
                           "1 abcdef\n", "1 abcdefg\t", "1 ab cd", "1 ab\x01"};
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    all.push_back("7 " + forty + "\n  ");
    all.push_back("7 " + forty);
    for (const std::string &text : all) {
        UnitNumber number;
        char unit[41] = "sentinel";
        UnitCacheKey key;
        key.length = key.hash = 99;
        std::memset(key.text, '#', sizeof key.text);
        // In a block of its own size: a read past the terminator is then
        // one the address sanitizer sees.
        const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        std::memcpy(exact.get(), text.c_str(), text.size() + 1);
        ASSERT_EQ(unitSplitQuantityQuiet(exact.get(), &number, unit, &key), 1) << text;
        const UnitCacheKey plain = unitCacheKey(unit);
        char plainUnit[41] = "sentinel";
        double value = 0;
        ASSERT_EQ(unitSplitQuantity(text.c_str(), &value, plainUnit), 1) << text;
        // The same bytes handed back, the terminator included, and nothing
        // after it written.
        EXPECT_EQ(std::memcmp(unit, plainUnit, sizeof unit), 0) << text;
        EXPECT_STREQ(key.text, unit) << text;
        EXPECT_EQ(std::memcmp(key.text, plain.text, sizeof key.text), 0) << text;
        EXPECT_EQ(key.length, plain.length) << text;
        EXPECT_EQ(key.hash, plain.hash) << text;
    }
    // Too long: no split, and the key is left alone.
    UnitNumber number;
    char unit[41] = "";
    UnitCacheKey key;
    key.length = 99;
    EXPECT_EQ(unitSplitQuantityQuiet(("1 " + forty + "w").c_str(), &number, unit, &key), 0);
    EXPECT_EQ(key.length, 99u);
}

// The rounding's shortcut through one double operation gives the integer
// route's answer bit for bit, on both sides of every bound it checks.
TEST_F(ConvertTest, TheRoundingShortcutMatchesTheIntegerRoute) {
    std::mt19937_64 random(18);
    const std::uint64_t edges[] = {1, 2, 3, 5, 9, 10, 999, (std::uint64_t{1} << 53) - 1, std::uint64_t{1} << 53,
                                   (std::uint64_t{1} << 53) + 1, (std::uint64_t{1} << 53) + 2,
                                   9007199254740993ULL * 3, ~std::uint64_t{0}};
    const std::uint64_t divisors[] = {1, 1, 1, 3, 9, 254, 2, 7, 1000, 999999999999999, (std::uint64_t{1} << 53) - 1,
                                      std::uint64_t{1} << 53, (std::uint64_t{1} << 53) + 1, 100000000000000000};
    auto same = [](std::uint64_t a, int e10, std::uint64_t b) {
        double fast = -1, plain = -1;
        const bool fastOk = unitSmallRound(a, e10, b, &fast);
        const bool plainOk = unitSmallRoundPlain(a, e10, b, &plain);
        EXPECT_EQ(fastOk, plainOk) << a << "e" << e10 << "/" << b;
        if (fastOk && plainOk) {
            std::uint64_t fastBits, plainBits;
            std::memcpy(&fastBits, &fast, sizeof fast);
            std::memcpy(&plainBits, &plain, sizeof plain);
            EXPECT_EQ(fastBits, plainBits) << a << "e" << e10 << "/" << b;
        }
    };
    // Quotients a / 10^k that fall on a midpoint between two doubles, or one
    // off it: (2m + 1) 2^(j - 1) exactly, with m at the bottom, the middle
    // and the top of its binade.
    const std::uint64_t hidden = std::uint64_t{1} << 52;
    for (int k = 1; k <= 4; ++k) {
        std::uint64_t pow5 = 1;
        for (int i = 0; i < k; ++i) pow5 *= 5;
        for (std::uint64_t m : {hidden, hidden + 1, hidden + 2, hidden + 3, 3 * hidden / 2, 2 * hidden - 1}) {
            for (int shift = 0; shift < 64; ++shift) {
                // (2m + 1) 5^k 2^shift, while it fits 64 bits.
                std::uint64_t a = 0;
                if (__builtin_mul_overflow(2 * m + 1, pow5, &a) || shift >= __builtin_clzll(a)) break;
                a <<= shift;
                for (std::uint64_t near : {a - 1, a, a + 1}) same(near, -k, 1);
            }
        }
    }
    for (int e10 = -28; e10 <= 28; ++e10) {
        for (std::uint64_t a : edges) {
            for (std::uint64_t b : divisors) same(a, e10, b);
        }
        for (int i = 0; i < 3000; ++i) {
            const int bits = 1 + static_cast<int>(random() % 64);
            std::uint64_t a = random() >> (64 - bits);
            if (a == 0) a = 1;
            same(a, e10, divisors[i % (sizeof divisors / sizeof divisors[0])]);
        }
    }
}

// The scan's 64-bit form of a number: the digits as an integer, their power
// of ten, and whether they fit (at most 19 significant digits; leading
// zeros, before or after the point, do not count).
TEST_F(ConvertTest, TheScanKeepsNineteenSignificantDigitsAsAnInteger) {
    struct Case {
        const char *text;
        bool small;
        std::uint64_t digits;
        int exp10;
        std::size_t used;
    } cases[] = {
        {"47n", true, 47, 0, 2},
        {" \t+4.70", true, 470, -2, 7},
        {"-.5e2x", true, 5, 1, 5},
        {"5.", true, 5, 0, 2},
        {"0000000000000000000000047", true, 47, 0, 25},
        {"0.0000000000000000000001234", true, 1234, -25, 27},
        {"00000000000000000000.000000", true, 0, -6, 27},
        {"1234567890123456789", true, 1234567890123456789ULL, 0, 19},
        {"123456789.0123456789", true, 1234567890123456789ULL, -10, 20},
        {"123456789.01234567890", false, 0, 0, 21},
        {"12345678901234567890", false, 0, 0, 20},
        {"10000000000000000000", false, 0, 0, 20},
        {"0001234567890123456789e-5", true, 1234567890123456789ULL, -5, 25},
        {"1e1001", false, 0, 0, 6},
        {"1e-1000", true, 1, -1000, 7},
        {"1.5e", true, 15, -1, 3},
    };
    for (const Case &c : cases) {
        UnitNumber number;
        ASSERT_EQ(unitScanNumberDigits(c.text, &number), c.used) << c.text;
        EXPECT_EQ(number.small, c.small) << c.text;
        if (c.small) {
            EXPECT_EQ(number.digits, c.digits) << c.text;
            EXPECT_EQ(number.digitsExp10, c.exp10) << c.text;
        }
    }
}

TEST_F(ConvertTest, RefusesTextsThatAreNotNumbers) {
    const char *texts[] = {"k10", "", "   ", ".", "-", "+.e3", "inf", "-inf", "INFINITY",
                           "nan", "NaN(1)", "e3", ",5"};
    for (const char *text : texts) {
        test::unitMessages().clear();
        unitResetForTests();
        unitSetOutputHook(test::captureUnitMessage);
        double value = -1;
        char unit[41] = "sentinel";
        EXPECT_EQ(unitSplitQuantity(text, &value, unit), 0) << text;
        EXPECT_EQ(value, -1) << text;
        EXPECT_STREQ(unit, "sentinel") << text;
        EXPECT_EQ(messages(), "'" + std::string(text) + "' is not a number\n");
    }
}

TEST_F(ConvertTest, UnitTextsAreAtMostFortyCharacters) {
    double value = 0;
    char unit[64];
    std::string forty(40, 'x');
    EXPECT_EQ(unitSplitQuantity(("2 " + forty + "  ").c_str(), &value, unit), 1);
    EXPECT_EQ(std::string(unit), forty);

    std::strcpy(unit, "sentinel");
    value = 0;
    EXPECT_EQ(unitSplitQuantity(("3 " + forty + "y").c_str(), &value, unit), 0);
    EXPECT_EQ(value, 3);             // the number is stored all the same
    EXPECT_STREQ(unit, "sentinel");
    // Line feeds do not count, since they are dropped.
    EXPECT_EQ(unitSplitQuantity(("4 \n" + forty + "\n").c_str(), &value, unit), 1);
    EXPECT_EQ(std::string(unit), forty);
    // ... but blanks before a line feed do.
    std::strcpy(unit, "sentinel");
    EXPECT_EQ(unitSplitQuantity(("5 " + forty + " \n").c_str(), &value, unit), 0);
    EXPECT_STREQ(unit, "sentinel");
    EXPECT_EQ(messages(), "");
}

TEST_F(ConvertTest, QuantitiesOfAMegabyteAreSafe) {
    const std::size_t mega = 1 << 20;
    double value = 0;
    char unit[41];
    EXPECT_EQ(unitSplitQuantity(("5" + std::string(mega, 'k')).c_str(), &value, unit), 0);
    EXPECT_EQ(value, 5);
    // Blanks around a short unit are trimmed however many there are.
    std::string padded = "6" + std::string(mega, ' ') + "kOhm" + std::string(mega, ' ');
    EXPECT_EQ(unitSplitQuantity(padded.c_str(), &value, unit), 1);
    EXPECT_EQ(value, 6);
    EXPECT_STREQ(unit, "kOhm");
    // A mantissa of a megabyte of digits.
    std::string longDigits = "0." + std::string(mega, '0') + "15e" + std::to_string(mega + 1) + "m";
    EXPECT_EQ(unitSplitQuantity(longDigits.c_str(), &value, unit), 1);
    EXPECT_EQ(value, 1.5);
    EXPECT_STREQ(unit, "m");
    EXPECT_EQ(unitSplitQuantity(std::string(mega, '9').c_str(), &value, unit), 1);
    EXPECT_TRUE(std::isinf(value));
    EXPECT_EQ(unitSplitQuantity("1e99999999999999999999999", &value, unit), 1);
    EXPECT_TRUE(std::isinf(value));
    EXPECT_EQ(unitSplitQuantity("1e-99999999999999999999999", &value, unit), 1);
    EXPECT_EQ(value, 0.0);
    // A long message is cut, not overrun.
    std::string junk(mega, 'q');
    EXPECT_EQ(unitSplitQuantity(junk.c_str(), &value, unit), 0);
    EXPECT_EQ(test::unitMessages().back(), "'" + junk.substr(0, 79));
}

// The host may select a locale whose decimal point is a comma; quantities are
// still read with '.'.
TEST_F(ConvertTest, NumbersIgnoreTheHostLocale) {
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "German"};
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char *chosen = nullptr;
    for (const char *name : names) {
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
    double value = 0;
    char unit[41];
    int ok = unitSplitQuantity("2.5k", &value, unit);
    double comma = 0;
    char commaUnit[41];
    int okComma = unitSplitQuantity("2,5k", &comma, commaUnit);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(value, 2.5);
    EXPECT_STREQ(unit, "k");
    EXPECT_EQ(okComma, 1);
    EXPECT_EQ(comma, 2);
    EXPECT_STREQ(commaUnit, ",5k");
}

TEST_F(ConvertTest, ParsesExpressionsIntoNodeLists) {
    struct Case {
        const char *expression, *nodes;
    } cases[] = {
        {"meter/second", "N METER 1, D SECOND 1"},
        {"METER/SECOND", "N METER 1, D SECOND 1"},
        {"METER-/SECOND", "N METER 1, D SECOND 1"},
        {"METER/SECOND-SECOND", "N METER 1, D SECOND 1, D SECOND 1"},
        {"METER/SECOND/SECOND", "N METER 1, D SECOND 1, N SECOND 1"},
        {"/SECOND2", "D SECOND 1, D SECOND 1"},
        {"kmeter:ANY/SECOND", "N METER 1000"},
        {"/", ""},
        {"--//-", ""},
        {"", ""},
        {":METER", ""},
    };
    for (const Case &c : cases) {
        UnitNode *list = nullptr;
        EXPECT_EQ(unitParseExpr(c.expression, &list), 1) << c.expression;
        EXPECT_EQ(describeList(list), c.nodes) << c.expression;
        unitFreeList(list);
    }
    EXPECT_EQ(messages(), "");
}

TEST_F(ConvertTest, AFailedWordFailsTheExpression) {
    UnitNode *list = nullptr;
    EXPECT_EQ(unitParseExpr("METER/OHM-SECOND", &list), 0);
    EXPECT_EQ(describeList(list), "N METER 1");   // what was resolved before stays
    unitFreeList(list);
    EXPECT_EQ(messages(), "unit specifier 'OHM' not found in UNITS environment\n");
}

TEST_F(ConvertTest, WordsLongerThanTheBufferAreRefused) {
    // 43 characters fit; 44 do not.
    std::string fits = "1" + std::string(37, '0') + "meter";
    UnitNode *list = nullptr;
    EXPECT_EQ(unitParseExpr(fits.c_str(), &list), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->factor, 1e37);
    EXPECT_EQ(list->next, nullptr);
    unitFreeList(list);
    list = nullptr;
    std::string tooLong = "1" + std::string(38, '0') + "meter";
    EXPECT_EQ(unitParseExpr(("second/" + tooLong).c_str(), &list), 0);
    unitFreeList(list);
    std::string upper = "1" + std::string(38, '0') + "METER";
    EXPECT_EQ(messages(), ("unit specifier '" + upper + "' not found in UNITS environment").substr(0, 80) + "\n");

    list = nullptr;
    std::string huge(100000, 'w');
    EXPECT_EQ(unitParseExpr(huge.c_str(), &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(test::unitMessages().back(), "unit specifier '" + std::string(64, 'W'));
}

TEST_F(ConvertTest, FactorsMultiplyAndDivide) {
    EXPECT_EQ(unitFactor(nullptr), 1.0);
    UnitNode *list = nullptr;
    ASSERT_EQ(unitParseExpr("KMETER/MSECOND-4SECOND", &list), 1);
    EXPECT_EQ(unitFactor(list), 1000.0 / 0.001 / 4.0);
    unitFreeList(list);
}

TEST_F(ConvertTest, ConvertsBetweenExpressions) {
    struct Case {
        double value;
        const char *from, *to;
        double result;
    } cases[] = {
        {5, "KMETER", "METER", 5000},
        {5, "kmeter", "", 5000},
        {1, "2.5E3GRAM", nullptr, 2.5},
        {3, "KGRAM", "GRAM", 3000},
        {2, "MEGMETER", "KMETER", 2000},
        {7, "METER/SECOND-SECOND", "METER/SECOND2", 7},
        {7, "SECOND1000", "SECOND1000", 7},
        {7, nullptr, nullptr, 7},
        {7, "", "", 7},
        {-0.0, "K", "", -0.0},
        // A single scaled DEGC node counts from 32 of its units below 0 DEGC.
        {1, "KDEGC", "DEGC", -31000},
        {-31000, "DEGC", "KDEGC", 1},
        {5, "DEGC", "DEGC", 5},
        {5, "DEGC2", "", 5},           // several nodes: no offset
        {10, "/0.5DEGC", "", 20},      // on the 'D' side: no offset
        {10, "0.5DEGC", "0.5DEGC", 10},
    };
    for (const Case &c : cases) {
        double out = -1;
        EXPECT_EQ(unitConvert(c.value, c.from, &out, c.to), 1)
            << (c.from ? c.from : "null") << " -> " << (c.to ? c.to : "null");
        EXPECT_EQ(out, c.result) << (c.from ? c.from : "null") << " -> " << (c.to ? c.to : "null");
        EXPECT_EQ(std::signbit(out), std::signbit(c.result));
    }
    EXPECT_EQ(unitConvert(1, "METER", nullptr, "KMETER"), 1);
    double out = 0;
    EXPECT_EQ(unitConvert(212, "0.5555555556DEGC", &out, "DEGC"), 1);
    EXPECT_NEAR(out, 100, 1e-7);
    EXPECT_EQ(unitConvert(100, "DEGC", &out, "0.5555555556DEGC"), 1);
    EXPECT_NEAR(out, 212, 1e-7);
    EXPECT_EQ(messages(), "");
}

// The result is the exact product and quotient of the written decimals,
// rounded once: the value strtod gives for the same number in e-notation.
TEST_F(ConvertTest, ConversionsAreCorrectlyRounded) {
    struct Case {
        const char *quantity, *to, *reference;
    } cases[] = {
        {"2.2m", "", "2.2e-3"},
        {"9m", "", "9e-3"},
        {"47n", nullptr, "47e-9"},
        {"4.7 KMETER", "MMETER", "4.7e6"},
        {"3 METER/SECOND", "KMETER/MSECOND", "3e-6"},
        {"1.1 GRAM", "", "1.1e-3"},
        {"0.3 3METER", "", "0.9"},
        {"1e-300 FMETER", "", "1e-315"},          // subnormal
        {"1e-320 UMETER", "", "1e-326"},          // below the least subnormal
        {"1e-100 1E400METER", "", "1e300"},       // a factor past the double range
        {"9007199254740993", "", "9007199254740992"},          // ties to even
        {"9007199254740995", "", "9007199254740996"},
        {"9007199254740993000 m", "", "9007199254740992"},
        {"9007199254740993.0000000000000000000001", "", "9007199254740994"},
        {"212 0.5DEGC", "", "90"},                 // (212 - 32) x 0.5
        {"212 KDEGC", "DEGC", "180e3"},
        {"0.1 DEGC", "KDEGC", "32.0001"},          // 0.1 / 1000 + 32
        {"-0 K", "", "-0"},
        {"10 0.5DEGC", "", "-11"},                 // the offset turns the sign
        {"-0.5 0.5DEGC", "", "-16.25"},
        {"32.5e0 0.5DEGC", "", "0.25"},
        {"32 0.5DEGC", "", "0"},                   // an exact zero is +0
        // Factors whose mantissas are not powers of ten divide in full.
        {"1 METER", "0.0254METER", "39.370078740157480314960629921"},
        {"1 3METER", "7METER", "0.428571428571428571428571428571"},
        {"2.5 /3SECOND", "7/SECOND", "0.119047619047619047619047619048"},
        {"1234567890123456789e-27", "", "1234567890123456789e-27"},
        {"12345678901234567891e-10", "", "1234567890.1234567891"},   // 20 digits
    };
    for (const Case &c : cases) {
        UnitNumber number;
        char unit[41];
        ASSERT_EQ(unitSplitQuantityNumber(c.quantity, &number, unit), 1) << c.quantity;
        double out = -1;
        EXPECT_EQ(unitConvertNumber(number, unit, &out, c.to), 1) << c.quantity;
        double reference = std::strtod(c.reference, nullptr);
        EXPECT_EQ(out, reference) << c.quantity;
        EXPECT_EQ(std::signbit(out), std::signbit(reference)) << c.quantity;
    }
    // From a double the exact value of that double is converted.
    double out = 0;
    EXPECT_EQ(unitConvert(9, "MMETER", &out, "METER"), 1);
    EXPECT_EQ(out, 0.009);
    EXPECT_EQ(unitConvert(47, "N", &out, nullptr), 1);
    EXPECT_EQ(out, 4.7e-08);
    EXPECT_EQ(unitConvert(0.1, "", &out, "CMETER"), 1);
    EXPECT_EQ(out, 10);
    EXPECT_EQ(messages(), "");
}

// A result that is not a finite number is no value: the conversion fails
// and says so, naming the quantity (or the source unit text). A zero factor
// multiplied in is a plain zero.
TEST_F(ConvertTest, ResultsThatAreNotFiniteFail) {
    readAliasLines("NOUGHT 0/0METER\nHZ /SECOND\n");
    struct Case {
        double value;
        const char *from, *to;
        int ok;
        double out;
        const char *message;
    } cases[] = {
        {5, "0METER", "", 1, 0.0, ""},
        {-5, "0METER", "", 1, -0.0, ""},
        {1, "0HZ", "", 1, 0.0, ""},
        {5, "", "0METER", 0, -1, "'' does not give a finite value\n"},
        {5, "METER", "0METER", 0, -1, "'METER' does not give a finite value\n"},
        {1, "/0HZ", "", 0, -1, "'/0HZ' does not give a finite value\n"},   // a zero denominator
        {1, "", "0HZ", 0, -1, "'' does not give a finite value\n"},
        {1, "NOUGHT", "", 0, -1, "'NOUGHT' does not give a finite value\n"},   // 0/0
        {HUGE_VAL, "K", "", 0, -1, "'K' does not give a finite value\n"},
        {std::nan(""), "K", "", 0, -1, "'K' does not give a finite value\n"},
        {std::nan(""), "", "", 0, -1, "'' does not give a finite value\n"},
        {1e300, "TMETER", "", 0, -1, "'TMETER' does not give a finite value\n"},
    };
    for (const Case &c : cases) {
        test::unitMessages().clear();
        unitResetForTests();
        unitSetOutputHook(test::captureUnitMessage);
        for (int plain = 0; plain < 2; ++plain) {
            double out = -1;
            int ok = plain ? unitConvertPlain(nullptr, c.value, c.from, &out, c.to)
                           : unitConvert(c.value, c.from, &out, c.to);
            EXPECT_EQ(ok, c.ok) << c.from << " -> " << c.to << (plain ? " (plain)" : "");
            EXPECT_EQ(out, c.out) << c.from;
            EXPECT_EQ(std::signbit(out), std::signbit(c.out)) << c.from;
        }
        EXPECT_EQ(messages(), c.message) << c.from;   // once: the repeat is suppressed
    }
    // Quantities as written: the decimal 1e400 is past the double range.
    const char *quantities[] = {"1e400", "1e300 TMETER", "1 NOUGHT", "2 /0HZ"};
    for (const char *q : quantities) {
        test::unitMessages().clear();
        UnitNumber number;
        char unit[41];
        ASSERT_EQ(unitSplitQuantityDigits(q, &number, unit), 1) << q;
        double out = -1;
        EXPECT_EQ(unitConvertNumber(number, unit, &out, "", q), 0) << q;
        EXPECT_EQ(out, -1) << q;
        EXPECT_EQ(messages(), "'" + std::string(q) + "' does not give a finite value\n");
    }
}

TEST_F(ConvertTest, RandomQuantitiesMatchTheirDecimalReference) {
    differential::Generator generator(20261222);
    int mismatches = 0;
    for (int i = 0; i < 3000; ++i) {
        differential::Case c = generator.next();
        UnitNumber number;
        char unit[41];
        double out = 0;
        bool ok = unitSplitQuantityNumber(c.quantity.c_str(), &number, unit) &&
                  unitConvertNumber(number, unit, &out, c.to.c_str());
        double reference = std::strtod(c.reference.c_str(), nullptr);
        if (!ok || out != reference) {
            if (++mismatches <= 5) {
                ADD_FAILURE() << c.quantity << " -> " << c.to << ": " << out << " (exact " << c.reference << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(messages(), "");
}

// Resolutions of unit texts are remembered once the alias table is there;
// repeating a conversion must still give the first one's result, and a
// failure its message, every time.
TEST_F(ConvertTest, RepeatedConversionsBehaveAsTheFirst) {
    readAliasLines("X 2METER\nLOOP LOOP\nTF 0.5DEGC\n");
    const char *const notFoundY = "unit specifier 'Y' not found in UNITS environment\n";
    struct Step {
        double value;
        const char *from, *to;
        int ok;
        double result;
        const char *message;
    } steps[] = {
        {1, "X", "", 1, 2, ""},
        {1, "X", "", 1, 2, ""},
        {3, "KX", "MX", 1, 3e6, ""},
        {3, "KX", "MX", 1, 3e6, ""},
        {5, "KX", "KX", 1, 5, ""},             // one text on both sides
        {5, "KX", "KX", 1, 5, ""},
        {212, "TF", "", 1, 90, ""},            // the temperature offset stays
        {212, "TF", "", 1, 90, ""},
        {90, "", "TF", 1, 212, ""},
        {1, "Y", "", 0, -1, notFoundY},
        {1, "Y", "", 0, -1, ""},               // an identical message in a row
        {1, "LOOP", "", 0, -1, "Too many nested unit aliases\n"},
        {1, "X", "Y", 0, -1, notFoundY},       // failures are reported again
        {1, "LOOP", "X", 0, -1, "Too many nested unit aliases\n"},
        {1, "X", "", 1, 2, ""},
    };
    for (const Step &s : steps) {
        test::unitMessages().clear();
        double out = -1;
        EXPECT_EQ(unitConvert(s.value, s.from, &out, s.to), s.ok) << s.from << " -> " << s.to;
        EXPECT_EQ(out, s.result) << s.from << " -> " << s.to;
        EXPECT_EQ(messages(), s.message) << s.from << " -> " << s.to;
    }
}

// The remembered resolutions against fresh parses: one series of conversions
// runs twice, once as it comes and once with everything remembered forgotten
// before each step (the last message kept, so that repeats are suppressed
// alike). Results, value bits and messages must agree at every step, while
// the alias table is absent, after it appears, and after more lines change
// definitions under texts remembered before.
TEST_F(ConvertTest, RememberedResolutionsMatchFreshParses) {
    const char *const units[] = {
        "", "k", "MEG", "m", "Ohm", "kOhm", "MEGOHM", "DEGF", "KDEGF", "/DEGF", "DEGF2", "TF", "ONE",
        "HZ", "/KHZ", "MIL", "INCH2", "X", "KX", "/X-X", "LOOP", "E", "KE", "Z", "/Z", "Y", "DEGC",
        "KDEGC", "0.5DEGC", "SECOND0", "SECOND1001", "METER/SECOND2", "OHM:junk", "1000KMETER"};
    const char *const numbers[] = {"0",    "-0",  "1",         "-1",     "32",        "-32",
                                   "212",  "4.7", "1e-310",    "5e-324", "1.5e308",   "-2.5e-3",
                                   "0.1",  "9007199254740993", "123456789012345678901234567890"};
    const char *const before = "OHM DIMENSIONLESS\nDEGF 0.5555555556DEGC\nTF 0.5DEGC\nONE 1DEGC\n"
                               "HZ /SECOND\nINCH 0.0254METER\nMIL 0.001INCH\nLOOP LOOP\nE /\n"
                               "Z 0METER\nX 2METER\n";
    const char *const later = "OHM 2DIMENSIONLESS\nX 3DEGC\nY /HZ\nTF DEGF\n";
    struct Step {
        std::string quantity, from, to;
        double value;
        bool fromDouble;
    };
    std::string last;   // the last message output
    auto run = [&last](const Step &s) {
        test::unitMessages().clear();
        double out = -1;
        int ok = 0;
        if (s.fromDouble) {
            ok = unitConvert(s.value, s.from.c_str(), &out, s.to.c_str());
        } else {
            UnitNumber number;
            char unit[41];
            ok = unitSplitQuantityDigits(s.quantity.c_str(), &number, unit) &&
                 unitConvertNumber(number, unit, &out, s.to.c_str());
        }
        char bits[40];
        std::snprintf(bits, sizeof bits, "%d %a", ok, out);
        std::string result = bits;
        for (const std::string &m : test::unitMessages()) {
            result += " | " + m;
            last = m;
        }
        return result;
    };
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        std::vector<Step> steps(120);
        for (Step &s : steps) {
            s.from = units[pick(sizeof units / sizeof *units)];
            s.quantity = std::string(numbers[pick(sizeof numbers / sizeof *numbers)]) + (pick(2) ? " " : "") + s.from;
            s.to = pick(3) ? "Ohm" : units[pick(sizeof units / sizeof *units)];
            s.value = std::strtod(numbers[pick(sizeof numbers / sizeof *numbers)], nullptr);
            s.fromDouble = pick(3) == 0;
        }
        std::vector<std::string> results[2];
        for (int fresh = 0; fresh < 2; ++fresh) {
            unitAliasesResetForTests();
            unitResetForTests();
            unitSetOutputHook(test::captureUnitMessage);
            last.clear();
            for (std::size_t i = 0; i < steps.size(); ++i) {
                if (i == 20) readAliasLines(before);
                if (i == 70) readAliasLines(later);
                if (fresh) {
                    unitResetForTests();
                    unitSetOutputHook([](const char *) { return 0; });
                    unitSetItems(last.c_str(), nullptr);
                    unitReport("%s");
                    unitSetOutputHook(test::captureUnitMessage);
                }
                results[fresh].push_back(run(steps[i]));
            }
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            EXPECT_EQ(results[0][i], results[1][i])
                << "seed " << seed << " step " << i << ": "
                << (s.fromDouble ? std::to_string(s.value) + " " + s.from : s.quantity) << " -> " << s.to;
        }
    }
}

// Many targets in turn, each converted to from two sources: remembered
// texts keep being replaced, and each result must still be its own.
TEST_F(ConvertTest, ManyTargetsInTurnKeepTheirOwnResults) {
    int wrong = 0;
    for (int round = 0; round < 2; ++round) {
        for (int n = 1; n <= 400; ++n) {
            std::string target = std::to_string(n) + "DIMENSIONLESS";
            UnitNumber number;
            std::string quantity = std::to_string(n);
            ASSERT_EQ(unitSplitQuantityDigits(quantity.c_str(), &number, nullptr), 1);
            double k = -1, meg = -1;
            EXPECT_EQ(unitConvertNumber(number, "K", &k, target.c_str()), 1);
            EXPECT_EQ(unitConvertNumber(number, "MEG", &meg, target.c_str()), 1);
            if ((k != 1000 || meg != 1e6) && ++wrong <= 5) {
                ADD_FAILURE() << n << " -> " << target << ": " << k << ", " << meg;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A prefix of 0 on an alias whose node divides leaves that node with a zero
// denominator: a failure, never a division by zero.
TEST_F(ConvertTest, AZeroPrefixOnADividingAliasIsNoDivisionByZero) {
    double out = -1;
    readAliasLines("HZ /SECOND\n");
    EXPECT_EQ(unitConvert(1, "/0HZ", &out, ""), 0);
    EXPECT_EQ(unitConvert(1, "0HZ", &out, ""), 1);
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(unitConvert(1, "", &out, "0HZ"), 0);
    EXPECT_EQ(messages(), "'/0HZ' does not give a finite value\n'' does not give a finite value\n");
}

// Aliases raised to powers of powers would make the exact quotient grow
// with every factor; it is bounded, and a total far past the double range
// is known to be so at once.
TEST_F(ConvertTest, AliasesRaisedToPowersOfPowersStayCheap) {
    double out = -1;
    readAliasLines("A 1.2345678901234METER9\nB A99\nC B99\n");
    EXPECT_EQ(unitConvert(1, "C", &out, ""), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(unitConvert(1, "C/C", &out, ""), 1);   // cancels exactly
    EXPECT_EQ(out, 1);
    EXPECT_EQ(messages(), "'C' does not give a finite value\n");
    test::unitMessages().clear();
    // A billion nodes are never made: past its bound a conversion fails as
    // one that ran out of memory does.
    readAliasLines("P METER1000\nQ P1000\nR Q1000\n");
    out = -1;
    EXPECT_EQ(unitConvert(1, "R", &out, ""), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(messages(), "Unable to allocate memory\n");
    EXPECT_EQ(unitConvert(1, "P1000", &out, ""), 1);   // a million nodes still work
    EXPECT_EQ(out, 1);
}

// Aliases of 32 significant digits raised to high powers: the exact
// quotient keeps every digit (powers of ten apart from the mantissas), so
// factors that cancel give exactly 1 and the rest is rounded once, the same
// on every target.
TEST_F(ConvertTest, LongMantissasToHighPowersStayExact) {
    readAliasLines("XA 1.2345678901234567890123456789012METER\n"
                   "XB 9.8765432109876543210987654321098METER\n"
                   "XD 1.2345678901234567890123456789012SECOND\n");
    struct Case {
        const char *from, *to;
        double expected;
    } cases[] = {
        {"XD400/XD400", "", 1.0},
        {"XA1000", "", 0x1.01190eb053d83p+304},
        {"XA1000", "XA999", 1.2345678901234567890123456789012},
        {"XB300/XA900", "", 0x1.83078b201b86ap+717},
        {"XA1000/XD1000", "", 1.0},   // the same mantissa in another alias
    };
    for (const Case &c : cases) {
        double out = -1;
        EXPECT_EQ(unitConvert(1, c.from, &out, c.to), 1) << c.from;
        EXPECT_EQ(out, c.expected) << c.from;
        double plain = -1;
        EXPECT_EQ(unitConvertPlain(nullptr, 1, c.from, &plain, c.to), 1) << c.from;
        EXPECT_EQ(plain, c.expected) << c.from;
    }
    EXPECT_EQ(messages(), "");
}

// The compiled resolution against node lists: every unit text of a table
// (aliases of aliases, prefixes on aliases, temperatures, failures of every
// kind) and every number converts to the same bits with the same messages
// both ways.
TEST_F(ConvertTest, CompiledResolutionMatchesNodeLists) {
    readAliasLines("OHM DIMENSIONLESS\nDEGF 0.5555555556DEGC\nTF 0.5DEGC\nONE 1DEGC\n"
                   "HZ /SECOND\nINCH 0.0254METER\nMIL 0.001INCH\nLOOP LOOP\nE /\n"
                   "Z 0METER\nX 2METER\nY /HZ2\nW MIL3/KHZ-Y\nDEEP W2-MIL/INCH\nBAD METER/NOPE\n"
                   "PING PONG\nPONG KPING\nBIG 12345678901234567890123456789METER\n");
    const char *const units[] = {
        "", "k", "MEG", "m", "Ohm", "kOhm", "MEGOHM", "DEGF", "KDEGF", "/DEGF", "DEGF2", "TF", "ONE",
        "HZ", "/KHZ", "MIL", "INCH2", "X", "KX", "/X-X", "LOOP", "E", "KE", "Z", "/Z", "Y", "KY",
        "W", "DEEP3", "/DEEP-W", "BAD", "KBAD", "PING", "BIG2/BIG", "BIG/KBIG", "DEGC", "KDEGC",
        "0.5DEGC", "SECOND0", "SECOND1001", "METER/SECOND2", "OHM:junk", "1000KMETER", "NOPE"};
    const char *const numbers[] = {"0", "-0", "1", "-1", "32", "212", "4.7", "1e-310", "1.5e308",
                                   "-2.5e-3", "0.1", "9007199254740993", "123456789012345678901234567890"};
    std::string last;
    // Both ways start from the same last message.
    auto run = [&last](bool plain, const std::string &quantity, const char *to) {
        return test::convertOutcome(plain, quantity, to, last.c_str());
    };
    for (int pass = 0; pass < 2; ++pass) {   // the second finds everything compiled
        for (const char *from : units) {
            for (const char *to : {"Ohm", "DEGF", "KHZ", "LOOP"}) {
                for (const char *n : numbers) {
                    std::string quantity = std::string(n) + " " + from;
                    std::string fast = run(false, quantity, to);
                    std::string plain = run(true, quantity, to);
                    EXPECT_EQ(fast, plain) << quantity << " -> " << to;
                    if (!test::unitMessages().empty()) last = test::unitMessages().back();
                }
            }
        }
    }
    // The generator's alias chains as well.
    readAliasLines(differential::aliasFile());
    differential::Generator generator(99, true);
    for (int i = 0; i < 2000; ++i) {
        differential::Case c = generator.next();
        std::string fast = run(false, c.quantity, c.to.c_str());
        EXPECT_EQ(fast, run(true, c.quantity, c.to.c_str())) << c.quantity << " -> " << c.to;
    }
}

TEST_F(ConvertTest, AliasesReadLaterTakeEffect) {
    double out = -1;
    EXPECT_EQ(unitConvert(1, "X", &out, ""), 0);
    readAliasLines("X 2METER\n");
    EXPECT_EQ(unitConvert(1, "X", &out, ""), 1);
    EXPECT_EQ(out, 2);
    readAliasLines("X 3METER\n");             // the last definition wins
    EXPECT_EQ(unitConvert(1, "X", &out, ""), 1);
    EXPECT_EQ(out, 3);
    unitAliasesResetForTests();
    unitReadAliases(nullptr);
    out = -1;
    EXPECT_EQ(unitConvert(1, "X", &out, ""), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(messages(), "unit specifier 'X' not found in UNITS environment\n");
}

TEST_F(ConvertTest, AFailedParseFailsTheConversion) {
    struct Case {
        const char *from, *to, *message;
    } cases[] = {
        {"OHM", nullptr, "unit specifier 'OHM' not found in UNITS environment\n"},
        {"METER", "Ohm", "unit specifier 'OHM' not found in UNITS environment\n"},
        {"1000KMETER", "", "unit specifier '1000KMETER' not found in UNITS environment\n"},
    };
    for (const Case &c : cases) {
        unitResetForTests();
        unitSetOutputHook(test::captureUnitMessage);
        test::unitMessages().clear();
        double out = -1;
        EXPECT_EQ(unitConvert(1, c.from, &out, c.to), 0) << c.from;
        EXPECT_EQ(out, -1) << c.from;
        EXPECT_EQ(messages(), c.message);
    }
}

TEST_F(ConvertTest, OutOfMemoryFailsWithAMessage) {
    // Let allocations fail from the first, second, ... one on (a single
    // failure is absorbed by the allocator's retry) until the conversion
    // gets through. Node lists need a node per factor; the fast path needs
    // the heap only for totals past 64 bits (here a square of 37 digits).
    const char *const big = "1234567890123456789012345678901234567METER2";
    struct Case {
        bool plain;
        const char *from, *to;
        long allocations;   // at least
    } cases[] = {
        {true, "KMETER/SECOND2", "METER", 4},
        {false, big, "METER", 2},
        {true, big, "METER", 2},
    };
    for (const Case &c : cases) {
        unitResetForTests();
        double expected = -1;
        ASSERT_EQ(unitConvertPlain(nullptr, 3, c.from, &expected, c.to), 1);
        bool done = false;
        for (long nth = 1; nth < 20 && !done; ++nth) {
            unitResetForTests();
            unitSetOutputHook(test::captureUnitMessage);
            test::unitMessages().clear();
            plat::faultArm(plat::Fault::Alloc, nth, true);
            double out = -1;
            int ok = c.plain ? unitConvertPlain(nullptr, 3, c.from, &out, c.to)
                             : unitConvert(3, c.from, &out, c.to);
            plat::faultReset();
            if (ok) {
                EXPECT_EQ(out, expected) << c.from;
                EXPECT_GE(nth, c.allocations) << c.from;
                done = true;
                continue;
            }
            EXPECT_EQ(out, -1);
            EXPECT_EQ(messages(), "Unable to allocate memory\n") << c.from << " " << nth;
        }
        EXPECT_TRUE(done) << c.from << ": the conversion never succeeded";
    }
}

TEST_F(ConvertTest, ReportsCutMessagesAndSuppressesRepeats) {
    unitReport(nullptr);
    unitSetItems("A", nullptr);
    unitReport("one %s");
    unitSetItems("A", nullptr);
    unitReport("one %s");             // identical: not output
    unitReport("two [%s] [%s]");      // the items were cleared by the last report
    unitSetItems("A", "B");
    unitReport("one %s");
    unitSetItems(nullptr, "B");
    unitReport("%s-%s");

    std::string longItem(100, 'z');
    unitSetItems(longItem.c_str(), nullptr);
    unitReport("long %s");
    // Differs only past the cut, so it is the same message.
    std::string longerItem = longItem + "tail";
    unitSetItems(longerItem.c_str(), nullptr);
    unitReport("long %s");
    EXPECT_EQ(messages(), "one A\ntwo [] []\none A\n-B\nlong " + std::string(75, 'z') + "\n");
}

TEST(UnitReporter, DefaultHookWritesToStandardError) {
    unitResetForTests();
    EXPECT_EQ(unitGetOutputHook(), nullptr);
    test::CaptureStreams streams;
    unitSetItems("x y", nullptr);
    unitReport("'%s' is not a number");
    unitSetItems("x y", nullptr);
    unitReport("'%s' is not a number");
    unitReport("plain");
    EXPECT_EQ(streams.err(), "'x y' is not a number\nplain\n");
    EXPECT_EQ(streams.out(), "");
    EXPECT_EQ(unitGetOutputHook(), &unitDefaultOutputHook);
    unitResetForTests();
}

}  // namespace
}  // namespace vexmks
