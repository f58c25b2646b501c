// Keyed tables: chained hashing with a fixed, odd bucket count.
#include "core/keytable.h"

#include "core/bytescan.h"
#include "core/keyindex.h"
#include "core/text.h"

#include "platform/platform.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexmks {

namespace {
void plainRelease(void *value) {
    plat::heapFree(value);
}

// The first bytes settle most comparisons along a chain without a call.
bool sameKey(const char *a, const char *b) {
    return a[0] == b[0] && std::strcmp(a, b) == 0;   // strcmp compares as unsigned char
}

void freeEntry(KeyTable *table, KeyEntry *entry) {
    if (table->copyKeys) plat::heapFree(const_cast<char *>(entry->key));
    table->release(entry->value);
    keyPoolGive(table, entry);
    --table->entryCount;
}

// The index hash of a key hashed while the table had no index yet.
std::uint32_t indexHash(const char *key, const KeyHash &hash) {
    return hash.indexed ? hash.lookup : keyIndexHash(key);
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
    table->hashMode = bucketCount > TBL_SHIFTING_ABOVE ? TBL_HASH_SHIFTING : TBL_HASH_ADDITIVE;
    table->entryCount = 0;
    table->usedBuckets = 0;
    table->expected = 0;
    table->lookup = nullptr;
    table->pool = nullptr;
    return table;
}

void tblExpect(KeyTable *table, std::uint32_t entries) {
    if (table) table->expected = entries;
}

namespace {
// The shifting step is linear over XOR: shifts, the arithmetic shift and XOR
// mix bits without carries. So a key's hash is the XOR, over its bytes, of
// what each byte alone becomes through the shifts of the steps after it.
// kShiftAfter[k][b] is byte b (sign-extended) pushed through k such shifts,
// for the last kShiftBlock bytes of a key; a longer key is taken in blocks
// of kShiftBlock, the hash so far pushed through a block's worth of shifts
// one byte of it at a time (kShiftBlockOf). Both tables are made by the
// compiler, so nothing runs at start to build them.
constexpr std::size_t kShiftBlock = 16;

struct ShiftingTables {
    std::uint32_t after[kShiftBlock][256];
    std::uint32_t blockOf[4][256];
};

constexpr std::uint32_t shiftOnly(std::uint32_t h) {
    // tblShiftingStep with a zero byte.
    const std::uint32_t right = (h >> 13) | ((h & 0x80000000u) ? 0xFFF80000u : 0u);
    return (h << 7) ^ right;
}

constexpr ShiftingTables makeShiftingTables() {
    ShiftingTables t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint32_t h = b < 128 ? b : (b | 0xFFFFFF00u);
        for (std::size_t k = 0; k < kShiftBlock; ++k) {
            t.after[k][b] = h;
            h = shiftOnly(h);
        }
        for (unsigned j = 0; j < 4; ++j) {
            std::uint32_t g = static_cast<std::uint32_t>(b) << (8 * j);
            for (std::size_t k = 0; k < kShiftBlock; ++k) g = shiftOnly(g);
            t.blockOf[j][b] = g;
        }
    }
    return t;
}

constexpr ShiftingTables kShifting = makeShiftingTables();
static_assert(kShifting.after[1][0x80] == shiftOnly(0xFFFFFF80u), "sign extension of high bytes");

inline std::uint32_t shiftingBlockOf(std::uint32_t h) {
    return kShifting.blockOf[0][h & 0xFF] ^ kShifting.blockOf[1][(h >> 8) & 0xFF] ^
           kShifting.blockOf[2][(h >> 16) & 0xFF] ^ kShifting.blockOf[3][h >> 24];
}

// The hash of the n (<= kShiftBlock) bytes at p as a key of its own: one
// load and one XOR per byte, the last byte taking row 0.
inline __attribute__((always_inline)) std::uint32_t shiftingPart(const unsigned char *p, std::size_t n) {
    const unsigned char *end = p + n;
    std::uint32_t h = 0;
    switch (n) {
#define VEXMKS_SHIFT_ROW(k) \
    case (k) + 1: h ^= kShifting.after[k][end[-(k) - 1]]; [[fallthrough]];
        VEXMKS_SHIFT_ROW(15) VEXMKS_SHIFT_ROW(14) VEXMKS_SHIFT_ROW(13) VEXMKS_SHIFT_ROW(12)
        VEXMKS_SHIFT_ROW(11) VEXMKS_SHIFT_ROW(10) VEXMKS_SHIFT_ROW(9) VEXMKS_SHIFT_ROW(8)
        VEXMKS_SHIFT_ROW(7) VEXMKS_SHIFT_ROW(6) VEXMKS_SHIFT_ROW(5) VEXMKS_SHIFT_ROW(4)
        VEXMKS_SHIFT_ROW(3) VEXMKS_SHIFT_ROW(2) VEXMKS_SHIFT_ROW(1)
#undef VEXMKS_SHIFT_ROW
    case 1: h ^= kShifting.after[0][end[-1]]; break;
    default: break;
    }
    return h;
}

inline __attribute__((always_inline)) std::uint32_t shiftingHash(const char *key, std::size_t length) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
    if (length <= kShiftBlock) return shiftingPart(p, length);
    const std::size_t head = length % kShiftBlock;
    std::uint32_t h = shiftingPart(p, head);
    for (std::size_t i = head; i < length; i += kShiftBlock)
        h = shiftingBlockOf(h) ^ shiftingPart(p + i, kShiftBlock);
    return h;
}
}  // namespace

