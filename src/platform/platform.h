// platform.h - every operating-system service the library uses.
//
// The rest of the library never includes an OS header: it asks this seam for
// whole tasks (map a file, list a directory, show a message box, replace a
// file). posix.cpp and win32.cpp implement it; CMake builds one of them.
// faults.cpp holds the fault points that tests arm to make calls fail; they
// are inert unless a test arms them.
#ifndef VEXMKS_PLATFORM_H
#define VEXMKS_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vexmks {
namespace plat {

// ---- fault injection (shared by both implementations) -----------------------
// Each fault point counts its calls. A test arms a point to fail the n-th call
// from now (n = 1 is the next call), once or from then on, and disarms all
// points with faultReset. Nothing in the library arms them.
enum class Fault {
    Alloc,     // every heap allocation of the library
    Open,      // opening or creating a file
    Write,     // writing to a file
    Flush,     // flushing a stream's buffer
    Fsync,     // forcing a file's data to disk
    Close,     // closing a file
    Rename,    // replacing or renaming a file
    Remove,    // removing a file
    Map,       // mapping a file into memory
    Count
};
void faultArm(Fault point, long nth, bool fromThenOn = false);
void faultReset();
long faultCalls(Fault point);        // calls seen since the last faultReset
bool faultHit(Fault point);          // called by the seam: true = fail this call
// Allocation only: every request above this many bytes fails (0 = off).
void faultFailAllocAbove(std::size_t bytes);
bool faultAllocTooBig(std::size_t bytes);

// ---- heap (fault-injectable) --------------------------------------------------
void *heapAlloc(std::size_t bytes);
void *heapCalloc(std::size_t count, std::size_t bytes);
void *heapRealloc(void *block, std::size_t bytes);
void heapFree(void *block);
char *heapStrdup(const char *text);   // null text or failure: null

// ---- processes, dynamic libraries -----------------------------------------------
// Opens a shared library by file name; null when it cannot be loaded.
void *libraryOpen(const char *fileName);
void *librarySymbol(void *library, const char *name);
const char *libraryError();          // text of the last libraryOpen/Symbol failure
long processId();
// The full path of the running program, or "" when it cannot be found.
const char *executablePath();
// Runs a program (argv[0] is its path; argv ends with null) with this
// process's environment and waits for it. Returns its exit status, or -1
// when it could not be started or did not exit normally.
int runProgram(const char *const *argv);

// ---- messages and the console -------------------------------------------------
// The icon of a message box, chosen from the whole level word: exactly 1 is an
// error, 2 or 3 a warning, anything else (flag bits included, so 0x42 and
// 0x82 too) information.
enum class BoxIcon { Error, Warning, Information };
inline BoxIcon messageBoxIcon(int level) {
    if (level == 1) return BoxIcon::Error;
    if (level == 2 || level == 3) return BoxIcon::Warning;
    return BoxIcon::Information;
}
// Shows a task-modal message box with no owner (Windows) or its stand-in
// (POSIX: the caption and text go to syslog). A capture hook replaces the
// real box in tests.
using MessageBoxHook = void (*)(const char *caption, const char *text, int level, BoxIcon icon);
void showMessageBox(const char *caption, const char *text, int level);
void setMessageBoxHook(MessageBoxHook hook);   // null restores the real box
// Whether the standard streams have a descriptor; false in a process
// without a console (or with the stream closed).
bool stderrHasDescriptor();
bool stdoutHasDescriptor();
// Tests pretend a stream is attached (1) or detached (0); -1 asks the system.
void setStreamsAttachedForTests(int stderrAttached, int stdoutAttached);

// ---- process environment ------------------------------------------------------
// Sets (value non-null) or removes (value null) a process environment variable.
bool setProcessEnv(const char *name, const char *value);
// The list separator of PATH: ':' on POSIX, ';' on Windows.
char pathListSeparator();
// The process environment: a null-terminated array of "NAME=value" texts,
// the block that getenv reads; null when the process has none. It belongs
// to the run-time library and is valid until the environment next changes.
char **processEnvironment();
// Brings the run-time library's copy of the environment (what getenv and
// processEnvironment read) up to date with the process's own block. On
// Windows a host may set variables with SetEnvironmentVariableA, which only
// the block sees; on POSIX the two are one and this does nothing.
void syncProcessEnvironment();

// ---- files and directories (paths, tests, listing) ----------------------------------------------------
// True where paths follow Windows rules: network paths (\\host\share) are
// queried by their attributes, names compare ignoring case, and full paths
// come from the system.
#if defined(_WIN32)
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif
// What fileAccess tests: existence alone, or write and/or read access
// (the classic bit values, combinable).
enum : int { kAccessExists = 0, kAccessWrite = 2, kAccessRead = 4 };
// True when the access asked for is allowed.
bool fileAccess(const char *path, int mode);
// The bits of a mode from fileMode, in the classic layout on both systems.
constexpr unsigned kModeTypeMask = 0xF000u;      // the file-type field
constexpr unsigned kModeFifo = 0x1000u;
constexpr unsigned kModeCharDevice = 0x2000u;
constexpr unsigned kModeDirectory = 0x4000u;
constexpr unsigned kModeBlockDevice = 0x6000u;
constexpr unsigned kModeRegular = 0x8000u;
constexpr unsigned kModeSocket = 0xC000u;
constexpr unsigned kModeOwnerExecute = 0x40u;
// File status: the type (mode & kModeTypeMask) and permission bits of
// path, a final link followed. False when the path cannot be queried.
bool fileMode(const char *path, unsigned *mode);
// The attribute bits fileAttributes gives (those of Windows).
constexpr unsigned long kAttributeReadOnly = 0x1u;
constexpr unsigned long kAttributeDirectory = 0x10u;
// The attribute bits of a path: on Windows the system's own (a network
// share's root answers here where fileMode cannot), on POSIX worked out from
// the status (directory) and write access (read-only). False when the path
// cannot be queried.
bool fileAttributes(const char *path, unsigned long *attributes);
// The process's current directory into out (size bytes, system separators).
// False when it cannot be read or does not fit.
bool currentDirectory(char *out, std::size_t size);
bool changeDirectory(const char *path);
// The absolute form of path into out (size bytes, at most kFullPathMax):
// the system's call on Windows, the same folding done as text on POSIX
// (nothing needs to exist, no link is followed). False when it fails or does
// not fit.
constexpr std::size_t kFullPathMax = 1024;
bool fullPath(const char *path, char *out, std::size_t size);
// Creates one directory level. False when it cannot be created.
bool makeDirectory(const char *path);
// Lists a directory and calls onEntry with each entry name ("." and ".."
// included), in the system's order; choosing among them is the caller's.
// directory is empty or ends in a separator. False when the listing cannot
// start.
using DirEntryFn = void (*)(const char *name, void *context);
bool listDirectory(const char *directory, DirEntryFn onEntry, void *context);


// ---- file I/O: open, write, flush, sync, replace -----------------------------
// Every stream and descriptor opened here is kept from child processes
// (FD_CLOEXEC on POSIX, the inherit flag cleared on Windows). Calls that fail
// leave the system's error code for systemLastError(); a call failed by its
// fault point reports a generic I/O error.

// Opens a C stream on path with a standard stream mode ("r", "w+", "ab",
// ...). Null on failure (Fault::Open).
std::FILE *fileOpenStream(const char *path, const char *mode);
// Creates path as a new file, readable and writable by its owner only, and
// opens a stream on it with mode (a writing mode: "w", "w+", "a", "a+", with
// or without "b"). Anything already under that name, a file or a link, is
// never followed or overwritten: the call fails and sets *existed. Null on
// failure (Fault::Open).
std::FILE *fileCreateStream(const char *path, const char *mode, bool *existed);
// Opens the destination of a binary copy: created with owner read and write
// when missing, then truncated, or positioned at its end with append. Null
// on failure (Fault::Open).
std::FILE *fileOpenCopyTarget(const char *path, bool append);
// Reads up to bytes: the count read, 0 at the end, -1 on an error.
long streamRead(std::FILE *stream, void *buffer, std::size_t bytes);
// Writes bytes: the count written, fewer on an error (Fault::Write).
std::size_t streamWrite(std::FILE *stream, const void *buffer, std::size_t bytes);
// Makes what was written through the stream durable: fails when a write
// already failed (the stream's error indicator), then flushes the buffer
// (Fault::Flush) and forces the file's data to disk (fsync /
// FlushFileBuffers; Fault::Fsync). 0, or -1.
int streamSync(std::FILE *stream);
// Closes a stream: 0, or EOF (the stream is closed all the same; Fault::Close).
int streamClose(std::FILE *stream);
// Closes a descriptor: 0, or -1 (Fault::Close).
int descriptorClose(int descriptor);
// Forces a closed file's data to disk by its name: 0, or -1 (Fault::Fsync).
int fileSync(const char *path);
// Removes a file: 0, or -1 (Fault::Remove).
int fileRemove(const char *path);
// Replaces to by from in one step where the system can: rename over the
// target on POSIX, followed by an fsync of the directory; on the NT family
// MoveFileExA with REPLACE_EXISTING and WRITE_THROUGH, retried a few times
// with a short back-off while another process holds the file (a sharing or
// lock violation). *moved tells whether from now stands under the name to
// (also when a later step failed). 0, or the system's error code
// (Fault::Rename for the move, Fault::Fsync for the directory).
int fileReplace(const char *from, const char *to, bool *moved);
// Moves from to to, failing when to exists (MoveFileA on Windows). 0, or the
// system's error code (Fault::Rename).
int fileMove(const char *from, const char *to);

// The Windows family: 1 old consumer (GetVersionExA platform 0 or 1), 0 NT,
// 3 not Windows.
int platformFamily();

// ---- mapped files -------------------------------------------------------------
// Mapping a file takes several steps, one call each, so that the caller can
// trace and report every step as it happens. Handles are opaque; kNoMapHandle
// is the invalid handle. Every call returns 0 or the system's error code
// (errno on POSIX, GetLastError on Windows), and every call except
// mapSystemPageSize, mapFileSize, mapDeleteFile and the error texts is one
// call of Fault::Map: when that point hits, the call fails with the code set
// by mapFaultSetError (a generic I/O error by default). Release steps hit by
// the fault still release what they hold, so an injected failure leaks nothing.
using MapHandle = std::uintptr_t;
constexpr MapHandle kNoMapHandle = ~static_cast<MapHandle>(0);

std::size_t mapSystemPageSize();
// The file's length in bytes (stat), -1 when it cannot be had.
std::int64_t mapFileSize(const char *name);
// Opens name for a mapping. Writable: read and write, created when missing,
// emptied when it exists, sequential access. Read-only: the file must exist.
// Both share read, write and delete with other processes, and neither is
// inherited by child processes.
int mapOpenFile(const char *name, bool writable, MapHandle *file);
// Creates the mapping object of length bytes (length 0 fails: an empty
// mapping cannot be created). A writable mapping extends the file to length
// and reserves its blocks now, so that a full disk fails this step instead of
// faulting later on a write through the view.
int mapCreate(MapHandle file, bool writable, std::uint64_t length, MapHandle *mapping);
// Maps a view from offset 0; viewLength 0 maps the whole mapping of
// mappingLength bytes (which then must fit the address space).
int mapView(MapHandle mapping, bool writable, std::uint64_t mappingLength,
            std::size_t viewLength, void **view);
int mapFlushView(void *view, std::size_t viewLength);
int mapUnmapView(void *view, std::size_t viewLength);
int mapFlushFile(MapHandle file);
// Sets the file's end at length bytes from its start.
int mapSetFileLength(MapHandle file, std::uint64_t length);
int mapCloseHandle(MapHandle handle);
int mapDeleteFile(const char *name);
// The calling thread's last system error (errno / GetLastError).
int systemLastError();
// The system's text for an error code (strerror / FormatMessageA), cut to
// fit the buffer.
void systemErrorText(int code, char *buffer, std::size_t size);
// True for the codes that mean "disk full" (ENOSPC, EDQUOT; ERROR_DISK_FULL,
// ERROR_HANDLE_DISK_FULL).
bool isDiskFullError(int code);
// The code of "disk full" on this system, for tests that inject it.
int diskFullErrorCode();
// The code that an injected Fault::Map failure reports; 0 restores the
// default (a generic I/O error).
void mapFaultSetError(int code);

// ---- file identity, permissions and links of saved files ---------------------
// Permission bits in the POSIX layout; Windows has none of its own, and the
// calls below that set them do nothing there.
constexpr unsigned kPermOwnerReadWrite = 0600;   // what a fresh private file gets
constexpr unsigned kPermAllReadWrite = 0666;     // a new file before the umask
constexpr unsigned kPermBits = 07777;            // every permission bit of a mode
// Which file a name or a handle stands for. device + inode are the volume
// serial number and the file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool regular = false;       // a plain file (not a directory, device, link)
    bool directory = false;
    bool link = false;          // the name itself is a symbolic link / reparse point
    unsigned permissions = 0;   // kPermBits of the file's mode
};
// True when both stand for the same file.
bool sameFile(const FileIdentity &a, const FileIdentity &b);
// The identity of the name itself: a final link is described, not followed
// (lstat; on Windows opened with FILE_FLAG_OPEN_REPARSE_POINT). False when
// nothing is there.
bool pathIdentity(const char *path, FileIdentity *out);
// The identity of the file an open stream or mapping handle writes to.
bool streamIdentity(std::FILE *stream, FileIdentity *out);
bool mapFileIdentity(MapHandle file, FileIdentity *out);
// Sets the permission bits of the open file itself (fchmod), whatever has
// happened to its name meanwhile. 0, or -1.
int streamSetPermissions(std::FILE *stream, unsigned permissions);
int mapSetPermissions(MapHandle file, unsigned permissions);
// The bits a file created now would get: kPermAllReadWrite less the umask.
unsigned newFilePermissions();
// Follows a symbolic link at path only where its owner is the saving user
// or the owner of the folder that holds it; each link of a chain must pass.
// NotALink: path is no link (or missing). Own: out (size bytes) receives
// the name the chain ends in, which may not exist yet. Foreign: a link of
// the chain belongs to someone else, or the chain is too long to be real.
// On Windows every reparse point counts as foreign (its owner is not
// checked here).
enum class LinkTrust { NotALink, Own, Foreign };
LinkTrust followOwnLink(const char *path, char *out, std::size_t size);
// Creates name as a new file for a writable mapping, owner-only, never
// opening what is already there (a file or a link): the system's "exists"
// code then (isExistsError). One call of Fault::Map, as mapOpenFile.
int mapCreateNewFile(const char *name, MapHandle *file);
// True for the codes that mean "the name is taken" (EEXIST; ERROR_FILE_EXISTS,
// ERROR_ALREADY_EXISTS).
bool isExistsError(int code);

