// test_hostile_inputs.cpp - the hostile-inputs table: oversized lines,
// names, word counts and paths, NUL bytes, lone carriage returns and bytes
// of 0x80 and above in every file the library reads, a hundred thousand
// variables, source chains to the depth limit, extreme exponents and
// numbers. Each input has one clear outcome, stated in its row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/normalize.h"
#include "support/envrun.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "env/extensions.h"
#include "env/runner.h"
#include "env/source.h"
#include "env/store.h"
#include "env/tokenizer.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "path/glob.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"
#include "reliability.h"
#include "units/aliases.h"
#include "units/convert.h"

namespace vexmks {
namespace {

using test::CaptureStreams;
using test::readFile;
using test::TempDir;

std::string repeat(const std::string &word, int times, const char *separator = " ") {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i ? separator : "") + word;
    return text;
}

using test::resetEnvLanguage;

std::string valueOf(const char *name) {
    const char *value = envGetVar(name);
    return value ? value : "<undefined>";
}

// ---- environment files ----------------------------------------------------------

struct EnvRow {
    const char *what;
    std::string text;        // the file
    int result;              // of envRunFile
    std::string x;           // the value of x afterwards
    std::string y;           // the value of y afterwards
    const char *message;     // a text standard error holds ("" for none at all)
};

class HostileEnvFiles : public ::testing::Test {
protected:
    void SetUp() override { resetEnvLanguage(); }
    void TearDown() override { resetEnvLanguage(); }
    TempDir dir;
};

TEST_F(HostileEnvFiles, Table) {
    const std::string longName(300, 'n');
    const std::string tail(815, 'T');
    const std::string longPath = dir.path() + "/" + std::string(1100, 'p');
    const EnvRow rows[] = {
        // A physical line is read 8191 bytes at a time: the rest of a longer
        // line is read as a line of its own (here an unknown command).
        {"line of 9006 bytes", "set x " + std::string(8185, 'L') + tail + "\nset y after\n", 0,
         std::string(8185, 'L'), "after", ""},
        {"name of 300 characters", "set " + longName + " v\nset x ok\n", 0, "ok", "<undefined>",
         "Variable name too long"},
        {"name of 255 characters", "set " + std::string(255, 'n') + " v\nset x ok\n", 0, "ok",
         "<undefined>", ""},
        {"513 words", "set x " + repeat("w", 511) + "\nset y after\n", -1, "<undefined>",
         "<undefined>", "Too many words in command"},
        {"512 words", "set x " + repeat("w", 510) + "\n", 0, repeat("w", 510), "<undefined>", ""},
        {"path of 1100 characters", "source " + longPath + "\nset x ok\n", 0, "ok", "<undefined>",
         "Can't open environment file: "},
        // A NUL ends the line's text; the next line is read as usual.
        {"NUL byte", std::string("set x a\0b\nset y c\n", 18), 0, "a", "c", ""},
        // A lone carriage return is a blank, not a line end.
        {"lone carriage return", "set x a\rset y b\n", 0, "a set y b", "<undefined>", ""},
        {"carriage return before the line feed", "set x a\r\nset y b\r\n", 0, "a", "b", ""},
        // Bytes of 0x80 and above are refused by the tokenizer, and the file
        // stops at the parse error.
        {"bytes of 0x80 and above", "set x \xE9\xFF\x80\nset y after\n", -1, "<undefined>",
         "<undefined>", "Invalid character"},
    };
    for (const EnvRow &row : rows) {
        SCOPED_TRACE(row.what);
        resetEnvLanguage();
        const std::string path = dir.write("f.env", row.text);
        CaptureStreams capture;
        const int rc = envRunFile(path.c_str());
        const std::string err = capture.err();
        EXPECT_EQ(row.result, rc);
        EXPECT_EQ(row.x, valueOf("x"));
        EXPECT_EQ(row.y, valueOf("y"));
        if (*row.message) {
            EXPECT_NE(std::string::npos, err.find(row.message)) << err.substr(0, 300);
        } else {
            EXPECT_EQ("", err.substr(0, 300));
        }
        EXPECT_EQ(0, envDepth());
    }
}

TEST_F(HostileEnvFiles, SourceChainsStopAtTheDepthLimit) {
    // Each file sets x to its number and sources the next one: the file of
    // depth 32 runs, the 33rd is refused.
    for (int i = 0; i <= 40; ++i)
        dir.write("c" + std::to_string(i) + ".env",
                  "set x " + std::to_string(i) + "\nsource " + dir.path() + "/c" +
                      std::to_string(i + 1) + ".env\n");
    CaptureStreams capture;
    EXPECT_EQ(0, envRunFile(dir.file("c0.env").c_str()));
    EXPECT_EQ(std::to_string(ENV_MAX_FILE_DEPTH), valueOf("x"));
    EXPECT_EQ("Script/Source files nested too deeply\n", capture.err());
    EXPECT_EQ(0, envDepth());
}

TEST_F(HostileEnvFiles, AHundredThousandVariables) {
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(0, envSetVar(("v" + std::to_string(i)).c_str(), std::to_string(i * 7).c_str()));
    for (int i = 0; i < 100000; i += 997)
        EXPECT_EQ(std::to_string(i * 7), valueOf(("V" + std::to_string(i)).c_str()));
    // The file language still works beside them.
    CaptureStreams capture;
    EXPECT_EQ(0, envRunFile(dir.write("f.env", "set x $v99999\n").c_str()));
    EXPECT_EQ("699993", valueOf("x"));
}


// ---- the catalogue fileops.txt ----------------------------------------------------

struct CatalogueRow {
    const char *what;
    std::string text;
    const char *extOfA;      // the EXT of type A ("<none>": A has no entry)
    std::size_t msgOfA;      // the length of A's MSG
    const char *extOfB;
    const char *message;     // what standard error holds
};

class HostileCatalogue : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        fopsCatalogueResetForTests();
        envStoreResetForTests();
        fopsClearError();
    }
    std::string ext(const char *type, std::size_t *msgLength = nullptr) {
        FopsEntry entry;
        if (fopsBuildEntry(type, nullptr, &entry, area) != 0) return "<none>";
        if (msgLength) *msgLength = entry.msg ? std::strlen(entry.msg) : 0;
        return entry.ext ? entry.ext : "<null>";
    }
    TempDir dir;
    char area[kFopsStringArea];
};

