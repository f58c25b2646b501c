// The start-up sequence: importing the process environment, the
// installation variables, the choice of the environment file, the derived
// lists, the edition, and the once-per-process rules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/exit.h"
#include "env/runner.h"
#include "env/store.h"
#include "fixture.h"
#include "path/path.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

namespace vexmks {
namespace {

using test::Child;
using test::InstallFiles;
using test::var;

// Shows a word list as one text so that empty words stay visible: the words a, b and "" become
// "a|b|". A name without a list gives "<undefined>". A list of one empty word and a list of none
// both give "", so a check that needs the difference has to look at the count.
std::string words(const char *name) {
    const char *const *list = envGetWords(name);
    if (!list) return "<undefined>";
    std::string joined;
    for (int i = 0; list[i]; ++i) joined += std::string(i ? "|" : "") + list[i];
    return joined;
}

// An undefined name counts as 0 words, the same as an empty list, so use words() where the two
// have to be told apart.
int wordCount(const char *name) {
    const char *const *list = envGetWords(name);
    int n = 0;
    while (list && list[n]) ++n;
    return n;
}

// ---- importing the process environment (in this process) -------------------

class ImportTest : public ::testing::Test {
protected:
    // These tests import into the store of the test process itself, so it is emptied before and
    // after each one; otherwise names from one test would still be defined in the next.
    void SetUp() override { test::resetLibrary(); }
    void TearDown() override { test::resetLibrary(); }
};

TEST_F(ImportTest, EntriesBecomeTextsAndLists) {
    // The finished entry holds the 41 words w0 to w40 with 40 separators between them, more than
    // one list keeps.
    std::string many = "Z=w0";
    for (int i = 1; i <= 40; ++i) many += ";w" + std::to_string(i);
    std::string longValue = "LONGV=" + std::string(2000, 'v');
    // A separator just past the cut: the kept text has none, so no list.
    std::string cutList = "LONGL=" + std::string(1023, 'l') + ";tail";
    // This value has exactly the 1023 characters that are kept and the next has one less. Together
    // with the 2000-character value they cover both sides of the cut.
    std::string fullValue = "FULLV=" + std::string(1023, 'f');
    std::string nearFull = "NEARV=" + std::string(1022, 'n');
    std::string name255 = std::string(255, 'n') + "=kept";
    std::string name256 = std::string(256, 'm') + "=dropped";
    // The entry that starts with '=' and the one without any '=' have no expectation of their own.
    // They stand before P and Q, so the checks on those two show that the import gets past them.
    std::vector<std::string> entries = {
        "X=0", "Y=a;b;", "TERMCAP=xx:co#80", many, longValue, cutList, fullValue, nearFull, name255, name256,
        "=C:=C:\\dir", "NOEQUALS", "P=x=y", "Q=00", "R=;", "E=",
    };
    std::vector<char *> block;
    // The pointers are taken after the last string is in place, because a growing vector moves its
    // strings and would leave earlier pointers dangling. The block ends with a null pointer, in
    // the same form as a process environment.
    for (std::string &e : entries) block.push_back(&e[0]);
    block.push_back(nullptr);
    envImportEnvironment(block.data());

    struct Case {
        const char *name;
        // "R=;" gives "|", two empty words around one separator. "Q=00" stays as it is, because
        // only a value that is exactly "0" becomes empty.
        std::string expected;   // words joined with '|'
        int count;              // words, -1: a one-text value
    } cases[] = {
        {"X", "", -1},                 // a lone 0 is the empty text
        {"Y", "a|b|", 3},              // the trailing ';' gives an empty word
        {"TERMCAP", "<undefined>", -1},
        {"P", "x=y", -1},              // split at the first '=' only
        {"Q", "00", -1},
        {"R", "|", 2},
        {"E", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(words(c.name), c.expected);
        // A count of -1 marks a value without separators, for which the text alone is compared.
        // TERMCAP has that mark as well, and its text shows that it was not imported at all.
        if (c.count > 0) {
            EXPECT_EQ(wordCount(c.name), c.count);
        }
    }
    // Text after the 32nd separator is dropped.
    EXPECT_EQ(wordCount("Z"), 32);
    // Counting from w0, the 32nd word is w31. The separator after it is the 32nd, and everything
    // from w32 on is lost.
    EXPECT_STREQ(envGetWord("Z", 31), "w31");
    // Values are cut to their first 1023 characters.
    EXPECT_EQ(var("LONGV"), std::string(1023, 'v'));
    EXPECT_EQ(var("FULLV"), std::string(1023, 'f'));
    EXPECT_EQ(var("NEARV"), std::string(1022, 'n'));
    // The value was cut before it was split. Its separator is the 1024th character and falls away,
    // so one word is left; splitting first would have given two.
    EXPECT_EQ(words("LONGL"), std::string(1023, 'l'));
    EXPECT_EQ(wordCount("LONGL"), 1);
    // Names of up to 255 characters are imported; longer ones are skipped.
    EXPECT_EQ(var(std::string(255, 'n').c_str()), "kept");
    // A skipped entry leaves its name undefined: the result is null, not a shortened name or an
    // empty value.
    EXPECT_EQ(envGetVar(std::string(256, 'm').c_str()), nullptr);
}

TEST_F(ImportTest, ListAtTheSeparatorLimit) {
    // 31 separators give 32 words, all kept; a 32nd separator drops the rest.
    std::string exact = "A=0", over = "B=0";
    // The loop brings both entries to the 32 words 0 to 31 with 31 separators. One more separator
    // then follows in the second entry, and the text after it must not appear as a word or be
    // joined to the last one.
    for (int i = 1; i < 32; ++i) {
        exact += ";" + std::to_string(i);
        over += ";" + std::to_string(i);
    }
    over += ";dropped";
    // The addresses are taken once both strings are complete, since appending may move their text.
    // A first word of "0" is no special case in a list; that rule is for a value that is "0" as a
    // whole.
    char *block[] = {&exact[0], &over[0], nullptr};
    envImportEnvironment(block);
    EXPECT_EQ(wordCount("A"), 32);
    EXPECT_STREQ(envGetWord("A", 31), "31");
    EXPECT_EQ(wordCount("B"), 32);
    EXPECT_STREQ(envGetWord("B", 31), "31");
    envImportEnvironment(nullptr);   // nothing happens
}

// ---- the start-up, each case in a child process ------------------------------

// Runs envStartup as initForMks does.
int startUp() {
    // The program name is a writable array because argv holds pointers to non-const characters.
    // The tests expect this same text in _program and from pathProgramName().
    char programName[] = "sys_root";
    char *argv[] = {programName, nullptr};
    int argc = 1;
    return envStartup(&argc, argv);
}

// The environment file of these tests records which files ran.
std::string recordingEnv() {
    // The first run finds ran_install undefined and sets it to "once"; another run would find it
    // and change it to "twice". So "once" proves exactly one run, and "<undefined>" proves that
    // the file did not run.
    return test::standardEnv() +
           "ifvar ran_install \"set ran_install twice\" \"set ran_install once\"\n";
}

// With no installation variable set by the test, the values follow from the root R that discovery
// finds. The share folder is R/share/pcb, moxenv adds /text/env to it, the tools folder is
// R/tools/pcb, and the DLL folder adds /bin to that. The site is R/share/local, and morvane_site
// adds the type to it. None of the edition variables is set, so the edition is 0 and the three ZRS
// names have their plain values.
TEST(Startup, SetsTheInstallationVariables) {
    // The start-up takes effect once per process, so each case needs a child of its own. The site
    // file copies $morvane_site while it runs, which shows that the variable was set before the
    // file was sourced. For the second start-up, moxenv is given a value that no derivation would
    // produce; if it is still there afterwards and ran_install still says "once", nothing was set
    // or run again.
    EXPECT_EXIT(
        {
            Child child;
            const std::string root = child.install({recordingEnv(), test::standardFileops(), ""});
            child.write("inst/share/local/pcb/env", "set ran_site $morvane_site\n");
            const std::string home = child.file("home");
            char cwd[kPathMax];
            pathCurrentDir(cwd);

            child.expectEq("result", std::to_string(startUp()), "0");
            const std::string plat = test::onWindows() ? "win32" : "linux";
            child.expectEq("kelplat", var("kelplat"), plat);
            child.expectEq("kelversion", var("kelversion"), "");
            child.expectEq("platform variable", var(plat.c_str()), "");
            child.expectEq("morvane_type", var("morvane_type"), "pcb");
            child.expectEq("moxenv", var("moxenv"), root + "/share/pcb/text/env");
            child.expectEq("morvane_install_dir", var("morvane_install_dir"), root + "/share/pcb");
            child.expectEq("morvane_install_tools", var("morvane_install_tools"), root + "/tools/pcb");
            child.expectEq("MORVANE_INSTALL_DLL", var("MORVANE_INSTALL_DLL"), root + "/tools/pcb/bin");
            child.expectEq("morvane_install_root", var("morvane_install_root"), root);
            child.expectEq("_program", var("_program"), "sys_root");
            child.expectEq("program name", pathProgramName(), "sys_root");
            child.expectEq("home", var("home"), home);
            child.expectEq("localenv", var("localenv"), home + "/pcbenv");
            child.expectEq("KEL_SITE", var("KEL_SITE"), root + "/share/local");
            child.expectEq("morvane_site", var("morvane_site"), root + "/share/local/pcb");
            // The installation file ran once, and sourced the site file with
            // the site variables already set.
            child.expectEq("ran_install", var("ran_install"), "once");
            child.expectEq("ran_site", var("ran_site"), root + "/share/local/pcb");
            child.expectEq("localpath", words("localpath"),
                           ".|" + home + "/pcbenv|" + root + "/share/local/pcb");
            child.expectEq("envpath", words("envpath"), home + "/pcbenv|" + root + "/share/pcb/text");
            child.expectEq("cwd", var("cwd"), cwd);
            child.expectEq("base", var("base"), cwd);
            child.expectEq("edition", std::to_string(envEdition()), "0");
            child.expectEq("ZRS_DBEXT", var("ZRS_DBEXT"), "brd");
            child.expectEq("ZRS_MATERIALNAME", var("ZRS_MATERIALNAME"), "materials");
            child.expectEq("ZRS_MSGNAME", var("ZRS_MSGNAME"), "morvane");
            child.expectEq("regression flag", std::to_string(dbgRegressionTesting()), "0");

            // A second start-up changes nothing and runs no file.
            envSetVar("moxenv", "changed");
            child.expectEq("second result", std::to_string(startUp()), "0");
            child.expectEq("moxenv after", var("moxenv"), "changed");
            child.expectEq("ran_install after", var("ran_install"), "once");
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// Values that the process environment already holds take the place of the derived ones. The tools
// folder and the site are used as given although they were not created, and the DLL folder follows
// the given tools folder. The install directory has to be readable; since it is not, moxenv less
// its last two parts is used, so inst/share/pcb/text/env leads to inst/share/pcb. IMPORTED shows
// the import rule at work in a real start-up: "0" arrives as an empty text.
TEST(Startup, ValuesFromTheProcessEnvironment) {
    // Every setEnv has to come before startUp, which reads the environment once. The variables
    // globalpath and global are set by the environment file itself, so finding g1, g2 and G in the
    // lists shows that localpath and envpath are built after that file has run. The words of
    // globalpath go to the end of localpath, and G stands in envpath where the text folder of the
    // installation is otherwise.
    EXPECT_EXIT(
        {
            Child child;
            const std::string root = child.install({recordingEnv() +
                                                        "set globalpath g1 g2\n"
                                                        "set global G\n",
                                                    test::standardFileops(), ""});
            // moxenv written with backslashes, an unreadable install
            // directory, the tools folder, the site, an imported list and
            // the switches.
            std::string moxenv = child.file("inst/share/pcb/text/env");
            for (char &c : moxenv) if (c == '/') c = '\\';
            test::setEnv("moxenv", moxenv.c_str());
            test::setEnv("morvane_install_dir", child.file("nowhere").c_str());
            test::setEnv("morvane_install_tools", child.file("tools2").c_str());
            test::setEnv("KEL_SITE", child.file("site").c_str());
            test::setEnv("IMPORTED", "0");
            test::setEnv("REGRESSION_TESTING", "1");
            test::setEnv("scriptmode", "+echo +beep");

            child.expectEq("result", std::to_string(startUp()), "0");
            child.expectEq("moxenv", var("moxenv"), child.file("inst/share/pcb/text/env"));
            child.expectEq("ran_install", var("ran_install"), "once");
            // An unreadable folder gives way to the moxenv path less its
            // last two parts.
            child.expectEq("morvane_install_dir", var("morvane_install_dir"), child.file("inst/share/pcb"));
            child.expectEq("morvane_install_tools", var("morvane_install_tools"), child.file("tools2"));
            child.expectEq("MORVANE_INSTALL_DLL", var("MORVANE_INSTALL_DLL"), child.file("tools2/bin"));
            child.expectEq("KEL_SITE", var("KEL_SITE"), child.file("site"));
            child.expectEq("morvane_site", var("morvane_site"), child.file("site") + "/pcb");
            child.expectEq("IMPORTED", var("IMPORTED"), "");
            child.expectEq("localpath", words("localpath"),
                           ".|" + child.file("home/pcbenv") + "|" + child.file("site/pcb") + "|g1|g2");
            child.expectEq("envpath", words("envpath"), child.file("home/pcbenv") + "|G");
            child.expectEq("regression flag", std::to_string(dbgRegressionTesting()), "1");
            child.expectEq("script mode", std::to_string(envScriptMode()),
                           std::to_string(ENV_MODE_ECHO | ENV_MODE_BEEP));
            (void)root;
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// A file named env in the local folder replaces the installation's file instead of adding to it,
// so ran_install has to stay undefined. A local file that also wants the standard settings would
// have to source them itself.
TEST(Startup, LocalEnvironmentFileRunsInstead) {
    struct Case {
        const char *name;
        // The variable counts only if it names a directory. "afile" is an ordinary file, so the
        // local folder falls back to pcbenv below home; "mine" becomes a directory when the env
        // file is written into it.
        const char *pcbenv;        // morvane_pcbenv below the fixture, null: unset
        const char *localFolder;   // where the local env file is written
        const char *localenv;      // expected localenv below the fixture
    } cases[] = {
        {"under home", nullptr, "home/pcbenv", "home/pcbenv"},
        {"pcbenv names a file", "afile", "home/pcbenv", "home/pcbenv"},
        {"pcbenv names a directory", "mine", "mine", "mine"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The local file stores $localenv while it runs, so the variable has to be set before the
        // file is chosen and executed. The same folder also has to come first in envpath, ahead of
        // the installation's text folder.
        EXPECT_EXIT(
            {
                Child child;
                child.install({recordingEnv(), test::standardFileops(), ""});
                child.write("afile", "not a directory\n");
                child.write(std::string(c.localFolder) + "/env", "set ran_local $localenv\n");
                if (c.pcbenv) test::setEnv("morvane_pcbenv", child.file(c.pcbenv).c_str());
                child.expectEq("result", std::to_string(startUp()), "0");
                child.expectEq("localenv", var("localenv"), child.full(c.localenv));
                child.expectEq("ran_local", var("ran_local"), child.full(c.localenv));
                child.expectEq("ran_install", var("ran_install"), "<undefined>");
                child.expectEq("envpath first", envGetWord("envpath", 0) ? envGetWord("envpath", 0) : "",
                               child.full(c.localenv));
                child.finish();
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The variables are tried in a fixed order, and the first one that exists decides. The second case
// sets ZUNDRA and VEL and gets edition 3, so ZUNDRA comes before VEL. The first sets VEL and QOR
// and gets 4, so VEL comes before QOR. The order therefore does not follow the edition numbers.
TEST(Startup, EditionFromTheFirstVariableThatExists) {
    struct Case {
        const char *setting;      // the environment file's line
        int edition;
        // The three names do not change together. The database extension differs for editions 4
        // and 3 and is "hxa" for both 2 and 1, the material name is the same for all four, and the
        // message name goes back to "morvane" in edition 1.
        const char *dbExt, *materialName, *msgName;
        // In the first case QOR keeps its "1" although it exists, because edition 4 was chosen. It
        // is emptied when it decides the edition itself, and it is not created where the file did
        // not set it.
        const char *qor;          // QOR afterwards
    } cases[] = {
        {"set VEL 1; set QOR 1", 4, "vel", "hxamat", "qot", "1"},
        {"set ZUNDRA 1; set VEL 1", 3, "zdr", "hxamat", "qot", "<undefined>"},
        {"set QOR 1", 2, "hxa", "hxamat", "qot", ""},   // QOR is emptied in edition 2
        {"set MORVANE_HXA 1", 1, "hxa", "hxamat", "morvane", "<undefined>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        // The setting is appended to the environment file and not put into the process
        // environment, so the edition can be right only if it is worked out after that file has
        // run.
        EXPECT_EXIT(
            {
                Child child;
                child.install({test::standardEnv() + c.setting + "\n", test::standardFileops(), ""});
                child.expectEq("result", std::to_string(startUp()), "0");
                child.expectEq("edition", std::to_string(envEdition()), std::to_string(c.edition));
                child.expectEq("ZRS_DBEXT", var("ZRS_DBEXT"), c.dbExt);
                child.expectEq("ZRS_MATERIALNAME", var("ZRS_MATERIALNAME"), c.materialName);
                child.expectEq("ZRS_MSGNAME", var("ZRS_MSGNAME"), c.msgName);
                child.expectEq("QOR", var("QOR"), c.qor);
                child.finish();
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(Startup, NoEnvironmentFileEndsTheProcess) {
    // The text is a regular expression, so the final dot is escaped to match a real dot. The match
    // may lie anywhere in what the child writes to standard error.
    const char *const kText =
        "Can't find Morvane env file, incorrectly installed software or obsolete MOXENV set "
        "incorrectly\\.";
    // Both ways of having no file must end alike: moxenv left unset with no file in the
    // installation, and moxenv naming a path that does not exist.
    for (bool moxenvSet : {false, true}) {
        SCOPED_TRACE(moxenvSet ? "moxenv names a missing file" : "no moxenv file");
        // The process has to end inside startUp with status 1. If the call returned, the child
        // would write "returned" and leave with status 0, and the check on the status would fail.
        EXPECT_EXIT(
            {
                Child child;
                child.install({"", test::standardFileops(), ""});
                if (moxenvSet) test::setEnv("moxenv", child.file("missing/env").c_str());
                startUp();
                std::fputs("returned\n", stderr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), kText);
    }
}

// The limit 65535 refuses requests of 65536 bytes and more and lets smaller ones through, and 0
// lifts it again. It is lifted before initForMks, so memory is available by then; the variables
// still stay undefined, which shows that the failed start-up counts as the one for this process
// and is not tried again. initForMks returns 1 even so. The captured text is cut after its first
// line break, so further messages would not disturb the comparison.
TEST(Startup, NoMemoryForTheReserveReturnsMinusFourAndTheHostGoesOn) {
    // Only the 65536-byte reserve is refused: the start-up says so and gives
    // up before any variable or file, and the host carries on.
    EXPECT_EXIT(
        {
            Child child;
            child.install({recordingEnv(), test::standardFileops(), ""});
            test::CaptureStreams streams;
            plat::faultFailAllocAbove(65535);
            const int result = startUp();
            plat::faultFailAllocAbove(0);
            const int init = initForMks();
            const std::string err = streams.err();
            child.expectEq("result", std::to_string(result), "-4");
            child.expectEq("initForMks", std::to_string(init), "1");
            child.expectEq("kelplat", var("kelplat"), "<undefined>");
            child.expectEq("ran_install", var("ran_install"), "<undefined>");
            child.expectEq("first message", err.substr(0, err.find('\n') + 1),
                           "Out of memory: the 65536-byte memory reserve could not be set aside\n");
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// The installation has extra.envx but no file named extra, so the source line can succeed only if
// the extension from the ENVPROG entry is added to the name. That also requires the catalogue to
// be reachable while the environment file is still running, not just after the start-up.
TEST(Startup, SourcedFilesAreResolvedByTheirType) {
    // The second text passed to install is a small catalogue of its own instead of the standard
    // one, so the extension under test is fixed here. An empty standard error shows that the file
    // was found without a complaint on the way.
    EXPECT_EXIT(
        {
            Child child;
            // Once ZRSPATH leads to the catalogue, its ENVPROG entry adds the
            // extension to the name that "source" gives.
            child.install({test::standardEnv() + "source $morvane_install_dir/text/extra\n",
                           "ENVPROG:EXT=envx:NOEXP:\nTEMP:NOEXP:\n", ""});
            child.write("inst/share/pcb/text/extra.envx", "set ran_extra 1\n");
            test::CaptureStreams streams;
            child.expectEq("result", std::to_string(startUp()), "0");
            child.expectEq("ran_extra", var("ran_extra"), "1");
            child.expectEq("stderr", streams.err(), "");
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// The first call has to do the whole start-up, which ran_install confirms, and only then is the
// environment file removed. A repeated start-up would end the child with status 1, as the test for
// a missing file shows, so reaching the checks after the second call is itself part of the proof.
// Both calls return 1, so a caller cannot tell from the result whether its own call did the work.
TEST(Startup, InitRunsOncePerProcess) {
    EXPECT_EXIT(
        {
            Child child;
            const std::string root = child.install({recordingEnv(), test::standardFileops(), ""});
            child.expectEq("first", std::to_string(initForMks()), "1");
            child.expectEq("ran_install", var("ran_install"), "once");
            // With the environment file gone a second start-up would end the
            // process; the second call returns at once.
            std::remove(child.file("inst/share/pcb/text/env").c_str());
            child.expectEq("second", std::to_string(initForMks()), "1");
            child.expectEq("ran_install after", var("ran_install"), "once");
            (void)root;
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexmks
