// The site's unit aliases: reading UNITS files and resolving through them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/normalize.h"
#include "core/keytable.h"
#include "core/text.h"
#include "env/store.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "units/aliases.h"
#include "units/convert.h"
#include "units/differential_cases.h"
#include "units/unit_test_support.h"
#include "units/words.h"

namespace vexmks {
namespace {

using test::describeList;

const char *const kExampleFile =
    "# resistance and length\n"
    "OHM DIMENSIONLESS\n"
    "INCH 0.0254METER\n"
    "MIL 0.001INCH\n"
    "DEGF 0.5555555556DEGC\n"
    "HZ /SECOND\n";

class AliasTest : public test::UnitCoreTest {
protected:
    void SetUp() override {
        test::UnitCoreTest::SetUp();
        unitAliasesResetForTests();
    }
    void TearDown() override {
        unitAliasesResetForTests();
        test::UnitCoreTest::TearDown();
    }

    // Reads content as a UNITS file; the result of unitReadAliases.
    int read(const std::string &content) {
        std::string path = dir_.write("UNITS", content);
        std::FILE *stream = std::fopen(path.c_str(), "r");
        EXPECT_NE(stream, nullptr) << path;
        int ok = unitReadAliases(stream);
        if (stream) std::fclose(stream);
        return ok;
    }

    static std::string definition(const char *name) {
        const char *d = unitFindAlias(name);
        return d ? d : "(none)";
    }

    static std::string resolve(char side, const char *text) {
        char word[UNIT_WORD_MAX + 1];
        std::strcpy(word, text);
        UnitNode *list = nullptr;
        std::string nodes = unitResolveWord(side, word, &list) ? describeList(list) : "(failed)";
        unitFreeList(list);
        return nodes;
    }

