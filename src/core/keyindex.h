// keyindex.h - what a keyed table keeps behind its chains: the lookup index
// that finds entries once the chains grow long, and the pools that entries of
// tables keeping their callers' keys come from. Only keytable.cpp uses it.
#ifndef VEXMKS_CORE_KEYINDEX_H
#define VEXMKS_CORE_KEYINDEX_H

#include <cstdint>

#include "core/keytable.h"

namespace vexmks {

struct KeyEntry;
struct KeyTable;

// ---- the lookup index ----

// The index hashes keys on its own (FNV-1a, then a mix so that the low bits
// depend on every byte); a caller that walks the key anyway feeds it one
// byte at a time.
constexpr std::uint32_t KEY_INDEX_HASH_START = 2166136261u;
inline std::uint32_t keyIndexHashStep(std::uint32_t h, char c) {
    return (h ^ static_cast<unsigned char>(c)) * 16777619u;
}
inline std::uint32_t keyIndexHashFinish(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    return h;
}
std::uint32_t keyIndexHash(const char *key);

// A probe for key: the entry when present, else the free slot where the key
// would go (what an insertion of it takes).
struct KeyIndexProbe {
    KeyEntry *found;
    std::uint32_t freeSlot;
};
KeyIndexProbe keyIndexProbe(const KeyTable *table, const char *key, std::uint32_t hash);

// The entry of key in the table's index, or null.
KeyEntry *keyIndexFind(const KeyTable *table, const char *key, std::uint32_t hash);

// Enters an entry that has just joined its chain, building the index when
// the chains have become long and growing it when it fills. freeSlot is
// the slot a probe for the key ended at, or KEY_INDEX_NO_SLOT.
constexpr std::uint32_t KEY_INDEX_NO_SLOT = 0xFFFFFFFFu;
void keyIndexAdd(KeyTable *table, KeyEntry *entry, std::uint32_t hash, std::uint32_t freeSlot);

// A table without an index gets one from KEY_INDEX_MIN_ENTRIES entries on,
// once they average more than KEY_INDEX_CHAIN per chain in use. Inline, so
// that an insertion into a table of short chains calls nothing for it.
constexpr std::uint32_t KEY_INDEX_MIN_ENTRIES = 32;
constexpr std::uint32_t KEY_INDEX_CHAIN = 4;
inline bool keyIndexWanted(int entryCount, std::uint32_t usedBuckets) {
    const std::uint64_t entries = static_cast<std::uint64_t>(entryCount);
    return entries >= KEY_INDEX_MIN_ENTRIES &&
           entries > static_cast<std::uint64_t>(usedBuckets) * KEY_INDEX_CHAIN;
}

// Takes the entry of key out of the index and returns it (null: absent).
KeyEntry *keyIndexTake(KeyTable *table, const char *key);

// Frees the index; lookups walk the chains again.
void keyIndexDrop(KeyTable *table);

// ---- entry pools ----

// The pool's blocks are chained newest first; the newest one's head holds
// the state of the whole pool.
struct KeyEntryPool {
    KeyEntryPool *older;
    KeyEntry *freeEntries;         // entries given back or not handed out yet
    std::uint32_t nextBlockEntries;
};

// An entry for the table: on its own for a table with copied keys, else
// from the table's pool. Null when out of memory.
KeyEntry *keyPoolTake(KeyTable *table);

// keyPoolTake for a table that keeps its callers' keys, inline while its
// pool has an entry to give (tables filled in one go insert in a loop).
inline KeyEntry *keyPoolTakeKept(KeyEntryPool *pool, KeyTable *table) {
    if (!pool || !pool->freeEntries) return keyPoolTake(table);
    KeyEntry *entry = pool->freeEntries;
    pool->freeEntries = entry->next;
    return entry;
}

// Gives back an entry that keyPoolTake handed out.
void keyPoolGive(KeyTable *table, KeyEntry *entry);

// Frees every block of the table's pool.
void keyPoolFree(KeyTable *table);

}  // namespace vexmks

#endif
