// Tests of the open-file table: slots and traces, closing, and the commit of
// protected writes under every outcome (success, failed close, failed
// replace, planted names, the exit sweep).
#include "core/keytable.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/mapped.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "path/tempname.h"
#include "platform/platform.h"
#include "folder_fixture.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vexmks {
namespace {

namespace fs = std::filesystem;
using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

void resetAll() {
    test::resetFileops();
}

bool registered(const std::string &name) {
    KeyTable *registry = tempRegistry();
    return registry && tblFind(name.c_str(), registry) != nullptr;
}

class OpenFilesTest : public ::testing::Test {
protected:
    void SetUp() override { resetAll(); }
    void TearDown() override { resetAll(); }

    // A catalogue in the test folder, found through ZRSPATH.
    void loadCatalogue(const std::string &text) {
        loadCatalogueIn(dir.path(), text);
    }
    static void loadCatalogueIn(const std::string &folder, const std::string &text) {
        writeFile(folder + "/cat/fileops.txt", text);
        envSetVar("ZRSPATH", (folder + "/cat").c_str());
        fopsLoadCatalogue();
        ASSERT_NE(fopsCatalogue(), nullptr);
    }
    static constexpr const char *kCatalogue = "TEMP:\nDATA:\n";

    // Opens target for a protected write and writes text into it.
    std::FILE *protectedWrite(const std::string &target, const char *text) {
        std::FILE *f = fopsOpen("DATA", target.c_str(), "wp", nullptr);
        EXPECT_NE(f, nullptr) << fopsErrorText();
        if (f) std::fputs(text, f);
        return f;
    }
    static std::string tempOf(std::FILE *f) {
        const char *temp = fopsTempOf(reinterpret_cast<std::uintptr_t>(f));
        return temp ? temp : "";
    }

    TempDir dir;
};

TEST_F(OpenFilesTest, TracesEntriesAndRemovalsWhileTheSwitchIsSet) {
    loadCatalogue(kCatalogue);
    envSetVar("dbg_zrsstack", "1");
    std::string file = dir.file("a.txt");
    std::string seen, expected;
    {
        test::CaptureStreams capture;
        std::FILE *f = fopsOpen("DATA", file.c_str(), "w", nullptr);
        ASSERT_NE(f, nullptr);
        std::uintptr_t handle = reinterpret_cast<std::uintptr_t>(f);
        char line[2048];
        std::snprintf(line, sizeof line, "STACK 0 %" PRIxPTR " %s 0\nUNSTACK 0 %" PRIxPTR " %s 0\n",
                      handle, fopsFindOpen(handle, nullptr, nullptr), handle,
                      fopsFindOpen(handle, nullptr, nullptr));
        expected = line;
        EXPECT_EQ(fopsClose(f), 0);
        seen = capture.out();
    }
    EXPECT_EQ(seen, expected);

    envUnsetVar("dbg_zrsstack");
    test::CaptureStreams capture;
    fopsClose(fopsOpen("DATA", file.c_str(), "w", nullptr));
    EXPECT_EQ(capture.out(), "");
}

TEST_F(OpenFilesTest, TheSixtyFifthFileGrowsTheTableAndFreedSlotsAreReused) {
    loadCatalogue(kCatalogue);
    std::vector<std::FILE *> files;
    for (int i = 0; i < 65; ++i) {
        files.push_back(fopsOpen("DATA", dir.file("f" + std::to_string(i)).c_str(), "w", nullptr));
        ASSERT_NE(files.back(), nullptr);
    }
    EXPECT_EQ(fopsSlotIndex(reinterpret_cast<std::uintptr_t>(files[64])), 64);
    EXPECT_EQ(fopsSlotCount(), 128);

    EXPECT_EQ(fopsClose(files[3]), 0);
    files[3] = fopsOpen("DATA", dir.file("again").c_str(), "w", nullptr);
    EXPECT_EQ(fopsSlotIndex(reinterpret_cast<std::uintptr_t>(files[3])), 3);
    for (std::FILE *f : files) EXPECT_EQ(fopsClose(f), 0);
}

TEST_F(OpenFilesTest, AProtectedWriteReplacesTheTargetOnlyWhenClosed) {
    loadCatalogue(kCatalogue);
    std::string target = dir.write("board.dat", "old");
    std::FILE *f = protectedWrite(target, "new");
    std::string temp = tempOf(f);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(fopsFindOpen(
                                                reinterpret_cast<std::uintptr_t>(f), nullptr, nullptr))
                                                .parent_path());
    EXPECT_EQ(readFile(target), "old");

    EXPECT_EQ(fopsClose(f), 0);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fileExists(temp));
    EXPECT_FALSE(registered(temp));
}

