// nameindex.h - every name of the alias table in an open-addressing index,
// with what each compiled alias resolves to.
//
// The alias table's buckets hash names by the sum of their bytes, which
// names built on one stem mostly share, so its chains grow long; and it is
// only for the holder of the unit core. Once a table has served enough
// lookups, every one of its names is copied into this index (the name
// itself, zero-padded to whole words, and its record), so that a lookup is a
// probe or two of a multiplicative hash. The index holds every name the
// table has: a name it does not hold is no alias. It holds the base units'
// names too, without a record, so that a word read as a letter prefix and
// a name can be told from a name by the whole word (each name is marked
// with the prefixes that make another name of it) with one probe.
//
// Beside each name, once the alias is compiled (compiled.h), the index keeps
// a summary of its total, written once and then only read: a unit text that
// is one word (an alias, or a letter prefix and an alias) is then converted
// from the index alone, without the lock, like a remembered text.
//
// Threads: building, noting and dropping happen with the unit core held; an
// index is published with a release store and its names never change after
// that, nor do the marks set while it is built. A summary or the target is
// published by a release store of the word that marks it. A dropped index stays in memory until the unit core's test
// reset, since a reader without the lock may still be looking at it.
#ifndef VEXMKS_UNITS_NAMEINDEX_H
#define VEXMKS_UNITS_NAMEINDEX_H

#include <cstddef>
#include <cstdint>

#include "units/decimal.h"
#include "units/fastpath.h"
#include "units/rescache.h"

namespace vexmks {

struct KeyTable;
struct UnitAliasRecord;

// The longest name the index holds (the table skips longer ones).
constexpr std::size_t UNIT_NAME_MAX = 39;

// What a conversion of one word needs of a compiled alias.
struct UnitNameSummary {
    UnitSmallFactor sf;
    double factor;        // of its first node
    bool empty;           // its definition gives no node
    bool small;           // the total is sf
    bool fits;            // used at the top of a conversion, it runs into no limit
    bool degcNode;        // one DEGC node on the 'N' side (a scaled temperature when factor != 1)
};

// ---- with the unit core held ---------------------------------------------------

// The index of the current table, or null while there is none.
struct UnitNameIndex;
UnitNameIndex *unitNamesCurrent();

// Builds the index of table (whose generation is generation) and makes it
// the current one; null when memory runs out or the table holds a name
// longer than UNIT_NAME_MAX.
UnitNameIndex *unitNamesBuild(KeyTable *table, unsigned long generation);

// The generation of the table the index was built from.
unsigned long unitNamesGeneration(const UnitNameIndex *index);

// The record of the length characters at name (upper case, any bytes after
// them ignored), or null when the table has no such alias. *slot gets where
// the name is, for unitNamesNote.
UnitAliasRecord *unitNamesFind(const UnitNameIndex *index, const char *name, std::size_t length, std::uint32_t *slot);

// Keeps the summary of the alias at slot, unless it has one already.
void unitNamesNote(UnitNameIndex *index, std::uint32_t slot, const UnitNameSummary &summary);

// Keeps the total of the target text whose first word (the whole text) is
// targetWord, resolved under the index's table, unless a target is kept
// already.
void unitNamesNoteTarget(UnitNameIndex *index, std::uint64_t targetWord, const UnitSmallFactor &sf);

// Whether the index keeps a target.
bool unitNamesHasTarget(const UnitNameIndex *index);

// Drops the current index (the table changes, or what was compiled goes).
void unitNamesForget();

// Drops and frees every index, as at load. No other thread may be reading.
void unitNamesResetForTests();

// ---- from any thread, while a holder of the unit core may write -------------

// The conversion of number from the unit text of key to the target text
// whose first word (the whole text) is targetWord, when the unit text is
// one word without digits whose alias (after a letter prefix or not) is
// compiled, the target is the index's own, and the 64-bit arithmetic does
// (unitExactConvertSmall). False without any effect otherwise; the full
// route then answers. The result may be an infinity.
bool unitNamesConvertSmall(const UnitNumber &number, const UnitCacheKey &key, std::uint64_t targetWord,
                           double *result);

}  // namespace vexmks

#endif
