// resolve.cpp - resolving an open request to one checked path: the name,
// the type's naming rules, the search path, wildcards, access, backups and
// the name prompt.
#include "fileops/resolve.h"

#include "core/keytable.h"
#include "core/memory.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/filter.h"
#include "fileops/openfiles.h"
#include "fileops/prompt.h"
#include "path/glob.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace vexmks {

namespace {

// The answer of one readability test: the search, the name check and the
// access check of a resolution each ask whether the same path can be read,
// one right after the other, and nothing in between creates or moves a file
// (backups are made after the access check has asked).
struct ReadableAnswer {
    bool valid = false;
    bool readable = false;
    char path[kFopsPathMax];
};

struct ResolveState {
    KeyTable *checkpoints = nullptr;   // upper-cased path -> copy of its backup name
    char *lastBackup = nullptr;        // heap copy of the last backup name
    char savedDir[kFopsPathMax] = {};  // the directory left for a start directory
    char *answer = nullptr;            // answer buffer of the name prompt
    // The readability memo of the resolution under way (on its stack), or
    // null between resolutions.
    ReadableAnswer *readable = nullptr;
} state;

// pathIsReadable, answered from the memo when the resolution under way has
// just asked about the same path.
bool readableNow(const char *path) {
    ReadableAnswer *memo = state.readable;
    if (memo && memo->valid && std::strcmp(memo->path, path) == 0) return memo->readable;
    const bool readable = pathIsReadable(path) != 0;
    std::size_t n = std::strlen(path);
    if (memo && n < sizeof memo->path) {
        std::memcpy(memo->path, path, n + 1);
        memo->readable = readable;
        memo->valid = true;
    }
    return readable;
}

void forgetReadable() {
    if (state.readable) state.readable->valid = false;
}

// The readability memo for the length of one resolution; a nested
// resolution (the name prompt's validator) keeps its own.
class ReadabilityMemo {
public:
    ReadabilityMemo() : outer_(state.readable) { state.readable = &answer_; }
    ~ReadabilityMemo() { state.readable = outer_; }
    ReadabilityMemo(const ReadabilityMemo &) = delete;
    ReadabilityMemo &operator=(const ReadabilityMemo &) = delete;

private:
    ReadableAnswer answer_;
    ReadableAnswer *outer_;
};

// For the length of one resolution a catalogue load that failed is not
// tried again, and the loaded catalogue is not swapped: the resolution
// builds its type's entry more than once and needs the same table each time.
class CatalogueReloadHold {
public:
    CatalogueReloadHold() { fopsHoldCatalogueLoad(true); }
    ~CatalogueReloadHold() { fopsHoldCatalogueLoad(false); }
    CatalogueReloadHold(const CatalogueReloadHold &) = delete;
    CatalogueReloadHold &operator=(const CatalogueReloadHold &) = delete;
};

// Copies text into out (kFopsPathMax bytes). False when it does not fit;
// out is then left empty.
bool copyPath(char *out, const char *text) {
    std::size_t n = std::strlen(text);
    if (n >= kFopsPathMax) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text, n + 1);
    return true;
}

// directory + "/" + name into out (kFopsPathMax bytes) with pathMake. False
// when the whole path does not fit: a path cut short would name another file.
bool joinPath(char *out, const char *directory, const char *name) {
    if (std::strlen(directory) + 1 + std::strlen(name) >= kFopsPathMax) return false;
    pathMake(out, directory, name, nullptr, kFopsPathMax);
    return true;
}

bool sameIgnoringCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

bool isEmpty(const char *text) {
    return !text || !*text;
}

bool nameCharAllowed(unsigned char c, int noSpace) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == ' ') return !noSpace;
    return std::strchr("+-_.,#:", c) != nullptr && c != '\0';
}

