// The index of the alias table's names, and the conversions it serves on
// its own.
#include "units/nameindex.h"

#include <atomic>
#include <cstring>
#include <new>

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

// One name. words, record and the tag beside it are written before the
// index is published and never again; the summary is written once, meta
// last.
struct NameSlot {
    std::uint64_t words[kNameWords];   // the name, zero-padded
    UnitAliasRecord *record;
    std::atomic<std::uint64_t> meta{0};   // exponent of ten (low half), flags above
    std::atomic<std::uint64_t> num{1};
    std::atomic<std::uint64_t> den{1};
    std::atomic<std::uint64_t> factor{0};   // the first node's factor, as bits
};

}  // namespace

struct UnitNameIndex {
    unsigned long generation = 0;
    std::uint32_t mask = 0;   // slots - 1
    int shift = 0;            // a hash's top bits pick its first slot
    // The tag of each slot's name (its hash and length), 0 where the slot
    // is empty: a probe reads these first, packed together.
    std::uint64_t *tags = nullptr;
    NameSlot *slots = nullptr;
    // The target: its first word last (0: none).
    std::atomic<std::uint64_t> targetWord{0};
    std::atomic<std::uint64_t> targetNum{1};
    std::atomic<std::uint64_t> targetDen{1};
    std::atomic<std::int64_t> targetExp10{0};
    UnitNameIndex *retired = nullptr;   // the index dropped before this one
};

namespace {

struct UnitNameIndexState {
    std::atomic<UnitNameIndex *> current{nullptr};
    UnitNameIndex *retired = nullptr;   // dropped, still readable
};
UnitNameIndexState state;

// A name's words (zero-padded, kNameWords of them at least) hashed with its
// length: one multiplication per word its characters and terminator take.
inline std::uint32_t nameHash(const std::uint64_t *words, std::size_t length) {
    std::uint64_t h = (length ^ words[0]) * 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 1; i <= length / 8; ++i) h = (h ^ words[i]) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(h >> 32);
}

inline std::uint64_t tagOf(std::uint32_t hash, std::size_t length) {
    return hash | (static_cast<std::uint64_t>(length) << 32);
}

// The slot of the name whose words and length are given, or -1.
inline __attribute__((always_inline)) long probe(const UnitNameIndex &index, const std::uint64_t *words,
                                                 std::size_t length) {
    const std::uint32_t hash = nameHash(words, length);
    const std::uint64_t tag = tagOf(hash, length);
    for (std::uint32_t i = hash >> index.shift;; i = (i + 1) & index.mask) {
        const std::uint64_t t = index.tags[i];
        if (t == 0) return -1;
        if (t != tag) continue;
        const NameSlot &slot = index.slots[i];
        std::size_t w = 0;
        while (w <= length / 8 && slot.words[w] == words[w]) ++w;
        if (w > length / 8) return static_cast<long>(i);
    }
}

// The top bit of each byte of x that lies strictly between low and high
// (low <= 127, high <= 128), for eight bytes at once; a byte of 128 or more
// is never marked. No byte's arithmetic reaches into the next one.
constexpr std::uint64_t bytesBetween(std::uint64_t x, unsigned low, unsigned high) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = kOnes * 0x7F;
    const std::uint64_t seven = x & kLow7;
    return (kOnes * (127 + high) - seven) & ~x & (seven + kOnes * (127 - low)) & (kOnes * 0x80);
}
static_assert(bytesBetween(0x2D2E2F303A3B2C61ull, '-' - 1, '-' + 1) == 0x8000000000000000ull, "");
static_assert(bytesBetween(0x2D2E2F303A3B2C61ull, '.', ':' + 1) == 0x0000808080000000ull, "");
static_assert(bytesBetween(0x7A7B60E1417A0061ull, 'a' - 1, 'z' + 1) == 0x8000000000800080ull, "");

// length characters of text into zero-padded words.
inline void packName(const char *text, std::size_t length, std::uint64_t *words) {
    std::memset(words, 0, kNameWords * 8);
    std::memcpy(words, text, length);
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
    std::uint64_t words[kNameWords];
    packName(key, length, words);
    const std::uint32_t hash = nameHash(words, length);
    std::uint32_t i = hash >> index.shift;
    while (index.tags[i] != 0) i = (i + 1) & index.mask;
    index.tags[i] = tagOf(hash, length);
    NameSlot &slot = index.slots[i];
    std::memcpy(slot.words, words, sizeof words);
    slot.record = static_cast<UnitAliasRecord *>(value);
}

// A summary as a reader copies it.
struct SummaryRead {
    std::uint64_t flags;
    UnitSmallFactor sf;
    double factor;
};

inline bool readSummary(const NameSlot &slot, SummaryRead *out) {
    const std::uint64_t meta = slot.meta.load(std::memory_order_acquire);
    out->flags = meta >> 32;
    if (!(out->flags & kReady) || !(out->flags & kFits)) return false;
    out->sf.exp10 = static_cast<std::int32_t>(static_cast<std::uint32_t>(meta));
    out->sf.num = slot.num.load(std::memory_order_relaxed);
    out->sf.den = slot.den.load(std::memory_order_relaxed);
    const std::uint64_t bits = slot.factor.load(std::memory_order_relaxed);
    std::memcpy(&out->factor, &bits, sizeof bits);
    return true;
}

void freeIndex(UnitNameIndex *index) {
    index->~UnitNameIndex();
    plat::heapFree(index);
}

}  // namespace

UnitNameIndex *unitNamesCurrent() {
    return state.current.load(std::memory_order_relaxed);
}

