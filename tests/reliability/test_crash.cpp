// test_crash.cpp - the crash test: a child process saves a 1 MiB file in a
// loop, each save with other content, by protected stream write and by
// protected mapped write (both keeping two numbered backups), and appends
// one record to a log by protected append after each save; it is killed at
// a random moment, 200 times. After every kill the target and each backup
// hold exactly one of the versions written in full (never a mix, never
// empty, the target never missing), the log holds its first line and then
// whole records in order, and nothing else in or beside the folder has
// changed. Temporary files a kill leaves behind are counted and removed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "platform/platform.h"
#include "reliability.h"

namespace vexmks {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 1024 * 1024;
constexpr int kKills = 200;
const char kDirVariable[] = "VEXMKS_RELIABILITY_CRASH_DIR";
const char kFirstVariable[] = "VEXMKS_RELIABILITY_CRASH_FIRST";

// The content of version v: a header line naming it, then bytes that
// depend on v and on their position, so that a mix of two versions, a cut
// file or a stale block shows.
std::string version(long v) {
    std::string text(kSize, '\0');
    char header[32];
    const int n = std::snprintf(header, sizeof header, "version %010ld\n", v);
    text.replace(0, static_cast<std::size_t>(n), header);
    std::uint32_t x = static_cast<std::uint32_t>(v) * 2654435761u + 1;
    for (std::size_t i = static_cast<std::size_t>(n); i < kSize; ++i) {
        x = x * 1103515245u + 12345u;
        text[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
}

// The version a file holds, or -1 when it is not exactly one version.
long versionOf(const std::string &content) {
    long v = -1;
    if (content.size() != kSize || std::sscanf(content.c_str(), "version %ld", &v) != 1) return -1;
    return content == version(v) ? v : -1;
}

// One record of the log: its number, padded to a fixed length.
std::string record(long n) {
    char line[96];
    std::snprintf(line, sizeof line, "record %010ld %-40s\n", n, "padding");
    return line;
}
const char kLogStart[] = "log start\n";

// True when log is the start line and then records first, first + 1, ...
bool wholeLog(const std::string &log, long first) {
    if (log.compare(0, sizeof kLogStart - 1, kLogStart) != 0) return false;
    std::size_t at = sizeof kLogStart - 1;
    const std::size_t length = record(0).size();
    for (long n = first; at < log.size(); ++n, at += length)
        if (log.compare(at, length, record(n)) != 0) return false;
    return at == log.size();
}

void loadCatalogue(const std::string &dir) {
    envSetVar("ZRSPATH", (dir + "/cat").c_str());
    fopsLoadCatalogue();
}

// The child: saves versions first, first + 1, ... until it is killed.
TEST(ReliabilityChild, DISABLED_SavesInALoop) {
    test::childRedirectOutput();
    const char *dir = std::getenv(kDirVariable);
    const char *first = std::getenv(kFirstVariable);
    if (!dir || !first) std::exit(2);
    loadCatalogue(dir);
    const std::string target = std::string(dir) + "/board.dat";
    // Tells the parent that the saves begin, so that its random delay
    // does not depend on how fast a process starts.
    std::fputs("saving\n", stderr);
    const std::string log = std::string(dir) + "/log.dat";
    for (long v = std::atol(first); v < std::atol(first) + 100000; ++v) {
        const std::string content = version(v);
        if (v % 2 == 0) {
            std::FILE *f = fopsOpen("REV3", target.c_str(), "wpb", nullptr);
            if (!f) std::exit(3);
            std::fwrite(content.data(), 1, content.size(), f);
            if (fopsClose(f) != 0) std::exit(4);
        } else {
            void *view = fopsMapOpen("REV3", target.c_str(), "wp", nullptr, content.size());
            if (!view) std::exit(5);
            std::memcpy(view, content.data(), content.size());
            if (fopsMapClose(view, content.size(), 0) != 0) std::exit(6);
        }
        std::FILE *f = fopsOpen("DATA", log.c_str(), "wapb", nullptr);
        if (!f) std::exit(7);
        std::fputs(record(v).c_str(), f);
        if (fopsClose(f) != 0) std::exit(8);
    }
    std::exit(0);
}

TEST(CrashTest, AKilledSaveLeavesOneWholeVersion) {
    if (test::onWindows())
        GTEST_SKIP() << "a kill that no clean-up follows is a POSIX signal; Windows has no SIGKILL";
    test::TempDir dir;
    test::writeFile(dir.file("cat/fileops.txt"), "TEMP:NOEXP:\nDATA:NOEXP:\nREV3:NOEXP:REVS#3:\n");
    const std::string target = dir.file("board.dat");
    const std::string log = dir.file("log.dat");
    test::writeFile(target, version(0));
    // A file beside the folder's own, which no save may touch.
    const std::string neighbour = dir.file("neighbour.dat");
    test::writeFile(neighbour, "neighbour");
    const std::set<std::string> own = {"board.dat", "board.dat,1", "board.dat,2", "log.dat",
                                       "neighbour.dat", "cat", "child.txt"};

    test::setEnv(kDirVariable, dir.path().c_str());
    test::setEnv(test::kChildOutputVariable, dir.file("child.txt").c_str());
    const test::ChildCommand command("ReliabilityChild.DISABLED_SavesInALoop");
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delay(0, 60);
    int corrupted = 0, changed = 0, tempsLeft = 0, childEnded = 0;
    long last = 0;
    for (int kill = 1; kill <= kKills; ++kill) {
        test::setEnv(kFirstVariable, std::to_string(kill * 100000L).c_str());
        test::writeFile(log, kLogStart);
        plat::ProcessHandle child = plat::processStart(command.argv());
        ASSERT_NE(plat::kNoProcess, child);
        for (int wait = 0; wait < 2000; ++wait) {
            if (test::countOf(test::readFile(dir.file("child.txt")), "saving\n") >= kill) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        ASSERT_EQ(0, plat::processKill(child));

        const std::string content = test::readFile(target);
        const long v = versionOf(content);
        // The previous version, or one this child wrote.
        const bool whole = v == last || (v >= kill * 100000L && v < (kill + 1) * 100000L);
        if (!whole) {
            ++corrupted;
            ADD_FAILURE() << "kill " << kill << ": the target holds " << content.size()
                          << " bytes, '" << content.substr(0, 18) << "'";
        }
        if (v != last) ++changed;
        if (v >= 0) last = v;
        for (const char *suffix : {",1", ",2"}) {
            const std::string backup = target + suffix;
            if (!test::fileExists(backup)) continue;
            const std::string held = test::readFile(backup);
            if (versionOf(held) < 0) {
                ++corrupted;
                ADD_FAILURE() << "kill " << kill << ": backup " << suffix << " holds " << held.size()
                              << " bytes, '" << held.substr(0, 18) << "'";
            }
        }
        if (!wholeLog(test::readFile(log), kill * 100000L)) {
            ++corrupted;
            ADD_FAILURE() << "kill " << kill << ": the log is not its start and whole records";
        }
        if (test::readFile(neighbour) != "neighbour") {
            ++corrupted;
            ADD_FAILURE() << "kill " << kill << ": the neighbour file changed";
        }
        for (const auto &entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, 2, "#T") != 0) {
                EXPECT_TRUE(own.count(name)) << "kill " << kill << ": " << name << " appeared";
                continue;
            }
            ++tempsLeft;
            fs::remove(entry.path());
        }
        if (test::readFile(dir.file("child.txt")).find("[  FAILED") != std::string::npos) ++childEnded;
    }
    test::setEnv(kDirVariable, nullptr);
    test::setEnv(kFirstVariable, nullptr);
    test::setEnv(test::kChildOutputVariable, nullptr);
    std::printf("crash test: %d kills, %d corrupted targets, the target changed after %d kills, "
                "%d temporary files left by kills\n",
                kKills, corrupted, changed, tempsLeft);
    EXPECT_EQ(0, childEnded);
    // The kills fell into saves often enough to mean something.
    EXPECT_GT(changed, kKills / 10);
}

}  // namespace
}  // namespace vexmks