std::uint32_t tblShiftingHash(const char *key, std::size_t length) {
    return shiftingHash(key, length);
}

namespace {
// The bucket hash adds the characters, or with the shifting mode mixes each
// in; characters count as signed bytes (0x80 and above are negative). The
// index hash is worked out on the same walk, for a table that has an index.
// One loop per combination: every lookup and insertion runs one of them.
// One character into the bucket hash.
template <bool Shifting>
std::int32_t bucketStep(std::int32_t bucket, char c) {
    const std::uint32_t h = static_cast<std::uint32_t>(bucket);
    return static_cast<std::int32_t>(Shifting ? tblShiftingStep(h, c) : tblAdditiveStep(h, c));
}

template <bool Shifting, bool Indexed>
KeyHash hashWith(const char *key, const KeyTable *table) {
    std::int32_t bucket = 0;
    std::uint32_t lookup = KEY_INDEX_HASH_START;
    if (Shifting) {
        bucket = static_cast<std::int32_t>(shiftingHash(key, std::strlen(key)));
        if (Indexed)
            for (const char *p = key; *p; ++p) lookup = keyIndexHashStep(lookup, *p);
    } else {
        for (const char *p = key; *p; ++p) {
            bucket = bucketStep<Shifting>(bucket, *p);
            if (Indexed) lookup = keyIndexHashStep(lookup, *p);
        }
    }
    return {static_cast<std::uint32_t>(bucket) % table->bucketCount,
            Indexed ? keyIndexHashFinish(lookup) : 0u, Indexed};
}

// hashWith over a lowered copy of key, whose length the caller has
// measured (it must fit out anyway); the copy is lowered a chunk at a
// time, then hashed from out, four characters a round. Without Bucket, only the index hash is
// worked out.
template <bool Shifting, bool Indexed, bool Bucket>
bool lowerAndHashWith(const char *key, std::size_t length, char *out, std::size_t room,
                      const KeyTable *table, KeyHash *hash) {
    if (length >= room) {
        if (room) out[0] = '\0';
        return false;
    }
    std::size_t i = 0;
#if defined(__SSE2__)
    // Bytes above 0x7F compare as negative, so only 'A' to 'Z' change.
    auto lower16 = [](__m128i v) {
        const __m128i capital = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                              _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
        return _mm_or_si128(v, _mm_and_si128(capital, _mm_set1_epi8(0x20)));
    };
    if (length >= 8 && length <= 16) {
        // Most names: their first and last eight bytes (overlapping for a
        // name under 16) lowered together in one register.
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(key));
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(key + length - 8));
        const __m128i v = lower16(_mm_unpacklo_epi64(first, last));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), v);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + length - 8), _mm_unpackhi_epi64(v, v));
    } else if (length > 16 && length <= 32) {
        // The first and the last sixteen bytes, overlapping likewise.
        const __m128i first = lower16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(key)));
        const __m128i last = lower16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(key + length - 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + length - 16), last);
    } else
