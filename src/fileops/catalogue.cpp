// catalogue.cpp - loading fileops.txt, decoding entry texts, guessing types.
#include "fileops/catalogue.h"

#include "core/exit.h"
#include "core/keytable.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/text.h"
#include "env/store.h"
#include "fileops/errors.h"
#include "fileops/mapped.h"
#include "fileops/observe.h"
#include "fileops/openfiles.h"
#include "path/path.h"
#include "platform/platform.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexmks {

namespace {

constexpr std::size_t kGuessSize = 64;      // the last guessed type name
constexpr std::size_t kGuessExtArea = 128;  // EXT decoded while guessing
constexpr std::size_t kReportSize = 512;    // the last report made while held

struct CatalogueState {
    KeyTable *table = nullptr;
    char *texts = nullptr;          // the record texts and names the table points into
    bool sweepRegistered = false;   // survives a test reset: registered once per process
    int holds = 0;                  // fopsHoldCatalogueLoad nesting
    bool failedWhileHeld = false;   // a load failed since the first hold
    // Where the table came from, and the variables its defaults set (name
    // -> the value set): a table that gives way to the one the full lookup
    // finds takes its defaults along.
    char source[kPathMax] = "";
    KeyTable *defaultsSet = nullptr;
    // One resolution builds its entry more than once; a value that does not
    // fit is reported at the first build only.
    char lastReport[kReportSize] = "";
    char guess[kGuessSize] = "";
} state;

// Reports text at level 3, unless it repeats the report just made while
// the load is held.
void reportOnce(const char *text) {
    if (state.holds > 0 && std::strcmp(state.lastReport, text) == 0) return;
    if (!textCopy(state.lastReport, sizeof state.lastReport, text)) state.lastReport[0] = '\0';
    msgReport(MSG_ERROR, "%s", text);
}

// ---- reading the file ---------------------------------------------------------

// Length of a record's name: up to the first ':', '=', CR, LF or the end.
std::size_t nameLength(const char *p, const char *end) {
    const char *q = p;
    while (q < end && *q != ':' && *q != '=' && *q != '\r' && *q != '\n') ++q;
    return static_cast<std::size_t>(q - p);
}

// Whether the line feed at lf ends a line that a backslash continues: one
// right before it, or before a CR that precedes it. Only bytes from start on
// belong to the record.
bool continuesAt(const char *start, const char *lf) {
    return (lf - start >= 1 && lf[-1] == '\\') ||
           (lf - start >= 2 && lf[-1] == '\r' && lf[-2] == '\\');
}

// Past the record that starts at start, whose first line feed is lf (null
// when there is none): a line feed that a backslash continues is passed
// over. Just after the line feed that ends the record, or end when the file
// ends first.
const char *pastRecord(const char *start, const char *lf, const char *end) {
    while (lf && continuesAt(start, lf))
        lf = static_cast<const char *>(std::memchr(lf + 1, '\n', static_cast<std::size_t>(end - lf - 1)));
    return lf ? lf + 1 : end;
}

// What the byte where a record may begin makes of it: blanks between
// records are passed over, a comment runs to its line feed (it cannot be
// continued), and a record without a name is passed over whole.
enum class Lead : unsigned char { Name, Blank, Comment, Nameless };
struct LeadTable {
    Lead of[256];
};
constexpr LeadTable makeLeadTable() {
    LeadTable t{};
    for (int c = 0; c < 256; ++c) t.of[c] = textIsBlank(c) ? Lead::Blank : Lead::Name;
    t.of[static_cast<unsigned char>('#')] = Lead::Comment;
    // A name ends at ':', '=', CR and LF; CR and LF are blanks here.
    t.of[static_cast<unsigned char>(':')] = Lead::Nameless;
    t.of[static_cast<unsigned char>('=')] = Lead::Nameless;
    return t;
}
constexpr LeadTable kLead = makeLeadTable();

// The number of records of [p, end) with a name at their start: the
// table's size.
std::size_t countRecords(const char *p, const char *end) {
    std::size_t count = 0;
    while (p < end) {
        const Lead lead = kLead.of[static_cast<unsigned char>(*p)];
        if (lead == Lead::Blank) {
            ++p;
            continue;
        }
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lead == Lead::Comment) {
            p = lf ? lf : end;
            continue;
        }
        if (lead == Lead::Name) ++count;
        p = pastRecord(p, lf, end);
    }
    return count;
}

// Appends text[0, len) to out (n bytes used) without its carriage returns,
// keeping at most kFopsRecordMax bytes; *cut notes that some were dropped.
// hasCr false says that the file holds no carriage return at all. out may
// lie on text, as long as it does not run ahead of it.
void appendWithoutCr(const char *text, std::size_t len, char *out, std::size_t *n, bool *cut,
                     bool hasCr) {
    const char *const stop = text + len;
    while (text < stop) {
        const char *cr =
            hasCr ? static_cast<const char *>(std::memchr(text, '\r', static_cast<std::size_t>(stop - text)))
                  : nullptr;
        std::size_t run = static_cast<std::size_t>((cr ? cr : stop) - text);
        std::size_t room = kFopsRecordMax - *n;
        if (run > room) {
            run = room;
            *cut = true;
        }
        std::memmove(out + *n, text, run);
        *n += run;
        if (!cr) return;
        text = cr + 1;
    }
}

// Joins the record at p in place, continued lines and without carriage
// returns (hasCr as for appendWithoutCr): the text, never longer than the
// record, takes its place, NUL-terminated. *length is the text's length and
// *next the position just after the record's line feed. Returns false when
// the file ends before that line feed (the record is not taken). A record
// longer than kFopsRecordMax is cut there, which *cut notes.
bool joinRecord(char *p, const char *end, std::size_t *length, bool hasCr, const char **next,
                bool *cut) {
    char *const out = p;
    const char *const start = p;
    std::size_t n = 0;
    while (p < end) {
        char *lf = static_cast<char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf) return false;
        // What was written so far ends before the backslash that continued
        // the line before, so lf[-1] and lf[-2] are still the file's.
        if (continuesAt(start, lf)) {
            // The backslash (and the CR after it) go with the line feed.
            const char *stop = lf[-1] == '\\' ? lf - 1 : lf - 2;
            appendWithoutCr(p, static_cast<std::size_t>(stop - p), out, &n, cut, hasCr);
            p = lf + 1;
            continue;
        }
        appendWithoutCr(p, static_cast<std::size_t>(lf - p), out, &n, cut, hasCr);
        out[n] = '\0';
        *length = n;
        *next = lf + 1;
        return true;
    }
    return false;
}

