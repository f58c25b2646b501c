// openfiles.cpp - the table of files opened by type, closing, and the safe
// commit of protected writes.
//
// A protected write goes to a temporary file beside the target. Nothing
// the user saves may be lost on the way: the temporary file's content is on
// disk before it replaces the target, the replace is one atomic step where
// the system offers one, and a temporary file that holds the only copy of
// the new content is never deleted.
#include "fileops/openfiles.h"

#include "core/keytable.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/mapped.h"
#include "fileops/open.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vexmks {

namespace {

// Fresh names tried for the copy of a backup before it gives up.
constexpr int kCopyNameAttempts = 100;

struct OpenFilesState {
    OpenFileSlot *slots = nullptr;
    int count = 0;          // slots allocated
    int lastFilled = -1;    // the slot filled last, while no removal came after it
    int trace = 0;          // copy of "dbg_zrsstack has a value"
    bool watching = false;  // the trace hook is attached
    int familyForTests = -1;  // >= 0: the answer of fopsPlatformFamily
} state;

int traceHook(const char *, int on) {
    state.trace = on;
    return 0;
}

void traceSlot(const char *word, int index) {
    if (!state.trace) return;
    const OpenFileSlot &slot = state.slots[index];
    std::printf("%s %d %" PRIxPTR " %s %d\n", word, index, slot.handle,
                slot.path ? slot.path : "MAP", slot.kind);
    std::fflush(stdout);
}

void clearSlot(OpenFileSlot &slot) {
    slot.handle = 0;
    slot.path = nullptr;
    slot.tempPath = nullptr;
    slot.kind = FOPS_KIND_FREE;
    slot.modeFlags = 0;
    slot.tempIdentity = plat::FileIdentity();
    slot.identityKnown = 0;
}

int findSlot(std::uintptr_t handle) {
    if (handle == 0 || !state.slots) return -1;
    if (state.lastFilled >= 0 && state.slots[state.lastFilled].handle == handle)
        return state.lastFilled;
    for (int i = 0; i < state.count; ++i)
        if (state.slots[i].handle == handle) return i;
    return -1;
}

// A free slot, growing the table by one step when none is left. The new
// block is taken before the old one is given up, so a failed growth leaves
// the table as it was. -1 when memory runs out.
int freeSlot() {
    for (int i = 0; i < state.count; ++i)
        if (state.slots[i].handle == 0) return i;
    int grown = state.count + kOpenFileSlotStep;
    void *block = plat::heapRealloc(state.slots, sizeof(OpenFileSlot) * grown);
    if (!block) return -1;
    state.slots = static_cast<OpenFileSlot *>(block);
    for (int i = state.count; i < grown; ++i) clearSlot(state.slots[i]);
    int first = state.count;
    state.count = grown;
    return first;
}

// ---- the temporary-name registry ---------------------------------------------
// The registry deletes, at exit, every temporary file it still holds. Its
// clean-up runs before the exit sweep of this table, so a protected write
// that the sweep is going to commit must not be in it; and a temporary file
// kept as the only copy of new content must never be deleted by it.

void registryForget(const char *name) {
    KeyTable *registry = tempRegistry();
    if (!registry || !name) return;
    tblRemove(name, registry);
    char fileName[kPathMax];
    pathSplit(name, nullptr, nullptr, fileName, nullptr);
    if (fileName[0] && std::strcmp(fileName, name) != 0) tblRemove(fileName, registry);
}

void registryAdd(const char *name) {
    KeyTable *registry = tempRegistry();
    if (registry && name && !tblFind(name, registry)) tblInsert(name, nullptr, registry);
}

// A commit can only recognise a temporary file through the catalogue's TEMP
// entry (fopsCanRead resolves it as that type).
bool commitPossible() {
    return fopsCatalogue() && fopsLookup(fopsCatalogue(), nullptr, "TEMP") == 0;
}

// Deletes a temporary file that is no longer wanted and forgets its name.
// A file that cannot be removed now stays registered, so that the exit
// clean-up tries again.
void deleteTemp(const char *temp) {
    if (!temp) return;
    if (pathExists(temp) && plat::fileRemove(temp) != 0 && pathExists(temp)) {
        registryAdd(temp);
        return;
    }
    registryForget(temp);
}

// Keeps a temporary file that holds the only copy of new content: it stays
// on disk for the user, and the exit clean-up leaves it alone.
void keepTemp(const char *temp) {
    registryForget(temp);
}

// The replace behind fopsReplace. *targetLost is set when the failure came
// after the target's old content was gone (removed, or overwritten in part
// by a failed copy); *renamed when the source itself now stands under the
// target's name (rather than a copy of it).
int copyVerified(const OpenFileSlot &slot, const char *to);

int replaceFile(const char *from, const char *to, bool *targetLost, bool *renamed,
                const OpenFileSlot *slot = nullptr) {
    *targetLost = false;
    *renamed = false;
    if (!from || !to) return -1;
    if (pathSame(from, to)) return 0;
    if (fopsPlatformFamily() == 1) {
        // The old consumer family has no atomic replace: move, and when the
        // target is in the way, remove it and move again.
        int rc = plat::fileMove(from, to);
        if (rc == 0) {
            *renamed = true;
            return 0;
        }
        if (!pathIsReadable(to)) return rc;
        if (plat::fileRemove(to) != 0) return plat::systemLastError();
        rc = plat::fileMove(from, to);
        if (rc != 0) *targetLost = true;
        else *renamed = true;
        return rc;
    }
    bool moved = false;
    int rc = plat::fileReplace(from, to, &moved);
    *renamed = moved;
    if (rc == 0 || moved) return rc;
    // The system refused the rename (another device, a directory that cannot
    // be written while the target can): copy over the target in place. A
    // protected write copies only from the very file it created.
    rc = slot ? copyVerified(*slot, to) : fopsCopyFile(from, to, 0);
    if (rc == -1) *targetLost = true;
    return rc;
}

bool onlyReads(int modeFlags) {
    return (modeFlags & FOPS_MODE_READ) && !(modeFlags & (FOPS_MODE_WRITE | FOPS_MODE_APPEND));
}

// The permission bits a saved file ends with: those of the file it
// replaces, or those of any new file when there is none yet.
unsigned finalPermissions(const char *target) {
    plat::FileIdentity old;
    if (target && plat::pathIdentity(target, &old) && old.regular) return old.permissions;
    return plat::newFilePermissions();
}

// True while the name of a slot's temporary file still stands for the file
// the open created: a plain file, no link, the same device and inode.
bool tempStillOurs(const OpenFileSlot &slot) {
    plat::FileIdentity now;
    if (!slot.tempPath || !plat::pathIdentity(slot.tempPath, &now)) return false;
    if (now.link || !now.regular) return false;
    return !slot.identityKnown || plat::sameFile(now, slot.tempIdentity);
}

// The file the slot created now stands under the target's name.
bool targetIsOurs(const OpenFileSlot &slot) {
    plat::FileIdentity now;
    if (!slot.path || !plat::pathIdentity(slot.path, &now)) return false;
    return now.regular && (!slot.identityKnown || plat::sameFile(now, slot.tempIdentity));
}

// Copies what is left of in to out in blocks; fromName and toName name the
// files in the error report. 0, or -1 after a read or write error.
int copyBlocks(std::FILE *in, std::FILE *out, const char *fromName, const char *toName) {
    char block[1024];
    for (;;) {
        long n = plat::streamRead(in, block, sizeof block);
        if (n == 0) return 0;
        if (n < 0) {
            std::perror(fromName);
            return -1;
        }
        if (plat::streamWrite(out, block, static_cast<std::size_t>(n)) < static_cast<std::size_t>(n)) {
            std::perror(toName);
            return -1;
        }
    }
}

// fopsCopyFile from a slot's temporary file, read through a stream that
// is checked to be the file the open created (-2 when it is not).
int copyVerified(const OpenFileSlot &slot, const char *to) {
    std::FILE *in = plat::fileOpenStream(slot.tempPath, "rb");
    if (!in) return -2;
    plat::FileIdentity opened;
    if (!plat::streamIdentity(in, &opened) || !opened.regular ||
        (slot.identityKnown && !plat::sameFile(opened, slot.tempIdentity))) {
        plat::streamClose(in);
        return -2;
    }
    std::FILE *out = plat::fileOpenCopyTarget(to, false);
    if (!out) {
        plat::streamClose(in);
        return -3;
    }
    int rc = copyBlocks(in, out, slot.tempPath, to);
    if (rc == 0 && plat::streamSync(out) != 0) rc = -1;
    if (plat::streamClose(out) != 0) rc = -1;
    plat::streamClose(in);
    return rc;
}

// A copy of from under the name to, made without ever writing through what
// may lie under to: the copy is written to a temporary file created
// exclusively beside to, gets from's permission bits through its own
// descriptor, and is renamed over to when complete, so that a planted link
// is replaced rather than followed and a copy cut short never stands under
// the backup's name.
int copyToNewFile(const char *from, const char *to) {
    char dir[kPathMax];
    pathSplit(to, dir, nullptr, nullptr, nullptr);
    std::FILE *out = nullptr;
    char *name = nullptr;
    for (int attempt = 0; attempt < kCopyNameAttempts && !out; ++attempt) {
        plat::heapFree(name);
        if (!(name = tempMakeName(dir))) return -1;
        bool existed = false;
        out = plat::fileCreateStream(name, "wb", &existed);
        if (!out) registryForget(name);
        if (!out && !existed) break;
    }
    if (!out) {
        plat::heapFree(name);
        return -1;
    }
    std::FILE *in = plat::fileOpenStream(from, "rb");
    int rc = in ? copyBlocks(in, out, from, name) : -1;
    plat::FileIdentity model;
    if (rc == 0 && plat::streamIdentity(in, &model) &&
        plat::streamSetPermissions(out, model.permissions) != 0)
        rc = -1;
    if (rc == 0 && plat::streamSync(out) != 0) rc = -1;
    if (plat::streamClose(out) != 0) rc = -1;
    if (in) plat::streamClose(in);
    bool moved = false;
    if (rc == 0 && plat::fileReplace(name, to, &moved) != 0 && !moved) rc = -1;
    if (!moved) plat::fileRemove(name);
    registryForget(name);
    plat::heapFree(name);
    return rc;
}

}  // namespace

