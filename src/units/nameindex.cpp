// The index of the alias table's names, and the conversions it serves on
// its own.
#include "units/nameindex.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/bytescan.h"
#include "core/keytable.h"
#include "platform/platform.h"
#include "units/aliases.h"
#include "units/words.h"

namespace vexmks {

namespace {

constexpr std::size_t kNameWords = (UNIT_NAME_MAX + 1) / 8;
static_assert((UNIT_NAME_MAX + 1) % 8 == 0, "a name and its terminator are whole words");

// Flags of a summary, above the exponent in NameSlot::meta.
constexpr std::uint64_t kReady = 1;      // a summary is kept
constexpr std::uint64_t kFits = 2;       // servable at the top of a conversion
constexpr std::uint64_t kEmpty = 4;
constexpr std::uint64_t kSmall = 8;
constexpr std::uint64_t kDegcNode = 16;
// Above the flags in meta, one bit per letter prefix (its mark): set on a
// name when the prefix and the name together are a name of the index too.
// Set while the index is built, before it is published, and kept by every
// later store of meta.
constexpr int kShadowShift = 37;
static_assert(kShadowShift + 26 <= 63, "a bit for each letter");
// The top bit of meta: a word that is the name is never served from the
// index. The name is a base unit's (a word that is one is never an alias,
// even where the table has an alias of that name), or holds a byte that
// makes a word of it more than one word or an exponent ('-', '/', ':', a
// digit), so that a text holding one is never read as an alias here. Set
// with the marks and kept likewise.
constexpr std::uint64_t kNotServed = std::uint64_t{1} << 63;
constexpr std::uint64_t kKept = ~((std::uint64_t{1} << kShadowShift) - 1);   // the marks and kNotServed

void markNotServed(std::atomic<std::uint64_t> &meta) {
    meta.store(meta.load(std::memory_order_relaxed) | kNotServed, std::memory_order_relaxed);
}

// Whether a word holding c is read as more than one word or with an exponent.
constexpr bool splitsWord(char c) {
    return c == '-' || c == '/' || (c >= '0' && c <= ':');
}

inline std::uint64_t shadowBit(const UnitLetterPrefix &prefix) {
    return std::uint64_t{1} << (kShadowShift + prefix.mark);
}

// One name and the summary of its alias, in one cache line: a probe that
// finds a name reads nothing else but its tag. words are written before the
// index is published and never again; the summary is written once, meta
// last. The alias's record and its first node's factor (needed only for a
// temperature) lie in arrays beside the slots.
struct alignas(64) NameSlot {
    std::uint64_t words[kNameWords];   // the name, zero-padded
    std::atomic<std::uint64_t> meta{0};   // exponent of ten (low half), flags and shadow bits above
    std::atomic<std::uint64_t> num{1};
    std::atomic<std::uint64_t> den{1};
};
static_assert(sizeof(NameSlot) == 64, "a slot is a cache line");

}  // namespace

struct UnitNameIndex {
    unsigned long generation = 0;
    std::uint32_t mask = 0;   // slots - 1
    int shift = 0;            // a hash's top bits pick its first slot
    // The tag of each slot's name (its hash and length), 0 where the slot
    // is empty: a probe reads these first, packed together.
    std::uint64_t *tags = nullptr;
    NameSlot *slots = nullptr;
    UnitAliasRecord **records = nullptr;        // each slot's record
    std::atomic<std::uint64_t> *factors = nullptr;   // each summary's first factor, as bits
    // The target: its first word last (0: none).
    std::atomic<std::uint64_t> targetWord{0};
    std::atomic<std::uint64_t> targetNum{1};
    std::atomic<std::uint64_t> targetDen{1};
    std::atomic<std::int64_t> targetExp10{0};
    UnitNameIndex *retired = nullptr;   // the index dropped before this one
    void *block = nullptr;              // the allocation it lies in
};

namespace {

struct UnitNameIndexState {
    std::atomic<UnitNameIndex *> current{nullptr};
    UnitNameIndex *retired = nullptr;   // dropped, still readable
};
UnitNameIndexState state;

// Word i of a zero-padded name that starts at text (anywhere: a name after
// a prefix starts inside a word).
inline std::uint64_t wordAt(const char *text, std::size_t i) {
    std::uint64_t w;
    std::memcpy(&w, text + 8 * i, sizeof w);
    return w;
}

// A name's words (zero-padded, kNameWords of them at least) hashed with its
// length: one multiplication per word its characters and terminator take.
// The same hash as the cache of unit texts gives its keys (unitCacheHash),
// so that a key whose text needs no change of case brings the hash along.
// The second word is hashed whatever the length and the hash then chosen,
// so that a mix of names of one word and of two is no jump to predict.
inline std::uint32_t nameHash(const char *text, std::size_t length) {
    constexpr std::uint64_t kMix = kUnitCacheHashStep;
    const std::uint64_t one = (length ^ wordAt(text, 0)) * kMix;
    const std::uint64_t two = (one ^ wordAt(text, 1)) * kMix;
    std::uint64_t h = length >= 8 ? two : one;
    for (std::size_t i = 2; i <= length / 8; ++i) h = (h ^ wordAt(text, i)) * kMix;
    return static_cast<std::uint32_t>(h >> 32);
}

inline std::uint64_t tagOf(std::uint32_t hash, std::size_t length) {
    return hash | (static_cast<std::uint64_t>(length) << 32);
}

// The slot of the name whose hash, words and length are given, or -1.
inline __attribute__((always_inline)) long probe(const UnitNameIndex &index, std::uint32_t hash, const char *text,
                                                 std::size_t length) {
    const std::uint64_t tag = tagOf(hash, length);
    const std::uint32_t first = hash >> index.shift;
    if (length < 16) {
        // A name of two words mostly lies in its first slot or the next:
        // both tags read, the one that matches chosen without a branch, and
        // the name compared whole, so that where in the two it lies is no
        // jump to predict. The text and the slot are zero-padded alike.
        // The first slot's line asked for beside its tag's, since a name
        // mostly lies there: the two loads overlap instead of one waiting
        // for the comparison of the other.
        __builtin_prefetch(&index.slots[first]);
        const std::uint64_t t0 = index.tags[first];
        const std::uint64_t t1 = index.tags[(first + 1) & index.mask];
        const bool atFirst = t0 == tag;
        // By arithmetic, not a choice the compiler might make a jump of.
        const std::uint32_t at = (first + static_cast<std::uint32_t>(!atFirst)) & index.mask;
        const NameSlot &slot = index.slots[at];
        const std::uint64_t differ = (index.tags[at] ^ tag) | (slot.words[0] ^ wordAt(text, 0)) |
                                     (slot.words[1] ^ wordAt(text, 1));
        if (differ == 0) return static_cast<long>(at);
        // Not there, and a free slot before any other with its tag: none.
        if (t0 == 0 || (t1 == 0 && !atFirst)) return -1;
    }
    for (std::uint32_t i = first;; i = (i + 1) & index.mask) {
        const std::uint64_t t = index.tags[i];
        if (t == 0) return -1;
        if (t != tag) continue;
        const NameSlot &slot = index.slots[i];
        std::size_t w = 0;
        while (w <= length / 8 && slot.words[w] == wordAt(text, w)) ++w;
        if (w > length / 8) return static_cast<long>(i);
    }
}

inline __attribute__((always_inline)) long probe(const UnitNameIndex &index, const char *text, std::size_t length) {
    return probe(index, nameHash(text, length), text, length);
}


// A name of the table with room to read it as whole words from past a
// prefix, two of them at least (probe).
union NameText {
    char text[(kNameWords + 2) * 8];
    std::uint64_t words[kNameWords + 2];
};

// length characters of text into zero-padded words.
inline void packName(const char *text, std::size_t length, NameText *name) {
    std::memset(name, 0, sizeof *name);
    std::memcpy(name->text, text, length);
}

// Adds the name of length characters at key with its record; returns its slot.
long insertName(UnitNameIndex &index, const char *key, std::size_t length, UnitAliasRecord *record) {
    NameText name;
    packName(key, length, &name);
    const std::uint32_t hash = nameHash(name.text, length);
    std::uint32_t i = hash >> index.shift;
    while (index.tags[i] != 0) i = (i + 1) & index.mask;
    index.tags[i] = tagOf(hash, length);
    NameSlot &slot = index.slots[i];
    std::memcpy(slot.words, name.words, sizeof slot.words);
    index.records[i] = record;
    return static_cast<long>(i);
}

struct BuildContext {
    UnitNameIndex *index;
    bool ok;
};

void addName(const char *key, void *value, void *context) {
    auto *build = static_cast<BuildContext *>(context);
    const std::size_t length = std::strlen(key);
    if (length == 0 || length > UNIT_NAME_MAX) {
        build->ok = false;
        return;
    }
    UnitNameIndex &index = *build->index;
    const long at = insertName(index, key, length, static_cast<UnitAliasRecord *>(value));
    for (std::size_t i = 0; i < length; ++i) {
        if (splitsWord(key[i])) markNotServed(index.slots[at].meta);
    }
}

// Every base unit's name marked as one, added where the table has no alias
// of that name (with no record: no alias, as unitNamesFind answers).
void addBaseNames(UnitNameIndex &index) {
    for (const UnitBase &base : unitBaseUnits) {
        const std::size_t length = std::strlen(base.name);
        NameText name;
        packName(base.name, length, &name);
        long at = probe(index, name.text, length);
        if (at < 0) at = insertName(index, base.name, length, nullptr);
        markNotServed(index.slots[at].meta);
    }
}

// Marks each name that a letter prefix and the name make another name of:
// a word read as such a prefix and a name is known to be no name itself
// where the name's mark for that prefix is clear.
void markShadowed(UnitNameIndex &index) {
    for (std::uint32_t i = 0; i <= index.mask; ++i) {
        const std::uint64_t tag = index.tags[i];
        if (tag == 0) continue;
        const std::size_t length = static_cast<std::size_t>(tag >> 32);
        NameText name;
        std::memcpy(name.words, index.slots[i].words, sizeof index.slots[i].words);
        name.words[kNameWords] = 0;
        name.words[kNameWords + 1] = 0;
        const UnitLetterPrefix prefix = unitLetterPrefixPadded(name.text);
        const std::size_t skip = static_cast<std::size_t>(prefix.length);
        if (skip == 0 || skip >= length) continue;
        const long at = probe(index, name.text + skip, length - skip);
        if (at < 0) continue;
        std::atomic<std::uint64_t> &meta = index.slots[at].meta;
        meta.store(meta.load(std::memory_order_relaxed) | shadowBit(prefix), std::memory_order_relaxed);
    }
}

// A summary as a reader copies it.
struct SummaryRead {
    std::uint64_t flags;
    UnitSmallFactor sf;
};

// The summary of the slot whose meta was read (with acquire) as meta;
// false when it has none that serves, or the name is never served.
inline bool readSummary(const NameSlot &slot, std::uint64_t meta, SummaryRead *out) {
    out->flags = meta >> 32;
    constexpr std::uint64_t kServes = (kReady | kFits) << 32;
    if ((meta & (kServes | kNotServed)) != kServes) return false;
    out->sf.exp10 = static_cast<std::int32_t>(static_cast<std::uint32_t>(meta));
    out->sf.num = slot.num.load(std::memory_order_relaxed);
    out->sf.den = slot.den.load(std::memory_order_relaxed);
    return true;
}

// The first node's factor of the summary at slot: read after its meta.
inline double readFactor(const UnitNameIndex &index, long at) {
    const std::uint64_t bits = index.factors[at].load(std::memory_order_relaxed);
    double factor;
    std::memcpy(&factor, &bits, sizeof bits);
    return factor;
}

void freeIndex(UnitNameIndex *index) {
    void *block = index->block;
    index->~UnitNameIndex();
    plat::heapFree(block);
}

}  // namespace

UnitNameIndex *unitNamesCurrent() {
    return state.current.load(std::memory_order_relaxed);
}

UnitNameIndex *unitNamesBuild(KeyTable *table, unsigned long generation) {
    if (!table || generation == 0) return nullptr;
    // At most two thirds of the slots taken, so that a probe for a name
    // that is not there ends soon.
    const std::uint32_t names = static_cast<std::uint32_t>(table->entryCount) + UNIT_BASE_COUNT;
    std::uint32_t slots = 16;
    int bits = 4;
    while (slots < names + names / 2 + 2 && bits < 30) {
        slots <<= 1;
        ++bits;
    }
    // The slots first, on a cache line of their own each; then the tags,
    // the records and the factors; the index itself last.
    const std::size_t align = alignof(NameSlot);
    const std::size_t bytes = align + slots * (sizeof(NameSlot) + 3 * sizeof(std::uint64_t)) + sizeof(UnitNameIndex);
    void *block = plat::heapCalloc(1, bytes);
    if (!block) return nullptr;
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + align - 1) & ~std::uintptr_t(align - 1);
    auto *slotArea = reinterpret_cast<NameSlot *>(start);
    auto *tags = reinterpret_cast<std::uint64_t *>(slotArea + slots);
    auto *records = reinterpret_cast<UnitAliasRecord **>(tags + slots);
    auto *factors = reinterpret_cast<std::atomic<std::uint64_t> *>(records + slots);
    auto *index = new (factors + slots) UnitNameIndex;
    index->block = block;
    index->generation = generation;
    index->mask = slots - 1;
    index->shift = 32 - bits;
    index->tags = tags;
    index->slots = slotArea;
    index->records = records;
    index->factors = factors;
    for (std::uint32_t i = 0; i < slots; ++i) {
        new (&slotArea[i]) NameSlot;
        new (&factors[i]) std::atomic<std::uint64_t>(0);
    }
    BuildContext build{index, true};
    tblWalk(table, addName, &build);
    if (!build.ok) {
        freeIndex(index);
        return nullptr;
    }
    addBaseNames(*index);
    markShadowed(*index);
    // Everything above, the marks included, before the index can be seen.
    state.current.store(index, std::memory_order_release);
    return index;
}

