// The site's unit aliases: the UNITS file and the table it is read into.
#include "units/aliases.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/bytescan.h"
#include "core/keyindex.h"   // the index hash's steps
#include "core/keytable.h"
#include "core/memory.h"
#include "fileops/errors.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "platform/platform.h"
#include "units/nodes.h"
#include "units/report.h"

namespace vexmks {

namespace {

// A line counts with at most this many characters; what a longer line holds
// past them is passed over.
constexpr std::size_t kLineMax = 87;
static_assert(UNIT_ALIAS_WORD_MAX < kLineMax, "a line within a word's length is never cut");

// Blocks of the table's own, chained and freed with the table: the text of
// each file read (the names and definitions stay where the file had them)
// and the records of its aliases. A block per alias cost the load more than
// reading the file.
struct AliasBlock {
    AliasBlock *next;
};

struct UnitAliasesState {
    KeyTable *table = nullptr;   // null until the UNITS file was opened once
    AliasBlock *blocks = nullptr;   // the newest first
    // Counts every change of the table (reading lines into it, releasing
    // it). It is never reset, so that anything made under an older table
    // can never pass for something made under the current one.
    unsigned long generation = 0;
    // What unitAliasesGeneration answers, stored after every change of the
    // table or of generation: conversions that take no lock read it while
    // the one holding the unit core may change the table.
    std::atomic<unsigned long> published{0};
    void (*changed)() = nullptr;   // told of every change, before it is made
};
UnitAliasesState state;

void publish() {
    state.published.store(state.table ? state.generation : 0, std::memory_order_release);
}

// A block of bytes from the library's allocator (so that the low-memory
// reserve is spent before the table is given up), chained to the table;
// null when memory runs out.
void *newBlock(std::size_t bytes) {
    auto *block = static_cast<AliasBlock *>(memAlloc(sizeof(AliasBlock) + bytes));
    if (!block) return nullptr;
    block->next = state.blocks;
    state.blocks = block;
    return block + 1;
}

// The texts live in the blocks: the table releases nothing of its own.
void keepText(void *) {}

// Releases the table and its blocks.
void releaseTable() {
    if (state.table) tblRemove(nullptr, state.table);
    state.table = nullptr;
    while (AliasBlock *block = state.blocks) {
        state.blocks = block->next;
        memFree(block);
    }
    publish();
}

// The size of the file behind a stream that has not been read from yet,
// when the stream can seek, else 0; the stream is put back at its start.
// Only the start is trusted: a text-mode stream that has buffered lines
// may report a position that seeking to would not give back.
std::size_t bytesLeft(std::FILE *stream) {
    if (std::ftell(stream) != 0 || std::fseek(stream, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(stream);
    if (std::fseek(stream, 0, SEEK_SET) != 0) return 0;
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// The whole stream in one block of the table's, NUL-terminated, with its
// length in *length; null when memory runs out. The block starts with room
// for the whole file when its size is known, so that it is read in one
// request (a text-mode stream that drops carriage returns delivers fewer
// bytes); it doubles while the stream delivers more. The unbuffered stream
// reads each request straight from the file.
char *readAll(std::FILE *stream, std::size_t *length) {
    std::size_t capacity = 16384;
    const std::size_t left = bytesLeft(stream);
    if (left >= capacity && left < (static_cast<std::size_t>(-1) >> 2)) capacity = left + 1;
    std::size_t used = 0;
    auto *block = static_cast<AliasBlock *>(memAlloc(sizeof(AliasBlock) + capacity + 1));
    if (!block) return nullptr;
    for (;;) {
        char *text = reinterpret_cast<char *>(block + 1);
        used += std::fread(text + used, 1, capacity - used, stream);
        if (used < capacity) break;
        auto *larger = static_cast<AliasBlock *>(memAlloc(sizeof(AliasBlock) + 2 * capacity + 1));
        if (!larger) {
            memFree(block);
            return nullptr;
        }
        std::memcpy(larger + 1, text, used);
        memFree(block);
        block = larger;
        capacity *= 2;
    }
    // Chained to the table: the aliases point into it from now on.
    block->next = state.blocks;
    state.blocks = block;
    char *text = reinterpret_cast<char *>(block + 1);
    text[used] = '\0';
    *length = used;
    return text;
}

// Which bytes are blanks (1), the NUL (2) and the line feed (3); all others
// belong to words.
struct CharClasses {
    unsigned char of[256];
};
constexpr CharClasses makeClasses() {
    CharClasses t{};
    // The library's blanks (textIsBlank): space, and tab to carriage return.
    for (int c = '\t'; c <= '\r'; ++c) t.of[c] = 1;
    t.of[static_cast<unsigned char>(' ')] = 1;
    t.of[static_cast<unsigned char>('\n')] = 3;
    t.of[0] = 2;
    return t;
}
constexpr CharClasses kClasses = makeClasses();

bool blank(const char *p) { return kClasses.of[static_cast<unsigned char>(*p)] == 1; }
bool inWord(const char *p) { return kClasses.of[static_cast<unsigned char>(*p)] == 0; }

// The first byte at or after p that does not belong to a word (the NUL at
// end stops it at the latest). Every byte that ends a word lies below 0x21,
// so a chunk at a time is passed over while none of them does, and the
// first such byte is where the word ends; a control character that belongs
// to words only sends the byte loop on from there.
char *wordEnd(char *p, const char *end) {
    while (end - p >= static_cast<std::ptrdiff_t>(kChunkBytes)) {
        const ByteChunk stops = chunkBytesBelow(chunkLoad(p), 0x21);
        if (stops) {
            p += chunkFirstMarked(stops);
            break;
        }
        p += kChunkBytes;
    }
    while (inWord(p)) ++p;
    return p;
}

// How many bytes of a chunk are 0x80 or above.
std::uint32_t chunkHighBytes(ByteChunk x) {
    return static_cast<std::uint32_t>((((x >> 7) & kChunkOnes) * kChunkOnes) >> (8 * kChunkBytes - 8));
}

// The sum of a chunk's bytes as signed chars: the bytes as unsigned, added
// in pairs and then across the pairs (each lane holds at most 255 times the
// chunk's size), less 256 for each byte of 0x80 and above.
std::uint32_t chunkSignedSum(ByteChunk x) {
    constexpr ByteChunk kLaneOnes = ~static_cast<ByteChunk>(0) / 0xFFFF;   // 1 in every 16-bit lane
    constexpr ByteChunk kLowBytes = kLaneOnes * 0xFF;
    constexpr unsigned kTop = 8 * kChunkBytes - 16;
    const ByteChunk pairs = (x & kLowBytes) + ((x >> 8) & kLowBytes);
    const auto sum = static_cast<std::uint32_t>((pairs * kLaneOnes) >> kTop);
    return sum - 256u * chunkHighBytes(x);
}


// What the table needs of a name: both hashes' running values.
struct NameHash {
    std::uint32_t byteSum = 0;
    std::uint32_t indexSteps = KEY_INDEX_HASH_START;
};

// Both hashes' steps over the first N bytes at p, the bytes added up as
// unsigned (the caller takes off what the high ones count as signed).
template <std::size_t N>
void hashFirst(const char *p, NameHash &hash) {
    for (std::size_t i = 0; i < N; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        hash.byteSum += c;
        hash.indexSteps = keyIndexHashStep(hash.indexSteps, static_cast<char>(c));
    }
}

// hashFirst over the first n bytes, 1 to a chunk's size: one unrolled run
// of steps for each count, since the index hash takes its bytes one by one
// and a loop would cost as much again as the steps.
void hashBytes(const char *p, std::size_t n, NameHash &hash) {
    switch (n) {
    case 1: return hashFirst<1>(p, hash);
    case 2: return hashFirst<2>(p, hash);
    case 3: return hashFirst<3>(p, hash);
    case 4: return hashFirst<4>(p, hash);
    case 5: return hashFirst<5>(p, hash);
    case 6: return hashFirst<6>(p, hash);
    case 7: return hashFirst<7>(p, hash);
    default: return hashFirst<kChunkBytes>(p, hash);
    }
}

// Raises the name at p to capitals where it stands and hashes it on the
// same pass (the index hash only with Indexed); returns its end, the first
// byte of a blank, line feed or NUL. A chunk at a time while the text has
// a chunk left: the name ends at the first byte below '!' unless that is a
// control character that belongs to words, which the byte loop then takes
// on with the rest.
template <bool Indexed>
char *raiseName(char *p, const char *end, NameHash &hash) {
    while (end - p >= static_cast<std::ptrdiff_t>(kChunkBytes)) {
        const ByteChunk x = chunkLoad(p);
        const ByteChunk stops = chunkBytesBelow(x, 0x21);
        const std::size_t n = stops ? chunkFirstMarked(stops) : kChunkBytes;
        if (n == 0) break;
        const ByteChunk name = n == kChunkBytes ? ~static_cast<ByteChunk>(0)
                                                : (static_cast<ByteChunk>(1) << (8 * n)) - 1;
        const ByteChunk raised = chunkRaiseAscii(x) & name;
        chunkStore(p, raised | (x & ~name));   // the bytes past the name as they were
        if (Indexed) {
            hashBytes(p, n, hash);
            if (raised & kChunkHighs) hash.byteSum -= 256u * chunkHighBytes(raised);   // as signed chars
        } else {
            hash.byteSum += chunkSignedSum(raised);
        }
        p += n;
        if (n < kChunkBytes) break;
    }
    for (unsigned char c; (c = static_cast<unsigned char>(*p)), kClasses.of[c] == 0; ++p) {
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        *p = static_cast<char>(c);
        hash.byteSum = tblAdditiveStep(hash.byteSum, static_cast<char>(c));
        if (Indexed) hash.indexSteps = keyIndexHashStep(hash.indexSteps, static_cast<char>(c));
    }
    return p;
}

// Records are handed out from blocks of this many.
constexpr std::size_t kRecordsPerBlock = 512;

// Aliases are entered in batches of this many: the table takes a batch in
// one call.
constexpr std::size_t kBatch = 128;

struct Reader {
    UnitAliasRecord *next = nullptr;   // records not handed out yet
    std::size_t left = 0;
    TblSummedItem items[kBatch];
    std::size_t pending = 0;
    bool indexed = false;   // whether the pending items hold index hashes
};

// The start of the line after the one that p lies in (end when it is the
// last).
char *nextLine(char *p, char *end) {
    if (p < end && *p == '\n') return p + 1;
    char *lf = static_cast<char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    return lf ? lf + 1 : end;
}

// Enters the pending aliases into the table. False when memory ran out:
// the table's entry gets one more try, with the reserve spent.
bool enterPending(Reader &reader) {
    std::size_t done = 0;
    while (done < reader.pending) {
        done += tblFillSummed(state.table, reader.items + done, reader.pending - done, reader.indexed);
        if (done == reader.pending) break;
        memReleaseReserve(sizeof(KeyEntry));
        if (tblFillSummed(state.table, reader.items + done, 1, reader.indexed) != 1) return false;
        ++done;
    }
    reader.pending = 0;
    // Index hashes are worked out while the table has an index to use them.
    reader.indexed = state.table->lookup != nullptr;
    return true;
}

// Takes the alias of the line starting at line, if it holds one, and
// returns the start of the next line; null only when memory ran out. The
// name is upper-cased and both words are NUL-terminated where they stand.
// The words are read without a bound: a line counts only up to its first
// kLineMax characters, and a word that reaches past them is lost with its
// line.
char *readLine(char *line, char *end, Reader &reader) {
    if (line[0] == '#') return nextLine(line, end);   // a comment; '#' elsewhere means nothing
    char *p = line;
    while (blank(p)) ++p;
    // The name is raised to capitals and hashed for the table as it is
    // scanned. A line that is then passed over keeps a raised name that
    // nothing refers to.
    char *name = p;
    NameHash hash;
    p = reader.indexed ? raiseName<true>(p, end, hash) : raiseName<false>(p, end, hash);
    char *nameEnd = p;
    while (blank(p)) ++p;
    char *definition = p;
    char *definitionEnd = wordEnd(p, end);
    char *const next = nextLine(definitionEnd, end);
    if (name == nameEnd || definition == definitionEnd) return next;   // fewer than two words
    // A line whose definition ends within a word's length of its start (as
    // most do) has no word too long, nor one reaching the end of what
    // counts of the line.
    const std::size_t reach = static_cast<std::size_t>(definitionEnd - line);
    if (reach > UNIT_ALIAS_WORD_MAX) {
        // A word that runs to the end of the part of a line that counts may
        // have lost its tail there: the line is skipped rather than read as
        // a shorter name or unit (with nothing after it, the line is not cut).
        if (reach > kLineMax || (reach == kLineMax && definitionEnd != end && *definitionEnd != '\n')) {
            return next;
        }
        // A name or definition longer than a word holds is skipped, not
        // cut: a cut name would define a different alias, and a cut
        // definition (a number losing digits, a unit losing letters) a
        // different unit. The alias is then simply not found where it is
        // used.
        const std::size_t max = UNIT_ALIAS_WORD_MAX;
        const std::size_t nameLength = static_cast<std::size_t>(nameEnd - name);
        if (nameLength > max || static_cast<std::size_t>(definitionEnd - definition) > max) return next;
    }

    *nameEnd = '\0';
    *definitionEnd = '\0';   // a blank, the line feed, or the text's own end
    // Only the records that are used are made.
    if (reader.left == 0) {
        void *block = newBlock(kRecordsPerBlock * sizeof(UnitAliasRecord));
        if (!block) return nullptr;
        reader.next = static_cast<UnitAliasRecord *>(block);
        reader.left = kRecordsPerBlock;
    }
    UnitAliasRecord *record = new (reader.next) UnitAliasRecord;
    record->definition = definition;
    ++reader.next;
    --reader.left;
    // The last definition of a name wins: an existing entry keeps its place
    // and gets the new record, and takes the new text's key at once.
    reader.items[reader.pending++] = {name, record, hash.byteSum, hash.indexSteps};
    if (reader.pending == kBatch && !enterPending(reader)) return nullptr;
    return next;
}

// Reads the text of a whole file into the table. False when memory ran out.
bool readText(char *text, std::size_t length) {
    char *const end = text + length;
    // Lines of aliases take some sixteen bytes or more: the table is told of
    // that many entries to come, so that it sizes itself about once (it
    // grows as it must past that).
    tblExpect(state.table, static_cast<std::uint32_t>(state.table->entryCount + length / 16 + 1));
    Reader reader;
    reader.indexed = state.table->lookup != nullptr;
    for (char *line = text; line < end;) {
        line = readLine(line, end, reader);
        if (!line) return false;
    }
    return enterPending(reader);
}

}  // namespace

int unitReadAliases(std::FILE *stream) {
    if (state.changed) state.changed();
    ++state.generation;
    if (!state.table) {
        // The keys live in the file's text (readLine).
        static_assert(UNIT_ALIAS_BUCKETS <= TBL_SHIFTING_ABOVE, "the reader hashes names additively");
        state.table = tblCreateEx(UNIT_ALIAS_BUCKETS, keepText, 0);
        if (!state.table) {
            publish();
            unitReport("Unable to allocate memory");
            return 0;
        }
    }
    publish();
    if (!stream) return 0;
    std::size_t length = 0;
    char *text = readAll(stream, &length);
    if (!text || !readText(text, length)) {
        // The table is read once: one alias left out would pass for a unit
        // that does not exist for the rest of the process. The table goes,
        // this conversion fails for want of memory, and the next one reads
        // the file again.
        releaseTable();
        unitReport("Unable to allocate memory");
        return 0;
    }
    // A read error is not the end of the file.
    return std::ferror(stream) ? 0 : 1;
}

int unitLoadAliases() {
    // Which file, and along which folders, is for the catalogue to say.
    std::FILE *stream = fopsOpen("UNITS", nullptr, "r", nullptr);
    if (!stream) {
        // The error text is a message of its own (it may hold a '%' of a
        // path), so it goes through a "%s" format.
        unitSetItems(fopsErrorText(), nullptr);
        unitReport("%s");
        return 0;
    }
    // The reader takes the file in blocks of its own: the stream needs no
    // buffer (nor the status query that sizes one).
    std::setvbuf(stream, nullptr, _IONBF, 0);
    int ok = unitReadAliases(stream);
    fopsClose(stream);
    return ok;
}

KeyTable *unitAliasesLoaded() {
    if (!state.table && !unitLoadAliases()) return nullptr;
    return state.table;
}

UnitAliasRecord *unitFindAliasRecord(const char *word) {
    if (!word) return nullptr;
    KeyTable *table = unitAliasesLoaded();
    if (!table) return nullptr;
    KeyEntry *entry = tblFind(word, table);
    return entry ? static_cast<UnitAliasRecord *>(entry->value) : nullptr;
}

const char *unitFindAlias(const char *word) {
    const UnitAliasRecord *record = unitFindAliasRecord(word);
    return record ? record->definition : nullptr;
}

KeyTable *unitAliases() {
    return state.table;
}

unsigned long unitAliasesGeneration() {
    // Counted up before the table is created, so never 0 while it exists.
    return state.published.load(std::memory_order_acquire);
}

void unitAliasesResetForTests() {
    if (state.changed) state.changed();
    ++state.generation;
    releaseTable();
}

void unitAliasesSetChangeHook(void (*hook)()) {
    state.changed = hook;
}

}  // namespace vexmks