int fopsPush(const char *path, const char *openedName, std::uintptr_t handle, int kind,
             int modeFlags) {
    if (!state.watching) {
        state.watching = true;
        envWatchVar("dbg_zrsstack", traceHook, 3);
    }
    if (handle == 0) return -1;
    int index = freeSlot();
    if (index < 0) return -1;
    char *pathCopy = nullptr, *tempCopy = nullptr;
    if (path && !(pathCopy = plat::heapStrdup(path))) return -1;
    if (openedName && (!path || std::strcmp(openedName, path) != 0) &&
        !(tempCopy = plat::heapStrdup(openedName))) {
        plat::heapFree(pathCopy);
        return -1;
    }
    OpenFileSlot &slot = state.slots[index];
    slot.handle = handle;
    slot.path = pathCopy;
    slot.tempPath = tempCopy;
    slot.kind = kind;
    slot.modeFlags = modeFlags;
    // From now on the table, not the temporary-name registry, disposes of
    // the temporary file: the commit replaces the target with it or deletes
    // it, also in the exit sweep.
    if (tempCopy && commitPossible()) registryForget(tempCopy);
    traceSlot("STACK", index);
    state.lastFilled = index;
    return 0;
}

int fopsNoteTempIdentity(std::uintptr_t handle) {
    int index = findSlot(handle);
    if (index < 0 || !state.slots[index].tempPath) return -1;
    OpenFileSlot &slot = state.slots[index];
    bool known = false;
    if (slot.kind == FOPS_KIND_STREAM)
        known = plat::streamIdentity(reinterpret_cast<std::FILE *>(handle), &slot.tempIdentity);
    else if (slot.kind == FOPS_KIND_MAPPED)
        known = plat::mapFileIdentity(dbioFileHandle(reinterpret_cast<void *>(handle)),
                                      &slot.tempIdentity);
    slot.identityKnown = known ? 1 : 0;
    return known ? 0 : -1;
}

