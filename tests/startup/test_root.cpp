// Finding the installation: PATH search, marker check, fallbacks, derived
// directories, the platform library hand-over and the debug print.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "path/path.h"
#include "platform/platform.h"
#include "startup/root.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

using test::TempDir;

// SetUp records these variables and TearDown puts them back, so a variable that a test changes but
// this list lacks would leak into the tests that run after it.
const char *const kEnvNames[] = {"PATH", "morvane_install_dir", "moxenv", "DBG_KELROOT"};

// Saves and restores the variables the discovery reads and the current
// directory, and starts every test with a fresh discovery.
class RootTest : public ::testing::Test {
protected:
    // The old values and the current directory are recorded before anything is cleared. PATH is
    // recorded but left as it is, so a test that searches has to set its own PATH first.
    void SetUp() override {
        for (const char *name : kEnvNames) {
            const char *value = std::getenv(name);
            // The text is copied because a later setEnv may invalidate the pointer that getenv
            // returned. The name can stay a pointer, since it refers to a string literal in
            // kEnvNames.
            saved_.push_back({name, value ? value : "", value != nullptr});
        }
        char cwd[kPathMax];
        cwd_ = pathCurrentDir(cwd);
        setEnv("morvane_install_dir", nullptr);
        setEnv("moxenv", nullptr);
        setEnv("DBG_KELROOT", nullptr);
        kelRootResetForTests();
    }
    void TearDown() override {
        // A null value removes the variable again. Without the set flag, a variable that was unset
        // before the test would come back as an empty one.
        for (const Saved &s : saved_) setEnv(s.name, s.set ? s.value.c_str() : nullptr);
        // dir_ is a member and is destroyed after TearDown, so the process has already stepped out
        // of the temporary folder by then. Several tests change into a folder below it.
        pathChangeDir(cwd_.c_str());
        kelRootResetForTests();
    }
    static void setEnv(const char *name, const char *value) { test::setEnv(name, value); }

    // PATH from entries joined with the platform's separator.
    static void setPath(const std::vector<std::string> &entries) {
        std::string path;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The separator goes between entries, so empty strings survive as empty PATH entries.
            // With ':' as the separator, {"", "x"} becomes ":x" and {"x", ""} becomes "x:".
            if (i) path += plat::pathListSeparator();
            path += entries[i];
        }
        setEnv("PATH", path.c_str());
    }

    // An executable file below the fixture folder; returns its path.
    std::string program(const std::string &relative) {
        std::string path = dir_.write(relative, "#!/bin/sh\nexit 0\n");
        test::makeExecutable(path);
        return path;
    }

    // Expected roots go through pathFull so that they have the same form as the root that
    // discovery reports. Programs found through an absolute PATH entry are compared with dir_.file
    // instead, because they keep the spelling of the entry. The returned string is a copy, so it
    // outlives the local buffer.
    std::string full(const std::string &relative) {
        char out[kPathMax];
        return pathFull(out, dir_.file(relative).c_str());
    }

    TempDir dir_;

private:
    // An unset variable and an empty one both have "" as value; set tells them apart when TearDown
    // restores them.
    struct Saved {
        const char *name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved_;
    std::string cwd_;
};

// This is the name reported when no platform library has been handed over. With one in place the
// name comes from the library, as "testplat" does further down.
const char *expectedPlatform() {
    return test::onWindows() ? "win32" : "linux";
}

TEST_F(RootTest, ProgramBelowToolsWithMarkerInTypeBin) {
    // The layout of the worked example: pcb in ROOT/tools/bin, the marker in
    // ROOT/tools/pcb/bin.
    program("inst/tools/bin/pcb.exe");
    program("inst/tools/pcb/bin/sys_root.exe");
    // The first entry names a folder that was not created, so the search has to get past it before
    // it reaches the one that holds pcb.exe.
    setPath({dir_.file("elsewhere"), dir_.file("inst/tools/bin")});

    // The argument shows up in none of the results: the program looked for is pcb, whatever name
    // is passed in. The extension is part of the file name on every platform here, so pcb.exe is
    // found on Linux too.
    EXPECT_EQ(kelFindRoot("ignored"), 0);
    EXPECT_EQ(std::string(kelProg()), dir_.file("inst/tools/bin/pcb.exe"));
    // The type is the folder between tools and bin on the path of the marker. The program itself
    // lies in tools/bin, which has no such folder.
    EXPECT_STREQ(kelType(), "pcb");
    EXPECT_EQ(std::string(kelRoot()), full("inst"));
    EXPECT_EQ(std::string(kelTools()), full("inst") + "/tools/pcb");
    EXPECT_EQ(std::string(kelShare()), full("inst") + "/share/pcb");
    // This is the share directory relative to the root: root, a slash and this text together give
    // kelShare.
    EXPECT_STREQ(kelRShare(), "share/pcb");
    EXPECT_STREQ(kelPlatName(), expectedPlatform());
}

