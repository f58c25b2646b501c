// The shared library loaded by its file name, as a host loads it.
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/testsupport.h"

namespace {

using InitFn = unsigned char (*)();
using NormalizeFn = int (*)(const char *, double *, char *);

struct Library {
    InitFn init = nullptr;
    NormalizeFn normalize = nullptr;
};

Library loadLibrary() {
    Library lib;
    std::string path = vexmks::test::sharedLibraryPath();
    void *handle = vexmks::plat::libraryOpen(path.c_str());
    EXPECT_NE(handle, nullptr) << path << ": " << vexmks::plat::libraryError();
    if (!handle) return lib;
    lib.init = reinterpret_cast<InitFn>(vexmks::plat::librarySymbol(handle, "initForMks"));
    lib.normalize = reinterpret_cast<NormalizeFn>(vexmks::plat::librarySymbol(handle, "normalizeUnit"));
    return lib;
}

// Without an installation (initForMks is not called) there is no catalogue
// and so no UNITS file: every conversion fails, the unit text is handed back,
// the value is 0.0, and each call says why. Within one call the repeated open
// error is suppressed; between calls the messages alternate, so they repeat.
TEST(SharedLibrary, ConvertsWithoutAnAliasForOhm) {
    Library lib = loadLibrary();
    ASSERT_TRUE(lib.normalize);
    ASSERT_TRUE(lib.init);

    vexmks::test::CaptureStreams streams;
    double value = -1.0;
    char unit[64];
    std::memset(unit, 'x', sizeof unit);
    EXPECT_EQ(lib.normalize("5k", &value, unit), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_STREQ(unit, "k");
    EXPECT_EQ(lib.normalize("5k", &value, unit), 0);

    value = -1.0;
    EXPECT_EQ(lib.normalize("k10", &value, unit), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_STREQ(unit, "");
    EXPECT_EQ(streams.err(),
              "Fileops entry 'UNITS' not found.\n"
              "unit specifier 'OHM' not found in UNITS environment\n"
              "Fileops entry 'UNITS' not found.\n"
              "unit specifier 'OHM' not found in UNITS environment\n"
              "'k10' is not a number\n");
}

}  // namespace
