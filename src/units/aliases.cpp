// The site's unit aliases: the UNITS file and the table it is read into.
#include "units/aliases.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/keytable.h"
#include "core/memory.h"
#include "core/text.h"
#include "fileops/errors.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "platform/platform.h"
#include "units/nodes.h"
#include "units/report.h"

namespace vexmks {

namespace {

// Lines are read in pieces of at most this many characters; what a longer
// line holds past its first piece is passed over (PieceReader).
constexpr int kPieceMax = 87;

// The aliases' texts (definition, then the upper-cased name) are cut from
// chunks of the table's own, chained and freed with the table: an allocation
// per alias cost the load more than reading the file. A name defined again
// leaves its old text in its chunk.
struct AliasChunk {
    AliasChunk *next;
    std::size_t used;
};
constexpr std::size_t kChunkBytes = 4000;   // with the header, one page of the heap

struct UnitAliasesState {
    KeyTable *table = nullptr;   // null until the UNITS file was opened once
    AliasChunk *chunks = nullptr;   // the newest first
    // Counts every change of the table (reading lines into it, releasing
    // it). It is never reset, so that anything made under an older table
    // can never pass for something made under the current one.
    unsigned long generation = 0;
    void (*changed)() = nullptr;   // told of every change, before it is made
};
UnitAliasesState state;

// size bytes for an alias's text; null when memory runs out. A chunk comes
// from the library's allocator, so that the low-memory reserve is spent
// before an alias is given up.
char *aliasText(std::size_t size) {
    AliasChunk *chunk = state.chunks;
    if (!chunk || kChunkBytes - chunk->used < size + 7) {
        const std::size_t bytes = size > kChunkBytes ? size : kChunkBytes;
        chunk = static_cast<AliasChunk *>(memAlloc(sizeof(AliasChunk) + bytes));
        if (!chunk) return nullptr;
        chunk->next = state.chunks;
        chunk->used = 0;
        state.chunks = chunk;
    }
    char *text = reinterpret_cast<char *>(chunk + 1) + chunk->used;
    chunk->used += (size + 7) & ~std::size_t{7};   // records stay aligned
    return text;
}

// The texts live in the chunks: the table releases nothing of its own.
void keepText(void *) {}

// Releases the table and the chunks of its texts.
void releaseTable() {
    if (state.table) tblRemove(nullptr, state.table);
    state.table = nullptr;
    while (AliasChunk *chunk = state.chunks) {
        state.chunks = chunk->next;
        memFree(chunk);
    }
}

bool isBlank(char c) { return textIsBlank(c); }

// The next word of a piece: its start and length; false at the piece's end.
bool nextWord(const char *&p, const char *&start, std::size_t &length) {
    while (*p && isBlank(*p)) ++p;
    if (!*p) return false;
    start = p;
    while (*p && !isBlank(*p)) ++p;
    length = static_cast<std::size_t>(p - start);
    return true;
}

// Enters the alias of one piece, if it holds one. False only when memory ran
// out.
// cut: the piece is the start of a longer line, whose rest is gone.
bool readPiece(const char *piece, bool cut) {
    if (piece[0] == '#') return true;   // a comment; '#' elsewhere means nothing
    const char *p = piece;
    const char *name = nullptr;
    const char *definition = nullptr;
    std::size_t nameLength = 0;
    std::size_t definitionLength = 0;
    if (!nextWord(p, name, nameLength) || !nextWord(p, definition, definitionLength)) return true;
    // A word that runs to the end of a cut piece may have lost its tail:
    // the line is skipped rather than read as a shorter name or unit.
    if (cut && !*p) return true;
    // A name or definition longer than a word holds is skipped, not cut: a
    // cut name would define a different alias, and a cut definition (a
    // number losing digits, a unit losing letters) a different unit. The
    // alias is then simply not found where it is used.
    const std::size_t max = UNIT_ALIAS_WORD_MAX;
    if (nameLength > max || definitionLength > max) return true;

    // One block holds the alias's record, its definition and, behind it,
    // the upper-cased name that is the table's key (the table keeps no
    // copies of its own). The table's entry gets the same one more try as
    // the chunks.
    const std::size_t recordBytes = (sizeof(UnitAliasRecord) + 7) & ~std::size_t{7};
    char *block = aliasText(recordBytes + definitionLength + 1 + nameLength + 1);
    if (!block) return false;
    auto *record = new (block) UnitAliasRecord;
    char *copy = block + recordBytes;
    record->definition = copy;
    std::memcpy(copy, definition, definitionLength);
    copy[definitionLength] = '\0';
    char *key = copy + definitionLength + 1;
    for (std::size_t i = 0; i < nameLength; ++i) {
        char c = name[i];
        key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    key[nameLength] = '\0';

    // The last definition of a name wins: an existing entry keeps its place
    // and gets the new text, and takes the new text's key at once.
    KeyEntry *entry = tblInsert(key, record, state.table);
    if (!entry) {
        memReleaseReserve(sizeof(KeyEntry));
        entry = tblInsert(key, record, state.table);
    }
    if (!entry) return false;   // the text stays in its chunk until the table goes
    entry->key = key;
    return true;
}

// Cuts a stream into lines of at most kPieceMax bytes with their line feed
// (NUL bytes count as any other). A longer line gives its first kPieceMax
// bytes and is then read to its end, the rest thrown away: read as pieces
// of their own, the tail of a long comment could define an alias. The
// stream is read in large blocks; a line by line read cost the load more
// than entering the aliases.
class PieceReader {
public:
    explicit PieceReader(std::FILE *stream) : stream_(stream) {}

    // The next line, NUL-terminated, into piece (kPieceMax + 1 bytes), and
    // in *cut whether characters past the piece were thrown away; false at
    // the end of the stream or on a read error with nothing read.
    bool next(char *piece, bool *cut) {
        *cut = false;
        std::size_t n = 0;
        while (n < static_cast<std::size_t>(kPieceMax)) {
            if (pos_ == end_ && !refill()) break;
            std::size_t want = static_cast<std::size_t>(kPieceMax) - n;
            std::size_t have = end_ - pos_;
            std::size_t take = have < want ? have : want;
            const void *lf = std::memchr(buffer_ + pos_, '\n', take);
            if (lf) take = static_cast<std::size_t>(static_cast<const char *>(lf) - (buffer_ + pos_)) + 1;
            std::memcpy(piece + n, buffer_ + pos_, take);
            n += take;
            pos_ += take;
            if (lf) break;
        }
        piece[n] = '\0';
        if (n == static_cast<std::size_t>(kPieceMax) && piece[n - 1] != '\n') *cut = skipLine();
        return n > 0;
    }

private:
    // Passes over the rest of a line, its line feed included; true when it
    // held more than the line feed.
    bool skipLine() {
        bool skipped = false;
        for (;;) {
            if (pos_ == end_ && !refill()) return skipped;
            const void *lf = std::memchr(buffer_ + pos_, '\n', end_ - pos_);
            if (!lf) {
                skipped = true;
                pos_ = end_;
                continue;
            }
            std::size_t at = static_cast<std::size_t>(static_cast<const char *>(lf) - buffer_);
            if (at > pos_) skipped = true;
            pos_ = at + 1;
            return skipped;
        }
    }

    bool refill() {
        pos_ = 0;
        end_ = 0;
        // A short block was the last: the stream has nothing more.
        if (ended_) return false;
        end_ = std::fread(buffer_, 1, sizeof buffer_, stream_);
        ended_ = end_ < sizeof buffer_;
        return end_ > 0;
    }

    std::FILE *stream_;
    bool ended_ = false;
    char buffer_[4096];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

int unitReadAliases(std::FILE *stream) {
    if (state.changed) state.changed();
    ++state.generation;
    if (!state.table) {
        // The keys live in the values' texts (readPiece).
        state.table = tblCreateEx(UNIT_ALIAS_BUCKETS, keepText, 0);
        if (!state.table) {
            unitReport("Unable to allocate memory");
            return 0;
        }
    }
    if (!stream) return 0;
    PieceReader reader(stream);
    char piece[kPieceMax + 1];
    bool complete = true;
    bool cut = false;
    while (complete && reader.next(piece, &cut)) complete = readPiece(piece, cut);
    if (!complete) {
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
    // The catalogue entry of the type decides the file's name and where it
    // is searched.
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

UnitAliasRecord *unitFindAliasRecord(const char *word) {
    if (!word) return nullptr;
    if (!state.table && !unitLoadAliases()) return nullptr;
    if (!state.table) return nullptr;
    KeyEntry *entry = tblFind(word, state.table);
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
    return state.table ? state.generation : 0;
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