// The directory that a start directory (SD) replaced is current again when
// the resolution returns, whichever way it returns.
class StartDirectory {
public:
    ~StartDirectory() {
        if (entered_) pathChangeDir(state.savedDir);
    }
    void enter(const char *sd) {
        pathCurrentDir(state.savedDir);
        entered_ = true;
        envSetVar("cwd", state.savedDir);
        plat::makeDirectory(sd);   // it may well exist already
        char full[kFopsPathMax];
        pathFull(full, sd);
        int dirState = pathDirState(full);
        if (dirState == PATH_DIR_UNKNOWN) fopsSetError(FOPS_ERR_DIR_MISSING, full);
        else if (dirState == PATH_DIR_NOT_DIR) fopsSetError(FOPS_ERR_NOT_DIR, full);
        else if (dirState == PATH_DIR_READ_ONLY) fopsSetError(FOPS_ERR_DIR_NOT_WRITABLE, full);
        else pathChangeDir(full);
    }

private:
    bool entered_ = false;
};

// The backup name "<path>,<n>" into out; false when it does not fit.
bool backupName(char *out, const char *path, int number) {
    int n = std::snprintf(out, kFopsPathMax, "%s,%d", path, number);
    return n > 0 && static_cast<std::size_t>(n) < kFopsPathMax;
}

// Moves (or, for a protected write, copies) the file to its backup name.
// A protected write leaves the target in place until its commit, so that a
// failed or interrupted save still finds the old content under its name.
void backUp(const char *from, const char *to, bool keepSource) {
    if (pathIsReadable(from)) fopsBackUp(from, to, keepSource ? 1 : 0);
}

struct ValidatorData {
    const char *type;
    int modeFlags;
    FopsRequest *request;
};

}  // namespace

void fopsInitRequest(FopsRequest *request, const char *type, int backups, int promptAllowed,
                     int dialogFlags, const char *defaultName) {
    std::memset(request, 0, sizeof *request);
    request->dialogFlags = dialogFlags;
    request->backups = backups;
    request->promptAllowed = promptAllowed;
    request->type = type;
    request->defaultName = defaultName;
}