TEST_F(HostileCatalogue, Table) {
    const CatalogueRow rows[] = {
        {"NUL byte in a value", std::string("A:EXT=x\0y:NOEXP\nB:EXT=b\n", 24), "x", 0, "b", ""},
        // A lone carriage return is dropped, so the next record joins this one.
        {"lone carriage return", "A:EXT=x\rB:EXT=b\n", "xB", 0, "<none>", ""},
        {"carriage return before the line feed", "A:EXT=x\r\nB:EXT=b\r\n", "x", 0, "b", ""},
        {"bytes of 0x80 and above", "A:EXT=\xE9\xFF:MSG=\x80\nB:EXT=b\n", "\xE9\xFF", 1, "b", ""},
        // A record is kept up to 1024 characters, with a message.
        {"record of 2000 characters", "A:EXT=x:MSG=" + std::string(2000, 'm') + "\nB:EXT=b\n",
         "x", 1012, "b", "fileops.txt entry too long A"},
        {"line of 9000 characters", "A:EXT=x:MSG=" + std::string(9000, 'm') + "\nB:EXT=b\n", "x",
         1012, "b", "fileops.txt entry too long A"},
        {"type name of 300 characters", std::string(300, 'A') + ":EXT=z\nA:EXT=x\nB:EXT=b\n", "x",
         0, "b", ""},
    };
    for (const CatalogueRow &row : rows) {
        SCOPED_TRACE(row.what);
        reset();
        dir.write("fileops.txt", row.text);
        envSetVar("ZRSPATH", dir.path().c_str());
        CaptureStreams capture;
        EXPECT_EQ(1, fopsLoadCatalogue());
        std::size_t msgLength = 0;
        EXPECT_EQ(row.extOfA, ext("A", &msgLength));
        EXPECT_EQ(row.msgOfA, msgLength);
        EXPECT_EQ(row.extOfB, ext("B"));
        const std::string err = capture.err();
        if (*row.message) {
            EXPECT_NE(std::string::npos, err.find(row.message)) << err;
        } else {
            EXPECT_EQ("", err);
        }
    }
}

// ---- the UNITS file and conversions -------------------------------------------------

class HostileUnits : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        unitAliasesResetForTests();
        unitResetForTests();
    }
    // Reads content as the UNITS file.
    void read(const std::string &content) {
        reset();
        std::FILE *stream = std::fopen(dir.write("UNITS", content).c_str(), "r");
        ASSERT_NE(nullptr, stream);
        EXPECT_EQ(1, unitReadAliases(stream));
        std::fclose(stream);
    }
    static double factorOf(const char *unit) {
        double value = 0.0;
        CaptureStreams quiet;
        return unitConvert(1.0, unit, &value, "") ? value : -1.0;
    }
    TempDir dir;
};

