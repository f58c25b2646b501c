// catalogue.h - fileops.txt, the table of file types: read once into a keyed
// table, one type's record decoded into a FopsEntry on request, and a type
// guessed from a file name's extension.
//
// A record is "NAME:FIELD:FIELD:...". A field is KEY=text, KEY#number, a bare
// flag KEY, or KEY@, which hides the keyword. Backslash and caret escapes may
// appear anywhere in a field; an escaped colon never separates fields, so
// text inside a value is never taken for a keyword. A text that reads
// "$VAR" once decoded is replaced by the first word of VAR. An option string
// of the same form, given with a request, wins over the record.
#ifndef VEXMKS_FILEOPS_CATALOGUE_H
#define VEXMKS_FILEOPS_CATALOGUE_H

#include <cstddef>
#include <cstdint>

namespace vexmks {

struct KeyTable;

// Bytes of the caller's string area that one FopsEntry's literal values are
// decoded into.
constexpr std::size_t kFopsStringArea = 1024;
// Bytes kept inside each FopsEntry for the values that variable references
// bring in, so that a long variable costs no literal field its room.
constexpr std::size_t kFopsVariableArea = 4096;
// Bytes of the working copy of an option string (its text plus the colons
// put around it); a longer option string loses its last fields, reported.
constexpr std::size_t kFopsOptionBuffer = 2048;
// Longest record text kept (after joining continued lines); the bytes a
// fopsLookup output must hold are kFopsRecordMax + 1.
constexpr std::size_t kFopsRecordMax = 1024;
// The catalogue's file name.
constexpr const char *kFopsCatalogueName = "fileops.txt";

// The decoded entry of one file type: one field per keyword. Strings are
// null when absent; a literal points into the caller's string area, the
// value of a variable reference into variableArea, a copy taken while the
// entry was built (the variable may change or vanish while the entry is in
// use). Flags are 1 or 0; revs and dbMaxLen are -1 when absent. The struct
// holds no pointer to memory of its own that needs freeing, so it may be
// cleared with memset and copied as bytes; a copy's variable fields still
// point into the original, which must outlive it.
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
    std::size_t variableUsed;                // bytes of variableArea in use
    char variableArea[kFopsVariableArea];    // the values of variable references
};

// Reads fileops.txt into the table: the first readable copy along ZRSPATH,
// else the one in the current directory. NAME=value records set their
// variables as they are read, and the sweep that commits files still open
// is hooked into the exit run. A loaded table stays while the lookup leads
// to its file; outside a resolution, one from another file replaces it,
// taking back the defaults it set that still hold. Returns 0 when nothing
// was read (the table stays, or no file could be read: the next
// fopsBuildEntry with a type tries again), 1 once read, -1 when the exit run
// refused the sweep. Running out of memory is reported; nothing is kept then.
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

// Fills entry from options, then from typeName's record for whatever the
// options leave unset. stringArea holds kFopsStringArea bytes. A value that
// does not fit (a literal in stringArea, a variable's in the entry's own
// variableArea) leaves its field absent and is reported with the keyword's
// name. Returns 0, or 32000021 when typeName is not empty and the catalogue
// has no such record (the options still count; this is not recorded as the
// last error). typeName and options may be null or empty.
int fopsBuildEntry(const char *typeName, const char *options, FopsEntry *entry,
                   char *stringArea);

// The decoded string value of keyword in text (fields after the first ':'),
// written at *cursor (the value of a variable reference too); *cursor is
// then advanced past the value's NUL. Null when the keyword is absent or
// cancelled (KEY@), or when the value does not fit before areaEnd (nothing
// is written then).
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

// Forgets the loaded catalogue (freeing the table) and the last guess, as at
// load. The exit handler, once registered, stays registered.
void fopsCatalogueResetForTests();

}  // namespace vexmks

#endif