void fopsPop(std::uintptr_t handle) {
    int index = -1;
    if (handle != 0)
        for (int i = 0; i < state.count; ++i)
            if (state.slots[i].handle == handle) {
                index = i;
                break;
            }
    state.lastFilled = -1;
    if (index < 0) return;
    traceSlot("UNSTACK", index);
    OpenFileSlot &slot = state.slots[index];
    plat::heapFree(slot.path);
    plat::heapFree(slot.tempPath);
    clearSlot(slot);
}

const char *fopsFindOpen(std::uintptr_t handle, int *kindOut, int *flagsOut) {
    int index = findSlot(handle);
    if (index < 0) return nullptr;
    if (kindOut) *kindOut = state.slots[index].kind;
    if (flagsOut) *flagsOut = state.slots[index].modeFlags;
    return state.slots[index].path;
}

const char *fopsTempOf(std::uintptr_t handle) {
    int index = findSlot(handle);
    return index < 0 ? nullptr : state.slots[index].tempPath;
}

int fopsClose(std::FILE *stream) {
    if (!stream) return 0;
    return fopsCloseEntry(FOPS_KIND_STREAM, reinterpret_cast<std::uintptr_t>(stream), 0, 0);
}

int fopsCloseDescriptor(int descriptor) {
    if (descriptor == -1) return 0;
    return fopsCloseEntry(FOPS_KIND_DESCRIPTOR, static_cast<std::uintptr_t>(descriptor), 0, 0);
}

