// Saves among hostile neighbours and unlucky circumstances: links and files
// planted under the names a save uses, names swapped while a save runs,
// full disks, folders and links given as targets, and reads that must leave
// every file where it was. Where another user is needed the tests run as
// root and act as uid 65534 through setpriv.
#include "folder_fixture.h"
#include "fileops/resolve.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace vexmks {
namespace {

namespace fs = std::filesystem;
using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

const char *const kCatalogue =
    "TEMP:\n"
    "DATA:\n"
    "REV2:REVS#2:\n"
    "REV3:REVS#3:\n"
    "CHK:CHKPNT:\n"
    "UNITS:NAME=units.dat:CHKPNT:PATH=UPATH:\n"
    "UREV:NAME=units.dat:REVS#3:PATH=UPATH:\n";

bool runningAsRoot() {
    return !test::onWindows() && std::system("test \"$(id -u)\" = 0") == 0;
}

// Runs a shell command as the other user of the machine.
bool asOtherUser(const std::string &command) {
    std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
    return std::system(line.c_str()) == 0;
}

bool otherUserAvailable() {
    return runningAsRoot() && asOtherUser("true");
}

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process's umask for one case and puts the old one back.
class UmaskGuard {
public:
    explicit UmaskGuard(unsigned bits) {
#if !defined(_WIN32)
        old_ = ::umask(static_cast<mode_t>(bits));
#else
        (void)bits;
#endif
    }
    ~UmaskGuard() {
#if !defined(_WIN32)
        ::umask(static_cast<mode_t>(old_));
#endif
    }

private:
    unsigned old_ = 0;
};

unsigned modeOf(const std::string &path) {
    return static_cast<unsigned>(fs::symlink_status(path).permissions()) & 07777u;
}

class HostileWrites : public test::CatalogueFolder {
protected:
    HostileWrites() : CatalogueFolder(kCatalogue) {}

    // A folder that every user may write to (sticky or not), as a shared
    // project folder is.
    std::string sharedFolder(const std::string &name, bool sticky) {
        std::string folder = dir.file(name);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(sticky ? 01777 : 0777));
        return folder;
    }
    // A root-only file outside the folders the saves use.
    std::string secretFile() {
        std::string secret = dir.write("private/secret", "secret");
        fs::permissions(secret, fs::perms(0600));
        return secret;
    }
};

// A read through a type that keeps backups (CHKPNT or REVS) finds the file
// along the search path and moves, copies or creates nothing, neither
// beside the file it reads nor beside the name as given. A write through
// the same type backs up the file the resolution chose.
TEST_F(HostileWrites, AReadNeverMovesCopiesOrCreatesAFile) {
    std::string search = dir.write("search/units.dat", "OHM 1\n");
    writeFile(cwd + "/units.dat", "OHM 2\n");
    envSetVar("UPATH", dir.file("search").c_str());
    const std::vector<std::string> hereBefore = listing(cwd), searchBefore = listing(dir.file("search"));
    struct Case {
        const char *type, *mode;
        bool mapped;
    } cases[] = {
        {"UNITS", "r", false}, {"UNITS", "rb", false}, {"UNITS", "r", true},
        {"UREV", "r", false},  {"UREV", "r", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.mode + (c.mapped ? " mapped" : ""));
        if (c.mapped) {
            void *view = fopsMapOpen(c.type, nullptr, c.mode, nullptr, 0);
            ASSERT_NE(view, nullptr) << fopsErrorText();
            EXPECT_EQ(std::string(static_cast<const char *>(view), 6), "OHM 1\n");
            EXPECT_EQ(fopsMapClose(view, 0, 0), 0);
        } else {
            std::FILE *f = fopsOpen(c.type, nullptr, c.mode, nullptr);
            ASSERT_NE(f, nullptr) << fopsErrorText();
            char line[16] = "";
            EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
            EXPECT_STREQ(line, "OHM 1\n");
            EXPECT_EQ(fopsClose(f), 0);
        }
        EXPECT_EQ(fopsCanRead(c.type, nullptr, nullptr), 1);
        EXPECT_EQ(listing(cwd), hereBefore);
        EXPECT_EQ(listing(dir.file("search")), searchBefore);
        EXPECT_EQ(readFile(cwd + "/units.dat"), "OHM 2\n");
        EXPECT_EQ(readFile(search), "OHM 1\n");
        EXPECT_EQ(fopsLastBackupName(), nullptr);
    }

    // Read-write searches too: the checkpoint is made of the file found.
    std::FILE *f = fopsOpen("UNITS", nullptr, "rw", nullptr);
    ASSERT_NE(f, nullptr) << fopsErrorText();
    std::fputs("OHM 3", f);
    ASSERT_EQ(fopsClose(f), 0);
    EXPECT_EQ(readFile(search), "OHM 3");
    EXPECT_EQ(readFile(search + ",1"), "OHM 1\n");
    EXPECT_EQ(listing(cwd), hereBefore);
    EXPECT_EQ(readFile(cwd + "/units.dat"), "OHM 2\n");
}

