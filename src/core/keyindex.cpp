// keyindex.cpp - the lookup index and the entry pools behind the keyed tables.
#include "core/keyindex.h"

#include "core/keytable.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstring>

namespace vexmks {

namespace {

using Slot = KeyIndexSlot;

static_assert(sizeof(KeyIndex) % alignof(Slot) == 0, "the slots behind the index head are aligned");
static_assert(sizeof(KeyEntryPool) % alignof(KeyEntry) == 0,
              "the entries behind a pool head are aligned");

// ---- the lookup index ----
// Open addressing with linear probing over a power-of-two slot array, kept
// at most half full (at most seven eighths while memory is short). It is
// built when the chains in use average more than KEY_INDEX_CHAIN entries, and
// it is only ever an aid: when it cannot be allocated the table goes on
// walking its chains, so no insertion fails for its sake.
constexpr std::uint32_t kLookupMinSlots = 64;
constexpr std::uint32_t kLookupMaxSlots = 0x40000000u;
constexpr std::uint32_t kLookupQuadrupleBelow = 1u << 18;

bool wantsLookup(const KeyTable *table) {
    return keyIndexWanted(table->entryCount, table->usedBuckets);
}

void placeSlot(KeyIndex *index, std::uint32_t hash, KeyEntry *entry) {
    std::uint8_t *tags = tagsOf(index);
    std::uint32_t i = hash & index->mask;
    while (tags[i]) i = (i + 1) & index->mask;
    slotsOf(index)[i] = {hash, entry};
    tags[i] = tagOf(hash);
}

// Builds the index afresh with slots slots over every entry: from the old
// index, whose slots keep the hashes, or else from the chains. Returns
// false, leaving the old index (or none) in place, when out of memory.
// newest is an entry already in the chains but not yet in the old index.
bool buildLookup(KeyTable *table, std::uint32_t slots, KeyEntry *newest, std::uint32_t newestHash) {
    if (slots > kLookupMaxSlots) return false;
    // Only the tags need clearing: a slot is read only when its tag is set.
    const std::uint64_t bytes =
        sizeof(KeyIndex) + static_cast<std::uint64_t>(slots) * (sizeof(Slot) + 1);
    if (bytes != static_cast<std::size_t>(bytes)) return false;   // beyond a 32-bit address space
    KeyIndex *fresh = static_cast<KeyIndex *>(plat::heapAlloc(static_cast<std::size_t>(bytes)));
    if (!fresh) return false;
    fresh->mask = slots - 1;
    fresh->used = 0;
    std::memset(tagsOf(fresh), 0, slots);
    if (KeyIndex *old = table->lookup) {
        const std::uint8_t *tags = tagsOf(old);
        const Slot *oldSlots = slotsOf(old);
        for (std::uint32_t i = 0; i <= old->mask; ++i) {
            if (!tags[i]) continue;
            placeSlot(fresh, oldSlots[i].hash, oldSlots[i].entry);
            ++fresh->used;
        }
        placeSlot(fresh, newestHash, newest);
        ++fresh->used;
    } else {
        for (std::uint32_t b = 0; b < table->bucketCount; ++b) {
            for (KeyEntry *e = table->buckets[b]; e; e = e->next) {
                placeSlot(fresh, keyIndexHash(e->key), e);
                ++fresh->used;
            }
        }
    }
    plat::heapFree(table->lookup);
    table->lookup = fresh;
    return true;
}

// ---- entry pools ----
// A table that keeps its callers' keys takes its entries from blocks of 16,
// then twice as many each time up to kMaxBlockEntries (a heap block per
// entry cost an insertion more than the rest of it); a removed entry waits
// for the next insertion, and the blocks go with the table.
constexpr std::uint32_t kFirstBlockEntries = 16;
constexpr std::uint32_t kMaxBlockEntries = 512;

}  // namespace

std::uint32_t keyIndexHash(const char *key) {
    std::uint32_t h = KEY_INDEX_HASH_START;
    for (const char *p = key; *p; ++p) h = keyIndexHashStep(h, *p);
    return keyIndexHashFinish(h);
}

KeyEntry *keyIndexFind(const KeyTable *table, const char *key, std::uint32_t hash) {
    return keyIndexProbe(table, key, hash).found;
}

void keyIndexDrop(KeyTable *table) {
    plat::heapFree(table->lookup);
    table->lookup = nullptr;
}

void keyIndexAdd(KeyTable *table, KeyEntry *entry, std::uint32_t hash, std::uint32_t freeSlot) {
    KeyIndex *index = table->lookup;
    if (!index) {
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
    std::uint64_t slots = static_cast<std::uint64_t>(index->mask) + 1;
    std::uint64_t used = static_cast<std::uint64_t>(index->used) + 1;
    if (used * 2 > slots) {
        // Four times the slots while the index is of a modest size: a table
        // that grows this far mostly grows on (a store of variables filled
        // line by line), and each rebuild places every entry again. A large
        // one doubles, so that it never takes much more memory than it needs.
        const std::uint64_t grown = slots < kLookupQuadrupleBelow ? slots * 4 : slots * 2;
        if (buildLookup(table, static_cast<std::uint32_t>(grown), entry, hash)) return;
        if (used * 8 > slots * 7) {
            keyIndexDrop(table);
            return;
        }
    }
    if (freeSlot == KEY_INDEX_NO_SLOT) {
        placeSlot(index, hash, entry);
    } else {
        slotsOf(index)[freeSlot] = {hash, entry};
        tagsOf(index)[freeSlot] = tagOf(hash);
    }
    ++index->used;
}

// Later slots of the probe run move up into the hole, so no probe ever
// stops short of its key.
KeyEntry *keyIndexTake(KeyTable *table, const char *key) {
    KeyIndex *index = table->lookup;
    const std::uint32_t mask = index->mask;
    std::uint8_t *tags = tagsOf(index);
    Slot *slots = slotsOf(index);
    std::uint32_t hole = keyIndexProbeSlot(index, key, keyIndexHash(key));
    if (!tags[hole]) return nullptr;
    KeyEntry *found = slots[hole].entry;
    for (std::uint32_t j = (hole + 1) & mask; tags[j]; j = (j + 1) & mask) {
        std::uint32_t home = slots[j].hash & mask;
        // The slot at j may fill the hole unless its home lies cyclically
        // in (hole, j].
        bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            slots[hole] = slots[j];
            tags[hole] = tags[j];
            hole = j;
        }
    }
    slots[hole] = {0, nullptr};
    tags[hole] = 0;
    --index->used;
    return found;
}

KeyEntry *keyPoolTake(KeyTable *table) {
    if (table->copyKeys) return static_cast<KeyEntry *>(plat::heapAlloc(sizeof(KeyEntry)));
    KeyEntryPool *pool = table->pool;
    if (pool) {
        if (KeyEntry *entry = keyPoolTakeReady(pool)) return entry;
    }
    std::uint32_t count = pool ? pool->nextBlockEntries : kFirstBlockEntries;
    if (!pool && table->expected > count)
        count = table->expected < kMaxBlockEntries ? table->expected : kMaxBlockEntries;
    KeyEntryPool *block = static_cast<KeyEntryPool *>(
        plat::heapAlloc(sizeof(KeyEntryPool) + count * sizeof(KeyEntry)));
    if (!block) return nullptr;
    block->older = pool;
    block->freeEntries = nullptr;   // the list is empty, or there would be no new block
    KeyEntry *entries = reinterpret_cast<KeyEntry *>(block + 1);
    block->unused = entries + 1;    // the first goes out now
    block->unusedEnd = entries + count;
    block->nextBlockEntries = count * 2 < kMaxBlockEntries ? count * 2 : kMaxBlockEntries;
    table->pool = block;
    return entries;
}

void keyPoolGive(KeyTable *table, KeyEntry *entry) {
    if (table->copyKeys) {
        plat::heapFree(entry);
        return;
    }
    entry->key = nullptr;
    entry->value = nullptr;
    entry->next = table->pool->freeEntries;
    table->pool->freeEntries = entry;
}

void keyPoolFree(KeyTable *table) {
    KeyEntryPool *block = table->pool;
    while (block) {
        KeyEntryPool *older = block->older;
        plat::heapFree(block);
        block = older;
    }
    table->pool = nullptr;
}

}  // namespace vexmks
