// errors.cpp - the last file-operation error and the table of its messages.
#include "fileops/errors.h"

#include <cstddef>

#include "core/text.h"

namespace vexmks {

namespace {

struct ErrorMessage {
    int code;
    const char *format;   // one %s: the path
};

// Kept beside the code that formats them. 32000023 with a known character
// has its own two-placeholder format (fopsSetCharError).
const ErrorMessage kMessages[] = {
    {FOPS_ERR_DIR_MISSING, "Directory '%s' does not exist."},
    {FOPS_ERR_NOT_DIR, "'%s' not a directory."},
    {FOPS_ERR_DIR_NOT_WRITABLE, "Directory '%s' not writable."},
    {FOPS_ERR_NO_ENTRY, "Fileops entry '%s' not found."},
    {FOPS_ERR_MULTIPLE, "Multiple matches found for '%s' in the search path."},
    {FOPS_ERR_ILLEGAL_CHAR, "Illegal characters in '%s'."},
    {FOPS_ERR_NO_MATCH, "No match found for '%s' in the search path."},
    {FOPS_ERR_MISSING, "'%s' does not exist."},
    {FOPS_ERR_NOT_WRITABLE, "'%s' Not writable."},
    {FOPS_ERR_NOT_READABLE, "'%s' Not readable."},
    {FOPS_ERR_NO_NAME, "No file name specified."},
    {FOPS_ERR_OPEN_FAILED, "Failed to open file '%s'."},
    {FOPS_ERR_DISK_FULL, "Failed to open file '%s'. Disk is Full."},
    {FOPS_ERR_NAME_TOO_LONG, "'%s': name too long."},
    {FOPS_ERR_BAD_EXTENSION, "Illegal file extension in '%s'."},
    {FOPS_ERR_IS_DIRECTORY, "'%s' is a directory, not a file."},
    {FOPS_ERR_FOREIGN_LINK, "'%s' is a link made by another user: not written."},
    {FOPS_ERR_NOT_SAVED, "'%s' was not saved: its temporary file was changed."},
};

struct ErrorState {
    int code = 0;
    // One byte more than the longest message; a long path is cut.
    char text[kFopsErrorTextMax + 1] = "";
} state;

const char *formatOf(int code) {
    for (const ErrorMessage &m : kMessages)
        if (m.code == code) return m.format;
    return nullptr;
}

}  // namespace

int fopsSetError(int code, const char *path) {
    state.code = code;
    state.text[0] = '\0';
    const char *format = formatOf(code);
    if (!format) return -1;
    textFormat(state.text, sizeof state.text, format, path);
    return 0;
}

void fopsSetCharError(int character, const char *path) {
    state.code = FOPS_ERR_ILLEGAL_CHAR;
    char one[2] = {static_cast<char>(character), '\0'};
    const char *shown = character == ' ' ? "space" : one;
    textFormat(state.text, sizeof state.text, "Illegal character '%s' in '%s'.", shown, path);
}

const char *fopsErrorText() {
    return state.text;
}

int fopsErrorCode() {
    return state.code;
}

void fopsClearError() {
    state.code = 0;
    state.text[0] = '\0';
}

}  // namespace vexmks
