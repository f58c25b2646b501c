// POSIX implementation of the platform seam.
#include "platform/platform.h"

#if !defined(_WIN32)

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace vexmks {
namespace plat {

// ---- processes, dynamic libraries -----------------------------------------------
void *libraryOpen(const char *fileName) {
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void *librarySymbol(void *library, const char *name) {
    return dlsym(library, name);
}

const char *libraryError() {
    const char *text = dlerror();
    return text ? text : "";
}

long processId() {
    return static_cast<long>(getpid());
}

const char *executablePath() {
    static char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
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
    // No message boxes here: the text goes to the system log instead.
    int priority = LOG_INFO;
    switch (level & 0x0f) {
        case 1: case 3: case 4: priority = LOG_ERR; break;
        case 2: priority = LOG_WARNING; break;
        case 5: priority = LOG_DEBUG; break;
        default: break;
    }
    syslog(LOG_USER | priority, "%s: %s", caption ? caption : "", text ? text : "");
}

bool stderrHasDescriptor() {
    return fcntl(STDERR_FILENO, F_GETFD) != -1;
}

// ---- process environment ------------------------------------------------------
bool setProcessEnv(const char *name, const char *value) {
    if (!name || !*name) return false;
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

char pathListSeparator() {
    return ':';
}

// ---- files and directories (paths, tests, listing) ----------------------------------------------------
bool fileAccess(const char *path, int mode) {
    if (!path) return false;
    int how = mode == 0 ? F_OK : ((mode & 2) ? W_OK : 0) | ((mode & 4) ? R_OK : 0);
    return access(path, how) == 0;
}

bool fileMode(const char *path, unsigned *mode) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    // Linux keeps the classic layout (S_IFDIR 0040000, S_IFREG 0100000,
    // S_IXUSR 0100), but spell the translation out rather than rely on it.
    unsigned out = static_cast<unsigned>(st.st_mode) & 07777u;
    if (S_ISREG(st.st_mode)) out |= 0x8000u;
    else if (S_ISDIR(st.st_mode)) out |= 0x4000u;
    else if (S_ISCHR(st.st_mode)) out |= 0x2000u;
    else if (S_ISBLK(st.st_mode)) out |= 0x6000u;
    else if (S_ISFIFO(st.st_mode)) out |= 0x1000u;
    else if (S_ISSOCK(st.st_mode)) out |= 0xC000u;
    if (mode) *mode = out;
    return true;
}

bool fileAttributes(const char *, unsigned long *) {
    return false;
}

bool currentDirectory(char *out, std::size_t size) {
    if (!out || size == 0) return false;
    if (getcwd(out, size) == nullptr) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool changeDirectory(const char *path) {
    return path && chdir(path) == 0;
}

bool fullPath(const char *, char *, std::size_t) {
    return false;
}

bool makeDirectory(const char *path) {
    return path && mkdir(path, 0777) == 0;
}

bool listDirectory(const char *directory, const char *, DirEntryFn onEntry, void *context) {
    DIR *dir = opendir(directory && *directory ? directory : ".");
    if (!dir) return false;
    while (struct dirent *entry = readdir(dir)) {
        if (onEntry) onEntry(entry->d_name, context);
    }
    closedir(dir);
    return true;
}


// ---- file I/O: open, write, flush, sync, replace -----------------------------

// ---- mapped files -------------------------------------------------------------

// ---- temporary files ----------------------------------------------------------
bool systemTempPath(char *out, std::size_t size) {
    const char *dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp/";
    std::size_t n = std::strlen(dir);
    if (!out || n >= size) return false;
    std::memcpy(out, dir, n + 1);
    return true;
}

char currentDrive() {
    return '\0';
}


// ---- stack trace and exit -----------------------------------------------------

}  // namespace plat
}  // namespace vexmks

#endif  // !_WIN32
