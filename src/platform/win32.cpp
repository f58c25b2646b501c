// Win32 implementation of the platform seam.
#include "platform/platform.h"

#if defined(_WIN32)

#include <direct.h>
#include <windows.h>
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
MessageBoxHook boxHook = nullptr;
}

void setMessageBoxHook(MessageBoxHook hook) {
    boxHook = hook;
}

void showMessageBox(const char *caption, const char *text, int level) {
    if (boxHook) {
        boxHook(caption, text, level);
        return;
    }
    UINT icon = MB_ICONINFORMATION;
    switch (level & 0x0f) {
        case 1: case 3: case 4: icon = MB_ICONERROR; break;
        case 2: icon = MB_ICONWARNING; break;
        default: break;
    }
    MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK | MB_TASKMODAL | icon);
}

bool stderrHasDescriptor() {
    return _fileno(stderr) >= 0 && _get_osfhandle(_fileno(stderr)) != -1 &&
           _get_osfhandle(_fileno(stderr)) != -2;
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

}  // namespace plat
}  // namespace vexmks

#endif  // _WIN32