// The length of the key at the start of a record's joined, NUL-terminated
// text in the block's copy of the file: up to the first ':',
// '=' or NUL. A joined text holds no CR or LF, so these are the bytes that
// end a name there, and a NUL ends the key. Where the processor has the
// instructions for it, sixteen bytes at a time: every byte of the block
// from the copy to the names is set, and reaches sixteen bytes past the copy
// (LineFeeds::wordsFor), so a search read up to the text's NUL never reads
// a byte that is not.
inline std::size_t keyLength(const char *text) {
#if defined(__SSE2__)
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t n = 0;; n += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + n));
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, colon), _mm_cmpeq_epi8(bytes, equals)),
                                           _mm_cmpeq_epi8(bytes, zero));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask) return n + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#else
    std::size_t n = 0;
    for (char c; (c = text[n]) != ':' && c != '=' && c != '\0';) ++n;
    return n;
#endif
}

// The line feeds of a file copied into the catalogue's block, one bit per
// byte (bit i % 64 of word i / 64), marked on the pass that copies it: a
// record's end is then found without a search through its line. The bit
// just past the file is set too, so that a search needs no other end.
struct LineFeeds {
    // The words for a file: its bytes and the bit past them, and sixteen
    // bytes more that a search for a key may read beyond the copy.
    static std::size_t wordsFor(std::size_t length) { return length / 64 + 3; }

    // Copies view[0, length) to copy and marks its line feeds in bits.
    static void copyAndMark(const char *view, std::size_t length, char *copy, std::uint64_t *bits) {
        // The bytes between the copy and the bits are cleared, so that all
        // of the block before the names is set.
        std::memset(copy + length, 0, reinterpret_cast<char *>(bits) - (copy + length));
        std::size_t i = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        const __m128i lineFeed = _mm_set1_epi8('\n');
        // Each sixteen bytes' marks are stored as they are found: on this
        // processor the four pieces of a word lie in it lowest first.
        char *const marks = reinterpret_cast<char *>(bits);
        for (; length - i >= 64; i += 64) {
            for (std::size_t part = 0; part < 4; ++part) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(view + i + 16 * part));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(copy + i + 16 * part), bytes);
                const std::uint16_t mask =
                    static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)));
                std::memcpy(marks + i / 8 + 2 * part, &mask, sizeof mask);
            }
        }
#endif
        std::memcpy(copy + i, view + i, length - i);
        for (std::size_t w = i / 64; w < wordsFor(length); ++w) bits[w] = 0;
        for (; i < length; ++i)
            if (view[i] == '\n') bits[i / 64] |= std::uint64_t{1} << (i % 64);
        bits[length / 64] |= std::uint64_t{1} << (length % 64);
    }

    // The offset of the first line feed at or after offset at, or the
    // file's length when there is none.
    static std::size_t next(const std::uint64_t *bits, std::size_t at) {
        std::size_t w = at / 64;
        std::uint64_t mask = word(bits, w) & (~std::uint64_t{0} << (at % 64));
        while (!mask) mask = word(bits, ++w);
        return w * 64 + static_cast<std::size_t>(__builtin_ctzll(mask));
    }

private:
    // Word w of the bits, stored in pieces or whole.
    static std::uint64_t word(const std::uint64_t *bits, std::size_t w) {
        std::uint64_t value;
        std::memcpy(&value, reinterpret_cast<const char *>(bits) + 8 * w, sizeof value);
        return value;
    }
};

// The table's values and keys live in one block of the catalogue's, freed
// with the table; a replaced value simply stays in it.
void keepText(void *) {}

// NAME=value: sets NAME to everything after the '=' when NAME is not set.
void applyDefault(const char *text, std::size_t nameLen) {
    const char *value = text + nameLen + 1;
    if (*value == ':' || *value == '|' || *value == '\0') return;
    if (std::memchr(text, '|', nameLen)) return;
    char name[kFopsRecordMax + 1];
    std::memcpy(name, text, nameLen);
    name[nameLen] = '\0';
    if (envHasText(name)) return;
    if (FopsDefaultObserver watch = fopsDefaultObserver()) watch(name);
    if (envSetVar(name, value) != 0) return;
    if (!state.defaultsSet) state.defaultsSet = tblCreate(16, nullptr);
    char *copy = state.defaultsSet ? plat::heapStrdup(value) : nullptr;
    if (copy && !tblInsert(name, copy, state.defaultsSet)) plat::heapFree(copy);
}

// Unsets a default of the table being dropped that nothing has changed since.
void withdrawDefault(const char *name, void *value) {
    const char *now = envGetVar(name);
    if (now && std::strcmp(now, static_cast<const char *>(value)) == 0) envUnsetVar(name);
}

// Forgets the loaded table and the record of the defaults it set; with
// withdraw, those defaults are taken back from the store as well.
void dropTable(bool withdraw) {
    if (state.defaultsSet) {
        if (withdraw) tblWalk(state.defaultsSet, withdrawDefault);
        tblRemove(nullptr, state.defaultsSet);
        state.defaultsSet = nullptr;
    }
    if (state.table) tblRemove(nullptr, state.table);
    state.table = nullptr;
    memFree(state.texts);
    state.texts = nullptr;
    state.source[0] = '\0';
}

// Reports a record text that joinRecord cut to kFopsRecordMax bytes, by the
// name it begins with.
void reportTooLong(const char *text) {
    char name[kFopsRecordMax + 1];
    const std::size_t len = nameLength(text, text + kFopsRecordMax);
    std::memcpy(name, text, len);
    name[len] = '\0';
    // The message layer ends every message with its own line feed.
    msgReport(MSG_ERROR, "fileops.txt entry too long %s", name);
}

