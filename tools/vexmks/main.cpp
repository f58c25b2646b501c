// vexmks - a small host: converts quantities to Ohm through the shared library.
//
// It loads the library by file name at run time, as any host does, so what it
// calls is exactly what the library exports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VexMks.h"
#include "admin.h"
#include "admin_report.h"
#include "platform/platform.h"

namespace {

#if defined(_WIN32)
const char *const kLibraryName = "VexMks.dll";
#else
const char *const kLibraryName = "libVexMks.so";
#endif

using InitFn = unsigned char (*)();
using NormalizeFn = int (*)(const char *, double *, char *);

void usage(std::FILE *out) {
    std::fprintf(out,
        "usage: vexmks [QUANTITY ...]\n"
        "       vexmks check [--json]                  the installation, checked as a whole\n"
        "       vexmks explain [--json] QUANTITY ...   how each quantity converts\n"
        "       vexmks show [--json] [NAME ...]        the variables the start-up set\n"
        "       vexmks --version | --help\n"
        "Converts each quantity (a number and a unit, such as 10k, \"4.7 M\" or 2.2u)\n"
        "to Ohm and prints one line for each: the input, the value and the unit text.\n"
        "With no arguments it reads one quantity per line from standard input.\n"
        "The installation is found on PATH (or through morvane_install_dir or\n"
        "moxenv); only when none of them names one is the bundled example\n"
        "installation used, and a line on standard error says so.\n"
        "Exits with 1 when any quantity failed, 2 when the library cannot be loaded.\n");
}

bool fileExists(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::string dirOf(const std::string &path) {
    std::string::size_type cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// The bundled example installation: beside an installed program first
// (PREFIX/share/vexmks/examples/install), else the one in the source tree.
std::string exampleInstall() {
    std::string installed = dirOf(vexmks::plat::executablePath()) + "/../share/vexmks/examples/install";
    if (fileExists(installed + "/tools/pcb/bin/sys_root.exe")) return installed;
#if defined(_WIN32)
    return std::string("Z:") + VEXMKS_EXAMPLE_INSTALL;
#else
    return VEXMKS_EXAMPLE_INSTALL;
#endif
}

// True when a PATH entry holds a program or a marker of an installation,
// whether or not it is a sound one, or when the installation variables name
// one: the library is then to find it (or to fail on it) by itself.
bool installationNamed() {
    if (std::getenv("morvane_install_dir") || std::getenv("moxenv")) return true;
    const char *path = std::getenv("PATH");
    if (!path) return false;
    const char separator = vexmks::plat::pathListSeparator();
    std::string entries = path;
    std::string::size_type start = 0;
    while (start <= entries.size()) {
        std::string::size_type end = entries.find(separator, start);
        if (end == std::string::npos) end = entries.size();
        std::string dir = end > start ? entries.substr(start, end - start) : std::string(".");
        if (fileExists(dir + "/pcb.exe") || fileExists(dir + "/sys_root.exe")) return true;
        start = end + 1;
    }
    return false;
}

// With no installation named at all, the bundled example's bin folder goes
// on PATH, and the user is told: a broken installation on PATH is never
// passed over for the example.
void useExampleWhenNoneNamed() {
    if (installationNamed()) return;
    std::string root = exampleInstall();
    std::string bin = root + "/tools/pcb/bin";
    const char *old = std::getenv("PATH");
    std::string path = old && *old ? std::string(old) + vexmks::plat::pathListSeparator() + bin : bin;
    vexmks::plat::setProcessEnv("PATH", path.c_str());
    std::fprintf(stderr, "vexmks: using the bundled example installation at %s\n", root.c_str());
}

// The library's two functions, bound by name.
struct Library {
    InitFn init = nullptr;
    NormalizeFn normalize = nullptr;
};

// Binds the shared library beside the program, else the one the loader
// finds. Prints why and returns false when that fails.
bool loadLibrary(Library *lib) {
    std::string libraryPath = dirOf(vexmks::plat::executablePath()) + "/" + kLibraryName;
    void *library = vexmks::plat::libraryOpen(libraryPath.c_str());
    if (!library) library = vexmks::plat::libraryOpen(kLibraryName);
    if (!library) {
        std::fprintf(stderr, "vexmks: cannot load %s: %s\n", kLibraryName, vexmks::plat::libraryError());
        return false;
    }
    lib->init = reinterpret_cast<InitFn>(vexmks::plat::librarySymbol(library, "initForMks"));
    lib->normalize = reinterpret_cast<NormalizeFn>(vexmks::plat::librarySymbol(library, "normalizeUnit"));
    if (!lib->init || !lib->normalize) {
        std::fprintf(stderr, "vexmks: %s lacks initForMks or normalizeUnit\n", kLibraryName);
        return false;
    }
    return true;
}

bool convertOne(NormalizeFn normalize, const char *text) {
    double value = 0.0;
    char unit[VEXMKS_UNIT_BUFFER_SIZE] = {0};
    int ok = normalize(text, &value, unit);
    std::printf("%s\t%s\t%s\n", text, ok ? vexmks::admin::formatDouble(value).c_str() : "error", unit);
    std::fflush(stdout);
    return ok != 0;
}

// The default command: converts the quantities given, or those read from
// standard input one per line.
int convertAll(const Library &lib, int argc, char **argv) {
    lib.init();
    bool allOk = true;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) allOk = convertOne(lib.normalize, argv[i]) && allOk;
    } else {
        char line[8192];
        while (std::fgets(line, sizeof line, stdin)) {
            line[std::strcspn(line, "\r\n")] = '\0';
            if (line[0] == '\0') continue;
            allOk = convertOne(lib.normalize, line) && allOk;
        }
    }
    return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && vexmks::admin::isCommand(argv[1])) {
        if (vexmks::admin::usesBundledExample(argv[1])) useExampleWhenNoneNamed();
        return vexmks::admin::run(argc - 1, argv + 1, stdout);
    }
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("vexmks %s\n", VEXMKS_VERSION);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
    }

    Library lib;
    if (!loadLibrary(&lib)) return 2;
    useExampleWhenNoneNamed();

    // Commands named by the first argument are dispatched here; everything
    // else is a quantity.
    return convertAll(lib, argc, argv);
}