int fopsApplyNameRules(char *path, FopsRequest *request, int databaseChecks, int defaultForm,
                       char *directoryOut) {
    const FopsEntry &entry = request->entry;
    char dir[kPathMax], base[kPathMax], ext[kPathMax];
    if (defaultForm) {
        pathSplit(path, dir, nullptr, base, nullptr);
        ext[0] = '\0';
    } else {
        pathSplit(path, dir, base, nullptr, ext);
    }
    if (directoryOut) copyPath(directoryOut, dir);
    if (databaseChecks && entry.dbEdit) {
        if (static_cast<long>(std::strlen(base)) > entry.dbMaxLen) {
            fopsSetError(FOPS_ERR_NAME_TOO_LONG, base);
            return FOPS_ERR_NAME_TOO_LONG;
        }
        for (char *p = base; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    const char *useExt = entry.sav ? "SAV" : ext[0] ? ext : entry.ext;
    if (entry.matchExt && (isEmpty(useExt) || !entry.ext || !sameIgnoringCase(useExt, entry.ext))) {
        fopsSetError(FOPS_ERR_BAD_EXTENSION, path);
        return FOPS_ERR_BAD_EXTENSION;
    }
    if (std::strlen(dir) + std::strlen(base) + (useExt ? std::strlen(useExt) : 0) + 2 >= kPathMax) {
        fopsSetError(FOPS_ERR_NAME_TOO_LONG, path);
        return FOPS_ERR_NAME_TOO_LONG;
    }
    char rebuilt[kPathMax];
    pathMake(rebuilt, dir, base, useExt, sizeof rebuilt);
    copyPath(path, rebuilt);
    return 0;
}

namespace {

// One candidate of a search: expanded (unless noExp) and, when readable,
// copied into found. Returns 0 when found, 1 when this candidate is not
// readable (the search goes on), or the glob status when the expansion
// fails (the search stops with it).
int tryCandidate(char *candidate, int noExp, char *found) {
    if (!noExp) {
        int status = 0;
        const char *match = pathGlobOne(candidate, &status);
        if (!match) return status;
        copyPath(candidate, match);
    }
    if (!readableNow(candidate)) return 1;
    copyPath(found, candidate);
    return 0;
}

}  // namespace

int fopsSearchPath(const char *listVar, const char *path, int dirPath, int noExp, char *found) {
    found[0] = '\0';
    char dir[kPathMax];
    pathSplit(path, dir, nullptr, nullptr, nullptr);
    if (!dir[0] || (dirPath && !pathIsAbsolute(dir))) {
        const char *const *words = envGetWords(listVar);
        if (words && words[0] && words[0][0]) {
            // The list may be the store's shared two-slot array: take the
            // words one at a time, so that nothing below overwrites it.
            for (int i = 0; words[i]; ++i) {
                char candidate[kPathMax];
                if (!joinPath(candidate, words[i], path)) continue;
                int rc = tryCandidate(candidate, noExp, found);
                if (rc != 1) return rc;
            }
            return -1;
        }
    }
    char candidate[kPathMax];
    if (!copyPath(candidate, path)) return -1;
    int rc = tryCandidate(candidate, noExp, found);
    return rc == 1 ? -1 : rc;
}

int fopsCheckName(char *path, int modeFlags, int noSpace) {
    char quote = path[0];
    if (quote == '\'' || quote == '"') {
        char *last = std::strrchr(path + 1, quote);
        if (last) {
            std::size_t n = static_cast<std::size_t>(last - (path + 1));
            std::memmove(path, path + 1, n);
            path[n] = '\0';
        }
    }
    char dir[kPathMax], name[kPathMax];
    pathSplit(path, dir, nullptr, name, nullptr);
    if (!name[0]) {
        fopsSetError(FOPS_ERR_NO_NAME, path);
        return FOPS_ERR_NO_NAME;
    }
    // A file that can be read lies in a directory that exists: the directory
    // is only looked at when the file cannot be read.
    if (dir[0] && !((modeFlags & FOPS_MODE_READ) && readableNow(path))) {
        // Reading needs the directory, not its write permission: the write
        // query is left out then.
        int dirState =
            (modeFlags & FOPS_MODE_READ) ? pathDirPresence(dir) : pathDirState(dir);
        int code = dirState == PATH_DIR_UNKNOWN   ? FOPS_ERR_DIR_MISSING
                   : dirState == PATH_DIR_NOT_DIR ? FOPS_ERR_NOT_DIR
                   : dirState == PATH_DIR_READ_ONLY && !(modeFlags & FOPS_MODE_READ)
                       ? FOPS_ERR_DIR_NOT_WRITABLE
                       : 0;
        if (code) {
            fopsSetError(code, dir);
            return code;
        }
    }
    for (const char *p = name; *p; ++p)
        if (!nameCharAllowed(static_cast<unsigned char>(*p), noSpace)) {
            fopsSetCharError(static_cast<unsigned char>(*p), path);
            return FOPS_ERR_ILLEGAL_CHAR;
        }
    return 0;
}

int fopsResolveName(const char *type, char *path, int modeFlags, FopsRequest *request) {
    const FopsEntry &entry = request->entry;
    char dirPart[kPathMax];
    int rc = fopsApplyNameRules(path, request, 1, 0, dirPart);
    if (rc) return rc;
    bool found = false;
    if (modeFlags & (FOPS_MODE_READ | FOPS_MODE_FIRST_DIR)) {
        if (entry.path && (!dirPart[0] || entry.dirPath)) {
            if (modeFlags & FOPS_MODE_FIRST_DIR) {
                const char *first = envGetWord(entry.path, 0);
                if (!first) {
                    fopsSetError(FOPS_ERR_NO_MATCH, path);
                    return FOPS_ERR_NO_MATCH;
                }
                char placed[kPathMax];
                if (!joinPath(placed, first, path)) {
                    fopsSetError(FOPS_ERR_NAME_TOO_LONG, path);
                    return FOPS_ERR_NAME_TOO_LONG;
                }
                copyPath(path, placed);
            } else {
                char result[kPathMax];
                int status = fopsSearchPath(entry.path, path, entry.dirPath, entry.noExp, result);
                if (status == 0) {
                    copyPath(path, result);
                    found = true;
                } else {
                    int code = status == -2 ? FOPS_ERR_MULTIPLE : FOPS_ERR_NO_MATCH;
                    fopsSetError(code, path);
                    return code;
                }
            }
        } else if (!entry.path && !dirPart[0]) {
            const char *master = envGetVar("_hdl_master_phyiscal_path");
            if (!isEmpty(master) && !pathIsAbsolute(path) && !pathIsReadable(path)) {
                char candidate[kPathMax];
                if (joinPath(candidate, master, path) && pathIsReadable(candidate))
                    copyPath(path, candidate);
            }
        }
    }
    if (!entry.noExp && !found) {
        int status = 0;
        const char *match = pathGlobOne(path, &status);
        if (!match) {
            int code = status == -2 ? FOPS_ERR_MULTIPLE : FOPS_ERR_ILLEGAL_CHAR;
            fopsSetError(code, path);
            return code;
        }
        if (!copyPath(path, match)) {
            fopsSetError(FOPS_ERR_NAME_TOO_LONG, match);
            return FOPS_ERR_NAME_TOO_LONG;
        }
    }
    rc = fopsCheckName(path, modeFlags, entry.noSpace);
    if (rc) return rc;
    char full[kPathMax];
    pathFull(full, path);
    copyPath(path, full);
    return 0;
}

const char *fopsRotateBackups(const char *path, FopsRequest *request) {
    FopsEntry &entry = request->entry;
    if (entry.revs < 1 || entry.revs > kFopsMaxRevisions) entry.revs = kFopsMaxRevisions;
    if (entry.revs == 1) return nullptr;
    const int last = entry.revs - 1;
    char names[kFopsMaxRevisions][kFopsPathMax];
    for (int i = 1; i <= last; ++i)
        if (!backupName(names[i - 1], path, i)) return nullptr;
    int highest = 0;
    for (int i = last; i >= 1; --i)
        if (pathIsReadable(names[i - 1])) {
            highest = i;
            break;
        }
    int target = highest + 1;
    if (highest == last) {
        // All numbers are in use: each backup moves down by one and the
        // oldest (number 1) is dropped.
        for (int i = 2; i <= last; ++i) backUp(names[i - 1], names[i - 2], false);
        target = last;
    }
    bool protectedWrite = (request->modeFlags & FOPS_MODE_WRITE) &&
                          (request->modeFlags & FOPS_MODE_PROTECTED);
    backUp(path, names[target - 1], protectedWrite);
    char *copy = plat::heapStrdup(names[target - 1]);
    if (!copy) return nullptr;
    plat::heapFree(state.lastBackup);
    state.lastBackup = copy;
    return state.lastBackup;
}

void fopsCheckpoint(const char *path, FopsRequest *request) {
    FopsEntry &entry = request->entry;
    if (!entry.chkpnt) return;
    char key[kFopsPathMax];
    if (!copyPath(key, path)) return;
    for (char *p = key; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (state.checkpoints && tblFind(key, state.checkpoints)) return;
    int saved = entry.revs;
    if (entry.revs < 2) entry.revs = 2;
    const char *name = fopsRotateBackups(path, request);
    entry.revs = saved;
    if (!name) return;
    if (!state.checkpoints) state.checkpoints = tblCreate(200, nullptr);
    if (!state.checkpoints) return;
    char *copy = plat::heapStrdup(name);
    if (copy && !tblInsert(key, copy, state.checkpoints)) plat::heapFree(copy);
}

int fopsCheckAccess(const char *path, int modeFlags, FopsRequest *request, int backups) {
    const FopsEntry &entry = request->entry;
    bool readable = readableNow(path);
    bool mustRead = ((modeFlags & FOPS_MODE_EXISTING) && readable) ||
                    ((modeFlags & FOPS_MODE_READ) && !(modeFlags & FOPS_MODE_WRITE));
    if (mustRead) {
        if (readable) return 0;
        int code = pathExists(path) ? FOPS_ERR_NOT_READABLE : FOPS_ERR_MISSING;
        fopsSetError(code, path);
        return code;
    }
    if (int refused = fopsCheckWriteTarget(path)) return refused;
    switch (pathWriteState(path)) {
        case PATH_WRITE_REFUSED:
            fopsSetError(FOPS_ERR_NOT_WRITABLE, path);
            return FOPS_ERR_NOT_WRITABLE;
        case PATH_WRITE_NEW:
            return 0;
        default:
            break;
    }
    if (modeFlags & FOPS_MODE_APPEND) return 0;
    if (backups) {
        // Only here, once the name is resolved and about to be written,
        // may a file be moved or copied to a backup.
        if (entry.chkpnt) fopsCheckpoint(path, request);
        else if (entry.revs > 1) fopsRotateBackups(path, request);
        return 0;
    }
    if (entry.revs > 1 || entry.append || isEmpty(entry.msg) ||
        msgAskYesNo("File Exists. Overwrite? ", path))
        return 0;
    fopsSetError(FOPS_ERR_DECLINED, path);
    return FOPS_ERR_DECLINED;
}

void fopsStreamMode(int modeFlags, int appendType, char *out) {
    const char *mode;
    bool reads = modeFlags & FOPS_MODE_READ, writes = modeFlags & FOPS_MODE_WRITE;
    if (modeFlags & FOPS_MODE_APPEND) mode = "a";
    else if (reads && writes) mode = appendType ? "a+" : "w+";
    else if (reads) mode = "r";
    else mode = appendType ? "a" : "w";
    std::strcpy(out, mode);
    if (modeFlags & FOPS_MODE_BINARY) std::strcat(out, "b");
}

int fopsResolve(const char *name, const char *options, const char *mode, char *pathOut,
                FopsRequest *request) {
    fopsClearError();
    ReadabilityMemo readability;
    CatalogueReloadHold catalogueHold;
    if (name && !*name) name = nullptr;
    if (!request->type) request->type = name ? fopsGuessType(name) : nullptr;

    StartDirectory startDir;
    {
        FopsEntry scratch;
        char scratchArea[kFopsStringArea];
        if (fopsBuildEntry(request->type, nullptr, &scratch, scratchArea) == 0 && scratch.sd &&
            scratch.sd[0] != '$')
            startDir.enter(scratch.sd);
    }

    request->modeFlags = fopsModeFlags(mode);
    pathOut[0] = '\0';

    bool temporary = false;
    if (name && (tempIsTempName(name) || (request->type && !std::strcmp(request->type, "TEMP")))) {
        if (!copyPath(pathOut, name)) {
            fopsSetError(FOPS_ERR_NAME_TOO_LONG, name);
            return FOPS_ERR_NAME_TOO_LONG;
        }
        request->type = "TEMP";
        temporary = true;
    }

    int rc = fopsBuildEntry(request->type, options, &request->entry, request->stringArea);
    if (rc) {
        fopsSetError(rc, request->type);
        return rc;
    }
    FopsEntry &entry = request->entry;
    int backups = request->backups;
    if (entry.append || (request->modeFlags & FOPS_MODE_APPEND)) backups = 0;
    if (temporary) {
        request->backups = 0;
        return fopsCheckAccess(pathOut, request->modeFlags, request, 0);
    }

    char candidate[kFopsPathMax] = "";
    const char *chosen = name;
    bool prompted = false;
    if (!chosen) {
        if (request->defaultName) {
            char base[kPathMax];
            pathSplit(request->defaultName, nullptr, base, nullptr, nullptr);
            copyPath(candidate, base);
            rc = fopsApplyNameRules(candidate, request, 0, 1, nullptr);
            if (rc) return rc;
        }
        if (!isEmpty(entry.msg) && request->promptAllowed) {
            chosen = fopsPromptName(request->type, candidate, request->modeFlags, request);
            prompted = true;
        } else if (entry.name) {
            chosen = entry.name;
        } else if (candidate[0]) {
            chosen = candidate;
        }
    }
    if (!chosen) return 1;
    if (!*chosen) {
        fopsSetError(FOPS_ERR_NO_NAME, nullptr);
        return FOPS_ERR_NO_NAME;
    }
    if (!copyPath(pathOut, chosen)) {
        fopsSetError(FOPS_ERR_NAME_TOO_LONG, chosen);
        return FOPS_ERR_NAME_TOO_LONG;
    }
    if (prompted) {
        if (backups && entry.chkpnt && (request->modeFlags & FOPS_MODE_WRITE) &&
            pathWriteState(pathOut) == PATH_WRITE_ALLOWED)
            fopsCheckpoint(pathOut, request);
        return 0;
    }
    rc = fopsResolveName(request->type, pathOut, request->modeFlags, request);
    if (rc) return rc;
    return fopsCheckAccess(pathOut, request->modeFlags, request, backups);
}

const char *fopsPromptName(const char *type, const char *defaultAnswer, int modeFlags,
                           FopsRequest *request) {
    FopsEntry &entry = request->entry;
    if (!state.answer) state.answer = static_cast<char *>(memAlloc(kFopsPathMax));
    if (!state.answer) return nullptr;
    state.answer[0] = '\0';
    if (entry.sav) entry.ext = "SAV";

    char filter[kFopsFilterSize] = "";
    if (!fopsFilterString(&entry, filter)) filter[0] = '\0';
    fopsFilterAppend(filter, kFopsCatchAllPair);

    ValidatorData data = {type, modeFlags, request};
    msgPromptRequest prompt;
    std::memset(&prompt, 0, sizeof prompt);
    prompt.flags = ((request->dialogFlags & 0x10) ? 1 : 0) + ((request->dialogFlags >> 5) & 3) * 8 +
                   (entry.footprint ? 0x40 : 0);
    prompt.title = entry.title;
    prompt.promptText = filter;
    prompt.reserved = 0;
    prompt.validator = fopsValidateName;
    prompt.validatorData = &data;
    prompt.defaultAnswer = defaultAnswer;
    prompt.mode = (modeFlags & FOPS_MODE_READ) ? "re" : "w";
    prompt.result = state.answer;
    prompt.help = entry.help;

    const char *answer = msgPromptLine(&prompt);
    if (!answer) return nullptr;
    const char *accepted = answer;
    if (!*accepted) {
        if (isEmpty(defaultAnswer)) return nullptr;
        accepted = defaultAnswer;
    }
    char copy[kFopsPathMax];
    if (!copyPath(copy, accepted)) return nullptr;
    std::memcpy(state.answer, copy, std::strlen(copy) + 1);
    pathToSlashes(state.answer);
    return state.answer;
}

int fopsValidateName(void *data, const char *answer, int, const char *, char *result) {
    ValidatorData *v = static_cast<ValidatorData *>(data);
    // Time has passed at the prompt: files may have come or gone.
    forgetReadable();
    if (!answer) answer = "";
    if (copyPath(result, answer) &&
        fopsResolveName(v->type, result, v->modeFlags, v->request) == 0 &&
        fopsCheckAccess(result, v->modeFlags, v->request, 0) == 0)
        return 0;
    char typed[kFopsPathMax];
    if (!copyPath(typed, answer) || fopsCheckAccess(typed, v->modeFlags, v->request, 0) != 0) {
        fopsNotifyError();
        fopsClearError();
        return 1;
    }
    copyPath(result, answer);
    return 0;
}

void fopsResolveResetForTests() {
    if (state.checkpoints) tblRemove(nullptr, state.checkpoints);
    plat::heapFree(state.lastBackup);
    memFree(state.answer);
    state = ResolveState();
}

const char *fopsResolveLastBackup() {
    return state.lastBackup;
}

}  // namespace vexmks