#endif
    if (length >= kChunkBytes) {
        // The last chunk ends at the key's end, overlapping the one before
        // it where the length is no multiple of a chunk (lowering twice
        // changes nothing).
        for (; i + kChunkBytes < length; i += kChunkBytes)
            chunkStore(out + i, chunkLowerAscii(chunkLoad(key + i)));
        chunkStore(out + length - kChunkBytes, chunkLowerAscii(chunkLoad(key + length - kChunkBytes)));
    } else {
        for (; i < length; ++i) out[i] = textLowerAscii(key[i]);
    }
    out[length] = '\0';
    // The shifting bucket hash comes from its tables, off the loop.
    constexpr bool stepBucket = Bucket && !Shifting;
    std::int32_t bucket = 0;
    if (Bucket && Shifting) bucket = static_cast<std::int32_t>(shiftingHash(out, length));
    std::uint32_t lookup = KEY_INDEX_HASH_START;
    auto step = [&](char c) {
        if (stepBucket) bucket = bucketStep<Shifting>(bucket, c);
        if (Indexed) lookup = keyIndexHashStep(lookup, c);
    };
    if (stepBucket || Indexed) {
        i = 0;
        for (; i + 4 <= length; i += 4) {
            step(out[i]);
            step(out[i + 1]);
            step(out[i + 2]);
            step(out[i + 3]);
        }
        for (; i < length; ++i) step(out[i]);
    }
    *hash = {Bucket ? static_cast<std::uint32_t>(bucket) % table->bucketCount : 0u,
             Indexed ? keyIndexHashFinish(lookup) : 0u, Indexed};
    return true;
}
}  // namespace

namespace {
// Calls call(shifting, indexed) with the table's hash mode and whether it has
// an index, each as a compile-time constant (std::true_type or
// std::false_type), so that every hashing loop is made in the four forms
// and the choice among them is taken once per key, not once per character.
template <typename Call>
inline __attribute__((always_inline)) auto byHashForm(const KeyTable *table, Call call) {
    const bool shifting = table->hashMode == TBL_HASH_SHIFTING;
    if (table->lookup)
        return shifting ? call(std::true_type{}, std::true_type{}) : call(std::false_type{}, std::true_type{});
    return shifting ? call(std::true_type{}, std::false_type{}) : call(std::false_type{}, std::false_type{});
}
}  // namespace

KeyHash tblHashKey(const char *key, const KeyTable *table) {
    return byHashForm(table, [&](auto shifting, auto indexed) __attribute__((always_inline)) {
        return hashWith<decltype(shifting)::value, decltype(indexed)::value>(key, table);
    });
}

namespace {
// Each form of lowerAndHashWith as a function of its own, so that a call
// pays for the registers its own form needs, not for those of the widest.
// The key comes measured: a form calls nothing, so it keeps its arguments
// in the registers they came in, with no saves around a call.
template <bool Shifting, bool Indexed, bool Bucket>
__attribute__((noinline)) bool lowerAndHashForm(const char *key, std::size_t length, char *out, std::size_t room,
                                                const KeyTable *table, KeyHash *hash) {
    return lowerAndHashWith<Shifting, Indexed, Bucket>(key, length, out, room, table, hash);
}
}  // namespace

bool tblLowerAndHashMeasured(const char *key, std::size_t length, char *out, std::size_t room,
                             const KeyTable *table, KeyHash *hash) {
    return byHashForm(table, [&](auto shifting, auto indexed) __attribute__((always_inline)) {
        return lowerAndHashForm<decltype(shifting)::value, decltype(indexed)::value, true>(key, length, out, room,
                                                                                            table, hash);
    });
}

