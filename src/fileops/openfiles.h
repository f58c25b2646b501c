// openfiles.h - where every handle handed out by fopsOpen / fopsMapOpen is
// kept until it is closed, and what a close does with a protected write.
//
// Contract of a close: a handle whose writes, flush or release all worked
// has its temporary file moved over the target, which then holds the new
// content in full; any failure leaves the target exactly as it was and is
// returned. A save is never reported done unless the new content is on disk
// under the target's name.
#ifndef VEXMKS_FILEOPS_OPENFILES_H
#define VEXMKS_FILEOPS_OPENFILES_H

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vexmks {

// Kinds of a slot.
enum : int {
    FOPS_KIND_STREAM = 0,
    FOPS_KIND_DESCRIPTOR = 1,
    FOPS_KIND_MAPPED = 2,
    FOPS_KIND_FREE = 3
};

// One slot of the table; handle 0 marks a free slot.
struct OpenFileSlot {
    std::uintptr_t handle;   // the stream, the descriptor or the view address
    char *path;              // heap copy of the path the caller asked for (the target)
    char *tempPath;          // heap copy of the name really opened, or null
    int kind;                // FOPS_KIND_*
    int modeFlags;           // mode flags of the open
    plat::FileIdentity tempIdentity;   // the temporary file as created
    int identityKnown;       // 1 when tempIdentity was taken at the open
};

// Slots the table starts with and grows by.
constexpr int kOpenFileSlotStep = 64;

// Records an open file in the first free slot, growing the table by 64 slots
// when none is free. openedName is kept only when given and different from
// path. Returns 0, or -1 when the table cannot be allocated (nothing is
// recorded then, and the file will never be committed). With dbg_zrsstack
// set, prints "STACK <slot> <handle> <path> <kind>".
int fopsPush(const char *path, const char *openedName, std::uintptr_t handle, int kind,
             int modeFlags);

// Takes the identity of the temporary file that handle (a stream or view
// just entered with fopsPush) writes to; the commit then replaces the
// target only while the temporary name still stands for that very file.
// 0, or -1 when it cannot be taken (the commit then checks only that the
// name holds a plain file).
int fopsNoteTempIdentity(std::uintptr_t handle);

// Frees the first slot holding handle (after tracing "UNSTACK ..."); a handle
// not in the table does nothing.
void fopsPop(std::uintptr_t handle);

// The target path recorded for handle, or null when it is not in the table.
// kindOut and flagsOut (optional) receive the slot's kind and mode flags.
const char *fopsFindOpen(std::uintptr_t handle, int *kindOut, int *flagsOut);

// The temporary file recorded for handle, or null.
const char *fopsTempOf(std::uintptr_t handle);

// fopsCloseEntry for a stream; null is a no-op giving 0. The result is 0,
// the value the close failed with, or what the replace failed with.
int fopsClose(std::FILE *stream);

// The same for a descriptor entry; -1 gives 0.
int fopsCloseDescriptor(int descriptor);

// Releases a view opened by fopsMapOpen (cutting the file to finalLength)
// and commits it; abandon 1 discards what was written. Returns 0 or -1.
int fopsMapClose(void *view, std::size_t finalLength, int abandon);

// The common close: closes handle by kind (for a mapped view, status is the
// result of the release), commits, frees the slot. Returns the commit's
// result.
int fopsCloseEntry(int kind, std::uintptr_t handle, int abandon, int status);

// The commit step after a close. A nonzero status deletes the temporary file
// and is returned (the target is untouched). Otherwise the temporary file
// replaces the target (unless abandon), or, with abandon and no temporary
// file, the target itself is removed. A replace that fails with the target
// already gone keeps the temporary file, which then holds the only copy of
// the new content, and returns the failure.
int fopsCommit(std::uintptr_t handle, const char *target, int abandon, int status);

// Moves from over to: 0, or a nonzero error (a system error code, or a
// result of fopsCopyFile when the move had to fall back to copying). The
// same path in another spelling does nothing and gives 0.
int fopsReplace(const char *from, const char *to);

// Copies from to to in binary (to created with owner read/write when
// missing, truncated, or appended to with append). Returns 0; -1 for a read
// or write error (reported with perror); -2 when from cannot be opened; -3
// when to cannot be opened.
int fopsCopyFile(const char *from, const char *to, int append);

// Copies the file from into the open stream out (its current position).
// 0; -1 for a read or write error (reported with perror); -2 when from
// cannot be opened.
int fopsCopyInto(const char *from, std::FILE *out);

// Makes to a backup of from: moved there (keepSource 0) or copied (1). The
// backup never writes through a link or into a file it did not create: a
// move renames over the name; a copy goes to a temporary file created
// exclusively beside to, gets from's permission bits through its own
// descriptor, and is renamed over to once complete. A from that is a
// folder, a device or someone else's link is left alone. 0 (also when from
// is missing), or -1.
int fopsBackUp(const char *from, const char *to, int keepSource);

// True when a protected write can be committed: the catalogue has the
// TEMP entry through which temporary names resolve.
bool fopsCanCommit();

// 1 on the old consumer Windows family, 0 on the NT family, 3 otherwise.
int fopsPlatformFamily();

// The exit sweep: closes and commits every stream and descriptor still
// open, in slot order; mapped views are left alone. Returns 1.
int fopsCloseAll();

// fopsCloseAll in the shape of an exit handler (the catalogue registers this
// one at priority 96).
void fopsCloseAllAtExit(int status);

// For tests and traces: the slot index that holds handle (-1 when none) and
// the number of slots the table has (0 before the first entry).
int fopsSlotIndex(std::uintptr_t handle);
int fopsSlotCount();

// Tests only: makes fopsPlatformFamily answer family (a negative value
// restores the real answer), so that the replace of the old consumer family
// can be tried anywhere.
void fopsSetPlatformFamilyForTests(int family);

// Tests only: forgets the table (slots are dropped without closing
// anything) and the trace switch, as at load.
void fopsOpenFilesResetForTests();

}  // namespace vexmks

#endif
