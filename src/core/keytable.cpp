// Keyed tables: chained hashing with a fixed, odd bucket count.
#include "core/keytable.h"

#include "platform/platform.h"

#include <cstring>

namespace vexmks {

struct KeyLookupSlot {
    std::uint32_t hash;   // lookupHash of the entry's key
    KeyEntry *entry;      // null: the slot is free
};

namespace {
void plainRelease(void *value) {
    plat::heapFree(value);
}

bool sameKey(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;   // strcmp compares as unsigned char
}

// ---- entries ----
// A table with copied keys allocates each entry on its own (entry, then key
// copy: the order a failure is reported in). One that keeps its callers'
// keys takes them from blocks of 16, then twice as many each time up to
// kMaxBlockEntries.
constexpr std::uint32_t kFirstBlockEntries = 16;
constexpr std::uint32_t kMaxBlockEntries = 512;

// A block: the link to the next block, then its entries.
union EntryBlockHead {
    void *next;
    KeyEntry align;
};

KeyEntry *newEntry(KeyTable *table) {
    if (table->copyKeys) return static_cast<KeyEntry *>(plat::heapAlloc(sizeof(KeyEntry)));
    if (!table->freeEntries) {
        std::uint32_t count = table->blockEntries ? table->blockEntries : kFirstBlockEntries;
        if (!table->entryBlocks && table->expected > count)
            count = table->expected < kMaxBlockEntries ? table->expected : kMaxBlockEntries;
        EntryBlockHead *block = static_cast<EntryBlockHead *>(
            plat::heapAlloc(sizeof(EntryBlockHead) + count * sizeof(KeyEntry)));
        if (!block) return nullptr;
        block->next = table->entryBlocks;
        table->entryBlocks = block;
        KeyEntry *entries = reinterpret_cast<KeyEntry *>(block + 1);
        for (std::uint32_t i = count; i-- > 0;) {
            entries[i].next = table->freeEntries;
            table->freeEntries = &entries[i];
        }
        table->blockEntries = count * 2 < kMaxBlockEntries ? count * 2 : kMaxBlockEntries;
    }
    KeyEntry *entry = table->freeEntries;
    table->freeEntries = entry->next;
    return entry;
}

// Gives back an entry that newEntry handed out.
void dropEntry(KeyTable *table, KeyEntry *entry) {
    if (table->copyKeys) {
        plat::heapFree(entry);
        return;
    }
    entry->key = nullptr;
    entry->value = nullptr;
    entry->next = table->freeEntries;
    table->freeEntries = entry;
}

void freeEntryBlocks(KeyTable *table) {
    void *block = table->entryBlocks;
    while (block) {
        void *next = static_cast<EntryBlockHead *>(block)->next;
        plat::heapFree(block);
        block = next;
    }
    table->entryBlocks = nullptr;
    table->freeEntries = nullptr;
}

void freeEntry(KeyTable *table, KeyEntry *entry) {
    if (table->copyKeys) plat::heapFree(const_cast<char *>(entry->key));
    table->release(entry->value);
    dropEntry(table, entry);
    --table->entryCount;
}

// ---- the lookup index ----
// Open addressing with linear probing over a power-of-two slot array, kept
// at most half full (at most seven eighths while memory is short). It is
// built when the chains average more than kLookupChain entries, and it is
// only ever an aid: when it cannot be allocated the table goes on walking
// its chains, so no insertion fails for its sake. The chains that count are
// the ones in use: similar names (file types, unit words) that the additive
// hash piles into a tenth of the buckets make long chains in a table with
// twice as many buckets as entries.
//
// Beside the slots, in the same block, lies one tag byte per slot: 0 for a
// free slot, else the top bits of the slot's hash with the high bit set.
// Probes read the tags first and a slot only when its tag matches, so a
// key that is absent (every insertion looks first) costs a look at the
// small tag array, not at the large slot array.
constexpr std::uint32_t kLookupMinEntries = 32;
constexpr std::uint32_t kLookupChain = 4;
constexpr std::uint32_t kLookupMinSlots = 64;
constexpr std::uint32_t kLookupMaxSlots = 0x40000000u;

// The index has a hash of its own (KeyHasher: FNV-1a, then a final mix so
// that the low bits depend on every byte); the bucket hashes stay as they are.
std::uint32_t lookupHash(const char *key, const KeyTable *table) {
    KeyHasher hasher(table, true);
    for (const char *p = key; *p; ++p) hasher.add(*p);
    return hasher.finish(table).lookup;
}

// The index hash of a key hashed while the table had no index yet.
std::uint32_t indexHash(const char *key, const KeyHash &hash, const KeyTable *table) {
    return hash.indexed ? hash.lookup : lookupHash(key, table);
}

std::uint8_t tagOf(std::uint32_t hash) {
    return static_cast<std::uint8_t>(0x80u | (hash >> 25));
}

std::uint8_t *tagsOf(KeyLookupSlot *slots, std::uint32_t mask) {
    return reinterpret_cast<std::uint8_t *>(slots + (static_cast<std::size_t>(mask) + 1));
}

const std::uint8_t *tagsOf(const KeyTable *table) {
    return tagsOf(table->lookup, table->lookupMask);
}

bool wantsLookup(const KeyTable *table) {
    std::uint64_t entries = static_cast<std::uint64_t>(table->entryCount);
    return entries >= kLookupMinEntries &&
           entries > static_cast<std::uint64_t>(table->usedBuckets) * kLookupChain;
}

// The slot holding key, or the free slot where it would go. The index always
// has a free slot, so the probe ends.
std::uint32_t lookupProbe(const KeyTable *table, const char *key, std::uint32_t hash) {
    const std::uint8_t *tags = tagsOf(table);
    std::uint8_t tag = tagOf(hash);
    std::uint32_t i = hash & table->lookupMask;
    for (;;) {
        std::uint8_t t = tags[i];
        if (!t) return i;
        if (t == tag) {
            const KeyLookupSlot &slot = table->lookup[i];
            if (slot.hash == hash && sameKey(slot.entry->key, key)) return i;
        }
        i = (i + 1) & table->lookupMask;
    }
}

// The entry of key, or null.
KeyEntry *lookupFind(const KeyTable *table, const char *key, std::uint32_t hash) {
    std::uint32_t i = lookupProbe(table, key, hash);
    return tagsOf(table)[i] ? table->lookup[i].entry : nullptr;
}

void dropLookup(KeyTable *table) {
    plat::heapFree(table->lookup);
    table->lookup = nullptr;
    table->lookupMask = 0;
    table->lookupUsed = 0;
}

void placeSlot(KeyLookupSlot *slots, std::uint32_t mask, std::uint32_t hash, KeyEntry *entry) {
    std::uint8_t *tags = tagsOf(slots, mask);
    std::uint32_t i = hash & mask;
    while (tags[i]) i = (i + 1) & mask;
    slots[i].hash = hash;
    slots[i].entry = entry;
    tags[i] = tagOf(hash);
}

// Builds the index afresh with slots slots over every entry: from the old
// index, whose slots keep the hashes, or else from the chains. Returns
// false, leaving the old index (or none) in place, when out of memory.
// newest is an entry already in the chains but not yet in the old index.
bool buildLookup(KeyTable *table, std::uint32_t slots, KeyEntry *newest, std::uint32_t newestHash) {
    if (slots > kLookupMaxSlots) return false;
    // Only the tags need clearing: a slot is read only when its tag is set.
    const std::uint64_t bytes = static_cast<std::uint64_t>(slots) * (sizeof(KeyLookupSlot) + 1);
    if (bytes != static_cast<std::size_t>(bytes)) return false;   // beyond a 32-bit address space
    KeyLookupSlot *fresh =
        static_cast<KeyLookupSlot *>(plat::heapAlloc(static_cast<std::size_t>(bytes)));
    if (!fresh) return false;
    std::uint32_t mask = slots - 1;
    std::memset(tagsOf(fresh, mask), 0, slots);
    std::uint32_t used = 0;
    if (table->lookup) {
        const std::uint8_t *tags = tagsOf(table);
        for (std::uint32_t i = 0; i <= table->lookupMask; ++i) {
            if (!tags[i]) continue;
            placeSlot(fresh, mask, table->lookup[i].hash, table->lookup[i].entry);
            ++used;
        }
        placeSlot(fresh, mask, newestHash, newest);
        ++used;
    } else {
        for (std::uint32_t b = 0; b < table->bucketCount; ++b) {
            for (KeyEntry *e = table->buckets[b]; e; e = e->next) {
                placeSlot(fresh, mask, lookupHash(e->key, table), e);
                ++used;
            }
        }
    }
    plat::heapFree(table->lookup);
    table->lookup = fresh;
    table->lookupMask = mask;
    table->lookupUsed = used;
    return true;
}

// Enters a new chain entry into the index, building or growing the index
// when due. free is the free slot where a probe for the entry's key ended
// (the slot placeSlot would take), or kNoSlot when there was no probe.
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

void lookupAdd(KeyTable *table, KeyEntry *entry, std::uint32_t hash, std::uint32_t free) {
    if (!table->lookup) {
        if (!wantsLookup(table)) return;
        std::uint32_t slots = kLookupMinSlots;
        std::uint64_t wanted = static_cast<std::uint64_t>(table->entryCount) * 4u;
        // Entries still to come get their room now (at most half full).
        std::uint64_t announced = static_cast<std::uint64_t>(table->expected) * 2u;
        if (announced > wanted) wanted = announced;
        while (slots < wanted && slots < kLookupMaxSlots) slots *= 2;
        buildLookup(table, slots, entry, hash);   // takes in the new entry from its chain
        return;
    }
    std::uint64_t slots = static_cast<std::uint64_t>(table->lookupMask) + 1;
    std::uint64_t used = static_cast<std::uint64_t>(table->lookupUsed) + 1;
    if (used * 2 > slots) {
        if (buildLookup(table, static_cast<std::uint32_t>(slots * 2), entry, hash)) return;
        if (used * 8 > slots * 7) {
            dropLookup(table);
            return;
        }
    }
    if (free == kNoSlot) {
        placeSlot(table->lookup, table->lookupMask, hash, entry);
    } else {
        table->lookup[free].hash = hash;
        table->lookup[free].entry = entry;
        tagsOf(table->lookup, table->lookupMask)[free] = tagOf(hash);
    }
    ++table->lookupUsed;
}

// Takes the entry of key out of the index and returns it, or null when key
// is absent. Later slots of the probe run move up into the hole, so no
// probe ever stops short of its key.
KeyEntry *lookupTake(KeyTable *table, const char *key) {
    std::uint32_t mask = table->lookupMask;
    std::uint8_t *tags = tagsOf(table->lookup, mask);
    std::uint32_t hole = lookupProbe(table, key, lookupHash(key, table));
    if (!tags[hole]) return nullptr;
    KeyEntry *found = table->lookup[hole].entry;
    for (std::uint32_t j = (hole + 1) & mask; tags[j]; j = (j + 1) & mask) {
        std::uint32_t home = table->lookup[j].hash & mask;
        // The slot at j may fill the hole unless its home lies cyclically
        // in (hole, j].
        bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            table->lookup[hole] = table->lookup[j];
            tags[hole] = tags[j];
            hole = j;
        }
    }
    table->lookup[hole].hash = 0;
    table->lookup[hole].entry = nullptr;
    tags[hole] = 0;
    --table->lookupUsed;
    return found;
}
}  // namespace