bool tblLowerAndHashMeasuredToFind(const char *key, std::size_t length, char *out, std::size_t room,
                                   const KeyTable *table, KeyHash *hash) {
    // An index finds keys by its own hash alone.
    if (table->lookup) return lowerAndHashForm<false, true, false>(key, length, out, room, table, hash);
    return tblLowerAndHashMeasured(key, length, out, room, table, hash);
}

namespace {
using MeasuredForm = bool (*)(const char *, std::size_t, char *, std::size_t, const KeyTable *, KeyHash *);

// A measured form for a key not measured yet; its length goes to length
// (when given) once it fits.
inline bool lowerMeasuring(MeasuredForm form, const char *key, char *out, std::size_t room,
                           const KeyTable *table, KeyHash *hash, std::size_t *length) {
    const std::size_t measured = std::strlen(key);
    if (!form(key, measured, out, room, table, hash)) return false;
    if (length) *length = measured;
    return true;
}
}  // namespace

bool tblLowerAndHash(const char *key, char *out, std::size_t room, const KeyTable *table,
                     KeyHash *hash, std::size_t *length) {
    return lowerMeasuring(tblLowerAndHashMeasured, key, out, room, table, hash, length);
}

bool tblLowerAndHashToFind(const char *key, char *out, std::size_t room, const KeyTable *table,
                           KeyHash *hash, std::size_t *length) {
    return lowerMeasuring(tblLowerAndHashMeasuredToFind, key, out, room, table, hash, length);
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
    if (table->lookup) return keyIndexFind(table, key, indexHash(key, hash));
    for (KeyEntry *e = table->buckets[hash.bucket]; e; e = e->next)
        if (sameKey(e->key, key)) return e;
    return nullptr;
}

static_assert(TBL_NO_SLOT == KEY_INDEX_NO_SLOT, "one mark for no slot");

KeyEntry *tblFindHashedNoting(const char *key, KeyHash hash, const KeyTable *table, std::uint32_t *freeSlot) {
    *freeSlot = TBL_NO_SLOT;
    if (!key || !table || hash.bucket >= table->bucketCount) return nullptr;
    if (!table->lookup) return tblFindHashed(key, hash, table);
    const KeyIndexProbe probe = keyIndexProbe(table, key, indexHash(key, hash));
    *freeSlot = probe.freeSlot;
    return probe.found;
}

KeyEntry *tblInsert(const char *key, void *value, KeyTable *table) {
    if (!key || !table) return nullptr;
    return tblInsertHashed(key, value, tblHashKey(key, table), table);
}

