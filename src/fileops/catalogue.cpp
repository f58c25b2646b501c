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

bool isBlank(char c) { return textIsBlank(c); }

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

// Whether a record that begins with c has a name (nameLength above 0).
bool startsName(char c) {
    return c != ':' && c != '=' && c != '\r' && c != '\n';
}

// Where the record that starts at p ends: just after its ending line feed,
// or end when the file ends first. A backslash right before the line feed
// (or before a CR that precedes it) continues the record. The scan goes from
// line feed to line feed, since the catalogue is read at every start-up.
const char *recordEnd(const char *p, const char *end) {
    const char *const start = p;
    while (p < end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf) return end;
        if (!continuesAt(start, lf)) return lf + 1;
        p = lf + 1;
    }
    return end;
}

// The first record with a non-empty name at or after p, or end when there
// is none: blanks between records are passed over, a comment runs to its
// line feed (it cannot be continued), and a record without a name is
// passed over up to a line feed that no backslash continues.
const char *nextNamedRecord(const char *p, const char *end) {
    while (p < end) {
        if (isBlank(*p)) {
            ++p;
            continue;
        }
        if (*p == '#') {
            const void *lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            p = lf ? static_cast<const char *>(lf) : end;
            continue;
        }
        if (startsName(*p)) return p;
        p = recordEnd(p, end);
    }
    return end;
}

// Where the records that countRecords found begin, so that readCatalogue
// does not search for them again: each record's start, and its line feed
// when that ends it (null when a backslash continues it or the file ends
// first, for the full join to deal with). Only an aid: when memory for it
// runs out, the records are searched for again.
struct RecordSpan {
    const char *start;
    const char *lf;
};
struct RecordSpans {
    RecordSpan *at = nullptr;   // null when the aid is not there
    std::size_t count = 0;
    std::size_t room = 0;
    bool lost = false;
    ~RecordSpans() { plat::heapFree(at); }
};

void noteSpan(RecordSpans *spans, const char *start, const char *lf) {
    if (spans->lost) return;
    if (spans->count == spans->room) {
        const std::size_t room = spans->room ? 2 * spans->room : 256;
        void *larger = room < SIZE_MAX / (2 * sizeof(RecordSpan))
                           ? plat::heapRealloc(spans->at, room * sizeof(RecordSpan))
                           : nullptr;
        if (!larger) {
            plat::heapFree(spans->at);
            spans->at = nullptr;
            spans->lost = true;
            return;
        }
        spans->at = static_cast<RecordSpan *>(larger);
        spans->room = room;
    }
    spans->at[spans->count++] = {start, lf};
}

// The number of records with a non-empty name, found as readCatalogue then
// reads them, each noted in *spans. nextNamedRecord and recordEnd in one
// loop: a line is searched for its end once, whatever it holds.
std::size_t countRecords(const char *p, const char *end, RecordSpans *spans) {
    std::size_t count = 0;
    while (p < end) {
        const char c = *p;
        if (isBlank(c)) {
            ++p;
            continue;
        }
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (c == '#') {
            p = lf ? lf : end;
            continue;
        }
        const char *const start = p;
        const bool named = startsName(c);
        if (lf && !continuesAt(start, lf)) {
            if (named) noteSpan(spans, start, lf);
        } else {
            if (named) noteSpan(spans, start, nullptr);
            while (lf && continuesAt(start, lf))
                lf = static_cast<const char *>(std::memchr(lf + 1, '\n', static_cast<std::size_t>(end - lf - 1)));
        }
        if (named) ++count;
        p = lf ? lf + 1 : end;
    }
    return count;
}

// Appends text[0, len) to out (n bytes used) without its carriage returns,
// keeping at most kFopsRecordMax bytes; *cut notes that some were dropped.
// hasCr false says that the file holds no carriage return at all.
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
        std::memcpy(out + *n, text, run);
        *n += run;
        if (!cr) return;
        text = cr + 1;
    }
}