// Another user plants a link to a root-only file under the name the next
// backup will take. Neither a moved nor a copied backup writes through it:
// the secret keeps its content and its mode, the backup is a file of its
// own holding the old content.
TEST_F(HostileWrites, ABackupNeverWritesThroughAPlantedLink) {
    if (test::onWindows()) GTEST_SKIP() << "links and other users are a POSIX matter here";
    if (!otherUserAvailable()) GTEST_SKIP() << "needs root and setpriv to act as another user";
    std::string secret = secretFile();
    std::string shared = sharedFolder("shared", true);
    for (const char *type : {"REV2", "CHK"})
    for (const char *mode : {"wp", "w"}) {
        SCOPED_TRACE(std::string(type) + " " + mode);
        fopsResolveResetForTests();   // a checkpoint is made once per process
        std::string target = shared + "/x.dat";
        fs::remove(target + ",1");
        writeFile(target, "old");
        fs::permissions(target, fs::perms(0644));
        ASSERT_TRUE(asOtherUser("ln -s \"" + secret + "\" \"" + target + ",1\""));
        std::FILE *f = fopsOpen(type, target.c_str(), mode, nullptr);
        ASSERT_NE(f, nullptr) << fopsErrorText();
        std::fputs("new", f);
        ASSERT_EQ(fopsClose(f), 0);
        EXPECT_EQ(readFile(secret), "secret");
        EXPECT_EQ(modeOf(secret), 0600u);
        EXPECT_EQ(readFile(target), "new");
        EXPECT_FALSE(fs::is_symlink(target + ",1"));
        EXPECT_EQ(readFile(target + ",1"), "old");
        EXPECT_EQ(modeOf(target + ",1"), 0644u);
    }
}

// Where the planted link cannot be taken away (an ordinary saver in a
// sticky folder), no backup is made rather than one through the link.
TEST_F(HostileWrites, ABackupThatCannotClearItsNameIsNotMade) {
    if (test::onWindows()) GTEST_SKIP() << "links and other users are a POSIX matter here";
    if (!otherUserAvailable()) GTEST_SKIP() << "needs root and setpriv to act as another user";
    std::string shared = sharedFolder("shared", true);
    std::string bait = dir.write("bait/file", "bait");
    fs::permissions(dir.file("bait"), fs::perms(0777));
    fs::permissions(bait, fs::perms(0666));
    std::string target = shared + "/x.dat";
    writeFile(target, "old");
    fs::permissions(target, fs::perms(0666));
    // The saver is the other user; root plays the neighbour.
    fs::create_symlink(bait, target + ",1");
    std::string self = test::binDir() + "/test_fileops";
    std::string run = "HOSTILE_SAVE_TARGET='" + target + "' '" + self +
                      "' --gtest_filter=HostileSave.SaveAsThisUser >/dev/null 2>&1";
    EXPECT_TRUE(asOtherUser(run)) << "the save as an ordinary user failed";
    EXPECT_EQ(readFile(bait), "bait");
    EXPECT_EQ(modeOf(bait), 0666u);
    EXPECT_TRUE(fs::is_symlink(target + ",1"));
    EXPECT_EQ(readFile(target), "new");
}

