// Tests of the last file-operation error: every code's text, the character
// form, codes without a message, clearing, and the cut of a long path.
#include "fileops/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace vexmks {
namespace {

class FopsErrors : public ::testing::Test {
protected:
    void SetUp() override { fopsClearError(); }
    void TearDown() override { fopsClearError(); }
};

TEST_F(FopsErrors, EveryCodeFormatsItsMessageWithThePath) {
    struct Case {
        int code;
        const char *path;
        const char *expected;
    };
    const Case cases[] = {
        {32000018, "C:/x", "Directory 'C:/x' does not exist."},
        {32000019, "C:/x", "'C:/x' not a directory."},
        {32000020, "C:/x", "Directory 'C:/x' not writable."},
        {32000021, "UNITS", "Fileops entry 'UNITS' not found."},
        {32000022, "a*", "Multiple matches found for 'a*' in the search path."},
        {32000023, "a?b", "Illegal characters in 'a?b'."},
        {32000024, "u.dat", "No match found for 'u.dat' in the search path."},
        {32000025, "C:/x/units.dat", "'C:/x/units.dat' does not exist."},
        {32000026, "f", "'f' Not writable."},
        {32000027, "f", "'f' Not readable."},
        {32000028, nullptr, "No file name specified."},
        {32000029, "f", "Failed to open file 'f'."},
        {32000030, "f", "Failed to open file 'f'. Disk is Full."},
        {32000031, "longbase", "'longbase': name too long."},
        {32000032, "board.txt", "Illegal file extension in 'board.txt'."},
        // A null path fills the placeholder with the empty text.
        {32000025, nullptr, "'' does not exist."},
        // A path holding % is data, never a format.
        {32000029, "100%s%d", "Failed to open file '100%s%d'."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(0, fopsSetError(c.code, c.path));
        EXPECT_EQ(c.code, fopsErrorCode());
        EXPECT_STREQ(c.expected, fopsErrorText());
    }
}

TEST_F(FopsErrors, CodesWithoutMessageKeepTheCodeAndAnEmptyText) {
    for (int code : {32000033, 32000017, 32000034, 0, -1}) {
        SCOPED_TRACE(code);
        fopsSetError(32000025, "old");   // a previous message must not survive
        EXPECT_EQ(-1, fopsSetError(code, "path"));
        EXPECT_EQ(code, fopsErrorCode());
        EXPECT_STREQ("", fopsErrorText());
    }
}

TEST_F(FopsErrors, IllegalCharacterNamesTheCharacterOrSpace) {
    fopsSetCharError(' ', "my file.txt");
    EXPECT_EQ(32000023, fopsErrorCode());
    EXPECT_STREQ("Illegal character 'space' in 'my file.txt'.", fopsErrorText());
    fopsSetCharError('?', "a?b");
    EXPECT_STREQ("Illegal character '?' in 'a?b'.", fopsErrorText());
    fopsSetCharError('%', nullptr);
    EXPECT_STREQ("Illegal character '%' in ''.", fopsErrorText());
}

TEST_F(FopsErrors, ClearEmptiesTextAndCode) {
    fopsSetError(32000027, "f");
    fopsClearError();
    EXPECT_EQ(0, fopsErrorCode());
    EXPECT_STREQ("", fopsErrorText());
}

TEST_F(FopsErrors, LongPathIsCutToTheMessageLimit) {
    const std::string path(3000, 'p');
    EXPECT_EQ(0, fopsSetError(32000025, path.c_str()));
    const std::string text = fopsErrorText();
    ASSERT_EQ(static_cast<size_t>(kFopsErrorTextMax), text.size());
    EXPECT_EQ("'" + std::string(kFopsErrorTextMax - 1, 'p'), text);
    fopsSetCharError('?', path.c_str());
    EXPECT_EQ(static_cast<size_t>(kFopsErrorTextMax), std::string(fopsErrorText()).size());
}

}  // namespace
}  // namespace vexmks