KeyTable *tblCreate(std::uint32_t bucketCount, TblRelease release) {
    return tblCreateEx(bucketCount, release, 1);
}

KeyTable *tblCreateEx(std::uint32_t bucketCount, TblRelease release, int copyKeys) {
    // The index is a plain remainder, so the count is forced odd.
    bucketCount |= 1u;
    KeyTable *table = static_cast<KeyTable *>(plat::heapAlloc(sizeof(KeyTable)));
    if (!table) return nullptr;
    table->buckets = static_cast<KeyEntry **>(plat::heapCalloc(bucketCount, sizeof(KeyEntry *)));
    if (!table->buckets) {
        plat::heapFree(table);
        return nullptr;
    }
    table->bucketCount = bucketCount;
    table->release = release ? release : plainRelease;
    table->copyKeys = copyKeys;
    table->hashMode = bucketCount > 1000 ? 7 : 0;
    table->entryCount = 0;
    table->usedBuckets = 0;
    table->lookup = nullptr;
    table->lookupMask = 0;
    table->lookupUsed = 0;
    table->freeEntries = nullptr;
    table->entryBlocks = nullptr;
    table->blockEntries = 0;
    table->expected = 0;
    return table;
}

void tblExpect(KeyTable *table, std::uint32_t entries) {
    if (table) table->expected = entries;
}