// What the reading of the file hands on, record by record in file order: an
// entry (its name as key, its text as value, the bucket hash of the name),
// or, with a null key, a record text to act on: a default (hash holds the
// name's length) or a text cut to size, to be reported (hash kCutText).
constexpr std::uint32_t kCutText = 0xFFFFFFFFu;

// Hands items to table in order: entries go into it, defaults are applied,
// cut texts reported. An entry that finds no memory gets the reserve given
// back and one more try (the table's entries come from the heap directly, so
// this is what the allocators would do); when that fails too, it is
// reported, the table is destroyed and false returned.
bool takeItems(KeyTable *table, const TblIndexedFillItem *items, std::size_t count, bool lookupsGiven) {
    std::size_t i = 0;
    while (i < count) {
        i += tblFillIndexed(table, items + i, count - i, lookupsGiven);
        if (i == count) break;
        const TblIndexedFillItem &item = items[i];
        if (!item.key) {
            const char *text = static_cast<const char *>(item.value);
            if (item.hash == kCutText) reportTooLong(text);
            else applyDefault(text, item.hash);
            ++i;
            continue;
        }
        memReleaseReserve(sizeof(KeyEntry));
        if (tblFillIndexed(table, &item, 1, lookupsGiven) == 1) {
            ++i;
            continue;
        }
        msgReport(MSG_ERROR,
                  "Out of memory: fileops.txt entry %s could not be kept, so the catalogue is "
                  "not loaded",
                  item.key);
        tblRemove(nullptr, table);
        return false;
    }
    return true;
}

// The catalogue's block: a copy of the file, where each record's text is
// joined in place (a text is never longer than its record); the line feeds
// of the copy; then the names of the entries, each at most as long as its
// record, and room for a short name to be moved in one sixteen-byte piece.
// Zero when the file is too large for one block.
struct BlockLayout {
    std::size_t bitsAt, namesAt, size;
};
BlockLayout blockLayout(std::size_t length) {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    const std::size_t words = LineFeeds::wordsFor(length);
    if (length > (SIZE_MAX - 64) / 3 || words > (SIZE_MAX / 3) / kWord) return {0, 0, 0};
    const std::size_t bitsAt = (length + kWord - 1) / kWord * kWord;
    const std::size_t namesAt = bitsAt + words * kWord;
    return {bitsAt, namesAt, namesAt + length + 16};
}

// Reads the records of a file copied into the block. Gathering, it lists
// the items of the whole file in memory of its own, hashed for the table
// that their number calls for, since the table's size depends on it; that
// list is only an aid. Filling, it hands each record's items on at once to a
// table sized by countRecords.
class RecordReader {
public:
    RecordReader(const char *view, std::size_t length, char *block, const BlockLayout &layout)
        : view_(view), length_(length), copy_(block),
          lineFeeds_(reinterpret_cast<std::uint64_t *>(block + layout.bitsAt)),
          names_(block + layout.namesAt),
          // Files written on this system have no carriage returns: one
          // look at the whole file spares a search in every record.
          hasCr_(std::memchr(view, '\r', length) != nullptr) {}
    ~RecordReader() { plat::heapFree(items_); }
    RecordReader(const RecordReader &) = delete;
    RecordReader &operator=(const RecordReader &) = delete;

    // Copies the file and reads every record, gathering the list. False
    // when memory for the list ran out.
    bool gather() { return readAll<true>(nullptr); }
    // Copies the file and reads every record into table, which must have
    // been made for their number. False when the table was dropped for want
    // of memory.
    bool fill(KeyTable *table) { return readAll<false>(table); }

    std::size_t records() const { return records_; }
    bool shifting() const { return shifting_; }
    // Whether every item carries its name's index hash: names hashed for
    // few buckets, which the index is likely to serve, are hashed for it
    // on the same pass.
    bool lookupsGiven() const { return !shifting_; }
    TblIndexedFillItem *items() { return items_; }
    std::size_t itemCount() const { return count_; }

private:
    template <bool Gathering>
    bool readAll(KeyTable *table);
    bool grow();
    void becomeShifting(std::size_t count);

    const char *const view_;
    const std::size_t length_;
    char *const copy_;
    std::uint64_t *const lineFeeds_;   // LineFeeds' bits
    char *const names_;           // where the names go
    const bool hasCr_;            // the file holds a carriage return
    bool shifting_ = false;       // names are hashed for more than TBL_SHIFTING_ABOVE buckets
    std::size_t records_ = 0;     // records with a name at their start
    TblIndexedFillItem *items_ = nullptr;
    std::size_t count_ = 0;
    std::size_t room_ = 0;
};

