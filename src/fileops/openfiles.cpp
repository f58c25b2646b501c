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

struct OpenFilesState {
    OpenFileSlot *slots = nullptr;
    int count = 0;          // slots allocated
    int lastFilled = -1;    // the slot filled last, while no removal came after it
    int trace = 0;          // copy of "dbg_zrsstack has a value"
    bool watching = false;  // the trace hook is attached
    int familyForTests = -1;  // >= 0: the answer of fopsPlatformFamily
} table;

int traceHook(const char *, int state) {
    table.trace = state;
    return 0;
}

void traceSlot(const char *word, int index) {
    if (!table.trace) return;
    const OpenFileSlot &slot = table.slots[index];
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
}

int findSlot(std::uintptr_t handle) {
    if (handle == 0 || !table.slots) return -1;
    if (table.lastFilled >= 0 && table.slots[table.lastFilled].handle == handle)
        return table.lastFilled;
    for (int i = 0; i < table.count; ++i)
        if (table.slots[i].handle == handle) return i;
    return -1;
}

// A free slot, growing the table by one step when none is left. The new
// block is taken before the old one is given up, so a failed growth leaves
// the table as it was. -1 when memory runs out.
int freeSlot() {
    for (int i = 0; i < table.count; ++i)
        if (table.slots[i].handle == 0) return i;
    int grown = table.count + kOpenFileSlotStep;
    void *block = plat::heapRealloc(table.slots, sizeof(OpenFileSlot) * grown);
    if (!block) return -1;
    table.slots = static_cast<OpenFileSlot *>(block);
    for (int i = table.count; i < grown; ++i) clearSlot(table.slots[i]);
    int first = table.count;
    table.count = grown;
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
// by a failed copy).
int replaceFile(const char *from, const char *to, bool *targetLost) {
    *targetLost = false;
    if (!from || !to) return -1;
    if (pathSame(from, to)) return 0;
    if (fopsPlatformFamily() == 1) {
        // The old consumer family has no atomic replace: move, and when the
        // target is in the way, remove it and move again.
        int rc = plat::fileMove(from, to);
        if (rc == 0) return 0;
        if (!pathIsReadable(to)) return rc;
        if (plat::fileRemove(to) != 0) return plat::systemLastError();
        rc = plat::fileMove(from, to);
        if (rc != 0) *targetLost = true;
        return rc;
    }
    bool moved = false;
    int rc = plat::fileReplace(from, to, &moved);
    if (rc == 0 || moved) return rc;
    // The system refused the rename (another device, a directory that cannot
    // be written while the target can): copy over the target in place.
    rc = fopsCopyFile(from, to, 0);
    if (rc == -1) *targetLost = true;
    return rc;
}

}  // namespace

