// Tests of the file-dialog filter pair: its three forms, the alternates,
// and the cut that keeps a long filter whole and inside its buffer.
#include "fileops/filter.h"

#include "fileops/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vexmks {
namespace {

FopsEntry entryOf(const char *msg, const char *ext, const char *extAlt) {
    FopsEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.msg = msg;
    entry.ext = ext;
    entry.extAlt = extAlt;
    return entry;
}

// Counts the '|' of a filter: two per pair.
int bars(const std::string &text) {
    int n = 0;
    for (char c : text) n += c == '|';
    return n;
}

TEST(FilterString, Forms) {
    struct Case {
        const char *msg, *ext, *extAlt;
        const char *expected;   // null: no filter
    };
    const Case cases[] = {
        {nullptr, "brd", "sav", nullptr},
        {"Units", nullptr, "a;b", "Units|*.*|"},
        {"Board files", "brd", nullptr, "Board files (*.brd)|*.brd|"},
        {"Board files", "brd", "", "Board files (*.brd)|*.brd|"},
        {"Board files", "brd", "sav;bak",
         "Board files (*.brd;*.sav;*.bak)|*.brd;*.sav;*.bak|"},
        {"Units", "e", "a;", "Units (*.e;*.a;*.)|*.e;*.a;*.|"},
        {"Units", "e", ";", "Units (*.e;*.;*.)|*.e;*.;*.|"},
        {"Mixed", "BrD", "Sav", "Mixed (*.BrD;*.Sav)|*.BrD;*.Sav|"},
        {"", "x", nullptr, " (*.x)|*.x|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "(none)");
        FopsEntry entry = entryOf(c.msg, c.ext, c.extAlt);
        char buffer[kFopsFilterSize];
        std::strcpy(buffer, "junk");
        const char *result = fopsFilterString(&entry, buffer);
        if (!c.expected) {
            EXPECT_EQ(nullptr, result);
            continue;
        }
        ASSERT_EQ(buffer, result);
        EXPECT_STREQ(c.expected, buffer);
    }
    char buffer[kFopsFilterSize];
    EXPECT_EQ(nullptr, fopsFilterString(nullptr, buffer));
}

TEST(FilterString, CatchAllPairIsAppendedWhole) {
    FopsEntry entry = entryOf("Board files", "brd", nullptr);
    char buffer[kFopsFilterSize];
    fopsFilterAppend(fopsFilterString(&entry, buffer), kFopsCatchAllPair);
    EXPECT_STREQ("Board files (*.brd)|*.brd|All Files (*.*)|*.*|", buffer);
}

TEST(FilterString, LongFiltersAreCutToWholePairs) {
    // Pieces: 200 alternates (only 127 are shown), alternates that together
    // overflow the buffer, a description that alone overflows it.
    const std::string many(200, ';');   // 201 empty alternates
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += (i ? ";" : "") + std::string(30, 'a' + i % 26);
    const std::string longMsg(1500, 'm');
    struct Case {
        const char *name;
        std::string msg, ext, extAlt;
        int alternates;   // expected alternates shown; -1: do not check
    };
    const Case cases[] = {
        {"127 alternates at most", "Many", "e", many, 127},
        {"alternates dropped from the end", "Wide", "e", wide, -1},
        {"description shortened", longMsg, "e", "x;y", 2},
        {"description shortened without EXT", longMsg, "", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FopsEntry entry = entryOf(c.msg.c_str(), c.ext.empty() ? nullptr : c.ext.c_str(),
                                  c.extAlt.c_str());
        char buffer[kFopsFilterSize + 16];
        std::memset(buffer, 'G', sizeof buffer);   // guard bytes after the buffer
        ASSERT_NE(nullptr, fopsFilterString(&entry, buffer));
        const std::string pair = buffer;
        EXPECT_EQ(2, bars(pair));
        EXPECT_EQ('|', pair.back());
        for (std::size_t i = kFopsFilterSize; i < sizeof buffer; ++i) ASSERT_EQ('G', buffer[i]);
        if (!c.ext.empty()) {
            // Both halves list the same patterns.
            const std::size_t open = pair.rfind(" (");
            const std::size_t close = pair.find(")|", open);
            ASSERT_NE(std::string::npos, open);
            ASSERT_NE(std::string::npos, close);
            const std::string shown = pair.substr(open + 2, close - open - 2);
            EXPECT_EQ(shown + "|", pair.substr(close + 2));
            if (c.alternates >= 0) {
                int semis = 0;
                for (char ch : shown) semis += ch == ';';
                EXPECT_EQ(c.alternates, semis);
            }
        }
        // There is always room for the catch-all pair.
        fopsFilterAppend(buffer, kFopsCatchAllPair);
        const std::string full = buffer;
        EXPECT_LT(full.size(), kFopsFilterSize);
        EXPECT_EQ(pair + kFopsCatchAllPair, full);
    }
    // An extension too long for any pair gives no filter.
    const std::string hugeExt(600, 'x');
    FopsEntry entry = entryOf("M", hugeExt.c_str(), nullptr);
    char buffer[kFopsFilterSize];
    EXPECT_EQ(nullptr, fopsFilterString(&entry, buffer));
    EXPECT_STREQ("", buffer);
    // A pair that does not fit is not appended at all.
    std::string full(kFopsFilterSize - 5, 'f');
    std::strcpy(buffer, full.c_str());
    fopsFilterAppend(buffer, kFopsCatchAllPair);
    EXPECT_EQ(full, std::string(buffer));
}

}  // namespace
}  // namespace vexmks
