// Tests of the platform seam's file tasks on the system it is built for,
// each in a fresh temporary folder: creating files that must be new,
// identities, permissions, links of one's own, replacing and moving, the
// stdio calls with their fault points, listing, and the mode bits.
#include "platform/platform.h"
#include "support/testsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vexmks {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

class PlatformFiles : public ::testing::Test {
protected:
    // Faults are armed for the whole process, not for one test. Resetting before and after each
    // test keeps one that an early ASSERT left armed from failing the next test.
    void SetUp() override { plat::faultReset(); }
    void TearDown() override { plat::faultReset(); }
    std::string file(const std::string &name) const { return dir.file(name); }
    test::TempDir dir;
};

// The names in a folder, sorted, since a listing promises no order, and without "." and "..". The
// result of the listing call is not looked at, so a folder that can't be listed comes back as an
// empty vector.
std::vector<std::string> listed(const std::string &directory) {
    std::vector<std::string> names;
    plat::listDirectory(
        (directory + "/").c_str(),
        [](const char *name, void *context) {
            // The lambda captures nothing, so the vector to fill reaches it through the context
            // pointer.
            static_cast<std::vector<std::string> *>(context)->push_back(name);
        },
        &names);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string &n) { return n == "." || n == ".."; }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(PlatformFiles, ACreatedFileMustBeNewAndStartsPrivate) {
    // Starts at the value the test does not expect, so the check below passes only if the call
    // really wrote false.
    bool existed = true;
    std::FILE *f = plat::fileCreateStream(file("new.dat").c_str(), "wb", &existed);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(plat::streamWrite(f, "abc", 3), 3u);
    EXPECT_EQ(plat::streamSync(f), 0);
    EXPECT_EQ(plat::streamClose(f), 0);
    EXPECT_EQ(readFile(file("new.dat")), "abc");
    if (!test::onWindows()) {
        // The mask drops everything but the nine permission bits, which must then equal the
        // owner's read and write, with nothing for group or others.
        EXPECT_EQ(static_cast<unsigned>(fs::status(file("new.dat")).permissions()) & 0777u,
                  plat::kPermOwnerReadWrite);
    }

    // What is already there, a file or (natively) a link, is left alone.
    std::vector<std::string> taken = {file("new.dat")};
    if (!test::onWindows()) {
        // The link points at the file made above, so a create that followed it would open and
        // empty that file.
        fs::create_symlink(file("new.dat"), file("link.dat"));
        taken.push_back(file("link.dat"));
    }
    for (const std::string &name : taken) {
        SCOPED_TRACE(name);
        // Set back in every round, or the true left by the round before would satisfy the check.
        existed = false;
        EXPECT_EQ(plat::fileCreateStream(name.c_str(), "wb", &existed), nullptr);
        EXPECT_TRUE(existed);
        // The failing call must leave the handle at this value, which shows that there is nothing
        // to close.
        plat::MapHandle handle = plat::kNoMapHandle;
        int code = plat::mapCreateNewFile(name.c_str(), &handle);
        EXPECT_TRUE(plat::isExistsError(code)) << code;
        EXPECT_EQ(handle, plat::kNoMapHandle);
    }
    // Mode "wb" empties a file it opens, so the unchanged text proves that none of the refused
    // calls opened it, by its own name or through the link.
    EXPECT_EQ(readFile(file("new.dat")), "abc");
}