// The reading loop of both kinds, its state in locals: it runs once per
// record of the file at every start-up.
template <bool Gathering>
bool RecordReader::readAll(KeyTable *table) {
    bool shifting = table && table->hashMode == TBL_HASH_SHIFTING;
    std::size_t records = 0;
    char *names = names_;
    // A line up to this long may be its own text: none in a file with
    // carriage returns.
    const std::size_t ownTextMax = hasCr_ ? 0 : kFopsRecordMax;
    const bool hasCr = hasCr_;
    char *const copy = copy_;
    const std::uint64_t *const lineFeeds = lineFeeds_;
    LineFeeds::copyAndMark(view_, length_, copy, lineFeeds_);
    char *p = copy;
    char *const end = copy + length_;
    // The list's next free item and its end (the text written through char
    // pointers could be any object, so nothing is left in members).
    TblIndexedFillItem *item = items_ + count_;
    TblIndexedFillItem *itemEnd = items_ + room_;
    bool ok = true;
    // Hands on an item: into the list, or into the table.
    auto emit = [&](const char *key, void *value, std::uint32_t hash, std::uint32_t lookup) {
        if constexpr (!Gathering) {
            const TblIndexedFillItem one = {key, value, hash, lookup};
            return takeItems(table, &one, 1, !shifting);
        }
        if (item == itemEnd) {
            count_ = static_cast<std::size_t>(item - items_);
            if (!grow()) return false;
            item = items_ + count_;
            itemEnd = items_ + room_;
        }
        *item++ = TblIndexedFillItem{key, value, hash, lookup};
        return true;
    };
    // Records are read in place, in order: what is written ends before the
    // next record, so the copy from p on is still the file's.
    while (p < end) {
        const Lead lead = kLead.of[static_cast<unsigned char>(*p)];
        if (lead == Lead::Blank) {
            ++p;
            continue;
        }
        char *const lineEnd = copy + LineFeeds::next(lineFeeds, static_cast<std::size_t>(p - copy));
        if (lead == Lead::Comment) {
            p = lineEnd;
            continue;
        }
        if (lead == Lead::Nameless) {
            p = const_cast<char *>(pastRecord(p, lineEnd < end ? lineEnd : nullptr, end));
            continue;
        }
        ++records;
        // Once the records call for more than TBL_SHIFTING_ABOVE buckets,
        // the names are hashed for that.
        if (Gathering && !shifting && 2 * static_cast<std::uint64_t>(records) + 1 > TBL_SHIFTING_ABOVE) {
            becomeShifting(static_cast<std::size_t>(item - items_));
            shifting = true;
        }
        char *const text = p;
        std::size_t textLen;
        bool cut = false;
        // One line that fits, without carriage returns, whose line feed no
        // backslash continues, is its own text.
        if (lineEnd < end && static_cast<std::size_t>(lineEnd - p) <= ownTextMax && lineEnd[-1] != '\\') {
            *lineEnd = '\0';
            textLen = static_cast<std::size_t>(lineEnd - p);
            p = lineEnd + 1;
        } else {
            const char *next = end;
            // A record that the file ends inside is not taken.
            if (!joinRecord(p, end, &textLen, hasCr, &next, &cut)) break;
            p = const_cast<char *>(next);
            if (cut && !(ok = emit(nullptr, text, kCutText, 0))) break;
        }
        const std::size_t keyLen = keyLength(text);
        std::size_t nameLen = keyLen;
        // A NUL of the file's inside a name ends the key, not the name.
        if (keyLen < textLen && text[keyLen] == '\0') nameLen = nameLength(text, text + textLen);
        if (nameLen == 0) continue;
        const char follow = text[nameLen];
        if (follow == '=') {
            if (!(ok = emit(nullptr, text, static_cast<std::uint32_t>(nameLen), 0))) break;
            continue;
        }
        if (follow != ':' && follow != '\0') continue;
        char *const name = names;
        // Sixteen bytes can be read from anywhere in the copy (keyLength).
        if (nameLen < 16) std::memcpy(name, text, 16);
        else std::memcpy(name, text, nameLen);
        name[nameLen] = '\0';
        names = name + nameLen + 1;
        const TblKeyHashes hashes =
            shifting ? TblKeyHashes{tblShiftingHash(text, keyLen), 0} : tblAdditiveAndIndexHash(text, keyLen);
        if (!(ok = emit(name, text, hashes.bucket, hashes.lookup))) break;
    }
    records_ = records;
    shifting_ = shifting;
    count_ = static_cast<std::size_t>(item - items_);
    return ok;
}

// Growth that fails leaves the list as it was. The first guess holds a file
// of lines of 32 bytes on average.
bool RecordReader::grow() {
    const std::size_t larger = room_ ? 2 * room_ : length_ / 32 + 16;
    void *block = larger < SIZE_MAX / (2 * sizeof(TblIndexedFillItem))
                      ? plat::heapRealloc(items_, larger * sizeof(TblIndexedFillItem))
                      : nullptr;
    if (!block) return false;
    items_ = static_cast<TblIndexedFillItem *>(block);
    room_ = larger;
    return true;
}

// Every name of the first count items was hashed by adding, and is hashed
// again.
void RecordReader::becomeShifting(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        TblIndexedFillItem &item = items_[i];
        if (item.key) item.hash = tblShiftingHash(item.key, std::strlen(item.key));
    }
}

// The table for a file of records records, or null (reported) when memory
// runs out.
KeyTable *createTable(std::size_t records, const char *fileName) {
    KeyTable *table =
        records < 0x7FFFFFFFu ? tblCreateEx(static_cast<std::uint32_t>(records * 2), keepText, 0) : nullptr;
    if (!table) {
        msgReport(MSG_ERROR, "Out of memory: %s could not be read", fileName);
        return nullptr;
    }
    tblExpect(table, static_cast<std::uint32_t>(records));
    return table;
}

// The records of view read into a new table, their texts and names into
// block; null when memory runs out (reported). Nothing is applied or reported
// before the table exists: what the file's records do happens in file order,
// as each is taken into the table.
KeyTable *readRecords(const char *view, std::size_t length, char *block, const BlockLayout &layout,
                      const char *fileName) {
    {
        RecordReader gather(view, length, block, layout);
        if (gather.gather()) {
            KeyTable *table = createTable(gather.records(), fileName);
            if (!table) return nullptr;
            TblIndexedFillItem *items = gather.items();
            if ((table->hashMode == TBL_HASH_SHIFTING) != gather.shifting()) {
                for (std::size_t i = 0; i < gather.itemCount(); ++i)
                    if (items[i].key) items[i].hash = tblHashKey(items[i].key, table).bucket;
            }
            return takeItems(table, items, gather.itemCount(), gather.lookupsGiven()) ? table : nullptr;
        }
    }
    // No memory for the list: the records are counted first, then read
    // again straight into the table.
    KeyTable *table = createTable(countRecords(view, view + length), fileName);
    if (!table) return nullptr;
    RecordReader direct(view, length, block, layout);
    return direct.fill(table) ? table : nullptr;
}

