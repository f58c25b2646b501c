// aliases.h - the site's own unit names, defined in its UNITS file.
//
// The file is the one the file-type catalogue knows as "UNITS". It is read
// when a word first needs a name that is neither a base unit nor a prefixed
// one, and then kept; while it cannot be opened, the next word that needs it
// tries again.
#ifndef VEXMKS_UNITS_ALIASES_H
#define VEXMKS_UNITS_ALIASES_H

#include <cstdio>

#include "core/keytable.h"

namespace vexmks {

// Buckets of the alias table.
constexpr int UNIT_ALIAS_BUCKETS = 203;
// Longest alias name and definition; longer ones are skipped when read.
constexpr int UNIT_ALIAS_WORD_MAX = 39;

struct UnitCompiled;

// What the table holds for one alias: its definition as written, and what
// the compiled resolution made of it (compiled.h), valid only while the
// table's generation is the one it was made under.
struct UnitAliasRecord {
    const char *definition = nullptr;
    const UnitCompiled *compiled = nullptr;
    unsigned long compiledGeneration = 0;
    unsigned long compiledEpoch = 0;   // of the store (compiled.cpp)
};

// The definition text of the alias named word (exact, case-sensitive; names
// are stored in upper case), or null when there is none or the UNITS file
// cannot be opened. Loads the table on first use.
const char *unitFindAlias(const char *word);
// The same alias's record, or null.
UnitAliasRecord *unitFindAliasRecord(const char *word);

// The alias table, read first if need be as for unitFindAliasRecord (each
// call tries again while the file cannot be opened); null when it cannot be.
KeyTable *unitAliasesLoaded();

// Opens the UNITS file by its type and reads it. Returns 1 when it was
// opened and read, else 0 after reporting the file operations' last error
// text through the unit layer's reporter (nothing when that text is empty).
int unitLoadAliases();

// Enters every alias line of stream (the table is made first if need be).
// 1 after the whole stream; 0 for a null stream, or after "Unable to
// allocate memory" when there is no memory for the table or for what the
// lines need (the table is then dropped, so that the next lookup tries the
// file afresh). Only the first 87 characters of a line count; a line whose
// second word reaches that far defines nothing.
int unitReadAliases(std::FILE *stream);

// The alias table, or null while it has not been created.
KeyTable *unitAliases();

// 0 while the table is absent; otherwise a number that changes whenever the
// table changes (lines read into it, the table released), and only then:
// whatever was resolved under one generation stays valid while it lasts.
unsigned long unitAliasesGeneration();

// hook is called before every change of the table, so that what was made
// from it can be dropped.
void unitAliasesSetChangeHook(void (*hook)());

// Releases the table, as at load.
void unitAliasesResetForTests();

}  // namespace vexmks

#endif