// The half of the test above that runs as the ordinary user.
TEST(HostileSave, SaveAsThisUser) {
    const char *target = std::getenv("HOSTILE_SAVE_TARGET");
    if (!target) GTEST_SKIP() << "run by ABackupThatCannotClearItsNameIsNotMade";
    TempDir catDir;
    writeFile(catDir.file("fileops.txt"), kCatalogue);
    envSetVar("ZRSPATH", catDir.path().c_str());
    ASSERT_NE(fopsLoadCatalogue(), 0);
    std::FILE *f = fopsOpen("REV2", target, "wp", nullptr);
    ASSERT_NE(f, nullptr) << fopsErrorText();
    std::fputs("new", f);
    ASSERT_EQ(fopsClose(f), 0);
}

// While a save runs, the other user renames its temporary file away and
// puts a link to a root-only file under the name. The commit notices: the
// close fails and says so, the target keeps its content and stays a plain
// file, the secret is untouched.
TEST_F(HostileWrites, ACommitActsOnlyOnTheFileItCreated) {
    if (test::onWindows())
        GTEST_SKIP() << "links and other users are a POSIX matter here, and an open Windows "
                        "temporary file cannot be renamed away";
    if (!otherUserAvailable()) GTEST_SKIP() << "needs root and setpriv to act as another user";
    std::string secret = secretFile();
    std::string shared = sharedFolder("open", false);
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped" : "stream");
        std::string target = shared + "/board.dat";
        writeFile(target, "old");
        fs::permissions(target, fs::perms(0644));
        std::uintptr_t handle;
        if (mapped) {
            void *view = fopsMapOpen("DATA", target.c_str(), "wp", nullptr, 3);
            ASSERT_NE(view, nullptr) << fopsErrorText();
            std::memcpy(view, "new", 3);
            handle = reinterpret_cast<std::uintptr_t>(view);
        } else {
            std::FILE *f = fopsOpen("DATA", target.c_str(), "wp", nullptr);
            ASSERT_NE(f, nullptr) << fopsErrorText();
            std::fputs("new", f);
            handle = reinterpret_cast<std::uintptr_t>(f);
        }
        std::string temp = fopsTempOf(handle);
        ASSERT_TRUE(asOtherUser("mv \"" + temp + "\" \"" + temp + ".stolen\" && ln -s \"" + secret +
                                "\" \"" + temp + "\""));
        int closed = mapped ? fopsMapClose(reinterpret_cast<void *>(handle), 3, 0)
                            : fopsClose(reinterpret_cast<std::FILE *>(handle));
        EXPECT_NE(closed, 0);
        EXPECT_EQ(fopsErrorCode(), FOPS_ERR_NOT_SAVED);
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(modeOf(target), 0644u);
        EXPECT_EQ(readFile(secret), "secret");
        EXPECT_EQ(modeOf(secret), 0600u);
        fs::remove(temp);
        fs::remove(temp + ".stolen");
    }
}