// Reads the catalogue file into a new table whose record texts and names are
// in one block, returned in *texts (two allocations per record cost the
// start-up more than reading the file); null when the file is empty, cannot
// be mapped, or memory runs out. A table missing a record would pass that
// type off as unknown for the rest of the process, so a record that cannot
// be entered drops the whole table, to be read again by the next request;
// running out of memory is reported, with the record's name when it is one.
KeyTable *readCatalogue(const char *fileName, char **texts) {
    std::int64_t size = dbioFileSize(fileName);
    if (size <= 0) return nullptr;
    char *view = static_cast<char *>(dbioMapFileOfSize(fileName, 0, size));
    if (!view) return nullptr;
    // Never read past the file, nor past the view when it is shorter.
    std::size_t length = dbioViewLength(view);
    if (static_cast<std::uint64_t>(size) < length) length = static_cast<std::size_t>(size);

    const BlockLayout layout = blockLayout(length);
    char *block = layout.size ? static_cast<char *>(memAlloc(layout.size)) : nullptr;
    KeyTable *table = nullptr;
    if (block) table = readRecords(view, length, block, layout, fileName);
    else msgReport(MSG_ERROR, "Out of memory: %s could not be read", fileName);
    dbioUnmapFile(view, 0);
    if (table) *texts = block;
    else memFree(block);
    return table;
}

// The catalogue file: the first readable ZRSPATH directory's fileops.txt,
// else the plain name. A search that finds nothing is recorded as the last
// error, and the plain name is used all the same.
void locateCatalogue(char *out) {
    const char *const *words = envGetWords("ZRSPATH");
    bool found = false;
    if (words && words[0] && words[0][0]) {
        for (int i = 0; words[i] && !found; ++i) {
            std::size_t dirLen = std::strlen(words[i]);
            if (dirLen + 1 + std::strlen(kFopsCatalogueName) + 1 > kPathMax) continue;
            std::memcpy(out, words[i], dirLen);
            out[dirLen] = '/';
            std::strcpy(out + dirLen + 1, kFopsCatalogueName);
            found = pathIsReadable(out) != 0;
        }
    } else {
        found = pathIsReadable(kFopsCatalogueName) != 0;
        std::strcpy(out, kFopsCatalogueName);
    }
    if (!found) {
        fopsSetError(FOPS_ERR_NO_MATCH, kFopsCatalogueName);
        std::strcpy(out, kFopsCatalogueName);
    }
}

// ---- keyword lookups ---------------------------------------------------------

// Past the one character of a field that starts at p, as decodeValue reads
// it: a backslash or a caret takes the next character along, and a
// backslash before a digit an octal code (one more character whatever it
// is, and a third when it is a digit). So an escaped ':' is never taken for
// the end of a field, and a field ends exactly where its value does.
const char *pastCharacter(const char *p) {
    if (*p == '^') return p[1] ? p + 2 : p + 1;
    if (*p != '\\' || !p[1]) return p + 1;
    if (!std::isdigit(static_cast<unsigned char>(p[1]))) return p + 2;
    const char *q = p + 2;
    if (*q) ++q;
    if (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    return q;
}

// The bytes at which nextField stops to look: the ends of a field and the
// two escape characters; every other byte is one character on its own.
struct FieldStops {
    bool at[256];
};
constexpr FieldStops makeFieldStops() {
    FieldStops t{};
    t.at[0] = t.at[static_cast<unsigned char>(':')] = true;
    t.at[static_cast<unsigned char>('\\')] = t.at[static_cast<unsigned char>('^')] = true;
    return t;
}
constexpr FieldStops kFieldStops = makeFieldStops();

// The start of the field after the one at p: past the next unescaped ':'
// and the run of ':' that it begins; null when there is none.
const char *nextField(const char *p) {
    for (;;) {
        while (!kFieldStops.at[static_cast<unsigned char>(*p)]) ++p;
        if (*p == ':') break;
        if (!*p) return nullptr;
        p = pastCharacter(p);
    }
    while (*p == ':') ++p;
    return p;
}

// The second field of a text, where keywords begin. The names end at the
// first ':' as it stands, which is also where the record's name ends.
const char *firstField(const char *text) {
    const char *p = std::strchr(text, ':');
    if (!p) return nullptr;
    while (*p == ':') ++p;
    return p;
}

// How the field at p answers a search for keyword (len bytes) followed by
// follow: Match, Cancelled (KEY@ ends the search with nothing), End (the text
// ends right after the keyword while follow is not ':') or Other.
enum class FieldTest { Other, Match, Cancelled, End };

FieldTest testField(const char *p, const char *keyword, std::size_t len, char follow) {
    // The first byte is compared inline: most fields differ there.
    if ((len > 0 && *p != *keyword) || std::strncmp(p, keyword, len) != 0) return FieldTest::Other;
    const char c = p[len];
    if (c == '@') return FieldTest::Cancelled;
    if (c == follow || (c == '\0' && follow == ':')) return FieldTest::Match;
    if (c == '\0') return FieldTest::End;
    return FieldTest::Other;
}

// The text just after keyword in the first field named exactly keyword and
// followed by the character follow (for a flag, ':' - the end of the text
// counts as one); null when there is no such field or the first such name is
// cancelled (KEY@). A field whose name only begins like the keyword (EXTALT
// for EXT) or goes on in another form is passed over. The first field, the
// names, is never a keyword.
const char *findField(const char *keyword, const char *text, char follow) {
    if (!keyword || !text) return nullptr;
    const std::size_t len = std::strlen(keyword);
    for (const char *p = firstField(text); p; p = nextField(p)) {
        switch (testField(p, keyword, len, follow)) {
            case FieldTest::Match: return p + len;
            case FieldTest::Other: break;
            default: return nullptr;
        }
    }
    return nullptr;
}

// Decodes a string value that starts at p into out (room for the value's
// source length + 1 bytes).
void decodeValue(const char *p, char *out) {
    std::size_t n = 0;
    while (*p && *p != ':') {
        char c = *p++;
        if (c == '\\') {
            char e = *p;
            if (!e) break;
            ++p;
            switch (e) {
                case 'E': c = 27; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                default:
                    if (std::isdigit(static_cast<unsigned char>(e))) {
                        // An octal code: this digit, the next character as
                        // the second digit whatever it is, a third only if
                        // it is a digit.
                        int code = e - '0';
                        if (*p) {
                            code = code * 8 + (*p++ - '0');
                            if (std::isdigit(static_cast<unsigned char>(*p)))
                                code = code * 8 + (*p++ - '0');
                        }
                        c = static_cast<char>(code);
                    } else {
                        c = e;   // '^', '\\', ':' and every other character
                    }
            }
        } else if (c == '^') {
            if (!*p) break;
            c = static_cast<char>(*p++ & 0x1f);
        }
        out[n++] = c;
    }
    out[n] = '\0';
}

// Stores value at *cursor when it fits before areaEnd.
const char *storeValue(const char *value, char **cursor, const char *areaEnd) {
    std::size_t need = std::strlen(value) + 1;
    if (!cursor || !*cursor || areaEnd < *cursor ||
        static_cast<std::size_t>(areaEnd - *cursor) < need)
        return nullptr;
    char *at = *cursor;
    std::memcpy(at, value, need);
    *cursor += need;
    return at;
}

// Reads digits as a number: octal after a leading 0, else decimal; stops at
// the first non-digit. Wraps like 32-bit arithmetic instead of overflowing.
int readNumber(const char *p) {
    const unsigned base = *p == '0' ? 8 : 10;
    std::uint32_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) value = value * base + (*p++ - '0');
    return static_cast<int>(value);
}

