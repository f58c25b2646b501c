// Tests of glob and tilde expansion: patterns that pass unchanged, the
// tilde forms, listing a fixture directory, the matcher, limits and running
// out of memory.
#include "path/glob.h"

#include "path/path.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vexmks {
namespace {

using test::onWindows;

// The result of one pathGlobOne call.
struct Glob {
    std::string text;
    // Kept apart from text, which is "" both for a null result and for an empty one.
    bool null;
    int status;
};

// Status starts at 99, which no test expects, so a call that fails to set it is noticed. The text
// is copied, so the checks do not depend on how long the returned pointer stays valid.
Glob globOne(const std::string &pattern) {
    int status = 99;
    const char *r = pathGlobOne(pattern.c_str(), &status);
    return {r ? r : "", r == nullptr, status};
}

// Saves HOME before a test changes it and puts it back afterwards, with a library reset on both
// sides so that no test sees a home directory found by another.
class GlobTest : public testing::Test {
protected:
    void SetUp() override {
        const char *home = std::getenv("HOME");
        // An unset HOME and an empty one differ, so the flag is kept beside the text; TearDown
        // passes null for the unset case.
        hadHome_ = home != nullptr;
        if (home) oldHome_ = home;
        test::resetLibrary();
    }
    void TearDown() override {
        test::setEnv("HOME", hadHome_ ? oldHome_.c_str() : nullptr);
        test::resetLibrary();
        plat::faultReset();
    }
    // The library looks up the home directory once and keeps it, so a change of HOME has no effect
    // until the path state is reset.
    void setHome(const char *home) {
        test::setEnv("HOME", home);
        pathResetForTests();
    }

private:
    bool hadHome_ = false;
    std::string oldHome_;
};

// Brackets and braces do not count as wildcards, and a tilde matters only at the start, so "x~"
// stays as it is.
TEST_F(GlobTest, PatternsWithoutWildcardsPassUnchanged) {
    for (const char *pattern : {"data/x.txt", "a[1].txt", "{a}", "", "x~"}) {
        Glob g = globOne(pattern);
        EXPECT_FALSE(g.null) << pattern;
        EXPECT_EQ(pattern, g.text);
        EXPECT_EQ(0, g.status) << pattern;
    }
    int status = 99;
    // A null pattern gives a null result with status 0, so a null result alone does not mean an
    // error.
    EXPECT_EQ(nullptr, pathGlobOne(nullptr, &status));
    EXPECT_EQ(0, status);
    // Longer than the result buffer: refused rather than cut.
    Glob longOne = globOne(std::string(2000, 'x'));
    EXPECT_TRUE(longOne.null);
    EXPECT_EQ(-1, longOne.status);
}

// A home that ends in a slash does not get a second one, and its own separators are kept. Before a
// name of letters, digits, '-' and '_' the tilde is simply dropped, with no lookup of that user:
// "~bob/x" becomes "bob/x". Other characters, as in "~x.y", leave the pattern unchanged.
TEST_F(GlobTest, TildeForms) {
    const struct {
        const char *home, *pattern, *result;
    } cases[] = {
        {"C:/home/bob", "~/units.dat", "C:/home/bob/units.dat"},
        {"C:/home/bob/", "~/units.dat", "C:/home/bob/units.dat"},
        {"C:\\home\\bob", "~/u", "C:\\home\\bob/u"},
        {"/home/bob", "~", "/home/bob"},
        {"/home/bob", "~/", "/home/bob/"},
        {"/home/bob", "~bob/x", "bob/x"},
        {"/home/bob", "~b-o_b9", "b-o_b9"},
        {"/home/bob", "~x.y", "~x.y"},
        {"/home/bob", "~\\x", "~\\x"},
    };
    for (const auto &c : cases) {
        setHome(c.home);
        Glob g = globOne(c.pattern);
        EXPECT_EQ(c.result, g.text) << c.pattern << " with home " << c.home;
        EXPECT_EQ(0, g.status) << c.pattern;
    }
    // A home directory that fills the path buffer leaves no room.
    setHome(std::string(1022, 'h').c_str());
    EXPECT_EQ(0, globOne("~").status);
    // 1022 characters plus "/x" make 1024, which leaves no room for the terminator in a buffer of
    // that size.
    EXPECT_EQ(-1, globOne("~/x").status);
}

TEST_F(GlobTest, ListingOutcomes) {
    test::TempDir tmp;
    tmp.write("dir/a.txt", "");
    tmp.write("dir/b.dat", "");
    tmp.write("ab/b.txt", "");
    const std::string d = tmp.path() + "/";

    const struct {
        std::string pattern;
        int status;
        std::string result;
    } cases[] = {
        {d + "dir/*.txt", 0, d + "dir/a.txt"},
        {d + "dir/*.TXT", 0, d + "dir/a.txt"},
        {d + "dir/?.dat", 0, d + "dir/b.dat"},
        {d + "dir/a*", 0, d + "dir/a.txt"},
        // A backslash separates only where the system says so.
        {d + "dir\\*.txt", onWindows() ? 0 : -1, onWindows() ? d + "dir\\a.txt" : ""},
        {d + "dir/*.xyz", -1, ""},
        {d + "dir/*", -2, ""},      // "." and ".." take part
        {d + "nodir/*.txt", -1, ""},
        {d + "a*/b.txt", -1, ""},
        {d + "dir/a*.txt\\x", -1, ""},
    };
    for (const auto &c : cases) {
        Glob g = globOne(c.pattern);
        EXPECT_EQ(c.status, g.status) << c.pattern;
        EXPECT_EQ(c.status != 0, g.null) << c.pattern;
        EXPECT_EQ(c.result, g.text) << c.pattern;
    }
    // Case is ignored, so a.txt and c.TXT now both match and the single result turns into -2.
    tmp.write("dir/c.TXT", "");
    EXPECT_EQ(-2, globOne(d + "dir/*.txt").status);
}

TEST_F(GlobTest, DirectoryPartAsWritten) {
    if (!onWindows()) GTEST_SKIP() << "directory names are case-sensitive on POSIX file systems";
    test::TempDir tmp;
    tmp.write("dir/a.txt", "");
    // The directory part comes back as the pattern spells it (DIR), while the file name comes from
    // the listing (a.txt, not A.TXT).
    Glob g = globOne(tmp.path() + "/DIR/*.TXT");
    EXPECT_EQ(0, g.status);
    EXPECT_EQ(tmp.path() + "/DIR/a.txt", g.text);
}

TEST_F(GlobTest, RelativePatternListsCurrentDir) {
    test::TempDir tmp;
    tmp.write("only.txt", "");
    std::filesystem::path old = std::filesystem::current_path();
    ASSERT_EQ(0, pathChangeDir(tmp.path().c_str()));
    Glob g = globOne(" *.txt\n");   // the component pattern is trimmed
    // The old directory is restored before the checks and before tmp goes out of scope, because
    // Windows cannot remove a directory that is current.
    std::filesystem::current_path(old);
    EXPECT_EQ(0, g.status);
    EXPECT_EQ("only.txt", g.text);
}

// The tilde is expanded before the listing, so the wildcard is matched against the files of the
// home directory.
TEST_F(GlobTest, HomeThenWildcard) {
    test::TempDir tmp;
    tmp.write("units.dat", "");
    setHome(tmp.path().c_str());
    Glob g = globOne("~/units.*");
    EXPECT_EQ(0, g.status);
    EXPECT_EQ(tmp.path() + "/units.dat", g.text);
}

// Parts that are too long are reported with -1, the same status as a pattern without a match.
TEST_F(GlobTest, OverlongParts) {
    test::TempDir tmp;
    // A directory part beyond 1022 characters.
    EXPECT_EQ(-1, globOne(tmp.path() + "/" + std::string(1100, 'd') + "/*.txt").status);
    // A component pattern beyond 255 characters.
    EXPECT_EQ(-1, globOne(tmp.path() + "/*" + std::string(300, 'c')).status);
}

// The pattern must cover the whole name, and case is ignored. A star has to try later positions:
// "*abd" on "abcabd" fails after the first "ab" and succeeds at the second. A backslash makes a
// following '*' or '?' literal, but before another character it stands for itself, so "a\b"
// matches "a\b".
TEST_F(GlobTest, MatcherTable) {
    const struct {
        const char *name, *pattern;
        int match;
    } cases[] = {
        {"a.txt", "*.txt", 1},   {"B.TXT", "*.txt", 1},  {"a.txt", "*.TXT", 1},
        {"a", "?", 1},           {"", "?", 0},           {"ab", "?", 0},
        {"ab", "a*b", 1},        {"axxb", "a*b", 1},     {"axxbc", "a*b", 0},
        {"a", "a*b", 0},         {"abc", "a**c", 1},     {"", "*", 1},
        {"abcabd", "*abd", 1},   {"abcab", "*ab*d", 0},  {"x.y", "*.*", 1},
        {"a*b", "a\\*b", 1},     {"axb", "a\\*b", 0},    {"a?", "a\\?", 1},
        {"ab", "a\\?", 0},       {"a\\b", "a\\b", 1},    {"[x]", "[x]", 1},
        {"x", "[x]", 0},         {"{a,b}", "{a,b}", 1},  {"abc", "abc", 1},
        {"abc", "ab", 0},        {"ab", "abc", 0},
        // The high bit is dropped on both sides: 0xE9 compares as 'i', and
        // matches itself.
        {"i", "\xE9", 1},       {"\xE9", "\xE9", 1},  {"caf\xE9.brd", "caf\xE9*", 1},
        // Nested stars that cannot match end quickly.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.match, pathGlobMatch(c.name, c.pattern)) << c.name << " ~ " << c.pattern;
    // Runs of stars collapse before the length limit applies.
    EXPECT_EQ(1, pathGlobMatch("a", std::string(300, '*').c_str()));
    std::string longName(300, 'c');
    // 300 ordinary characters cannot collapse as the stars do, so even a name equal to its pattern
    // is refused.
    EXPECT_EQ(0, pathGlobMatch(longName.c_str(), longName.c_str()));
    // Null on either side never matches, not even against "*", which does match an empty name.
    EXPECT_EQ(0, pathGlobMatch(nullptr, "*"));
    EXPECT_EQ(0, pathGlobMatch("x", nullptr));
}

// EXPECT_EXIT runs the block in a child process, so neither the armed fault nor the exit touches
// the other tests. The pattern is built outside the block, which leaves only the call under test
// after the arming.
TEST_F(GlobTest, OutOfMemoryWhileRecordingAMatchStops) {
    test::TempDir tmp;
    tmp.write("one.txt", "");
    std::string pattern = tmp.path() + "/*.txt";
    EXPECT_EXIT(
        {
            plat::faultArm(plat::Fault::Alloc, 1, true);
            int status = 0;
            pathGlobOne(pattern.c_str(), &status);
        },
        testing::ExitedWithCode(1), "GLOB: Out of memory");
}

}  // namespace
}  // namespace vexmks