TEST_F(RootTest, StandardLayoutAndOtherTypeName) {
    struct Case {
        const char *bin;        // folder of pcb.exe and the marker
        const char *root;       // expected root below the fixture
        const char *type;
    } cases[] = {
        {"a/tools/pcb/bin", "a", "pcb"},
        {"b/tools/sch/bin", "b", "sch"},   // the type is whatever the layout says
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bin);
        // Discovery keeps its first result, so without this reset the second case would still
        // report root "a" and type "pcb".
        kelRootResetForTests();
        program(std::string(c.bin) + "/pcb.exe");
        program(std::string(c.bin) + "/sys_root.exe");
        setPath({dir_.file(c.bin)});
        kelFindRoot(nullptr);
        EXPECT_EQ(std::string(kelProg()), dir_.file(std::string(c.bin) + "/pcb.exe"));
        EXPECT_STREQ(kelType(), c.type);
        EXPECT_EQ(std::string(kelRoot()), full(c.root));
        EXPECT_EQ(std::string(kelShare()), full(c.root) + "/share/" + c.type);
    }
}

TEST_F(RootTest, SearchSkipsProgramsWithoutMarkerAndUnusableEntries) {
    program("stray/pcb.exe");                    // no marker anywhere above
    program("inst/tools/pcb/bin/pcb.exe");
    program("inst/tools/pcb/bin/sys_root.exe");
    // An entry too long for a candidate, empty entries, a program without a
    // marker: all passed over on the way to the installation.
    setPath({std::string(2000, 'x'), "", dir_.file("stray"), "", dir_.file("inst/tools/pcb/bin")});
    char result[kKelPathSize];
    // The stray program comes earlier on PATH than the installed one, so this shows that the first
    // match does not win by itself: a candidate counts once a marker is found for it. The result 1
    // means found, and the buffer then holds the accepted program.
    EXPECT_EQ(kelSearchPath(result, "pcb"), 1);
    EXPECT_EQ(std::string(result), dir_.file("inst/tools/pcb/bin/pcb.exe"));
}

TEST_F(RootTest, EmptyEntryTriesTheBareNameInTheCurrentDirectory) {
    // The bare name has no directory, so the upward check finds no marker
    // for it even where one stands: the search goes on to the fallbacks.
    program("here/pcb.exe");
    program("here/sys_root.exe");
    ASSERT_EQ(pathChangeDir(dir_.file("here").c_str()), 0);
    setPath({"", dir_.file("nothing")});
    char result[kKelPathSize];
    // SetUp has removed both installation variables, so the fallbacks have nothing to offer. The
    // search then returns 0 and leaves the current directory in the buffer instead of a program.
    EXPECT_EQ(kelSearchPath(result, "pcb"), 0);
    char cwd[kPathMax];
    EXPECT_STREQ(result, pathCurrentDir(cwd));
}

// Changes to the root of the drive that holds bin and returns bin's path
// below that root. Searched for under that name, the program is found only
// through the candidate that an empty PATH entry is meant to build.
std::string nameFromTheRoot(const std::string &bin) {
    // The first separator ends the root: "/tmp/x" gives 1, so the process moves to "/" and the
    // name is "tmp/x". "C:\t\x" gives 3, so it moves to "C:\" and the name is "t\x".
    const std::size_t rootEnd = bin.find_first_of("/\\") + 1;
    EXPECT_EQ(pathChangeDir(bin.substr(0, rootEnd).c_str()), 0);   // "/" or the drive's root
    return bin.substr(rootEnd);
}

TEST_F(RootTest, EmptyEntryBuildsTheBareName) {
    const std::string bin = program("inst/tools/pcb/bin/pcb.exe");
    program("inst/tools/pcb/bin/sys_root.exe");
    const std::string name = nameFromTheRoot(bin);
    // The empty entry stands at the front and between two others. At the end it builds a different
    // candidate, which the next test covers.
    const std::vector<std::string> paths[] = {
        {"", dir_.file("nothing")},                     // first
        {dir_.file("nothing"), "", dir_.file("none")},  // inside
    };
    for (const std::vector<std::string> &path : paths) {
        setPath(path);
        char result[kKelPathSize];
        // The name still carries its folders, so unlike a plain "pcb.exe" it gives the upward
        // check directories in which to find the marker. The other entries only build names below
        // folders that do not exist.
        EXPECT_EQ(kelSearchPath(result, name.c_str()), 1);
        EXPECT_EQ(std::string(result), name);
    }
}