// An identity is read by name, from an open stream and from a map handle, and all three must agree
// on the same file. The replace in the middle shows that it belongs to the file: what was "a" is
// then found under "b".
TEST_F(PlatformFiles, IdentitiesTellFilesApartAndFollowTheFileNotTheName) {
    writeFile(file("a"), "a");
    writeFile(file("b"), "b");
    plat::FileIdentity a, b, opened;
    ASSERT_TRUE(plat::pathIdentity(file("a").c_str(), &a));
    ASSERT_TRUE(plat::pathIdentity(file("b").c_str(), &b));
    EXPECT_TRUE(a.regular);
    EXPECT_FALSE(a.directory || a.link);
    EXPECT_FALSE(plat::sameFile(a, b));
    std::FILE *f = plat::fileOpenStream(file("a").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(plat::streamIdentity(f, &opened));
    EXPECT_TRUE(plat::sameFile(a, opened));
    plat::streamClose(f);
    // A rename keeps the identity under the new name.
    bool moved = false;
    // The file "a" takes over the name "b", and the file that had that name is gone. From here on,
    // a holds the identity of what is now called "b".
    ASSERT_EQ(plat::fileReplace(file("a").c_str(), file("b").c_str(), &moved), 0);
    EXPECT_TRUE(moved);
    plat::FileIdentity now;
    ASSERT_TRUE(plat::pathIdentity(file("b").c_str(), &now));
    EXPECT_TRUE(plat::sameFile(a, now));
    EXPECT_FALSE(plat::pathIdentity(file("a").c_str(), &now));

    plat::FileIdentity folder;
    ASSERT_TRUE(plat::pathIdentity(dir.path().c_str(), &folder));
    EXPECT_TRUE(folder.directory);
    EXPECT_FALSE(folder.regular);

    plat::MapHandle handle = plat::kNoMapHandle;
    ASSERT_EQ(plat::mapCreateNewFile(file("m").c_str(), &handle), 0);
    plat::FileIdentity mapped, named;
    EXPECT_TRUE(plat::mapFileIdentity(handle, &mapped));
    EXPECT_TRUE(plat::pathIdentity(file("m").c_str(), &named));
    // The handle is still open here, so a file just created for mapping must already be found by
    // name with the same identity.
    EXPECT_TRUE(plat::sameFile(mapped, named));
    EXPECT_EQ(plat::mapCloseHandle(handle), 0);
}

TEST_F(PlatformFiles, PermissionsAreSetThroughTheHandle) {
    if (test::onWindows()) GTEST_SKIP() << "Windows files carry no permission bits";
    bool existed = false;
    std::FILE *f = plat::fileCreateStream(file("p").c_str(), "wb", &existed);
    ASSERT_NE(f, nullptr);
    // The name goes elsewhere; the handle still reaches the file.
    fs::rename(file("p"), file("q"));
    EXPECT_EQ(plat::streamSetPermissions(f, 0640), 0);
    plat::streamClose(f);
    // The mode is read back in two ways, by the standard library and through the identity, and
    // both must give 0640.
    EXPECT_EQ(static_cast<unsigned>(fs::status(file("q")).permissions()) & 0777u, 0640u);
    plat::FileIdentity q;
    ASSERT_TRUE(plat::pathIdentity(file("q").c_str(), &q));
    EXPECT_EQ(q.permissions, 0640u);
    // The default for new files may grant less than read and write for all, but no bit outside
    // that set, such as an execute bit.
    EXPECT_EQ(plat::newFilePermissions() & ~plat::kPermAllReadWrite, 0u);
}

// Links of one's own are followed to their end, chains included; a loop
// or an over-long chain is not.
TEST_F(PlatformFiles, OwnLinksAreFollowedToTheirEnd) {
    char end[1024];
    writeFile(file("real"), "x");
    // A plain file and a missing name get the same answer, so NotALink does not tell whether the
    // name exists. Both are checked before the skip because they need no links.
    EXPECT_EQ(plat::followOwnLink(file("real").c_str(), end, sizeof end), plat::LinkTrust::NotALink);
    EXPECT_EQ(plat::followOwnLink(file("missing").c_str(), end, sizeof end), plat::LinkTrust::NotALink);
    if (test::onWindows()) GTEST_SKIP() << "links are made natively only";
    // A relative target counts from the folder of the link, not from the current directory. The
    // link "two" goes by a full path to "one" and from there to "real", a chain of two steps,
    // while "dangling" ends at a name that does not exist and is still followed.
    fs::create_symlink("real", file("one"));
    fs::create_symlink(file("one"), file("two"));
    fs::create_symlink("nowhere", file("dangling"));
    fs::create_symlink("loop2", file("loop1"));
    fs::create_symlink("loop1", file("loop2"));
    struct Case {
        const char *name;
        plat::LinkTrust trust;
        std::string end;
    } cases[] = {
        {"one", plat::LinkTrust::Own, file("real")},
        {"two", plat::LinkTrust::Own, file("real")},
        {"dangling", plat::LinkTrust::Own, file("nowhere")},
        {"loop1", plat::LinkTrust::Foreign, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the end found for the case before can't pass for the answer to this one.
        end[0] = '\0';
        EXPECT_EQ(plat::followOwnLink(file(c.name).c_str(), end, sizeof end), c.trust);
        // The end is compared only for links that were followed; for the loop, nothing is asked of
        // the buffer.
        if (c.trust == plat::LinkTrust::Own) {
            EXPECT_EQ(std::string(end), c.end);
        }
    }
    // An end that does not fit the buffer is no answer to act on.
    EXPECT_EQ(plat::followOwnLink(file("one").c_str(), end, 4), plat::LinkTrust::Foreign);
}

TEST_F(PlatformFiles, MovesRefuseAnExistingTargetAndReplacesDoNot) {
    writeFile(file("from"), "new");
    writeFile(file("to"), "old");
    // The refused move must leave both files as they were, since the replaces below still need
    // "from" with its new text.
    EXPECT_NE(plat::fileMove(file("from").c_str(), file("to").c_str()), 0);
    EXPECT_EQ(readFile(file("to")), "old");
    bool moved = true;
    // The count 1 makes the next rename fail, and only that one: the second replace below succeeds
    // without a reset in between. The failed one must report that nothing moved and leave the old
    // text in the target.
    plat::faultArm(plat::Fault::Rename, 1);
    EXPECT_NE(plat::fileReplace(file("from").c_str(), file("to").c_str(), &moved), 0);
    EXPECT_FALSE(moved);
    EXPECT_EQ(readFile(file("to")), "old");
    EXPECT_EQ(plat::fileReplace(file("from").c_str(), file("to").c_str(), &moved), 0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(readFile(file("to")), "new");
    EXPECT_FALSE(test::fileExists(file("from")));
    EXPECT_EQ(plat::fileMove(file("to").c_str(), file("moved").c_str()), 0);
    // One name is left of the two at the start, so neither the refused move nor the failed replace
    // left a stray file behind.
    EXPECT_EQ(listed(dir.path()), std::vector<std::string>{"moved"});
}

// Each stdio call fails when its fault point hits, and a stream whose
// write failed never syncs as if all were well.
TEST_F(PlatformFiles, StdioCallsFailAtTheirFaultPoints) {
    // One row for each fault point, telling which of the three calls made on the stream reports
    // it. Flush and Fsync are separate points, but both show as a failed sync.
    struct Case {
        plat::Fault point;
        bool writeFails, syncFails, closeFails;
    } cases[] = {
        {plat::Fault::Write, true, false, false},
        {plat::Fault::Flush, false, true, false},
        {plat::Fault::Fsync, false, true, false},
        {plat::Fault::Close, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.point));
        // Mode "wb" empties the file in every round, so what the last round writes is what the
        // reads below find. That is the Close row, whose write and sync succeed, leaving "abc" in
        // the file although its close reports a failure.
        std::FILE *f = plat::fileOpenStream(file("s").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        plat::faultArm(c.point, 1);
        EXPECT_EQ(plat::streamWrite(f, "abc", 3) < 3, c.writeFails);
        EXPECT_EQ(plat::streamSync(f) != 0, c.syncFails);
        EXPECT_EQ(plat::streamClose(f) != 0, c.closeFails);
        plat::faultReset();
    }
    std::FILE *in = plat::fileOpenStream(file("s").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buffer[8];
    // The buffer has room for 8 bytes and the file holds 3, so the first read comes back short
    // with 3 and the next one gives 0 for the end of the file.
    EXPECT_EQ(plat::streamRead(in, buffer, sizeof buffer), 3);
    EXPECT_EQ(plat::streamRead(in, buffer, sizeof buffer), 0);
    plat::streamClose(in);
    // The file exists and was just read, so only the armed fault can make this open fail.
    plat::faultArm(plat::Fault::Open, 1);
    EXPECT_EQ(plat::fileOpenStream(file("s").c_str(), "rb"), nullptr);
}

TEST_F(PlatformFiles, ModeBitsAndAccess) {
    writeFile(file("f"), "x");
    unsigned mode = 0;
    ASSERT_TRUE(plat::fileMode(file("f").c_str(), &mode));
    // The mode carries the file type together with the permission bits, so it is masked before it
    // is compared with a type.
    EXPECT_EQ(mode & plat::kModeTypeMask, plat::kModeRegular);
    ASSERT_TRUE(plat::fileMode(dir.path().c_str(), &mode));
    EXPECT_EQ(mode & plat::kModeTypeMask, plat::kModeDirectory);
    EXPECT_FALSE(plat::fileMode(file("missing").c_str(), &mode));
    EXPECT_TRUE(plat::fileAccess(file("f").c_str(), plat::kAccessExists));
    EXPECT_TRUE(plat::fileAccess(file("f").c_str(), plat::kAccessRead | plat::kAccessWrite));
    EXPECT_FALSE(plat::fileAccess(file("missing").c_str(), plat::kAccessExists));
    if (!test::onWindows()) {
        // Execute permission is given to the owner outright, as a file just written would not
        // normally have it.
        fs::permissions(file("f"), fs::perms(0700));
        ASSERT_TRUE(plat::fileMode(file("f").c_str(), &mode));
        EXPECT_NE(mode & plat::kModeOwnerExecute, 0u);
    }
}

// Attributes answer on both systems; only the read-only bit depends on who
// asks (root may write anywhere on POSIX), so it is checked where it holds.
TEST_F(PlatformFiles, AttributesTellDirectoriesAndReadOnlyFiles) {
    writeFile(file("f"), "x");
    unsigned long attributes = 0;
    ASSERT_TRUE(plat::fileAttributes(dir.path().c_str(), &attributes));
    EXPECT_NE(attributes & plat::kAttributeDirectory, 0u);
    ASSERT_TRUE(plat::fileAttributes(file("f").c_str(), &attributes));
    // One mask tests both bits at once: a file just written is neither a directory nor read-only.
    EXPECT_EQ(attributes & (plat::kAttributeDirectory | plat::kAttributeReadOnly), 0u);
    EXPECT_FALSE(plat::fileAttributes(file("missing").c_str(), &attributes));
    if (test::onWindows()) {
        fs::permissions(file("f"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        ASSERT_TRUE(plat::fileAttributes(file("f").c_str(), &attributes));
        EXPECT_NE(attributes & plat::kAttributeReadOnly, 0u);
        // The write permission is given back because Windows refuses to delete a read-only file,
        // and the temporary folder has to be removed.
        fs::permissions(file("f"), fs::perms::owner_write, fs::perm_options::add);
    }
}

// Full paths are folded without touching the disk: relative names count
// from the current directory, and a result that does not fit fails.
TEST_F(PlatformFiles, FullPathsFoldRelativeNamesAgainstTheCurrentDirectory) {
    char cwd[plat::kFullPathMax];
    ASSERT_TRUE(plat::currentDirectory(cwd, sizeof cwd));
    std::string base = cwd;
    std::replace(base.begin(), base.end(), '\\', '/');
    // The base is kept without a slash at its end so that the suffixes can be appended as they
    // are. At a root it shrinks to "" or "C:", and "/a" then still gives "/a" or "C:/a".
    if (!base.empty() && base.back() == '/') base.pop_back();
    struct Case {
        const char *path, *suffix;
    } cases[] = {
        {"a", "/a"},
        {"a/./b/../c", "/a/c"},
        {"a/b/", "/a/b/"},
        {"./a/..", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char out[plat::kFullPathMax];
        ASSERT_TRUE(plat::fullPath(c.path, out, sizeof out));
        std::string got = out;
        std::replace(got.begin(), got.end(), '\\', '/');
        std::string want = base + c.suffix;
        // Puts back the slash of a root. With the current directory "/", the case "./a/.." has an
        // empty base and an empty suffix, and the path wanted is "/".
        if (want.empty() || want.back() == ':') want += '/';
        EXPECT_EQ(got, want);
    }
    char small[4];
    // Four bytes hold three characters and the ending null, too few for any full path of this
    // name. The empty name is refused as well and does not stand for the current directory.
    EXPECT_FALSE(plat::fullPath("some/longer/name", small, sizeof small));
    EXPECT_FALSE(plat::fullPath("", small, sizeof small));
    if (!test::onWindows()) {
        char out[plat::kFullPathMax];
        ASSERT_TRUE(plat::fullPath("/x//y/../z", out, sizeof out));
        EXPECT_STREQ(out, "/x/z");
        // A drive prefix is kept on POSIX too, and the rest counts from the root of that drive,
        // not from the current directory: "x/.." cancels out and "C:/y" remains.
        ASSERT_TRUE(plat::fullPath("C:x/../y", out, sizeof out));
        EXPECT_STREQ(out, "C:/y");
    }
}

TEST_F(PlatformFiles, ListingAMissingFolderFails) {
    // No callback is given, so the listing has to fail before there is an entry to report.
    EXPECT_FALSE(plat::listDirectory((file("missing") + "/").c_str(), nullptr, nullptr));
}

}  // namespace
}  // namespace vexmks
