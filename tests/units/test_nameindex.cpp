// The conversions that need no resolution: a remembered text with its
// quotient by the target kept beside it, and a text of one word served from
// the index of names by its compiled alias. Both are held to the plain
// route (node lists, nothing remembered) bit for bit.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "units/aliases.h"
#include "units/convert.h"
#include "units/nameindex.h"
#include "units/rescache.h"
#include "units/unit_test_support.h"

namespace vexmks {
namespace {

using test::readAliasLines;

using NameIndexTest = test::UnitCoreTest;

// Aliases of every kind a word can meet: plain, built on each other, with a
// name that is a prefix and another alias, empty, too deep, too large for
// the small form, failing, scaled temperatures, names with a dot.
const char *const kTable =
    "OHM DIMENSIONLESS\nDEGF 0.5555555556DEGC\nTF 0.5DEGC\nONE 1DEGC\nHZ /SECOND\nKHZ 1000HZ\n"
    "INCH 0.0254METER\nMIL 0.001INCH\nLOOP LOOP\nE /\nZ 0METER\nX 2METER\nKX 7METER\nY /HZ2\n"
    "W MIL3/KHZ-Y\nDEEP W2-MIL/INCH\nBAD METER/NOPE\nBIG 12345678901234567890123456789METER\n"
    "A.B 3SECOND\nMETER 5METER\nEMPTY /\nKEMPTY 4METER\nHUGE 1e999METER\nTINY 0.0000000001METER\n"
    "DA DEGF\nDB DA\nKZZ /\nZZ 3METER\nRAM 4METER\n";

const char *const kUnits[] = {
    "k",     "MEG",   "m",     "Ohm",  "kOhm",  "MEGOHM", "DEGF",  "KDEGF", "mDEGF", "TF",    "KTF",   "ONE",
    "KONE",  "HZ",    "KHZ",   "MKHZ", "MIL",   "UMIL",   "umil",  "X",     "KX",    "kx",    "MEGX",  "MX",
    "GX",    "TX",    "FX",    "NX",   "PX",    "CX",     "UX",    "E",     "KE",    "Z",     "KZ",    "Y",
    "KY",    "W",     "KW",    "DEEP", "KDEEP", "BIG",    "KBIG",  "A.B",   "KA.B",  "a.b",   "NOPE",  "KNOPE",
    "BAD",   "KBAD",  "LOOP",  "KLOOP", "DEGC", "KDEGC",  "METER", "KMETER", "SECOND", "K X", "X2",   "KX/X",
    "X-X",   "X:Y",   "EMPTY", "KEMPTY", "MEMPTY", "HUGE", "KHUGE", "TINY", "PTINY", "DA",   "KDB",   "Q",
    "KQ",    "MEGQ",  "K",     "MEGA",  "INCH",  "kInch", "KZZ", "ZZ",    "GRAM",  "KGRAM", "RAM", "GRAMS",
    // No unit at all: the number straight into the target.
    ""};
const char *const kNumbers[] = {"0", "-0", "1", "-1", "32", "212", "4.7", "1e-310", "1.5e308", "-2.5e-3",
                                "0.1", "9007199254740993", "123456789012345678901234567890"};

// The plain route, or the full one (fast forms included) under the lock.
std::string run(bool plain, const std::string &quantity, const char *to) {
    std::string result = test::convertOutcome(plain, quantity, to);
    test::unitMessages().clear();
    return result;
}

// The route without a lock: "" where it leaves the call to the full route.
std::string runCached(const std::string &quantity, const char *to) {
    return test::convertCachedOutcome(quantity, to);
}

// Every text of kUnits converted to to under the lock, with nothing
// remembered before each pass: enough words looked up for the index of
// names to be built, and then every alias and the target noted in it.
void warmUp(const char *to) {
    for (int pass = 0; pass < 3; ++pass) {
        unitCacheResetForTests();
        for (const char *from : kUnits) run(false, std::string("1 ") + from, to);
    }
}

struct Counts {
    int answered = 0;
    int wrong = 0;
};

// Every text and number through the route without a lock against the
// plain route: where it answers, the same bits and no message.
Counts compareCached(const char *to, std::vector<std::string> *answeredTexts) {
    Counts counts;
    for (const char *from : kUnits) {
        for (const char *n : kNumbers) {
            const std::string quantity = std::string(n) + " " + from;
            const std::string cached = runCached(quantity, to);
            if (cached.empty()) continue;
            ++counts.answered;
            if (answeredTexts) answeredTexts->push_back(from);
            const std::string plain = run(true, quantity, to);
            if (cached != plain) {
                ++counts.wrong;
                ADD_FAILURE() << quantity << " -> " << to << ": " << cached << " (plain " << plain << ")";
            }
        }
    }
    return counts;
}

bool contains(const std::vector<std::string> &texts, const char *text) {
    for (const std::string &t : texts) {
        if (t == text) return true;
    }
    return false;
}

TEST_F(NameIndexTest, RoutesWithoutResolvingMatchThePlainRoute) {
    readAliasLines(kTable);
    for (const char *to : {"Ohm", "KHZ", "MIL", "X", "DEGF"}) {
        SCOPED_TRACE(to);
        unitResetForTests();
        unitSetOutputHook(test::captureUnitMessage);
        warmUp(to);
        ASSERT_NE(unitNamesCurrent(), nullptr);
        // Remembered texts, with the quotient by the target where it has
        // the small form.
        std::vector<std::string> fromCache;
        Counts cache = compareCached(to, &fromCache);
        EXPECT_EQ(cache.wrong, 0);
        if (std::strcmp(to, "DEGF") != 0) {
            EXPECT_TRUE(contains(fromCache, "kOhm"));
            EXPECT_TRUE(contains(fromCache, "KX/X"));
            EXPECT_TRUE(contains(fromCache, ""));
        }
        // Nothing remembered: one-word texts come from the index of names.
        unitCacheResetForTests();
        std::vector<std::string> fromIndex;
        Counts index = compareCached(to, &fromIndex);
        EXPECT_EQ(index.wrong, 0);
        if (std::strcmp(to, "DEGF") == 0) {
            // A scaled temperature as the target: its offset comes after
            // the factor, which neither route takes on.
            EXPECT_EQ(index.answered, 0);
            EXPECT_EQ(cache.answered, 0);
            continue;
        }
        for (const char *word : {"X", "KX", "kx", "MEGX", "MX", "UMIL", "umil", "KHZ", "MKHZ", "DEGF", "KDEGF",
                                 "KA.B", "a.b", "KEMPTY", "KZZ", "KONE", "kInch", "KY", "TINY", "TF", "Ohm", "kOhm", "DA", "KDB", "PTINY"}) {
            EXPECT_TRUE(contains(fromIndex, word)) << word;
        }
        // Texts of more than one word, digits, base units, unknown and
        // failing words, too deep, empty, too large: the full route.
        for (const char *word : {"KX/X", "X-X", "X:Y", "X2", "K X", "METER", "KMETER", "DEGC", "Q", "KQ",
                                 "NOPE", "BAD", "KBAD", "GRAM", "KGRAM", "LOOP", "KLOOP", "E", "KE", "BIG", "KBIG", "HUGE",
                                 "k", "MEG", "EMPTY", "MEMPTY", "KHUGE", "MEGA", "K"}) {
            EXPECT_FALSE(contains(fromIndex, word)) << word;
        }
        // Under the lock the index serves too, with the full route's
        // messages where it does not.
        int differ = 0;
        for (const char *from : kUnits) {
            for (const char *n : kNumbers) {
                const std::string quantity = std::string(n) + " " + from;
                const std::string full = run(false, quantity, to);
                const std::string plain = run(true, quantity, to);
                if (full != plain && ++differ <= 5) ADD_FAILURE() << quantity << " -> " << to << ": " << full << " (plain " << plain << ")";
            }
        }
        EXPECT_EQ(differ, 0);
    }
}

// A table that changes drops the index with everything compiled: the words
// resolve under the new definitions, on every route.
TEST_F(NameIndexTest, ANewTableDropsTheIndex) {
    readAliasLines(kTable);
    warmUp("Ohm");
    ASSERT_NE(unitNamesCurrent(), nullptr);
    unitCacheResetForTests();
    EXPECT_EQ(runCached("3 KX", "Ohm"), run(true, "3 KX", "Ohm"));
    EXPECT_EQ(runCached("3 MEGX", "Ohm"), run(true, "3 MEGX", "Ohm"));
    readAliasLines("X 5METER\nKX 11SECOND\nOHM 2DIMENSIONLESS\n");
    EXPECT_EQ(unitNamesCurrent(), nullptr);
    for (const char *q : {"3 KX", "3 MEGX", "3 X", "3 UMIL"}) {
        EXPECT_EQ(runCached(q, "Ohm"), "") << q;
        EXPECT_EQ(run(false, q, "Ohm"), run(true, q, "Ohm")) << q;
    }
    warmUp("Ohm");
    unitCacheResetForTests();
    ASSERT_NE(unitNamesCurrent(), nullptr);
    for (const char *q : {"3 KX", "3 MEGX", "3 X", "3 UMIL"}) {
        EXPECT_EQ(runCached(q, "Ohm"), run(true, q, "Ohm")) << q;
    }
    unitAliasesResetForTests();
    EXPECT_EQ(unitNamesCurrent(), nullptr);
    EXPECT_EQ(runCached("3 KX", "Ohm"), "");
}

// Aliases at the limits a conversion meets only at its top: a chain of
// aliases nested as deep as may be and one deeper, and an alias whose
// copies beside its own list are more nodes than may be alive at once.
// Compiled, they stay with the full route, which gives the message.
TEST_F(NameIndexTest, AliasesAtTheLimitsStayWithTheFullRoute) {
    std::string lines = "OHM DIMENSIONLESS\nPM METER1000\nQM PM600\nNESTA 2METER\n";
    std::string name = "NESTA";
    std::vector<std::string> chain = {name};
    for (int i = 1; i < 101; ++i) {
        std::string next = "NEST" + std::string(1, static_cast<char>('A' + i / 26)) + static_cast<char>('A' + i % 26);
        lines += next + " " + chain.back() + "\n";
        chain.push_back(next);
    }
    readAliasLines(lines.c_str());
    unitSetOutputHook(test::captureUnitMessage);
    std::vector<std::string> texts = {"QM", "KQM"};
    for (int depth = 95; depth < 101; ++depth) {
        texts.push_back(chain[depth]);
        texts.push_back("K" + chain[depth]);
    }
    // Enough lookups for the index, and every text compiled and noted.
    for (int pass = 0; pass < 4; ++pass) {
        unitCacheResetForTests();
        for (int i = 0; i < 20; ++i) run(false, "1 NOSUCH", "Ohm");
        for (const std::string &t : texts) run(false, "1 " + t, "Ohm");
    }
    ASSERT_NE(unitNamesCurrent(), nullptr);
    unitCacheResetForTests();
    for (const std::string &t : texts) {
        const std::string quantity = "3 " + t;
        const std::string full = run(false, quantity, "Ohm");
        const bool fails = full.compare(0, 1, "0") == 0;
        // A chain of 98 aliases below the first parse is the deepest that
        // converts; the chain's first link is 2 METER.
        const std::size_t at = static_cast<std::size_t>(std::find(chain.begin(), chain.end(), t.substr(t[0] == 'K')) - chain.begin());
        if (t == "QM" || t == "KQM") EXPECT_TRUE(fails) << t;
        else EXPECT_EQ(fails, at >= 98) << t;
        const std::string cached = runCached(quantity, "Ohm");
        if (fails) EXPECT_EQ(cached, "") << t;
        else EXPECT_EQ(cached, full) << t;
    }
}

}  // namespace
}  // namespace vexmks