unsigned long unitNamesGeneration(const UnitNameIndex *index) {
    return index->generation;
}

UnitAliasRecord *unitNamesFind(const UnitNameIndex *index, const char *name, std::size_t length, std::uint32_t *slot) {
    if (length == 0 || length > UNIT_NAME_MAX) return nullptr;
    NameText text;
    packName(name, length, &text);
    const long at = probe(*index, text.text, length);
    if (at < 0) return nullptr;
    *slot = static_cast<std::uint32_t>(at);
    return index->records[at];
}

void unitNamesNote(UnitNameIndex *index, std::uint32_t at, const UnitNameSummary &summary) {
    NameSlot &slot = index->slots[at];
    const std::uint64_t before = slot.meta.load(std::memory_order_relaxed);
    if ((before >> 32) & kReady) return;
    std::uint64_t bits;
    std::memcpy(&bits, &summary.factor, sizeof bits);
    slot.num.store(summary.sf.num, std::memory_order_relaxed);
    slot.den.store(summary.sf.den, std::memory_order_relaxed);
    index->factors[at].store(bits, std::memory_order_relaxed);
    const std::uint64_t flags = kReady | (summary.fits ? kFits : 0) | (summary.small ? kSmall : 0) | (summary.empty ? kEmpty : 0) |
                                (summary.degcNode ? kDegcNode : 0);
    // The marks stay as they are: a reader sees them in either meta.
    slot.meta.store((before & kKept) | (flags << 32) | static_cast<std::uint32_t>(summary.sf.exp10), std::memory_order_release);
}

