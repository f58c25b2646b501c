// Tests of the path utilities: text rules, file tests, process directories,
// full paths and the program name.
#include "path/path.h"

#include "platform/platform.h"

#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vexmks {
namespace {

namespace fs = std::filesystem;
using test::onWindows;

using test::EnvGuard;

// Runs the body in the given directory and returns to the old one.
class CwdGuard {
public:
    // The directory is read when the guard is created, so the guard must be declared before the
    // test changes directory.
    CwdGuard() : old_(fs::current_path()) {}
    ~CwdGuard() {
        std::error_code ec;
        // The error_code form does not throw for a file system error; an exception leaving a
        // destructor would end the whole test program.
        fs::current_path(old_, ec);
        pathResetForTests();
    }

private:
    fs::path old_;
};

// The library keeps state between calls, such as the program name and the home directory it has
// found. Resetting before and after each test keeps the results independent of the order in which
// the tests run.
class PathTest : public testing::Test {
protected:
    void SetUp() override { test::resetLibrary(); }
    void TearDown() override { test::resetLibrary(); }
};

// Expected parts of one path. The name keeps its dot while the extension drops it, so base and
// extension cannot always rebuild the name: "a." gives "a" and "".
struct SplitCase {
    const char *path, *directory, *base, *name, *extension;
};

// Trailing separators belong to the directory part and leave the name empty, but a root such as
// "/" or "C:/" keeps its separator. The extension starts after the last dot, so "a.b.c" splits
// into "a.b" and "c", and ".profile" has an empty base. "." and ".." are names without an
// extension.
TEST_F(PathTest, SplitTable) {
    EnvGuard env;
    // The row "C:file.c" takes its separator from the style of the home directory. HOME must be
    // set before the first split, because the home directory is looked up only once.
    env.set("HOME", "/home/bob");
    const SplitCase cases[] = {
        {"C:/dir/file.txt", "C:/dir", "file", "file.txt", "txt"},
        {"/a/b/", "/a/b", "", "", ""},
        {"/a/b//", "/a/b", "", "", ""},
        {"file", "", "file", "file", ""},
        {"..", "", "..", "..", ""},
        {".", "", ".", ".", ""},
        {"a.", "", "a", "a.", ""},
        {".profile", "", "", ".profile", "profile"},
        {"x\\a.b.c", "x", "a.b", "a.b.c", "c"},
        {"/file", "/", "file", "file", ""},
        {"C:/", "C:/", "", "", ""},
        {"C:file.c", "C:./", "file", "file.c", "c"},
    };
    for (const SplitCase &c : cases) {
        char dir[kPathMax], base[kPathMax], name[kPathMax], ext[kPathMax];
        // Old text in the buffer shows that an absent directory is written as "" and not just left
        // alone.
        std::snprintf(dir, sizeof dir, "junk");
        pathSplit(c.path, dir, base, name, ext);
        EXPECT_STREQ(c.directory, dir) << c.path;
        EXPECT_STREQ(c.base, base) << c.path;
        EXPECT_STREQ(c.name, name) << c.path;
        EXPECT_STREQ(c.extension, ext) << c.path;
    }
    // Outputs are optional; a null path leaves every given output empty.
    char base[kPathMax] = "junk";
    pathSplit("/x/y.z", nullptr, base, nullptr, nullptr);
    EXPECT_STREQ("y", base);
    pathSplit(nullptr, nullptr, base, nullptr, nullptr);
    EXPECT_STREQ("", base);
}

// A drive without a slash means the current directory on that drive, written as "C:." plus the
// separator that HOME uses. A HOME without separators, such as "bob", adds none.
TEST_F(PathTest, SplitDriveRelativeFollowsHomeStyle) {
    const struct {
        const char *home, *directory;
    } cases[] = {{"C:\\Users\\bob", "C:.\\"}, {"/home/bob", "C:./"}, {"bob", "C:."}};
    for (const auto &c : cases) {
        EnvGuard env;
        env.set("HOME", c.home);
        // Without this reset, later rows would still use the home directory found for the first
        // one.
        pathResetForTests();
        char dir[kPathMax];
        pathSplit("C:file", dir, nullptr, nullptr, nullptr);
        EXPECT_STREQ(c.directory, dir) << c.home;
    }
}

// The path is cut to 1023 characters before it is split. The ".txt" at its end is lost, which is
// why the extension is empty and the base equals the whole name.
TEST_F(PathTest, SplitOfOverlongPathIsCut) {
    std::string longPath = "/" + std::string(3000, 'a') + ".txt";
    char dir[kPathMax], base[kPathMax], name[kPathMax], ext[kPathMax];
    pathSplit(longPath.c_str(), dir, base, name, ext);
    EXPECT_STREQ("/", dir);
    EXPECT_EQ(kPathMax - 2, std::string(name).size());   // 1023 characters less the "/"
    EXPECT_STREQ(name, base);
    EXPECT_STREQ("", ext);
}

TEST_F(PathTest, SeparatorHelpers) {
    EXPECT_EQ('\\', pathSeparatorStyle("a/b\\c"));
    EXPECT_EQ('/', pathSeparatorStyle("a/b"));
    EXPECT_EQ('\0', pathSeparatorStyle("ab"));
    EXPECT_EQ('\0', pathSeparatorStyle(nullptr));

    char text[] = "C:\\a/b\\c";
    pathToSlashes(text);
    EXPECT_STREQ("C:/a/b/c", text);
    pathSetSeparators(text, '\\');
    EXPECT_STREQ("C:\\a\\b\\c", text);

    char mixed[] = "C:a\\b:c";
    // With 0 only slashes and backslashes count, so the result is the backslash at index 3; with 1
    // a colon counts too, which gives index 5. The result points into the text passed in.
    EXPECT_EQ(mixed + 3, pathLastSeparator(mixed, 0));
    EXPECT_EQ(mixed + 5, pathLastSeparator(mixed, 1));
    EXPECT_EQ(nullptr, pathLastSeparator("abc", 1));

    const struct {
        const char *in, *out;
    } strip[] = {{"/", "/"}, {"C:/", "C:/"}, {"C:\\\\", "C:\\"}, {"a//", "a"}, {"a\\/", "a"},
                 {"//", "/"}, {"a", "a"}, {"", ""}};
    // The last separator of a root stays, since removing it would change the meaning: "C:/" is the
    // root of the drive, "C:" its current directory. Hence "//" shrinks to "/" and no further.
    for (const auto &c : strip) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        pathStripTrailingSlashes(buf);
        EXPECT_STREQ(c.out, buf) << c.in;
    }
}