// A watcher swaps every temporary file it sees for a link to a secret, as
// fast as it can, while saves of every protected kind run. Whatever the
// timing, no save writes the secret, and no save reports success for
// content that did not arrive. (A neighbour who may write the folder can
// always put a link under the target's own name too; a save that ends so
// reports its failure, and the test then puts the target back.)
TEST_F(HostileWrites, AWatcherSwappingTemporaryNamesNeverWins) {
    if (test::onWindows()) GTEST_SKIP() << "links are a POSIX matter here";
    std::string secret = secretFile();
    std::string folder = dir.file("race");
    fs::create_directories(folder);
    std::string target = folder + "/board.dat";
    writeFile(target, "start");
    std::atomic<bool> stop{false};
    // Stopped and joined however the test leaves.
    struct Joiner {
        std::atomic<bool> &stop;
        std::thread thread;
        ~Joiner() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } watcher{stop, std::thread([&] {
        while (!stop) {
            std::error_code ec;
            for (const auto &e : fs::directory_iterator(folder, ec)) {
                std::string name = e.path().filename().string();
                if (name == "board.dat" || name.find(".stolen") != std::string::npos) continue;
                std::string path = e.path().string();
                if (fs::is_symlink(e.symlink_status(ec))) continue;
                fs::rename(path, path + ".stolen", ec);
                if (!ec) fs::create_symlink(secret, path, ec);
            }
        }
    })};
    std::string expected = "start";
    int saved = 0, refused = 0;
    for (int i = 0; i < 150; ++i) {
        std::string content = "save " + std::to_string(i);
        const int kind = i % 3;   // 0 "wp", 1 "wap", 2 mapped "wp"
        int closed = -1;
        if (kind == 2) {
            void *view = fopsMapOpen("DATA", target.c_str(), "wp", nullptr, content.size());
            if (!view) continue;
            std::memcpy(view, content.data(), content.size());
            closed = fopsMapClose(view, content.size(), 0);
        } else {
            std::FILE *f = fopsOpen("DATA", target.c_str(), kind == 0 ? "wp" : "wap", nullptr);
            if (!f) continue;
            std::fputs(content.c_str(), f);
            closed = fopsClose(f);
            if (kind == 1) content = expected + content;
        }
        ASSERT_EQ(readFile(secret), "secret") << "save " << i;
        ASSERT_EQ(modeOf(secret), 0600u);
        if (closed == 0) {
            ++saved;
            expected = content;
            ASSERT_FALSE(fs::is_symlink(target)) << "save " << i;
            ASSERT_EQ(readFile(target), expected) << "save " << i;
        } else {
            ++refused;
            if (fs::is_symlink(target)) {
                fs::remove(target);
                writeFile(target, expected);
            }
            ASSERT_EQ(readFile(target), expected) << "save " << i;
        }
    }
    stop = true;
    watcher.thread.join();
    EXPECT_EQ(readFile(secret), "secret");
    RecordProperty("saved", saved);
    RecordProperty("refused", refused);
}

// The temporary file is private while it is written, for every kind of
// protected write, and the saved file ends with the target's mode, or the
// mode of any new file when there was no target.
TEST_F(HostileWrites, TheTemporaryIsPrivateUntilItGetsTheTargetsMode) {
    if (test::onWindows()) GTEST_SKIP() << "Windows files carry no permission bits";
    struct Case {
        const char *mode;
        bool mapped;
        int targetMode;   // -1: no target yet
        unsigned umaskBits, expected;
    } cases[] = {
        {"wp", false, 0640, 022, 0640},  {"wap", false, 0600, 022, 0600},
        {"wp", true, 0640, 022, 0640},   {"wp", false, 0604, 077, 0604},
        {"wp", false, -1, 022, 0644},    {"wp", true, -1, 027, 0640},
        {"wap", false, -1, 077, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.mapped ? " mapped " : " ") + std::to_string(c.targetMode));
        std::string target = dir.file("p.dat");
        fs::remove(target);
        if (c.targetMode >= 0) {
            writeFile(target, "old");
            fs::permissions(target, fs::perms(c.targetMode));
        }
        UmaskGuard mask(c.umaskBits);
        std::uintptr_t handle;
        if (c.mapped) {
            void *view = fopsMapOpen("DATA", target.c_str(), c.mode, nullptr, 3);
            ASSERT_NE(view, nullptr) << fopsErrorText();
            std::memcpy(view, "new", 3);
            handle = reinterpret_cast<std::uintptr_t>(view);
        } else {
            std::FILE *f = fopsOpen("DATA", target.c_str(), c.mode, nullptr);
            ASSERT_NE(f, nullptr) << fopsErrorText();
            std::fputs("new", f);
            handle = reinterpret_cast<std::uintptr_t>(f);
        }
        EXPECT_EQ(modeOf(fopsTempOf(handle)), 0600u);
        int closed = c.mapped ? fopsMapClose(reinterpret_cast<void *>(handle), 3, 0)
                              : fopsClose(reinterpret_cast<std::FILE *>(handle));
        ASSERT_EQ(closed, 0);
        EXPECT_EQ(modeOf(target), c.expected);
    }
}