TEST_F(RootTest, TrailingSeparatorBuildsTheNameBelowTheRoot) {
    if (test::onWindows())
        GTEST_SKIP() << "under Wine a path that begins with '/' names a Unix path, not the root "
                        "of the current drive";
    const std::string bin = program("inst/tools/pcb/bin/pcb.exe");
    program("inst/tools/pcb/bin/sys_root.exe");
    const std::string name = nameFromTheRoot(bin);
    setPath({dir_.file("nothing"), ""});
    char result[kKelPathSize];
    EXPECT_EQ(kelSearchPath(result, name.c_str()), 1);
    // An empty last entry puts a slash before the name, while one at the front or inside leaves
    // the name bare. The slash makes the path absolute, so it is the full path of the program
    // again.
    EXPECT_EQ(std::string(result), "/" + name);
}

TEST_F(RootTest, RelativeEntriesAreTakenFromTheCurrentDirectory) {
    program("inst/tools/pcb/bin/pcb.exe");
    program("inst/tools/pcb/bin/sys_root.exe");
    struct Case {
        const char *cwd;     // below the fixture
        const char *entry;
    } cases[] = {
        {"inst", "tools/pcb/bin"},
        {"inst/tools/pcb/bin", "."},
        {"inst/tools", "../tools/./pcb/bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + " + " + c.entry);
        // All three cases expect the same installation. Without the reset the later ones would
        // pass on the result of the first, without any search.
        kelRootResetForTests();
        ASSERT_EQ(pathChangeDir(dir_.file(c.cwd).c_str()), 0);
        setPath({dir_.file("nothing"), c.entry});
        kelFindRoot(nullptr);
        // The program was found through a relative entry but is reported as a full path. From
        // inst/tools, the entry "../tools/./pcb/bin" leads to inst/tools/pcb/bin with the dots
        // resolved.
        EXPECT_EQ(std::string(kelProg()), full("inst/tools/pcb/bin/pcb.exe"));
        EXPECT_STREQ(kelType(), "pcb");
        EXPECT_EQ(std::string(kelRoot()), full("inst"));
        EXPECT_EQ(std::string(kelShare()), full("inst") + "/share/pcb");
    }
}

TEST(Root, PathEntriesSplitAsTheSystemDoes) {
    struct Case {
        const char *list;
        bool quoted;
        std::vector<std::string> entries;
    } cases[] = {
        {"a;b;;c;", false, {"a", "b", "", "c", ""}},
        {"\"C:\\Program Files\\x\";b", true, {"C:\\Program Files\\x", "b"}},
        {"\"a;b\";c", true, {"a;b", "c"}},            // a separator inside quotes
        {"x\"y\"z;\"\";\"open", true, {"xyz", "", "open"}},
        {"\"a\";b", false, {"\"a\"", "b"}},          // quotes are literal on POSIX
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<std::string> got;
        bool fits = false;
        // Each call copies one entry to out and returns where the next begins, or null after the
        // last. For "a;b;;c;" the fourth call returns a pointer to the empty rest, not null, so a
        // fifth call yields the final empty entry.
        for (const char *p = c.list; p;) {
            char out[kKelPathSize];
            // The separator and the quote rule are arguments, so both the Windows and the POSIX
            // way of splitting are checked on whichever platform runs the test.
            p = kelNextPathEntry(p, ';', c.quoted, out, sizeof out, &fits);
            EXPECT_TRUE(fits);
            got.push_back(out);
        }
        EXPECT_EQ(got, c.entries);
    }
    char small[4];
    bool fits = true;
    // Four bytes hold three characters and the terminating null, so "abcdef" is cut to "abc" and
    // fits turns false. The null result here means that no entry follows, not that the call
    // failed; fits alone reports the cut.
    EXPECT_EQ(kelNextPathEntry("abcdef", ';', false, small, sizeof small, &fits), nullptr);
    EXPECT_FALSE(fits);
    EXPECT_STREQ(small, "abc");
}

TEST_F(RootTest, QuotedEntryFindsTheInstallation) {
    if (!test::onWindows()) GTEST_SKIP() << "POSIX shells never strip quotes from PATH";
    program("Program Files/inst/tools/pcb/bin/pcb.exe");
    program("Program Files/inst/tools/pcb/bin/sys_root.exe");
    // The quotes have to be gone before the program name is appended, because a Windows file name
    // cannot contain a quote character.
    setPath({dir_.file("nothing"), "\"" + dir_.file("Program Files/inst/tools/pcb/bin") + "\""});
    kelFindRoot(nullptr);
    EXPECT_EQ(std::string(kelProg()), dir_.file("Program Files/inst/tools/pcb/bin/pcb.exe"));
    EXPECT_EQ(std::string(kelRoot()), full("Program Files/inst"));
}

TEST_F(RootTest, InstallationVariablesStandInForTheSearch) {
    // The share folder is turned into a tools folder by its text alone: inst/share/pcb becomes
    // inst/tools/pcb/bin/sys_root.exe, and 1 is returned although neither path exists.
    const std::string missing = dir_.file("inst/share/pcb");   // nothing exists there
    // moxenv is held to a stricter rule than the install directory. It has to name an existing
    // file, and its last two parts, text/env, are dropped to reach the share folder.
    const std::string moxenvFile = dir_.write("inst2/share/pcb/text/env", "# env\n");
    const std::string moxenvDir = dir_.file("inst2/share/pcb/text");
    // Named here: a temporary built inside the table would be gone before
    // the table is read.
    const std::string moxenvMissing = moxenvDir + "/none";
    struct Case {
        const char *name;
        const char *installDir;     // null: unset
        const char *moxenv;
        int found;
        std::string result;         // "" = the current directory
    } cases[] = {
        {"install dir, even missing", missing.c_str(), nullptr, 1,
         dir_.file("inst/tools/pcb/bin/sys_root.exe")},
        {"install dir wins over moxenv", missing.c_str(), moxenvFile.c_str(), 1,
         dir_.file("inst/tools/pcb/bin/sys_root.exe")},
        {"moxenv file", nullptr, moxenvFile.c_str(), 1,
         dir_.file("inst2/tools/pcb/bin/sys_root.exe")},
        {"moxenv names a directory", nullptr, moxenvDir.c_str(), 0, ""},
        {"moxenv names a missing file", nullptr, moxenvMissing.c_str(), 0, ""},
        {"empty install dir", "", nullptr, 0, ""},
        {"nothing", nullptr, nullptr, 0, ""},
    };
    // PATH is set but leads nowhere, so every result below comes from the two variables or from
    // the current directory. An unset PATH would end the process instead.
    setPath({dir_.file("empty")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setEnv("morvane_install_dir", c.installDir);
        setEnv("moxenv", c.moxenv);
        char result[kKelPathSize];
        EXPECT_EQ(kelSearchPath(result, "pcb"), c.found);
        char cwd[kPathMax];
        EXPECT_EQ(std::string(result), c.result.empty() ? std::string(pathCurrentDir(cwd)) : c.result);
    }
}

TEST_F(RootTest, RootFromAnInstallDirThatDoesNotExist) {
    setPath({dir_.file("empty")});
    setEnv("morvane_install_dir", dir_.file("x/inst/share/pcb").c_str());
    kelFindRoot(nullptr);
    // Nothing of x/inst was created. The program, the type and the root are all worked out from
    // the text of the variable.
    EXPECT_EQ(std::string(kelProg()), dir_.file("x/inst/tools/pcb/bin/sys_root.exe"));
    EXPECT_STREQ(kelType(), "pcb");
    EXPECT_EQ(std::string(kelRoot()), full("x/inst"));
}

TEST_F(RootTest, MarkerOnPathIsTheSecondSearch) {
    program("inst/tools/pcb/bin/sys_root.exe");   // no pcb.exe at all
    setPath({dir_.file("inst/tools/pcb/bin")});
    kelFindRoot(nullptr);
    // With no pcb.exe on PATH the marker is looked for under its own name, and it then stands as
    // the program as well.
    EXPECT_EQ(std::string(kelProg()), dir_.file("inst/tools/pcb/bin/sys_root.exe"));
    EXPECT_EQ(std::string(kelRoot()), full("inst"));
}

TEST_F(RootTest, DiscoveryRunsOnce) {
    program("a/tools/pcb/bin/pcb.exe");
    program("a/tools/pcb/bin/sys_root.exe");
    program("b/tools/pcb/bin/pcb.exe");
    program("b/tools/pcb/bin/sys_root.exe");
    setPath({dir_.file("a/tools/pcb/bin")});
    kelFindRoot(nullptr);
    // The second installation is complete and would be found if the search ran again. There is no
    // reset between the calls, so the first root has to stay.
    setPath({dir_.file("b/tools/pcb/bin")});
    kelFindRoot(nullptr);
    EXPECT_EQ(std::string(kelRoot()), full("a"));
}

TEST_F(RootTest, UpwardCheckTriesEachAncestorWithBothCandidates) {
    // For r/tools/x/y/any.exe the check climbs from y to x to tools, where pcb/bin/sys_root.exe
    // matches. The marker in s/deep/er matches the other candidate, sys_root.exe directly in an
    // ancestor.
    program("r/tools/pcb/bin/sys_root.exe");
    program("s/deep/er/sys_root.exe");
    struct Case {
        std::string path;
        bool above;
    } cases[] = {
        {dir_.file("r/tools/pcb/bin/any.exe"), true},       // beside
        {dir_.file("r/tools/x/y/any.exe"), true},            // pcb/bin two levels up
        {dir_.file("s/deep/er/more/x/any.exe"), true},       // marker in an ancestor
        {dir_.file("t/any.exe"), false},
        {"any.exe", false},                                  // no directory at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // No any.exe is created, so the check depends on the folders named in the path and not on
        // the program being there.
        EXPECT_EQ(kelRootAbove(c.path.c_str()), c.above);
    }
    EXPECT_FALSE(kelRootAbove(nullptr));
}

TEST_F(RootTest, UpwardCheckRefusesPathsBeyondItsBuffer) {
    // A path one character over the limit is refused, never copied.
    std::string tooLong = "/" + std::string(kKelAboveMaxPath, 'a');
    EXPECT_FALSE(kelRootAbove(tooLong.c_str()));
    if (test::onWindows()) GTEST_SKIP() << "Windows paths cannot be made this long to test the limit itself";
    // At the limit itself the marker is still found.
    std::string folder = dir_.path();
    while (folder.size() + 1 + 200 < kKelAboveMaxPath - 12) folder += "/" + std::string(200, 'd');
    folder += "/" + std::string(kKelAboveMaxPath - folder.size() - 1 - 13, 'e');
    test::makeDirs(folder);
    std::string prog = folder + "/sys_root.exe";
    // An empty file is enough as a marker; its content plays no part in the check.
    test::writeFile(prog, "");
    test::makeExecutable(prog);
    // "/sys_root.exe" has 13 characters, so the folder has to be exactly 13 short of the limit. If
    // the lengths above were off, the next check would no longer test the limit, so the test stops
    // here.
    ASSERT_EQ(prog.size(), kKelAboveMaxPath);
    EXPECT_TRUE(kelRootAbove(prog.c_str()));
}

// Not in the fixture: its folder would be left behind by the ending child.
TEST(Root, NoPathEndsTheProcessWithStatusTwo) {
    // The cast gives both elements the type const char *. A bare nullptr beside "" would leave the
    // list without a common type, and the loop would not compile.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        if (value && test::onWindows()) continue;   // Windows holds no empty variables
        // The statement runs in a child process, so the changed PATH does not reach the other
        // tests. If the search returned, exit(0) would give the wrong status and fail the test.
        EXPECT_EXIT(
            {
                test::setEnv("PATH", value);
                char result[kKelPathSize];
                kelSearchPath(result, "pcb");
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), "^Unable to get the PATH environment variable\\.\n");
    }
}

// The two fakes leave their observations in these variables for the test to read after the calls.
// The counters are zeroed by the test itself, which keeps it correct when the tests are repeated
// in one process.
int platCalls = 0;
int initCalls = 0;
std::string initArgv0;
bool initArgvEnds = false;
int initArgc = 0;

const char *fakePlat() {
    ++platCalls;
    // The buffer is static because the caller goes on using the returned pointer after this
    // function has ended.
    static char name[16];
    std::strcpy(name, "testplat");
    return name;
}

int fakeInit(int *argc, char **argv) {
    ++initCalls;
    // The value -1 stands for a null argc, which a real count could not be confused with. The
    // first argument is copied as text, so the test does not depend on how long the caller keeps
    // the array.
    initArgc = argc ? *argc : -1;
    initArgv0 = argv && argv[0] ? argv[0] : "";
    initArgvEnds = argv && argv[1] == nullptr;
    return 7;
}

TEST_F(RootTest, PlatformLibraryIsCalledOnceWithTheProgram) {
    program("inst/tools/pcb/bin/pcb.exe");
    program("inst/tools/pcb/bin/sys_root.exe");
    setPath({dir_.file("inst/tools/pcb/bin")});
    platCalls = initCalls = 0;
    kelSetPlatformLibraryForTests(fakePlat, fakeInit);
    int argc = 1;
    char arg0[] = "sys_root";
    char *argv[] = {arg0, nullptr};
    kelStartPlatform(&argc, argv);
    // The repeated call must reach neither fake again, although fakeInit returned a value other
    // than zero the first time.
    kelStartPlatform(&argc, argv);
    EXPECT_EQ(platCalls, 1);
    EXPECT_EQ(initCalls, 1);
    EXPECT_EQ(initArgc, 1);
    // The library receives the program that discovery found, not the "sys_root" that the caller
    // passed as its first argument.
    EXPECT_EQ(initArgv0, std::string(kelProg()));
    EXPECT_TRUE(initArgvEnds);
    EXPECT_STREQ(kelPlatName(), "testplat");
}

TEST_F(RootTest, DebugPrintShowsTheSevenValues) {
    program("inst/tools/pcb/bin/pcb.exe");
    program("inst/tools/pcb/bin/sys_root.exe");
    setPath({dir_.file("inst/tools/pcb/bin")});
    // Any value turns the print on, the empty text included where the
    // platform can hold an empty variable.
    setEnv("DBG_KELROOT", test::onWindows() ? "0" : "");
    test::CaptureStreams streams;
    // Start-up accepts null for both arguments, and it runs discovery itself: no kelFindRoot call
    // comes before it.
    kelStartPlatform(nullptr, nullptr);
    const std::string root = full("inst");
    EXPECT_EQ(streams.out(),
              "kelProg   = " + dir_.file("inst/tools/pcb/bin/pcb.exe") + "\n"
              "kelShare  = " + root + "/share/pcb\n"
              "kelRShare = share/pcb\n"
              "kelTools  = " + root + "/tools/pcb\n"
              "kelRoot   = " + root + "\n"
              "kelType   = pcb\n"
              "kelPlat   = " + expectedPlatform() + "\n");
    EXPECT_EQ(streams.err(), "");
}

TEST_F(RootTest, NoDebugPrintWithoutTheVariable) {
    setPath({dir_.file("empty")});
    test::CaptureStreams streams;
    kelStartPlatform(nullptr, nullptr);
    // SetUp has removed DBG_KELROOT. Nothing is installed on this PATH either, so standard output
    // stays empty even when the discovery fails.
    EXPECT_EQ(streams.out(), "");
}

TEST_F(RootTest, PathsBelowTheDirectories) {
    program("inst/tools/pcb/bin/pcb.exe");
    program("inst/tools/pcb/bin/sys_root.exe");
    setPath({dir_.file("inst/tools/pcb/bin")});
    kelFindRoot(nullptr);
    const std::string share = kelShare();
    const std::string longName(3000, 'n');   // beyond any fixed buffer
    struct Case {
        const char *relative;
        std::string expected;
    } cases[] = {
        {nullptr, share},
        {"", share},
        {"text/env", share + "/text/env"},
        {"/abs/file", "/abs/file"},
        {longName.c_str(), share + "/" + longName},
    };
    for (const Case &c : cases) {
        // The name is cut to 20 characters so that a failure message does not carry all 3000. Null
        // is handled apart because a std::string cannot be built from it.
        SCOPED_TRACE(c.relative ? std::string(c.relative).substr(0, 20) : "null");
        // Null and "" both give the directory itself, without a slash at the end, and a path that
        // is already absolute comes back unchanged.
        const char *result = kelSharePath(c.relative);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(result), c.expected);
    }
    EXPECT_EQ(std::string(kelToolsPath("bin")), std::string(kelTools()) + "/bin");
    EXPECT_EQ(std::string(kelRootPath("share/local")), std::string(kelRoot()) + "/share/local");
    // Each operation keeps its own buffer.
    const char *a = kelSharePath("x");
    const char *b = kelRootPath("y");
    // The first result is read after the second was made, so a buffer shared by the two operations
    // would show the root path here.
    EXPECT_EQ(std::string(a), share + "/x");
    EXPECT_EQ(std::string(b), std::string(kelRoot()) + "/y");
}

}  // namespace
}  // namespace vexmks