void unitNamesNoteTarget(UnitNameIndex *index, std::uint64_t targetWord, const UnitSmallFactor &sf) {
    if (!targetWord || index->targetWord.load(std::memory_order_relaxed) != 0) return;
    index->targetNum.store(sf.num, std::memory_order_relaxed);
    index->targetDen.store(sf.den, std::memory_order_relaxed);
    index->targetExp10.store(sf.exp10, std::memory_order_relaxed);
    index->targetWord.store(targetWord, std::memory_order_release);
}

bool unitNamesHasTarget(const UnitNameIndex *index) {
    return index->targetWord.load(std::memory_order_relaxed) != 0;
}

void unitNamesForget() {
    UnitNameIndex *index = state.current.load(std::memory_order_relaxed);
    if (!index) return;
    state.current.store(nullptr, std::memory_order_release);
    index->retired = state.retired;
    state.retired = index;
}

void unitNamesResetForTests() {
    unitNamesForget();
    while (UnitNameIndex *index = state.retired) {
        state.retired = index->retired;
        freeIndex(index);
    }
}

bool unitNamesConvertSmall(const UnitNumber &number, const UnitCacheKey &key, std::uint64_t targetWord,
                           double *result) {
    const UnitNameIndex *index = state.current.load(std::memory_order_acquire);
    const std::size_t length = key.length;
    if (!index || !targetWord || length == 0 || length > UNIT_NAME_MAX) return false;
    if (index->targetWord.load(std::memory_order_acquire) != targetWord) return false;
    // The word as the splitter would hand it over, in upper case. The key
    // is zero-padded, and a zero is no small letter; the two words after
    // the last one written are cleared for a read of whole words from past
    // a prefix. The first two words are taken whatever the length (a word
    // of zeros changes nothing), so that a mix of lengths is no jump to
    // predict.
    NameText word;
    std::uint64_t small = 0;
    auto take = [&](std::size_t i) {
        const std::uint64_t w = unitCacheWord(key, i);
        const std::uint64_t lower = wordBytesIn(w, 'a', 'z');
        small |= lower;
        word.words[i] = w ^ (lower >> 2);   // 0x80 >> 2: the case bit
    };
    take(0);
    take(1);
    const std::size_t last = length / 8;
    for (std::size_t i = 2; i <= last; ++i) take(i);
    const std::size_t cleared = last < 1 ? 1 : last;
    word.words[cleared + 1] = 0;
    word.words[cleared + 2] = 0;
    // A text of more than one word, or with digits (an exponent), is no
    // name of the index unless a name holds the same byte, and such a name
    // is marked never to be served (a prefix is letters only, so the name
    // after one holds the byte too). The base units are names of the
    // index, marked likewise: a word that is one is refused where its slot
    // is read (readSummary), and the probe for a word that is one after a
    // prefix finds it so. These marks and those of the prefixes are in
    // meta from before the index was published (the acquire load of the
    // current index above orders them), and every store of meta keeps them.
    const UnitLetterPrefix prefix = unitLetterPrefixPadded(word.text);
    const std::size_t skip = static_cast<std::size_t>(prefix.length);
    const std::size_t rest = length - skip;
    const bool prefixed = skip != 0 && rest != 0;
    SummaryRead s;
    long at = -1;
    // A word that a letter prefix and a name make: the name first. Unless
    // its mark for the prefix says that the whole word is a name too (a
    // base unit's among them), the whole word is none, and the probe for
    // it that would come first would find nothing.
    long tailAt = -1;
    if (prefixed) {
        tailAt = probe(*index, word.text + skip, rest);
        if (tailAt >= 0) {
            const std::uint64_t meta = index->slots[tailAt].meta.load(std::memory_order_acquire);
            if (!(meta & shadowBit(prefix))) {
                if (!readSummary(index->slots[tailAt], meta, &s) || (s.flags & kEmpty)) return false;
                at = tailAt;
            }
        }
    }
    bool scaled = at >= 0;
    if (!scaled) {
        // The whole word first, hashed by the splitter already when no
        // letter in it changes case.
        at = probe(*index, small == 0 ? key.hash : nameHash(word.text, length), word.text, length);
        bool whole = false;
        if (at >= 0) {
            // An alias by the whole word: used unless its definition is
            // empty; a base unit's name: the full route.
            const std::uint64_t meta = index->slots[at].meta.load(std::memory_order_acquire);
            if (!readSummary(index->slots[at], meta, &s)) return false;
            whole = !(s.flags & kEmpty);
        }
        if (!whole) {
            if (!prefixed) return false;
            at = tailAt;
            if (at < 0) return false;
            const std::uint64_t meta = index->slots[at].meta.load(std::memory_order_acquire);
            if (!readSummary(index->slots[at], meta, &s) || (s.flags & kEmpty)) return false;
            scaled = true;
        }
    }
    if (!(s.flags & kSmall)) return false;
    double factor = 1.0;
    if (s.flags & kDegcNode) factor = readFactor(*index, at);
    if (scaled) {
        // A letter's power of ten moves only the exponent of a small total.
        const int exp10 = s.sf.exp10 + prefix.exp10;
        if (exp10 > 1000 || exp10 < -1000) return false;
        s.sf.exp10 = exp10;
        factor *= prefix.factor;   // the 'N' side: the only one a scaled temperature has
    }
    const bool scaledTemperature = (s.flags & kDegcNode) && factor != 1.0;
    const UnitSmallFactor target{index->targetNum.load(std::memory_order_relaxed),
                                 index->targetDen.load(std::memory_order_relaxed),
                                 static_cast<int>(index->targetExp10.load(std::memory_order_relaxed))};
    return unitExactConvertSmallInline(number, s.sf, scaledTemperature, target, result);
}

}  // namespace vexmks