// Copies the record at p into out (room for the record and its NUL, at
// most kFopsRecordMax + 1 bytes), joining continued lines and dropping
// carriage returns (hasCr as for appendWithoutCr); *length is the text's
// length and *next the position just after the record's line feed. Returns
// false when the file ends before that line feed (the record is not taken).
// A record longer than kFopsRecordMax is reported and cut.
bool joinRecord(const char *p, const char *end, char *out, std::size_t *length, bool hasCr,
                const char **next) {
    const char *const start = p;
    std::size_t n = 0;
    bool cut = false;
    while (p < end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf) return false;
        if (continuesAt(start, lf)) {
            // The backslash (and the CR after it) go with the line feed.
            const char *stop = lf[-1] == '\\' ? lf - 1 : lf - 2;
            appendWithoutCr(p, static_cast<std::size_t>(stop - p), out, &n, &cut, hasCr);
            p = lf + 1;
            continue;
        }
        appendWithoutCr(p, static_cast<std::size_t>(lf - p), out, &n, &cut, hasCr);
        out[n] = '\0';
        *length = n;
        *next = lf + 1;
        if (cut) {
            char name[kFopsRecordMax + 1];
            std::size_t len = nameLength(out, out + n);
            std::memcpy(name, out, len);
            name[len] = '\0';
            // The message layer ends every message with its own line feed.
            msgReport(MSG_ERROR, "fileops.txt entry too long %s", name);
        }
        return true;
    }
    return false;
}

// The bytes that end a record's name in its joined text (nameLength's, and
// the text's end).
struct NameStops {
    unsigned char of[256];
};
constexpr NameStops makeNameStops() {
    NameStops t{};
    t.of[static_cast<unsigned char>(':')] = 1;
    t.of[static_cast<unsigned char>('=')] = 1;
    t.of[static_cast<unsigned char>('\r')] = 1;
    t.of[static_cast<unsigned char>('\n')] = 1;
    t.of[0] = 1;
    return t;
}
constexpr NameStops kNameStops = makeNameStops();

// A name that holds a NUL byte of the file's: the name runs on past it, as
// nameLength measures, and the key is what comes before it. Copies the name
// to out and hashes the key; returns the name's length.
std::size_t copyNameOverNul(const char *text, std::size_t textLen, char *out,
                            const KeyTable *table, KeyHash *hash) {
    std::size_t len = nameLength(text, text + textLen);
    std::memcpy(out, text, len);
    out[len] = '\0';
    *hash = tblHashKey(out, table);
    return len;
}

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
    const char *end = view + length;

    // A joined text is never longer than its record, the records do not
    // overlap, and a name is part of its text: texts and names, each with
    // its NUL, fit in twice the file and the record count.
    RecordSpans spans;
    const std::size_t records = countRecords(view, end, &spans);
    KeyTable *table = nullptr;
    char *block = nullptr;
    if (length <= SIZE_MAX / 2 - records - 1 && records < 0x7FFFFFFFu)
        block = static_cast<char *>(memAlloc(2 * (length + records) + 1));
    if (block) table = tblCreateEx(static_cast<std::uint32_t>(records * 2), keepText, 0);
    if (!table) msgReport(MSG_ERROR, "Out of memory: %s could not be read", fileName);
    if (table) {
        tblExpect(table, static_cast<std::uint32_t>(records));
        // Each record is joined straight into the block; one that is not
        // kept (a default, a comment) is overwritten by the next. A joined
        // record is never longer than its lines, so it always has room.
        char *cursor = block;
        // Files written on this system have no carriage returns: one look
        // at the whole file spares a search in every record.
        const bool hasCr = std::memchr(view, '\r', length) != nullptr;
        const char *p = view;
        std::size_t nextSpan = 0;
        for (;;) {
            const char *lf = nullptr;
            if (spans.at) {
                if (nextSpan == spans.count) break;
                p = spans.at[nextSpan].start;
                lf = spans.at[nextSpan].lf;
                ++nextSpan;
            } else if ((p = nextNamedRecord(p, end)) >= end) {
                break;
            }
            char *text = cursor;
            std::size_t textLen = 0;
            if (lf && !hasCr && static_cast<std::size_t>(lf - p) <= kFopsRecordMax) {
                // One line that fits, without carriage returns: joining it
                // is copying it.
                textLen = static_cast<std::size_t>(lf - p);
                std::memcpy(text, p, textLen);
                text[textLen] = '\0';
                p = lf + 1;
            } else if (!joinRecord(p, end, text, &textLen, hasCr, &p)) {
                break;
            }
            // The name is measured, copied behind its text and hashed in one
            // pass; it is only kept when the record is an entry.
            char *name = text + textLen + 1;
            KeyHash hash;
            std::size_t nameLen = tblCopyAndHashUntil(text, kNameStops.of, name, table, &hash);
            if (nameLen < textLen && text[nameLen] == '\0')
                nameLen = copyNameOverNul(text, textLen, name, table, &hash);
            if (nameLen == 0) continue;
            char after = text[nameLen];
            if (after == ':' || after == '\0') {
                char *value = text;
                // The table's entries come from the heap directly: the
                // reserve is given back first, as the allocators would.
                if (!tblInsertHashed(name, value, hash, table)) {
                    memReleaseReserve(sizeof(KeyEntry));
                    if (!tblInsertHashed(name, value, hash, table)) {
                        msgReport(MSG_ERROR,
                                  "Out of memory: fileops.txt entry %s could not be kept, so "
                                  "the catalogue is not loaded",
                                  name);
                        tblRemove(nullptr, table);
                        table = nullptr;
                        break;
                    }
                }
                cursor = name + nameLen + 1;
            } else if (after == '=') {
                applyDefault(text, nameLen);
            }
        }
    }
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