// A close that fails at any step (the final flush, the sync to disk, the
// close itself) leaves the target as it was and the temporary file gone; a
// temporary file that cannot be deleted then is left to the exit clean-up.
TEST_F(OpenFilesTest, AFailedCloseKeepsTheOldContent) {
    struct Case {
        plat::Fault fault;
        bool removeFails;
    } cases[] = {{plat::Fault::Flush, false},
                 {plat::Fault::Fsync, false},
                 {plat::Fault::Close, false},
                 {plat::Fault::Flush, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        resetAll();
        loadCatalogue(kCatalogue);
        std::string target = dir.write("board.dat", "old");
        std::FILE *f = protectedWrite(target, "new content");
        std::string temp = tempOf(f);
        plat::faultArm(c.fault, 1);
        if (c.removeFails) plat::faultArm(plat::Fault::Remove, 1);
        EXPECT_NE(fopsClose(f), 0);
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(fileExists(temp), c.removeFails);
        EXPECT_EQ(registered(temp), c.removeFails);
    }
}

// When the rename is refused the replace falls back to copying over the
// target. Whether the temporary file may go depends on what the failure
// left under the target's name.
TEST_F(OpenFilesTest, AFailedReplaceNeverLosesTheNewContent) {
    struct Case {
        const char *name;
        bool targetExists;
        plat::Fault copyFault;   // fails the copy fallback
        long copyFaultAt;
        int result;
        const char *targetAfter;   // null: no target
        bool tempKept;
    } cases[] = {
        // The copy cannot open the target: the old content is untouched.
        {"target in place", true, plat::Fault::Open, 2, -3, "old", false},
        // The copy fails half-way through the target: only the temporary
        // file holds the new content.
        {"target damaged", true, plat::Fault::Write, 1, -1, "", true},
        // A new file that could not be put in place.
        {"no target", false, plat::Fault::Open, 2, -3, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetAll();
        loadCatalogue(kCatalogue);
        std::string target = dir.file("board.dat");
        fs::remove(target);
        if (c.targetExists) writeFile(target, "old");
        std::FILE *f = protectedWrite(target, "new");
        std::string temp = tempOf(f);
        plat::faultArm(plat::Fault::Rename, 1, true);
        plat::faultArm(c.copyFault, c.copyFaultAt);
        int rc;
        {
            test::CaptureStreams quiet;   // the copy reports its failure with perror
            rc = fopsClose(f);
        }
        plat::faultReset();
        EXPECT_EQ(rc, c.result);
        if (c.targetAfter) {
            EXPECT_EQ(readFile(target), c.targetAfter);
        } else {
            EXPECT_FALSE(fileExists(target));
        }
        EXPECT_EQ(fileExists(temp), c.tempKept);
        if (c.tempKept) {
            EXPECT_EQ(readFile(temp), "new");
        }
        // A kept file must also survive the exit clean-up of temporary names.
        EXPECT_FALSE(registered(temp));
        fs::remove(temp);
    }
}

// The old consumer family has no atomic replace: the target is removed
// before the second move. When that move fails, the temporary file holds the
// only copy of the new content and is kept.
TEST_F(OpenFilesTest, TheOldFamilyReplaceKeepsTheTemporaryFileWhenTheTargetIsGone) {
    loadCatalogue(kCatalogue);
    fopsSetPlatformFamilyForTests(1);
    std::string target = dir.write("board.dat", "old");
    std::FILE *f = protectedWrite(target, "new");
    std::string temp = tempOf(f);
    // The first move fails because the target exists; the second by the fault.
    plat::faultArm(plat::Fault::Rename, 2);
    EXPECT_NE(fopsClose(f), 0);
    plat::faultReset();
    EXPECT_FALSE(fileExists(target));
    EXPECT_EQ(readFile(temp), "new");
    EXPECT_FALSE(registered(temp));

    // Without the fault the remove-then-move succeeds.
    writeFile(target, "old");
    EXPECT_EQ(fopsClose(protectedWrite(target, "newer")), 0);
    EXPECT_EQ(readFile(target), "newer");
    fopsSetPlatformFamilyForTests(-1);
}

TEST_F(OpenFilesTest, ALinkPlantedUnderTheTemporaryNameIsNotFollowed) {
    if (test::onWindows())
        GTEST_SKIP() << "Windows has no dangling links to plant; every planted file is readable "
                        "and the name generator passes it by";
    loadCatalogue(kCatalogue);
    tempSetProcessIdForTests(12345);
    std::string planted = dir.file("#Taaaaaa12345.tmp");
    std::string victim = dir.file("victim");
    fs::create_symlink(victim, planted);
    std::string target = dir.write("board.dat", "old");

    std::FILE *f = protectedWrite(target, "new");
    EXPECT_EQ(fs::path(tempOf(f)).filename(), "#Taaaaab12345.tmp");
    EXPECT_EQ(fopsClose(f), 0);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fileExists(victim));
    EXPECT_TRUE(fs::is_symlink(planted));
    // The exit clean-up must not delete what someone else put there.
    EXPECT_FALSE(registered(planted));
}

TEST_F(OpenFilesTest, AProtectedWriteKeepsThePermissionBitsOfTheTarget) {
    if (test::onWindows()) GTEST_SKIP() << "Windows files carry no permission bits";
    loadCatalogue(kCatalogue);
    for (fs::perms mode : {fs::perms(0640), fs::perms(0600), fs::perms(0755)}) {
        std::string target = dir.write("board.dat", "old");
        fs::permissions(target, mode);
        EXPECT_EQ(fopsClose(protectedWrite(target, "new")), 0);
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(fs::status(target).permissions(), mode);
    }
}

// A disk that fills up while the data is written makes the close fail.
TEST_F(OpenFilesTest, AFullDiskAtCloseKeepsTheOldContent) {
    if (test::onWindows()) GTEST_SKIP() << "the size-limited file system is a Linux tmpfs";
    std::string mount = dir.file("small");
    fs::create_directory(mount);
    std::string command = "mount -t tmpfs -o size=64k tmpfs '" + mount + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "mounting a size-limited tmpfs needs root";
    loadCatalogue(kCatalogue);
    std::string target = mount + "/board.dat";
    writeFile(target, "old");
    std::FILE *f = protectedWrite(target, "");
    std::string temp = tempOf(f);
    std::string block(4096, 'x');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), f);
    EXPECT_NE(fopsClose(f), 0);
    EXPECT_EQ(readFile(target), "old");
    EXPECT_FALSE(fileExists(temp));
    std::system(("umount '" + mount + "'").c_str());
}

