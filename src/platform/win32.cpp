// Win32 implementation of the platform seam.
#include "platform/platform.h"
#include "platform/system.h"

#if defined(_WIN32)

#include <windows.h>
#include <dbghelp.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vexmks {
namespace plat {

// ---- processes, dynamic libraries -----------------------------------------------
namespace {
// What the seam keeps between calls on Windows.
struct Win32State {
    char libraryErrorText[64] = "";   // why the last library call failed
    // Symbol lookup is set up once per process, on the first trace; when it
    // cannot be set up, frames are shown by address and module only.
    bool symbolsTried = false;
    // Only initSymbols sets this; symbolsTried keeps it from running the setup twice, so a failed
    // setup leaves this false for good.
    bool symbolsReady = false;
} state;

// True when a call that returns the length it wrote (n, 0 on failure)
// filled out without being cut; out is emptied otherwise.
bool lengthFits(DWORD n, char *out, std::size_t size) {
    // The Windows calls used here return the length without the terminator when the text fits, but
    // the size needed with it when it does not. With size 10, a path of 9 characters gives n = 9
    // and fits; one of 10 characters gives n = 11 and is refused.
    if (n == 0 || n >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// Keeps why a library call failed for libraryError.
void noteLibraryError(const char *what) {
    // GetLastError is read here, so call this directly after the failed library call: another
    // system call in between could replace the code. Text beyond 63 characters is cut.
    std::snprintf(state.libraryErrorText, sizeof state.libraryErrorText, "%s, error %lu", what,
                  GetLastError());
}
}  // namespace

// Returns null on failure, with the reason left in state for libraryError.
void *libraryOpen(const char *fileName) {
    HMODULE module = LoadLibraryA(fileName);
    if (!module) noteLibraryError("LoadLibraryA failed");
    return reinterpret_cast<void *>(module);
}

void *librarySymbol(void *library, const char *name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!proc) noteLibraryError("GetProcAddress failed");
    return reinterpret_cast<void *>(proc);
}

// The pointer leads to the one shared buffer: the next failed library call overwrites the text,
// and a successful call does not clear it. Before the first failure it is empty.
const char *libraryError() {
    return state.libraryErrorText;
}

long processId() {
    return static_cast<long>(GetCurrentProcessId());
}

const char *executablePath() {
    static char path[MAX_PATH + 1];
    // A return of 0 (failure) gives an empty string. A path too long for the buffer is cut to
    // MAX_PATH characters, and the extra byte of the array leaves room for the terminator.
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    path[n <= MAX_PATH ? n : 0] = '\0';
    return path;
}

// Blocks until the program ends. argv must end with a null pointer, and argv[0] is taken as the
// program's path, without a search through PATH. A negative exit status comes back as -1, just
// like a failure to start.
int runProgram(const char *const *argv) {
    intptr_t status = _spawnv(_P_WAIT, argv[0], argv);
    return status < 0 ? -1 : static_cast<int>(status);
}

// ---- messages and the console -------------------------------------------------
// The hooks and overrides of these operations are shared (faults.cpp); the
// system's own halves follow.
namespace sys {

void showMessageBox(const char *caption, const char *text, BoxIcon icon) {
    UINT style = icon == BoxIcon::Error     ? MB_ICONERROR
                 : icon == BoxIcon::Warning ? MB_ICONWARNING
                                            : MB_ICONINFORMATION;
    // The box has no owner window, so MB_TASKMODAL is what blocks the other top-level windows of
    // this thread. The call returns once the user has closed the box.
    MessageBoxA(nullptr, text, caption, MB_OK | MB_TASKMODAL | style);
}

// A process without a console has no descriptor behind the stream (-1 or -2
// from the run-time library), or none with an OS handle behind it.
bool streamAttached(bool errorStream) {
    int fd = _fileno(errorStream ? stderr : stdout);
    if (fd < 0) return false;
    intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && handle != -2;
}

}  // namespace sys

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

char **processEnvironment() {
    // The run-time library's narrow copy, the one getenv and _putenv_s
    // work on, so an import sees exactly what getenv sees.
    return _environ;
}

// Brings the run-time library's copy of the environment in line with the process block, in two
// passes: first the block's variables are put into the copy, then those found only in the copy are
// removed.
void syncProcessEnvironment() {
    char *block = GetEnvironmentStringsA();
    if (!block) return;
    // No exception leaves the seam: out of memory, the copy is left as far
    // as it got.
    try {
        // Variables the block has and the copy lacks or holds differently.
        for (char *entry = block; *entry; entry += std::strlen(entry) + 1) {
            const char *eq = std::strchr(entry + 1, '=');  // "=C:=C:\dir" names start with '='
            if (!eq || entry[0] == '=') continue;
            std::string name(entry, static_cast<std::size_t>(eq - entry));
            const char *copy = std::getenv(name.c_str());
            if (!copy || std::strcmp(copy, eq + 1) != 0) _putenv_s(name.c_str(), eq + 1);
        }
        // Variables the copy still has that the block no longer holds.
        std::vector<std::string> gone;
        // Names are collected first and removed after the loop, because _putenv_s changes the very
        // _environ array being walked.
        for (char **entry = _environ; entry && *entry; ++entry) {
            const char *eq = std::strchr(*entry, '=');
            if (!eq || eq == *entry) continue;
            std::string name(*entry, static_cast<std::size_t>(eq - *entry));
            // A length of 0 alone does not prove that the variable is missing, so the error code
            // has to confirm it before the name is marked for removal.
            if (GetEnvironmentVariableA(name.c_str(), nullptr, 0) == 0 &&
                GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                gone.push_back(name);
        }
        for (const std::string &name : gone) _putenv_s(name.c_str(), "");
    } catch (const std::bad_alloc &) {
    }
    // Placed after the try block so that the system's block is also released when memory ran out
    // on the way.
    FreeEnvironmentStringsA(block);
}

// ---- files and directories (paths, tests, listing) ----------------------------------------------------
bool fileAccess(const char *path, int mode) {
    // Bits other than read and write are masked off. If neither is left, _access receives 0 and
    // tests just for existence.
    return path && _access(path, mode & (kAccessWrite | kAccessRead)) == 0;
}

bool fileMode(const char *path, unsigned *mode) {
    // The 64-bit form, so that files above 2 GiB are not refused.
    struct _stati64 st;
    if (!path || _stati64(path, &st) != 0) return false;
    if (mode) *mode = static_cast<unsigned>(st.st_mode) & 0xFFFFu;
    return true;
}

// A null attributes pointer is allowed and turns the call into a test for existence.
bool fileAttributes(const char *path, unsigned long *attributes) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    if (attributes) *attributes = data.dwFileAttributes;
    return true;
}

bool currentDirectory(char *out, std::size_t size) {
    if (!out || size == 0) return false;
    return lengthFits(GetCurrentDirectoryA(static_cast<DWORD>(size), out), out, size);
}

bool changeDirectory(const char *path) {
    return path && SetCurrentDirectoryA(path) != 0;
}

// The path is made absolute from the text and the current directory alone; the file does not have
// to exist.
bool fullPath(const char *path, char *out, std::size_t size) {
    if (!path || !*path || !out || size == 0) return false;
    return lengthFits(GetFullPathNameA(path, static_cast<DWORD>(size), out, nullptr), out, size);
}

bool makeDirectory(const char *path) {
    return path && CreateDirectoryA(path, nullptr) != 0;
}

// The directory text is used as a plain prefix, so it has to end with a separator: "sub\" searches
// "sub\*", while "sub" would search "sub*" and list names beginning with sub. Null or empty lists
// the current directory. The entries "." and ".." are passed on as the system reports them.
bool listDirectory(const char *directory, DirEntryFn onEntry, void *context) {
    if (!directory) directory = "";
    std::size_t dirLen = std::strlen(directory);
    char search[2048];
    // The 2 covers the '*' and the terminator, so a prefix of up to 2046 characters fits into the
    // 2048 bytes.
    if (dirLen + 2 > sizeof search) return false;
    std::memcpy(search, directory, dirLen);
    std::memcpy(search + dirLen, "*", 2);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(search, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        // cFileName is overwritten by the next FindNextFileA, so the callback has to copy a name
        // it wants to keep.
        if (onEntry) onEntry(found.cFileName, context);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return true;
}


// ---- file I/O: open, write, flush, sync, replace -----------------------------
namespace {
// Sets both error channels, since a caller may look at errno or at systemLastError after a
// failure.
void failByFault() {
    SetLastError(ERROR_GEN_FAILURE);
    errno = EIO;
}

// Child processes must not receive the handles of files opened here.
void keepFromChildren(std::FILE *stream) {
    int fd = _fileno(stream);
    if (fd <= 0) return;
    // The handle still belongs to the stream; just its inherit flag is changed here, and it must
    // not be closed.
    intptr_t handle = _get_osfhandle(fd);
    if (handle != -1)
        SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

// The codes fileReplace treats as possibly passing. ERROR_ACCESS_DENIED can also be permanent, in
// which case it is returned after the last attempt.
bool sharingConflict(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_ACCESS_DENIED;
}
}  // namespace

// The system's halves of the stdio calls in streams.cpp.
namespace sys {
void setInjectedFailure() {
    SetLastError(ERROR_GEN_FAILURE);
    errno = EIO;
}

int forceStreamToDisk(std::FILE *stream) {
    // FlushFileBuffers knows nothing of bytes still in the stdio buffer, which is why streamSync
    // calls fflush before it comes here.
    intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle == -1) return -1;
    return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) ? 0 : -1;
}
}  // namespace sys

std::FILE *fileOpenStream(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    if (faultHit(Fault::Open)) {
        failByFault();
        return nullptr;
    }
    std::FILE *stream = std::fopen(path, mode);
    if (stream) keepFromChildren(stream);
    return stream;
}

// Creates a file that must not exist yet and wraps it step by step: system handle, then
// descriptor, then stream. Each step takes over the one before, so a failure closes just the
// outermost layer reached. existed becomes true only when the name was already taken, which lets a
// caller tell that from other failures.
std::FILE *fileCreateStream(const char *path, const char *mode, bool *existed) {
    if (existed) *existed = false;
    if (!path || !mode) return nullptr;
    if (faultHit(Fault::Open)) {
        failByFault();
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    // CREATE_NEW never opens what is already there; the handle is not
    // inheritable (no security attributes).
    HANDLE handle = CreateFileA(path, GENERIC_WRITE | (plus ? GENERIC_READ : 0),
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (existed && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)) *existed = true;
        return nullptr;
    }
    // The descriptor gets its text or binary and append behaviour from the same mode string that
    // _fdopen receives below, so that both layers agree.
    int flags = (std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT) | (mode[0] == 'a' ? _O_APPEND : 0);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        // No descriptor owns the handle yet, so it is closed directly. Closing comes before
        // deleting because the file was opened without delete sharing, and DeleteFileA would fail
        // while it is open. Deleting is right here since CREATE_NEW has just made the file.
        CloseHandle(handle);
        DeleteFileA(path);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, mode);
    if (!stream) {
        // The descriptor owns the handle by now, so _close releases both; a CloseHandle as well
        // would close the handle twice.
        _close(fd);
        DeleteFileA(path);
    }
    return stream;
}

// Opens an existing file or creates it, then appends to it or empties it. _O_NOINHERIT keeps the
// handle from child processes, so keepFromChildren is not needed.
std::FILE *fileOpenCopyTarget(const char *path, bool append) {
    if (!path) return nullptr;
    if (faultHit(Fault::Open)) {
        failByFault();
        return nullptr;
    }
    int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (append ? _O_APPEND : _O_TRUNC);
    int fd = _open(path, flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *stream = _fdopen(fd, append ? "ab" : "wb");
    // The file itself stays, unlike in fileCreateStream, since it may have existed before this
    // call.
    if (!stream) _close(fd);
    return stream;
}


int descriptorClose(int descriptor) {
    // The fault is asked for first but the descriptor is closed regardless, so an injected failure
    // leaks nothing. As in streamClose, the caller must not close it again after -1.
    bool fail = faultHit(Fault::Close);
    int rc = _close(descriptor);
    if (fail) {
        failByFault();
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

int fileSync(const char *path) {
    if (!path) return -1;
    if (faultHit(Fault::Fsync)) {
        failByFault();
        return -1;
    }
    // FlushFileBuffers needs a handle with write access, even though nothing is written here. The
    // wide sharing lets others keep the file open, rename it or delete it meanwhile.
    HANDLE handle = CreateFileA(path, GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    BOOL ok = FlushFileBuffers(handle);
    // The code is saved and put back because CloseHandle may change it, and the caller is to find
    // the reason of the flush in systemLastError.
    DWORD code = GetLastError();
    CloseHandle(handle);
    SetLastError(code);
    return ok ? 0 : -1;
}

int fileRemove(const char *path) {
    if (!path) return -1;
    if (faultHit(Fault::Remove)) {
        failByFault();
        return -1;
    }
    return DeleteFileA(path) ? 0 : -1;
}

// Returns 0 or a Windows error code, not -1. moved is set to true only after the rename has
// succeeded.
int fileReplace(const char *from, const char *to, bool *moved) {
    if (moved) *moved = false;
    if (!from || !to) return ERROR_INVALID_PARAMETER;
    if (faultHit(Fault::Rename)) {
        failByFault();
        return ERROR_GEN_FAILURE;
    }
    // A virus scanner or an indexer may hold the target for a moment: such a
    // conflict is retried with a growing pause (10 ... 80 ms) before it counts.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            if (moved) *moved = true;
            return 0;
        }
        DWORD code = GetLastError();
        // Attempts run from 0 to 4, five in all. Other errors end the loop at once, while a
        // lasting conflict is reported after pauses of 10 + 20 + 40 + 80 = 150 ms.
        if (!sharingConflict(code) || attempt == 4) return static_cast<int>(code);
        Sleep(10u << attempt);
    }
}

// Unlike fileReplace, this fails when the target exists, and it does not retry on a sharing
// conflict.
int fileMove(const char *from, const char *to) {
    if (!from || !to) return ERROR_INVALID_PARAMETER;
    if (faultHit(Fault::Rename)) {
        failByFault();
        return ERROR_GEN_FAILURE;
    }
    return MoveFileA(from, to) ? 0 : static_cast<int>(GetLastError());
}


// Returns 0 for the NT line, 1 for platform ids 0 and 1, and 3 when the version cannot be read or
// the id is another. The answer is worked out on the first call and kept.
int platformFamily() {
    static int family = -1;
    if (family < 0) {
        OSVERSIONINFOA info;
        std::memset(&info, 0, sizeof info);
        info.dwOSVersionInfoSize = sizeof info;
        if (!GetVersionExA(&info)) family = 3;
        else if (info.dwPlatformId == 0 || info.dwPlatformId == 1) family = 1;
        else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) family = 0;
        else family = 3;
    }
    return family;
}

// ---- mapped files -------------------------------------------------------------
namespace {
// The failure code of the map functions' fault point: the one chosen through mapFaultSetError, or
// else ERROR_GEN_FAILURE.
int mapFault() {
    return mapFaultCode(static_cast<int>(ERROR_GEN_FAILURE));
}

HANDLE win32Of(MapHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Never returns 0, because the map functions use 0 for success: a failed call that left no code is
// reported as ERROR_GEN_FAILURE.
int lastCode() {
    DWORD code = GetLastError();
    return code ? static_cast<int>(code) : static_cast<int>(ERROR_GEN_FAILURE);
}
}  // namespace

std::size_t mapSystemPageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize ? info.dwPageSize : 4096;
}

// Returns -1 when the size cannot be read, which keeps that case apart from an empty file with
// size 0.
std::int64_t mapFileSize(const char *name) {
    struct _stati64 info;
    if (!name || _stati64(name, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

int mapOpenFile(const char *name, bool writable, MapHandle *file) {
    *file = kNoMapHandle;
    if (faultHit(Fault::Map)) return mapFault();
    if (!name) return ERROR_INVALID_PARAMETER;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle;
    if (writable) {
        // An existing file is emptied; a missing one is created.
        handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                             TRUNCATE_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        // This second open follows any failure of the first, not just a missing file, and its
        // error code is the one returned.
        if (handle == INVALID_HANDLE_VALUE)
            handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                 OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    } else {
        handle = CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) return lastCode();
    *file = reinterpret_cast<MapHandle>(handle);
    return 0;
}

int mapCreate(MapHandle file, bool writable, std::uint64_t length, MapHandle *mapping) {
    *mapping = kNoMapHandle;
    if (faultHit(Fault::Map)) return mapFault();
    // A size of 0 would mean "the file's size" to the system; here it is
    // always an error, as an empty mapping cannot be created.
    if (length == 0) return ERROR_FILE_INVALID;
    // The length is passed in two halves of 32 bits: 5 GiB, 0x140000000, becomes high 1 and low
    // 0x40000000. With PAGE_READWRITE, a file shorter than the length is extended to it.
    HANDLE handle = CreateFileMappingA(win32Of(file), nullptr,
                                       writable ? PAGE_READWRITE : PAGE_READONLY,
                                       static_cast<DWORD>(length >> 32),
                                       static_cast<DWORD>(length & 0xffffffffu), nullptr);
    if (!handle) return lastCode();
    *mapping = reinterpret_cast<MapHandle>(handle);
    return 0;
}

int mapView(MapHandle mapping, bool writable, std::uint64_t mappingLength,
            std::size_t viewLength, void **view) {
    *view = nullptr;
    if (faultHit(Fault::Map)) return mapFault();
    // A viewLength of 0 maps the whole mapping, which must then fit into the address space. In a
    // 32-bit process a mapping of 5 GiB is refused here, as size_t ends just below 4 GiB.
    if (viewLength == 0 &&
        mappingLength > static_cast<std::uint64_t>(static_cast<std::size_t>(-1)))
        return ERROR_NOT_ENOUGH_MEMORY;
    void *address = MapViewOfFile(win32Of(mapping), writable ? FILE_MAP_WRITE : FILE_MAP_READ,
                                  0, 0, viewLength);
    if (!address) return lastCode();
    *view = address;
    return 0;
}

int mapFlushView(void *view, std::size_t viewLength) {
    // A size of 0 makes the system flush from view to the end of the mapping, so viewLength is not
    // needed. This starts the writing of changed pages; mapFlushFile is what forces the file to
    // disk.
    int rc = FlushViewOfFile(view, 0) ? 0 : lastCode();
    if (faultHit(Fault::Map)) return mapFault();
    return rc;
}

// The view is really unmapped before the fault point is asked, so an injected failure still leaves
// the address invalid.
int mapUnmapView(void *view, std::size_t viewLength) {
    int rc = UnmapViewOfFile(view) ? 0 : lastCode();
    if (faultHit(Fault::Map)) return mapFault();
    return rc;
}

int mapFlushFile(MapHandle file) {
    int rc = FlushFileBuffers(win32Of(file)) ? 0 : lastCode();
    if (faultHit(Fault::Map)) return mapFault();
    return rc;
}

// Moves the file pointer to the wanted length and then makes that position the end of the file,
// cutting or extending it. Windows refuses to cut away a part that is still mapped, so views and
// mappings should be closed first.
int mapSetFileLength(MapHandle file, std::uint64_t length) {
    if (faultHit(Fault::Map)) return mapFault();
    LONG high = static_cast<LONG>(length >> 32);
    DWORD low = SetFilePointer(win32Of(file), static_cast<LONG>(length & 0xffffffffu), &high,
                               FILE_BEGIN);
    // INVALID_SET_FILE_POINTER is 0xFFFFFFFF, which is also a valid low half, for example of the
    // length 0x1FFFFFFFF. The error code is what tells a failure from such a position.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return lastCode();
    return SetEndOfFile(win32Of(file)) ? 0 : lastCode();
}

int mapCloseHandle(MapHandle handle) {
    // No handle counts as closed, so cleanup code may call this for a file or mapping that was not
    // opened.
    if (handle == kNoMapHandle) return 0;
    int rc = 0;
    if (!CloseHandle(win32Of(handle))) {
        rc = lastCode();
        CloseHandle(win32Of(handle));   // a second try, as the release asks
    }
    if (faultHit(Fault::Map)) return mapFault();
    return rc;
}

// Asks no fault point, unlike fileRemove, and returns the system's code instead of -1.
int mapDeleteFile(const char *name) {
    return DeleteFileA(name) ? 0 : lastCode();
}

// Meaningful directly after a failed call, before another system call replaces the code. After an
// injected failure it gives ERROR_GEN_FAILURE.
int systemLastError() {
    return static_cast<int>(GetLastError());
}

void systemErrorText(int code, char *buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    char *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // text, hence the cast of a pointer to a pointer and the LocalFree below. IGNORE_INSERTS is
    // needed because no arguments are passed for placeholders in a message.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code),
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<char *>(&text), 0, nullptr);
    if (n && text) std::snprintf(buffer, size, "%s", text);
    else std::snprintf(buffer, size, "System error %d", code);
    if (text) LocalFree(text);
}

bool isDiskFullError(int code) {
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

int diskFullErrorCode() {
    return ERROR_DISK_FULL;
}

// ---- threads that are measured -----------------------------------------------
bool threadPinToProcessor(unsigned index) {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return false;
    unsigned count = 0;
    // m &= m - 1 clears the lowest set bit, so the loop runs once per allowed processor. The mask
    // was checked to be nonzero, so the remainder below does not divide by 0.
    for (DWORD_PTR m = process; m; m &= m - 1) ++count;
    unsigned wanted = index % count;
    for (unsigned bit = 0; bit < sizeof(DWORD_PTR) * 8; ++bit) {
        const DWORD_PTR one = static_cast<DWORD_PTR>(1) << bit;
        // Bits outside the mask are skipped without counting down. With the mask 1011 and index 4,
        // count is 3 and wanted is 1: bit 0 lowers wanted to 0, and bit 1 is chosen.
        if (!(process & one) || wanted-- > 0) continue;
        return SetThreadAffinityMask(GetCurrentThread(), one) != 0;
    }
    return false;
}

// ---- file identity, permissions and links of saved files ---------------------
namespace {
bool handleIdentity(HANDLE handle, FileIdentity *out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!out || handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return false;
    out->device = info.dwVolumeSerialNumber;
    // Volume serial number and file index together identify a file on Windows, which is what
    // sameFile compares. The index comes in halves: high 1 and low 2 give 0x100000002.
    out->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // A reparse point is reported as a link and as neither directory nor regular file, even when
    // it also carries the directory attribute.
    out->link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out->directory = !out->link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out->regular = !out->link && !out->directory;
    out->permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444u : kPermAllReadWrite;
    return true;
}
}  // namespace

bool sameFile(const FileIdentity &a, const FileIdentity &b) {
    return a.device == b.device && a.inode == b.inode;
}

// Describes the name itself: FILE_FLAG_OPEN_REPARSE_POINT keeps the system from following a link
// to its target, and FILE_FLAG_BACKUP_SEMANTICS is required to open a directory at all.
bool pathIdentity(const char *path, FileIdentity *out) {
    if (!path || !out) return false;
    // No access asked for: the query opens nothing for reading or writing
    // and does not stand in the way of a rename by anyone.
    HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = handleIdentity(handle, out);
    CloseHandle(handle);
    return ok;
}

bool streamIdentity(std::FILE *stream, FileIdentity *out) {
    if (!stream) return false;
    intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle != -1 && handleIdentity(reinterpret_cast<HANDLE>(handle), out);
}

bool mapFileIdentity(MapHandle file, FileIdentity *out) {
    return file != kNoMapHandle && handleIdentity(win32Of(file), out);
}

// Windows files carry no permission bits: a saved file gets the access of
// its folder, as every file made there does.
int streamSetPermissions(std::FILE *stream, unsigned) {
    return stream ? 0 : -1;
}

int mapSetPermissions(MapHandle file, unsigned) {
    return file == kNoMapHandle ? -1 : 0;
}

unsigned newFilePermissions() {
    return kPermAllReadWrite;
}

// No link is followed on Windows: a reparse point of any kind is Foreign, and the output buffer
// stays untouched. A path whose attributes cannot be read, such as a missing file, counts as
// NotALink.
LinkTrust followOwnLink(const char *path, char *, std::size_t) {
    if (!path) return LinkTrust::Foreign;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return LinkTrust::NotALink;
    return LinkTrust::Foreign;
}

// Checking for the name and creating the file are one step for the system, so two processes cannot
// both succeed. When the name is taken, isExistsError recognizes the code returned here.
int mapCreateNewFile(const char *name, MapHandle *file) {
    *file = kNoMapHandle;
    if (faultHit(Fault::Map)) return mapFault();
    if (!name) return ERROR_INVALID_PARAMETER;
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastCode();
    *file = reinterpret_cast<MapHandle>(handle);
    return 0;
}

bool isExistsError(int code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

// ---- temporary files ----------------------------------------------------------
bool systemTempPath(char *out, std::size_t size) {
    if (!out || size == 0) return false;
    return lengthFits(GetTempPathA(static_cast<DWORD>(size), out), out, size);
}

char currentDrive() {
    int drive = _getdrive();
    // _getdrive counts from 1 for A, so 3 gives 'C'. It returns 0 when there is no current drive
    // letter, and then the result is the null character.
    return drive >= 1 && drive <= 26 ? static_cast<char>('A' + drive - 1) : '\0';
}


// ---- stack trace and exit -----------------------------------------------------
namespace {
void initSymbols() {
    if (state.symbolsTried) return;
    // Set before the attempt, so that a failure is not tried again on later traces.
    state.symbolsTried = true;
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    state.symbolsReady = SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
}

void moduleName(void *address, char *out, DWORD size) {
    out[0] = '\0';
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT means that no FreeLibrary is owed for the handle. An address outside all
    // modules leaves out empty, and the trace line then goes without a module name.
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

// Must not be inlined: both the return address taken below and the one skipped frame count on this
// function having a frame of its own. Returns the number of frames shown; line may be null, which
// just counts them.
__attribute__((noinline)) int stackTrace(StackLineFn line, void *context) {
    enum { maxFrames = 62 };   // the limit CaptureStackBackTrace accepts on old systems
    void *frames[maxFrames];
    // The walk follows the frame-pointer chain, which code built without
    // frame pointers breaks at once; the caller's own return address is
    // known in any case, so the trace always starts there.
    frames[0] = __builtin_return_address(0);
    USHORT n = 1 + CaptureStackBackTrace(1, maxFrames - 1, frames + 1, nullptr);   // skip this function
    // When the walk works, its first entry is the caller's address again. A, A, B, C with n = 4 is
    // then closed up to A, B, C with n = 3.
    if (n > 1 && frames[1] == frames[0]) {
        for (USHORT i = 1; i + 1 < n; ++i) frames[i] = frames[i + 1];
        --n;
    }
    initSymbols();
    HANDLE process = GetCurrentProcess();
    int width = static_cast<int>(sizeof(void *) * 2);
    // SYMBOL_INFO ends in the start of the name, so the extra 256 bytes hold the rest of it;
    // MaxNameLen limits the name to 255 characters.
    alignas(SYMBOL_INFO) char symbolBuffer[sizeof(SYMBOL_INFO) + 256];
    char text[1024];
    int shown = 0;
    for (USHORT i = 0; i < n && frames[i]; ++i) {   // a null return address ends the chain
        DWORD64 address = reinterpret_cast<std::uintptr_t>(frames[i]);
        unsigned long printed = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(frames[i]));
        char module[MAX_PATH + 1];
        moduleName(frames[i], module, sizeof module);
        // snprintf returns the length the full text would have had, so len can pass the end of
        // text once something is cut. Each append below therefore checks len first, as the
        // remaining size would otherwise wrap around to a huge value.
        int len = std::snprintf(text, sizeof text, "#%u 0x%0*lx", static_cast<unsigned>(i), width,
                                printed);
        if (state.symbolsReady) {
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
        // The same buffer is used for the next frame, so the callback has to copy a line it wants
        // to keep.
        if (line) line(text, context);
        ++shown;
    }
    return shown;
}

// ---- child processes (reliability tests) --------------------------------------
ProcessHandle processStart(const char *const *argv) {
    intptr_t handle = _spawnv(_P_NOWAIT, argv[0], argv);
    return handle == -1 || handle == 0 ? kNoProcess : static_cast<ProcessHandle>(handle);
}

int processKill(ProcessHandle process) {
    HANDLE handle = reinterpret_cast<HANDLE>(process);
    if (process == kNoProcess) return -1;
    // A process that has ended already refuses to be terminated; waiting
    // for it is all that is left to do.
    TerminateProcess(handle, 9);
    // TerminateProcess returns before the process is gone, so the wait is what ensures that it has
    // ended when this returns. The result is 0 as well for a process that had ended by itself.
    DWORD waited = WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    return waited == WAIT_OBJECT_0 ? 0 : -1;
}

int processWait(ProcessHandle process) {
    HANDLE handle = reinterpret_cast<HANDLE>(process);
    if (process == kNoProcess) return -1;
    DWORD code = 0;
    bool ended = WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0 &&
                 GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    // An exit code of 0xFFFFFFFF also becomes -1 and cannot be told from a failed wait.
    return ended ? static_cast<int>(code) : -1;
}

void *libraryOpenBesideModule(const char *fileName) {
    HMODULE self = nullptr;
    char path[1024];
    DWORD n = 0;
    // The address of this very function identifies the module it was linked into, which may be a
    // DLL rather than the program.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&libraryOpenBesideModule), &self))
        n = GetModuleFileNameA(self, path, sizeof path);
    char *slash = n > 0 && n < sizeof path ? std::strrchr(path, '\\') : nullptr;
    // The strict comparison leaves room for the terminator. For C:\app\core.dll, slash + 1 lies 7
    // characters in, so a name of up to 1016 characters fits, and "x.dll" gives C:\app\x.dll.
    if (slash && std::strlen(fileName) < sizeof path - static_cast<std::size_t>(slash + 1 - path)) {
        std::strcpy(slash + 1, fileName);
        // A file found here settles the matter: if it fails to load, null is returned and the
        // search below is not tried.
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
            // Its own imports, too, are looked for beside it first.
            HMODULE module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (!module) noteLibraryError("LoadLibraryExA failed");
            return reinterpret_cast<void *>(module);
        }
    }
    // The flags limit this search to the program's own directory and System32, leaving out the
    // current directory and PATH.
    HMODULE module = LoadLibraryExA(
        fileName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        char what[sizeof state.libraryErrorText];
        std::snprintf(what, sizeof what, "%s not found beside the library", fileName);
        noteLibraryError(what);
    }
    return reinterpret_cast<void *>(module);
}

}  // namespace plat
}  // namespace vexmks

#endif  // _WIN32