// Where decoded string values go: literals at *cursor, before areaEnd; the
// value of a variable reference into entry's own area, or at *cursor too
// when there is no entry. typeName names the entry in reports.
struct ValueSink {
    char **cursor;
    const char *areaEnd;
    FopsEntry *entry;
    const char *typeName;
};

// The value of a string field; p is at its '=' (or null for an absent
// field). A value that does not fit is reported under keyword, unless
// keyword is null.
const char *stringAt(const char *p, const ValueSink &sink, const char *keyword);
// The value of a number field; p is at its '#' (or null for an absent field).
int numberAt(const char *p);

// ---- building an entry -------------------------------------------------------

enum class Kind { String, Flag, Number };

struct Field {
    const char *keyword;
    Kind kind;
    std::size_t offset;   // of the member in FopsEntry
};

#define FOPS_FIELD(kw, kind, member) {kw, Kind::kind, offsetof(FopsEntry, member)}
// The order in which keywords are read (it decides which values are refused
// when the string area runs full).
constexpr Field kFields[] = {
    FOPS_FIELD("MSG", String, msg),          FOPS_FIELD("PATH", String, path),
    FOPS_FIELD("NAME", String, name),        FOPS_FIELD("HELP", String, help),
    FOPS_FIELD("SD", String, sd),            FOPS_FIELD("EXT", String, ext),
    FOPS_FIELD("EXTALT", String, extAlt),    FOPS_FIELD("TITLE", String, title),
    FOPS_FIELD("NOEXP", Flag, noExp),        FOPS_FIELD("PLOMB", Flag, plomb),
    FOPS_FIELD("REVS", Number, revs),        FOPS_FIELD("CHKPNT", Flag, chkpnt),
    FOPS_FIELD("SAV", Flag, sav),            FOPS_FIELD("DBEDIT", Flag, dbEdit),
    FOPS_FIELD("DBMAXLEN", Number, dbMaxLen), FOPS_FIELD("MATCHEXT", Flag, matchExt),
    FOPS_FIELD("NOPATHEXP", Flag, noPathExp), FOPS_FIELD("DIRPATH", Flag, dirPath),
    FOPS_FIELD("APPEND", Flag, append),      FOPS_FIELD("FOOTPRINT", Flag, footprint),
    FOPS_FIELD("SECOND", Flag, second),      FOPS_FIELD("NOSPACE", Flag, noSpace),
};
#undef FOPS_FIELD

// The character that follows a keyword of each kind in its field.
constexpr char followOf(Kind kind) {
    return kind == Kind::String ? '=' : kind == Kind::Number ? '#' : ':';
}

constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];
static_assert(kFieldCount <= 32, "one bit per keyword");

// The keyword a field may name, by the length of its leading run of
// capitals and its first letter: no two keywords share both, so the pair
// leaves one candidate, which the letters then confirm.
constexpr std::size_t kKeywordMax = 9;
struct KeywordSlots {
    signed char of[kKeywordMax + 1][26];
    bool distinct;
};
constexpr KeywordSlots makeKeywordSlots() {
    KeywordSlots t{};
    t.distinct = true;
    for (auto &row : t.of)
        for (auto &slot : row) slot = -1;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const char *keyword = kFields[i].keyword;
        const std::size_t len = std::char_traits<char>::length(keyword);
        bool capitals = len > 0 && len <= kKeywordMax;
        for (std::size_t j = 0; j < len; ++j) capitals = capitals && keyword[j] >= 'A' && keyword[j] <= 'Z';
        if (!capitals || t.of[len][keyword[0] - 'A'] != -1) {
            t.distinct = false;
            continue;
        }
        t.of[len][keyword[0] - 'A'] = static_cast<signed char>(i);
    }
    return t;
}
constexpr KeywordSlots kKeywordSlots = makeKeywordSlots();
static_assert(kKeywordSlots.distinct, "keywords are capitals, told apart by length and first letter");

// Whether the len letters at p spell keyword (of that length); a keyword
// is a few letters, too few for a library call to pay, and the first one
// chose it already.
inline bool sameLetters(const char *p, const char *keyword, std::size_t len) {
    for (std::size_t i = 1; i < len; ++i)
        if (p[i] != keyword[i]) return false;
    return true;
}

// What every keyword finds in a text, worked out in one pass over its
// fields: for each, what findField(keyword, text, its follow) would give.
// A field can only answer for the keyword spelt by its leading capitals
// (any other byte after a keyword makes the field a different one), and
// the first field that answers a keyword settles it.
struct FieldValues {
    const char *at[kFieldCount];

