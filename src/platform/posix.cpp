// POSIX implementation of the platform seam.
#include "platform/platform.h"
#include "platform/system.h"

#if !defined(_WIN32)

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace vexmks {
namespace plat {

namespace {
// ---- the two habits of every call below ------------------------------------------
// A system call that a signal interrupted is made again: `call` reports a
// failure as -1 (or a null stream) with errno set.
inline bool callFailed(long rc) { return rc < 0; }
inline bool callFailed(std::FILE *stream) { return stream == nullptr; }
template <typename Call>
auto retryInterrupted(Call call) -> decltype(call()) {
    for (;;) {
        auto rc = call();
        if (!callFailed(rc) || errno != EINTR) return rc;
    }
}
// The same for calls that return their error code instead (0 on success).
template <typename Call>
int retryInterruptedCode(Call call) {
    int rc;
    do rc = call();
    while (rc == EINTR);
    return rc;
}
// True (errno set to a generic I/O error) when the fault point fails this
// call; every fault-injectable call asks first.
bool failedByFault(Fault point) {
    if (!faultHit(point)) return false;
    errno = EIO;
    return true;
}
}  // namespace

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

int runProgram(const char *const *argv) {
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (retryInterrupted([&] { return static_cast<long>(waitpid(child, &status, 0)); }) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- messages and the console -------------------------------------------------
// The hooks and overrides of these operations are shared (faults.cpp); the
// system's own halves follow.
namespace sys {

void showMessageBox(const char *caption, const char *text, BoxIcon icon) {
    // There are no message boxes here: the system log stands in for them,
    // with the priority that matches the icon a box would show.
    int priority = icon == BoxIcon::Error     ? LOG_ERR
                   : icon == BoxIcon::Warning ? LOG_WARNING
                                              : LOG_INFO;
    syslog(LOG_USER | priority, "%s: %s", caption, text);
}

bool streamAttached(bool errorStream) {
    return fcntl(errorStream ? STDERR_FILENO : STDOUT_FILENO, F_GETFD) != -1;
}

}  // namespace sys

// ---- process environment ------------------------------------------------------
bool setProcessEnv(const char *name, const char *value) {
    if (!name || !*name) return false;
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

char pathListSeparator() {
    return ':';
}

char **processEnvironment() {
    return environ;
}

void syncProcessEnvironment() {}

// ---- files and directories (paths, tests, listing) ----------------------------------------------------
bool fileAccess(const char *path, int mode) {
    if (!path) return false;
    int how = mode == kAccessExists ? F_OK
                                     : ((mode & kAccessWrite) ? W_OK : 0) | ((mode & kAccessRead) ? R_OK : 0);
    return access(path, how) == 0;
}

bool fileMode(const char *path, unsigned *mode) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    // Linux keeps the classic layout (S_IFDIR 0040000, S_IFREG 0100000,
    // S_IXUSR 0100), but spell the translation out rather than rely on it.
    unsigned out = static_cast<unsigned>(st.st_mode) & kPermBits;
    if (S_ISREG(st.st_mode)) out |= kModeRegular;
    else if (S_ISDIR(st.st_mode)) out |= kModeDirectory;
    else if (S_ISCHR(st.st_mode)) out |= kModeCharDevice;
    else if (S_ISBLK(st.st_mode)) out |= kModeBlockDevice;
    else if (S_ISFIFO(st.st_mode)) out |= kModeFifo;
    else if (S_ISSOCK(st.st_mode)) out |= kModeSocket;
    if (mode) *mode = out;
    return true;
}

bool fileAttributes(const char *path, unsigned long *attributes) {
    struct stat info;
    if (!path || stat(path, &info) != 0) return false;
    unsigned long bits = 0;
    if (S_ISDIR(info.st_mode)) bits |= kAttributeDirectory;
    if (access(path, W_OK) != 0) bits |= kAttributeReadOnly;
    if (attributes) *attributes = bits;
    return true;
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

namespace {
bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}
}  // namespace

// Worked out as text, as the Windows call does: relative paths are taken
// against the current directory, "." and ".." fold, repeated separators
// collapse, and nothing needs to exist (no symbolic link is followed). A
// drive prefix ("C:") is kept, and what follows it counts from the root of
// that drive. A trailing separator stays.
bool fullPath(const char *path, char *out, std::size_t size) {
    if (!path || !*path || !out || size == 0) return false;
    char combined[2 * kFullPathMax + 2];
    char prefix[3] = "";
    const char *rest = path;
    const char c = path[0];
    // Drive letters are ASCII letters, whatever the host's locale says.
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':') {
        prefix[0] = path[0];
        prefix[1] = ':';
        prefix[2] = '\0';
        rest = path + 2;
        std::snprintf(combined, sizeof combined, "%s", rest);
    } else if (isPathSeparator(path[0])) {
        std::snprintf(combined, sizeof combined, "%s", rest);
    } else {
        char cwd[kFullPathMax];
        if (!currentDirectory(cwd, size < sizeof cwd ? size : sizeof cwd)) return false;
        int n = std::snprintf(combined, sizeof combined, "%s/%s", cwd, rest);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof combined) return false;
    }
    std::size_t combinedLen = std::strlen(combined);
    bool trailing = combinedLen > 0 && isPathSeparator(combined[combinedLen - 1]);

    // Components are kept as (start, length) pairs into combined; ".." drops
    // the last one and never climbs above the root. The pairs are small and
    // in one array: a start-up folds a few short paths and touches one page
    // of it.
    struct Part {
        std::uint16_t start;
        std::uint16_t length;
    };
    static_assert(sizeof combined <= 0xFFFF, "positions in combined fit 16 bits");
    const std::size_t maxParts = sizeof combined / 2 + 1;
    static Part partList[sizeof combined / 2 + 1];
    std::size_t parts = 0;
    for (std::size_t i = 0; i < combinedLen;) {
        while (i < combinedLen && isPathSeparator(combined[i])) ++i;
        std::size_t begin = i;
        while (i < combinedLen && !isPathSeparator(combined[i])) ++i;
        std::size_t len = i - begin;
        if (len == 0 || (len == 1 && combined[begin] == '.')) continue;
        if (len == 2 && combined[begin] == '.' && combined[begin + 1] == '.') {
            if (parts > 0) --parts;
            continue;
        }
        if (parts == maxParts) return false;
        partList[parts].start = static_cast<std::uint16_t>(begin);
        partList[parts].length = static_cast<std::uint16_t>(len);
        ++parts;
    }

    std::size_t n = 0;
    auto put = [&](const char *text, std::size_t len) {
        if (n + len >= size) return false;
        std::memcpy(out + n, text, len);
        n += len;
        return true;
    };
    if (!put(prefix, std::strlen(prefix))) return false;
    if (parts == 0 && !put("/", 1)) return false;
    for (std::size_t p = 0; p < parts; ++p) {
        if (!put("/", 1) || !put(combined + partList[p].start, partList[p].length)) return false;
    }
    if (trailing && parts > 0 && !put("/", 1)) return false;
    out[n] = '\0';
    return true;
}

bool makeDirectory(const char *path) {
    return path && mkdir(path, 0777) == 0;
}

bool listDirectory(const char *directory, DirEntryFn onEntry, void *context) {
    DIR *dir = opendir(directory && *directory ? directory : ".");
    if (!dir) return false;
    while (struct dirent *entry = readdir(dir)) {
        if (onEntry) onEntry(entry->d_name, context);
    }
    closedir(dir);
    return true;
}


// ---- file I/O: open, write, flush, sync, replace -----------------------------
namespace {
// open(2) flags for a standard stream mode; the stream itself is made by
// fdopen, so that the descriptor is close-on-exec from its first moment.
int streamModeFlags(const char *mode) {
    bool plus = std::strchr(mode, '+') != nullptr;
    int access = plus ? O_RDWR : O_WRONLY;
    switch (mode[0]) {
        case 'r': return plus ? O_RDWR : O_RDONLY;
        case 'w': return access | O_CREAT | O_TRUNC;
        case 'a': return access | O_CREAT | O_APPEND;
        default: return -1;
    }
}

std::FILE *streamOnDescriptor(int fd, const char *mode) {
    std::FILE *stream = fdopen(fd, mode);
    if (!stream) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

int fsyncRetrying(int fd) {
    return static_cast<int>(retryInterrupted([&] { return static_cast<long>(fsync(fd)); }));
}

// The directory entry that a rename changed is only durable once the
// directory itself is synced. File systems that cannot sync a directory say
// so with EINVAL; that is no failure of the replace. No exception leaves
// the seam: a name that cannot be copied is ENOMEM.
int syncParentDirectory(const char *path) {
    std::string dir;
    try {
        dir = path;
        std::size_t cut = dir.find_last_of("/\\");
        if (cut == std::string::npos) dir = ".";
        else if (cut == 0) dir = "/";
        else dir.erase(cut);
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    if (faultHit(Fault::Fsync)) return EIO;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = fsyncRetrying(fd) == 0 ? 0 : errno;
    close(fd);
    return rc == EINVAL || rc == ENOTSUP ? 0 : rc;
}
}  // namespace

// The system's halves of the stdio calls in streams.cpp.
namespace sys {
void setInjectedFailure() {
    errno = EIO;
}

int forceStreamToDisk(std::FILE *stream) {
    return fsyncRetrying(fileno(stream)) == 0 ? 0 : -1;
}
}  // namespace sys

std::FILE *fileOpenStream(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    if (failedByFault(Fault::Open)) return nullptr;
    int flags = streamModeFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // The C library opens the descriptor close-on-exec itself ('e'), so the
    // stream needs no second call to check the descriptor's flags.
    char withCloexec[8];
    std::size_t length = std::strlen(mode);
    if (length + 2 > sizeof withCloexec) {
        errno = EINVAL;
        return nullptr;
    }
    std::memcpy(withCloexec, mode, length);
    withCloexec[length] = 'e';
    withCloexec[length + 1] = '\0';
    return retryInterrupted([&] { return std::fopen(path, withCloexec); });
}

std::FILE *fileCreateStream(const char *path, const char *mode, bool *existed) {
    if (existed) *existed = false;
    if (!path || !mode) return nullptr;
    if (failedByFault(Fault::Open)) return nullptr;
    int flags = std::strchr(mode, '+') ? O_RDWR : O_WRONLY;
    if (mode[0] == 'a') flags |= O_APPEND;
    const int fd = static_cast<int>(retryInterrupted([&] {
        return static_cast<long>(open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                      kPermOwnerReadWrite));
    }));
    if (fd < 0) {
        if (existed && errno == EEXIST) *existed = true;
        return nullptr;
    }
    std::FILE *stream = streamOnDescriptor(fd, mode);
    if (!stream) {
        // The name was free and is ours: leave nothing behind under it.
        int saved = errno;
        unlink(path);
        errno = saved;
    }
    return stream;
}

std::FILE *fileOpenCopyTarget(const char *path, bool append) {
    if (!path) return nullptr;
    if (failedByFault(Fault::Open)) return nullptr;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = static_cast<int>(
        retryInterrupted([&] { return static_cast<long>(open(path, flags, kPermOwnerReadWrite)); }));
    return fd < 0 ? nullptr : streamOnDescriptor(fd, append ? "ab" : "wb");
}


int descriptorClose(int descriptor) {
    bool fail = faultHit(Fault::Close);
    int rc = close(descriptor);
    if (rc != 0 && errno == EINTR) rc = 0;   // the descriptor is gone all the same
    if (fail) {
        errno = EIO;
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

int fileSync(const char *path) {
    if (!path) return -1;
    if (failedByFault(Fault::Fsync)) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    int rc = fsyncRetrying(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return rc == 0 ? 0 : -1;
}

int fileRemove(const char *path) {
    if (!path) return -1;
    if (failedByFault(Fault::Remove)) return -1;
    return unlink(path) == 0 ? 0 : -1;
}

int fileReplace(const char *from, const char *to, bool *moved) {
    if (moved) *moved = false;
    if (!from || !to) return EINVAL;
    if (failedByFault(Fault::Rename)) return EIO;
    if (rename(from, to) != 0) return errno;
    if (moved) *moved = true;
    int rc = syncParentDirectory(to);
    if (rc != 0) errno = rc;
    return rc;
}

int fileMove(const char *from, const char *to) {
    if (!from || !to) return EINVAL;
    if (failedByFault(Fault::Rename)) return EIO;
    // A plain move refuses an existing target, as MoveFileA does.
    struct stat st;
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return EEXIST;
    }
    return rename(from, to) == 0 ? 0 : errno;
}


int platformFamily() {
    return 3;
}

// ---- mapped files -------------------------------------------------------------
namespace {
int mapFault() {
    return mapFaultCode(EIO);
}

int fdOf(MapHandle handle) {
    return static_cast<int>(static_cast<std::intptr_t>(handle));
}

MapHandle handleOf(int fd) {
    return static_cast<MapHandle>(static_cast<std::intptr_t>(fd));
}
}  // namespace

std::size_t mapSystemPageSize() {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::int64_t mapFileSize(const char *name) {
    struct stat info;
    if (!name || stat(name, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

int mapOpenFile(const char *name, bool writable, MapHandle *file) {
    *file = kNoMapHandle;
    if (faultHit(Fault::Map)) return mapFault();
    if (!name) return EINVAL;
    int flags = (writable ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC;
    const int fd = static_cast<int>(
        retryInterrupted([&] { return static_cast<long>(open(name, flags, kPermAllReadWrite)); }));
    if (fd < 0) return errno;
#if defined(POSIX_FADV_SEQUENTIAL)
    if (writable) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    *file = handleOf(fd);
    return 0;
}

int mapCreate(MapHandle file, bool writable, std::uint64_t length, MapHandle *mapping) {
    // There is no mapping object here: a duplicate of the descriptor stands
    // for it, so that it has a life (and a close) of its own.
    *mapping = kNoMapHandle;
    if (faultHit(Fault::Map)) return mapFault();
    if (length == 0) return EINVAL;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    int fd = fdOf(file);
    if (writable) {
        int rc = retryInterruptedCode([&] { return posix_fallocate(fd, 0, static_cast<off_t>(length)); });
        if (rc != 0) return rc;
    } else {
        struct stat info;
        if (fstat(fd, &info) != 0) return errno;
        if (static_cast<std::uint64_t>(info.st_size) < length) return EINVAL;
    }
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    *mapping = handleOf(copy);
    return 0;
}

int mapView(MapHandle mapping, bool writable, std::uint64_t mappingLength,
            std::size_t viewLength, void **view) {
    *view = nullptr;
    if (faultHit(Fault::Map)) return mapFault();
    std::uint64_t length = viewLength ? viewLength : mappingLength;
    if (length == 0) return EINVAL;
    if (length > static_cast<std::uint64_t>(static_cast<std::size_t>(-1))) return ENOMEM;
    void *address = mmap(nullptr, static_cast<std::size_t>(length),
                         writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                         fdOf(mapping), 0);
    if (address == MAP_FAILED) return errno;
    *view = address;
    return 0;
}

int mapFlushView(void *view, std::size_t viewLength) {
    int rc = msync(view, viewLength, MS_SYNC) == 0 ? 0 : errno;
    if (faultHit(Fault::Map)) return mapFault();
    return rc;
}

int mapUnmapView(void *view, std::size_t viewLength) {
    int rc = munmap(view, viewLength) == 0 ? 0 : errno;
    if (faultHit(Fault::Map)) return mapFault();
    return rc;
}

int mapFlushFile(MapHandle file) {
    int rc = retryInterruptedCode([&] { return fsync(fdOf(file)) == 0 ? 0 : errno; });
    if (faultHit(Fault::Map)) return mapFault();
    return rc;
}

int mapSetFileLength(MapHandle file, std::uint64_t length) {
    if (faultHit(Fault::Map)) return mapFault();
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    return retryInterruptedCode(
        [&] { return ftruncate(fdOf(file), static_cast<off_t>(length)) == 0 ? 0 : errno; });
}

int mapCloseHandle(MapHandle handle) {
    // Never retried: after a failed close the descriptor is gone (or may
    // already belong to someone else).
    int rc = close(fdOf(handle)) == 0 ? 0 : errno;
    if (rc == EINTR) rc = 0;
    if (faultHit(Fault::Map)) return mapFault();
    return rc;
}

int mapDeleteFile(const char *name) {
    return unlink(name) == 0 ? 0 : errno;
}

int systemLastError() {
    return errno;
}

void systemErrorText(int code, char *buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%s", std::strerror(code));
}

bool isDiskFullError(int code) {
    return code == ENOSPC || code == EDQUOT;
}

int diskFullErrorCode() {
    return ENOSPC;
}

// ---- threads that are measured -----------------------------------------------
bool threadPinToProcessor(unsigned index) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    const int count = CPU_COUNT(&allowed);
    if (count <= 0) return false;
    int wanted = static_cast<int>(index % static_cast<unsigned>(count));
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || wanted-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    return false;
}

// ---- file identity, permissions and links of saved files ---------------------
namespace {
void identityOf(const struct stat &st, FileIdentity *out) {
    out->device = static_cast<std::uint64_t>(st.st_dev);
    out->inode = static_cast<std::uint64_t>(st.st_ino);
    out->regular = S_ISREG(st.st_mode);
    out->directory = S_ISDIR(st.st_mode);
    out->link = S_ISLNK(st.st_mode);
    out->permissions = static_cast<unsigned>(st.st_mode) & kPermBits;
}

bool descriptorIdentity(int fd, FileIdentity *out) {
    struct stat st;
    if (!out || fd < 0 || fstat(fd, &st) != 0) return false;
    identityOf(st, out);
    return true;
}

int descriptorSetPermissions(int fd, unsigned permissions) {
    return retryInterrupted([&] {
               return static_cast<long>(fchmod(fd, static_cast<mode_t>(permissions & kPermBits)));
           }) == 0 ? 0 : -1;
}

// Longest chain of links followed before it is taken for a loop.
constexpr int kLinkHopsMax = 8;
}  // namespace

bool sameFile(const FileIdentity &a, const FileIdentity &b) {
    return a.device == b.device && a.inode == b.inode;
}

bool pathIdentity(const char *path, FileIdentity *out) {
    struct stat st;
    if (!path || !out || lstat(path, &st) != 0) return false;
    identityOf(st, out);
    return true;
}

bool streamIdentity(std::FILE *stream, FileIdentity *out) {
    return stream && descriptorIdentity(fileno(stream), out);
}

bool mapFileIdentity(MapHandle file, FileIdentity *out) {
    return file != kNoMapHandle && descriptorIdentity(fdOf(file), out);
}

int streamSetPermissions(std::FILE *stream, unsigned permissions) {
    return stream ? descriptorSetPermissions(fileno(stream), permissions) : -1;
}

int mapSetPermissions(MapHandle file, unsigned permissions) {
    return file == kNoMapHandle ? -1 : descriptorSetPermissions(fdOf(file), permissions);
}

unsigned newFilePermissions() {
    mode_t mask = umask(0);
    umask(mask);
    return kPermAllReadWrite & ~static_cast<unsigned>(mask);
}

LinkTrust followOwnLink(const char *path, char *out, std::size_t size) {
    if (!path || !out || size == 0) return LinkTrust::Foreign;
    std::string current;
    try {
        current = path;
        for (int hop = 0; hop <= kLinkHopsMax; ++hop) {
            struct stat st;
            if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
                if (hop == 0) return LinkTrust::NotALink;
                if (current.size() >= size) return LinkTrust::Foreign;
                std::memcpy(out, current.c_str(), current.size() + 1);
                return LinkTrust::Own;
            }
            if (hop == kLinkHopsMax) break;
            std::size_t cut = current.find_last_of('/');
            std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : current.substr(0, cut);
            struct stat folderStat;
            if (stat(folder.c_str(), &folderStat) != 0) return LinkTrust::Foreign;
            if (st.st_uid != geteuid() && st.st_uid != folderStat.st_uid) return LinkTrust::Foreign;
            char target[4096];
            ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
            if (n <= 0) return LinkTrust::Foreign;
            target[n] = '\0';
            if (target[0] == '/') current = target;
            else current = (cut == std::string::npos ? std::string() : current.substr(0, cut + 1)) + target;
        }
    } catch (const std::bad_alloc &) {
        return LinkTrust::Foreign;
    }
    return LinkTrust::Foreign;
}

int mapCreateNewFile(const char *name, MapHandle *file) {
    *file = kNoMapHandle;
    if (faultHit(Fault::Map)) return mapFault();
    if (!name) return EINVAL;
    const int fd = static_cast<int>(retryInterrupted([&] {
        return static_cast<long>(
            open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPermOwnerReadWrite));
    }));
    if (fd < 0) return errno;
#if defined(POSIX_FADV_SEQUENTIAL)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    *file = handleOf(fd);
    return 0;
}

bool isExistsError(int code) {
    return code == EEXIST;
}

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
namespace {
// backtrace_symbols gives "object(mangled+0x1f) [0x7f..]"; the mangled name
// is replaced by its demangled form when there is one. Out of memory (the
// trace may be shown because memory ran out) the line stays as given: no
// exception leaves the seam.
void formatFrame(char *out, std::size_t size, int index, void *address, const char *symbolText) {
    unsigned long value = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address));
    int width = static_cast<int>(sizeof(void *) * 2);
    const char *open = symbolText ? std::strchr(symbolText, '(') : nullptr;
    const char *plus = open ? std::strpbrk(open + 1, "+)") : nullptr;
    if (open && plus && plus > open + 1) try {
        std::string mangled(open + 1, plus);
        int status = 0;
        char *plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        std::string object(symbolText, open);
        const char *close = std::strchr(plus, ')');
        std::string offset = (*plus == '+' && close) ? std::string(plus, close) : std::string();
        std::snprintf(out, size, "#%d 0x%0*lx %s%s in %s", index, width, value,
                      status == 0 && plain ? plain : mangled.c_str(), offset.c_str(),
                      object.c_str());
        std::free(plain);
        return;
    } catch (const std::bad_alloc &) {
        // the plain form below
    }
    std::snprintf(out, size, "#%d 0x%0*lx %s", index, width, value,
                  symbolText ? symbolText : "");
}
}  // namespace

int stackTrace(StackLineFn line, void *context) {
    enum { maxFrames = 64 };
    void *frames[maxFrames];
    int n = backtrace(frames, maxFrames);
    char **symbols = n > 0 ? backtrace_symbols(frames, n) : nullptr;
    char text[1024];
    int shown = 0;
    for (int i = 1; i < n; ++i) {   // frame 0 is this function
        formatFrame(text, sizeof text, shown, frames[i], symbols ? symbols[i] : nullptr);
        if (line) line(text, context);
        ++shown;
    }
    std::free(symbols);
    return shown;
}

// ---- child processes (reliability tests) --------------------------------------
ProcessHandle processStart(const char *const *argv) {
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return kNoProcess;
    return static_cast<ProcessHandle>(child);
}

namespace {
int waitFor(pid_t child, int *status) {
    return retryInterrupted([&] { return static_cast<long>(waitpid(child, status, 0)); }) < 0 ? -1 : 0;
}
}  // namespace

int processKill(ProcessHandle process) {
    pid_t child = static_cast<pid_t>(process);
    if (child <= 0) return -1;
    int status = 0;
    if (kill(child, SIGKILL) != 0 && errno != ESRCH) return -1;
    return waitFor(child, &status);
}

int processWait(ProcessHandle process) {
    pid_t child = static_cast<pid_t>(process);
    if (child <= 0) return -1;
    int status = 0;
    if (waitFor(child, &status) != 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace plat
}  // namespace vexmks

#endif  // !_WIN32