int fopsMapClose(void *view, std::size_t finalLength, int abandon) {
    std::uintptr_t handle = reinterpret_cast<std::uintptr_t>(view);
    int flags = 0;
    const char *target = fopsFindOpen(handle, nullptr, &flags);
    // The new file gets its final permission bits through its own handle,
    // before the release gives that handle up.
    if (fopsTempOf(handle) && !onlyReads(flags) && !abandon)
        plat::mapSetPermissions(dbioFileHandle(view), finalPermissions(target));
    int released = dbioUnmapFile(view, finalLength);
    return fopsCloseEntry(FOPS_KIND_MAPPED, handle, abandon, released) != 0 ? -1 : 0;
}

int fopsCloseEntry(int kind, std::uintptr_t handle, int abandon, int status) {
    int flags = 0;
    const char *target = fopsFindOpen(handle, nullptr, &flags);
    const char *temp = fopsTempOf(handle);
    // Only an open that cannot have written anything is closed without a
    // verdict; a read-write or appending open is judged like any write.
    const bool reading = onlyReads(flags);
    switch (kind) {
        case FOPS_KIND_STREAM: {
            std::FILE *stream = reinterpret_cast<std::FILE *>(handle);
            // A protected write is committed only when its content is on
            // disk; a write that failed earlier (the stream's error
            // indicator) fails the close as well, whatever the final flush
            // says.
            bool failed;
            if (temp && !reading) {
                plat::streamSetPermissions(stream, finalPermissions(target));
                failed = plat::streamSync(stream) != 0;
            } else {
                failed = std::ferror(stream) != 0;
            }
            status = plat::streamClose(stream);
            if (failed && status == 0) status = EOF;
            break;
        }
        case FOPS_KIND_DESCRIPTOR:
            status = plat::descriptorClose(static_cast<int>(handle));
            break;
        default:
            // The release of a view has cut the file to its final length
            // after its last flush; sync it once more before it replaces
            // anything.
            if (status == 0 && temp && !reading && !abandon && plat::fileSync(temp) != 0)
                status = -1;
            break;
    }
    if (reading) {
        abandon = 0;
        status = 0;
    }
    int result = fopsCommit(handle, target, abandon, status);
    fopsPop(handle);
    return result;
}

