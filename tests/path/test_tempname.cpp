// Tests of temporary file names: the name pattern and its counter, skipping
// names in use, recognising names, the settings, and the clean-up at exit.
#include "path/tempname.h"

#include "core/keytable.h"
#include "core/memory.h"
#include "env/store.h"
#include "path/path.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vexmks {
namespace {

using test::EnvGuard;

// The module as at load, reading its variables from the store as the
// start-up has it do.
void resetTempModule() {
    pathTempResetForTests();
    tempSetVariableSource(envGetVar);
}

class TempNameTest : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        test::resetLibrary();
        tempSetVariableSource(envGetVar);   // as the start-up does
    }
    // tempMakeName as a std::string (the file name only).
    static std::string makeName(const std::string &dir) {
        char *path = tempMakeName(dir.c_str());
        if (!path) return "(null)";
        std::string s = path;
        memFree(path);
        char name[kPathMax];
        pathSplit(s.c_str(), nullptr, nullptr, name, nullptr);
        EXPECT_EQ(dir + "/" + name, s);
        return name;
    }
};

TEST_F(TempNameTest, NamesFollowCounterAndProcessId) {
    test::TempDir tmp;
    tempSetProcessIdForTests(123456);
    EXPECT_EQ("#Taaaaaa23456.tmp", makeName(tmp.path()));
    // The first name was never created, but it is registered.
    EXPECT_EQ("#Taaaaab23456.tmp", makeName(tmp.path()));
    ASSERT_NE(nullptr, tempRegistry());
    EXPECT_NE(nullptr, tblFind((tmp.path() + "/#Taaaaaa23456.tmp").c_str(), tempRegistry()));

    // Fewer than five digits get leading zeros; another directory has its
    // own names.
    tempSetProcessIdForTests(4711);
    test::TempDir other;
    EXPECT_EQ("#Taaaaaa04711.tmp", makeName(other.path()));

    // The real process id by default.
    resetTempModule();
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05ld", plat::processId() % 100000);
    EXPECT_EQ(std::string("#Taaaaaa") + digits + ".tmp", makeName(tmp.path()));
}

TEST_F(TempNameTest, CounterRollsOverAndSkipsExistingFiles) {
    test::TempDir tmp;
    tempSetProcessIdForTests(7);
    tmp.write("#Taaaaaa00007.tmp", "");
    EXPECT_EQ("#Taaaaab00007.tmp", makeName(tmp.path()));
    std::string last;
    for (char c = 'c'; c <= 'z'; ++c) last = makeName(tmp.path());
    EXPECT_EQ("#Taaaaaz00007.tmp", last);
    EXPECT_EQ("#Taaaaba00007.tmp", makeName(tmp.path()));
}

TEST_F(TempNameTest, DirectoryForms) {
    tempSetProcessIdForTests(1);
    const struct {
        const char *dir, *path;
    } cases[] = {{"", "#Taaaaaa00001.tmp"},
                 {"C:", "C:#Taaaaaa00001.tmp"},
                 {"a\\b\\", "a/b/#Taaaaaa00001.tmp"}};
    for (const auto &c : cases) {
        char *path = tempMakeName(c.dir);
        ASSERT_NE(nullptr, path);
        EXPECT_STREQ(c.path, path);
        memFree(path);
    }
    // No room for the whole name: refused, never cut.
    std::string longDir(kPathMax - 10, 'd');
    EXPECT_EQ(nullptr, tempMakeName(longDir.c_str()));
}

TEST_F(TempNameTest, CleanupDeletesRegisteredFiles) {
    test::TempDir tmp;
    char *made = tempMakeName(tmp.path().c_str());
    char *never = tempMakeName(tmp.path().c_str());
    ASSERT_NE(nullptr, made);
    ASSERT_NE(nullptr, never);
    test::writeFile(made, "data");
    std::string keep = tmp.write("keep.txt", "x");
    tempCleanup(0);
    EXPECT_FALSE(test::fileExists(made));
    EXPECT_TRUE(test::fileExists(keep));
    EXPECT_EQ(nullptr, tempRegistry());
    tempCleanup(0);   // nothing left to do
    memFree(made);
    memFree(never);
}

TEST_F(TempNameTest, LeftoverFilesAreGoneAfterNormalExit) {
    // The child re-runs this test up to the statement, so the folder is
    // passed to it through the environment.
    test::TempDir tmp;
    EnvGuard env;
    if (!std::getenv("VEXMKS_TEMPNAME_DIR")) env.set("VEXMKS_TEMPNAME_DIR", tmp.path().c_str());
    std::string dir = std::getenv("VEXMKS_TEMPNAME_DIR");
    tempSetProcessIdForTests(42);
    EXPECT_EXIT(
        {
            char *path = tempMakeName(dir.c_str());
            test::writeFile(path, "left over");
            std::fprintf(stderr, "made %s\n", path);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "made .*#Taaaaaa00042.tmp");
    EXPECT_FALSE(test::fileExists(dir + "/#Taaaaaa00042.tmp"));
}

TEST_F(TempNameTest, RecognisesStartText) {
    const struct {
        const char *path;
        int temp;
    } cases[] = {{"#Taaaaaa23456.tmp", 1}, {"C:/dir/#Tx", 1}, {"d\\#T", 1},
                 {"x#T.tmp", 0},           {"#t.tmp", 0},     {"dir/#T/", 0},
                 {nullptr, 0}};
    for (const auto &c : cases) EXPECT_EQ(c.temp, tempIsTempName(c.path)) << (c.path ? c.path : "(null)");

    envSetVar("tempstart", "#X");
    resetTempModule();
    EXPECT_EQ(1, tempIsTempName("#Xfoo.tmp"));
    EXPECT_EQ(0, tempIsTempName("#Taaaaaa23456.tmp"));
    // Names made still begin with "#T".
    tempSetProcessIdForTests(1);
    char *made = tempMakeName("");
    EXPECT_STREQ("#Taaaaaa00001.tmp", made);
    memFree(made);

    envSetVar("tempstart", "ABC");
    resetTempModule();
    test::CaptureStreams streams;
    EXPECT_EQ(1, tempIsTempName("#Tq"));
    EXPECT_EQ(0, tempIsTempName("ABCq"));
    EXPECT_EQ("Tempfilename start ABC too long, using #T\n", streams.err());

    // An empty tempstart counts as not set.
    envSetVar("tempstart", "");
    resetTempModule();
    EXPECT_EQ(0, tempIsTempName("x.tmp"));
    EXPECT_EQ(1, tempIsTempName("#Tx.tmp"));
}

TEST_F(TempNameTest, PrepareChoosesTemporaryDirectory) {
    test::TempDir tmp;
    EnvGuard env;
    env.set("temp", nullptr);
    env.set("TEMP", nullptr);
    env.set("TMP", nullptr);

    // The variable temp first, in '/' form; a missing folder is created.
    std::string created = tmp.path() + "/made";
    std::string backslashed = created;
    for (char &c : backslashed)
        if (c == '/') c = '\\';
    envSetVar("temp", backslashed.c_str());
    envSetVar("TMP", tmp.path().c_str());
    EXPECT_EQ(0, tempPrepare());
    EXPECT_EQ(created, tempDirectory());
    EXPECT_TRUE(test::fileExists(created));
    EXPECT_EQ(0, tempPrepare());   // once only

    // Then TMP, from the store or from the process environment.
    envUnsetVar("temp");
    resetTempModule();
    tempPrepare();
    EXPECT_EQ(tmp.path(), tempDirectory());
    envUnsetVar("TMP");
    env.set("TMP", created.c_str());
    resetTempModule();
    tempPrepare();
    EXPECT_EQ(created, tempDirectory());

    // Not a writable directory and not creatable, or too long to hold:
    // "/tmp/" with a message.
    std::string file = tmp.write("plain.txt", "x");
    for (const std::string &bad : {file, tmp.path() + "/no/such", tmp.path() + "/" + std::string(2000, 't')}) {
        envSetVar("temp", bad.c_str());
        resetTempModule();
        test::CaptureStreams streams;
        tempPrepare();
        EXPECT_EQ("Can't write to temp directory " + bad + ", using /tmp/\n", streams.err());
        EXPECT_STREQ("/tmp/", tempDirectory());
    }
}

TEST_F(TempNameTest, PrepareFallsBackToSystemPath) {
    EnvGuard env;
    env.set("temp", nullptr);
    env.set("TEMP", nullptr);
    env.set("TMP", nullptr);
    test::TempDir tmp;
    if (!test::onWindows()) env.set("TMPDIR", tmp.path().c_str());
    char expected[kPathMax];
    ASSERT_TRUE(plat::systemTempPath(expected, sizeof expected));
    pathToSlashes(expected);
    tempPrepare();
    EXPECT_STREQ(expected, tempDirectory());
    if (!test::onWindows()) {
        EXPECT_EQ(tmp.path(), tempDirectory());
    }
}

}  // namespace
}  // namespace vexmks
