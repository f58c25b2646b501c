// resolve.h - turning one open request into one checked path.
//
// Each step returns 0 or a FOPS_ERR_* code (errors.h), which it has also
// recorded as the last file-operation error.
#ifndef VEXMKS_FILEOPS_RESOLVE_H
#define VEXMKS_FILEOPS_RESOLVE_H

#include "fileops/catalogue.h"
#include "fileops/open.h"

namespace vexmks {

// One open request, built on the caller's stack.
struct FopsRequest {
    FopsEntry entry;            // the type's decoded entry
    int dialogFlags;            // flags for the prompt request
    int backups;                // 1: numbered backups instead of the overwrite question
    int promptAllowed;          // 1: the user may be asked for a name
    const char *type;           // the file type's name; may be null
    int modeFlags;              // FOPS_MODE_* of the mode string
    const char *defaultName;    // a name whose base supplies a default; may be null
    char stringArea[kFopsStringArea];   // the entry's decoded string values
};

// Prepares a request as the open operations do: the entry cleared, the
// given switches, the type, no mode yet.
void fopsInitRequest(FopsRequest *request, const char *type, int backups, int promptAllowed,
                     int dialogFlags, const char *defaultName);

// What every open operation shares: name (null or "" for the type's
// default) and mode give the path in pathOut (kFopsPathMax bytes). Returns
// 0, 1 when no name can be had (nothing recorded), or an error code such as
// FOPS_ERR_NO_ENTRY. The type's start directory (SD) is current only during
// the call.
int fopsResolve(const char *name, const char *options, const char *mode, char *pathOut,
                FopsRequest *request);

// Resolves a chosen name in place (path: kFopsPathMax bytes): naming rules,
// search path, wildcards, the name check, the absolute form.
int fopsResolveName(const char *type, char *path, int modeFlags, FopsRequest *request);

// Applies the type's naming rules to path in place: the extension (SAV, the
// name's own, EXT), MATCHEXT and, with databaseChecks, the DBEDIT length
// limit and lower case. In default form the whole file name is the base.
// directoryOut (optional, kFopsPathMax bytes) receives the directory part.
int fopsApplyNameRules(char *path, FopsRequest *request, int databaseChecks, int defaultForm,
                       char *directoryOut);

// Looks path up in the directories of the variable listVar (when path has
// no directory, or dirPath is set and its directory is relative), else as it
// is; wildcards are expanded unless noExp. Returns 0 with the readable
// candidate in found (kFopsPathMax bytes), -1 when none is readable, or the
// expansion's failure (-2 for several matches). Records nothing.
int fopsSearchPath(const char *listVar, const char *path, int dirPath, int noExp, char *found);

// Checks a path for use: quotes around it are dropped (in place), the name
// must not be empty, its directory must exist as a directory (and be
// writable unless the mode reads), and its name may hold only letters,
// digits, "+-_.,#:" and blanks (no blanks with noSpace).
int fopsCheckName(char *path, int modeFlags, int noSpace);

// The access check of a resolved path: readable for reading; for writing,
// writable or absent, and an existing file is backed up (backups on) or the
// user is asked before it is overwritten (FOPS_ERR_DECLINED when not).
int fopsCheckAccess(const char *path, int modeFlags, FopsRequest *request, int backups);

// Most revisions a type keeps (REVS); a value outside 1 ... this counts as it.
constexpr int kFopsMaxRevisions = 10;

// Moves path to its next numbered backup "<path>,<n>", n below the type's
// REVS; when all numbers are taken the oldest goes. Returns the backup name
// (kept until the next backup), or null when the type keeps no backups.
const char *fopsRotateBackups(const char *path, FopsRequest *request);

// Backs path up once per process for a CHKPNT type.
void fopsCheckpoint(const char *path, FopsRequest *request);

// The stream mode for the mode flags ("r", "w", "a", "w+", "a+", with "b").
void fopsStreamMode(int modeFlags, int appendType, char *out);

// Asks the user for a name of the type on the console. Returns the accepted
// name (slashes as separators) in the answer buffer, or null.
const char *fopsPromptName(const char *type, const char *defaultAnswer, int modeFlags,
                           FopsRequest *request);

// The validator of the name prompt: 0 accepts (result holds the resolved
// path, or the answer as typed), 1 asks again after showing the error.
int fopsValidateName(void *data, const char *answer, int zero, const char *patterns,
                     char *result);

// The name of the last backup made, or null.
const char *fopsResolveLastBackup();
// Forgets the checkpoint table, the last backup name and the answer buffer.
void fopsResolveResetForTests();

}  // namespace vexmks

#endif