int fopsCommit(std::uintptr_t handle, const char *target, int abandon, int status) {
    int index = findSlot(handle);
    const char *temp = index < 0 ? nullptr : state.slots[index].tempPath;
    if (!temp) {
        if (status == 0 && abandon == 1 && target && fopsCanRead(nullptr, target, nullptr))
            plat::fileRemove(target);
        return status;
    }
    const OpenFileSlot &slot = state.slots[index];
    if (!tempStillOurs(slot)) {
        // Someone has moved the temporary file away or put something else
        // under its name: nothing there is ours to move over the target or
        // to delete. The target keeps its old content.
        registryForget(temp);
        fopsSetError(FOPS_ERR_NOT_SAVED, target);
        return status != 0 ? status : -1;
    }
    if (status != 0 || abandon) {
        deleteTemp(temp);
        return status;
    }
    bool targetLost = false, renamed = false;
    status = replaceFile(temp, target, &targetLost, &renamed, &slot);
    if (status == 0 && renamed) {
        registryForget(temp);
        // The name may have been swapped between the check and the rename.
        if (!targetIsOurs(slot)) {
            fopsSetError(FOPS_ERR_NOT_SAVED, target);
            return -1;
        }
        return 0;
    }
    if (status != 0 && pathExists(temp) && (targetLost || !target || !pathExists(target)))
        keepTemp(temp);
    else
        deleteTemp(temp);
    return status;
}

int fopsReplace(const char *from, const char *to) {
    bool targetLost = false, renamed = false;
    return replaceFile(from, to, &targetLost, &renamed);
}

int fopsCopyFile(const char *from, const char *to, int append) {
    std::FILE *in = plat::fileOpenStream(from, "rb");
    if (!in) return -2;
    std::FILE *out = plat::fileOpenCopyTarget(to, append != 0);
    if (!out) {
        plat::streamClose(in);
        return -3;
    }
    int rc = copyBlocks(in, out, from, to);
    // The copy stands in for a replace: its content must be on disk before
    // the caller deletes the source.
    if (rc == 0 && plat::streamSync(out) != 0) {
        std::perror(to);
        rc = -1;
    }
    int closed = plat::streamClose(out);
    plat::streamClose(in);
    if (rc == 0 && closed != 0) {
        std::perror(to);
        rc = -1;
    }
    return rc;
}

int fopsCopyInto(const char *from, std::FILE *out) {
    std::FILE *in = plat::fileOpenStream(from, "rb");
    if (!in) return -2;
    int rc = copyBlocks(in, out, from, "copy");
    plat::streamClose(in);
    return rc;
}

int fopsBackUp(const char *from, const char *to, int keepSource) {
    plat::FileIdentity source;
    if (!from || !to || !plat::pathIdentity(from, &source)) return 0;
    if (source.link) {
        char end[kPathMax];
        if (plat::followOwnLink(from, end, sizeof end) != plat::LinkTrust::Own) return -1;
        // The link stays where it is; the backup is a copy of what it reaches.
        keepSource = 1;
    } else if (!source.regular) {
        return -1;   // a folder or a device is never moved or copied as a backup
    }
    if (!pathIsReadable(from)) return 0;
    if (!keepSource) {
        // A rename replaces whatever name stands at to, a link included,
        // without following it.
        bool moved = false;
        int rc = plat::fileReplace(from, to, &moved);
        if (rc == 0 || moved) return rc == 0 ? 0 : -1;
    }
    return copyToNewFile(from, to);
}

bool fopsCanCommit() {
    return commitPossible();
}

int fopsPlatformFamily() {
    return state.familyForTests >= 0 ? state.familyForTests : plat::platformFamily();
}

void fopsSetPlatformFamilyForTests(int family) {
    state.familyForTests = family < 0 ? -1 : family;
}

int fopsCloseAll() {
    for (int i = 0; i < state.count; ++i) {
        OpenFileSlot &slot = state.slots[i];
        if (slot.handle == 0) continue;
        if (slot.kind == FOPS_KIND_STREAM)
            fopsClose(reinterpret_cast<std::FILE *>(slot.handle));
        else if (slot.kind == FOPS_KIND_DESCRIPTOR)
            fopsCloseDescriptor(static_cast<int>(slot.handle));
    }
    return 1;
}

void fopsCloseAllAtExit(int) {
    fopsCloseAll();
}

int fopsSlotIndex(std::uintptr_t handle) {
    return findSlot(handle);
}

int fopsSlotCount() {
    return state.count;
}

void fopsOpenFilesResetForTests() {
    for (int i = 0; i < state.count; ++i) {
        plat::heapFree(state.slots[i].path);
        plat::heapFree(state.slots[i].tempPath);
    }
    plat::heapFree(state.slots);
    state = OpenFilesState();
}

}  // namespace vexmks
