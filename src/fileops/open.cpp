// open.cpp - opening files by type: streams and mapped views, with the
// temporary file of a protected write, and the small public operations.
#include "fileops/open.h"

#include "core/keytable.h"
#include "core/text.h"
#include "env/store.h"
#include "fileops/errors.h"
#include "fileops/mapped.h"
#include "fileops/openfiles.h"
#include "fileops/prompt.h"
#include "fileops/resolve.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"

#include <cstring>

namespace vexmks {

namespace {

// Names tried for the temporary file of one protected write before the open
// gives up; each one that is taken already (a file or a link planted under
// the predictable name) moves on to the next.
constexpr int kTempAttempts = 100;

bool isType(const FopsRequest &request, const char *type) {
    return request.type && std::strcmp(request.type, type) == 0;
}

bool protectedWrite(int modeFlags) {
    return (modeFlags & FOPS_MODE_WRITE) && (modeFlags & FOPS_MODE_PROTECTED);
}

// The stream mode that fopsOpenStream really uses (KEL_NO_CR_TEXT).
void effectiveStreamMode(const char *streamMode, char *out, std::size_t size) {
    textCopy(out, size, streamMode);
    bool writes = std::strchr(streamMode, 'w') || std::strchr(streamMode, 'a') ||
                  std::strcmp(streamMode, "r+") == 0;
    if (writes && envGetVar("KEL_NO_CR_TEXT") && !std::strchr(out, 'b')) {
        std::size_t n = std::strlen(out);
        if (n + 1 < size) {
            out[n] = 'b';
            out[n + 1] = '\0';
        }
    }
}

// A name the temporary-name registry handed out but that this open does not
// use: the registry must not delete at exit what lies under it.
void forgetTempName(const char *name) {
    KeyTable *registry = tempRegistry();
    if (registry && name) tblRemove(name, registry);
}

// What one attempt at creating a temporary file under a fresh name gave.
enum class Attempt { Created, NameTaken, Failed };

// Creates the temporary file of a protected write beside path under the
// first free fresh name: create(name) makes the file exclusively and keeps
// its handle. Returns a heap copy of the name, or null with the failure
// recorded.
template <typename Create>
char *createTempFile(const char *path, Create create) {
    char dir[kPathMax];
    pathSplit(path, dir, nullptr, nullptr, nullptr);
    // Names found taken stay registered until a free one is found, so that
    // the generator moves past them; then they are forgotten, so that the
    // exit clean-up does not delete what someone else put there.
    char *taken[kTempAttempts];
    int takenCount = 0;
    char *result = nullptr;
    bool recorded = false;
    while (takenCount < kTempAttempts) {
        char *name = tempMakeName(dir);
        if (!name) break;
        Attempt attempt = create(name);
        if (attempt == Attempt::Created) {
            result = name;
            break;
        }
        if (attempt == Attempt::Failed) {
            forgetTempName(name);
            if (fopsErrorCode() != FOPS_ERR_DISK_FULL) fopsSetError(FOPS_ERR_OPEN_FAILED, name);
            recorded = true;
            plat::heapFree(name);
            break;
        }
        taken[takenCount++] = name;
    }
    for (int i = 0; i < takenCount; ++i) {
        forgetTempName(taken[i]);
        plat::heapFree(taken[i]);
    }
    // An error recorded earlier in the resolution (a start directory that
    // failed its check) must not stand in for this failure.
    if (!result && !recorded) fopsSetError(FOPS_ERR_OPEN_FAILED, path);
    return result;
}

// The temporary stream of a protected write; an appending one starts as a
// copy of what the target holds, written through the stream that created
// it (the name is never opened a second time).
char *createTempStream(const char *path, const char *streamMode, std::FILE **stream) {
    char mode[8];
    effectiveStreamMode(streamMode, mode, sizeof mode);
    const bool appending = mode[0] == 'a';
    return createTempFile(path, [&](const char *name) {
        bool existed = false;
        std::FILE *created = plat::fileCreateStream(name, mode, &existed);
        if (!created) return existed ? Attempt::NameTaken : Attempt::Failed;
        if (appending && pathIsReadable(path) &&
            (fopsCopyInto(path, created) != 0 || std::fflush(created) != 0)) {
            plat::streamClose(created);
            plat::fileRemove(name);
            return Attempt::Failed;
        }
        *stream = created;
        return Attempt::Created;
    });
}

// The temporary file of a protected mapped write, mapped from the moment it
// is created.
char *createTempView(const char *path, std::size_t length, void **view) {
    return createTempFile(path, [&](const char *name) {
        *view = dbioMapFile(name, DBIO_MAP_WRITABLE | DBIO_MAP_CREATE_NEW, length);
        if (*view) return Attempt::Created;
        if (dbioLastStatus() == DBIO_NAME_TAKEN) return Attempt::NameTaken;
        if (dbioLastStatus() == DBIO_DISK_FULL) fopsSetError(FOPS_ERR_DISK_FULL, name);
        return Attempt::Failed;
    });
}

// A protected write is refused at once where its commit could not happen.
bool commitAvailable() {
    if (fopsCanCommit()) return true;
    fopsSetError(FOPS_ERR_NO_ENTRY, "TEMP");
    return false;
}

bool writes(int modeFlags) {
    return (modeFlags & (FOPS_MODE_WRITE | FOPS_MODE_APPEND)) != 0;
}

// A write to a link of one's own goes to the file the link ends in, so that
// the link stays and that file gets the content.
void followToWrittenFile(char *path) {
    char end[kFopsPathMax];
    if (plat::followOwnLink(path, end, sizeof end) == plat::LinkTrust::Own) {
        char full[kPathMax];
        pathFull(full, end);
        if (std::strlen(full) < kFopsPathMax) std::memcpy(path, full, std::strlen(full) + 1);
    }
}

void dropTemp(char *temp) {
    if (!temp) return;
    plat::fileRemove(temp);
    forgetTempName(temp);
    plat::heapFree(temp);
}

void setBoardPath(const char *path) {
    char dir[kPathMax];
    pathSplit(path, dir, nullptr, nullptr, nullptr);
    if (!dir[0]) {
        fopsSetError(FOPS_ERR_DIR_MISSING, path);
        return;
    }
    const char *words[2] = {dir, "."};
    envSetList("ZRSBOARDPATH", words, 2);
}

}  // namespace

int fopsModeFlags(const char *mode) {
    int flags = 0;
    for (const char *p = mode; p && *p; ++p) switch (*p) {
            case 'r': flags |= FOPS_MODE_READ; break;
            case 'w': flags |= FOPS_MODE_WRITE; break;
            case 'e': flags |= FOPS_MODE_EXISTING; break;
            case 'f': flags |= FOPS_MODE_UNBUFFERED; break;
            case 'p': flags |= FOPS_MODE_PROTECTED; break;
            case 'd': flags |= FOPS_MODE_FIRST_DIR; break;
            case 'a': flags |= FOPS_MODE_APPEND; break;
            case 'b': flags |= FOPS_MODE_BINARY; break;
            case 's': flags |= FOPS_MODE_S; break;
            default: break;
        }
    return flags;
}

std::FILE *fopsOpenStream(const char *path, const char *streamMode) {
    if (!path || !streamMode) return nullptr;
    char mode[8];
    effectiveStreamMode(streamMode, mode, sizeof mode);
    return plat::fileOpenStream(path, mode);
}

std::FILE *fopsOpen(const char *type, const char *name, const char *mode, const char *options) {
    FopsRequest request;
    fopsInitRequest(&request, type, 1, 0, 0, nullptr);
    char path[kFopsPathMax];
    if (fopsResolve(name, options, mode, path, &request) != 0 || !path[0]) return nullptr;

    const int flags = request.modeFlags;
    char streamMode[8];
    fopsStreamMode(flags, request.entry.append, streamMode);
    if (writes(flags)) followToWrittenFile(path);
    std::FILE *stream = nullptr;
    char *temp = nullptr;
    if (protectedWrite(flags)) {
        if (!commitAvailable()) return nullptr;
        temp = createTempStream(path, streamMode, &stream);
        if (!temp) return nullptr;
    } else {
        stream = fopsOpenStream(path, streamMode);
        if (!stream) {
            fopsSetError(FOPS_ERR_OPEN_FAILED, path);
            return nullptr;
        }
    }
    if (flags & FOPS_MODE_UNBUFFERED) std::setvbuf(stream, nullptr, _IONBF, 512);

    if (fopsPush(path, temp, reinterpret_cast<std::uintptr_t>(stream), FOPS_KIND_STREAM, flags) != 0 &&
        temp) {
        // An unrecorded protected write could never be committed: refuse it
        // now rather than lose what the caller writes.
        plat::streamClose(stream);
        dropTemp(temp);
        fopsSetError(FOPS_ERR_OPEN_FAILED, path);
        return nullptr;
    }
    if (temp) fopsNoteTempIdentity(reinterpret_cast<std::uintptr_t>(stream));
    plat::heapFree(temp);

    if (isType(request, "MORVANE_LOG") && !tempIsTempName(path)) envSetVar("viewlog", path);
    if (isType(request, "MORVANE_LAYOUT_DB")) setBoardPath(path);
    return stream;
}

void *fopsMapOpen(const char *type, const char *name, const char *mode, const char *options,
                  std::size_t length) {
    FopsRequest request;
    fopsInitRequest(&request, type, 1, 0, 0, nullptr);
    char path[kFopsPathMax];
    if (fopsResolve(name, options, mode, path, &request) != 0 || !path[0]) return nullptr;

    const int flags = request.modeFlags;
    if (writes(flags)) followToWrittenFile(path);
    char *temp = nullptr;
    void *view = nullptr;
    if (protectedWrite(flags)) {
        if (!commitAvailable() || !(temp = createTempView(path, length, &view))) return nullptr;
    } else {
        view = dbioMapFile(path, (flags & FOPS_MODE_READ) ? 0 : DBIO_MAP_WRITABLE, length);
        if (!view) {
            fopsSetError(dbioLastStatus() == DBIO_DISK_FULL ? FOPS_ERR_DISK_FULL : FOPS_ERR_OPEN_FAILED,
                         path);
            return nullptr;
        }
    }
    if (fopsPush(path, temp, reinterpret_cast<std::uintptr_t>(view), FOPS_KIND_MAPPED, flags) != 0 &&
        temp) {
        dbioUnmapFile(view, 0);
        dropTemp(temp);
        fopsSetError(FOPS_ERR_OPEN_FAILED, path);
        return nullptr;
    }
    if (temp) fopsNoteTempIdentity(reinterpret_cast<std::uintptr_t>(view));
    plat::heapFree(temp);
    if (isType(request, "MORVANE_LAYOUT_DB")) setBoardPath(path);
    return view;
}

int fopsCheckWriteTarget(const char *path) {
    plat::FileIdentity found;
    if (!path || !plat::pathIdentity(path, &found)) return 0;
    char end[kFopsPathMax];
    if (found.link) {
        if (plat::followOwnLink(path, end, sizeof end) != plat::LinkTrust::Own) {
            fopsSetError(FOPS_ERR_FOREIGN_LINK, path);
            return FOPS_ERR_FOREIGN_LINK;
        }
        if (!plat::pathIdentity(end, &found)) return 0;
    }
    if (found.directory) {
        fopsSetError(FOPS_ERR_IS_DIRECTORY, path);
        return FOPS_ERR_IS_DIRECTORY;
    }
    return 0;
}

int fopsResolvePath(const char *type, const char *name, const char *defaultName, char *pathOut,
                    const char *mode, const char *options, int *dialogFlags) {
    FopsRequest request;
    fopsInitRequest(&request, type, 0, 1, dialogFlags ? *dialogFlags : 0, defaultName);
    char path[kFopsPathMax];
    int rc = fopsResolve(name, options, mode, path, &request);
    if (pathOut) std::memcpy(pathOut, path, std::strlen(path) + 1);
    if (rc == 0) return 0;
    return rc == 1 ? -1 : -rc;
}

int fopsCanRead(const char *type, const char *name, const char *options) {
    FopsRequest request;
    fopsInitRequest(&request, type, 0, 0, 0, nullptr);
    char path[kFopsPathMax];
    return fopsResolve(name, options, "r", path, &request) == 0 && path[0] ? 1 : 0;
}

int fopsResolveEnvFile(const char *path, char *resolved, std::size_t size) {
    char out[kFopsPathMax];
    if (!path || !resolved ||
        fopsResolvePath("ENVPROG", path, nullptr, out, "r", "PATH=.:", nullptr) != 0)
        return -1;
    std::size_t n = std::strlen(out);
    if (n >= size) return -1;
    std::memcpy(resolved, out, n + 1);
    return 0;
}

void fopsNotifyError() {
    if (fopsErrorCode() != 0 && fopsErrorText()[0]) msgNotify(fopsErrorText());
}

const char *fopsLastBackupName() {
    return fopsResolveLastBackup();
}

}  // namespace vexmks