namespace {
// Puts a new entry at the head of its chain (newest first) with its value;
// head is the chain's slot in table's buckets.
inline void linkAtHead(KeyTable *table, KeyEntry **head, KeyEntry *entry, void *value) {
    entry->value = value;
    if (!*head) ++table->usedBuckets;
    entry->next = *head;
    *head = entry;
    ++table->entryCount;
}

inline void linkEntry(KeyTable *table, KeyEntry *entry, std::uint32_t bucket, void *value) {
    linkAtHead(table, &table->buckets[bucket], entry, value);
}

// Gives a found entry its new value. Storing the value that is already
// there must not release it: that would leave the entry pointing at freed
// memory.
inline void replaceValue(KeyTable *table, KeyEntry *entry, void *value) {
    if (entry->value && entry->value != value) table->release(entry->value);
    entry->value = value;
}

// tblInsertHashed; with known absent, the key has just been searched for in
// vain, so its chain is not walked again.
// A template, so that each of the two callers gets its own copy inlined.
template <bool absent>
KeyEntry *insertHashed(const char *key, void *value, KeyHash hash, KeyTable *table,
                       std::uint32_t freeSlot = KEY_INDEX_NO_SLOT) {
    if (!key || !table || hash.bucket >= table->bucketCount) return nullptr;
    const std::uint32_t bucket = hash.bucket;
    // With an index, the probe that finds the key absent ends at the free
    // slot the new entry takes (unless the index grows first).
    std::uint32_t free = KEY_INDEX_NO_SLOT;
    KeyEntry *entry = nullptr;
    if (table->lookup) {
        hash.lookup = indexHash(key, hash);
        hash.indexed = true;
        // The slot a search noted is taken as it is while it is still free
        // (the table has not changed since, or the caller broke the rule:
        // then the key is probed for as without one).
        const KeyIndex *index = table->lookup;
        if (absent && freeSlot <= index->mask && !tagsOf(index)[freeSlot]) {
            free = freeSlot;
        } else {
            KeyIndexProbe probe = keyIndexProbe(table, key, hash.lookup);
            entry = probe.found;
            free = probe.freeSlot;
        }
    } else if (!absent) {
        for (entry = table->buckets[bucket]; entry; entry = entry->next)
            if (sameKey(entry->key, key)) break;
    }
    if (entry) {
        replaceValue(table, entry, value);
        return entry;
    }
    entry = table->copyKeys ? keyPoolTake(table) : keyPoolTakeKept(table->pool, table);
    if (!entry) return nullptr;
    if (table->copyKeys) {
        char *copy = plat::heapStrdup(key);
        if (!copy) {
            keyPoolGive(table, entry);
            return nullptr;
        }
        entry->key = copy;
    } else {
        entry->key = key;
    }
    linkEntry(table, entry, bucket, value);
    // Without an index the index hash is not needed: an index built now
    // hashes every entry of the chains itself.
    if (table->lookup || keyIndexWanted(table->entryCount, table->usedBuckets))
        keyIndexAddProbed(table, entry, hash.lookup, free);
    return entry;
}

// The two insertions below stay plain calls, neither inlined nor cloned
// into a specialised copy, so that the caller choosing between them pays
// for neither one's registers. clang does not know "noclone".
#if defined(__clang__)
#define TBL_OUT_OF_LINE __attribute__((noinline))
#else
#define TBL_OUT_OF_LINE __attribute__((noinline, noclone))
#endif

TBL_OUT_OF_LINE KeyEntry *insertAbsentAnyTable(const char *key, void *value, KeyHash hash, KeyTable *table,
                                              std::uint32_t freeSlot) {
    return insertHashed<true>(key, value, hash, table, freeSlot);
}

// The insertion of most keys: no index to enter it in, the caller's key
// kept, an entry at hand in the pool; it needs a few registers only. Any
// other case goes on to the general insertion.
TBL_OUT_OF_LINE KeyEntry *insertAbsentKept(const char *key, void *value, KeyHash hash, KeyTable *table) {
    if (key && hash.bucket < table->bucketCount) {
        if (KeyEntry *entry = keyPoolTakeReady(table->pool)) {
            entry->key = key;
            linkEntry(table, entry, hash.bucket, value);
            if (keyIndexWanted(table->entryCount, table->usedBuckets))
                keyIndexAddProbed(table, entry, hash.lookup, KEY_INDEX_NO_SLOT);
            return entry;
        }
    }
    return insertAbsentAnyTable(key, value, hash, table, KEY_INDEX_NO_SLOT);
}
}  // namespace

KeyEntry *tblInsertHashed(const char *key, void *value, KeyHash hash, KeyTable *table) {
    return insertHashed<false>(key, value, hash, table);
}

KeyEntry *tblInsertAbsent(const char *key, void *value, KeyHash hash, KeyTable *table, std::uint32_t freeSlot) {
    // Two paths, each a call with the arguments as they came, so that
    // neither pays for the other's registers.
    if (table && !table->lookup && !table->copyKeys && table->pool)
        return insertAbsentKept(key, value, hash, table);
    return insertAbsentAnyTable(key, value, hash, table, freeSlot);
}

