// tempname.cpp - names of temporary files: making fresh ones, recognising
// them, and deleting the ones left over when the process ends.
#include "path/tempname.h"

#include "core/exit.h"
#include "core/keytable.h"
#include "core/memory.h"
#include "core/text.h"
#include "path/path.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vexmks {

namespace {

const char kTemplate[] = "#TXXXXXXXXXXX";   // start text and eleven positions
const char kExtension[] = "tmp";
const char kDefaultStart[] = "#T";
const char kFallbackDir[] = "/tmp/";
constexpr int kCounterLetters = 6;
constexpr std::uint32_t kRegistryBuckets = 37;

struct TempState {
    KeyTable *registry = nullptr;
    bool prepared = false;
    char startText[3] = "";
    char directory[kPathMax] = "";
    long pidOverride = -1;       // tests: the process id to use
    TempVariableSource variables = nullptr;
} state;

const char *variable(const char *name) {
    return state.variables ? state.variables(name) : nullptr;
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

long processId() {
    return state.pidOverride >= 0 ? state.pidOverride : plat::processId();
}

// The first source of the temporary directory that is set: a variable's or
// the environment's text, or a path built in scratch (kPathMax bytes). Null
// when there is none.
const char *chooseDirectory(char *scratch) {
    auto given = [](const char *text) { return text && *text; };
    // The process environment of Windows ignores case, so "temp" finds TEMP.
    for (const char *name : {"temp", "TMP"}) {
        if (const char *text = variable(name); given(text)) return text;
        if (const char *text = std::getenv(name); given(text)) return text;
    }
    if (plat::systemTempPath(scratch, kPathMax) && scratch[0]) return scratch;
    if (const char *drive = variable("HOMEDRIVE")) {
        std::size_t n = std::strlen(drive);
        const char *between = n > 0 && isSeparator(drive[n - 1]) ? "" : "/";
        std::snprintf(scratch, kPathMax, "%s%stemp", drive, between);
        return scratch;
    }
    if (char letter = plat::currentDrive()) {
        std::snprintf(scratch, kPathMax, "%c:\\temp", letter);
        return scratch;
    }
    return nullptr;
}

// Advances the six counter letters like an odometer, rightmost lowest;
// after "zzzzzz" comes "aaaaaa".
void advanceCounter(char *letters) {
    for (int i = kCounterLetters - 1; i >= 0; --i) {
        if (letters[i] != 'z') {
            ++letters[i];
            return;
        }
        letters[i] = 'a';
    }
}

}  // namespace

int tempPrepare() {
    if (state.prepared) return 0;
    char scratch[kPathMax];
    const char *chosen = chooseDirectory(scratch);
    // A directory that does not fit a path buffer is not cut (the cut path
    // would name some other directory, which might then be created); it
    // counts as unusable.
    char directory[kPathMax] = "";
    bool fits = chosen && std::strlen(chosen) < sizeof directory;
    if (fits) std::memcpy(directory, chosen, std::strlen(chosen) + 1);
    pathToSlashes(directory);

    bool usable = false;
    if (fits) {
        int dirState = pathDirState(directory);
        usable = dirState == PATH_DIR_WRITABLE ||
                 (dirState == PATH_DIR_UNKNOWN && plat::makeDirectory(directory));
    }
    if (!usable) {
        const char *shown = fits ? directory : chosen ? chosen : "";
        std::fprintf(stderr, "Can't write to temp directory %s, using %s\n", shown, kFallbackDir);
        textCopy(directory, sizeof directory, kFallbackDir);
    }

    // An empty tempstart would make every file a temporary one, so it counts
    // as not set.
    const char *start = variable("tempstart");
    if (start && std::strlen(start) > 2) {
        std::fprintf(stderr, "Tempfilename start %s too long, using %s\n", start, kDefaultStart);
        start = nullptr;
    }
    if (!start || !*start) start = kDefaultStart;
    textCopy(state.startText, sizeof state.startText, start);
    textCopy(state.directory, sizeof state.directory, directory);
    state.prepared = true;
    return 0;
}

char *tempMakeName(const char *directory) {
    if (!state.registry) {
        state.registry = tblCreate(kRegistryBuckets, nullptr);
        if (!state.registry) return nullptr;
        exitAddHandler(EXIT_PRIORITY_TEMP_CLEANUP, tempCleanup);
    }

    char path[kPathMax];
    pathMake(path, directory, kTemplate, kExtension);
    // A directory that leaves no room for the whole name cuts the template.
    const char wholeName[] = "#TXXXXXXXXXXX.tmp";
    std::size_t length = std::strlen(path);
    if (length < sizeof wholeName - 1 ||
        std::strcmp(path + length - (sizeof wholeName - 1), wholeName) != 0)
        return nullptr;

    // The eleven positions before the dot: the process id, lowest digit
    // last, then the counter letters over the six leftmost.
    char *dot = std::strrchr(path, '.');
    unsigned long pid = static_cast<unsigned long>(processId());
    char *first = dot;
    for (char *p = dot - 1; p >= path && *p == 'X'; --p) {
        *p = static_cast<char>('0' + pid % 10);
        pid /= 10;
        first = p;
    }
    char *letters = first;
    std::memset(letters, 'z', kCounterLetters);

    // 26^6 counter values; when all are taken there is no name to give.
    long tries = 1;
    for (int i = 0; i < kCounterLetters; ++i) tries *= 26;
    for (;;) {
        advanceCounter(letters);
        if (!tblFind(path, state.registry) && !pathIsReadable(path)) break;
        if (--tries == 0) return nullptr;
    }
    if (!tblInsert(path, nullptr, state.registry)) return nullptr;
    std::size_t size = std::strlen(path) + 1;
    char *copy = static_cast<char *>(memAlloc(size));
    if (!copy) {
        tblRemove(path, state.registry);
        return nullptr;
    }
    std::memcpy(copy, path, size);
    return copy;
}

int tempIsTempName(const char *path) {
    if (!path) return 0;
    if (!state.prepared) tempPrepare();
    if (!state.prepared) return 0;
    char name[kPathMax];
    pathSplit(path, nullptr, nullptr, name, nullptr);
    return std::strncmp(name, state.startText, std::strlen(state.startText)) == 0 ? 1 : 0;
}

void tempCleanup(int) {
    if (!state.registry) return;
    tblWalk(state.registry, [](const char *key, void *) { std::remove(key); });
    tblRemove(nullptr, state.registry);
    state.registry = nullptr;
}

KeyTable *tempRegistry() {
    return state.registry;
}

const char *tempDirectory() {
    return state.prepared ? state.directory : nullptr;
}

void pathTempResetForTests() {
    if (state.registry) tblRemove(nullptr, state.registry);
    state = TempState();
}

void tempSetVariableSource(TempVariableSource source) {
    state.variables = source;
}

void tempSetProcessIdForTests(long pid) {
    state.pidOverride = pid;
}

}  // namespace vexmks
