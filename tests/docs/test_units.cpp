// The UNITS guide's claims: conversions through the example UNITS file, the
// unit core's messages, and quantities converted to Ohm with the example
// installation's aliases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/normalize.h"
#include "doctext.h"
#include "units/aliases.h"
#include "units/convert.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

namespace vexmks {
namespace {

// Loads the aliases of a UNITS file as the library does once it has
// opened the file by its type.
void loadAliasesFrom(const std::string &path) {
    unitAliasesResetForTests();
    unitResetForTests();
    std::FILE *file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(unitReadAliases(file), 1);
    std::fclose(file);
}

void loadAliases(const std::string &relative) {
    loadAliasesFrom(test::sourcePath(relative));
}

void expectClose(double actual, const std::string &expected) {
    double want = std::strtod(expected.c_str(), nullptr);
    EXPECT_NEAR(actual, want, std::fabs(want) * 1e-9 + 1e-300) << "expected " << expected;
}

class DocUnits : public ::testing::Test {
protected:
    void TearDown() override { test::resetLibrary(); }
};

TEST_F(DocUnits, Conversions) {
    loadAliases("docs/examples/units/UNITS");
    std::vector<test::DocCase> cases = test::docCases("units-convert");
    ASSERT_FALSE(cases.empty());
    for (const test::DocCase &c : cases) {
        SCOPED_TRACE(c.doc + ":" + std::to_string(c.line) + " " + c.cells[1] + " -> " + c.cells[2]);
        ASSERT_GE(c.cells.size(), 4u);
        double out = 0;
        test::CaptureStreams capture;
        int ok = unitConvert(std::strtod(c.cells[0].c_str(), nullptr), c.cells[1].c_str(), &out,
                             c.cells[2].c_str());
        EXPECT_EQ(capture.err(), "");
        ASSERT_EQ(ok, 1);
        expectClose(out, c.cells[3]);
    }
}

TEST_F(DocUnits, Messages) {
    std::vector<test::DocCase> cases = test::docCases("units-message");
    ASSERT_FALSE(cases.empty());
    for (const test::DocCase &c : cases) {
        SCOPED_TRACE(c.doc + ":" + std::to_string(c.line) + " " + c.cells[0]);
        ASSERT_GE(c.cells.size(), 2u);
        loadAliases("docs/examples/units/UNITS");
        test::CaptureStreams capture;
        double out = 0;
        EXPECT_EQ(normalizeUnit(c.cells[0].c_str(), &out, nullptr) != 0 ? 1 : 0, 0);
        EXPECT_EQ(capture.err(), c.cells[1].empty() ? "" : c.cells[1] + "\n");
    }
}

// Each row of the table: the quantity, the unit text it leaves, its value.
void expectQuantitiesInOhm(const char *kind) {
    std::vector<test::DocCase> cases = test::docCases(kind);
    ASSERT_FALSE(cases.empty());
    for (const test::DocCase &c : cases) {
        SCOPED_TRACE(c.doc + ":" + std::to_string(c.line) + " " + c.cells[0]);
        ASSERT_GE(c.cells.size(), 3u);
        double value = 0;
        char unit[64] = "";
        test::CaptureStreams capture;
        ASSERT_EQ(normalizeUnit(c.cells[0].c_str(), &value, unit), 1) << capture.err();
        EXPECT_EQ(unit, c.cells[1]);
        expectClose(value, c.cells[2]);
    }
}

TEST_F(DocUnits, QuantitiesInOhm) {
    loadAliases("examples/install/share/local/pcb/UNITS");
    expectQuantitiesInOhm("units-ohm");
}

// Aliases are found whatever the case of the word: a mega alias named
// MOHM takes "mOhm" as well.
TEST_F(DocUnits, AliasesIgnoreCase) {
    loadAliases("docs/examples/units/megohm/UNITS");
    expectQuantitiesInOhm("units-case");
}

// OHM is an alias: with a UNITS file that lacks it, even a plain number
// fails.
TEST_F(DocUnits, WithoutOhmNothingConverts) {
    test::TempDir dir;
    loadAliasesFrom(dir.write("UNITS", "INCH 0.0254METER\n"));
    for (const char *text : {"12", "10k", "1 INCH"}) {
        SCOPED_TRACE(text);
        unitResetForTests();
        double value = -1;
        test::CaptureStreams capture;
        EXPECT_EQ(normalizeUnit(text, &value, nullptr), 0);
        EXPECT_EQ(value, 0.0);
        EXPECT_EQ(capture.err(), "unit specifier 'OHM' not found in UNITS environment\n");
    }
}

}  // namespace
}  // namespace vexmks
