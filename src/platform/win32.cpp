// Win32 implementation of the platform seam.
#include "platform/platform.h"

#if defined(_WIN32)

#include <direct.h>
#include <windows.h>
#include <dbghelp.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

namespace vexmks {
namespace plat {

// ---- processes, dynamic libraries -----------------------------------------------
namespace {
char libraryErrorText[64];
}

void *libraryOpen(const char *fileName) {
    HMODULE module = LoadLibraryA(fileName);
    if (!module) std::snprintf(libraryErrorText, sizeof libraryErrorText,
                               "LoadLibraryA failed, error %lu", GetLastError());
    return reinterpret_cast<void *>(module);
}

void *librarySymbol(void *library, const char *name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!proc) std::snprintf(libraryErrorText, sizeof libraryErrorText,
                             "GetProcAddress failed, error %lu", GetLastError());
    return reinterpret_cast<void *>(proc);
}

const char *libraryError() {
    return libraryErrorText;
}

long processId() {
    return static_cast<long>(GetCurrentProcessId());
}

const char *executablePath() {
    static char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    path[n <= MAX_PATH ? n : 0] = '\0';
    return path;
}

// ---- messages and the console -------------------------------------------------
namespace {
struct ConsoleState {
    MessageBoxHook boxHook = nullptr;
    int stderrOverride = -1;   // -1: ask the system
    int stdoutOverride = -1;
} console;

// A process without a console has no descriptor behind the stream (-1 or -2
// from the run-time library), or none with an OS handle behind it.
bool streamAttached(FILE *stream) {
    int fd = _fileno(stream);
    if (fd < 0) return false;
    intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && handle != -2;
}
}  // namespace

void setMessageBoxHook(MessageBoxHook hook) {
    console.boxHook = hook;
}

void showMessageBox(const char *caption, const char *text, int level) {
    if (!caption) caption = "";
    if (!text) text = "";
    BoxIcon icon = messageBoxIcon(level);
    if (console.boxHook) {
        console.boxHook(caption, text, level, icon);
        return;
    }
    UINT style = icon == BoxIcon::Error     ? MB_ICONERROR
                 : icon == BoxIcon::Warning ? MB_ICONWARNING
                                            : MB_ICONINFORMATION;
    MessageBoxA(nullptr, text, caption, MB_OK | MB_TASKMODAL | style);
}

bool stderrHasDescriptor() {
    if (console.stderrOverride >= 0) return console.stderrOverride != 0;
    return streamAttached(stderr);
}

bool stdoutHasDescriptor() {
    if (console.stdoutOverride >= 0) return console.stdoutOverride != 0;
    return streamAttached(stdout);
}

void setStreamsAttachedForTests(int stderrAttached, int stdoutAttached) {
    console.stderrOverride = stderrAttached;
    console.stdoutOverride = stdoutAttached;
}

// ---- process environment ------------------------------------------------------
bool setProcessEnv(const char *name, const char *value) {
    if (!name || !*name) return false;
    // The run-time library keeps its own copy of the environment, which
    // getenv reads; _putenv_s updates it and the process block alike.
    return _putenv_s(name, value ? value : "") == 0;
}

char pathListSeparator() {
    return ';';
}

// ---- files and directories (paths, tests, listing) ----------------------------------------------------
bool fileAccess(const char *path, int mode) {
    return path && _access(path, mode & 6) == 0;
}

bool fileMode(const char *path, unsigned *mode) {
    // The 64-bit form, so that files above 2 GiB are not refused.
    struct _stati64 st;
    if (!path || _stati64(path, &st) != 0) return false;
    if (mode) *mode = static_cast<unsigned>(st.st_mode) & 0xFFFFu;
    return true;
}

bool fileAttributes(const char *path, unsigned long *attributes) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    if (attributes) *attributes = data.dwFileAttributes;
    return true;
}

