// keyindex.h - what a keyed table keeps behind its chains: the lookup index
// that finds entries once the chains grow long, and the pools that entries of
// tables keeping their callers' keys come from. Only keytable.cpp uses it,
// but for the index hash's steps, which a loader that hashes its keys on its
// own pass for tblFillSummed takes as well.
#ifndef VEXMKS_CORE_KEYINDEX_H
#define VEXMKS_CORE_KEYINDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The index is one block: this head, then the slots, then one tag byte per
// slot (0 for a free slot, else the top bits of the slot's hash with the
// high bit set). Probes read the tags first and a slot only when its tag
// matches, so a key that is absent (every insertion looks first) costs a
// look at the small tag array, not at the large slot array.
struct KeyIndex {
    std::uint32_t mask;   // slots - 1; the slot count is a power of two
    std::uint32_t used;   // slots holding an entry
};

struct KeyIndexSlot {
    std::uint32_t hash;   // keyIndexHash of the entry's key
    KeyEntry *entry;
};

inline KeyIndexSlot *slotsOf(KeyIndex *index) {
    return reinterpret_cast<KeyIndexSlot *>(index + 1);
}
inline const KeyIndexSlot *slotsOf(const KeyIndex *index) {
    return reinterpret_cast<const KeyIndexSlot *>(index + 1);
}
inline std::uint8_t *tagsOf(KeyIndex *index) {
    return reinterpret_cast<std::uint8_t *>(slotsOf(index) + (static_cast<std::size_t>(index->mask) + 1));
}
inline const std::uint8_t *tagsOf(const KeyIndex *index) {
    return reinterpret_cast<const std::uint8_t *>(slotsOf(index) +
                                                  (static_cast<std::size_t>(index->mask) + 1));
}
inline std::uint8_t tagOf(std::uint32_t hash) {
    return static_cast<std::uint8_t>(0x80u | (hash >> 25));
}

// The slot holding key, or the free slot where it would go. The index always
// has a free slot, so the probe ends.
inline std::uint32_t keyIndexProbeSlot(const KeyIndex *index, const char *key, std::uint32_t hash) {
    const std::uint8_t *tags = tagsOf(index);
    const KeyIndexSlot *slots = slotsOf(index);
    const std::uint8_t tag = tagOf(hash);
    std::uint32_t i = hash & index->mask;
    for (;;) {
        const std::uint8_t t = tags[i];
        if (!t) return i;
        if (t == tag) {
            const KeyIndexSlot &slot = slots[i];
            if (slot.hash == hash && std::strcmp(slot.entry->key, key) == 0) return i;
        }
        i = (i + 1) & index->mask;
    }
}

// A probe for key: the entry when present, else the free slot where the key
// would go (what an insertion of it takes). Inline: every insertion into an
// indexed table makes one.
constexpr std::uint32_t KEY_INDEX_NO_SLOT = 0xFFFFFFFFu;   // no free slot known
struct KeyIndexProbe {
    KeyEntry *found;
    std::uint32_t freeSlot;
};
inline KeyIndexProbe keyIndexProbe(const KeyTable *table, const char *key, std::uint32_t hash) {
    const KeyIndex *index = table->lookup;
    const std::uint32_t i = keyIndexProbeSlot(index, key, hash);
    if (tagsOf(index)[i]) return {slotsOf(index)[i].entry, KEY_INDEX_NO_SLOT};
    return {nullptr, i};
}

// The entry of key in the table's index, or null.
KeyEntry *keyIndexFind(const KeyTable *table, const char *key, std::uint32_t hash);

// Enters an entry that has just joined its chain, building the index when
// the chains have become long and growing it when it fills. freeSlot is
// the slot a probe for the key ended at, or KEY_INDEX_NO_SLOT.
void keyIndexAdd(KeyTable *table, KeyEntry *entry, std::uint32_t hash, std::uint32_t freeSlot);

// keyIndexAdd, inline for an entry that takes the free slot its probe found
// in an index that stays at most half full.
inline void keyIndexAddProbed(KeyTable *table, KeyEntry *entry, std::uint32_t hash,
                              std::uint32_t freeSlot) {
    KeyIndex *index = table->lookup;
    if (index && freeSlot != KEY_INDEX_NO_SLOT &&
        (static_cast<std::uint64_t>(index->used) + 1) * 2 <= static_cast<std::uint64_t>(index->mask) + 1) {
        slotsOf(index)[freeSlot] = {hash, entry};
        tagsOf(index)[freeSlot] = tagOf(hash);
        ++index->used;
        return;
    }
    keyIndexAdd(table, entry, hash, freeSlot);
}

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
// the state of the whole pool. Entries given back wait in a list; the
// newest block hands out the ones it never gave from its unused end, so
// that a block costs nothing per entry when it is made.
struct KeyEntryPool {
    KeyEntryPool *older;
    KeyEntry *freeEntries;         // entries given back
    KeyEntry *unused;              // the newest block's entries from here on were never handed out
    KeyEntry *unusedEnd;
    std::uint32_t nextBlockEntries;
};

// An entry for the table: on its own for a table with copied keys, else
// from the table's pool. Null when out of memory.
KeyEntry *keyPoolTake(KeyTable *table);

// An entry pool has at hand without a new block (one given back, else one
// of the newest block never handed out), or null.
inline KeyEntry *keyPoolTakeReady(KeyEntryPool *pool) {
    if (KeyEntry *entry = pool->freeEntries) {
        pool->freeEntries = entry->next;
        return entry;
    }
    if (pool->unused != pool->unusedEnd) return pool->unused++;
    return nullptr;
}

// keyPoolTake for a table that keeps its callers' keys, inline while its
// pool has an entry to give (tables filled in one go insert in a loop).
inline KeyEntry *keyPoolTakeKept(KeyEntryPool *pool, KeyTable *table) {
    if (pool) {
        if (KeyEntry *entry = keyPoolTakeReady(pool)) return entry;
    }
    return keyPoolTake(table);
}

// Gives back an entry that keyPoolTake handed out.
void keyPoolGive(KeyTable *table, KeyEntry *entry);

// Frees every block of the table's pool.
void keyPoolFree(KeyTable *table);

}  // namespace vexmks

#endif