// Without the TEMP entry no commit could ever happen: a save that would be
// lost is refused at the open, for streams and views alike, and nothing is
// left in the folder.
TEST_F(OpenFilesTest, WithoutATempEntryAProtectedWriteIsRefusedAtTheOpen) {
    loadCatalogue("DATA:\n");
    std::string target = dir.write("board.dat", "old");
    EXPECT_EQ(fopsOpen("DATA", target.c_str(), "wp", nullptr), nullptr);
    EXPECT_EQ(fopsErrorCode(), FOPS_ERR_NO_ENTRY);
    EXPECT_STREQ(fopsErrorText(), "Fileops entry 'TEMP' not found.");
    EXPECT_EQ(fopsOpen("DATA", target.c_str(), "wap", nullptr), nullptr);
    EXPECT_EQ(fopsMapOpen("DATA", target.c_str(), "wp", nullptr, 100), nullptr);
    EXPECT_EQ(fopsErrorCode(), FOPS_ERR_NO_ENTRY);
    EXPECT_EQ(readFile(target), "old");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir.path()))
        if (e.path().filename() != "cat") left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"board.dat"});
}

// The exit sweep runs after the clean-up of temporary names, which must not
// take the file of a protected write that the sweep is about to commit.
TEST_F(OpenFilesTest, TheExitSweepCommitsAStreamLeftOpen) {
    // The child of the death test runs this body again: both use one folder.
    std::string folder = (fs::temp_directory_path() / "vexmks-fops-exit-sweep").string();
    for (char &c : folder)
        if (c == '\\') c = '/';
    std::string target = folder + "/board.dat";
    EXPECT_EXIT(
        {
            fs::remove_all(folder);
            loadCatalogueIn(folder, kCatalogue);
            writeFile(target, "old");
            std::FILE *f = fopsOpen("DATA", target.c_str(), "wp", nullptr);
            if (!f) std::exit(2);
            std::fputs("new", f);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(target), "new");
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), 2u);   // board.dat and the catalogue folder
    std::error_code ec;
    fs::remove_all(folder, ec);
}

