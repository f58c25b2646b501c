// test_crash.cpp - the crash test: a child process saves a 1 MiB file by
// protected write in a loop, each save with other content, and is killed
// at a random moment, 200 times. After every kill the target must hold
// exactly one of the versions written in full: never a mix, never empty,
// never missing. Temporary files a kill leaves behind are counted and
// removed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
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
    for (long v = std::atol(first); v < std::atol(first) + 100000; ++v) {
        const std::string content = version(v);
        std::FILE *f = fopsOpen("DATA", target.c_str(), "wpb", nullptr);
        if (!f) std::exit(3);
        std::fwrite(content.data(), 1, content.size(), f);
        if (fopsClose(f) != 0) std::exit(4);
    }
    std::exit(0);
}

TEST(CrashTest, AKilledSaveLeavesOneWholeVersion) {
    if (test::onWindows())
        GTEST_SKIP() << "a kill that no clean-up follows is a POSIX signal; Windows has no SIGKILL";
    test::TempDir dir;
    test::writeFile(dir.file("cat/fileops.txt"), "TEMP:NOEXP:\nDATA:NOEXP:\n");
    const std::string target = dir.file("board.dat");
    test::writeFile(target, version(0));

    test::setEnv(kDirVariable, dir.path().c_str());
    test::setEnv(test::kChildOutputVariable, dir.file("child.txt").c_str());
    const test::ChildCommand command("ReliabilityChild.DISABLED_SavesInALoop");
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delay(0, 60);
    int corrupted = 0, changed = 0, tempsLeft = 0, childEnded = 0;
    long last = 0;
    for (int kill = 1; kill <= kKills; ++kill) {
        test::setEnv(kFirstVariable, std::to_string(kill * 100000L).c_str());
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
        for (const auto &entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().compare(0, 2, "#T") != 0) continue;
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