// ---- temporary files ----------------------------------------------------------
// The system's temporary directory into out (size bytes): Windows
// GetTempPathA; POSIX TMPDIR, else "/tmp/". False when it is empty or does
// not fit.
bool systemTempPath(char *out, std::size_t size);
// The letter of the current drive, or '\0' where there are no drives.
char currentDrive();


// ---- stack trace and exit -----------------------------------------------------
// Captures the call stack of the calling thread and hands one formatted text
// per frame, innermost first, to line (the seam's own frames left out). A
// frame without symbols is shown by its address. Returns the frame count.
using StackLineFn = void (*)(const char *text, void *context);
int stackTrace(StackLineFn line, void *context);

// ---- child processes (reliability tests) --------------------------------------
// The crash test starts a child that saves files, ends it at a random
// moment as a power cut would (no clean-up runs in it), and then inspects
// what it left. Handles are opaque; kNoProcess is the invalid one.
using ProcessHandle = std::uintptr_t;
constexpr ProcessHandle kNoProcess = 0;
// Starts a program (argv as for runProgram) without waiting for it.
// kNoProcess when it could not be started.
ProcessHandle processStart(const char *const *argv);
// Ends the program at once (SIGKILL / TerminateProcess) and waits for it;
// the handle is then released. 0, or -1.
int processKill(ProcessHandle process);
// Waits for the program to end and releases the handle. Its exit status,
// or -1 when it did not exit normally.
int processWait(ProcessHandle process);

#if defined(_WIN32)
// Loads fileName from the folder of the module (DLL or program) that holds
// this code, by its full path. Only when no such file is there, the
// program's folder and the system folder are tried; the current directory
// and PATH never are. Null when nothing loads (libraryError says why).
void *libraryOpenBesideModule(const char *fileName);
#endif

// ---- threads that are measured -----------------------------------------------
// Keeps the calling thread on one processor: the index-th of those the
// process may run on, counted round. Threads timed together then run on
// distinct processors and are not moved between them mid-run, which on a
// virtual machine changes a figure more than the code measured does.
// False when the system refuses.
bool threadPinToProcessor(unsigned index);

// Arms point to fail count calls in a row, from the nth call from now (n = 1
// is the next call); later calls succeed again. A run of three defeats the
// allocator's second try (a first failure, the smaller reserve, the retry)
// without failing everything after it.
void faultArmRun(Fault point, long nth, long count);

}  // namespace plat
}  // namespace vexmks

#endif