// A disk that fills up while a protected write of any kind is written:
// the close fails, whatever else the mode asks for, and the target keeps
// all of its old content.
TEST_F(HostileWrites, AFailedWriteIsNeverCommitted) {
    const char *const modes[] = {"wp", "rwp", "wap", "rwap", "wpf"};
    // A flush that fails at the close, on every system.
    for (const char *mode : modes) {
        SCOPED_TRACE(std::string(mode) + " failed flush");
        std::string target = dir.write("flush.dat", "old content");
        std::FILE *f = fopsOpen("DATA", target.c_str(), mode, nullptr);
        ASSERT_NE(f, nullptr) << fopsErrorText();
        std::string temp = fopsTempOf(reinterpret_cast<std::uintptr_t>(f));
        std::fputs("new", f);
        plat::faultArm(plat::Fault::Flush, 1);
        EXPECT_NE(fopsClose(f), 0);
        plat::faultReset();
        EXPECT_EQ(readFile(target), "old content");
        EXPECT_FALSE(fileExists(temp));
    }
    if (test::onWindows()) GTEST_SKIP() << "the size-limited file system is a Linux tmpfs";
    std::string mount = dir.file("small");
    fs::create_directory(mount);
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + mount + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "mounting a size-limited tmpfs needs root";
    const std::string old(20000, 'o');
    for (const char *mode : modes) {
        SCOPED_TRACE(mode);
        std::string target = mount + "/board.dat";
        writeFile(target, old);
        std::FILE *f = fopsOpen("DATA", target.c_str(), mode, nullptr);
        ASSERT_NE(f, nullptr) << fopsErrorText();
        std::string temp = fopsTempOf(reinterpret_cast<std::uintptr_t>(f));
        std::string block(4096, 'n');
        for (int i = 0; i < 16; ++i) std::fwrite(block.data(), 1, block.size(), f);
        EXPECT_NE(fopsClose(f), 0);
        EXPECT_EQ(readFile(target), old);
        EXPECT_FALSE(fileExists(temp));
    }
    std::system(("umount '" + mount + "'").c_str());
}

