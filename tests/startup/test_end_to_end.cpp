// The whole path through the shared library, as a host sees it: the
// installation found on PATH, its environment chain, the catalogue, the
// UNITS file opened by its type, and the conversions. Each case runs in a
// child process of its own, since the start-up is once per process.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixture.h"
#include "platform/platform.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

using test::Child;
using test::InstallFiles;

using InitFn = unsigned char (*)();
using NormalizeFn = int (*)(const char *, double *, char *);

struct Library {
    InitFn init = nullptr;
    NormalizeFn normalize = nullptr;
};

Library load(Child &child) {
    Library lib;
    const std::string path = test::sharedLibraryPath();
    void *handle = plat::libraryOpen(path.c_str());
    child.expectTrue("load " + path + ": " + plat::libraryError(), handle != nullptr);
    if (!handle) child.finish();
    lib.init = reinterpret_cast<InitFn>(plat::librarySymbol(handle, "initForMks"));
    lib.normalize = reinterpret_cast<NormalizeFn>(plat::librarySymbol(handle, "normalizeUnit"));
    child.expectTrue("both exports", lib.init && lib.normalize);
    if (!lib.init || !lib.normalize) child.finish();
    return lib;
}

std::string show(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// One conversion: its result, value (to 12 digits) and unit text.
struct Quantity {
    const char *text;
    int ok;
    double value;
    const char *unit;
};

void expectQuantity(Child &child, const Library &lib, const Quantity &q) {
    double value = -1.0;
    char unit[64];
    std::memset(unit, 'x', sizeof unit);
    const int ok = lib.normalize(q.text, &value, unit);
    const std::string what = std::string("'") + q.text + "'";
    child.expectEq(what + " result", std::to_string(ok), std::to_string(q.ok));
    const bool close = value == q.value || std::fabs(value - q.value) <= 1e-12 * std::fabs(q.value);
    child.expectTrue(what + " value " + show(value) + " for " + show(q.value), close);
    child.expectEq(what + " unit", unit, q.unit);
}

// The value of a quantity, or -1 when it fails.
double valueOf(const Library &lib, const char *text) {
    double value = 0.0;
    return lib.normalize(text, &value, nullptr) ? value : -1.0;
}

const char kDimensionlessOhm[] = "OHM DIMENSIONLESS\n";

void bundledExampleChild() {
            Child child;
            child.isolate(test::sourceDir() + "/examples/install/tools/pcb/bin");
            Library lib = load(child);
            test::CaptureStreams streams;
            lib.init();
            const Quantity cases[] = {
                {"10k", 1, 10000.0, "k"},
                {"4.7 M", 1, 4700000.0, "M"},
                {"2.2u", 1, 2.2e-6, "u"},
                {"1e3", 1, 1000.0, ""},
                {"12.5 kOhm", 1, 12500.0, "kOhm"},
                {"3 MEGOHM", 1, 3e6, "MEGOHM"},
                {"100 mil", 1, 100 * 0.001 * 0.0254, "mil"},
                {"2 GHz", 1, 2e9, "GHz"},
            };
            for (const Quantity &q : cases) expectQuantity(child, lib, q);
            child.expectEq("stdout", streams.out(), "");
            child.expectEq("stderr", streams.err(), "");
            child.finish();
}

TEST(EndToEnd, BundledExampleInstallation) {
    EXPECT_EXIT(bundledExampleChild(), ::testing::ExitedWithCode(0), "");
}

void plainOhmChild() {
            Child child;
            child.install({test::standardEnv(), test::standardFileops(), kDimensionlessOhm});
            Library lib = load(child);
            test::CaptureStreams streams;
            child.expectEq("init", std::to_string(lib.init()), "1");
            const std::string unit40 = "OHM-OHM-OHM-OHM-OHM-OHM-OHM-OHM-OHM-OHM-";   // 40 characters
            const std::string text40 = "1 " + unit40;
            const std::string text41 = "1 " + unit40 + "-";
            const Quantity cases[] = {
                {"4.7 M", 1, 4700000.0, "M"},     // a lone M is mega
                {"10k", 1, 10000.0, "k"},
                {"100", 1, 100.0, ""},
                {"2.2m", 1, 0.0022, "m"},         // m is milli
                {"1e3", 1, 1000.0, ""},
                {"5 kOhm", 1, 5000.0, "kOhm"},
                {text40.c_str(), 1, 1.0, unit40.c_str()},
                {text41.c_str(), 0, 0.0, ""},     // 41 characters: refused silently
                {"k10", 0, 0.0, ""},
                {"5 k Ohm", 0, 0.0, "k Ohm"},
            };
            for (const Quantity &q : cases) expectQuantity(child, lib, q);
            child.expectEq("stderr", streams.err(),
                           "'k10' is not a number\n"
                           "unit specifier 'K OHM' not found in UNITS environment\n");
            child.finish();
}

TEST(EndToEnd, ConversionsWithAPlainOhm) {
    EXPECT_EXIT(plainOhmChild(), ::testing::ExitedWithCode(0), "");
}

TEST(EndToEnd, UnitsFileProblems) {
    struct Case {
        const char *name;
        const char *units;         // "" = no UNITS file
        const char *text;
        const char *stderrEnd;     // what standard error ends with
    } cases[] = {
        {"no OHM", "INCH 0.0254METER\n", "5k",
         "unit specifier 'OHM' not found in UNITS environment\n"},
        {"alias refers to itself", "OHM DIMENSIONLESS\nLOOP LOOP2\nLOOP2 LOOP\n", "1 LOOP",
         "Too many nested unit aliases\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                Child child;
                child.install({test::standardEnv(), test::standardFileops(), c.units});
                Library lib = load(child);
                test::CaptureStreams streams;
                lib.init();
                child.expectEq("first", std::to_string(valueOf(lib, c.text)), std::to_string(-1.0));
                child.expectEq("second", std::to_string(valueOf(lib, c.text)), std::to_string(-1.0));
                // Reported once: the repeat is suppressed.
                child.expectEq("stderr", streams.err(), c.stderrEnd);
                child.finish();
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(EndToEnd, MissingUnitsFileIsRetriedUntilItAppears) {
    EXPECT_EXIT(
        {
            Child child;
            child.install({test::standardEnv(), test::standardFileops(), ""});
            Library lib = load(child);
            test::CaptureStreams streams;
            lib.init();
            child.expectEq("without the file", std::to_string(valueOf(lib, "5k")), std::to_string(-1.0));
            const std::string err = streams.err();
            // The file-operation error comes first, then the word that
            // needed the alias.
            const std::string last = "unit specifier 'OHM' not found in UNITS environment\n";
            child.expectTrue("stderr '" + err + "' ends with the OHM message",
                             err.size() > last.size() && err.compare(err.size() - last.size(), last.size(), last) == 0);
            child.expectTrue("stderr '" + err + "' names the file", err.find("UNITS") < err.size() - last.size());
            child.write("inst/share/pcb/text/UNITS", kDimensionlessOhm);
            child.expectEq("with the file", std::to_string(valueOf(lib, "5k")), std::to_string(5000.0));
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// Which UNITS file the library opened shows what the start-up set: each
// candidate file defines OHM with its own factor, so "1" converts to the
// reciprocal of that factor.
TEST(EndToEnd, StartupVariablesSeenThroughTheUnitsEntry) {
    struct Case {
        const char *name;
        const char *fileops;     // the UNITS entry
        const char *envExtra;    // more lines of the installation's env file
        const char *setting;     // NAME=value in the process environment, or null
        bool localEnv;           // write HOME/pcbenv/env
        double expected;
    } cases[] = {
        // envpath without global: the local directory, then the moxenv
        // file's directory (which holds the installation's UNITS).
        {"envpath without global", "UNITS:NAME=UNITS:PATH=envpath:\n", "", nullptr, false, 1.0},
        {"envpath with global", "UNITS:NAME=UNITS:PATH=envpath:\n", "set global $morvane_install_dir/g\n",
         nullptr, false, 2.0},
        // The edition names the file: both VEL and QOR give edition 4.
        {"edition 4", "UNITS:NAME=$ZRS_DBEXT:PATH=UNITSPATH:\n", "set VEL 1\nset QOR 1\n", nullptr, false, 4.0},
        {"edition 0", "UNITS:NAME=$ZRS_DBEXT:PATH=UNITSPATH:\n", "", nullptr, false, 8.0},
        // KEL_SITE from the process environment moves the site.
        {"KEL_SITE", "UNITS:NAME=UNITS:PATH=SITEUNITS:\n", "set SITEUNITS $morvane_site\n", "KEL_SITE", false,
         16.0},
        // A local env file runs instead of the installation's.
        {"local env", "UNITS:NAME=UNITS:PATH=UNITSPATH:\n", "", nullptr, true, 32.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                Child child;
                const std::string fileops = std::string("ENVPROG:NOEXP:\nTEMP:NOEXP:\n") + c.fileops;
                child.install({test::standardEnv() + c.envExtra, fileops, kDimensionlessOhm});
                child.write("inst/share/pcb/g/UNITS", "OHM 0.5DIMENSIONLESS\n");
                child.write("inst/share/pcb/text/vel", "OHM 0.25DIMENSIONLESS\n");
                child.write("inst/share/pcb/text/brd", "OHM 0.125DIMENSIONLESS\n");
                child.write("site/pcb/UNITS", "OHM 0.0625DIMENSIONLESS\n");
                if (c.setting) test::setEnv(c.setting, child.file("site").c_str());
                if (c.localEnv) {
                    child.write("home/pcbenv/UNITS", "OHM 0.03125DIMENSIONLESS\n");
                    child.write("home/pcbenv/env",
                                "set ZRSPATH $morvane_install_dir/text\nset UNITSPATH $localenv\n");
                }
                Library lib = load(child);
                lib.init();
                child.expectEq("value", show(valueOf(lib, "1")), show(c.expected));
                child.finish();
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(EndToEnd, SecondInitReadsNothing) {
    EXPECT_EXIT(
        {
            Child child;
            child.install({test::standardEnv(), test::standardFileops(), kDimensionlessOhm});
            Library lib = load(child);
            child.expectEq("first", std::to_string(lib.init()), "1");
            // Without its environment file a second start-up would end the
            // process.
            std::remove(child.file("inst/share/pcb/text/env").c_str());
            child.expectEq("second", std::to_string(lib.init()), "1");
            child.expectEq("conversion", show(valueOf(lib, "10k")), show(10000.0));
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EndToEnd, MissingEnvironmentFileEndsTheHost) {
    EXPECT_EXIT(
        {
            Child child;
            child.install({"", test::standardFileops(), kDimensionlessOhm});
            Library lib = load(child);
            lib.init();
            std::fputs("returned\n", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "^Can't find Morvane env file, incorrectly installed software or obsolete MOXENV set "
        "incorrectly\\.\n$");
}

}  // namespace
}  // namespace vexmks
