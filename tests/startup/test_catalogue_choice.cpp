// Which catalogue a started library works with when the host's current
// directory holds a fileops.txt of its own. The first environment file is
// resolved before the environment files have said where the catalogue
// lives, so that early lookup reads the file in the current directory; once
// they have, the installation's catalogue takes over, and the defaults the
// early one set go with it. Each case runs in a child process, since the
// start-up is once per process.
#include <string>

#include "api/normalize.h"
#include "fileops/catalogue.h"
#include "fixture.h"
#include "path/path.h"
#include "startup/startup.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

using test::Child;
using test::var;

// Starts the library with the current directory at the fixture's cwd
// folder and returns how "10k" converts: "<result> <value>".
std::string tenKiloAfterStartUp(Child &child) {
    child.expectTrue("cd", pathChangeDir(child.file("cwd").c_str()) == 0);
    initForMks();
    double value = 0.0;
    const int ok = normalizeUnit("10k", &value, nullptr);
    return std::to_string(ok) + " " + std::to_string(value);
}

TEST(CatalogueChoice, AnEarlyCatalogueFromTheCurrentDirectoryGivesWay) {
    EXPECT_EXIT(
        {
            Child child;
            child.install({test::standardEnv() + "set KEEPME fromenv\n",
                           test::standardFileops() + "BOARDPATH=installation\n",
                           "OHM DIMENSIONLESS\n"});
            // The planted catalogue sends UNITS to the current directory and
            // sets defaults, one of which the environment files set again.
            child.write("cwd/fileops.txt",
                        "ENVPROG:NOEXP:\n"
                        "UNITS:NAME=UNITS:PATH=PLANTEDPATH:NOEXP:\n"
                        "PLANTEDPATH=.\n"
                        "BOARDPATH=planted\n"
                        "KEEPME=planted\n");
            child.write("cwd/UNITS", "OHM 0.001DIMENSIONLESS\n");
            child.expectEq("10k", tenKiloAfterStartUp(child), "1 10000.000000");
            char text[kFopsRecordMax + 1] = "";
            fopsLookup(fopsCatalogue(), text, "UNITS");
            child.expectEq("UNITS entry", text, "UNITS:NAME=UNITS:PATH=UNITSPATH:NOEXP:");
            child.expectEq("planted default", var("PLANTEDPATH"), "<undefined>");
            child.expectEq("installation default", var("BOARDPATH"), "installation");
            child.expectEq("value set by the environment", var("KEEPME"), "fromenv");
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// Without ZRSPATH the current directory's catalogue is the one the lookup
// finds, early and late alike: it stays, defaults and all.
TEST(CatalogueChoice, WithoutZrspathTheCurrentDirectoryKeepsItsCatalogue) {
    EXPECT_EXIT(
        {
            Child child;
            child.install({"set UNITSPATH .\n", "", ""});
            child.write("cwd/fileops.txt",
                        "ENVPROG:NOEXP:\n"
                        "UNITS:NAME=UNITS:PATH=UNITSPATH:NOEXP:\n"
                        "LOCALDEFAULT=here\n");
            child.write("cwd/UNITS", "OHM 0.001DIMENSIONLESS\n");
            child.expectEq("10k", tenKiloAfterStartUp(child), "1 10000000.000000");
            child.expectEq("default", var("LOCALDEFAULT"), "here");
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexmks
