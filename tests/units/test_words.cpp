// Unit words: base units, prefixes and exponents (no UNITS aliases here).
#include <cstring>
#include <string>

#include "support/testsupport.h"
#include "units/unit_test_support.h"
#include "units/words.h"

namespace vexmks {
namespace {

using test::describeList;
using WordsTest = test::UnitCoreTest;

// The result is how many characters the prefix takes, and the factor comes back through the
// pointer. The longest reading wins, so "MEGMETER" takes 3 letters for 1e6 and not one "M" for
// 0.001. An "E" without digits ends the number ("12E" takes 2), and "0X1" is not read as
// hexadecimal but as a plain 0 of length 1.
TEST(UnitPrefixFactor, ReadsNumbersMegAndLetters) {
    struct Case {
        const char *word;
        int length;
        double factor;
    } cases[] = {
        {"MEGMETER", 3, 1e6}, {"MEG", 3, 1e6},   {"ME", 1, 0.001},   {"KOHM", 1, 1000},
        {"C", 1, 0.01},       {"U", 1, 1e-6},    {"N", 1, 1e-9},     {"P", 1, 1e-12},
        {"F", 1, 1e-15},      {"G", 1, 1e9},     {"T", 1, 1e12},     {"2.5E3GRAM", 5, 2500},
        {".5X", 2, 0.5},      {"12E", 2, 12},    {"1E-2M", 4, 0.01}, {"0X1", 1, 0},
    };
    for (const Case &c : cases) {
        // No case expects -1, so a call that forgets to write the factor shows up.
        double factor = -1;
        EXPECT_EQ(unitPrefixFactor(c.word, &factor), c.length) << c.word;
        EXPECT_EQ(factor, c.factor) << c.word;
    }
    // These words have no prefix: lower case, a sign, a leading space and a point without digits
    // are refused. The length is then 0 and the factor stays untouched.
    for (const char *word : {"", ".", ".E3", "RADIAN", "k", "-1", " 1", "A", "Z"}) {
        double factor = -1;
        EXPECT_EQ(unitPrefixFactor(word, &factor), 0) << word;
        EXPECT_EQ(factor, -1) << word;
    }
}

// An exponent gives repeated nodes, not a power in the factor: "SECOND2" makes two SECOND nodes.
// Prefix and base factor multiply, so KGRAM is 1000 * 0.001 = 1.
TEST_F(WordsTest, ResolvesBaseUnitsPrefixesAndExponents) {
    struct Case {
        char side;
        const char *word, *nodes;
    } cases[] = {
        {'N', "METER", "N METER 1"},
        {'D', "METER", "D METER 1"},
        {'N', "GRAM", "N GRAM 0.001"},
        {'N', "KGRAM", "N GRAM 1"},
        {'N', "SECOND2", "N SECOND 1, N SECOND 1"},
        {'D', "SECOND2", "D SECOND 1, D SECOND 1"},
        {'N', "SECOND2X", "N SECOND 1, N SECOND 1"},    // the rest after the digits is lost
        {'N', "SECOND01", "N SECOND 1"},
        {'N', "KMETER", "N METER 1000"},
        {'N', "MMETER", "N METER 0.001"},
        {'N', "MEGMETER", "N METER 1000000"},
        {'N', "MEG", "N DIMENSIONLESS 1000000"},
        {'N', "K", "N DIMENSIONLESS 1000"},
        {'N', "K2", "N DIMENSIONLESS 1000, N DIMENSIONLESS 1000"},
        {'N', "1000", "N DIMENSIONLESS 1000"},
        {'N', "2.5E3GRAM", "N GRAM 2.5"},
        {'N', "4.5METER2", "N METER 4.5, N METER 4.5"},   // the leading number is no exponent
        {'N', "1E2", "N DIMENSIONLESS 100"},
        {'D', "USECOND", "D SECOND 9.9999999999999995e-07"},
    };
    for (const Case &c : cases) {
        // The table holds string literals, so each word is copied into a writable buffer; a new
        // case must fit in UNIT_WORD_MAX characters.
        char word[UNIT_WORD_MAX + 1];
        std::strcpy(word, c.word);
        UnitNode *list = nullptr;
        EXPECT_EQ(unitResolveWord(c.side, word, &list), 1) << c.word;
        EXPECT_EQ(describeList(list), c.nodes) << c.word;
        unitFreeList(list);
    }
    // Checked once after the loop, since the messages of all cases collect there: a word that
    // resolves reports nothing.
    EXPECT_EQ(messages(), "");
}

TEST_F(WordsTest, NodesNameTheBaseUnitTable) {
    char word[] = "KCOULOMB";
    UnitNode *list = nullptr;
    ASSERT_EQ(unitResolveWord('N', word, &list), 1);
    // This compares pointers, not text: the node must point at the table's own name. It also ties
    // the test to entry 5 of the table.
    EXPECT_EQ(list->name, unitBaseUnits[5].name);
    unitFreeList(list);
}

TEST_F(WordsTest, ExponentsGoUpToAThousand) {
    char word[] = "SECOND1000";
    UnitNode *list = nullptr;
    ASSERT_EQ(unitResolveWord('D', word, &list), 1);
    int count = 0;
    // The exponent 1000 is the largest accepted, and it gives one node for each power, all on the
    // side asked for.
    for (UnitNode *n = list; n; n = n->next, ++count) EXPECT_EQ(n->side, 'D');
    EXPECT_EQ(count, 1000);
    unitFreeList(list);
}

TEST_F(WordsTest, UnknownWordsAreNotFound) {
    struct Case {
        const char *word, *named;
    } cases[] = {
        {"OHM", "OHM"},
        {"KOHM", "KOHM"},
        {"SECOND0", "SECOND0"},         // only zeros: looked up as a whole word
        {"SECOND00", "SECOND00"},
        {"SECOND1001", "SECOND1001"},   // the exponent limit names the word as it came
        {"SECOND99999999999999999999", "SECOND99999999999999999999"},
        {"OHM2", "OHM"},                // later messages name it without exponent
        {"1000KMETER", "1000KMETER"},   // no second prefix after a number
        {"KKMETER", "KKMETER"},
        {"METERS", "METERS"},
        {"K METER", "K METER"},
        {".", "."},
        {"XMETER", "XMETER"},
    };
    for (const Case &c : cases) {
        // Each case starts from a reset core, so that a message left from the case before cannot
        // affect this one. The hook is set again after the reset.
        unitResetForTests();
        unitSetOutputHook(test::captureUnitMessage);
        test::unitMessages().clear();
        char word[UNIT_WORD_MAX + 1];
        std::strcpy(word, c.word);
        UnitNode *list = nullptr;
        EXPECT_EQ(unitResolveWord('N', word, &list), 0) << c.word;
        // A failed word leaves the list null, so there is nothing to free here.
        EXPECT_EQ(list, nullptr) << c.word;
        EXPECT_EQ(messages(),
                  "unit specifier '" + std::string(c.named) + "' not found in UNITS environment\n");
    }
}

TEST_F(WordsTest, AppendedCopiesKeepOrderAndFlipOnTheDenominator) {
    UnitNode *source = nullptr;
    ASSERT_EQ(unitParseExpr("KMETER/SECOND", &source), 1);
    UnitNode *target = nullptr;
    ASSERT_EQ(unitParseExpr("GRAM", &target), 1);
    // With 'N' the copies keep their sides; with 'D' each side is swapped, so METER goes to D and
    // SECOND to N. The factors are not inverted, and new nodes go behind those already in the
    // target.
    EXPECT_EQ(unitAppendCopies(source, &target, 'N'), 1);
    EXPECT_EQ(unitAppendCopies(source, &target, 'D'), 1);
    EXPECT_EQ(describeList(target),
              "N GRAM 0.001, N METER 1000, D SECOND 1, D METER 1000, N SECOND 1");
    // The source is unchanged and shares no nodes with the target, which is why both lists are
    // freed.
    EXPECT_EQ(describeList(source), "N METER 1000, D SECOND 1");
    unitFreeList(source);
    unitFreeList(target);
}

}  // namespace
}  // namespace vexmks