void tblRemove(const char *key, KeyTable *table) {
    if (!table) return;
    if (key && table->lookup) {
        // The bucket is hashed before the entry (whose key key may be) goes.
        std::uint32_t bucket = tblHash(key, table);
        KeyEntry *gone = keyIndexTake(table, key);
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
    keyIndexDrop(table);
    keyPoolFree(table);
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

// ---- hashes worked out beside another pass over the key ------------------
namespace {
template <bool Indexed>
void hashWithTail(const char *key, std::size_t length, std::size_t skip, const KeyTable *table, KeyHash *whole,
                  KeyHash *tail) {
    // The alias tables are far below the size that takes the shifting
    // hash, whose bucket of a tail cannot be had from the whole key's.
    std::int32_t head = 0;
    std::uint32_t lookup = KEY_INDEX_HASH_START;
    for (std::size_t i = 0; i < skip; ++i) {
        head = bucketStep<false>(head, key[i]);
        if (Indexed) lookup = keyIndexHashStep(lookup, key[i]);
    }
    std::int32_t rest = 0;
    std::uint32_t restLookup = KEY_INDEX_HASH_START;
    for (std::size_t i = skip; i < length; ++i) {
        rest = bucketStep<false>(rest, key[i]);
        if (Indexed) {
            lookup = keyIndexHashStep(lookup, key[i]);
            restLookup = keyIndexHashStep(restLookup, key[i]);
        }
    }
    const std::uint32_t sum = static_cast<std::uint32_t>(head) + static_cast<std::uint32_t>(rest);
    *whole = {sum % table->bucketCount, Indexed ? keyIndexHashFinish(lookup) : 0u, Indexed};
    *tail = {static_cast<std::uint32_t>(rest) % table->bucketCount, Indexed ? keyIndexHashFinish(restLookup) : 0u,
             Indexed};
}
}  // namespace

void tblHashKeyAndTail(const char *key, std::size_t length, std::size_t skip, const KeyTable *table,
                       KeyHash *whole, KeyHash *tail) {
    if (table->hashMode == TBL_HASH_SHIFTING) {
        *whole = tblHashKey(key, table);
        *tail = tblHashKey(key + skip, table);
        return;
    }
    if (table->lookup) {
        hashWithTail<true>(key, length, skip, table, whole, tail);
    } else {
        hashWithTail<false>(key, length, skip, table, whole, tail);
    }
}

KeyEntry *tblFindHashedLength(const char *key, std::size_t length, KeyHash hash, const KeyTable *table) {
    if (!key || !table || hash.bucket >= table->bucketCount) return nullptr;
    if (table->lookup) return keyIndexFind(table, key, indexHash(key, hash));
    for (KeyEntry *e = table->buckets[hash.bucket]; e; e = e->next) {
        // Entries mostly differ in their first bytes; the terminator at
        // key[length] ends the comparison of an equal prefix.
        const char *a = e->key;
        std::size_t i = 0;
        while (i < length && a[i] == key[i]) ++i;
        if (i == length && a[i] == '\0') return e;
    }
    return nullptr;
}

namespace {
template <bool Shifting, bool Indexed>
std::size_t mapAndHashWith(char *key, const unsigned char *map, const KeyTable *table, KeyHash *hash) {
    std::int32_t bucket = 0;
    std::uint32_t lookup = KEY_INDEX_HASH_START;
    std::size_t n = 0;
    for (unsigned char m; (m = map[static_cast<unsigned char>(key[n])]) != 0; ++n) {
        const char c = static_cast<char>(m);
        key[n] = c;
        bucket = bucketStep<Shifting>(bucket, c);
        if (Indexed) lookup = keyIndexHashStep(lookup, c);
    }
    *hash = {static_cast<std::uint32_t>(bucket) % table->bucketCount,
             Indexed ? keyIndexHashFinish(lookup) : 0u, Indexed};
    return n;
}
}  // namespace

std::size_t tblMapAndHashUntil(char *key, const unsigned char *map, const KeyTable *table, KeyHash *hash) {
    return byHashForm(table, [&](auto shifting, auto indexed) __attribute__((always_inline)) {
        return mapAndHashWith<decltype(shifting)::value, decltype(indexed)::value>(key, map, table, hash);
    });
}

// ---- filling a fresh table in one go --------------------------------------
namespace {
// The entry of key in the chain that starts at entry, or null.
KeyEntry *findInChain(KeyEntry *entry, const char *key) {
    while (entry && !sameKey(entry->key, key)) entry = entry->next;
    return entry;
}
}  // namespace

namespace {
// The items of tblFillSummed that a table with an index takes in before
// the index must grow: the probe that finds a key absent ends at the free
// slot the new entry takes. Returns how many were taken in; the next one
// (if any) is for the ordinary insertion, which grows the index, or finds
// no memory for its entry.
std::size_t fillIndexed(KeyTable *table, const TblSummedItem *items, std::size_t count, bool stepped) {
    KeyIndex *const index = table->lookup;
    const std::uint32_t mask = index->mask;
    const std::uint32_t half = mask / 2 + 1;   // the index stays at most half full
    if (index->used >= half) return 0;
    std::uint32_t room = half - index->used;
    std::uint8_t *const tags = tagsOf(index);
    KeyIndexSlot *const slots = slotsOf(index);
    KeyEntry **const buckets = table->buckets;
    const std::uint32_t bucketCount = table->bucketCount;
    std::size_t n = 0;
    for (; n < count && room; ++n) {
        const TblSummedItem &item = items[n];
        const char *const key = item.key;
        const std::uint32_t lookup = stepped ? keyIndexHashFinish(item.indexSteps) : keyIndexHash(key);
        const std::uint8_t tag = tagOf(lookup);
        std::uint32_t slot = lookup & mask;
        KeyEntry *entry = nullptr;
        for (std::uint8_t t; (t = tags[slot]) != 0; slot = (slot + 1) & mask) {
            if (t == tag && slots[slot].hash == lookup && sameKey(slots[slot].entry->key, key)) {
                entry = slots[slot].entry;
                break;
            }
        }
        if (entry) {
            replaceValue(table, entry, item.value);
            entry->key = key;
            continue;
        }
        entry = keyPoolTakeKept(table->pool, table);
        if (!entry) break;
        KeyEntry **const head = &buckets[item.byteSum % bucketCount];
        entry->key = key;
        linkAtHead(table, head, entry, item.value);
        slots[slot] = {lookup, entry};
        tags[slot] = tag;
        ++index->used;
        --room;
    }
    return n;
}

// The items of tblFillSummed that a table without an index takes in, each
// looked for along its chain, up to the one after which the chains have
// grown long enough for an index (it is built from the chains, which hash
// every key themselves). Returns how many were taken in; fewer than count
// when the index was built or memory ran out (the table has no index then).
std::size_t fillChained(KeyTable *table, const TblSummedItem *items, std::size_t count) {
    KeyEntry **const buckets = table->buckets;
    const std::uint32_t bucketCount = table->bucketCount;
    std::size_t n = 0;
    while (n < count) {
        const TblSummedItem &item = items[n];
        const char *const key = item.key;
        KeyEntry **const head = &buckets[item.byteSum % bucketCount];
        if (KeyEntry *found = *head ? findInChain(*head, key) : nullptr) {
            replaceValue(table, found, item.value);
            found->key = key;
            ++n;
            continue;
        }
        KeyEntry *entry = keyPoolTakeKept(table->pool, table);
        if (!entry) break;
        entry->key = key;
        linkAtHead(table, head, entry, item.value);
        ++n;
        if (keyIndexWanted(table->entryCount, table->usedBuckets)) {
            keyIndexAdd(table, entry, 0, KEY_INDEX_NO_SLOT);
            if (table->lookup) break;
        }
    }
    return n;
}
}  // namespace

std::size_t tblFillSummed(KeyTable *table, const TblSummedItem *items, std::size_t count, bool stepped) {
    if (!table || table->copyKeys || table->hashMode != TBL_HASH_ADDITIVE) return 0;
    std::size_t n = 0;
    while (n < count) {
        const bool indexed = table->lookup != nullptr;
        const std::size_t taken = indexed ? fillIndexed(table, items + n, count - n, stepped)
                                          : fillChained(table, items + n, count - n);
        n += taken;
        if (n == count) break;
        if (!indexed && (taken || table->lookup)) continue;   // the index was built
        // The index must grow first, or memory ran out: the ordinary way.
        const TblSummedItem &item = items[n];
        const KeyHash hash = {item.byteSum % table->bucketCount, stepped ? keyIndexHashFinish(item.indexSteps) : 0u,
                              stepped};
        KeyEntry *entry = insertHashed<false>(item.key, item.value, hash, table);
        if (!entry) break;
        entry->key = item.key;
        ++n;
    }
    return n;
}

TblKeyHashes tblAdditiveAndIndexHash(const char *key, std::size_t length) {
    std::uint32_t bucket = 0;
    std::uint32_t lookup = KEY_INDEX_HASH_START;
    for (std::size_t i = 0; i < length; ++i) {
        bucket = tblAdditiveStep(bucket, key[i]);
        lookup = keyIndexHashStep(lookup, key[i]);
    }
    return {bucket, keyIndexHashFinish(lookup)};
}

std::size_t tblFillIndexed(KeyTable *table, const TblIndexedFillItem *items, std::size_t count,
                           bool lookupsGiven) {
    if (!table) return 0;
    const TblIndexedFillItem *item = items;
    const TblIndexedFillItem *const end = items + count;
    auto lookupOf = [lookupsGiven](const TblIndexedFillItem &it) {
        return lookupsGiven ? it.lookup : keyIndexHash(it.key);
    };
    if (table->copyKeys) {
        for (; item != end && item->key; ++item) {
            const KeyHash hash = {item->hash % table->bucketCount, lookupsGiven ? item->lookup : 0u,
                                  lookupsGiven};
            if (!insertHashed<false>(item->key, item->value, hash, table)) break;
        }
        return static_cast<std::size_t>(item - items);
    }
    // insertHashed's steps for a table that keeps its callers' keys: first
    // along the chains, each key linked at the head of its own, then, once the chains have grown
    // long enough for an index, through the index with the hash each item
    // brings.
    KeyEntry **const buckets = table->buckets;
    const std::uint32_t bucketCount = table->bucketCount;
    if (!table->lookup) {
        for (; item != end && item->key; ++item) {
            KeyEntry **const head = &buckets[item->hash % bucketCount];
            if (KeyEntry *found = *head ? findInChain(*head, item->key) : nullptr) {
                replaceValue(table, found, item->value);
                continue;
            }
            KeyEntry *entry = keyPoolTakeKept(table->pool, table);
            if (!entry) return static_cast<std::size_t>(item - items);
            entry->key = item->key;
            linkAtHead(table, head, entry, item->value);
            if (keyIndexWanted(table->entryCount, table->usedBuckets)) {
                keyIndexAdd(table, entry, 0, KEY_INDEX_NO_SLOT);   // hashes the chains itself
                if (table->lookup) {
                    ++item;
                    break;
                }
            }
        }
    }
    for (; item != end && item->key; ++item) {
        KeyEntry **const head = &buckets[item->hash % bucketCount];
        std::uint32_t lookup = 0;
        KeyIndexProbe probe = {nullptr, KEY_INDEX_NO_SLOT};
        if (table->lookup) {
            lookup = lookupOf(*item);
            probe = keyIndexProbe(table, item->key, lookup);
        } else {
            // The index was dropped for want of memory: the chains serve.
            probe.found = *head ? findInChain(*head, item->key) : nullptr;
        }
        if (KeyEntry *found = probe.found) {
            replaceValue(table, found, item->value);
            continue;
        }
        KeyEntry *entry = keyPoolTakeKept(table->pool, table);
        if (!entry) break;
        entry->key = item->key;
        linkAtHead(table, head, entry, item->value);
        if (table->lookup) keyIndexAddProbed(table, entry, lookup, probe.freeSlot);
        else if (keyIndexWanted(table->entryCount, table->usedBuckets)) keyIndexAdd(table, entry, 0, KEY_INDEX_NO_SLOT);
    }
    return static_cast<std::size_t>(item - items);
}

}  // namespace vexmks
