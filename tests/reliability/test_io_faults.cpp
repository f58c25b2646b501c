// test_io_faults.cpp - the I/O fault loop: protected writes (streams,
// appends and mapped views) and backup rotations with each I/O fault point of the
// platform seam failing on its n-th call, for every n up to the calls of a
// run without faults, once and from then on.
//
// After every run the target holds its old or its new content in full, no
// temporary file is left except one that holds the only copy of the new
// content, every backup holds one of the earlier versions in full, and a run
// that reported success has put the new content in place. A rename that
// fails makes the commit copy over the target instead; when that copy fails
// too, the target is damaged while the temporary file keeps the new
// content: that outcome is counted and listed apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "fileops/prompt.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"
#include "../fileops/folder_fixture.h"
#include "reliability.h"
#include "support/resetlibrary.h"

namespace vexmks {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

const char kCatalogue[] = "TEMP:NOEXP:\nDATA:NOEXP:\nREV3:NOEXP:REVS#3:\n";

struct PointName {
    plat::Fault point;
    const char *name;
};
const PointName kPoints[] = {
    {plat::Fault::Open, "open"},     {plat::Fault::Write, "write"},
    {plat::Fault::Flush, "flush"},   {plat::Fault::Fsync, "fsync"},
    {plat::Fault::Close, "close"},   {plat::Fault::Rename, "rename"},
    {plat::Fault::Remove, "remove"}, {plat::Fault::Map, "map"},
};

// One kind of save.
struct Scenario {
    const char *name;
    const char *type;
    bool mapped;
    bool backups;   // REV3 keeps two numbered backups
    bool append;    // "wap": the new content follows the old
};
const Scenario kScenarios[] = {
    {"protected stream write", "DATA", false, false, false},
    {"protected write with backup rotation", "REV3", false, true, false},
    {"protected mapped write", "DATA", true, false, false},
    {"protected mapped write with backup rotation", "REV3", true, true, false},
    {"protected append", "DATA", false, false, true},
};

void resetAll() {
    test::resetFileops();
}

struct Tally {
    int runs = 0;
    int failedSafely = 0;   // failure reported, target old or new in full
    int absorbed = 0;       // the fault hit, the save still succeeded in full
    int damagedKept = 0;    // target damaged, the temporary file holds the new content
    std::string damagedRuns;
};

class IoFaults : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        pathCurrentDir(savedDir);
        ASSERT_EQ(0, pathChangeDir(dir.path().c_str()));
        cwd = pathCurrentDir(nullptr);
        writeFile(dir.file("cat/fileops.txt"), kCatalogue);
        fs::create_directories(dir.file("work"));
        newContent.assign(200 * 1024, 'N');
        for (std::size_t i = 0; i < newContent.size(); i += 97) newContent[i] = '\n';
    }
    void TearDown() override {
        pathChangeDir(savedDir);
        resetAll();
    }

    // The files as they are before each save. The target's folder is a
    // folder of its own; a neighbour folder beside it must never change.
    void prepare(const Scenario &s) {
        resetAll();
        for (const auto &entry : fs::directory_iterator(cwd)) {
            std::string name = entry.path().filename().string();
            if (name != "cat" && name != "work") fs::remove_all(entry.path());
        }
        for (const auto &entry : fs::directory_iterator(folder())) fs::remove_all(entry.path());
        writeFile(neighbour(), "neighbour");
        envSetVar("ZRSPATH", dir.file("cat").c_str());
        ASSERT_NE(0, fopsLoadCatalogue());
        writeFile(target(), "old");
        if (s.backups) {
            writeFile(target() + ",1", "b1");
            writeFile(target() + ",2", "b2");
        }
    }
    std::string folder() const { return cwd + "/work"; }
    std::string target() const { return folder() + "/board.dat"; }
    std::string neighbour() const { return cwd + "/neighbour.dat"; }
    std::string expected(const Scenario &s) const { return s.append ? "old" + newContent : newContent; }

    // One save: 0 when it reported success.
    int save(const Scenario &s) {
        if (s.mapped) {
            void *view = fopsMapOpen(s.type, target().c_str(), "wp", nullptr, newContent.size());
            if (!view) return -1;
            std::memcpy(view, newContent.data(), newContent.size());
            return fopsMapClose(view, newContent.size(), 0);
        }
        std::FILE *f = fopsOpen(s.type, target().c_str(), s.append ? "wapb" : "wpb", nullptr);
        if (!f) return -1;
        std::fwrite(newContent.data(), 1, newContent.size(), f);
        return fopsClose(f);
    }

    // The temporary files in the folder.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder())) {
            std::string name = entry.path().filename().string();
            if (name.compare(0, 2, "#T") == 0) names.push_back(entry.path().string());
        }
        return names;
    }

    // Checks the files after one run and counts its outcome.
    void check(const Scenario &s, const std::string &run, int rc, bool hit, Tally &tally) {
        ++tally.runs;
        const std::string now = readFile(target());
        const bool isNew = now == expected(s);
        const bool isOld = now == "old";
        const std::vector<std::string> temps = temporaries();
        bool tempHoldsNew = false;
        for (const std::string &t : temps) tempHoldsNew = tempHoldsNew || readFile(t) == expected(s);
        // Nothing but the save's own files, and nothing beside the folder.
        for (const auto &entry : fs::directory_iterator(folder())) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.compare(0, 2, "#T") == 0 || name == "board.dat" || name == "board.dat,1" ||
                        name == "board.dat,2")
                << run << ": " << name << " in the target's folder";
        }
        std::vector<std::string> beside;
        for (const auto &entry : fs::directory_iterator(cwd)) beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside.size(), 3u) << run << ": files appeared beside the target's folder";
        EXPECT_EQ(readFile(neighbour()), "neighbour") << run;
        if (s.backups) {
            for (const char *suffix : {",1", ",2", ",3"}) {
                const std::string b = target() + suffix;
                if (!test::fileExists(b)) continue;
                // A backup copy that failed half-way must not stay
                // under the backup's name.
                const std::string held = readFile(b);
                EXPECT_TRUE(held == "old" || held == "b1" || held == "b2")
                    << run << ": backup " << suffix << " holds '" << held.substr(0, 20) << "'";
            }
        }
        if (rc == 0) {
            EXPECT_TRUE(isNew) << run << ": success reported, the target holds '"
                               << now.substr(0, 20) << "'";
            EXPECT_TRUE(temps.empty()) << run << ": success reported, " << temps.size()
                                       << " temporary file(s) left";
            if (hit && isNew) ++tally.absorbed;
            return;
        }
        EXPECT_TRUE(hit) << run << ": a failure reported without a fault";
        if (isNew || isOld) {
            // A temporary file may stay only while the target lacks the
            // new content that it holds.
            EXPECT_TRUE(temps.empty() || (!isNew && temps.size() == 1 && tempHoldsNew))
                << run << ": " << temps.size() << " temporary file(s) left beside a whole target";
            ++tally.failedSafely;
            return;
        }
        EXPECT_TRUE(temps.size() == 1 && tempHoldsNew)
            << run << ": the target holds '" << now.substr(0, 20)
            << "' and no temporary file keeps the new content";
        ++tally.damagedKept;
        tally.damagedRuns += " " + run;
    }

    test::TempDir dir;
    char savedDir[kPathMax];
    std::string cwd;
    std::string newContent;
};