TEST_F(OpenFilesTest, MappedViewsCommitAndAbandon) {
    loadCatalogue(kCatalogue);
    // Abandoning a writable view without a temporary file deletes the file.
    std::string written = dir.file("written.dat");
    void *view = fopsMapOpen("DATA", written.c_str(), "w", nullptr, 100);
    ASSERT_NE(view, nullptr) << fopsErrorText();
    std::memcpy(view, "hello", 5);
    EXPECT_EQ(fopsMapClose(view, 5, 1), 0);
    EXPECT_FALSE(fileExists(written));

    // A view opened for reading is never deleted.
    std::string existing = dir.write("existing.dat", "keep me");
    view = fopsMapOpen("DATA", existing.c_str(), "r", nullptr, 0);
    ASSERT_NE(view, nullptr) << fopsErrorText();
    EXPECT_EQ(fopsMapClose(view, 0, 1), 0);
    EXPECT_EQ(readFile(existing), "keep me");

    // A protected view replaces its target at the close, cut to its length.
    std::string target = dir.write("target.dat", "old content");
    view = fopsMapOpen("DATA", target.c_str(), "wp", nullptr, 100);
    ASSERT_NE(view, nullptr) << fopsErrorText();
    EXPECT_EQ(readFile(target), "old content");
    std::memcpy(view, "fresh", 5);
    EXPECT_EQ(fopsMapClose(view, 5, 0), 0);
    EXPECT_EQ(readFile(target), "fresh");
}

TEST_F(OpenFilesTest, ReplacingAFileByItselfDoesNothing) {
    std::string file = dir.write("x.dat", "same");
    fs::create_directory(dir.file("sub"));
    std::vector<std::string> spellings = {dir.path() + "/sub/../x.dat", dir.path() + "//x.dat"};
    if (test::onWindows()) {
        std::string other = file;
        for (char &c : other)
            if (c == '/') c = '\\';
        spellings.push_back(other);
        spellings.push_back(dir.path() + "/X.DAT");
    }
    for (const std::string &spelling : spellings) {
        EXPECT_EQ(fopsReplace(file.c_str(), spelling.c_str()), 0) << spelling;
        EXPECT_EQ(readFile(file), "same");
    }
}

TEST_F(OpenFilesTest, CopyFileResults) {
    std::string from = dir.write("from.dat", std::string(3000, 'a') + "end");
    struct Case {
        const char *source, *destination;
        int append, result;
        const char *before;   // destination content before; null: none
        std::string after;
    } cases[] = {
        {"missing.dat", "to.dat", 0, -2, nullptr, ""},
        {"from.dat", "no/such/dir/to.dat", 0, -3, nullptr, ""},
        {"from.dat", "to.dat", 0, 0, "previous", std::string(3000, 'a') + "end"},
        {"from.dat", "to.dat", 1, 0, "previous", "previous" + std::string(3000, 'a') + "end"},
    };
    for (const Case &c : cases) {
        std::string to = dir.file(c.destination);
        if (c.before) writeFile(to, c.before);
        EXPECT_EQ(fopsCopyFile(dir.file(c.source).c_str(), to.c_str(), c.append), c.result)
            << c.source << " -> " << c.destination;
        if (c.result == 0) {
            EXPECT_EQ(readFile(to), c.after);
        }
    }
    EXPECT_EQ(readFile(from), std::string(3000, 'a') + "end");
}

TEST_F(OpenFilesTest, ClosingWhatIsNotInTheTable) {
    EXPECT_EQ(fopsClose(nullptr), 0);
    EXPECT_EQ(fopsCloseDescriptor(-1), 0);
    std::string file = dir.write("plain.dat", "x");
    std::FILE *plain = std::fopen(file.c_str(), "r");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(fopsClose(plain), 0);
    EXPECT_EQ(readFile(file), "x");
}

TEST_F(OpenFilesTest, APushThatCannotGrowTheTableRecordsNothing) {
    for (std::uintptr_t h = 1; h <= 64; ++h) ASSERT_EQ(fopsPush("p", nullptr, h, FOPS_KIND_DESCRIPTOR, 0), 0);
    plat::faultArm(plat::Fault::Alloc, 1, true);
    EXPECT_EQ(fopsPush("p", nullptr, 65, FOPS_KIND_DESCRIPTOR, 0), -1);
    plat::faultReset();
    EXPECT_EQ(fopsSlotCount(), 64);
    EXPECT_EQ(fopsFindOpen(65, nullptr, nullptr), nullptr);

    int kind = -1, flags = -1;
    fopsPop(64);
    ASSERT_EQ(fopsPush("q", "q.tmp", 66, FOPS_KIND_STREAM, 0x12), 0);
    EXPECT_STREQ(fopsFindOpen(66, &kind, &flags), "q");
    EXPECT_EQ(kind, FOPS_KIND_STREAM);
    EXPECT_EQ(flags, 0x12);
    EXPECT_STREQ(fopsTempOf(66), "q.tmp");
    EXPECT_EQ(fopsSlotIndex(66), 63);
}

TEST_F(OpenFilesTest, PlatformFamily) {
    EXPECT_EQ(fopsPlatformFamily(), test::onWindows() ? 0 : 3);
}

}  // namespace
}  // namespace vexmks
