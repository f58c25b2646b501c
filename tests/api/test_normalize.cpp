// normalizeUnit at the core level, with a UNITS file that does not define
// OHM, or with none at all: every conversion to Ohm fails, but the unit text
// and the messages show what was read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/normalize.h"
#include "env/store.h"
#include "support/testsupport.h"
#include "units/aliases.h"
#include "units/unit_test_support.h"

namespace vexmks {
namespace {

using NormalizeTest = test::UnitCoreTest;

const char *const kNoOhm = "unit specifier 'OHM' not found in UNITS environment\n";

TEST_F(NormalizeTest, WithoutAnOhmAliasEveryConversionFails) {
    struct Case {
        const char *text, *unit;
    } cases[] = {
        {"10k", "k"},
        {"4.7 M", "M"},        // handed back as written, not as "Meg"
        {"2.2m", "m"},
        {"100", ""},
        {"1e3", ""},
        {"5 kOhm", "kOhm"},
    };
    for (const Case &c : cases) {
        double value = -1;
        char unit[41];
        std::memset(unit, 'x', sizeof unit);
        EXPECT_EQ(normalizeUnit(c.text, &value, unit), 0) << c.text;
        EXPECT_EQ(value, 0.0) << c.text;
        EXPECT_STREQ(unit, c.unit) << c.text;
    }
    // Once while it stays the same; kOhm fails on its own word first.
    EXPECT_EQ(messages(),
              std::string(kNoOhm) + "unit specifier 'KOHM' not found in UNITS environment\n");
}

// Without a catalogue there is no UNITS file: each lookup of an alias tries
// to open it again and reports why it cannot.
TEST_F(NormalizeTest, WithoutAUnitsFileTheOpenErrorComesFirst) {
    unitAliasesResetForTests();
    const std::string noFile = "Fileops entry 'UNITS' not found.\n";
    double value = -1;
    char unit[41];
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(normalizeUnit("5k", &value, unit), 0);
        EXPECT_EQ(value, 0.0);
        EXPECT_STREQ(unit, "k");
    }
    EXPECT_EQ(unitAliases(), nullptr);
    // K and OHM each look for an alias; the repeat of the open error within
    // one call is suppressed.
    EXPECT_EQ(messages(), noFile + kNoOhm + noFile + kNoOhm);
}

TEST_F(NormalizeTest, TextsThatAreNotNumbersLeaveTheUnitEmpty) {
    double value = -1;
    char unit[41] = "sentinel";
    EXPECT_EQ(normalizeUnit("k10", &value, unit), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_STREQ(unit, "");
    EXPECT_EQ(messages(), "'k10' is not a number\n");
}

TEST_F(NormalizeTest, UnitTextsOfFortyCharactersAtMost) {
    double value = -1;
    char unit[41] = "sentinel";
    std::string forty(40, 'q');
    EXPECT_EQ(normalizeUnit(("1 " + forty + "r").c_str(), &value, unit), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_STREQ(unit, "");
    EXPECT_EQ(messages(), "");

    EXPECT_EQ(normalizeUnit(("1 " + forty).c_str(), &value, unit), 0);
    EXPECT_EQ(std::string(unit), forty);
    std::string message = "unit specifier '" + std::string(40, 'Q') + "' not found in UNITS environment";
    EXPECT_EQ(messages(), message.substr(0, 80) + "\n");
}

TEST_F(NormalizeTest, ABlankInsideTheUnitMakesOneWord) {
    double value = -1;
    char unit[41];
    EXPECT_EQ(normalizeUnit("5 k Ohm", &value, unit), 0);
    EXPECT_STREQ(unit, "k Ohm");
    EXPECT_EQ(messages(), "unit specifier 'K OHM' not found in UNITS environment\n");
}

TEST_F(NormalizeTest, TheUnitBufferIsOptionalTheValueIsNot) {
    double value = -1;
    EXPECT_EQ(normalizeUnit("5k", &value, nullptr), 0);
    EXPECT_EQ(value, 0.0);
    char unit[41] = "sentinel";
    EXPECT_EQ(normalizeUnit("5k", nullptr, unit), 0);
    EXPECT_STREQ(unit, "");
}

// With OHM defined as a plain number: the results, with and without a unit
// buffer, and the same again when the units have been resolved before.
TEST_F(NormalizeTest, ConvertsWithAnOhmAlias) {
    test::readAliasLines("OHM DIMENSIONLESS\nDEGF 0.5DEGC\n");
    if (HasFatalFailure()) return;
    struct Case {
        const char *text;
        double value;
        const char *unit;
    } cases[] = {
        {"4.7 M", 4.7e6, "M"},     {"10k", 1e4, "k"},       {"100", 100, ""},
        {"2.2m", 0.0022, "m"},     {"1e3", 1000, ""},       {"5 kOhm", 5000, "kOhm"},
        {"47n", 47e-9, "n"},       {"3.3MEG", 3.3e6, "MEG"}, {"9 mOhm", 0.009, "mOhm"},
        {"212 DEGF", 90, "DEGF"},  {"-1.5 Ohm", -1.5, "Ohm"},
        // Spellings the scan and the split pass over on their own ways.
        {" \t+4.7 M", 4.7e6, "M"}, {".5k  ", 500, "k"},     {"5.k", 5000, "k"},
        {"0000000000000000000000047n", 47e-9, "n"},
        {"0.000000000000000000001 kOhm", 1e-18, "kOhm"},
        {"1234567890123456789 u", 1234567890123.456789, "u"},
        {"12345678901234567890 m", 12345678901234567.89, "m"},
        {"2.5e-3   k", 2.5, "k"},   {"7 DE\nGF", -12.5, "DEGF"},
    };
    // Both rounds the same: the second finds every text remembered.
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            double value = -1;
            char unit[41];
            std::memset(unit, 'x', sizeof unit);
            EXPECT_EQ(normalizeUnit(c.text, &value, unit), 1) << c.text;
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_STREQ(unit, c.unit) << c.text;
            // Nothing after the text's terminator is written.
            const std::size_t end = std::strlen(c.unit) + 1;
            EXPECT_EQ(std::string(unit + end, sizeof unit - end), std::string(sizeof unit - end, 'x')) << c.text;
            value = -1;
            EXPECT_EQ(normalizeUnit(c.text, &value, nullptr), 1) << c.text;
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // The unit text may go back into the quantity's own buffer: it is
    // copied from the split's copy, not from the text it overwrites. (Not
    // for a number of more than 19 significant digits: the conversion reads
    // those from the text after the split.)
    for (const Case &c : cases) {
        if (std::strlen(c.text) > 19) continue;
        char text[41];
        std::snprintf(text, sizeof text, "%s", c.text);
        double value = -1;
        EXPECT_EQ(normalizeUnit(text, &value, text), 1) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_STREQ(text, c.unit) << c.text;
    }
    EXPECT_EQ(messages(), "");
}

// Where the unit layer has nothing to say it prints nothing: a catalogue
// entry for UNITS that names no file fails the open without an error text,
// and that must not come out as an empty line before the not-found message.
// Returns 0 when no message was empty and the first names OHM.
int convertWithAnUnnamedUnitsEntry() {
    test::TempDir dir;
    dir.write("text/fileops.txt", "UNITS:MSG=Unit aliases:PATH=UNITSPATH:NOEXP:\n");
    envStoreInit();
    envSetVar("ZRSPATH", dir.file("text").c_str());
    envSetVar("UNITSPATH", dir.file("text").c_str());
    unitResetForTests();
    test::unitMessages().clear();
    unitSetOutputHook(test::captureUnitMessage);
    const char *const texts[] = {"10k", "5", "1 MIL", "x", "", "1 SECOND1001", "1e400"};
    double value = -1;
    char unit[41];
    for (int round = 0; round < 2; ++round) {
        for (const char *text : texts) normalizeUnit(text, &value, unit);
    }
    int empty = 0;
    for (const std::string &m : test::unitMessages()) {
        std::fprintf(stderr, "[%s]\n", m.c_str());
        empty += m.empty();
    }
    const bool named = !test::unitMessages().empty() &&
                       test::unitMessages()[0] == "unit specifier 'OHM' not found in UNITS environment";
    return empty == 0 && named ? 0 : 1;
}

// The catalogue and the store load once per process: a child process.
TEST(NormalizeMessages, NoEmptyLineWhereNothingWasMeant) {
    EXPECT_EXIT(std::exit(convertWithAnUnnamedUnitsEntry()), ::testing::ExitedWithCode(0), "");
}

TEST_F(NormalizeTest, AnEmptyMessageIsNeverOutput) {
    unitSetItems("first", nullptr);
    unitReport("%s");
    unitSetItems("", nullptr);
    unitReport("%s");             // nothing to say
    unitReport("");
    unitSetItems("first", nullptr);
    unitReport("%s");             // still the last one output: suppressed
    EXPECT_EQ(messages(), "first\n");
}

}  // namespace
}  // namespace vexmks
