// keytable.h - the chained hash table from text keys to values.
//
// The bucket count is fixed at creation (always odd) and chains grow at their
// head, newest first. Walks run bucket by bucket from 0 and along each chain
// from its head; listings print in this order, so it must not change.
// Keys compare exactly, byte by byte (case matters).
#ifndef VEXMKS_CORE_KEYTABLE_H
#define VEXMKS_CORE_KEYTABLE_H

#include <cstdint>

namespace vexmks {

struct KeyLookupSlot;   // a slot of the lookup index (keytable.cpp)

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

struct KeyTable {
    KeyEntry **buckets;         // chain heads, one per bucket
    std::uint32_t bucketCount;  // odd; never changes
    TblRelease release;         // plat::heapFree when the creator gives none
    int copyKeys;               // nonzero: keys are duplicated on insertion
    int hashMode;               // 7 (shifting hash) above 1000 buckets, else 0 (additive)
    int entryCount;
    std::uint32_t usedBuckets;  // buckets whose chain is not empty
    // A lookup index over the same entries, kept once the chains grow long
    // (a table of a thousand buckets holding a hundred thousand keys would
    // otherwise compare a hundred keys per lookup; the additive hash piles
    // similar names into a few buckets of a table with room to spare). It
    // only finds entries: buckets, chains and the walk order are the same
    // with or without it. Null while lookups walk the chains.
    KeyLookupSlot *lookup;
    std::uint32_t lookupMask;   // slots - 1; the slot count is a power of two
    std::uint32_t lookupUsed;   // slots holding an entry
    // Tables that keep the callers' keys take their entries from blocks of
    // several (a heap block per entry cost an insertion more than the rest
    // of it); a removed entry waits in the free list for the next insertion,
    // and the blocks go with the table. Null in tables that copy keys.
    KeyEntry *freeEntries;
    void *entryBlocks;          // chained through their first word
    std::uint32_t blockEntries; // entries of the next block
    std::uint32_t expected;     // entries announced by tblExpect, 0 when none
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

// Computes a key's hashes while the caller produces the key one character
// at a time, so that a key made on the way (a lowered name, say) is not read
// once more to hash it. The bucket hash adds the characters, or with the
// shifting mode mixes each in; characters count as signed bytes (0x80 and
// above are negative). The index hash is FNV-1a with a final mix (finish)
// so that its low bits depend on every byte; it is worked out only for a
// table that has an index (nothing else reads it) or when asked for.
class KeyHasher {
public:
    explicit KeyHasher(const KeyTable *table) : KeyHasher(table, table->lookup != nullptr) {}
    KeyHasher(const KeyTable *table, bool withLookup)
        : shifting_(table->hashMode == 7), withLookup_(withLookup) {}
    void add(char c) {
        const std::int32_t ch = static_cast<signed char>(c);
        if (shifting_) {
            const std::uint32_t left = static_cast<std::uint32_t>(bucket_) << 7;
            const std::uint32_t right = static_cast<std::uint32_t>(bucket_ >> 13);   // arithmetic shift
            bucket_ = static_cast<std::int32_t>(left ^ right ^ static_cast<std::uint32_t>(ch));
        } else {
            bucket_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(bucket_) +
                                                static_cast<std::uint32_t>(ch));
        }
        if (withLookup_) lookup_ = (lookup_ ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    KeyHash finish(const KeyTable *table) const {
        std::uint32_t h = lookup_;
        h ^= h >> 16;
        h *= 0x85ebca6bu;
        h ^= h >> 13;
        return {static_cast<std::uint32_t>(bucket_) % table->bucketCount, withLookup_ ? h : 0u,
                withLookup_};
    }

private:
    bool shifting_;
    bool withLookup_;
    std::int32_t bucket_ = 0;
    std::uint32_t lookup_ = 2166136261u;
};

// The hashes of key in table (tblHash gives the same bucket).
KeyHash tblHashKey(const char *key, const KeyTable *table);

// tblFind and tblInsert for a caller that has the key's hashes already
// (tblHashKey or a KeyHasher of the same key and table), so that a search
// followed by an insertion hashes the key once. Null for a bucket outside
// the table.
KeyEntry *tblFindHashed(const char *key, KeyHash hash, const KeyTable *table);
KeyEntry *tblInsertHashed(const char *key, void *value, KeyHash hash, KeyTable *table);

// With a key: removes its entry (releasing key copy and value); nothing when
// absent. With a null key: releases every entry and then the table itself,
// which must not be used afterwards.
void tblRemove(const char *key, KeyTable *table);

// Calls visitor once per entry in walk order. The next link is read before
// the call, so the visitor may remove the entry it is visiting.
void tblWalk(KeyTable *table, TblVisitor visitor);
void tblWalk(KeyTable *table, TblVisitorCtx visitor, void *context);

// The bucket index of key, 0 .. bucketCount-1.
std::uint32_t tblHash(const char *key, const KeyTable *table);

}  // namespace vexmks

#endif