KeyHash tblHashKey(const char *key, const KeyTable *table) {
    KeyHasher hasher(table);
    for (const char *p = key; *p; ++p) hasher.add(*p);
    return hasher.finish(table);
}

std::uint32_t tblHash(const char *key, const KeyTable *table) {
    return tblHashKey(key, table).bucket;
}

KeyEntry *tblFind(const char *key, const KeyTable *table) {
    if (!key || !table) return nullptr;
    return tblFindHashed(key, tblHashKey(key, table), table);
}

KeyEntry *tblFindHashed(const char *key, KeyHash hash, const KeyTable *table) {
    if (!key || !table || hash.bucket >= table->bucketCount) return nullptr;
    if (table->lookup) return lookupFind(table, key, indexHash(key, hash, table));
    for (KeyEntry *e = table->buckets[hash.bucket]; e; e = e->next)
        if (sameKey(e->key, key)) return e;
    return nullptr;
}

KeyEntry *tblInsert(const char *key, void *value, KeyTable *table) {
    if (!key || !table) return nullptr;
    return tblInsertHashed(key, value, tblHashKey(key, table), table);
}

KeyEntry *tblInsertHashed(const char *key, void *value, KeyHash hash, KeyTable *table) {
    if (!key || !table || hash.bucket >= table->bucketCount) return nullptr;
    const std::uint32_t bucket = hash.bucket;
    // With an index, the probe that finds the key absent ends at the free
    // slot the new entry takes (unless the index grows first).
    std::uint32_t free = kNoSlot;
    KeyEntry *entry = nullptr;
    if (table->lookup) {
        hash.lookup = indexHash(key, hash, table);
        hash.indexed = true;
        std::uint32_t i = lookupProbe(table, key, hash.lookup);
        if (tagsOf(table)[i]) entry = table->lookup[i].entry;
        else free = i;
    } else {
        for (entry = table->buckets[bucket]; entry; entry = entry->next)
            if (sameKey(entry->key, key)) break;
    }
    if (entry) {
        // Storing the value that is already there must not release it: that
        // would leave the entry pointing at freed memory.
        if (entry->value && entry->value != value) table->release(entry->value);
        entry->value = value;
        return entry;
    }
    entry = newEntry(table);
    if (!entry) return nullptr;
    if (table->copyKeys) {
        char *copy = plat::heapStrdup(key);
        if (!copy) {
            dropEntry(table, entry);
            return nullptr;
        }
        entry->key = copy;
    } else {
        entry->key = key;
    }
    if (!table->buckets[bucket]) ++table->usedBuckets;
    entry->next = table->buckets[bucket];
    table->buckets[bucket] = entry;   // newest first
    ++table->entryCount;
    entry->value = value;
    // Without an index the index hash is not needed: an index built now
    // hashes every entry of the chains itself.
    lookupAdd(table, entry, hash.lookup, free);
    return entry;
}