UnitNameIndex *unitNamesBuild(KeyTable *table, unsigned long generation) {
    if (!table || generation == 0) return nullptr;
    // At most two thirds of the slots taken, so that a probe for a name
    // that is not there ends soon.
    const std::uint32_t names = static_cast<std::uint32_t>(table->entryCount);
    std::uint32_t slots = 16;
    int bits = 4;
    while (slots < names + names / 2 + 2 && bits < 30) {
        slots <<= 1;
        ++bits;
    }
    const std::size_t bytes = sizeof(UnitNameIndex) + slots * (sizeof(std::uint64_t) + sizeof(NameSlot));
    void *block = plat::heapCalloc(1, bytes);
    if (!block) return nullptr;
    auto *index = new (block) UnitNameIndex;
    index->generation = generation;
    index->mask = slots - 1;
    index->shift = 32 - bits;
    index->tags = reinterpret_cast<std::uint64_t *>(index + 1);
    index->slots = reinterpret_cast<NameSlot *>(index->tags + slots);
    for (std::uint32_t i = 0; i < slots; ++i) new (&index->slots[i]) NameSlot;
    BuildContext build{index, true};
    tblWalk(table, addName, &build);
    if (!build.ok) {
        freeIndex(index);
        return nullptr;
    }
    state.current.store(index, std::memory_order_release);
    return index;
}

unsigned long unitNamesGeneration(const UnitNameIndex *index) {
    return index->generation;
}

UnitAliasRecord *unitNamesFind(const UnitNameIndex *index, const char *name, std::size_t length, std::uint32_t *slot) {
    if (length == 0 || length > UNIT_NAME_MAX) return nullptr;
    std::uint64_t words[kNameWords];
    packName(name, length, words);
    const long at = probe(*index, words, length);
    if (at < 0) return nullptr;
    *slot = static_cast<std::uint32_t>(at);
    return index->slots[at].record;
}

void unitNamesNote(UnitNameIndex *index, std::uint32_t at, const UnitNameSummary &summary) {
    NameSlot &slot = index->slots[at];
    if (slot.meta.load(std::memory_order_relaxed) != 0) return;
    std::uint64_t bits;
    std::memcpy(&bits, &summary.factor, sizeof bits);
    slot.num.store(summary.sf.num, std::memory_order_relaxed);
    slot.den.store(summary.sf.den, std::memory_order_relaxed);
    slot.factor.store(bits, std::memory_order_relaxed);
    const std::uint64_t flags = kReady | (summary.fits ? kFits : 0) | (summary.small ? kSmall : 0) | (summary.empty ? kEmpty : 0) |
                                (summary.degcNode ? kDegcNode : 0);
    slot.meta.store((flags << 32) | static_cast<std::uint32_t>(summary.sf.exp10), std::memory_order_release);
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
    // The word as the splitter would hand it over, refused when the text
    // is more than one word or has digits (an exponent, a number). Room
    // for a read of whole words from past a prefix.
    union {
        char text[UNIT_NAME_MAX + 1 + 8];
        std::uint64_t words[kNameWords + 1];
    } word;
    std::memset(&word, 0, sizeof word);
    // A word (eight characters) at a time: the key is zero-padded, and a
    // zero is neither a separator, a digit nor a small letter.
    std::uint64_t refused = 0;
    for (std::size_t i = 0; i <= length / 8; ++i) {
        const std::uint64_t w = unitCacheWord(key, i);
        refused |= bytesBetween(w, '-' - 1, '-' + 1) | bytesBetween(w, '.', ':' + 1);   // - / 0-9 :
        word.words[i] = w ^ (bytesBetween(w, 'a' - 1, 'z' + 1) >> 2);                   // 0x80 >> 2: the case bit
    }
    if (refused != 0 || unitFindBaseLength(word.text, length) >= 0) return false;
    SummaryRead s;
    long at = probe(*index, word.words, length);
    bool whole = false;
    if (at >= 0) {
        // An alias by the whole word: used unless its definition is empty.
        if (!readSummary(index->slots[at], &s)) return false;
        whole = !(s.flags & kEmpty);
    }
    if (!whole) {
        const UnitLetterPrefix prefix = unitLetterPrefix(word.text);
        const std::size_t skip = static_cast<std::size_t>(prefix.length);
        const std::size_t rest = length - skip;
        if (skip == 0 || rest == 0 || unitFindBaseLength(word.text + skip, rest) >= 0) return false;
        std::uint64_t tail[kNameWords];
        std::memcpy(tail, word.text + skip, sizeof tail);
        at = probe(*index, tail, rest);
        if (at < 0 || !readSummary(index->slots[at], &s) || (s.flags & kEmpty)) return false;
        // A letter's power of ten moves only the exponent of a small total.
        const int exp10 = s.sf.exp10 + prefix.exp10;
        if (exp10 > 1000 || exp10 < -1000) return false;
        s.sf.exp10 = exp10;
        s.factor *= prefix.factor;   // the 'N' side: the only one a scaled temperature has
    }
    if (!(s.flags & kSmall)) return false;
    const bool scaledTemperature = (s.flags & kDegcNode) && s.factor != 1.0;
    const UnitSmallFactor target{index->targetNum.load(std::memory_order_relaxed),
                                 index->targetDen.load(std::memory_order_relaxed),
                                 static_cast<int>(index->targetExp10.load(std::memory_order_relaxed))};
    return unitExactConvertSmallInline(number, s.sf, scaledTemperature, target, result);
}

}  // namespace vexmks