TEST_F(IoFaults, EveryFailedCallLeavesOldOrNewContentInFull) {
    for (const Scenario &s : kScenarios) {
        // The calls of each point in a run without faults.
        prepare(s);
        plat::faultReset();
        ASSERT_EQ(0, save(s)) << s.name << ": " << fopsErrorText();
        ASSERT_EQ(expected(s), readFile(target())) << s.name;
        long calls[static_cast<int>(plat::Fault::Count)];
        for (const PointName &p : kPoints) calls[static_cast<int>(p.point)] = plat::faultCalls(p.point);

        Tally tally;
        for (const PointName &p : kPoints) {
            for (bool fromThenOn : {false, true}) {
                for (long n = 1; n <= calls[static_cast<int>(p.point)]; ++n) {
                    prepare(s);
                    plat::faultArm(p.point, n, fromThenOn);
                    int rc;
                    {
                        test::CaptureStreams quiet;   // copies report failures with perror
                        rc = save(s);
                    }
                    const bool hit = plat::faultCalls(p.point) >= n;
                    plat::faultReset();
                    const std::string run = std::string(p.name) + (fromThenOn ? " from " : " at ") +
                                            std::to_string(n);
                    check(s, run, rc, hit, tally);
                }
            }
        }
        std::printf("I/O faults, %s: %d runs: %d failed with the target whole, %d succeeded "
                    "in full despite the fault, %d damaged the target with the new content kept\n",
                    s.name, tally.runs, tally.failedSafely, tally.absorbed, tally.damagedKept);
        if (tally.damagedKept) std::printf("  target damaged at:%s\n", tally.damagedRuns.c_str());
        EXPECT_EQ(tally.damagedKept, 0) << s.name << ": damaged at" << tally.damagedRuns;
    }
}

}  // namespace
}  // namespace vexmks