int fopsPush(const char *path, const char *openedName, std::uintptr_t handle, int kind,
             int modeFlags) {
    if (!table.watching) {
        table.watching = true;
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
    OpenFileSlot &slot = table.slots[index];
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
    table.lastFilled = index;
    return 0;
}

void fopsPop(std::uintptr_t handle) {
    int index = -1;
    if (handle != 0)
        for (int i = 0; i < table.count; ++i)
            if (table.slots[i].handle == handle) {
                index = i;
                break;
            }
    table.lastFilled = -1;
    if (index < 0) return;
    traceSlot("UNSTACK", index);
    OpenFileSlot &slot = table.slots[index];
    plat::heapFree(slot.path);
    plat::heapFree(slot.tempPath);
    clearSlot(slot);
}

const char *fopsFindOpen(std::uintptr_t handle, int *kindOut, int *flagsOut) {
    int index = findSlot(handle);
    if (index < 0) return nullptr;
    if (kindOut) *kindOut = table.slots[index].kind;
    if (flagsOut) *flagsOut = table.slots[index].modeFlags;
    return table.slots[index].path;
}

const char *fopsTempOf(std::uintptr_t handle) {
    int index = findSlot(handle);
    return index < 0 ? nullptr : table.slots[index].tempPath;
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
    int released = dbioUnmapFile(view, finalLength);
    return fopsCloseEntry(FOPS_KIND_MAPPED, reinterpret_cast<std::uintptr_t>(view), abandon,
                          released) != 0
               ? -1
               : 0;
}

int fopsCloseEntry(int kind, std::uintptr_t handle, int abandon, int status) {
    int flags = 0;
    const char *target = fopsFindOpen(handle, nullptr, &flags);
    const char *temp = fopsTempOf(handle);
    bool reading = (flags & FOPS_MODE_READ) != 0;
    switch (kind) {
        case FOPS_KIND_STREAM: {
            std::FILE *stream = reinterpret_cast<std::FILE *>(handle);
            // A protected write is committed only when its content is on
            // disk; a write that failed earlier (the stream's error
            // indicator) fails the close as well, whatever the final flush
            // says.
            bool failed = temp && !reading ? plat::streamSync(stream) != 0
                                           : std::ferror(stream) != 0;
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
    const char *temp = fopsTempOf(handle);
    if (status != 0) {
        deleteTemp(temp);
        return status;
    }
    if (temp && fopsCanRead(nullptr, temp, nullptr)) {
        if (abandon) {
            deleteTemp(temp);
            return status;
        }
        // The saved file stays as readable or private as the one it replaces.
        if (target && pathExists(target)) plat::fileCopyPermissions(target, temp);
        bool targetLost = false;
        status = replaceFile(temp, target, &targetLost);
        if (status != 0 && pathExists(temp) && (targetLost || !target || !pathExists(target)))
            keepTemp(temp);
        else
            deleteTemp(temp);
        return status;
    }
    if (temp) {
        // Not committed (no TEMP entry): the file stays until the exit
        // clean-up of temporary names, which must know it again.
        registryAdd(temp);
        return status;
    }
    if (abandon == 1 && target && fopsCanRead(nullptr, target, nullptr)) plat::fileRemove(target);
    return status;
}

int fopsReplace(const char *from, const char *to) {
    bool targetLost = false;
    return replaceFile(from, to, &targetLost);
}

int fopsCopyFile(const char *from, const char *to, int append) {
    std::FILE *in = plat::fileOpenStream(from, "rb");
    if (!in) return -2;
    std::FILE *out = plat::fileOpenCopyTarget(to, append != 0);
    if (!out) {
        plat::streamClose(in);
        return -3;
    }
    char block[1024];
    const char *failedName = nullptr;
    for (;;) {
        long n = plat::streamRead(in, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            failedName = from;
            break;
        }
        if (plat::streamWrite(out, block, static_cast<std::size_t>(n)) < static_cast<std::size_t>(n)) {
            failedName = to;
            break;
        }
    }
    // The copy stands in for a replace: its content must be on disk before
    // the caller deletes the source.
    if (!failedName && plat::streamSync(out) != 0) failedName = to;
    if (failedName) std::perror(failedName);
    int closed = plat::streamClose(out);
    plat::streamClose(in);
    if (!failedName && closed != 0) {
        std::perror(to);
        return -1;
    }
    return failedName ? -1 : 0;
}

int fopsPlatformFamily() {
    return table.familyForTests >= 0 ? table.familyForTests : plat::platformFamily();
}

void fopsSetPlatformFamilyForTests(int family) {
    table.familyForTests = family < 0 ? -1 : family;
}

int fopsCloseAll() {
    for (int i = 0; i < table.count; ++i) {
        OpenFileSlot &slot = table.slots[i];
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
    return table.count;
}

void fopsOpenFilesResetForTests() {
    for (int i = 0; i < table.count; ++i) {
        plat::heapFree(table.slots[i].path);
        plat::heapFree(table.slots[i].tempPath);
    }
    plat::heapFree(table.slots);
    table = OpenFilesState();
}

}  // namespace vexmks