// pathMake puts a slash after the directory unless it already ends in a separator or a colon, so
// "C:" and "x" give the drive-relative "C:x.txt". A null or empty extension adds no dot, and
// backslashes come out as slashes.
TEST_F(PathTest, MakeAndJoin) {
    const struct {
        const char *dir, *name, *ext, *out;
    } make[] = {
        {"dir/", "x", nullptr, "dir/x"},       {"dir", "x", "", "dir/x"},
        {"C:", "x", "txt", "C:x.txt"},         {"a\\b", "d", nullptr, "a/b/d"},
        {nullptr, "x", "c", "x.c"},            {"", nullptr, "c", ".c"},
        {"d", nullptr, nullptr, "d/"},
    };
    for (const auto &c : make) {
        char out[kPathMax];
        EXPECT_EQ(out, pathMake(out, c.dir, c.name, c.ext));
        EXPECT_STREQ(c.out, out) << (c.dir ? c.dir : "(null)");
    }
    // A small output is cut, not overrun.
    char small[6];
    // The full text would be "abc/defgh.ij"; six bytes hold five characters and the terminator.
    pathMake(small, "abc", "defgh", "ij", sizeof small);
    EXPECT_STREQ("abc/d", small);

    const struct {
        const char *dir, *name, *out;
    } join[] = {
        {"C:\\tmp", "D:name", "C:/tmp/name"}, {"/a/", "b", "/a/b"},   {"/a", "b/", "/a/b"},
        {"/a", nullptr, "/a"},                {"/", "x", "/x"},       {"", "x", "x"},
        {"a", "C:D:y", "a/y"},
    };
    // Unlike pathMake, pathJoin drops drive prefixes from the name, even repeated ones ("C:D:y"
    // becomes "y"), and removes a trailing slash. An empty directory adds no slash, so a relative
    // name stays relative.
    for (const auto &c : join) {
        char out[kPathMax];
        EXPECT_EQ(out, pathJoin(out, c.dir, c.name));
        EXPECT_STREQ(c.out, out) << c.dir;
    }
    std::string longName(3000, 'n');
    char out[kPathMax];
    // No size is passed, and the result is cut to kPathMax - 1 characters, so the output buffer
    // must hold kPathMax.
    pathJoin(out, "/d", longName.c_str());
    EXPECT_EQ(kPathMax - 1, std::string(out).size());
}

