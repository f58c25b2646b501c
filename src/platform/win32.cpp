// Win32 implementation of the platform seam.
#include "platform/platform.h"

#if defined(_WIN32)

#include <windows.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// ---- file I/O: open, write, flush, sync, replace -----------------------------

// ---- mapped files -------------------------------------------------------------

// ---- temporary files ----------------------------------------------------------

// ---- stack trace and exit -----------------------------------------------------

}  // namespace plat
}  // namespace vexmks

#endif  // _WIN32
