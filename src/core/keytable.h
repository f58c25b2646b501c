// keytable.h - the chained hash table from text keys to values.
//
// The bucket count is fixed at creation (always odd) and chains grow at their
// head, newest first. Walks run bucket by bucket from 0 and along each chain
// from its head; listings print in this order, so it must not change.
// Keys compare exactly, byte by byte (case matters).
#ifndef VEXMKS_CORE_KEYTABLE_H
#define VEXMKS_CORE_KEYTABLE_H

#include <cstddef>
#include <cstdint>

namespace vexmks {

struct KeyIndex;       // the lookup index (keyindex.h)
struct KeyEntryPool;   // the blocks that entries come from (keyindex.h)

// One entry: key, value, next entry of the same chain (in this order).
struct KeyEntry {
    const char *key;
    void *value;
    KeyEntry *next;
};

// Releases a value that is replaced or removed; must accept null.
using TblRelease = void (*)(void *value);
using TblVisitor = void (*)(const char *key, void *value);
using TblVisitorCtx = void (*)(const char *key, void *value, void *context);

// The bucket hashes (hashMode).
constexpr int TBL_HASH_ADDITIVE = 0;
constexpr int TBL_HASH_SHIFTING = 7;
constexpr std::uint32_t TBL_SHIFTING_ABOVE = 1000;   // buckets

struct KeyTable {
    KeyEntry **buckets;         // chain heads, one per bucket
    std::uint32_t bucketCount;  // odd; never changes
    TblRelease release;         // plat::heapFree when the creator gives none
    int copyKeys;               // nonzero: keys are duplicated on insertion
    int hashMode;               // TBL_HASH_SHIFTING above TBL_SHIFTING_ABOVE buckets, else TBL_HASH_ADDITIVE
    int entryCount;
    std::uint32_t usedBuckets;  // buckets whose chain is not empty
    std::uint32_t expected;     // entries announced by tblExpect, 0 when none
    // Behind the chains, for keytable.cpp alone: an index that finds entries
    // once the chains grow long (null while lookups walk the chains), and
    // the pool of entries for a table that keeps its callers' keys.
    KeyIndex *lookup;
    KeyEntryPool *pool;
};

// Creates a table with copied keys (tblCreateEx with copyKeys = 1).
KeyTable *tblCreate(std::uint32_t bucketCount, TblRelease release);

// Creates a table of bucketCount | 1 buckets. release null means plain heap
// release. With copyKeys zero the table keeps the caller's key pointers, and
// the caller keeps each key alive as long as its entry. Null when out of memory.
KeyTable *tblCreateEx(std::uint32_t bucketCount, TblRelease release, int copyKeys);

// Announces that about entries keys are coming, so that a table filled in
// one go sizes its entry block and lookup index once instead of growing
// them step by step. Nothing observable changes: buckets, chains and the
// walk order are the same.
void tblExpect(KeyTable *table, std::uint32_t entries);

// Inserts key with value, or replaces the value of an existing key (the old
// non-null value goes to release, unless it is the very value being stored;
// the first key text stays). Returns the entry, or null when out of memory,
// in which case the table is unchanged.
KeyEntry *tblInsert(const char *key, void *value, KeyTable *table);

// The entry holding key, or null.
KeyEntry *tblFind(const char *key, const KeyTable *table);

// Both hashes of a key for one table: its bucket, and the hash of the
// lookup index (worked out only when indexed is true).
struct KeyHash {
    std::uint32_t bucket;
    std::uint32_t lookup;
    bool indexed;
};

// The hashes of key in table (tblHash gives the same bucket).
KeyHash tblHashKey(const char *key, const KeyTable *table);

// Copies key into out (room bytes) with its ASCII capitals lowered and
// stores in *hash what tblHashKey(out, table) would give, worked out on the
// same pass. False, with out holding "", when the key and its terminator do
// not fit room. With length, the key's length goes there too.
bool tblLowerAndHash(const char *key, char *out, std::size_t room, const KeyTable *table,
                     KeyHash *hash, std::size_t *length = nullptr);

// As tblLowerAndHash, for tblFindHashed only: while the table has an index
// the bucket is left out of the hash (an insertion needs it).
bool tblLowerAndHashToFind(const char *key, char *out, std::size_t room, const KeyTable *table,
                           KeyHash *hash, std::size_t *length = nullptr);

// tblLowerAndHash and tblLowerAndHashToFind for a key whose length (without
// its terminator) the caller has measured already.
bool tblLowerAndHashMeasured(const char *key, std::size_t length, char *out, std::size_t room,
                             const KeyTable *table, KeyHash *hash);
bool tblLowerAndHashMeasuredToFind(const char *key, std::size_t length, char *out, std::size_t room,
                                   const KeyTable *table, KeyHash *hash);

// tblFind and tblInsert with hashes from tblHashKey for the same key and
// table: a search followed by an insertion hashes the key once. Null for a
// bucket outside the table.
KeyEntry *tblFindHashed(const char *key, KeyHash hash, const KeyTable *table);
KeyEntry *tblInsertHashed(const char *key, void *value, KeyHash hash, KeyTable *table);

// tblInsertHashed for a key that tblFindHashed has just not found, with no
// change to the table in between: the key's chain is not walked again (an
// index is probed still, for the free slot the entry takes, unless
// freeSlot is the one tblFindHashedNoting noted).
constexpr std::uint32_t TBL_NO_SLOT = 0xFFFFFFFFu;
KeyEntry *tblInsertAbsent(const char *key, void *value, KeyHash hash, KeyTable *table,
                          std::uint32_t freeSlot = TBL_NO_SLOT);

// tblFindHashed that, when key is absent from a table with an index, notes
// in *freeSlot the slot its probe ended at, where an insertion of key goes
// (else TBL_NO_SLOT): a search followed by the insertion probes once.
KeyEntry *tblFindHashedNoting(const char *key, KeyHash hash, const KeyTable *table, std::uint32_t *freeSlot);

// tblRemove(key, table) drops key's entry, its key copy and its value (an
// absent key is no error); tblRemove(nullptr, table) destroys the table
// with everything in it.
void tblRemove(const char *key, KeyTable *table);

// Calls visitor once per entry in walk order. The next link is read before
// the call, so the visitor may remove the entry it is visiting.
void tblWalk(KeyTable *table, TblVisitor visitor);
void tblWalk(KeyTable *table, TblVisitorCtx visitor, void *context);

// The bucket index of key, 0 .. bucketCount-1.
std::uint32_t tblHash(const char *key, const KeyTable *table);

// Rewrites each byte of key in place as map gives it (map has 256 entries,
// indexed by the byte as unsigned char), up to the first byte that map
// makes 0, and stores in *hash what tblHashKey would give for the rewritten
// key once it ends there, worked out on the same pass. Returns the key's
// length; the byte that stopped it is left as it is.
std::size_t tblMapAndHashUntil(char *key, const unsigned char *map, const KeyTable *table, KeyHash *hash);

// ---- hashes worked out beside another pass over the key ------------------
// The hashes tblHashKey gives for key (length characters) and for its tail
// key + skip (skip <= length), worked out on one pass over the key: a word
// looked up whole and then without a leading prefix is read once.
void tblHashKeyAndTail(const char *key, std::size_t length, std::size_t skip, const KeyTable *table,
                       KeyHash *whole, KeyHash *tail);

// tblFindHashed for a key of length characters (NUL-terminated there), the
// chains compared without a library call per entry.
KeyEntry *tblFindHashedLength(const char *key, std::size_t length, KeyHash hash, const KeyTable *table);

// Whether tblHashOfByteSum serves table: it has no index, and its buckets
// hash additively.
inline bool tblHashesByByteSum(const KeyTable *table) {
    return !table->lookup && table->hashMode == TBL_HASH_ADDITIVE;
}
// What tblHashKey gives, in a table that tblHashesByByteSum serves, for a
// key whose bytes (as signed chars) add up to byteSum (modulo 2^32): for a
// reader that adds the bytes up as it copies them.
inline KeyHash tblHashOfByteSum(std::uint32_t byteSum, const KeyTable *table) {
    return {byteSum % table->bucketCount, 0u, false};
}


// ---- filling a fresh table in one go --------------------------------------
// Filling a table from keys whose bucket hashes their reader worked out on
// its own pass over them (a loader that meets each key once, before it knows
// how many buckets the table will have).

// One step of the bucket hash of either mode over the next character, before
// the remainder by the bucket count: every hashing loop of the table takes
// these steps, so a loader that hashes on its own pass gets the same bucket.
inline std::uint32_t tblAdditiveStep(std::uint32_t hash, char c) {
    return hash + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}
inline std::uint32_t tblShiftingStep(std::uint32_t hash, char c) {
    const std::uint32_t right = static_cast<std::uint32_t>(static_cast<std::int32_t>(hash) >> 13);
    return (hash << 7) ^ right ^
           static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
}

// The shifting-mode bucket hash of key's first length bytes (bytes 0
// included), before the remainder by the bucket count: what tblShiftingStep
// gives stepped over them from 0, worked out with one table load per byte.
std::uint32_t tblShiftingHash(const char *key, std::size_t length);

// A key for tblFillSummed, with hashes its reader worked out on its own
// pass: the sum of its bytes as signed chars (tblAdditiveStep from 0) and,
// where the reader took them, the steps of the index hash before its finish
// (keyIndexHashStep from KEY_INDEX_HASH_START, keyindex.h).
struct TblSummedItem {
    const char *key;
    void *value;
    std::uint32_t byteSum;
    std::uint32_t indexSteps;
};

// Inserts items in order as tblInsertHashed would one by one, into a table
// that keeps its callers' keys and hashes its buckets additively; a key
// already present takes the later value and the later key text as well.
// stepped says whether the items' indexSteps hold (else the index hashes
// the keys itself when it needs to). Returns the number of items inserted:
// all of them, or those before the first that found no memory for its
// entry; 0 for a table of another kind.
std::size_t tblFillSummed(KeyTable *table, const TblSummedItem *items, std::size_t count, bool stepped);

// Filling a fresh table from keys that fall into few buckets: the table
// gets its lookup index while it fills, so each key needs its index hash as
// well. A loader that meets each key once works both out on that pass.

// A key for tblFillIndexed, with the hashes its loader worked out.
struct TblIndexedFillItem {
    const char *key;
    void *value;
    std::uint32_t hash;     // bucket hash in the table's mode, before or after the remainder
    std::uint32_t lookup;   // index hash (tblAdditiveAndIndexHash), when the caller has it
};

// The additive bucket hash (before the remainder) and the index hash of
// key[0, length), on one pass over it.
struct TblKeyHashes {
    std::uint32_t bucket;
    std::uint32_t lookup;
};
TblKeyHashes tblAdditiveAndIndexHash(const char *key, std::size_t length);

// Inserts items in order as tblInsertHashed would one by one (a key already
// present takes the later value; the walk order is the same), without
// hashing any key again. Stops before the first item whose key is null, and
// at the first item that finds no memory for its entry (the table then holds
// the items before it); returns the number of items inserted. With
// lookupsGiven false the items' index hashes are not used (they are worked
// out here, where the index needs them).
std::size_t tblFillIndexed(KeyTable *table, const TblIndexedFillItem *items, std::size_t count,
                           bool lookupsGiven);

}  // namespace vexmks

#endif