    test::TempDir dir_;
};

TEST_F(AliasTest, TheExampleFileResolves) {
    ASSERT_EQ(read(kExampleFile), 1);
    ASSERT_NE(unitAliases(), nullptr);
    EXPECT_EQ(unitAliases()->bucketCount, 203u);
    EXPECT_EQ(resolve('N', "KOHM"), "N DIMENSIONLESS 1000");
    EXPECT_EQ(resolve('N', "INCH"), "N METER 0.025399999999999999");
    EXPECT_EQ(resolve('D', "HZ"), "N SECOND 1");
    EXPECT_EQ(resolve('N', "KHZ"), "D SECOND 0.001");    // scales the list's total by 1000
    EXPECT_EQ(resolve('N', "HZ2"), "D SECOND 1, D SECOND 1");
    UnitNode *list = nullptr;
    char mil[] = "MIL";
    ASSERT_EQ(unitResolveWord('N', mil, &list), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_STREQ(list->name, "METER");
    EXPECT_DOUBLE_EQ(list->factor, 0.0000254);
    unitFreeList(list);
    EXPECT_EQ(messages(), "");
}

TEST_F(AliasTest, ReadsNamesDefinitionsAndComments) {
    ASSERT_EQ(read("# OHM METER\n"
                   "single\n"
                   "\n"
                   "  volt\tdimensionless  trailing words\n"
                   "Amp# x\n"
                   "twice METER\n"
                   "TWICE SECOND\n"
                   "crlf GRAM\r\n"
                   "last KMETER"),          // no final line feed
              1);
    EXPECT_EQ(definition("OHM"), "(none)");
    EXPECT_EQ(definition("#"), "(none)");
    EXPECT_EQ(definition("SINGLE"), "(none)");
    EXPECT_EQ(definition("VOLT"), "dimensionless");     // stored as written
    EXPECT_EQ(definition("volt"), "(none)");            // names are upper case
    EXPECT_EQ(definition("AMP#"), "x");
    EXPECT_EQ(definition("TWICE"), "SECOND");           // the last one wins
    EXPECT_EQ(definition("CRLF"), "GRAM");
    EXPECT_EQ(definition("LAST"), "KMETER");
    EXPECT_EQ(unitAliases()->entryCount, 5);
}

// Names are raised and hashed a chunk at a time as they are read: whatever
// their length, their bytes (small letters, bytes of 0x80 and above, a
// control character inside a name) and where they fall in the text, the
// table holds what entering each raised name in turn gives: the same
// buckets, chains in the same order, the last definition of a repeated
// name, and every name found by its own hashes, before and after the
// table's chains grow long enough for its index.
TEST_F(AliasTest, TheTableIsWhatEnteringEachRaisedNameInTurnGives) {
    const char *const pieces[] = {"a", "Z", "\xE9", "q\x01", "9", "\xFF", "m", "\x80", "_", "x"};
    for (int lines : {40, 3000}) {
        std::string content;
        std::vector<std::pair<std::string, std::string>> entered;   // raised name, definition
        for (int i = 0; i < lines; ++i) {
            const int j = i % (lines / 2);   // the second half repeats the first
            std::string name;
            for (int k = 0; k <= j % 21; ++k) name += pieces[(j + k * 7) % 10];
            name += std::to_string(j);
            std::string raised = name;
            for (char &c : raised) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            const std::string def = std::to_string(i + 1) + "METER";
            content += std::string(static_cast<std::size_t>(i % 3), ' ') + name + " " + def + "\n";
            entered.emplace_back(raised, def);
        }
        unitAliasesResetForTests();
        ASSERT_EQ(read(content), 1) << lines;

        KeyTable *reference = tblCreateEx(UNIT_ALIAS_BUCKETS, [](void *) {}, 0);
        ASSERT_NE(reference, nullptr);
        for (auto &e : entered) ASSERT_NE(tblInsert(e.first.c_str(), &e.second, reference), nullptr);
        auto listing = [](KeyTable *table, bool ofReference) {
            std::vector<std::string> out;
            std::pair<std::vector<std::string> *, bool> context{&out, ofReference};
            tblWalk(
                table,
                [](const char *key, void *value, void *ctx) {
                    auto *c = static_cast<std::pair<std::vector<std::string> *, bool> *>(ctx);
                    const std::string def = c->second ? *static_cast<std::string *>(value)
                                                      : static_cast<UnitAliasRecord *>(value)->definition;
                    c->first->push_back(std::string(key) + "=" + def);
                },
                &context);
            return out;
        };
        EXPECT_EQ(listing(unitAliases(), false), listing(reference, true)) << lines;
        EXPECT_EQ(unitAliases()->entryCount, reference->entryCount) << lines;
        EXPECT_EQ(unitAliases()->entryCount, lines / 2) << lines;
        EXPECT_EQ(unitAliases()->lookup != nullptr, lines > 1000);
        for (std::size_t i = entered.size() / 2; i < entered.size(); ++i)
            EXPECT_EQ(definition(entered[i].first.c_str()), entered[i].second) << lines << " " << i;
        tblRemove(nullptr, reference);
    }
}

// A line is one line however long: what lies past its first 87 characters
// is thrown away, so the tail of a long comment defines nothing, and a line
// whose definition reaches that far is skipped rather than cut.
TEST_F(AliasTest, LongLinesAreOneLineAndLongWordsSkipped) {
    std::string name39(39, 'N');
    std::string def39 = "1" + std::string(33, '0') + "METER";
    ASSERT_EQ(def39.size(), 39u);
    const std::string pad(87, ' ');
    std::string content =
        name39 + " " + def39 + "\n" +                        // both at the limit
        std::string(40, 'L') + " METER\n" +                  // name too long
        "LONGDEF 1" + std::string(34, '0') + "METER\n" +    // definition too long
        pad + "SPLIT METER\n" +                              // past the first 87
        "#" + std::string(90, '-') + " OHM 0.001KGRAM\n" +   // a long comment
        "CUT " + std::string(83, 'x') + "AFTER METER\n" +    // a word reaching the end
        "EDGE " + std::string(82, '1') + "\n" +              // exactly 87: not cut
        "KEEP METER " + pad + "ignored words\n" +            // both words inside the 87
        "LAST METER";
    ASSERT_EQ(read(content), 1);
    EXPECT_EQ(definition(name39.c_str()), def39);
    EXPECT_EQ(definition(std::string(40, 'L').c_str()), "(none)");
    EXPECT_EQ(definition(std::string(39, 'L').c_str()), "(none)");
    EXPECT_EQ(definition("LONGDEF"), "(none)");
    EXPECT_EQ(definition("SPLIT"), "(none)");
    EXPECT_EQ(definition("OHM"), "(none)");
    EXPECT_EQ(definition("CUT"), "(none)");
    EXPECT_EQ(definition("AFTER"), "(none)");
    EXPECT_EQ(definition("EDGE"), "(none)");                // 82 characters: too long a word
    EXPECT_EQ(definition("KEEP"), "METER");
    EXPECT_EQ(definition("LAST"), "METER");
    EXPECT_EQ(unitAliases()->entryCount, 3);
    EXPECT_EQ(messages(), "");
}

// A definition that ends right at the 87th character counts unless the line
// goes on past it (then it may have been cut there); one character shorter
// always counts. A NUL inside a line ends its words but not the line.
TEST_F(AliasTest, ADefinitionEndingAtTheLastCharacterThatCountsIsKeptOnlyWhenTheLineEndsThere) {
    const std::string at87 = "E" + std::string(81, ' ') + "METER";   // ends at 87
    const std::string at86 = "E" + std::string(80, ' ') + "METER";
    ASSERT_EQ(at87.size(), 87u);
    struct Case {
        std::string content;
        const char *definition;
    } cases[] = {
        {at87 + "\nNEXT METER", "METER"},
        {at87, "METER"},
        {at87 + " more\nNEXT METER", "(none)"},
        {at86 + " more\nNEXT METER", "METER"},
        {std::string("E") + '\0' + " METER\nNEXT METER", "(none)"},
    };
    for (const Case &c : cases) {
        unitAliasesResetForTests();
        ASSERT_EQ(read(c.content), 1);
        EXPECT_EQ(definition("E"), c.definition) << c.content.size();
        if (c.content.find("NEXT") != std::string::npos) {
            EXPECT_EQ(definition("NEXT"), "METER");
        }
    }
}

// The reader tells blanks from word characters by a table of its own; it
// must agree with the library's blank test for every byte. (Byte 26 ends a
// stream read in text mode on Windows, so it comes last.)
TEST_F(AliasTest, EveryByteSeparatesWordsAsTheBlankTestSays) {
    std::string content;
    for (int i = 1; i < 256; ++i) {
        const int c = i < 26 ? i : (i == 255 ? 26 : i + 1);
        if (c == '\n') continue;
        content += "A" + std::to_string(c) + "Z" + std::string(1, static_cast<char>(c)) + "METER\n";
    }
    ASSERT_EQ(read(content), 1);
    for (int c = 1; c < 256; ++c) {
        if (c == '\n') continue;
        std::string name = "A" + std::to_string(c) + "Z";
        EXPECT_EQ(definition(name.c_str()), textIsBlank(c) ? "METER" : "(none)") << c;
    }
}

TEST_F(AliasTest, LinesAreTheSameWhereverTheFileIsReadInBlocks) {
    // A file of many kilobytes: lines of every length up to a piece, and
    // longer ones (some longer than a block of the reader), fall across the
    // reader's blocks at all offsets. A NUL byte ends the text of its line.
    std::string content;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 600; ++i) {
        std::string name = "A" + std::to_string(i);
        std::string def = std::to_string(i % 9 + 1) + std::string(static_cast<std::size_t>(i % 30), '0') + "METER";
        std::string line = name + std::string(static_cast<std::size_t>(i % 40) + 1, ' ') + def;
        if (i % 7 == 0) {
            // A tail that would define an alias if it were read as a line.
            std::size_t padding = (i % 5 == 0 ? 5000 : 0) + 87 - line.size() % 87;
            line += std::string(padding, ' ') + "P" + name + " OHM";
        }
        if (i % 11 == 0) line += std::string("\0", 1) + "NUL" + name + " OHM";
        content += line + "\n";
        expected.emplace_back(name, def);
    }
    ASSERT_GT(content.size(), 3 * 4096u);
    auto check = [&](const char *how) {
        for (const auto &e : expected) EXPECT_EQ(definition(e.first.c_str()), e.second) << how << e.first;
        EXPECT_EQ(definition("PA0"), "(none)") << how;
        EXPECT_EQ(definition("NULA0"), "(none)") << how;
        EXPECT_EQ(unitAliases()->entryCount, static_cast<int>(expected.size())) << how;
    };
    ASSERT_EQ(read(content), 1);
    check("file: ");

    // The reader sizes its block by the file when the stream is at its
    // start; a stream whose first line was taken already is read as it
    // comes, and gives the rest alone.
    unitAliasesResetForTests();
    const std::string path = dir_.write("UNITS", "TAKEN 1OHM\n" + content);
    std::FILE *stream = std::fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    char first[32];
    ASSERT_NE(std::fgets(first, sizeof first, stream), nullptr);
    EXPECT_EQ(unitReadAliases(stream), 1);
    std::fclose(stream);
    EXPECT_EQ(definition("TAKEN"), "(none)");
    check("after a line: ");
#ifndef _WIN32
    // A pipe cannot say how much is coming: the block grows as it is read.
    unitAliasesResetForTests();
    std::FILE *pipe = ::popen(("cat '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    ASSERT_NE(std::fgets(first, sizeof first, pipe), nullptr);
    EXPECT_EQ(unitReadAliases(pipe), 1);
    ::pclose(pipe);
    check("pipe: ");
#endif
}

TEST_F(AliasTest, WithoutAStreamTheTableIsStillCreated) {
    EXPECT_EQ(unitAliases(), nullptr);
    EXPECT_EQ(unitReadAliases(nullptr), 0);
    EXPECT_NE(unitAliases(), nullptr);
    EXPECT_EQ(unitFindAlias("OHM"), nullptr);
}

TEST_F(AliasTest, RunningOutOfMemoryWhileReadingLeavesNoTableAndSaysSo) {
    // Allocations fail from the n-th on (a single failure is absorbed by the
    // allocator's retry). The table is read once per process, so a read that
    // ran out must not leave a table with aliases missing from it.
    const std::string path = dir_.write("UNITS", "KOHM 1000*OHM\nMOHM 1E6*OHM\nOHMS OHM\n");
    for (long nth = 1; nth < 30; ++nth) {
        unitAliasesResetForTests();
        unitResetForTests();   // a repeated message is not shown again
        unitSetOutputHook(test::captureUnitMessage);
        test::unitMessages().clear();
        std::FILE *stream = std::fopen(path.c_str(), "r");
        ASSERT_NE(stream, nullptr);
        plat::faultArm(plat::Fault::Alloc, nth, true);
        const int ok = unitReadAliases(stream);
        plat::faultReset();
        std::fclose(stream);
        if (ok) {
            EXPECT_GT(nth, 3);
            EXPECT_EQ(messages(), "");
            EXPECT_EQ(definition("KOHM"), "1000*OHM");
            EXPECT_EQ(definition("OHMS"), "OHM");
            return;
        }
        EXPECT_EQ(unitAliases(), nullptr) << nth;
        EXPECT_EQ(messages(), "Unable to allocate memory\n") << nth;
    }
    ADD_FAILURE() << "the read never succeeded";
}

TEST_F(AliasTest, NormalizesQuantitiesToOhm) {
    ASSERT_EQ(read(kExampleFile), 1);
    struct Case {
        const char *text;
        double value;
        const char *unit;
    } cases[] = {
        {"4.7 M", 4700000, "M"},
        {"10k", 10000, "k"},
        {"100", 100, ""},
        {"2.2m", 0.0022, "m"},
        {"1e3", 1000, ""},
        {"2.2u", 2.2e-6, "u"},
        {"47n", 47e-9, "n"},
        {"5 kOhm", 5000, "kOhm"},
        {"3.3MEG", 3.3e6, "MEG"},
        {"1 Ohm:ANY", 1, "Ohm:ANY"},
    };
    for (const Case &c : cases) {
        double value = -1;
        char unit[41];
        EXPECT_EQ(normalizeUnit(c.text, &value, unit), 1) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_STREQ(unit, c.unit) << c.text;
    }
    double value = -1;
    char unit[41];
    EXPECT_EQ(normalizeUnit("5 k Ohm", &value, unit), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(messages(), "unit specifier 'K OHM' not found in UNITS environment\n");
}

// Words the compiled route takes apart by their length and hash: a whole
// name that is an alias before its prefix is tried, an alias with nothing
// in it tried as a prefix, base units behind prefixes, a prefix alone, names
// that differ from a base unit only in length, bytes above 0x7F, and words
// that are nothing. Each must give what the node lists give, value and
// message alike, in a small table and in one large enough to have grown
// its index (which hashes words its own way).
TEST_F(AliasTest, WordsResolveAsTheirNodeListsDo) {
    auto lettered = [](int i) {
        std::string name = "Q";
        for (int n = i, k = 0; k < 3; n /= 26, ++k) name += static_cast<char>('A' + n % 26);
        return name;
    };
    // Each route starts with no message printed last, so that the repeat
    // rule hides neither.
    auto fresh = [] {
        unitReportResetForTests();
        unitSetOutputHook(test::captureUnitMessage);
        test::unitMessages().clear();
    };
    std::vector<std::string> units = {"KOHM",   "kohm",      "MOHM",      "MEGOHM",         "EMPTY",      "KEMPTY",
                                      "UEMPTY", "MEG",       "K",         "KMETER",         "METERS",     "KMETERS",
                                      "RADIANX", "RADIA",    "DEGC",      "DEG",            "UMIL/MIL-KINCH",
                                      "GRAM/KGRAM", "XOHM",  "KXOHM",     "K OHM",          "NOTHING",    ".OHM",
                                      "OHM/OHM2", "PMIL",    "\xb5OHM",   "K\xb5OHM",       "\xb5ohm",    "QAAA",
                                      "QZZB",   "KQMAB",     "MEGQCDA",   "UQAAA/QBAA",     "QAAAX"};
    for (int many : {0, 1500}) {
        unitAliasesResetForTests();
        std::string content = "KOHM 7METER\nOHM DIMENSIONLESS\nEMPTY :\nKEMPTY 3SECOND\nMEMPTY\nMETERS 2METER\n"
                              "RADIANX 5RADIAN\nNOTHING NOTHING2\nMIL 0.001INCH\nINCH 0.0254METER\n"
                              "\xb5OHM 2OHM\n";
        for (int i = 0; i < many; ++i) content += lettered(i) + " " + std::to_string(i + 1) + "MIL\n";
        ASSERT_EQ(read(content), 1);
        ASSERT_EQ(unitAliases()->lookup != nullptr, many != 0);
        for (const std::string &text : units) {
            const char *unit = text.c_str();
            double compiled = -1, plain = -1;
            fresh();
            const int okCompiled = unitConvert(1.5, unit, &compiled, "");
            const std::string saidCompiled = messages();
            fresh();
            const int okPlain = unitConvertPlain(nullptr, 1.5, unit, &plain, "");
            EXPECT_EQ(okCompiled, okPlain) << unit << " " << many;
            EXPECT_EQ(compiled, plain) << unit << " " << many;
            EXPECT_EQ(saidCompiled, messages()) << unit << " " << many;
        }
    }
}

TEST_F(AliasTest, ScaledTemperaturesCountFromTheirOwnZero) {
    ASSERT_EQ(read(kExampleFile), 1);
    double out = 0;
    EXPECT_EQ(unitConvert(212, "DEGF", &out, "DEGC"), 1);
    EXPECT_EQ(out, 100.000000008);   // (212 - 32) x 0.5555555556, exactly rounded
    EXPECT_EQ(unitConvert(100.0000000080, "DEGC", &out, "DEGF"), 1);
    EXPECT_NEAR(out, 212, 1e-9);
    EXPECT_EQ(unitConvert(32, "DEGF", &out, "DEGC"), 1);
    EXPECT_EQ(out, 0.0);
}

TEST_F(AliasTest, AliasesNestUpToTheLimit) {
    // L1 -> L2 -> ... -> L98 -> METER: the outermost parse and 98 levels of
    // definitions are 99 parses under way; one more level is too many.
    std::string file;
    auto name = [](int i) {
        std::string n;
        for (; i; i /= 26) n += static_cast<char>('A' + i % 26);
        return "Q" + n;
    };
    for (int i = 1; i <= 99; ++i) file += name(i) + " " + name(i + 1) + "\n";
    file += name(99) + " METER\n";     // the last definition of a name wins
    file += name(100) + " METER\n";
    ASSERT_EQ(read(file), 1);
    double out = 0;
    EXPECT_EQ(unitConvert(3, name(2).c_str(), &out, "METER"), 1);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(messages(), "");
    EXPECT_EQ(unitConvert(3, name(1).c_str(), &out, "METER"), 0);
    EXPECT_EQ(messages(), "Too many nested unit aliases\n");
    // The depth is back at 0: the shorter chain works again.
    EXPECT_EQ(unitConvert(4, name(2).c_str(), &out, "METER"), 1);
    EXPECT_EQ(out, 4);
}

TEST_F(AliasTest, SelfReferenceEndsAtTheNestingLimit) {
    ASSERT_EQ(read("LOOP LOOP\nPING PONG\nPONG KPING\nBAD METER/NOPE\nEMPTY /\n"), 1);
    struct Case {
        const char *unit, *message;
    } cases[] = {
        {"LOOP", "Too many nested unit aliases\n"},
        {"METER/PING", "Too many nested unit aliases\n"},
        {"BAD", "unit specifier 'NOPE' not found in UNITS environment\n"},
        {"KBAD", "unit specifier 'NOPE' not found in UNITS environment\n"},
        // A definition without words gives no node: the word is not found.
        {"EMPTY", "unit specifier 'EMPTY' not found in UNITS environment\n"},
        {"KEMPTY", "unit specifier 'KEMPTY' not found in UNITS environment\n"},
    };
    for (const Case &c : cases) {
        unitResetForTests();
        unitSetOutputHook(test::captureUnitMessage);
        test::unitMessages().clear();
        double out = -1;
        EXPECT_EQ(unitConvert(1, c.unit, &out, ""), 0) << c.unit;
        EXPECT_EQ(out, -1);
        EXPECT_EQ(messages(), c.message) << c.unit;
    }
}

TEST_F(AliasTest, ExponentsRepeatTheWholeDefinition) {
    ASSERT_EQ(read("SPEED KMETER/SECOND\n"), 1);
    EXPECT_EQ(resolve('N', "SPEED2"),
              "N METER 1000, D SECOND 1, N METER 1000, D SECOND 1");
    EXPECT_EQ(resolve('D', "SPEED"), "D METER 1000, N SECOND 1");
    EXPECT_EQ(resolve('N', "MSPEED"), "N METER 1, D SECOND 1");
}

TEST_F(AliasTest, RandomAliasChainsMatchTheirDecimalReference) {
    ASSERT_EQ(read(differential::aliasFile()), 1);
    differential::Generator generator(4711, true);
    int mismatches = 0;
    for (int i = 0; i < 3000; ++i) {
        differential::Case c = generator.next();
        UnitNumber number;
        char unit[41];
        double out = 0;
        bool ok = unitSplitQuantityNumber(c.quantity.c_str(), &number, unit) &&
                  unitConvertNumber(number, unit, &out, c.to.c_str());
        double reference = std::strtod(c.reference.c_str(), nullptr);
        if ((!ok || out != reference) && ++mismatches <= 5) {
            ADD_FAILURE() << c.quantity << " -> " << c.to << ": " << out << " (exact " << c.reference << ")";
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(messages(), "");
}

// The UNITS file is the file of type UNITS of the catalogue: found along the
// entry's search list, read on the first lookup, retried while missing, and
// never reloaded once read. The catalogue and the store are process-wide
// and load once, so this runs in a child process.
TEST(AliasFile, IsOpenedByItsTypeThroughTheCatalogue) {
    EXPECT_EXIT(
        {
            int failures = 0;
            {
                test::TempDir dir;
                dir.write("text/fileops.txt",
                          "UNITS:MSG=Unit aliases:NAME=UNITS:PATH=UNITSPATH:NOEXP:\n");
                test::makeDirs(dir.file("site"));
                envStoreInit();
                envSetVar("ZRSPATH", dir.file("text").c_str());
                envSetVar("UNITSPATH", dir.file("site").c_str());
                unitResetForTests();
                test::unitMessages().clear();
                unitSetOutputHook(test::captureUnitMessage);
                auto check = [&failures](bool good, const char *what) {
                    if (!good) {
                        std::fprintf(stderr, "failed: %s\n", what);
                        ++failures;
                    }
                };
                double value = -1;
                char unit[41];
                // No UNITS file yet: base units work, aliases fail after the
                // open error.
                check(unitConvert(2, "METER/SECOND", &value, "METER") == 1 && value == 2,
                      "base units without a UNITS file");
                check(test::unitMessages().empty(), "base units need no alias");
                check(normalizeUnit("10k", &value, unit) == 0, "no OHM without a file");
                check(unitAliases() == nullptr, "the table stays absent");
                const std::vector<std::string> &m = test::unitMessages();
                check(m.size() == 2 && m[0] == "No match found for 'UNITS' in the search path." &&
                          m[1] == "unit specifier 'OHM' not found in UNITS environment",
                      "open error, then not found");
                for (const std::string &line : m) std::fprintf(stderr, "message: %s\n", line.c_str());

                // The next lookup tries again and finds the file.
                dir.write("site/UNITS", "OHM DIMENSIONLESS\nmil 0.0000254meter\n");
                check(normalizeUnit("10k", &value, unit) == 1 && value == 10000, "10k with the file");
                check(unitAliases() != nullptr, "the table exists");
                check(normalizeUnit("2 MIL", &value, unit) == 1 && value == 0.0000508, "an alias");

                // Read once: a changed file changes nothing.
                dir.write("site/UNITS", "OHM KMETER\n");
                check(normalizeUnit("3", &value, unit) == 1 && value == 3, "never reloaded");
            }
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexmks
