// Tests of opening files by type: choosing and resolving the name, the
// type's naming rules, the search path, wildcards, the checks and their
// messages, backups, the overwrite question and the name prompt.
#include "env/source.h"
#include "folder_fixture.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/mapped.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "fileops/prompt.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vexmks {
namespace {

namespace fs = std::filesystem;
using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The tests resolve, open or map names under the types of this catalogue, then check the result
// code, the message and the files left behind. fopsResolvePath reports most failures as negative
// codes, while fopsErrorCode() gives positive ones. Each line is one type, its name followed by
// fields separated by colons, and most types carry just the field that one test needs. The tests
// work in a folder that is also the current directory, so bare names resolve there. Those that
// answer questions swap the console streams, and those that need failures arm platform faults, and
// both are undone again.
const char *const kCatalogue =
    "TEMP:EXT=zzz:\n"
    "PLAIN:\n"
    "UNITS:NAME=units.dat:PATH=UPATH:\n"
    "BRD:EXT=brd:\n"
    "BRDM:EXT=brd:MATCHEXT:\n"
    "SAVT:EXT=brd:SAV:\n"
    "DB:DBEDIT:\n"
    "NOEXPT:NOEXP:\n"
    "NOSP:NOSPACE:\n"
    "REV3:REVS#3:\n"
    "ASK:MSG=Ask files:\n"
    "GUESS:EXT=gss:NOSPACE:\n"
    "TXT:EXT=txt:NOSPACE:\n"
    "WD:PATH=WDPATH:\n"
    "SDT:SD=sub:NOSPACE:\n"
    "CHK:CHKPNT:\n"
    "APP:APPEND:\n"
    "EMPTYNAME:NAME=:\n"
    "ENVPROG:EXT=env:\n"
    "MORVANE_LAYOUT_DB:EXT=brd:SECOND:\n"
    "MORVANE_LOG:EXT=log:SECOND:\n";


// Root passes permission bits unhindered, so the access tests need to know. The shell command
// exits with 0 for user id 0, and the && keeps it from running on Windows.
bool runningAsRoot() {
    return !test::onWindows() && std::system("test \"$(id -u)\" = 0") == 0;
}

// Flushes first, so that text still buffered is seen, then reads from the start. The stream stays
// open; closing it is the caller's job.
std::string contentOf(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char block[256];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    return text;
}

class OpenTest : public test::CatalogueFolder {
protected:
    OpenTest() : CatalogueFolder(kCatalogue) {}

    // fopsResolvePath for writing without a prompt; the path or the message.
    struct Outcome {
        int rc;
        std::string text;   // the resolved path on success, else the message
    };
    // Path or message is copied into the result at once, so an Outcome stays valid when a later
    // call changes the library's error text.
    static Outcome resolve(const char *type, const char *name, const char *mode = "w") {
        char out[kFopsPathMax];
        int rc = fopsResolvePath(type, name, nullptr, out, mode, nullptr, nullptr);
        return {rc, rc == 0 ? std::string(out) : std::string(fopsErrorText())};
    }
    std::string here(const std::string &name) const { return cwd + "/" + name; }
    // A failed ASSERT returns from this helper only. The calling test goes on, and its own checks
    // of the file must catch the rest.
    static void writeThrough(const char *type, const std::string &name, const char *mode,
                             const char *text) {
        std::FILE *f = fopsOpen(type, name.c_str(), mode, nullptr);
        ASSERT_NE(f, nullptr) << fopsErrorText();
        std::fputs(text, f);
        ASSERT_EQ(fopsClose(f), 0);
    }

};

TEST_F(OpenTest, TheUnitsFileIsFoundAlongItsSearchPath) {
    std::string first = dir.file("one"), second = dir.file("two");
    fs::create_directory(first);
    fs::create_directory(second);
    const char *words[] = {first.c_str(), second.c_str()};
    // UPATH is the variable that the PATH field of UNITS names. Its words are searched in order,
    // so with a file in both folders the one in "one" wins.
    envSetList("UPATH", words, 2);
    struct Case {
        bool inFirst, inSecond;
        const char *content;   // null: not found
    } cases[] = {{false, true, "second"}, {true, true, "first"}, {false, false, nullptr}};
    for (const Case &c : cases) {
        // Removing a missing file is no error here, so each case can clear both folders whatever
        // the case before it planted.
        fs::remove(first + "/units.dat");
        fs::remove(second + "/units.dat");
        if (c.inFirst) writeFile(first + "/units.dat", "first");
        if (c.inSecond) writeFile(second + "/units.dat", "second");
        // With a null name the type's own NAME field, units.dat, is used.
        std::FILE *f = fopsOpen("UNITS", nullptr, "r", nullptr);
        if (!c.content) {
            EXPECT_EQ(f, nullptr);
            EXPECT_STREQ(fopsErrorText(), "No match found for 'units.dat' in the search path.");
            continue;
        }
        ASSERT_NE(f, nullptr) << fopsErrorText();
        char line[32] = "";
        EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, c.content);
        EXPECT_EQ(fopsClose(f), 0);
    }
}

TEST_F(OpenTest, NamingRulesWildcardsAndTheNameCheck) {
    // One file matches a?.one and two match *.two, which gives the single and the ambiguous
    // wildcard case. afile is a plain file used where a folder is expected.
    writeFile(dir.file("ab.one"), "");
    writeFile(dir.file("x.two"), "");
    writeFile(dir.file("y.two"), "");
    writeFile(dir.file("afile"), "");
    // 31 and 32 characters, the two sides of the length limit of the DB type.
    const std::string base31(31, 'a'), base32(32, 'a');
    // A type's extension is added only to a name that has none: board becomes board.brd and
    // board.txt stays as it is, unless MATCHEXT refuses it. SAV instead replaces the extension, so
    // x.brd becomes x.SAV. DBEDIT puts the name in lower case.
    struct Case {
        const char *type;
        std::string name;
        int rc;
        std::string expected;   // a name in the current directory, or the message
    } cases[] = {
        {"BRD", "board", 0, "board.brd"},
        {"BRD", "board.txt", 0, "board.txt"},
        {"BRDM", "board.txt", -32000032, "Illegal file extension in 'board.txt'."},
        {"BRDM", "board", 0, "board.brd"},
        {"SAVT", "x.brd", 0, "x.SAV"},
        {"DB", base31, 0, base31},
        {"DB", base32, -32000031, "'" + base32 + "': name too long."},
        {"DB", "MyPart", 0, "mypart"},
        {"PLAIN", "my file.txt", 0, "my file.txt"},
        {"NOSP", "my file.txt", -32000023, "Illegal character 'space' in 'my file.txt'."},
        {"PLAIN", "a?.one", 0, "ab.one"},
        {"PLAIN", "*.two", -32000022, "Multiple matches found for '*.two' in the search path."},
        {"PLAIN", "z*.none", -32000023, "Illegal characters in 'z*.none'."},
        {"NOEXPT", "a?.one", -32000023, "Illegal character '?' in 'a?.one'."},
        {"PLAIN", "\"quoted.txt\"", 0, "quoted.txt"},
        {"PLAIN", "sub/", -32000028, "No file name specified."},
        {"PLAIN", "missing/x", -32000018, "Directory 'missing' does not exist."},
        {"PLAIN", "afile/x", -32000019, "'afile' not a directory."},
        {"NOPE", "x", -32000021, "Fileops entry 'NOPE' not found."},
    };
    for (const Case &c : cases) {
        // A wildcard must match exactly one file. With two matches the name is refused as
        // ambiguous, and with none the pattern is judged as a plain name, in which '*' is illegal.
        // NOEXP switches the matching off, so even a?.one, which has a single match, is refused.
        Outcome got = resolve(c.type, c.name.c_str());
        EXPECT_EQ(got.rc, c.rc) << c.type << " " << c.name << ": " << got.text;
        EXPECT_EQ(got.text, c.rc == 0 ? here(c.expected) : c.expected) << c.type << " " << c.name;
    }
    // Names that would not fit a path buffer are refused, never cut short
    // into the name of another file.
    EXPECT_EQ(resolve("BRD", std::string(1020, 'b').c_str()).rc, -32000031);
    // PLAIN adds nothing, so this name is too long by itself. The 1020 letters above are brought
    // to 1024 characters by the added .brd.
    EXPECT_EQ(resolve("PLAIN", std::string(3000, 'p').c_str()).rc, -32000031);
}

// Files and folders that cannot be written, also for root: a read-only
// mount when the tests run as root, the permission bits otherwise.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string &path) : path_(path) {
        fs::create_directories(path);
        // A read-only mount stops root as well, which permission bits do not.
        if (runningAsRoot()) {
            mounted_ = std::system(("mount -t tmpfs -o size=64k tmpfs '" + path + "'").c_str()) == 0;
            writeFile(file(), "locked");
            // The file has to be planted while the mount is still writable, so the switch to
            // read-only comes last. If the mount failed this is skipped and usable() returns
            // false.
            if (mounted_) std::system(("mount -o remount,ro '" + path + "'").c_str());
            return;
        }
        writeFile(file(), "locked");
        // Both need their write bits removed: the folder's bits govern creating new entries, the
        // file's bits govern writing to an existing one.
        fs::permissions(file(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // Unmounts first, so that the paths below mean the folder underneath. The write bits go back
    // on so that the temporary directory can be cleaned up. The overloads with an error code do
    // not throw, which a destructor needs: after an unmount locked.txt is gone with the mount, and
    // the second call merely sets ec.
    ~ReadOnlyFolder() {
        if (mounted_) std::system(("umount '" + path_ + "'").c_str());
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add, ec);
        fs::permissions(file(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    std::string file() const { return path_ + "/locked.txt"; }
    // For an ordinary user the permission bits are enough; for root only a successful mount is.
    // Tests ask this before they rely on the lock.
    bool usable() const { return !runningAsRoot() || mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(OpenTest, AccessChecks) {
    writeFile(dir.file("there.txt"), "x");
    EXPECT_EQ(resolve("PLAIN", "there.txt", "r").rc, 0);
    Outcome missing = resolve("PLAIN", "absent.txt", "r");
    EXPECT_EQ(missing.rc, -32000025);
    EXPECT_EQ(missing.text, "'" + here("absent.txt") + "' does not exist.");
    EXPECT_EQ(fopsCanRead("PLAIN", "there.txt", nullptr), 1);
    EXPECT_EQ(fopsCanRead("PLAIN", "absent.txt", nullptr), 0);

    // A local object, so the folder is unlocked on every way out of the test, including the skip
    // and the early return.
    ReadOnlyFolder locked(dir.file("locked"));
    if (!locked.usable()) GTEST_SKIP() << "no read-only mount available for root";
    if (test::onWindows()) {
        // Windows folders have no write permission of their own; only the
        // file's read-only attribute shows.
        Outcome file = resolve("PLAIN", "locked/locked.txt");
        EXPECT_EQ(file.rc, -32000026);
        return;
    }
    Outcome newFile = resolve("PLAIN", "locked/new.txt");
    EXPECT_EQ(newFile.rc, -32000020);
    EXPECT_EQ(newFile.text, "Directory 'locked' not writable.");
    // The folder check comes first; reading lets it pass.
    EXPECT_EQ(resolve("PLAIN", "locked/locked.txt", "we").rc, -32000020);
    // Folder and file are both locked, yet mode "rw" gets past the folder check and is stopped by
    // the file, so the code is -32000026 and not -32000020.
    Outcome file = resolve("PLAIN", "locked/locked.txt", "rw");
    EXPECT_EQ(file.rc, -32000026);
    EXPECT_EQ(file.text, "'" + here("locked/locked.txt") + "' Not writable.");
}

// An existing file that cannot be read. Root reads everything, so as root
// the test runs itself again as an ordinary user.
TEST_F(OpenTest, AnUnreadableFileIsRefused) {
    if (test::onWindows()) GTEST_SKIP() << "every Windows file that exists can be read";
    if (runningAsRoot()) {
        std::string self = test::binDir() + "/test_fileops";
        // Runs just this test in a new process as user 65534. That process is not root, so it
        // takes the path below and does not start itself again.
        std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_filter=OpenTest.AnUnreadableFileIsRefused >/dev/null 2>&1";
        // Tries the switch of user with a command that does nothing, so a machine without that
        // ability skips the test and does not fail it.
        if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0)
            GTEST_SKIP() << "cannot run as an ordinary user";
        // The child's output is discarded, so its exit status is all that reports a failure inside
        // it.
        EXPECT_EQ(std::system(command.c_str()), 0) << "the run as an ordinary user failed";
        return;
    }
    std::string file = dir.write("secret.txt", "x");
    // Removes all permission bits, the owner's included. The file still exists, so the code must
    // be -32000027 and not the -32000025 of a missing file.
    fs::permissions(file, fs::perms::none);
    Outcome got = resolve("PLAIN", "secret.txt", "r");
    EXPECT_EQ(got.rc, -32000027);
    EXPECT_EQ(got.text, "'" + here("secret.txt") + "' Not readable.");
}

TEST_F(OpenTest, OpenAndMappingFailuresNameTheFile) {
    // The name is resolved before the open is tried, so the message below holds the full path
    // although only x.txt was given.
    plat::faultArm(plat::Fault::Open, 1);
    EXPECT_EQ(fopsOpen("PLAIN", "x.txt", "w", nullptr), nullptr);
    EXPECT_EQ(fopsErrorCode(), 32000029);
    EXPECT_EQ(std::string(fopsErrorText()), "Failed to open file '" + here("x.txt") + "'.");

    struct Case {
        int systemError;
        int code;
        const char *suffix;
    } cases[] = {{plat::diskFullErrorCode(), 32000030, " Disk is Full."}, {0, 32000029, ""}};
    for (const Case &c : cases) {
        // The simulated system error picks the outcome: the disk-full code gives 32000030 and a
        // longer message, 0 gives the general 32000029. The fault stays armed for all later
        // mapping calls, so no retry can succeed.
        plat::mapFaultSetError(c.systemError);
        plat::faultArm(plat::Fault::Map, 1, true);
        void *view;
        {
            test::CaptureStreams quiet;   // the mapping reports the system's text
            view = fopsMapOpen("PLAIN", "m.dat", "w", nullptr, 100);
        }
        plat::faultReset();
        EXPECT_EQ(view, nullptr);
        EXPECT_EQ(fopsErrorCode(), c.code);
        EXPECT_EQ(std::string(fopsErrorText()),
                  "Failed to open file '" + here("m.dat") + "'." + c.suffix);
    }
}

// Every name the temporary file could take is planted, after a start
// directory that failed its check has left its error behind: the open names
// its own failure, not the stale one.
TEST_F(OpenTest, ATemporaryFileThatCannotBeCreatedIsReportedAsSuch) {
    if (test::onWindows())
        GTEST_SKIP() << "Windows has no dangling links to plant; every planted file is readable "
                        "and the name generator passes it by";
    writeFile(dir.file("sub"), "a file where the start directory should be");
    // Fixes the process id that goes into temporary names, so the names to plant are known in
    // advance.
    tempSetProcessIdForTests(12345);
    // The last two letters count in base 26: i = 0 gives #Taaaaaa12345.tmp, i = 27 gives
    // #Taaaabb12345.tmp and i = 99 gives #Taaaadv12345.tmp.
    for (int i = 0; i < 100; ++i) {
        std::string name = "#Taaaa";
        name += static_cast<char>('a' + i / 26);
        name += static_cast<char>('a' + i % 26);
        // The link's target does not exist, so a check that follows links finds nothing and the
        // name looks free, although the link already occupies it.
        fs::create_symlink(dir.file("gone"), dir.file(name + "12345.tmp"));
    }
    EXPECT_EQ(fopsOpen("SDT", "board", "wp", nullptr), nullptr);
    EXPECT_EQ(fopsErrorCode(), 32000029);
    // The path lies in the current directory and not in sub, since the start directory could not
    // be used.
    EXPECT_EQ(std::string(fopsErrorText()), "Failed to open file '" + here("board") + "'.");
    // An open that followed one of the links would have created its target.
    EXPECT_FALSE(fileExists(here("gone")));
}

TEST_F(OpenTest, NumberedBackupsRotateOverSeveralSaves) {
    std::string file = here("x.dat");
    writeFile(file, "v0");
    // backup1 and backup2 are the contents of ",1" and ",2" after the save; null means no such
    // file. Saving v1 puts v0 into ",1" and saving v2 puts v1 into ",2". Saving v3 finds both in
    // use, so v0 is dropped, v1 moves down to ",1" and v2 takes ",2". With REVS#3 the file and two
    // backups make three versions.
    struct Save {
        const char *mode, *content, *backup1, *backup2;
    } saves[] = {
        {"w", "v1", "v0", nullptr},
        {"wp", "v2", "v0", "v1"},
        {"w", "v3", "v1", "v2"},   // all numbers in use: number 1 is dropped
        {"wp", "v4", "v2", "v3"},
    };
    for (const Save &s : saves) {
        SCOPED_TRACE(s.content);
        std::FILE *f = fopsOpen("REV3", "x.dat", s.mode, nullptr);
        ASSERT_NE(f, nullptr) << fopsErrorText();
        if (std::strchr(s.mode, 'p')) {
            // A protected write keeps the target in place until it commits.
            EXPECT_TRUE(fileExists(file));
        }
        std::fputs(s.content, f);
        // A protected write reaches its target only at the close, so the contents are compared
        // after it.
        ASSERT_EQ(fopsClose(f), 0);
        EXPECT_EQ(readFile(file), s.content);
        EXPECT_EQ(readFile(file + ",1"), s.backup1);
        if (s.backup2) {
            EXPECT_EQ(readFile(file + ",2"), s.backup2);
        } else {
            EXPECT_FALSE(fileExists(file + ",2"));
        }
    }
    // The newest backup has the highest number: after the last save v3 is in ",2" and the older v2
    // in ",1".
    EXPECT_STREQ(fopsLastBackupName(), (file + ",2").c_str());
    EXPECT_FALSE(fileExists(file + ",3"));

    // A backup copied for a protected write is as readable as its file.
    if (!test::onWindows()) {
        // Sets the mode explicitly, so the umask of the test run has no influence. With both old
        // backups removed, the next one takes number 1.
        fs::permissions(file, fs::perms(0644));
        fs::remove(file + ",1");
        fs::remove(file + ",2");
        std::FILE *f = fopsOpen("REV3", "x.dat", "wp", nullptr);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fopsClose(f), 0);
        EXPECT_EQ(fs::status(file + ",1").permissions(), fs::perms(0644));
    }
}

TEST_F(OpenTest, ACheckpointBacksUpOncePerProcess) {
    std::string file = here("c.dat");
    writeFile(file, "v0");
    writeThrough("CHK", "c.dat", "w", "v1");
    writeThrough("CHK", "c.dat", "w", "v2");
    EXPECT_EQ(readFile(file), "v2");
    // The first write keeps v0 as ",1". The second finds that this process has already backed up
    // c.dat and replaces v1 without keeping it.
    EXPECT_EQ(readFile(file + ",1"), "v0");
    EXPECT_FALSE(fileExists(file + ",2"));
}

TEST_F(OpenTest, TheOverwriteQuestion) {
    writeFile(here("asked.txt"), "old");
    struct Case {
        const char *answer;
        int rc;
    } cases[] = {{"n\n", -32000033}, {"", -32000033}, {"yes\n", 0}};
    for (const Case &c : cases) {
        std::FILE *in = test::scratchStreamHolding(c.answer), *out = test::scratchStream();
        msgSetConsole(in, out);
        char path[kFopsPathMax];
        // Resolving asks but writes nothing, so asked.txt is still there for the next case and for
        // the open below.
        int rc = fopsResolvePath("ASK", "asked.txt", nullptr, path, "w", nullptr, nullptr);
        // Ends the redirection before the two streams are closed further down, so the library
        // holds no closed stream.
        msgSetConsole(nullptr, nullptr);
        EXPECT_EQ(rc, c.rc) << c.answer;
        EXPECT_EQ(contentOf(out), here("asked.txt") + ": File Exists. Overwrite? ? [yn](n): ");
        if (rc) {
            EXPECT_STREQ(fopsErrorText(), "");
        }
        std::fclose(in);
        std::fclose(out);
    }
    // An open through fopsOpen makes backups instead and never asks.
    std::FILE *in = test::scratchStreamHolding("n\n"), *out = test::scratchStream();
    msgSetConsole(in, out);
    // The answer "n" is waiting on the console, so if a question were asked the open would be
    // refused and return null.
    std::FILE *f = fopsOpen("ASK", "asked.txt", "w", nullptr);
    msgSetConsole(nullptr, nullptr);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(fopsClose(f), 0);
    EXPECT_EQ(contentOf(out), "");
    std::fclose(in);
    std::fclose(out);
}

TEST_F(OpenTest, ThePromptAsksUntilTheNameIsUsable) {
    writeFile(here("chosen"), "");
    std::FILE *in = test::scratchStreamHolding("absent.txt\n\n"), *out = test::scratchStream();
    msgSetConsole(in, out);
    char path[kFopsPathMax];
    // No name is given, so the user is asked. absent.txt fails the read check, which prints its
    // message and repeats the question; the second line is empty. The default some/dir/chosen.brd
    // loses its folder and its extension and becomes chosen.
    int rc = fopsResolvePath("ASK", nullptr, "some/dir/chosen.brd", path, "r", nullptr, nullptr);
    msgSetConsole(nullptr, nullptr);
    EXPECT_EQ(rc, 0) << fopsErrorText();
    // The empty second answer takes the default, the base of the default name.
    EXPECT_EQ(std::string(path), here("chosen"));
    std::string shown = contentOf(out);
    // The message quotes the answer as it was typed, not as a full path like the one for a name
    // passed by the caller.
    EXPECT_EQ(shown, "Ask files: 'absent.txt' does not exist.\nAsk files: ");
    std::fclose(in);
    std::fclose(out);

    // At the end of input nobody named a file.
    in = test::scratchStreamHolding("");
    out = test::scratchStream();
    msgSetConsole(in, out);
    rc = fopsResolvePath("ASK", nullptr, nullptr, path, "w", nullptr, nullptr);
    msgSetConsole(nullptr, nullptr);
    // Running out of input counts as no name given and yields -1, not one of the numbered errors.
    EXPECT_EQ(rc, -1);
    std::fclose(in);
    std::fclose(out);
}

TEST_F(OpenTest, NoNameAtAll) {
    EXPECT_EQ(fopsOpen("PLAIN", nullptr, "r", nullptr), nullptr);
    // No name is not an error of its own: the open returns null with code 0, so a caller must test
    // the stream and not the code.
    EXPECT_EQ(fopsErrorCode(), 0);
    EXPECT_EQ(fopsOpen("PLAIN", "", "r", nullptr), nullptr);
    EXPECT_EQ(fopsErrorCode(), 0);
    char path[kFopsPathMax];
    EXPECT_EQ(fopsResolvePath("PLAIN", nullptr, nullptr, path, "r", nullptr, nullptr), -1);
    // A type with an empty NAME field is an error with a message, unlike a type with no NAME
    // field, which gave -1 above.
    EXPECT_EQ(fopsResolvePath("EMPTYNAME", nullptr, nullptr, path, "r", nullptr, nullptr), -32000028);
    EXPECT_STREQ(fopsErrorText(), "No file name specified.");
}

TEST_F(OpenTest, TemporaryNamesSkipNameRulesAndSearch) {
    Outcome written = resolve("TEMP", "scratch");
    EXPECT_EQ(written.rc, 0);
    EXPECT_EQ(written.text, "scratch") << "no extension added, not made absolute";
    Outcome missing = resolve("TEMP", "scratch", "r");
    EXPECT_EQ(missing.rc, -32000025);
    EXPECT_EQ(missing.text, "'scratch' does not exist.");
    writeFile(dir.file("#Tabc.tmp"), "t");
    // The form of the name marks it as temporary whatever the type: BRD would turn an ordinary
    // name into a full path, but this one comes back as given.
    Outcome named = resolve("BRD", "#Tabc.tmp", "r");
    EXPECT_EQ(named.rc, 0);
    EXPECT_EQ(named.text, "#Tabc.tmp");
}

TEST_F(OpenTest, NoCrTextOpensWrittenFilesInBinary) {
    if (!test::onWindows()) GTEST_SKIP() << "POSIX streams write bare line feeds in text mode too";
    struct Case {
        bool set;
        const char *expected;
    } cases[] = {{false, "a\r\nb\r\n"}, {true, "a\nb\n"}};
    for (const Case &c : cases) {
        // The variable is not unset inside the loop, so the case without it has to come first.
        if (c.set) envSetVar("KEL_NO_CR_TEXT", "1");
        // Text mode on Windows writes each line feed as a carriage return and a line feed. With
        // the variable set the file is opened in binary and the line feeds stay bare.
        writeThrough("PLAIN", "lines.txt", "w", "a\nb\n");
        EXPECT_EQ(readFile(here("lines.txt")), c.expected);
    }
    // Reading stays in text mode.
    writeFile(here("crlf.txt"), "a\r\nb");
    std::FILE *f = fopsOpen("PLAIN", "crlf.txt", "r", nullptr);
    ASSERT_NE(f, nullptr);
    char text[16] = "";
    // Reads one byte less than the buffer holds, which leaves room for the terminator set next.
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    text[n] = '\0';
    EXPECT_STREQ(text, "a\nb");
    fopsClose(f);
}

TEST_F(OpenTest, LayoutAndLogTypesSetTheirVariables) {
    fs::create_directory(dir.file("work"));
    // Writing a layout puts the file's folder first in ZRSBOARDPATH and "." after it.
    writeThrough("MORVANE_LAYOUT_DB", "work/x.brd", "w", "layout");
    EXPECT_STREQ(envGetWord("ZRSBOARDPATH", 0), here("work").c_str());
    EXPECT_STREQ(envGetWord("ZRSBOARDPATH", 1), ".");

    // Cleared so that the mapped open has to set the variable itself and the first open's value
    // cannot pass for it.
    envUnsetVar("ZRSBOARDPATH");
    void *view = fopsMapOpen("MORVANE_LAYOUT_DB", "work/y.brd", "w", nullptr, 16);
    ASSERT_NE(view, nullptr) << fopsErrorText();
    EXPECT_STREQ(envGetWord("ZRSBOARDPATH", 0), here("work").c_str());
    EXPECT_EQ(fopsMapClose(view, 0, 0), 0);

    // The type adds its extension, so run is written as run.log, and viewlog receives that full
    // path.
    writeThrough("MORVANE_LOG", "run", "w", "log");
    EXPECT_STREQ(envGetVar("viewlog"), here("run.log").c_str());
}

TEST_F(OpenTest, TheTypeIsGuessedFromTheExtension) {
    // GUESS (extension gss) refuses blanks; "txt" is never guessed, so the
    // TXT type's rule does not apply to notes.txt.
    EXPECT_EQ(resolve(nullptr, "my board.gss").rc, -32000023);
    EXPECT_EQ(resolve(nullptr, "my notes.txt").rc, 0);
    // Named outright, the TXT type does refuse the blank, so the success above shows that it was
    // not guessed.
    EXPECT_EQ(resolve("TXT", "my notes.txt").rc, -32000023);
}

TEST_F(OpenTest, FirstDirectoryModePlacesANewFile) {
    std::string a = dir.file("a"), b = dir.file("b");
    fs::create_directory(a);
    fs::create_directory(b);
    writeFile(b + "/x", "in b");
    const char *words[] = {a.c_str(), b.c_str()};
    envSetList("WDPATH", words, 2);
    // The d in the mode takes the first folder of WDPATH without searching: x already exists in b,
    // yet the new file is placed in a.
    Outcome placed = resolve("WD", "x", "wd");
    EXPECT_EQ(placed.rc, 0);
    EXPECT_EQ(placed.text, a + "/x");
    envUnsetVar("WDPATH");
    // Without WDPATH there is no first folder, and the call fails without falling back to the
    // current directory.
    EXPECT_EQ(resolve("WD", "x", "wd").rc, -32000024);
}

TEST_F(OpenTest, TheMasterPhysicalPathServesNamesWithoutASearchPath) {
    std::string master = dir.file("master");
    writeFile(master + "/x", "found");
    // Shows that x is not found before the variable is set, so the later success can only come
    // from the variable.
    EXPECT_EQ(resolve("PLAIN", "x", "r").rc, -32000025);
    // PLAIN has no PATH field, so this folder is tried for a name that the current directory does
    // not hold.
    envSetVar("_hdl_master_phyiscal_path", master.c_str());
    Outcome got = resolve("PLAIN", "x", "r");
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.text, master + "/x");
}

TEST_F(OpenTest, AStartDirectoryIsCurrentOnlyWhileResolving) {
    // SDT starts in sub, so the name is resolved there. The result is a full path and still holds
    // after the old directory is current again.
    Outcome got = resolve("SDT", "n.txt");
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.text, here("sub/n.txt"));
    // The test never made this folder; resolving a name for writing created it.
    EXPECT_TRUE(fs::is_directory(dir.file("sub")));
    EXPECT_EQ(std::string(pathCurrentDir(nullptr)), cwd);
    EXPECT_STREQ(envGetVar("cwd"), cwd.c_str());

    // NOSPACE refuses the blank while sub is the current directory, so the failing way out has to
    // change back as well.
    EXPECT_EQ(resolve("SDT", "a b").rc, -32000023);
    EXPECT_EQ(std::string(pathCurrentDir(nullptr)), cwd);
}

TEST_F(OpenTest, AppendingKeepsWhatTheFileHolds) {
    writeFile(here("log.txt"), "old");
    writeThrough("APP", "log.txt", "w", " plain");
    // APPEND makes a "w" open keep the old text. A protected write replaces its target at the
    // close, so that text must be part of what is committed.
    writeThrough("APP", "log.txt", "wp", " protected");
    EXPECT_EQ(readFile(here("log.txt")), "old plain protected");
}

TEST_F(OpenTest, EnvironmentFilesAreResolvedAsTheirType) {
    writeFile(here("setup.env"), "set FROM_ENV_FILE yes\n");
    envSetSourceResolver(fopsResolveEnvFile);   // as the start-up does
    // The bare name setup leads to setup.env only because the resolver adds the extension of the
    // type. Sourcing that file then defines the variable checked below.
    envSourceFile("setup", 0);
    EXPECT_STREQ(envGetVar("FROM_ENV_FILE"), "yes");
}

}  // namespace
}  // namespace vexmks