// A link of one's own (made by the saver, or by the owner of its folder) is
// written through: the file it points to gets the content, with its
// temporary file beside it, and the link stays. A link that another user
// planted in someone else's folder is refused and nothing is written.
TEST_F(HostileWrites, ALinkIsWrittenThroughOnlyWhenItIsOnesOwn) {
    if (test::onWindows()) GTEST_SKIP() << "links and other users are a POSIX matter here";
    if (!otherUserAvailable()) GTEST_SKIP() << "needs root and setpriv to act as another user";
    std::string real = dir.write("real/board.dat", "old");
    fs::permissions(dir.file("real"), fs::perms(0777));
    fs::permissions(real, fs::perms(0666));
    std::string shared = sharedFolder("shared", true);
    std::string theirs = dir.file("theirs");
    fs::create_directories(theirs);
    ASSERT_EQ(std::system(("chown 65534:65534 '" + theirs + "'").c_str()), 0);
    struct Case {
        const char *label;
        std::string link;
        bool planted;   // made by the other user
        bool written;
    } cases[] = {
        {"own link", dir.file("mine.dat"), false, true},
        {"folder owner's link", theirs + "/board.dat", true, true},
        {"planted link", shared + "/board.dat", true, false},
    };
    for (const Case &c : cases) {
        for (const char *mode : {"wp", "w", "wap"}) {
            SCOPED_TRACE(std::string(c.label) + " " + mode);
            fs::remove(c.link + ",1");
            writeFile(real, "old");
            fs::remove(c.link);
            if (c.planted) ASSERT_TRUE(asOtherUser("ln -s \"" + real + "\" \"" + c.link + "\""));
            else fs::create_symlink(real, c.link);
            const auto realBefore = listing(dir.file("real"));
            const auto linkBefore = listing(fs::path(c.link).parent_path().string());
            std::FILE *f = fopsOpen("DATA", c.link.c_str(), mode, nullptr);
            if (!c.written) {
                EXPECT_EQ(f, nullptr);
                EXPECT_EQ(fopsErrorCode(), FOPS_ERR_FOREIGN_LINK);
                EXPECT_EQ(fopsMapOpen("DATA", c.link.c_str(), "wp", nullptr, 3), nullptr);
                EXPECT_EQ(fopsErrorCode(), FOPS_ERR_FOREIGN_LINK);
                if (f) fopsClose(f);
            } else {
                ASSERT_NE(f, nullptr) << fopsErrorText();
                const char *temp = fopsTempOf(reinterpret_cast<std::uintptr_t>(f));
                if (std::strchr(mode, 'p')) {
                    ASSERT_NE(temp, nullptr);
                    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(real).parent_path());
                }
                std::fputs("new", f);
                EXPECT_EQ(fopsClose(f), 0);
            }
            EXPECT_TRUE(fs::is_symlink(c.link));
            std::string expected = !c.written ? "old" : std::strchr(mode, 'a') ? "oldnew" : "new";
            EXPECT_EQ(readFile(real), expected);
            EXPECT_EQ(listing(dir.file("real")), realBefore);
            EXPECT_EQ(listing(fs::path(c.link).parent_path().string()), linkBefore);
        }
    }
    // With numbered backups the link stays too: the backup beside it is a
    // copy of what it reached.
    for (const char *mode : {"w", "wp"}) {
        SCOPED_TRACE(std::string("backups ") + mode);
        std::string link = dir.file("mine.dat");
        fs::remove(link + ",1");
        writeFile(real, "old");
        std::FILE *f = fopsOpen("REV3", link.c_str(), mode, nullptr);
        ASSERT_NE(f, nullptr) << fopsErrorText();
        std::fputs("new", f);
        EXPECT_EQ(fopsClose(f), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(readFile(real), "new");
        EXPECT_FALSE(fs::is_symlink(link + ",1"));
        EXPECT_EQ(readFile(link + ",1"), "old");
    }
}

// A folder given as the target of a write is refused at the open, by every
// kind of write, and is neither moved to a backup nor touched.
TEST_F(HostileWrites, AFolderIsRefusedAsATarget) {
    std::string folder = dir.write("board/inside.txt", "kept");
    std::string target = dir.file("board");
    for (const char *type : {"DATA", "REV3", "CHK"}) {
        for (const char *mode : {"w", "wp", "wap", "rw"}) {
            SCOPED_TRACE(std::string(type) + " " + mode);
            EXPECT_EQ(fopsOpen(type, target.c_str(), mode, nullptr), nullptr);
            EXPECT_EQ(fopsErrorCode(), FOPS_ERR_IS_DIRECTORY);
            EXPECT_EQ(std::string(fopsErrorText()), "'" + target + "' is a directory, not a file.");
        }
        EXPECT_EQ(fopsMapOpen(type, target.c_str(), "wp", nullptr, 10), nullptr);
        EXPECT_EQ(fopsErrorCode(), FOPS_ERR_IS_DIRECTORY);
        EXPECT_EQ(fopsMapOpen(type, target.c_str(), "w", nullptr, 10), nullptr);
    }
    EXPECT_EQ(readFile(folder), "kept");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"board", "cat"}));
}

}  // namespace
}  // namespace vexmks
