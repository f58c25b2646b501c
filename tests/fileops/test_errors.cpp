// Tests of the last file-operation error: every code's text, the character
// form, codes without a message, clearing, and the cut of a long path.
#include "fileops/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace vexmks {
namespace {

// Checks the one error record that the setters write and fopsErrorCode and fopsErrorText read
// back. Each test sets an error through fopsSetError or fopsSetCharError, then compares the stored
// code and text, and in places the setter's return value. The record outlives a single call, so
// the fixture clears it before and after each test, and no case depends on what another left
// behind.
class FopsErrors : public ::testing::Test {
protected:
    void SetUp() override { fopsClearError(); }
    void TearDown() override { fopsClearError(); }
};

TEST_F(FopsErrors, EveryCodeFormatsItsMessageWithThePath) {
    struct Case {
        int code;
        // May be null: the no-name message has no place for a path, and the missing-file message
        // then shows empty quotes.
        const char *path;
        const char *expected;
    };
    const Case cases[] = {
        {FOPS_ERR_DIR_MISSING, "C:/x", "Directory 'C:/x' does not exist."},
        {FOPS_ERR_NOT_DIR, "C:/x", "'C:/x' not a directory."},
        {FOPS_ERR_DIR_NOT_WRITABLE, "C:/x", "Directory 'C:/x' not writable."},
        {FOPS_ERR_NO_ENTRY, "UNITS", "Fileops entry 'UNITS' not found."},
        {FOPS_ERR_MULTIPLE, "a*", "Multiple matches found for 'a*' in the search path."},
        {FOPS_ERR_ILLEGAL_CHAR, "a?b", "Illegal characters in 'a?b'."},
        {FOPS_ERR_NO_MATCH, "u.dat", "No match found for 'u.dat' in the search path."},
        {FOPS_ERR_MISSING, "C:/x/units.dat", "'C:/x/units.dat' does not exist."},
        {FOPS_ERR_NOT_WRITABLE, "f", "'f' Not writable."},
        {FOPS_ERR_NOT_READABLE, "f", "'f' Not readable."},
        {FOPS_ERR_NO_NAME, nullptr, "No file name specified."},
        {FOPS_ERR_OPEN_FAILED, "f", "Failed to open file 'f'."},
        {FOPS_ERR_DISK_FULL, "f", "Failed to open file 'f'. Disk is Full."},
        {FOPS_ERR_NAME_TOO_LONG, "longbase", "'longbase': name too long."},
        {FOPS_ERR_BAD_EXTENSION, "board.txt", "Illegal file extension in 'board.txt'."},
        // A null path fills the placeholder with the empty text.
        {FOPS_ERR_MISSING, nullptr, "'' does not exist."},
        // A path holding % is data, never a format.
        {FOPS_ERR_OPEN_FAILED, "100%s%d", "Failed to open file '100%s%d'."},
    };
    // Nothing is cleared between rows, so each call must fully replace the text of the row before
    // it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(0, fopsSetError(c.code, c.path));
        EXPECT_EQ(c.code, fopsErrorCode());
        EXPECT_STREQ(c.expected, fopsErrorText());
    }
}

TEST_F(FopsErrors, CodesWithoutMessageKeepTheCodeAndAnEmptyText) {
    // The codes just outside the table have no message either.
    for (int code : {int{FOPS_ERR_DECLINED}, FOPS_ERR_DIR_MISSING - 1, FOPS_ERR_DECLINED + 1, 0, -1}) {
        SCOPED_TRACE(code);
        fopsSetError(FOPS_ERR_MISSING, "old");   // a previous message must not survive
        // The return value tells only whether a message exists; the code is stored even when the
        // result is -1.
        EXPECT_EQ(-1, fopsSetError(code, "path"));
        EXPECT_EQ(code, fopsErrorCode());
        EXPECT_STREQ("", fopsErrorText());
    }
}

TEST_F(FopsErrors, IllegalCharacterNamesTheCharacterOrSpace) {
    fopsSetCharError(' ', "my file.txt");
    // The character form shares its code with the plain illegal-characters message, so only the
    // text tells them apart.
    EXPECT_EQ(FOPS_ERR_ILLEGAL_CHAR, fopsErrorCode());
    EXPECT_STREQ("Illegal character 'space' in 'my file.txt'.", fopsErrorText());
    fopsSetCharError('?', "a?b");
    EXPECT_STREQ("Illegal character '?' in 'a?b'.", fopsErrorText());
    fopsSetCharError('%', nullptr);
    EXPECT_STREQ("Illegal character '%' in ''.", fopsErrorText());
}

TEST_F(FopsErrors, ClearEmptiesTextAndCode) {
    // Fills both code and text first, so that the clear has something to remove.
    fopsSetError(FOPS_ERR_NOT_READABLE, "f");
    fopsClearError();
    EXPECT_EQ(0, fopsErrorCode());
    EXPECT_STREQ("", fopsErrorText());
}

TEST_F(FopsErrors, LongPathIsCutToTheMessageLimit) {
    const std::string path(3000, 'p');
    // A cut message still counts as success.
    EXPECT_EQ(0, fopsSetError(FOPS_ERR_MISSING, path.c_str()));
    const std::string text = fopsErrorText();
    ASSERT_EQ(static_cast<size_t>(kFopsErrorTextMax), text.size());
    // The opening quote takes one character of the limit, leaving kFopsErrorTextMax - 1 for the
    // path; the closing quote and the words after it are lost.
    EXPECT_EQ("'" + std::string(kFopsErrorTextMax - 1, 'p'), text);
    fopsSetCharError('?', path.c_str());
    EXPECT_EQ(static_cast<size_t>(kFopsErrorTextMax), std::string(fopsErrorText()).size());
}

}  // namespace
}  // namespace vexmks
