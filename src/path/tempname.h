// tempname.h - names of temporary files: making fresh ones, recognising
// them, and deleting the ones left over when the process ends.
//
// A name is "#T", a six-letter counter, the five lowest decimal digits of the
// process id and ".tmp" (process 4711: #Taaaaaa04711.tmp). Every name handed
// out is kept in the registry, so no name is given twice in a process, and
// the files still registered are deleted by the exit handler at priority 80.
#ifndef VEXMKS_PATH_TEMPNAME_H
#define VEXMKS_PATH_TEMPNAME_H

namespace vexmks {

struct KeyTable;

// A fresh temporary path in directory (null or "" for the current one): the
// first counter value whose name is neither registered nor an existing
// readable file. The name is registered and a heap copy returned, which the
// caller releases with memFree. Null when the registry cannot be created or
// grown, the path does not fit a path buffer, or every counter value is
// taken. The first call registers tempCleanup with the exit handling.
char *tempMakeName(const char *directory);

// 1 when the file name of path (name with extension) begins with the start
// text ("#T", or the variable tempstart when it has one or two characters),
// else 0; a null path gives 0. Prepares the settings on first use.
int tempIsTempName(const char *path);

// Prepares the settings once per process: picks and checks the temporary
// directory (variables temp, TMP, the system's temporary path, HOMEDRIVE's
// "temp", the current drive's "temp"; "/tmp/" when it is not a writable
// directory and cannot be created) and the start text. Messages about an
// unusable directory or a too-long tempstart go to standard error. Returns 0.
int tempPrepare();

// The exit handler: deletes every file still registered (a missing file is
// no error), destroys the registry and forgets it.
void tempCleanup(int status);

// The registry of handed-out names (keys are the paths exactly as returned,
// values null), or null before the first tempMakeName. A caller that deletes
// a temporary file itself removes its name with tblRemove.
KeyTable *tempRegistry();

// The temporary directory chosen by tempPrepare ('/' separators), or null
// before it has run.
const char *tempDirectory();

// Where the settings read the variables temp, TMP, HOMEDRIVE and tempstart
// (null, as at load: only the process environment is asked, and tempstart
// is not set). The start-up installs the variable store's lookup.
using TempVariableSource = const char *(*)(const char *name);
void tempSetVariableSource(TempVariableSource source);

// Tests only: puts the module back as at load (the registry is destroyed
// without deleting files), and makes names use pid instead of the process
// id (a negative pid restores the real one).
void pathTempResetForTests();
void tempSetProcessIdForTests(long pid);

}  // namespace vexmks

#endif
