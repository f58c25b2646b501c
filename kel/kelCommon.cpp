// The platform library: names the platform and records the program path.
#include "kelCommon.h"

#include <cstring>

namespace {
struct KelState {
    int initCount = 0;
    char program[1024] = {0};
} kel;
}  // namespace

extern "C" const char *kelPlat(void) {
#if defined(_WIN32)
    return "win32";
#else
    return "linux";
#endif
}

extern "C" int kelInit(int *argc, char **argv) {
    ++kel.initCount;
    if (argc && *argc > 0 && argv && argv[0]) {
        std::strncpy(kel.program, argv[0], sizeof kel.program - 1);
        kel.program[sizeof kel.program - 1] = '\0';
    }
    return 0;
}
