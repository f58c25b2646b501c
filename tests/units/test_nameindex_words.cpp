// How the index of names reads a word of one name, or of a letter prefix and
// a name: which of the two readings wins where both are names, base units
// among the names, names of every length and spelling. Each word served
// without the lock is held to the plain route bit for bit, and the words
// that the index must serve are checked to be served.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "units/aliases.h"
#include "units/convert.h"
#include "units/nameindex.h"
#include "units/rescache.h"
#include "units/unit_test_support.h"
#include "units/words.h"

namespace vexmks {
namespace {

using test::readAliasLines;

using NameIndexWordsTest = test::UnitCoreTest;

const char *const kPrefixes[] = {"K", "C", "M", "U", "N", "P", "F", "G", "T", "MEG"};

// The plain names of the table: QAAAZ, QAABZ, ... (digits are an exponent
// in a word, so the numbers are spelled in letters).
std::string plainName(int i) {
    std::string digits = std::to_string(1000 + i).substr(1);
    for (char &c : digits) c = static_cast<char>('A' + (c - '0'));
    return "Q" + digits + "Z";
}

// A stem with an alias of each prefix's own (P + "VOLT" is not P times
// VOLT), a stem whose prefixed forms are no aliases, a stem of more than two
// words, aliases named after base units or after what follows a prefix in
// one, names holding bytes that split a word, and many plain names, so that
// names share their first slots.
std::string plainTable() {
    std::string lines = "OHM DIMENSIONLESS\nVOLT 3DIMENSIONLESS\nAMP 7DIMENSIONLESS\n"
                        "LONGSTEMNAMEOFTHREEWORDSX 11DIMENSIONLESS\nMETER 5METER\nKMETER 13METER\n"
                        "RAM 17METER\nOULOMB 19METER\nEGAMP 23METER\nEMPTYSTEM /\nKEMPTYSTEM 29METER\n"
                        "X-Y 3METER\nQ/R 5METER\nR2D 7METER\nT:U 11METER\nAMP2 13METER\n";
    int k = 31;
    for (const char *p : kPrefixes) lines += std::string(p) + "VOLT " + std::to_string(k++) + "DIMENSIONLESS\n";
    for (int i = 0; i < 300; ++i) lines += plainName(i) + " " + std::to_string(i + 2) + "OHM\n";
    return lines;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

struct Word {
    std::string text;
    bool served;   // the index must answer it without the lock
};

std::vector<Word> words() {
    std::vector<Word> all;
    for (const char *p : kPrefixes) {
        all.push_back({std::string(p) + "VOLT", true});          // its own alias
        all.push_back({std::string(p) + "AMP", true});           // the prefix times AMP
        all.push_back({lower(std::string(p) + "amp"), true});
        all.push_back({std::string(p) + "LONGSTEMNAMEOFTHREEWORDSX", true});
        all.push_back({std::string(p) + plainName(7), true});
        all.push_back({std::string(p) + "EMPTYSTEM", std::string(p) == "K"});   // only KEMPTYSTEM is an alias
    }
    for (const char *w : {"VOLT", "AMP", "volt", "Amp", "LONGSTEMNAMEOFTHREEWORDSX", "longstemnameofthreewordsx",
                          "KMETER", "RAM", "OULOMB", "EGAMP", "KEMPTYSTEM"}) {
        all.push_back({w, true});
    }
    // "MEGAMP" is MEG times AMP (EGAMP after M is not how the prefix reads);
    // base units, and base units after a prefix, stay with the full route
    // even where an alias has the name of one or of what follows its prefix.
    all.push_back({"MEGAMP", true});
    for (const char *w : {"METER", "meter", "GRAM", "COULOMB", "DEGC", "SECOND", "RADIAN", "DIMENSIONLESS",
                          "MMETER", "UMETER", "KGRAM", "EMPTYSTEM", "K", "MEG", "UNKNOWN", "KUNKNOWN",
                          // Aliases whose names a word is never read as: more
                          // than one word, or an exponent.
                          "X-Y", "KX-Y", "Q/R", "R2D", "KR2D", "T:U", "AMP2", "KAMP2", "amp2", "VOLT-AMP"}) {
        all.push_back({w, false});
    }
    for (int i = 0; i < 300; ++i) {
        all.push_back({plainName(i), true});
        if (i % 3 == 0) all.push_back({lower(plainName(i)), true});
    }
    return all;
}

TEST_F(NameIndexWordsTest, EveryReadingOfAWordMatchesThePlainRoute) {
    readAliasLines(plainTable().c_str());
    const std::vector<Word> all = words();
    // Enough lookups under the lock for the index, and every alias noted.
    for (int pass = 0; pass < 3; ++pass) {
        unitCacheResetForTests();
        for (const Word &w : all) test::convertOutcome(false, "1 " + w.text, "Ohm");
    }
    ASSERT_NE(unitNamesCurrent(), nullptr);
    unitCacheResetForTests();
    for (const Word &w : all) {
        for (const char *n : {"1", "4.7", "-0.25"}) {
            const std::string quantity = std::string(n) + " " + w.text;
            const std::string cached = test::convertCachedOutcome(quantity, "Ohm");
            EXPECT_EQ(!cached.empty(), w.served) << quantity;
            if (cached.empty()) continue;
            test::unitMessages().clear();
            EXPECT_EQ(cached, test::convertOutcome(true, quantity, "Ohm")) << quantity;
            test::unitMessages().clear();
        }
    }
}

// The letter prefixes as the index reads them (from a table, three bytes at
// once) are the ones a word is read with otherwise, and each has a mark of
// its own.
TEST(LetterPrefix, TheTableReadsAsTheWordReader) {
    unsigned marks = 0;
    int prefixes = 0;
    for (int c = 1; c < 256; ++c) {
        if ((c >= '0' && c <= '9') || c == '.') continue;   // a number, not a letter
        for (const char *after : {"", "E", "EG", "EGX", "X"}) {
            char word[8] = {};
            word[0] = static_cast<char>(c);
            std::snprintf(word + 1, sizeof word - 1, "%s", after);
            const UnitPrefix full = unitReadPrefix(word);
            for (const UnitLetterPrefix &p : {unitLetterPrefix(word), unitLetterPrefixPadded(word)}) {
                ASSERT_EQ(p.length, full.length) << word;
                EXPECT_EQ(p.exp10, full.exp10) << word;
                EXPECT_EQ(std::memcmp(&p.factor, &full.factor, sizeof p.factor), 0) << word;
                if (p.length == 0) continue;
                ASSERT_TRUE(p.mark >= 0 && p.mark < 26) << word;
                if (!(marks & (1u << p.mark))) ++prefixes;
                marks |= 1u << p.mark;
            }
        }
    }
    EXPECT_EQ(prefixes, 10);   // K C M U N P F G T and MEG, each its own
}

}  // namespace
}  // namespace vexmks