void tblRemove(const char *key, KeyTable *table) {
    if (!table) return;
    if (key && table->lookup) {
        // The bucket is hashed before the entry (whose key key may be) goes.
        std::uint32_t bucket = tblHash(key, table);
        KeyEntry *gone = lookupTake(table, key);
        if (!gone) return;
        for (KeyEntry **link = &table->buckets[bucket]; *link; link = &(*link)->next) {
            if (*link == gone) {
                *link = gone->next;
                break;
            }
        }
        if (!table->buckets[bucket]) --table->usedBuckets;
        freeEntry(table, gone);
        return;
    }
    if (key) {
        std::uint32_t bucket = tblHash(key, table);
        KeyEntry **link = &table->buckets[bucket];
        for (; *link; link = &(*link)->next) {
            if (sameKey((*link)->key, key)) {
                KeyEntry *gone = *link;
                *link = gone->next;
                if (!table->buckets[bucket]) --table->usedBuckets;
                freeEntry(table, gone);   // keys are unique: nothing more to find
                return;
            }
        }
        return;
    }
    for (std::uint32_t b = 0; b < table->bucketCount; ++b) {
        KeyEntry *e = table->buckets[b];
        while (e) {
            KeyEntry *next = e->next;
            freeEntry(table, e);
            e = next;
        }
        table->buckets[b] = nullptr;
    }
    dropLookup(table);
    freeEntryBlocks(table);
    plat::heapFree(table->buckets);
    plat::heapFree(table);
}

void tblWalk(KeyTable *table, TblVisitor visitor) {
    if (!table || !visitor) return;
    for (std::uint32_t b = 0; b < table->bucketCount; ++b) {
        KeyEntry *e = table->buckets[b];
        while (e) {
            KeyEntry *next = e->next;   // read first: the visitor may remove e
            visitor(e->key, e->value);
            e = next;
        }
    }
}

void tblWalk(KeyTable *table, TblVisitorCtx visitor, void *context) {
    if (!table || !visitor) return;
    for (std::uint32_t b = 0; b < table->bucketCount; ++b) {
        KeyEntry *e = table->buckets[b];
        while (e) {
            KeyEntry *next = e->next;   // read first: the visitor may remove e
            visitor(e->key, e->value, context);
            e = next;
        }
    }
}

}  // namespace vexmks
