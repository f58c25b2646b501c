// catalogue.h - the file-type catalogue fileops.txt: loading it into a keyed
// table, decoding one type's entry into a FopsEntry, and guessing a type from
// a file name's extension.
//
// An entry is a colon-separated capability text: "NAME:KEY=value:KEY#12:FLAG:
// KEY@" (KEY@ cancels the keyword). String values decode backslash and caret
// escapes; a value "$VAR" stands for the first word of the variable VAR. A
// caller's option string in the same syntax wins over the catalogue.
#ifndef VEXMKS_FILEOPS_CATALOGUE_H
#define VEXMKS_FILEOPS_CATALOGUE_H

#include <cstddef>
#include <cstdint>

namespace vexmks {

struct KeyTable;

// The decoded entry of one file type: one field per keyword, in this order.
// Strings are null when absent and point into the caller's string area;
// flags are 1 or 0; revs and dbMaxLen are -1 when absent.
struct FopsEntry {
    const char *msg;         // MSG: description, prompt text, filter description
    const char *path;        // PATH: name of the variable listing the search directories
    const char *name;        // NAME: file name used when none is given
    const char *ext;         // EXT: extension without the dot
    const char *title;       // TITLE: title of the name prompt
    const char *help;        // HELP: help text of the name prompt
    const char *sd;          // SD: directory made current while a name is resolved
    const char *extAlt;      // EXTALT: further extensions, separated by ';'
    std::int32_t noExp;      // NOEXP: names are taken literally (no wildcards)
    std::int32_t plomb;      // PLOMB: accepted, always cleared
    std::int32_t revs;       // REVS: revisions kept (REVS-1 numbered backups)
    std::int32_t chkpnt;     // CHKPNT: back up once per process, before the first write
    std::int32_t sav;        // SAV: the extension is always "SAV"
    std::int32_t dbEdit;     // DBEDIT: database names (lower case, limited length)
    std::int32_t matchExt;   // MATCHEXT: a name must carry the type's extension
    std::int32_t noPathExp;  // NOPATHEXP: accepted and stored
    std::int32_t dirPath;    // DIRPATH: search also names with a relative directory
    std::int32_t append;     // APPEND: writing appends; no backups, no question
    std::int32_t footprint;  // FOOTPRINT: adds 0x40 to the prompt request's flags
    std::int32_t second;     // SECOND: never chosen by fopsGuessType
    std::int32_t dbMaxLen;   // DBMAXLEN: longest base name of a DBEDIT type
    std::int32_t noSpace;    // NOSPACE: no blanks in base names
};

// Size of the string area that one FopsEntry's values are decoded into.
constexpr std::size_t kFopsStringArea = 1024;
// Size of the working buffer of an option string (its text plus the added
// colons); a longer option string is cut before its last whole field.
constexpr std::size_t kFopsOptionBuffer = 2048;
// Longest record text kept (after joining continued lines); the bytes a
// fopsLookup output must hold are kFopsRecordMax + 1.
constexpr std::size_t kFopsRecordMax = 1024;
// The catalogue's file name.
constexpr const char *kFopsCatalogueName = "fileops.txt";

// Loads the catalogue once: fileops.txt is searched along the directories of
// ZRSPATH, then taken from the current directory; it is mapped read-only and
// read into the table; variable defaults (NAME=value records) are applied;
// the close-down of open files is registered as an exit handler at priority
// 96. A loaded catalogue is read again when the lookup now leads to another
// file (outside a resolution): the old table and the defaults it set that
// still hold are dropped. Returns 0 when the loaded catalogue stays or
// loading fails (it is then tried again by the next fopsBuildEntry that
// names a type); otherwise 1 when the exit handler was registered, -1 when
// that was refused.
int fopsLoadCatalogue();

// While held (calls nest), a load that failed is not tried again and the
// loaded catalogue is not replaced: a resolution builds its type's entry
// more than once, and between the builds nothing that could let the load
// succeed changes.
void fopsHoldCatalogueLoad(bool hold);

// The catalogue table, or null while none is loaded.
KeyTable *fopsCatalogue();

// Looks typeName up, upper-cased (ASCII letters only), in table. Returns -1
// for a null table, -3 for a null typeName, -2 when there is no such entry,
// 0 when found; then the record text is copied into textOut (when not null;
// kFopsRecordMax + 1 bytes).
int fopsLookup(KeyTable *table, char *textOut, const char *typeName);

// Decodes an entry (or option text): catalogue values go only into fields
// that options left unset. Clears entry first. stringArea holds
// kFopsStringArea bytes; a value that does not fit any more is refused (its
// field stays absent). Returns 0, or 32000021 when typeName is not empty and
// has no catalogue entry (the option fields are filled all the same; the
// failure is not recorded as the last error). typeName and options may be
// null or empty.
int fopsBuildEntry(const char *typeName, const char *options, FopsEntry *entry,
                   char *stringArea);

// The decoded string value of keyword in text (fields after the first ':'),
// written at *cursor; *cursor is then advanced past the value's NUL. Null
// when the keyword is absent or cancelled (KEY@), or when the value does not
// fit before areaEnd (nothing is written then).
const char *fopsGetString(const char *keyword, const char *text, char **cursor,
                          const char *areaEnd);

// The number of keyword (KEY#digits, octal with a leading 0; KEY#$VAR reads
// the variable's first word, 1 when it is not set), or -1 when absent or
// cancelled.
int fopsGetNumber(const char *keyword, const char *text);

// 1 when the flag keyword is present, 0 when absent or cancelled.
int fopsGetFlag(const char *keyword, const char *text);

// The type whose EXT equals the extension of fileName (ignoring case),
// skipping SECOND entries, first in the table's walk order; null when the
// name has no extension, the extension is "txt" or "dat", no catalogue is
// loaded, or nothing matches. The text is overwritten by the next guess.
const char *fopsGuessType(const char *fileName);

namespace catalogue {
// Forgets the loaded catalogue (freeing the table) and the last guess, as at
// load. The exit handler, once registered, stays registered.
void resetForTests();
}  // namespace catalogue

}  // namespace vexmks

#endif
