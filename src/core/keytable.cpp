// Keyed tables: chained hashing with a fixed, odd bucket count.
#include "core/keytable.h"

#include "platform/platform.h"

#include <cstring>

namespace vexmks {

namespace {
void plainRelease(void *value) {
    plat::heapFree(value);
}

bool sameKey(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;   // strcmp compares as unsigned char
}

void freeEntry(KeyTable *table, KeyEntry *entry) {
    if (table->copyKeys) plat::heapFree(const_cast<char *>(entry->key));
    table->release(entry->value);
    plat::heapFree(entry);
    --table->entryCount;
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
    return table;
}

std::uint32_t tblHash(const char *key, const KeyTable *table) {
    // Characters count as signed bytes: 0x80 and above are negative.
    std::int32_t h = 0;
    if (table->hashMode == 7) {
        for (const char *p = key; *p; ++p) {
            std::int32_t ch = static_cast<signed char>(*p);
            std::uint32_t left = static_cast<std::uint32_t>(h) << 7;
            std::uint32_t right = static_cast<std::uint32_t>(h >> 13);   // arithmetic shift
            h = static_cast<std::int32_t>(left ^ right ^ static_cast<std::uint32_t>(ch));
        }
    } else {
        for (const char *p = key; *p; ++p) {
            std::int32_t ch = static_cast<signed char>(*p);
            h = static_cast<std::int32_t>(static_cast<std::uint32_t>(h) + static_cast<std::uint32_t>(ch));
        }
    }
    return static_cast<std::uint32_t>(h) % table->bucketCount;
}

KeyEntry *tblFind(const char *key, const KeyTable *table) {
    if (!key || !table) return nullptr;
    for (KeyEntry *e = table->buckets[tblHash(key, table)]; e; e = e->next)
        if (sameKey(e->key, key)) return e;
    return nullptr;
}

KeyEntry *tblInsert(const char *key, void *value, KeyTable *table) {
    if (!key || !table) return nullptr;
    KeyEntry *entry = tblFind(key, table);
    if (entry) {
        // Storing the value that is already there must not release it: that
        // would leave the entry pointing at freed memory.
        if (entry->value && entry->value != value) table->release(entry->value);
        entry->value = value;
        return entry;
    }
    entry = static_cast<KeyEntry *>(plat::heapAlloc(sizeof(KeyEntry)));
    if (!entry) return nullptr;
    if (table->copyKeys) {
        char *copy = plat::heapStrdup(key);
        if (!copy) {
            plat::heapFree(entry);
            return nullptr;
        }
        entry->key = copy;
    } else {
        entry->key = key;
    }
    std::uint32_t bucket = tblHash(key, table);
    entry->next = table->buckets[bucket];
    table->buckets[bucket] = entry;   // newest first
    ++table->entryCount;
    entry->value = value;
    return entry;
}

void tblRemove(const char *key, KeyTable *table) {
    if (!table) return;
    if (key) {
        KeyEntry **link = &table->buckets[tblHash(key, table)];
        for (; *link; link = &(*link)->next) {
            if (sameKey((*link)->key, key)) {
                KeyEntry *gone = *link;
                *link = gone->next;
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