// The start of the field after the one at p: past the next unescaped ':'
// and the run of ':' that it begins; null when there is none.
const char *nextField(const char *p) {
    while (*p && *p != ':') p = pastCharacter(p);
    if (!*p) return nullptr;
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

// The starts of a text's fields, found once, so that an entry's twenty-odd
// keywords are not each searched for along the whole text. A text holds at
// most kFopsOptionBuffer bytes, so at most that many fields.
struct FieldIndex {
    const char *text;
    std::uint16_t count = 0;
    std::uint16_t offset[kFopsOptionBuffer];

    explicit FieldIndex(const char *t) : text(t) {
        for (const char *p = firstField(t); p && count < kFopsOptionBuffer; p = nextField(p))
            offset[count++] = static_cast<std::uint16_t>(p - t);
    }
    // findField over the indexed text.
    const char *find(const char *keyword, char follow) const {
        const std::size_t len = std::strlen(keyword);
        for (std::uint16_t i = 0; i < count; ++i) {
            const char *p = text + offset[i];
            switch (testField(p, keyword, len, follow)) {
                case FieldTest::Match: return p + len;
                case FieldTest::Other: break;
                default: return nullptr;
            }
        }
        return nullptr;
    }
};
static_assert(kFopsOptionBuffer <= 65535, "field offsets are 16 bits");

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
const Field kFields[] = {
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

// Reads every keyword from text. With onlyUnset, a field that already has a
// value keeps it: a non-null string, a set flag, revs above 0, dbMaxLen
// other than -1.
void readFields(FopsEntry *entry, const char *text, const ValueSink &sink, bool onlyUnset) {
    const FieldIndex fields(text);
    char *base = reinterpret_cast<char *>(entry);
    for (const Field &f : kFields) {
        void *member = base + f.offset;
        switch (f.kind) {
            case Kind::String: {
                const char **slot = static_cast<const char **>(member);
                if (!onlyUnset || !*slot) *slot = stringAt(fields.find(f.keyword, '='), sink, f.keyword);
                break;
            }
            case Kind::Flag: {
                std::int32_t *slot = static_cast<std::int32_t *>(member);
                if (!onlyUnset || *slot == 0) *slot = fields.find(f.keyword, ':') ? 1 : 0;
                break;
            }
            case Kind::Number: {
                std::int32_t *slot = static_cast<std::int32_t *>(member);
                bool unset = slot == &entry->revs ? *slot <= 0 : *slot == -1;
                if (!onlyUnset || unset) *slot = numberAt(fields.find(f.keyword, '#'));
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