bool currentDirectory(char *out, std::size_t size) {
    if (!out || size == 0) return false;
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size), out);
    if (n == 0 || n >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool changeDirectory(const char *path) {
    return path && SetCurrentDirectoryA(path) != 0;
}

bool fullPath(const char *path, char *out, std::size_t size) {
    if (!path || !*path || !out || size == 0) return false;
    DWORD n = GetFullPathNameA(path, static_cast<DWORD>(size), out, nullptr);
    if (n == 0 || n >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool makeDirectory(const char *path) {
    return path && CreateDirectoryA(path, nullptr) != 0;
}

bool listDirectory(const char *directory, const char *pattern, DirEntryFn onEntry, void *context) {
    if (!directory) directory = "";
    if (!pattern) pattern = "*";
    std::size_t dirLen = std::strlen(directory), patLen = std::strlen(pattern);
    char search[2048];
    if (dirLen + patLen >= sizeof search) return false;
    std::memcpy(search, directory, dirLen);
    std::memcpy(search + dirLen, pattern, patLen + 1);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(search, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (onEntry) onEntry(found.cFileName, context);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return true;
}


// ---- file I/O: open, write, flush, sync, replace -----------------------------

// ---- mapped files -------------------------------------------------------------

// ---- temporary files ----------------------------------------------------------
bool systemTempPath(char *out, std::size_t size) {
    if (!out || size == 0) return false;
    DWORD n = GetTempPathA(static_cast<DWORD>(size), out);
    if (n == 0 || n >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

char currentDrive() {
    int drive = _getdrive();
    return drive >= 1 && drive <= 26 ? static_cast<char>('A' + drive - 1) : '\0';
}


// ---- stack trace and exit -----------------------------------------------------
namespace {
// Symbol lookup is set up once per process, on the first trace; when it
// cannot be set up, frames are shown by address and module only.
struct SymbolState {
    bool tried = false;
    bool ready = false;
} symbols;

void initSymbols() {
    if (symbols.tried) return;
    symbols.tried = true;
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    symbols.ready = SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
}

void moduleName(void *address, char *out, DWORD size) {
    out[0] = '\0';
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return;
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return;
    path[n] = '\0';
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    std::snprintf(out, size, "%s", base);
}
}  // namespace

int stackTrace(StackLineFn line, void *context) {
    enum { maxFrames = 62 };   // the limit CaptureStackBackTrace accepts on old systems
    void *frames[maxFrames];
    USHORT n = CaptureStackBackTrace(1, maxFrames, frames, nullptr);   // skip this function
    initSymbols();
    HANDLE process = GetCurrentProcess();
    int width = static_cast<int>(sizeof(void *) * 2);
    alignas(SYMBOL_INFO) char symbolBuffer[sizeof(SYMBOL_INFO) + 256];
    char text[1024];
    for (USHORT i = 0; i < n; ++i) {
        DWORD64 address = reinterpret_cast<std::uintptr_t>(frames[i]);
        unsigned long shown = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(frames[i]));
        char module[MAX_PATH + 1];
        moduleName(frames[i], module, sizeof module);
        int len = std::snprintf(text, sizeof text, "#%u 0x%0*lx", static_cast<unsigned>(i), width,
                                shown);
        if (symbols.ready) {
            SYMBOL_INFO *symbol = reinterpret_cast<SYMBOL_INFO *>(symbolBuffer);
            std::memset(symbolBuffer, 0, sizeof symbolBuffer);
            symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
            symbol->MaxNameLen = 255;
            DWORD64 displacement = 0;
            if (SymFromAddr(process, address, &displacement, symbol) && len < (int)sizeof text)
                len += std::snprintf(text + len, sizeof text - len, " %s+0x%lx", symbol->Name,
                                     static_cast<unsigned long>(displacement));
            IMAGEHLP_LINE64 where;
            std::memset(&where, 0, sizeof where);
            where.SizeOfStruct = sizeof where;
            DWORD lineDisplacement = 0;
            if (SymGetLineFromAddr64(process, address, &lineDisplacement, &where) && where.FileName &&
                len < (int)sizeof text)
                len += std::snprintf(text + len, sizeof text - len, " at %s:%lu", where.FileName,
                                     static_cast<unsigned long>(where.LineNumber));
        }
        if (module[0] && len >= 0 && len < (int)sizeof text)
            std::snprintf(text + len, sizeof text - len, " in %s", module);
        if (line) line(text, context);
    }
    return n;
}

}  // namespace plat
}  // namespace vexmks

#endif  // _WIN32