TEST_F(HostileUnits, FileTable) {
    struct Row {
        const char *what;
        std::string text;
        double aa, bb;   // the factors of AA and BB; -1 when unknown
    } rows[] = {
        {"plain", "AA 1000METER\nBB 2METER\n", 1000, 2},
        // The NUL ends the line's text for the reader.
        {"NUL byte after a definition", std::string("AA 1000METER\0x\nBB 2METER\n", 25), 1000, 2},
        {"NUL byte inside a name", std::string("A\0A 1000METER\nBB 2METER\n", 24), -1, 2},
        // A lone carriage return is a blank: BB becomes a third word.
        {"lone carriage return", "AA 1000METER\rBB 2METER\n", 1000, -1},
        {"carriage return before the line feed", "AA 1000METER\r\nBB 2METER\r\n", 1000, 2},
        // A byte of 0x80 and above is no unit letter: the definition fails
        // where it is used, as does a name holding one.
        {"byte of 0x80 and above in a definition", "AA 1000METER\xE9\nBB 2METER\n", -1, 2},
        {"line of 9000 characters", "AA 1000METER " + std::string(9000, 'z') + "\nBB 2METER\n",
         1000, 2},
        // Only the first 87 characters of a line count: a definition beyond
        // them is not seen.
        {"definition beyond 87 characters", "AA" + std::string(90, ' ') + "1000METER\nBB 2METER\n",
         -1, 2},
        // Names and definitions of more than 39 characters are skipped, not cut.
        {"name of 40 characters", std::string(40, 'A') + " 1METER\nAA 1000METER\nBB 2METER\n",
         1000, 2},
        {"definition of 40 characters", "AA 1" + std::string(36, '0') + "METER\nBB 2METER\n", -1,
         2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        read(row.text);
        EXPECT_EQ(row.aa, factorOf("AA"));
        EXPECT_EQ(row.bb, factorOf("BB"));
    }
}

TEST_F(HostileUnits, ConversionTable) {
    read(test::readFile(test::sourceDir() + "/examples/install/share/local/pcb/UNITS"));
    struct Row {
        const char *text;
        int ok;
        double value;
        const char *message;   // what reaches standard error
    } rows[] = {
        // Exponents go up to 1000.
        {"1 SECOND1000", 1, 1.0, ""},
        {"1 SECOND1001", 0, 0.0, "unit specifier 'SECOND1001' not found in UNITS environment\n"},
        // Numbers beyond the double range have no value; below it they
        // become zero.
        {"1e400", 0, 0.0, "'1e400' does not give a finite value\n"},
        {"-1e400 kOhm", 0, 0.0, "'-1e400 kOhm' does not give a finite value\n"},
        {"1e-400", 1, 0.0, ""},
        {"-0", 1, -0.0, ""},
        {"4.9e-324", 1, 4.9e-324, ""},
        {"1e-320 kOhm", 1, 1e-317, ""},
        // A unit text of more than 40 characters fails without a message.
        {"1 kOhm-kOhm-kOhm-kOhm-kOhm-kOhm-kOhm-kOhm-k", 0, 0.0, ""},
        {"1 \xB5Ohm", 0, 0.0, "unit specifier '\xB5OHM' not found in UNITS environment\n"},
        {"1 k\rOhm", 0, 0.0, "unit specifier 'K\rOHM' not found in UNITS environment\n"},
        {"inf", 0, 0.0, "'inf' is not a number\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        unitResetForTests();
        double value = -1.0;
        char unit[41];
        CaptureStreams capture;
        EXPECT_EQ(row.ok, normalizeUnit(row.text, &value, unit));
        EXPECT_EQ(row.message, capture.err());
        if (row.value == 0.0) {
            EXPECT_EQ(0.0, value);
            EXPECT_EQ(std::signbit(row.value), std::signbit(value));
        } else {
            EXPECT_DOUBLE_EQ(row.value, value);
        }
    }
}

// ---- paths -------------------------------------------------------------------------

TEST(HostilePaths, PathsLongerThan1023CharactersAreRefused) {
    TempDir dir;
    fopsCatalogueResetForTests();
    envStoreResetForTests();
    fopsClearError();
    dir.write("fileops.txt", "TEMP:NOEXP:\nDATA:NOEXP:\n");
    envSetVar("ZRSPATH", dir.path().c_str());
    ASSERT_NE(0, fopsLoadCatalogue());
    const std::string longName = dir.path() + "/" + std::string(1100, 'p');
    CaptureStreams capture;
    EXPECT_EQ(nullptr, fopsOpen("DATA", longName.c_str(), "r", nullptr));
    EXPECT_NE(0, fopsErrorCode());
    EXPECT_EQ(nullptr, fopsOpen("DATA", longName.c_str(), "wp", nullptr));
    EXPECT_NE(0, fopsErrorCode());
    int status = 0;
    EXPECT_EQ(nullptr, pathGlobOne((longName + "/*.txt").c_str(), &status));
    EXPECT_EQ(-1, status);
    EXPECT_EQ(nullptr, pathGlobOne(longName.c_str(), &status));
    EXPECT_EQ(-1, status);
    fopsCatalogueResetForTests();
    envStoreResetForTests();
    fopsClearError();
}

}  // namespace
}  // namespace vexmks