// Removes the last component in place. A null result means there was no parent to cut to, yet the
// text may have changed: "a/" loses its slash and still gives null. Roots stay whole and return
// the path, and "/a" becomes an empty string. A colon is no cutting point, so "C:a" is left alone.
TEST_F(PathTest, CutLast) {
    const struct {
        const char *in, *after;
        bool returnsPath;
    } cases[] = {
        {"a", "a", false},        {"/", "/", true},     {"C:/", "C:/", true},
        {"a/", "a", false},       {"/a/b/", "/a", true}, {"/a/b", "/a", true},
        {"C:/a", "C:", true},     {"/a", "", true},      {"x\\y\\z", "x\\y", true},
        {"C:a", "C:a", false},
    };
    for (const auto &c : cases) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        char *result = pathCutLast(buf);
        EXPECT_EQ(c.returnsPath ? buf : nullptr, result) << c.in;
        EXPECT_STREQ(c.after, buf) << c.in;
    }
    EXPECT_EQ(nullptr, pathCutLast(nullptr));
}

// A drive letter alone is not enough: "C:x" depends on the current directory of that drive. The
// drive forms count as absolute on every system, not just on Windows.
TEST_F(PathTest, IsAbsolute) {
    const struct {
        const char *path;
        int absolute;
    } cases[] = {{"C:/x", 1}, {"C:\\x", 1}, {"/x", 1}, {"\\x", 1}, {"\\\\host\\share", 1},
                 {"C:x", 0},  {"x", 0},     {"", 0},   {"x:/y", 1}, {nullptr, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.absolute, pathIsAbsolute(c.path)) << (c.path ? c.path : "(null)");
}

TEST_F(PathTest, ForStat) {
    const struct {
        const char *in, *out;
        bool usesBuffer;
    } cases[] = {
        {"C:", "C:/", true},   {"dir/", "dir", true}, {"dir\\", "dir", true},
        {"C:/", "C:/", false}, {"/", "/", false},     {"a/b", "a/b", false},
    };
    // The result is either the input pointer itself, when nothing had to change, or the caller's
    // buffer. A caller must therefore keep both alive while it uses the result.
    for (const auto &c : cases) {
        char buffer[kStatPathMax];
        const char *result = pathForStat(c.in, buffer);
        EXPECT_STREQ(c.out, result) << c.in;
        EXPECT_EQ(c.usesBuffer, result == buffer) << c.in;
    }
    char buffer[kStatPathMax];
    const char *network = pathForStat("//host/share", buffer);
    EXPECT_STREQ(onWindows() ? "\\\\host\\share" : "//host/share", network);

    // 515 characters fit the buffer; a longer prepared form is refused.
    std::string fits = std::string(kStatPathMax - 1, 'a') + "/";
    // The input has 516 characters, but the limit applies after the trailing slash is gone, and
    // the remaining 515 fit with their terminator.
    EXPECT_EQ(std::string(kStatPathMax - 1, 'a'), pathForStat(fits.c_str(), buffer));
    std::string tooLong = std::string(kStatPathMax, 'a') + "/";
    EXPECT_EQ(nullptr, pathForStat(tooLong.c_str(), buffer));
    // A path too long to prepare is reported as unknown, like a missing one, and not as "not a
    // directory".
    EXPECT_EQ(PATH_DIR_UNKNOWN, pathDirState(tooLong.c_str()));
    EXPECT_EQ(0, pathIsDirectory(tooLong.c_str()));
}

TEST_F(PathTest, FileTests) {
    test::TempDir tmp;
    std::string file = tmp.write("f.txt", "x");
    std::string dir = tmp.file("sub");
    test::makeDirs(dir);
    std::string missing = tmp.file("missing");

    EXPECT_EQ(1, pathExists(file.c_str()));
    EXPECT_EQ(1, pathExists(dir.c_str()));
    EXPECT_EQ(0, pathExists(missing.c_str()));
    EXPECT_EQ(1, pathIsReadable(file.c_str()));
    EXPECT_EQ(0, pathIsReadable(missing.c_str()));
    EXPECT_EQ(PATH_WRITE_ALLOWED, pathWriteState(file.c_str()));
    EXPECT_EQ(PATH_WRITE_NEW, pathWriteState(missing.c_str()));
    // A missing file counts as new even when its directory is missing too, so PATH_WRITE_NEW does
    // not promise that the file can be created.
    EXPECT_EQ(PATH_WRITE_NEW, pathWriteState((tmp.file("nodir") + "/missing").c_str()));
    EXPECT_EQ(1, pathIsRegularFile(file.c_str()));
    EXPECT_EQ(0, pathIsRegularFile(dir.c_str()));
    EXPECT_EQ(0, pathIsRegularFile(missing.c_str()));
    EXPECT_EQ(1, pathIsDirectory(dir.c_str()));
    EXPECT_EQ(1, pathIsDirectory((dir + "/").c_str()));
    EXPECT_EQ(0, pathIsDirectory(file.c_str()));
    EXPECT_EQ(0, pathIsDirectory(missing.c_str()));
    EXPECT_EQ(0, pathIsExecutable(missing.c_str()));

    EXPECT_EQ(PATH_DIR_WRITABLE, pathDirState(dir.c_str()));
    EXPECT_EQ(PATH_DIR_WRITABLE, pathDirState((dir + "/").c_str()));
    EXPECT_EQ(PATH_DIR_NOT_DIR, pathDirState(file.c_str()));
    EXPECT_EQ(PATH_DIR_UNKNOWN, pathDirState(missing.c_str()));
    // pathDirPresence tells only whether a directory is there; for the same directory pathDirState
    // also reports that it is writable.
    EXPECT_EQ(PATH_DIR_PRESENT, pathDirPresence(dir.c_str()));
    EXPECT_EQ(PATH_DIR_NOT_DIR, pathDirPresence(file.c_str()));
    EXPECT_EQ(PATH_DIR_UNKNOWN, pathDirPresence(missing.c_str()));

    // The cast gives both list elements the type const char *; a bare nullptr beside "" would
    // leave the list type undeducible.
    for (const char *p : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(0, pathExists(p));
        EXPECT_EQ(0, pathIsRegularFile(p));
        EXPECT_EQ(0, pathIsDirectory(p));
        EXPECT_EQ(PATH_DIR_UNKNOWN, pathDirState(p));
    }
}

TEST_F(PathTest, ExecutableBit) {
    test::TempDir tmp;
    // Windows derives the execute bit from the extension.
    std::string plain = tmp.write("tool.txt", "x");
    std::string exe = tmp.write("tool.exe", "x");
    // POSIX takes the right to execute from the file mode, so the extension alone would not make
    // this file executable there.
    if (!onWindows()) test::makeExecutable(exe);
    EXPECT_EQ(0, pathIsExecutable(plain.c_str()));
    // Only nonzero is required here, unlike the other file tests, which expect exactly 1.
    EXPECT_NE(0, pathIsExecutable(exe.c_str()));
}

TEST_F(PathTest, ReadOnlyFile) {
    test::TempDir tmp;
    std::string file = tmp.write("ro.txt", "x");
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Permission bits do not bind a privileged account. Opening for append tries the write without
    // changing the content, and if it works the refusal cannot be tested.
    if (std::FILE *f = std::fopen(file.c_str(), "a")) {
        std::fclose(f);
        GTEST_SKIP() << "this user may write to read-only files (a privileged account)";
    }
    EXPECT_EQ(PATH_WRITE_REFUSED, pathWriteState(file.c_str()));
    EXPECT_EQ(1, pathIsReadable(file.c_str()));
}

TEST_F(PathTest, NetworkPathUsesAttributes) {
    if (!onWindows()) GTEST_SKIP() << "network paths (\\\\host\\share) exist only on Windows";
    test::TempDir tmp;
    std::string dir = tmp.file("share");
    test::makeDirs(dir);
    std::string file = tmp.write("share/f.txt", "x");
    // The \\?\ form begins with two separators like a network path and
    // reaches a local folder, so the attribute branch can be run here.
    auto unc = [](std::string p) {
        for (char &c : p)
            if (c == '/') c = '\\';
        return "\\\\?\\" + p;
    };
    EXPECT_EQ(PATH_DIR_WRITABLE, pathDirState(unc(dir).c_str()));
    EXPECT_EQ(PATH_DIR_NOT_DIR, pathDirState(unc(file).c_str()));
    EXPECT_EQ(PATH_DIR_UNKNOWN, pathDirState(unc(tmp.file("missing")).c_str()));
    // The same path with forward slashes, "//?/C:/...", must give the same answer, although
    // Windows itself accepts this prefix only with backslashes.
    std::string forward = unc(dir);
    for (char &c : forward)
        if (c == '\\') c = '/';
    EXPECT_EQ(PATH_DIR_WRITABLE, pathDirState(forward.c_str()));
}

TEST_F(PathTest, CurrentAndChangeDir) {
    CwdGuard guard;
    test::TempDir tmp;
    std::string dir = tmp.file("here");
    test::makeDirs(dir);
    ASSERT_EQ(0, pathChangeDir(dir.c_str()));
    char out[kPathMax];
    EXPECT_EQ(out, pathCurrentDir(out));
    std::string cwd = out;
    EXPECT_EQ(std::string::npos, cwd.find('\\'));
    // Only the end is compared, because the system may spell the temporary directory differently
    // from tmp.path(), for example after resolving a symbolic link.
    EXPECT_EQ("/here", cwd.substr(cwd.size() - 5));
    EXPECT_EQ(1, pathSame(cwd.c_str(), "."));
    // With a null output the text comes back in a buffer of the library, so callers that need it
    // for longer should copy it.
    EXPECT_STREQ(out, pathCurrentDir(nullptr));
    EXPECT_EQ(-1, pathChangeDir(tmp.file("missing").c_str()));
    EXPECT_EQ(-1, pathChangeDir(nullptr));
}

TEST_F(PathTest, UnreadableCurrentDirFallsBackToPath) {
    if (onWindows()) GTEST_SKIP() << "Windows cannot remove the current directory";
    CwdGuard guard;
    EnvGuard env;
    test::TempDir tmp;
    std::string dir = tmp.file("gone");
    test::makeDirs(dir);
    // Entering the directory and then deleting it makes the system call for the current directory
    // fail on POSIX.
    ASSERT_EQ(0, pathChangeDir(dir.c_str()));
    fs::remove(dir);
    for (const char *searchPath : {"C:\\bin;/usr/bin", static_cast<const char *>(nullptr)}) {
        env.set("PATH", searchPath);
        test::CaptureStreams streams;
        std::string cwd = pathCurrentDir(nullptr);
        EXPECT_EQ("getwd error\n", streams.err());
        // The fallback is the whole text of PATH with its backslashes turned into slashes, not one
        // of its entries. Without PATH it is ".".
        EXPECT_EQ(searchPath ? "C:/bin;/usr/bin" : ".", cwd);
    }
}

// The null output makes the library allocate its own buffer, and that allocation is the one that
// fails. The block runs in a child process, whose exit status and error output are checked.
TEST_F(PathTest, NoMemoryForTheCurrentDirBufferStops) {
    EXPECT_EXIT(
        {
            plat::faultArm(plat::Fault::Alloc, 1, true);
            pathCurrentDir(nullptr);
        },
        testing::ExitedWithCode(1), "Memory Allocation failure of size 1024d in source file: UNKNOWN");
}

// HOME wins over the Windows variables and is trimmed of white space, with its separators kept.
// Otherwise HOMEDRIVE and HOMEPATH are joined, and the drive alone will do. HOMEPATH without a
// drive is ignored, which leaves "/".
TEST_F(PathTest, HomeDirSources) {
    const struct {
        const char *home, *drive, *homePath, *expected;
    } cases[] = {
        {"/home/bob", "C:", "\\Users\\x", "/home/bob"},
        {"  C:\\Users\\bob\n ", nullptr, nullptr, "C:\\Users\\bob"},
        {nullptr, "C:", "\\Users\\x", "C:\\Users\\x"},
        {nullptr, "D:", nullptr, "D:"},
        {nullptr, nullptr, "\\Users\\x", "/"},
    };
    for (const auto &c : cases) {
        EnvGuard env;
        env.set("HOME", c.home);
        env.set("HOMEDRIVE", c.drive);
        env.set("HOMEPATH", c.homePath);
        // The reset has to follow the three settings, so that the next lookup reads this row's
        // values and not the remembered directory.
        pathResetForTests();
        char out[kPathMax];
        EXPECT_STREQ(c.expected, pathHomeDir(out)) << c.expected;
        EXPECT_STREQ(c.expected, pathHomeDir(nullptr));
    }
    // Found once: a later change of HOME is not seen.
    EnvGuard env;
    env.set("HOME", "/first");
    pathResetForTests();
    pathHomeDir(nullptr);
    test::setEnv("HOME", "/second");
    EXPECT_STREQ("/first", pathHomeDir(nullptr));
    // An overlong HOME is cut to the buffer.
    std::string longHome(3000, 'h');
    env.set("HOME", longHome.c_str());
    pathResetForTests();
    EXPECT_EQ(kPathMax - 1, std::string(pathHomeDir(nullptr)).size());
}

TEST_F(PathTest, FullPath) {
    CwdGuard guard;
    test::TempDir tmp;
    ASSERT_EQ(0, pathChangeDir(tmp.path().c_str()));
    // Copied into a string, since later calls may reuse the buffer behind the returned pointer.
    std::string cwd = pathCurrentDir(nullptr);

    const struct {
        const char *in, *relativeToCwd;   // expected: cwd + "/" + relativeToCwd
    } relative[] = {{"x.txt", "x.txt"}, {"a/./b/../c", "a/c"}, {"a\\b\\", "a/b/"}, {"./", "/"}};
    for (const auto &c : relative) {
        char out[kPathMax];
        EXPECT_EQ(out, pathFull(out, c.in));
        // The row "./" expects "/", so the joining slash is left out there to avoid a double one.
        // A trailing separator survives: "a\b\" ends as "a/b/".
        std::string expected = cwd + (c.relativeToCwd[0] == '/' ? "" : "/") + c.relativeToCwd;
        EXPECT_EQ(expected, out) << c.in;
        EXPECT_EQ(1, pathIsAbsolute(out));
    }

    // A bare drive becomes its root here, not the current directory of the drive. A ".." that
    // would climb above the root is dropped, so "C:/a/../.." also ends at "C:/".
    EXPECT_STREQ("C:/", pathFull(nullptr, "C:"));
    EXPECT_STREQ("C:/", pathFull(nullptr, "C:\\"));
    EXPECT_STREQ("C:/a/c", pathFull(nullptr, "C:\\a\\b\\..\\.\\c"));
    EXPECT_STREQ("C:/", pathFull(nullptr, "C:/a/../.."));
    if (!onWindows()) {
        // Lexical: no symbolic link is followed and nothing needs to exist.
        EXPECT_STREQ("/y", pathFull(nullptr, "/x/../../y"));
        EXPECT_STREQ("/no/such/dir", pathFull(nullptr, "//no//such/./dir"));
        EXPECT_STREQ("/", pathFull(nullptr, "/.."));
    }

    // A path that cannot be made absolute comes back unchanged (cut to the
    // buffer when it is longer).
    std::string longPath = "/" + std::string(3000, 'p');
    char out[kPathMax];
    pathFull(out, longPath.c_str());
    EXPECT_EQ(longPath.substr(0, kPathMax - 1), out);
    EXPECT_STREQ("", pathFull(out, ""));
    EXPECT_STREQ("", pathFull(out, nullptr));
}

TEST_F(PathTest, Same) {
    CwdGuard guard;
    test::TempDir tmp;
    ASSERT_EQ(0, pathChangeDir(tmp.path().c_str()));
    // Case is ignored on Windows only, while the kind of separator never matters.
    EXPECT_EQ(onWindows() ? 1 : 0, pathSame("C:/Tmp/X", "c:\\tmp\\x"));
    EXPECT_EQ(1, pathSame("C:/tmp/x", "C:\\tmp\\sub\\..\\x"));
    // Both paths are made absolute before they are compared, so this holds only while tmp is the
    // current directory.
    EXPECT_EQ(1, pathSame("x", (tmp.path() + "/x").c_str()));
    EXPECT_EQ(0, pathSame("x", "y"));
    EXPECT_EQ(0, pathSame("x", nullptr));
    std::string longPath = "/" + std::string(3000, 'p');
    // A path that is too long cannot be made absolute, so it does not even equal itself. Comparing
    // the cut forms could call two different paths the same.
    EXPECT_EQ(0, pathSame(longPath.c_str(), longPath.c_str()));
}

// The directory and the last extension are removed, so "a\b.c.d" gives "b.c". A null path keeps
// the name already set: first the built-in one, and at the end "b.c" from the last row.
TEST_F(PathTest, ProgramName) {
    EXPECT_STREQ("morvane", pathProgramName());
    pathSetProgramName(nullptr);
    EXPECT_STREQ("morvane", pathProgramName());
    const struct {
        const char *path, *name;
    } cases[] = {{"C:/bin/tool.exe", "tool"}, {"sys_root", "sys_root"}, {"a\\b.c.d", "b.c"}};
    for (const auto &c : cases) {
        pathSetProgramName(c.path);
        EXPECT_STREQ(c.name, pathProgramName()) << c.path;
    }
    pathSetProgramName(nullptr);
    EXPECT_STREQ("b.c", pathProgramName());
}

}  // namespace
}  // namespace vexmks