    explicit FieldValues(const char *text) {
        for (const char *&value : at) value = nullptr;
        constexpr std::uint32_t kAll = kFieldCount == 32 ? ~0u : (1u << kFieldCount) - 1;
        std::uint32_t settled = 0;
        for (const char *p = firstField(text); p && settled != kAll;) {
            const char *q = p;
            while (*q >= 'A' && *q <= 'Z') ++q;
            const std::size_t len = static_cast<std::size_t>(q - p);
            const int k = len && len <= kKeywordMax ? kKeywordSlots.of[len][*p - 'A'] : -1;
            if (k >= 0 && !(settled >> k & 1u) && sameLetters(p, kFields[k].keyword, len)) {
                const char follow = followOf(kFields[k].kind);
                const char c = *q;
                if (c == follow || (c == '\0' && follow == ':')) {
                    at[k] = q;
                    settled |= 1u << k;
                } else if (c == '@' || c == '\0') {
                    settled |= 1u << k;
                }
            }
            // The capitals are plain characters: the field goes on from q.
            p = nextField(q);
        }
    }
};

// Reads every keyword from text. With onlyUnset, a field that already has a
// value keeps it: a non-null string, a set flag, revs above 0, dbMaxLen
// other than -1.
void readFields(FopsEntry *entry, const char *text, const ValueSink &sink, bool onlyUnset) {
    const FieldValues fields(text);
    char *base = reinterpret_cast<char *>(entry);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const Field &f = kFields[i];
        void *member = base + f.offset;
        switch (f.kind) {
            case Kind::String: {
                const char **slot = static_cast<const char **>(member);
                if (!onlyUnset || !*slot) *slot = stringAt(fields.at[i], sink, f.keyword);
                break;
            }
            case Kind::Flag: {
                std::int32_t *slot = static_cast<std::int32_t *>(member);
                if (!onlyUnset || *slot == 0) *slot = fields.at[i] ? 1 : 0;
                break;
            }
            case Kind::Number: {
                std::int32_t *slot = static_cast<std::int32_t *>(member);
                bool unset = slot == &entry->revs ? *slot <= 0 : *slot == -1;
                if (!onlyUnset || unset) *slot = numberAt(fields.at[i]);
                break;
            }
        }
    }
}

// Where reports name the entry: "Fileops entry 'T'", or "Fileops options"
// when only options are read.
void describeEntry(char *out, std::size_t size, const char *typeName) {
    if (typeName && *typeName) std::snprintf(out, size, "Fileops entry '%.200s'", typeName);
    else std::snprintf(out, size, "Fileops options");
}

// Reports a value of length characters that found no room; variable names
// the variable it came from, or is null for a literal.
void reportNoRoom(const ValueSink &sink, const char *keyword, const char *variable,
                  std::size_t length) {
    char entryName[kReportSize / 2];
    describeEntry(entryName, sizeof entryName, sink.typeName);
    char text[kReportSize];
    if (variable) {
        std::snprintf(text, sizeof text,
                      "%s: the %s value from $%.100s (%lu characters) does not fit; %s ignored.",
                      entryName, keyword, variable, static_cast<unsigned long>(length), keyword);
    } else {
        std::snprintf(text, sizeof text, "%s: the %s value (%lu characters) does not fit; %s ignored.",
                      entryName, keyword, static_cast<unsigned long>(length), keyword);
    }
    reportOnce(text);
}

// Copies options into buffer with a ':' in front and at the end. An option
// text that does not fit loses its last fields, cut at a ':' that ends a
// field (never at an escaped one), and the loss is reported.
void prepareOptions(const char *options, char *buffer, const char *typeName) {
    std::size_t n = 0;
    if (options[0] != ':') buffer[n++] = ':';
    std::size_t len = std::strlen(options);
    const std::size_t room = kFopsOptionBuffer - n - 2;   // the final ':' and the NUL
    if (len > room) {
        std::size_t cut = 0;
        for (const char *p = options; *p && static_cast<std::size_t>(p - options) <= room;
             p = pastCharacter(p))
            if (*p == ':') cut = static_cast<std::size_t>(p - options);
        const char *dropped = options + cut;
        while (*dropped == ':') ++dropped;
        std::size_t nameLen = std::strcspn(dropped, "=#@:");
        char entryName[kReportSize / 2];
        describeEntry(entryName, sizeof entryName, typeName);
        char text[kReportSize];
        std::snprintf(text, sizeof text,
                      "%s: the option string (%lu characters) is too long; %.*s and the fields "
                      "after it are ignored.",
                      entryName, static_cast<unsigned long>(len),
                      static_cast<int>(nameLen < 64 ? nameLen : 64), dropped);
        reportOnce(text);
        len = cut;
    }
    std::memcpy(buffer + n, options, len);
    n += len;
    if (n == 0 || buffer[n - 1] != ':') buffer[n++] = ':';
    buffer[n] = '\0';
}

struct GuessContext {
    const char *extension;
    bool found;
};

bool sameIgnoringCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

void guessVisitor(const char *key, void *value, void *context) {
    GuessContext *guess = static_cast<GuessContext *>(context);
    const char *text = static_cast<const char *>(value);
    if (guess->found || !text) return;
    if (fopsGetFlag("SECOND", text)) return;
    char area[kGuessExtArea];
    char *cursor = area;
    const char *ext = fopsGetString("EXT", text, &cursor, area + sizeof area);
    if (!ext || !sameIgnoringCase(ext, guess->extension)) return;
    if (std::strlen(key) >= kGuessSize) return;   // a cut name would name another type
    std::strcpy(state.guess, key);
    guess->found = true;
}

}  // namespace

// ---- interface -------------------------------------------------------------------

int fopsLoadCatalogue() {
    if (state.holds > 0 && (state.table || state.failedWhileHeld)) return 0;
    char fileName[kPathMax];
    locateCatalogue(fileName);
    // A table stays while the lookup still leads to its file. One read
    // before the environment files had set ZRSPATH (from the current
    // directory) gives way to the one they name.
    if (state.table && std::strcmp(fileName, state.source) == 0) return 0;
    dropTable(true);
    char *texts = nullptr;
    KeyTable *table = readCatalogue(fileName, &texts);
    if (!table) {
        if (state.holds > 0) state.failedWhileHeld = true;
        return 0;
    }
    state.table = table;
    state.texts = texts;
    textCopy(state.source, sizeof state.source, fileName);
    if (state.sweepRegistered) return 1;
    if (!exitAddHandler(EXIT_PRIORITY_CLOSE_FILES, fopsCloseAllAtExit)) return -1;
    state.sweepRegistered = true;
    return 1;
}

