// path.cpp - path texts: separators, splitting and building, file tests, the
// current and home directories, full paths and the program name.
#include "path/path.h"

#include "core/memory.h"
#include "core/text.h"
#include "platform/platform.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace vexmks {

namespace {

const char kDefaultProgramName[] = "morvane";

// The one instance, state, serves the whole module. initialise() fills currentDir and homeDir, so
// a function that reads either calls it first; the program name fields work without it.
struct PathState {
    bool initialised = false;
    char *currentDir = nullptr;        // kPathMax bytes, taken at initialisation
    char homeDir[kPathMax] = "";       // found once at initialisation
    char fullBuffer[kPathMax] = "";    // pathFull without an output
    bool programNameSet = false;
    char programName[kPathMax] = "";
} state;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// HOME wins as soon as it is set, even to an empty text, since only null moves on to the next
// source. With HOMEDRIVE "C:" and HOMEPATH "\Users\x" the result is "C:\Users\x"; without HOMEPATH
// the drive stands alone.
void findHomeDir(char *out) {
    const char *home = std::getenv("HOME");
    if (home) {
        textCopy(out, kPathMax, home);
    } else if (const char *drive = std::getenv("HOMEDRIVE")) {
        textCopy(out, kPathMax, drive);
        if (const char *homePath = std::getenv("HOMEPATH")) textAppend(out, kPathMax, homePath);
    } else {
        textCopy(out, kPathMax, "/");
    }
    strTrim(out);
}

// Runs its body once, however many public functions call it. The guard keeps the buffer from being
// allocated twice and the home directory from changing when the environment does.
void initialise() {
    if (state.initialised) return;
    state.currentDir = static_cast<char *>(memAllocChecked(kPathMax, nullptr));
    state.currentDir[0] = '\0';
    findHomeDir(state.homeDir);
    state.initialised = true;
}

// The absolute form of path into out (kPathMax bytes) with '/' separators.
// False when the path cannot be made absolute; out is then undefined.
bool fullPathOk(char *out, const char *path) {
    if (!path) return false;
    // A bare drive ("C:") means the root of that drive, not the drive's
    // current directory.
    char work[kPathMax + 1];
    // A path that textCopy reports as not fitting is refused here, because the cut text would name
    // some other file.
    if (!textCopy(work, kPathMax, path)) return false;
    std::size_t n = std::strlen(work);
    if (n > 0 && work[n - 1] == ':') {
        // "C:" becomes "C:\". The extra byte of work is for this: a text of 1023 characters takes
        // the backslash at index 1023 and the terminator at 1024.
        work[n] = '\\';
        work[n + 1] = '\0';
    }
    static_assert(kPathMax <= plat::kFullPathMax, "the seam folds paths of every buffer's size");
    bool ok = plat::fullPath(work, out, kPathMax);
    if (ok) pathToSlashes(out);
    return ok;
}

// Exact comparison on POSIX, letter case ignored on Windows. Both arguments are expected in the
// form fullPathOk gives, so separators need no folding here.
bool sameText(const char *a, const char *b) {
    if (!plat::kWindowsPaths) return std::strcmp(a, b) == 0;
    for (;; ++a, ++b) {
        // tolower is defined only for unsigned char values and EOF, so a byte above 127 must not
        // reach it as a negative char.
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        // Testing for a difference before the end also covers texts of unequal length: the shorter
        // one's terminator differs from the other's character, so neither is read past its end.
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

}  // namespace

// ---- separators --------------------------------------------------------------

char pathSeparatorStyle(const char *text) {
    if (!text) return '\0';
    if (std::strchr(text, '\\')) return '\\';
    if (std::strchr(text, '/')) return '/';
    return '\0';
}

void pathSetSeparators(char *text, char separator) {
    if (!text) return;
    for (; *text; ++text) {
        if (isSeparator(*text)) *text = separator;
    }
}

void pathToSlashes(char *text) {
    pathSetSeparators(text, '/');
}

const char *pathLastSeparator(const char *text, int withColon) {
    if (!text) return nullptr;
    // Starts at the terminator and steps back before looking, so the first character is still
    // tested and an empty text gives null without reading in front of it.
    for (const char *p = text + std::strlen(text); p > text;) {
        --p;
        if (isSeparator(*p) || (withColon && *p == ':')) return p;
    }
    return nullptr;
}

char *pathLastSeparator(char *text, int withColon) {
    return const_cast<char *>(pathLastSeparator(static_cast<const char *>(text), withColon));
}

void pathStripTrailingSlashes(char *text) {
    if (!text) return;
    std::size_t n = std::strlen(text);
    while (n > 1 && isSeparator(text[n - 1]) && text[n - 2] != ':') text[--n] = '\0';
}

// ---- splitting and building ------------------------------------------------------

void pathSplit(const char *path, char *directoryOut, char *baseOut, char *nameOut,
               char *extensionOut) {
    // Clearing first gives every early return below valid empty texts. It also means that path
    // must not lie in one of the output buffers, as it is read only afterwards.
    for (char *out : {directoryOut, baseOut, nameOut, extensionOut}) {
        if (out) out[0] = '\0';
    }
    if (!path) return;
    char work[kPathMax];
    textCopy(work, sizeof work, path);

    // The colon counts as a separator, so "C:file" splits after the drive.
    const char *separator = pathLastSeparator(work, 1);
    const char *fileName = separator ? separator + 1 : work;
    if (separator && directoryOut) {
        // The two extra bytes hold the "." and the style character appended below: up to 1023
        // characters, two more and the terminator make 1026.
        char directory[kPathMax + 2];
        // The separator is copied too and then stripped, which leaves roots whole: "/a" gives "/",
        // "C:/a" gives "C:/", but "a/b/c" gives "a/b".
        std::size_t len = static_cast<std::size_t>(separator - work) + 1;
        std::memcpy(directory, work, len);
        directory[len] = '\0';
        pathStripTrailingSlashes(directory);
        if (*separator == ':') {
            // Drive-relative ("C:file"): the drive's current directory,
            // written in the style of the home directory.
            initialise();
            // With a home directory of "/home/x", "C:file" gets the directory "C:./". A home text
            // without any separator makes style empty and adds nothing.
            char style[2] = {pathSeparatorStyle(state.homeDir), '\0'};
            std::strcat(directory, ".");
            std::strcat(directory, style);
        }
        textCopy(directoryOut, kPathMax, directory);
    }
    // A path that ends in a separator has a directory only; the other outputs stay empty.
    if (*fileName == '\0') return;
    if (nameOut) textCopy(nameOut, kPathMax, fileName);

    // The last dot decides: "a.tar.gz" has base "a.tar" and extension "gz", ".rc" has an empty
    // base and extension "rc", and "name." has base "name" and no extension.
    const char *dot = std::strrchr(fileName, '.');
    std::size_t baseLen = std::strlen(fileName);
    const char *extension = "";
    if (dot && dot[1] == '\0') {
        // "." and ".." keep their dots as the base.
        if (std::strspn(fileName, ".") != baseLen)
            baseLen = static_cast<std::size_t>(dot - fileName);
    } else if (dot) {
        baseLen = static_cast<std::size_t>(dot - fileName);
        extension = dot + 1;
    }
    if (baseOut) {
        std::memcpy(baseOut, fileName, baseLen);
        baseOut[baseLen] = '\0';
    }
    if (extensionOut) textCopy(extensionOut, kPathMax, extension);
}

char *pathMake(char *out, const char *directory, const char *name, const char *extension,
               std::size_t outSize) {
    if (!out || outSize == 0) return out;
    // Everything is assembled here before out is written, so out may be the same buffer as one of
    // the parts.
    char work[kPathMax] = "";
    if (directory && *directory) {
        textAppend(work, sizeof work, directory);
        char last = directory[std::strlen(directory) - 1];
        // No slash goes after a colon, so "C:" and "x" make the drive-relative "C:x"; pathJoin
        // makes "C:/x" of them.
        if (!isSeparator(last) && last != ':') textAppend(work, sizeof work, "/");
    }
    if (name) textAppend(work, sizeof work, name);
    if (extension && *extension) {
        textAppend(work, sizeof work, ".");
        textAppend(work, sizeof work, extension);
    }
    textCopy(out, outSize, work);
    pathToSlashes(out);
    return out;
}

char *pathJoin(char *out, const char *directory, const char *name, std::size_t outSize) {
    if (!out || outSize == 0) return out;
    if (!name) name = "";
    if (const char *colon = std::strrchr(name, ':')) name = colon + 1;
    if (!directory) directory = "";
    // out is written at once, unlike in pathMake, so name must not lie in it.
    textCopy(out, outSize, directory);
    // An empty directory would turn the name into a root path; leave the
    // name as it is instead.
    std::size_t n = std::strlen(directory);
    if (n > 0 && !isSeparator(directory[n - 1])) textAppend(out, outSize, "/");
    textAppend(out, outSize, name);
    pathToSlashes(out);
    // An empty name leaves "dir/" at this point, which becomes "dir".
    pathStripTrailingSlashes(out);
    return out;
}

char *pathCutLast(char *path) {
    if (!path) return nullptr;
    char *separator = pathLastSeparator(path, 0);
    if (!separator) return nullptr;
    std::size_t n = std::strlen(path);
    if (n == 1) return path;
    // A trailing separator is removed first, then the component before it: "/a/b/" becomes "/a/b",
    // then "/a". For "a/" the slash is gone even though the answer is null.
    if (separator == path + n - 1) {
        if (separator > path && separator[-1] == ':') return path;
        *separator = '\0';
        separator = pathLastSeparator(path, 0);
        if (!separator) return nullptr;
    }
    *separator = '\0';
    return path;
}

// ---- file tests --------------------------------------------------------------

int pathExists(const char *path) {
    return plat::fileAccess(path, plat::kAccessExists) ? 1 : 0;
}

int pathIsReadable(const char *path) {
    return plat::fileAccess(path, plat::kAccessRead) ? 1 : 0;
}

int pathWriteState(const char *path) {
    if (plat::fileAccess(path, plat::kAccessWrite)) return PATH_WRITE_ALLOWED;
    // The second query only tells a refused write from a path that does not exist yet.
    return pathExists(path) ? PATH_WRITE_REFUSED : PATH_WRITE_NEW;
}

int pathIsRegularFile(const char *path) {
    unsigned mode = 0;
    return plat::fileMode(path, &mode) && (mode & plat::kModeTypeMask) == plat::kModeRegular ? 1 : 0;
}

int pathIsExecutable(const char *path) {
    unsigned mode = 0;
    if (!plat::fileMode(path, &mode)) return 0;
    return static_cast<int>(mode & plat::kModeOwnerExecute);
}

int pathIsDirectory(const char *path) {
    char buffer[kStatPathMax];
    const char *prepared = pathForStat(path, buffer);
    unsigned mode = 0;
    return prepared && plat::fileMode(prepared, &mode) && (mode & plat::kModeTypeMask) == plat::kModeDirectory ? 1 : 0;
}

namespace {
// Shared by pathDirState and pathDirPresence. The type is settled before the write question, so a
// plain file is reported as such whether or not it is writable.
int dirState(const char *path, bool askWrite) {
    char buffer[kStatPathMax];
    const char *prepared = pathForStat(path, buffer);
    if (!prepared) return PATH_DIR_UNKNOWN;
    // Network paths: on Windows the status query does not work on a share's
    // root, the attribute query does. On POSIX "//host/share" names an
    // ordinary path (pathForStat leaves it so) and takes the status query.
    if (plat::kWindowsPaths && prepared[0] == '\\' && prepared[1] == '\\') {
        unsigned long attributes = 0;
        if (!plat::fileAttributes(prepared, &attributes)) return PATH_DIR_UNKNOWN;
        if (!(attributes & plat::kAttributeDirectory)) return PATH_DIR_NOT_DIR;
        if (!askWrite) return PATH_DIR_PRESENT;
        return (attributes & plat::kAttributeReadOnly) ? PATH_DIR_READ_ONLY : PATH_DIR_WRITABLE;
    }
    unsigned mode = 0;
    if (!plat::fileMode(prepared, &mode)) return PATH_DIR_UNKNOWN;
    if ((mode & plat::kModeTypeMask) != plat::kModeDirectory) return PATH_DIR_NOT_DIR;
    // PATH_DIR_PRESENT has the same value as PATH_DIR_READ_ONLY, so an answer is only meaningful
    // together with the function that gave it.
    if (!askWrite) return PATH_DIR_PRESENT;
    return pathWriteState(prepared) == PATH_WRITE_ALLOWED ? PATH_DIR_WRITABLE : PATH_DIR_READ_ONLY;
}
}  // namespace

int pathDirState(const char *path) {
    return dirState(path, true);
}

int pathDirPresence(const char *path) {
    return dirState(path, false);
}

// The first case that applies decides, and one trailing separator at most is dropped. The result
// may point into buffer or be path itself, so both must outlive its use.
const char *pathForStat(const char *path, char *buffer) {
    if (!path) return nullptr;
    std::size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == ':') {
        // Needs n characters, the slash and the terminator: 514 characters just fit in 516 bytes.
        if (n + 2 > kStatPathMax || !buffer) return nullptr;
        std::memcpy(buffer, path, n);
        buffer[n] = '/';
        buffer[n + 1] = '\0';
        return buffer;
    }
    if (n > 1 && isSeparator(path[n - 1]) && path[n - 2] != ':') {
        // One character goes and the terminator takes its place, so n bytes are enough.
        if (n > kStatPathMax || !buffer) return nullptr;
        std::memcpy(buffer, path, n - 1);
        buffer[n - 1] = '\0';
        return buffer;
    }
    // "//host/share" is a network path only on Windows; on POSIX the
    // backslashes would name a different file.
    if (plat::kWindowsPaths && isSeparator(path[0]) && isSeparator(path[1])) {
        if (n >= kStatPathMax || !buffer) return nullptr;
        std::memcpy(buffer, path, n + 1);
        pathSetSeparators(buffer, '\\');
        return buffer;
    }
    return path;
}

// ---- process directories and names ---------------------------------------------

char *pathCurrentDir(char *out) {
    initialise();
    if (!plat::currentDirectory(state.currentDir, kPathMax)) {
        std::fputs("getwd error\n", stderr);
        const char *searchPath = std::getenv("PATH");
        textCopy(state.currentDir, kPathMax, searchPath ? searchPath : ".");
    }
    pathToSlashes(state.currentDir);
    if (!out) return state.currentDir;
    textCopy(out, kPathMax, state.currentDir);
    return out;
}

// The buffer in state is left alone, since pathCurrentDir asks the system again on each call.
int pathChangeDir(const char *path) {
    initialise();
    return plat::changeDirectory(path) ? 0 : -1;
}

const char *pathHomeDir(char *out) {
    initialise();
    if (!out) return state.homeDir;
    textCopy(out, kPathMax, state.homeDir);
    return out;
}

char *pathFull(char *out, const char *path) {
    initialise();
    char *dest = out ? out : state.fullBuffer;
    // The fallback keeps the path's own separators. path must not lie in dest, because a failed
    // attempt may already have overwritten it.
    if (!fullPathOk(dest, path)) textCopy(dest, kPathMax, path);
    return dest;
}

int pathSame(const char *first, const char *second) {
    initialise();
    // Two local buffers are needed, as pathFull's static one would lose the first path to the
    // second. Paths without a full form count as different, even when their texts are equal.
    char a[kPathMax], b[kPathMax];
    if (!fullPathOk(a, first) || !fullPathOk(b, second)) return 0;
    return sameText(a, b) ? 1 : 0;
}

int pathIsAbsolute(const char *path) {
    if (!path) return 0;
    const char *colon = std::strchr(path, ':');
    // Only the character right after the drive matters: "C:/x" gives 1, while "C:" alone has the
    // terminator there and gives 0.
    return isSeparator(colon ? colon[1] : path[0]) ? 1 : 0;
}

void pathSetProgramName(const char *path) {
    if (!path) return;
    pathSplit(path, nullptr, state.programName, nullptr, nullptr);
    state.programNameSet = true;
}

const char *pathProgramName() {
    // The flag, not the text, decides: a path such as "bin/" sets an empty name, and that is
    // returned instead of the default.
    return state.programNameSet ? state.programName : kDefaultProgramName;
}

void pathResetForTests() {
    // Freed before the assignment below overwrites the only pointer to it. Texts obtained from
    // pathCurrentDir without an output are invalid from here on.
    memFree(state.currentDir);
    state = PathState();
}

}  // namespace vexmks
