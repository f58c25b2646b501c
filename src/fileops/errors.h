// errors.h - one remembered failure of the file operations: its code and
// the text that explains it.
//
// Checks deep inside a resolution only record; whoever gives up decides
// whether and how the text reaches the user.
#ifndef VEXMKS_FILEOPS_ERRORS_H
#define VEXMKS_FILEOPS_ERRORS_H

namespace vexmks {

// The codes of the file operations and what each one means.
enum FopsErrorCode : int {
    FOPS_ERR_DIR_MISSING = 32000018,       // "Directory '%s' does not exist."
    FOPS_ERR_NOT_DIR = 32000019,           // "'%s' not a directory."
    FOPS_ERR_DIR_NOT_WRITABLE = 32000020,  // "Directory '%s' not writable."
    FOPS_ERR_NO_ENTRY = 32000021,          // "Fileops entry '%s' not found."
    FOPS_ERR_MULTIPLE = 32000022,          // "Multiple matches found for '%s' in the search path."
    FOPS_ERR_ILLEGAL_CHAR = 32000023,      // "Illegal character(s) ... in '%s'."
    FOPS_ERR_NO_MATCH = 32000024,          // "No match found for '%s' in the search path."
    FOPS_ERR_MISSING = 32000025,           // "'%s' does not exist."
    FOPS_ERR_NOT_WRITABLE = 32000026,      // "'%s' Not writable."
    FOPS_ERR_NOT_READABLE = 32000027,      // "'%s' Not readable."
    FOPS_ERR_NO_NAME = 32000028,           // "No file name specified."
    FOPS_ERR_OPEN_FAILED = 32000029,       // "Failed to open file '%s'."
    FOPS_ERR_DISK_FULL = 32000030,         // "Failed to open file '%s'. Disk is Full."
    FOPS_ERR_NAME_TOO_LONG = 32000031,     // "'%s': name too long."
    FOPS_ERR_BAD_EXTENSION = 32000032,     // "Illegal file extension in '%s'."
    FOPS_ERR_DECLINED = 32000033,          // no message: the user declined to overwrite
    // Refusals of writes that would go where the user never meant them to.
    FOPS_ERR_IS_DIRECTORY = 32000040,      // "'%s' is a directory, not a file."
    FOPS_ERR_FOREIGN_LINK = 32000041,      // "'%s' is a link made by another user: not written."
    FOPS_ERR_NOT_SAVED = 32000042          // "'%s' was not saved: its temporary file was changed."
};

// Longest message kept; longer ones (a long path) are cut to this length.
constexpr int kFopsErrorTextMax = 1024;

// Records code as the last error, with its message formatted with path (the
// empty text when path is null). Returns 0, or -1 for a code that has no
// message (32000033 or a code outside the table): the code is kept and the
// message left empty.
int fopsSetError(int code, const char *path);

// Records 32000023 naming the offending character ("space" for a blank) and
// the path.
void fopsSetCharError(int character, const char *path);

// The last error's message; the empty text when there is none. Never null.
const char *fopsErrorText();

// The last error's code; 0 when none is recorded.
int fopsErrorCode();

// Forgets the last error: code 0, empty message.
void fopsClearError();

}  // namespace vexmks

#endif