void fopsHoldCatalogueLoad(bool hold) {
    if (hold) {
        ++state.holds;
    } else if (state.holds > 0 && --state.holds == 0) {
        state.failedWhileHeld = false;
        state.lastReport[0] = '\0';
    }
}

KeyTable *fopsCatalogue() {
    return state.table;
}

int fopsLookup(KeyTable *table, char *textOut, const char *typeName) {
    if (!table) return -1;
    if (!typeName) return -3;
    char key[kFopsRecordMax + 1];
    std::size_t len = std::strlen(typeName);
    if (len > kFopsRecordMax) return -2;   // longer than any record
    for (std::size_t i = 0; i <= len; ++i) {
        char c = typeName[i];
        key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    KeyEntry *entry = tblFind(key, table);
    if (!entry) return -2;
    if (textOut) {
        const char *text = entry->value ? static_cast<const char *>(entry->value) : "";
        std::size_t n = std::strlen(text);
        if (n > kFopsRecordMax) n = kFopsRecordMax;
        std::memcpy(textOut, text, n);
        textOut[n] = '\0';
    }
    return 0;
}

const char *fopsGetString(const char *keyword, const char *text, char **cursor,
                          const char *areaEnd) {
    const ValueSink sink = {cursor, areaEnd, nullptr, nullptr};
    return stringAt(findField(keyword, text, '='), sink, nullptr);
}

namespace {
const char *stringAt(const char *p, const ValueSink &sink, const char *keyword) {
    if (!p) return nullptr;
    ++p;   // the '='
    // Escapes may run over a ':', so only the whole rest is surely room enough.
    std::size_t restLen = std::strlen(p);
    char small[kFopsOptionBuffer];
    char *decoded = small;
    if (restLen >= sizeof small) {
        decoded = static_cast<char *>(memAlloc(restLen + 1));
        if (!decoded) return nullptr;
    }
    decodeValue(p, decoded);
    // A variable's text is copied at once: the store may replace it while
    // the entry is still in use.
    const char *word = decoded[0] == '$' ? envGetWord(decoded + 1, 0) : nullptr;
    const char *result;
    if (word && sink.entry) {
        FopsEntry *entry = sink.entry;
        char *cursor = entry->variableArea + entry->variableUsed;
        result = storeValue(word, &cursor, entry->variableArea + kFopsVariableArea);
        entry->variableUsed = static_cast<std::size_t>(cursor - entry->variableArea);
    } else {
        result = storeValue(word ? word : decoded, sink.cursor, sink.areaEnd);
    }
    if (!result && keyword)
        reportNoRoom(sink, keyword, word ? decoded + 1 : nullptr, std::strlen(word ? word : decoded));
    if (decoded != small) memFree(decoded);
    return result;
}

int numberAt(const char *p) {
    if (!p) return -1;
    ++p;   // the '#'
    if (*p != '$') return readNumber(p);
    const char *nameStart = p + 1;
    const char *nameEnd = std::strchr(nameStart, ':');
    std::size_t nameLen = nameEnd ? static_cast<std::size_t>(nameEnd - nameStart)
                                  : std::strlen(nameStart);
    if (nameLen >= ENV_KEY_SIZE) return 1;   // no variable can have that name
    char name[ENV_KEY_SIZE];
    std::memcpy(name, nameStart, nameLen);
    name[nameLen] = '\0';
    const char *word = envGetWord(name, 0);
    return word ? readNumber(word) : 1;
}

}  // namespace

int fopsGetNumber(const char *keyword, const char *text) {
    return numberAt(findField(keyword, text, '#'));
}

int fopsGetFlag(const char *keyword, const char *text) {
    return findField(keyword, text, ':') ? 1 : 0;
}

int fopsBuildEntry(const char *typeName, const char *options, FopsEntry *entry,
                   char *stringArea) {
    // Every field and the variable area's fill; the area's bytes need no
    // clearing.
    std::memset(entry, 0, offsetof(FopsEntry, variableArea));
    entry->dbMaxLen = -1;
    char *cursor = stringArea;
    const ValueSink sink = {&cursor, stringArea + kFopsStringArea, entry, typeName};
    char work[kFopsOptionBuffer];
    int result = 0;

    if (options) {
        prepareOptions(options, work, typeName);
        readFields(entry, work, sink, false);
    }
    if (typeName && *typeName) {
        if (!state.table) fopsLoadCatalogue();
        if (fopsLookup(state.table, work, typeName) != 0)
            result = FOPS_ERR_NO_ENTRY;
        else
            readFields(entry, work, sink, true);
    }

    if (entry->path && !*entry->path) entry->path = nullptr;
    entry->plomb = 0;
    if (entry->dbEdit) {
        if (entry->dbMaxLen <= 0 || !envGetVar("morvane_long_package_name"))
            entry->dbMaxLen = 31;
        if (entry->dbMaxLen > 255) entry->dbMaxLen = 255;
    }
    return result;
}

const char *fopsGuessType(const char *fileName) {
    if (!fileName || !state.table) return nullptr;
    char extension[kPathMax];
    pathSplit(fileName, nullptr, nullptr, nullptr, extension);
    if (!extension[0] || std::strcmp(extension, "txt") == 0 ||
        std::strcmp(extension, "dat") == 0)
        return nullptr;
    GuessContext guess = {extension, false};
    tblWalk(state.table, guessVisitor, &guess);
    return guess.found ? state.guess : nullptr;
}

void fopsCatalogueResetForTests() {
    dropTable(false);
    state.guess[0] = '\0';
    state.holds = 0;
    state.failedWhileHeld = false;
    state.lastReport[0] = '\0';
}

}  // namespace vexmks
