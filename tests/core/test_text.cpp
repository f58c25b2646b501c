// test_text.cpp - the bounded text helpers: message formats with text
// arguments, written as snprintf writes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/text.h"

namespace vexmks {
namespace {

// Formats each message at several buffer sizes and compares the text and the return value with
// snprintf, then checks in-place trimming against a table of inputs. The two tests share nothing,
// and each loop pass fills its own buffers.
TEST(TextFormat, WritesWhatSnprintfWritesForTextArguments) {
    // printf is the reference: its format spells a lone '%' as "%%".
    struct Case {
        const char *format;
        const char *reference;
        const char *first;
        const char *second;
    } cases[] = {
        {"No match found for '%s' in the search path.", nullptr, "fileops.txt", nullptr},
        {"No file name specified.", nullptr, "ignored", nullptr},
        {"'%s'", nullptr, "", nullptr},
        {"%s", nullptr, "only", nullptr},
        {"Illegal character '%s' in '%s'.", nullptr, "space", "a b"},
        {"%s%s", nullptr, "ab", "cd"},
        {"100% sure: %s", "100%% sure: %s", "x", nullptr},
    };
    for (const Case &c : cases) {
        // Only a format with a literal percent sign needs its own reference, and snprintf gets ""
        // for an absent second text while textFormat gets the null itself.
        const char *reference = c.reference ? c.reference : c.format;
        const char *second = c.second ? c.second : "";
        // A null buffer of size 0 makes snprintf return the untruncated length. For "'%s'" with ""
        // that is 2, so size 2 must report false, as the terminator no longer fits, and size 8
        // true.
        const int full = std::snprintf(nullptr, 0, reference, c.first, second);
        for (std::size_t size : {1u, 2u, 8u, 20u, 200u}) {
            char expected[200], got[200];
            std::snprintf(expected, size, reference, c.first, second);
            EXPECT_EQ(static_cast<std::size_t>(full) < size, textFormat(got, size, c.format, c.first, c.second))
                << c.format << " " << size;
            EXPECT_STREQ(expected, got) << c.format << " " << size;
        }
    }
    // A null text argument formats as empty, and a zero size must return false.
    char out[8];
    EXPECT_TRUE(textFormat(out, sizeof out, "'%s'", nullptr));
    EXPECT_STREQ("''", out);
    EXPECT_FALSE(textFormat(out, 0, "x", nullptr));
}

TEST(StrTrim, TrimsSpacesAndDropsLineFeeds) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"  abc  ", "abc"},
        {"kOhm \n", "kOhm "},        // the end is cut before line feeds go
        {"\ta b\t", "\ta b\t"},      // only spaces are blanks
        {" a\nb\n ", "ab"},
        {" \n k", " k"},
    };
    for (const Case &c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.in);
        // The result is the caller's own pointer, so trimming happens in place.
        EXPECT_EQ(strTrim(buffer), buffer);
        EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
    }
    EXPECT_EQ(strTrim(nullptr), nullptr);
}

}  // namespace
}  // namespace vexmks
