// Installation root discovery: the program on PATH, the marker program, the
// seven derived values and the hand-over to the platform library.
#include "startup/root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exit.h"
#include "core/memory.h"
#include "core/text.h"
#include "path/path.h"
#include "platform/platform.h"
#if !defined(_WIN32)
#include "kelCommon.h"
#endif

namespace vexmks {

namespace {

const char kMarker[] = "sys_root.exe";
const char kMarkerBelowType[] = "pcb/bin/sys_root.exe";   // 20 characters
const char kNoPathText[] = "Unable to get the PATH environment variable.";
#if defined(_WIN32)
const char kPlatformLibraryFile[] = "kelCommon.dll";
#endif

// A result buffer of the share/tools/root path operations.
struct ResultBuffer {
    char *text = nullptr;
    std::size_t size = 0;
};

// The answer of the last marker test.
struct MarkerAnswer {
    bool executable = false;
    char path[kKelPathSize] = "";
};

struct RootState {
    // The seven values; each holds at most kKelPathSize - 1 characters
    // because every one of them is derived from a path of that size.
    char prog[kKelPathSize] = {0};
    char plat[kKelPathSize] = {0};
    char type[kKelPathSize] = {0};
    char root[kKelPathSize] = {0};
    char tools[kKelPathSize] = {0};
    char share[kKelPathSize] = {0};
    char rshare[kKelPathSize] = {0};
    int startCount = 0;     // kelStartPlatform runs while this is 0
    ResultBuffer shareBuf, toolsBuf, rootBuf;
    KelPlatFn platFn = nullptr;   // null: the real platform library
    KelInitFn initFn = nullptr;
    bool libraryBound = false;    // the real library's entries looked up
    KelPlatFn libraryPlat = nullptr;
    KelInitFn libraryInit = nullptr;
    // While kelFindRoot runs, the last path it tested for the marker and the
    // answer (on kelFindRoot's stack); null otherwise. The search finds the
    // marker beside the program, and placing the root then tests that very
    // file again.
    MarkerAnswer *memo = nullptr;
} state;

// pathIsExecutable, answered from the memo for the path just tested.
bool executableNow(const char *path) {
    MarkerAnswer *memo = state.memo;
    if (memo && memo->path[0] && std::strcmp(memo->path, path) == 0) return memo->executable;
    const bool executable = pathIsExecutable(path) != 0;
    if (memo) {
        if (textCopy(memo->path, sizeof memo->path, path)) memo->executable = executable;
        else memo->path[0] = '\0';
    }
    return executable;
}

// out := the parent of path (path without its last component). A path with
// no separator left keeps the text pathCutLast leaves.
void parentOf(char *out, const char *path) {
    textCopy(out, kKelPathSize, path);
    pathCutLast(out);
}

// out := directory joined with name. pathJoin expects a non-empty
// directory; an empty one (the parent of a top-level path) stands for the
// file-system root, so the name goes below "/".
void joinTo(char *out, const char *directory, const char *name) {
    pathJoin(out, *directory ? directory : "/", name, kKelPathSize);
}

bool markerIn(const char *directory, const char *relative) {
    char candidate[kKelPathSize];
    joinTo(candidate, directory, relative);
    return executableNow(candidate);
}

// The platform library's two entries. Windows resolves a DLL's imports
// through a search that takes in the current directory, so there the library
// is loaded by full path from this module's own folder and the entries are
// taken by name. Elsewhere the run-path ($ORIGIN) already ties it to the
// folder of this library, and the entries are linked.
void bindPlatformLibrary() {
    if (state.libraryBound) return;
    state.libraryBound = true;
#if defined(_WIN32)
    void *library = plat::libraryOpenBesideModule(kPlatformLibraryFile);
    if (!library) return;
    state.libraryPlat = reinterpret_cast<KelPlatFn>(plat::librarySymbol(library, "kelPlat"));
    state.libraryInit = reinterpret_cast<KelInitFn>(plat::librarySymbol(library, "kelInit"));
#else
    state.libraryPlat = ::kelPlat;
    state.libraryInit = ::kelInit;
#endif
}

// The platform library's entries, or their replacements in tests. Without
// the library the platform has no name and nothing is initialised.
const char *callKelPlat() {
    bindPlatformLibrary();
    KelPlatFn plat = state.platFn ? state.platFn : state.libraryPlat;
    const char *name = plat ? plat() : nullptr;
    return name ? name : "";
}

int callKelInit(int *argc, char **argv) {
    bindPlatformLibrary();
    KelInitFn init = state.initFn ? state.initFn : state.libraryInit;
    return init ? init(argc, argv) : 0;
}

// Builds <root>/tools/pcb/bin/sys_root.exe from installDir (ROOT/share/pcb)
// into result. False when the text does not fit the buffers.
bool buildFromInstallDir(char *result, const char *installDir) {
    char work[kKelPathSize];
    if (!textCopy(work, sizeof work, installDir)) return false;
    pathCutLast(work);   // ROOT/share/pcb -> ROOT/share
    pathCutLast(work);   // -> ROOT
    char tools[kKelPathSize];
    joinTo(tools, work, "tools");
    if (std::strlen(tools) + 1 + std::strlen(kMarkerBelowType) >= kKelPathSize) return false;
    joinTo(result, tools, kMarkerBelowType);
    return true;
}

// Grows buffer to hold size bytes. Its text is rewritten whole by every
// use, so a fresh block serves. False when memory runs out: the buffer is
// left as it was and the caller gets no path, which the start-up reports as
// a value it could not keep, rather than a cut path that would send it to a
// wrong file.
bool growTo(ResultBuffer &buffer, std::size_t size) {
    if (buffer.size >= size) return true;
    char *grown = static_cast<char *>(memAlloc(size));
    if (!grown) return false;
    plat::heapFree(buffer.text);
    buffer.text = grown;
    buffer.size = size;
    return true;
}

const char *pathBelow(ResultBuffer &buffer, const char *base, const char *relative) {
    if (!relative) relative = "";
    std::size_t need = std::strlen(base) + 1 + std::strlen(relative) + 1;
    if (!growTo(buffer, need)) return nullptr;
    if (relative[0] == '/') {
        std::memcpy(buffer.text, relative, std::strlen(relative) + 1);
    } else {
        pathJoin(buffer.text, *base ? base : "/", relative, buffer.size);
    }
    return buffer.text;
}

// The candidate of one PATH entry: directory + "/" + name, or the bare name.
// A relative directory ("tools/pcb/bin", or "." in the bin folder) is taken
// from the current directory now, "." and ".." folded away: the marker check
// climbs the candidate's components and the root is derived from them. False
// when the candidate does not fit (it is skipped, never cut) or cannot be
// made absolute.
bool buildCandidate(char *candidate, const char *directory, const char *name, bool bareName) {
    if (bareName) return textCopy(candidate, kKelPathSize, name);
    const std::size_t length = std::strlen(directory);
    const std::size_t nameLength = std::strlen(name);
    if (length + 1 + nameLength >= kKelPathSize) return false;
    std::memcpy(candidate, directory, length);
    candidate[length] = '/';
    std::memcpy(candidate + length + 1, name, nameLength + 1);
    if (length == 0 || pathIsAbsolute(candidate)) return true;
    char full[kPathMax];
    pathFull(full, candidate);
    return pathIsAbsolute(full) && textCopy(candidate, kKelPathSize, full);
}

}  // namespace

int kelFindRoot(const char *programName) {
    (void)programName;   // the installation's program is always pcb
    if (state.prog[0]) return 0;
    char name[kPathMax];
    pathSplit("pcb", nullptr, nullptr, name, nullptr);
    char result[kKelPathSize];
    MarkerAnswer memo;
    state.memo = &memo;
    if (!kelSearchPath(result, name)) kelSearchPath(result, kMarker);
    kelSetRoot(result);
    state.memo = nullptr;
    return 0;
}

int kelSearchPath(char *result, const char *name) {
    result[0] = '\0';
    char fileName[kKelPathSize];
    char extension[kPathMax];
    pathSplit(name, nullptr, nullptr, nullptr, extension);
    if (!textCopy(fileName, sizeof fileName - 4, name)) return 0;
    if (!extension[0]) std::strcat(fileName, ".exe");

    const char *path = std::getenv("PATH");
    if (!path || !*path) {
        exitFatal(2, kNoPathText);
        // exitFatal returns only inside the exit run; fall back to the
        // current directory like a search that found nothing.
        pathCurrentDir(result);
        return 0;
    }

    const char separator = plat::pathListSeparator();
    for (const char *entry = path; entry;) {
        const bool first = entry == path;
        char directory[kKelPathSize];
        bool fits = true;
        const char *next = kelNextPathEntry(entry, separator, plat::kWindowsPaths, directory,
                                            sizeof directory, &fits);
        // An empty entry inside the list stands for the current directory
        // and gives the bare name; the empty part after a trailing separator
        // gives "/" + name.
        const bool bareName = !directory[0] && (next || first);
        char candidate[kKelPathSize];
        fits = fits && buildCandidate(candidate, directory, fileName, bareName);
        if (fits && pathIsExecutable(candidate) && kelRootAbove(candidate)) {
            textCopy(result, kKelPathSize, candidate);
            return 1;
        }
        entry = next;
    }

    // Nothing on the search path: the installation variables name the share
    // directory (ROOT/share/pcb) or the environment file below it. An empty
    // or oversized value names nothing usable and is passed over.
    const char *installDir = std::getenv("morvane_install_dir");
    if (installDir && *installDir && buildFromInstallDir(result, installDir)) return 1;
    const char *moxenv = std::getenv("moxenv");
    if (moxenv && *moxenv && std::strlen(moxenv) < kKelPathSize && pathIsRegularFile(moxenv)) {
        char shareDir[kKelPathSize];
        textCopy(shareDir, sizeof shareDir, moxenv);
        pathCutLast(shareDir);   // ROOT/share/pcb/text/env -> ROOT/share/pcb/text
        pathCutLast(shareDir);   // -> ROOT/share/pcb
        if (buildFromInstallDir(result, shareDir)) return 1;
    }
    pathCurrentDir(result);
    return 0;
}

const char *kelNextPathEntry(const char *list, char separator, bool quoted, char *out,
                             std::size_t size, bool *fits) {
    std::size_t length = 0;
    bool inQuotes = false;
    *fits = size > 0;
    const char *p = list;
    for (; *p && (inQuotes || *p != separator); ++p) {
        if (quoted && *p == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (length + 1 < size) out[length++] = *p;
        else *fits = false;
    }
    if (size > 0) out[length] = '\0';
    return *p ? p + 1 : nullptr;
}

bool kelRootAbove(const char *programPath) {
    if (!programPath) return false;
    const std::size_t length = std::strlen(programPath);
    // The longest candidate is the position of the last '/' plus the 20
    // characters of "pcb/bin/sys_root.exe" and the NUL: it must fit.
    if (length > kKelAboveMaxPath) return false;
    char copy[kKelAboveSize];
    std::memcpy(copy, programPath, length + 1);
    pathToSlashes(copy);
    for (char *position = std::strrchr(copy, '/'); position; position = std::strrchr(copy, '/')) {
        std::strcpy(position + 1, kMarker);
        if (executableNow(copy)) return true;
        std::strcpy(position + 1, kMarkerBelowType);
        if (executableNow(copy)) return true;
        *position = '\0';
    }
    return false;
}

void kelSetRoot(const char *programPath) {
    char program[kKelPathSize];
    textCopy(program, sizeof program, programPath ? programPath : "");
    pathToSlashes(program);
    // The platform name is copied at once: the library's text need only be
    // valid during the call.
    textCopy(state.plat, sizeof state.plat, callKelPlat());
    textCopy(state.prog, sizeof state.prog, program);

    char directory[kKelPathSize];   // D
    parentOf(directory, program);

    // The bin directory T: beside the program, or pcb/bin one or three
    // levels up; else the program's own directory.
    char bin[kKelPathSize];
    char up[kKelPathSize];
    if (markerIn(directory, kMarker)) {
        textCopy(bin, sizeof bin, directory);
    } else {
        parentOf(up, directory);
        if (markerIn(up, kMarkerBelowType)) {
            joinTo(bin, up, "pcb/bin");
        } else {
            char up3[kKelPathSize];
            parentOf(up3, up);
            parentOf(up, up3);   // parent(parent(parent(D)))
            if (markerIn(up, kMarkerBelowType)) {
                joinTo(bin, up, "pcb/bin");
            } else {
                textCopy(bin, sizeof bin, directory);
            }
        }
    }

    char typeDir[kKelPathSize];   // H
    parentOf(typeDir, bin);
    char typeName[kPathMax];
    pathSplit(typeDir, nullptr, nullptr, typeName, nullptr);
    textCopy(state.type, sizeof state.type, typeName);

    char rootDir[kKelPathSize];
    parentOf(up, typeDir);
    parentOf(rootDir, up);
    char full[kPathMax];
    pathFull(full, rootDir);
    textCopy(state.root, sizeof state.root, full);

    char work[kKelPathSize];
    joinTo(work, state.root, "tools");
    joinTo(state.tools, work, state.type);
    joinTo(work, state.root, "share");
    joinTo(state.share, work, state.type);
    pathJoin(state.rshare, "share", state.type, sizeof state.rshare);
}

void kelStartPlatform(int *argc, char **argv) {
    if (state.startCount++ != 0) return;
    kelFindRoot(argv ? argv[0] : nullptr);
    int count = 1;
    char *vector[2] = {state.prog, nullptr};
    callKelInit(&count, vector);
    if (std::getenv("DBG_KELROOT")) kelPrintRoot();
}

void kelPrintRoot() {
    std::printf("kelProg   = %s\n", state.prog);
    std::printf("kelShare  = %s\n", state.share);
    std::printf("kelRShare = %s\n", state.rshare);
    std::printf("kelTools  = %s\n", state.tools);
    std::printf("kelRoot   = %s\n", state.root);
    std::printf("kelType   = %s\n", state.type);
    std::printf("kelPlat   = %s\n", state.plat);
    std::fflush(stdout);
}

const char *kelProg() { return state.prog; }
const char *kelPlatName() { return state.plat; }
const char *kelType() { return state.type; }
const char *kelRoot() { return state.root; }
const char *kelTools() { return state.tools; }
const char *kelShare() { return state.share; }
const char *kelRShare() { return state.rshare; }

const char *kelSharePath(const char *relative) {
    return pathBelow(state.shareBuf, state.share, relative);
}

const char *kelToolsPath(const char *relative) {
    return pathBelow(state.toolsBuf, state.tools, relative);
}

const char *kelRootPath(const char *relative) {
    return pathBelow(state.rootBuf, state.root, relative);
}

void kelSetPlatformLibraryForTests(KelPlatFn plat, KelInitFn init) {
    state.platFn = plat;
    state.initFn = init;
}

void kelRootResetForTests() {
    plat::heapFree(state.shareBuf.text);
    plat::heapFree(state.toolsBuf.text);
    plat::heapFree(state.rootBuf.text);
    state = RootState();
}

}  // namespace vexmks
