// tokenizer.cpp - the line tokenizer of the environment language: one pass
// over a command's text into the word cursor, expanding variables on the way.
#include "env/tokenizer.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bytescan.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "core/text.h"
#include "env/store.h"

namespace vexmks {

namespace {

// Messages of the tokenizer, all sent at MSG_ERROR.
const char kMsgInvalidChar[] = "Invalid character";
const char kMsgNotSupported[] = "Feature not supported yet";
const char kMsgUnmatchedQuote[] = "Unmatched quote";
const char kMsgEmptyVariable[] = "Empty variable definition";
const char kMsgMissingBracket[] = "Missing ']'";
const char kMsgMissingBrace[] = "Missing '}'";
// Limits the language never had messages for: the buffers simply overflowed.
const char kMsgTooManyWords[] = "Too many words in command";
const char kMsgCommandTooLong[] = "Command too long";
const char kMsgNameTooLong[] = "Variable name too long";
const char kMsgLineTooLong[] = "Line too long";

const char kVrell[] = "vrell";

// Where the scan of the current command stands; each scan starts afresh.
struct TokenizerState {
    WordCursor *cursor = nullptr;
    char *scan = nullptr;          // next character of the line
    char *lineStart = nullptr;     // where this command's text began
    char *write = nullptr;         // next byte of the word storage
    char *storageEnd = nullptr;    // one past the word storage
    const char *lineEnd = nullptr; // one past the line buffer the scan reads
    int status = 0;                // -1 once an error has been reported
    bool restOfLine = false;       // "vrell": the rest of the line is one raw word
    bool noRoom = false;           // the word storage ran full
    const char *const *pending = nullptr;   // list words still to be emitted
    // Words of plain runs are taken without the general scan (see
    // takePlainWords); the one field a new scan keeps.
    bool takePlainRuns = true;
};

TokenizerState state;

// How the scan of one word ended.
enum class WordEnd {
    Complete,     // a word is ready
    Vanished,     // nothing was there (no character, quote or variable)
    CommandEnd,   // a ";" ended the command before any word
    Failed        // an error has been reported
};

// Characters are taken as signed bytes: 0x80 and above are negative.
int charAt(const char *p) { return static_cast<signed char>(*p); }

// Letters, digits and '_', by table (every character of a variable's name
// is tested).
struct NameChars {
    bool name[256];
    constexpr NameChars() : name() {
        for (int c = 0; c < 256; ++c)
            name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_';
    }
};
constexpr NameChars kNameChars;

bool isNameChar(int c) { return kNameChars.name[static_cast<unsigned char>(c)]; }

bool isBlank(int c) { return textIsBlank(c); }

// The first byte from p on that is no name character. Names are a few
// dozen characters long (an installation folder's variable in every path):
// where the machine compares 16 bytes at once and the line buffer holds
// them, they are tested a block at a time. Defined below the state.
const char *nameRunEnd(const char *p);

// Characters that scanInWord copies as they are: all but the word ends and
// the characters with a meaning of their own inside a word.
struct PlainChars {
    bool plain[256];
    constexpr PlainChars() : plain() {
        for (int c = 1; c < 256; ++c) plain[c] = true;
        const char special[] = "\t\n\r !\"'$;`";   // and the NUL
        for (const char *p = special; *p; ++p) plain[static_cast<unsigned char>(*p)] = false;
    }
};
constexpr PlainChars kPlainChars;

bool isPlainChar(char c) { return kPlainChars.plain[static_cast<unsigned char>(c)]; }

// What takePlainWords asks of a byte, by table: whether it is plain, may
// start a word, is a gap between words, or ends a word (a gap or the NUL).
// A word starts at a plain byte below 0x80 (a byte above 0x7F cannot begin
// one: the general scan reports it).
enum : unsigned char { kPlain = 1, kGap = 2, kWordEnd = 4, kWordStart = 8 };
struct CharKinds {
    unsigned char kind[256];
    constexpr CharKinds() : kind() {
        for (int c = 0; c < 256; ++c) {
            kind[c] = kPlainChars.plain[c] ? kPlain : 0;
            if (kPlainChars.plain[c] && c < 0x80) kind[c] |= kWordStart;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') kind[c] = kGap | kWordEnd;
        }
        kind[0] = kWordEnd;
    }
};
constexpr CharKinds kCharKinds;

unsigned charKind(char c) { return kCharKinds.kind[static_cast<unsigned char>(c)]; }

// The bytes of the line buffer from p on (0 for a p outside it): as far as
// a scan may read whole chunks, the line's terminator included.
std::size_t lineBytesFrom(const char *p) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(state.lineEnd);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(state.cursor->line);
    return at >= start && at < end ? static_cast<std::size_t>(end - at) : 0;
}

// The blocks takePlainWords reads a line in: 16 bytes where the machine
// compares that many at once, else a chunk. The marks of a block are a bit
// per byte that may end a plain run, lowest byte lowest: every byte below
// '(' (the NUL, the blanks, '!', '"', '$' and '\'', and a few plain ones
// such as '#'), ';', '`', and with the 16-byte blocks the bytes above 0x7F
// too. The lowest mark is exact; charKind settles each mark.
#if defined(__SSE2__)
constexpr std::size_t kBlockBytes = 16;
using BlockMarks = unsigned;
// The marks of the block v (the bytes compare as signed, so those above
// 0x7F are below '(' and marked too).
inline BlockMarks blockMarks(__m128i v) {
    const __m128i ends = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8('(')),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('`'))));
    return static_cast<BlockMarks>(_mm_movemask_epi8(ends));
}
inline BlockMarks copyAndMarkBlock(const char *in, char *to) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
    return blockMarks(v);
}
inline std::size_t firstMarkedByte(BlockMarks marks) {
    return static_cast<std::size_t>(__builtin_ctz(marks));
}
#else
// Marks the bytes of a chunk that may end a plain run: every byte below
// '(' (the NUL, the blanks, '!', '"', '$' and '\'', but also a few plain
// ones such as '#'), ';' and '`'. The lowest mark is exact; isPlainChar
// settles it.
ByteChunk plainRunEnds(ByteChunk x) {
    return chunkBytesBelow(x, '(') | chunkBytesEqual(x, ';') | chunkBytesEqual(x, '`');
}

constexpr std::size_t kBlockBytes = kChunkBytes;
using BlockMarks = ByteChunk;
inline BlockMarks copyAndMarkBlock(const char *in, char *to) {
    const ByteChunk x = chunkLoad(in);
    chunkStore(to, x);
    return plainRunEnds(x);
}
inline std::size_t firstMarkedByte(BlockMarks marks) { return chunkFirstMarked(marks); }
#endif

const char *nameRunEnd(const char *p) {
#if defined(__SSE2__)
    // The line's bytes from p on are measured once; each block the loop
    // tests is within them.
    for (const char *const last = p + lineBytesFrom(p); last - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Letters of either case (the case bit set, bytes above 0x7F are
        // negative), digits and '_'.
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        const __m128i name =
            _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
        const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
        if (others) return p + __builtin_ctz(others);
    }
#endif
    while (isNameChar(*p)) ++p;
    return p;
}

// Marks the bytes of the block at p that envTakePlainCommand must look at:
// those that may end a plain run (as copyAndMarkBlock marks them) and
// every byte above 0x7F. Every such byte is marked; a few plain ones may be.
inline BlockMarks markSplitBlock(const char *p) {
#if defined(__SSE2__)
    return blockMarks(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
#else
    const ByteChunk x = chunkLoad(p);
    return plainRunEnds(x) | (x & kChunkHighs);
#endif
}

void fail(const char *message) {
    msgError(message);
    state.status = -1;
}

// The word storage is full: the scan ends without a message, and the
// cursor either gives it more room and has it run again, or the command is
// too long (envTokenize reports that).
void storageFull() {
    state.noRoom = true;
    state.status = -1;
}

// Writes one character of a word, keeping room for the word's terminator.
bool putChar(char c) {
    if (state.write + 1 >= state.storageEnd) {
        storageFull();
        return false;
    }
    *state.write++ = c;
    return true;
}

// Writes a whole text as putChar would, character by character: as much as
// fits before the terminator's byte, then the storage is full.
bool putText(const char *text) {
    std::size_t length = std::strlen(text);
    std::size_t room = state.write + 1 < state.storageEnd
                           ? static_cast<std::size_t>(state.storageEnd - 1 - state.write)
                           : 0;
    if (length > room) {
        std::memcpy(state.write, text, room);
        state.write += room;
        storageFull();
        return false;
    }
    std::memcpy(state.write, text, length);
    state.write += length;
    return true;
}

// Starts a word at the write position; null (with the message) when the
// storage has no room left for even an empty word.
char *beginWord() {
    if (state.write >= state.storageEnd) {
        storageFull();
        return nullptr;
    }
    return state.write;
}

WordEnd finishWord(char *word, bool present) {
    if (!present) {
        state.write = word;
        return WordEnd::Vanished;
    }
    *state.write++ = '\0';
    return WordEnd::Complete;
}

// Reads a subscript the way atoi does: leading blanks, a sign, digits up to
// the first non-digit, 0 without digits. Saturates instead of overflowing.
int readSubscript(const char *p, const char *end) {
    while (p < end && isBlank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
    long long value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

// Reports an undefined variable or a subscript out of range with the
// store's template, clearing the pending code.
void failVariable(const char *name) {
    const char *format = envErrorText();
    msgReport(MSG_ERROR, format ? format : "%s: Variable not defined", name);
    state.status = -1;
}

// Splices the words of a value into the word being built: the first goes
// on the word, the others wait (*split set) to be words of their own.
bool spliceValue(const char *const *words, bool *split) {
    if (words[0] && !putText(words[0])) return false;
    if (words[0] && words[1]) {
        state.pending = words + 1;
        *split = true;
    }
    return true;
}

// After "$": reads the name and splices the value into the word being
// built. Returns false after an error; sets *split when the word is complete
// because further list words follow.
bool expandVariable(bool *split) {
    *split = false;
    // Most references are a name of name characters and no more (no
    // subscript, no braces), to a variable expanded lines before: its words
    // are had from the store's memos with the name where it lies in the
    // line. Anything else takes the full reading below.
    {
        const char *const run = nameRunEnd(state.scan);
        const std::size_t runLength = static_cast<std::size_t>(run - state.scan);
        const char behind = *run;
        if (runLength <= static_cast<std::size_t>(ENV_VAR_NAME_MAX) && behind != '[' && behind != '{' &&
            behind != '}') {
            if (const char *const *words = envRecalledWords(state.scan, runLength)) {
                state.scan = const_cast<char *>(run);
                return spliceValue(words, split);
            }
        }
    }
    char name[ENV_VAR_NAME_MAX + 1];
    std::size_t length = 0;
    bool brace = false;
    bool hasSubscript = false;
    int subscript = 0;
    for (;;) {
        // A run of name characters first: a name is mostly made of them,
        // and none of the characters tested below is one. The run is
        // measured, then copied whole.
        const char *run = nameRunEnd(state.scan);
        if (run != state.scan) {
            const std::size_t runLength = static_cast<std::size_t>(run - state.scan);
            if (runLength > static_cast<std::size_t>(ENV_VAR_NAME_MAX) - length) {
                // As far as the name goes: the scan stops on its first
                // character past the limit.
                state.scan += static_cast<std::size_t>(ENV_VAR_NAME_MAX) - length;
                fail(kMsgNameTooLong);
                return false;
            }
            std::memcpy(name + length, state.scan, runLength);
            length += runLength;
            state.scan = const_cast<char *>(run);
        }
        int c = charAt(state.scan);
        if (c == 0 || c == '\t' || c == ' ') break;
        if (c == '[') {
            const char *open = state.scan + 1;
            const char *close = std::strchr(open, ']');
            if (!close) {
                fail(kMsgMissingBracket);
                return false;
            }
            subscript = readSubscript(open, close);
            hasSubscript = true;
            state.scan = const_cast<char *>(close) + 1;
            continue;
        }
        if (c == '{') {
            brace = true;
            ++state.scan;
            continue;
        }
        if (c == '}') {
            if (!brace) {
                fail(kMsgMissingBrace);
                return false;
            }
            ++state.scan;
            break;
        }
        break;
    }
    name[length] = '\0';
    if (length == 0) {
        fail(kMsgEmptyVariable);
        return false;
    }
    if (hasSubscript) {
        // Subscripts count from 1.
        int index = subscript == INT_MIN ? INT_MIN : subscript - 1;
        const char *word = envGetWord(name, index);
        if (!word) {
            failVariable(name);
            return false;
        }
        return putText(word);
    }
    const char *const *words = envGetWordsOfLength(name, length);
    if (!words) {
        failVariable(name);
        return false;
    }
    return spliceValue(words, split);
}

// Marks the bytes of a chunk that may end a quoted text: its closing
// quote, a backquote or the NUL. The lowest mark is exact.
inline ByteChunk quotedTextEnds(ByteChunk x, char quote) {
    return chunkBytesEqual(x, static_cast<unsigned char>(quote)) | chunkBytesEqual(x, '`') | chunkBytesBelow(x, 1);
}

// Inside quotes: everything is literal up to the closing quote, except the
// backquote escape.
// The positions stay in locals over the quoted text (quoted texts are the
// longest words), and go back into the state where the scan ends.
bool scanQuoted(int quote) {
    const char *in = state.scan + 1;
    char *out = state.write;
    char *const end = state.storageEnd;
    // Whole chunks up to the first quote, backquote or NUL, while both the
    // line and the storage (with the terminator's byte) hold a chunk; the
    // bytes written behind that first mark are overwritten later.
    const char *const lineEnd = in + lineBytesFrom(in);
    for (;;) {
        if (static_cast<std::size_t>(lineEnd - in) >= kChunkBytes &&
            static_cast<std::size_t>(end - out) > kChunkBytes) {
            const ByteChunk x = chunkLoad(in);
            chunkStore(out, x);
            const ByteChunk marks = quotedTextEnds(x, static_cast<char>(quote));
            if (!marks) {
                in += kChunkBytes;
                out += kChunkBytes;
                continue;
            }
            const std::size_t plain = chunkFirstMarked(marks);
            in += plain;
            out += plain;
        }
        int c = charAt(in);
        if (c == quote) {
            state.scan = const_cast<char *>(in) + 1;
            state.write = out;
            return true;
        }
        if (c == '`') c = charAt(++in);
        if (c == 0) {
            state.scan = const_cast<char *>(in);
            state.write = out;
            fail(kMsgUnmatchedQuote);
            return false;
        }
        // putChar's test: one byte stays for the word's terminator.
        if (out + 1 >= end) {
            state.scan = const_cast<char *>(in) + 1;
            state.write = out;
            storageFull();
            return false;
        }
        *out++ = static_cast<char>(c);
        ++in;
    }
}

// Copies the run of plain characters at the scan position (there is at
// least one) into the word being built, as it is scanned.
// A run longer than the room left (one byte stays for the terminator) ends
// as putChar would end it: false, the storage full.
inline bool copyPlainRun() {
    char *out = state.write;
    const char *in = state.scan;
    char *const stop = out < state.storageEnd - 1 ? state.storageEnd - 1 : out;
    // Whole blocks while they lie before the byte kept for the terminator
    // (a path behind a reference is a run of a dozen or more), up to the
    // first byte marked; the bytes copied behind it are overwritten later.
    while (lineBytesFrom(in) >= kBlockBytes && static_cast<std::size_t>(stop - out) >= kBlockBytes) {
        const BlockMarks marks = copyAndMarkBlock(in, out);
        if (marks) {
            const std::size_t plain = firstMarkedByte(marks);
            in += plain;
            out += plain;
            break;
        }
        in += kBlockBytes;
        out += kBlockBytes;
    }
    // The rest byte by byte (the first byte is plain when no block was
    // taken, as the caller makes sure).
    char ch = *in;
    while (isPlainChar(ch)) {
        if (out == stop) {
            state.write = out;
            state.scan = const_cast<char *>(in) + 1;
            storageFull();
            return false;
        }
        *out++ = ch;
        ch = *++in;
    }
    state.write = out;
    state.scan = const_cast<char *>(in);
    return true;
}

// A blank or the end right behind a run ends the word.
bool endsWord(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
}

// The state "in word", continuing the word that starts at word. present
// says whether the word already counts as a word (it has a character, a
// quote pair or a variable value). Forced inline into the word scanner:
// every word that is more than a run of plain characters (quotes,
// references, list words) goes through it.
inline __attribute__((always_inline)) WordEnd scanInWord(char *word, bool present) {
    WordCursor *cursor = state.cursor;
    for (;;) {
        int c = charAt(state.scan);
        switch (c) {
        case 0:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
            return finishWord(word, present);
        case '!':
            fail(kMsgNotSupported);
            return WordEnd::Failed;
        case '"':
        case '\'':
            if (!scanQuoted(c)) return WordEnd::Failed;
            present = true;
            break;
        case '$': {
            ++state.scan;
            bool split = false;
            if (!expandVariable(&split)) return WordEnd::Failed;
            present = true;
            if (split) return finishWord(word, true);
            break;
        }
        case ';':
            ++state.scan;
            if (cursor->count > 0 || present) {
                cursor->flags |= ARG_MORE_COMMANDS;
                // "a ;" ends the command without an empty extra word.
                if (!present) {
                    state.write = word;
                    return WordEnd::CommandEnd;
                }
                return finishWord(word, true);
            }
            break;   // a leading ";" is ignored
        case '`': {
            ++state.scan;
            if (*state.scan == '\0') return finishWord(word, present);
            // At the very start of a command the escaped character is kept
            // behind a backslash, which the command-word rule then removes.
            if (cursor->count == 0 && state.write == word && !putChar('\\')) {
                return WordEnd::Failed;
            }
            if (!putChar(*state.scan++)) return WordEnd::Failed;
            present = true;
            break;
        }
        default: {
            if (!copyPlainRun()) return WordEnd::Failed;
            present = true;
            if (endsWord(*state.scan)) return finishWord(word, true);
            break;
        }
        }
    }
}

// With rest-of-line on: the rest up to a line end, raw.
char *takeRestOfLine() {
    char *word = beginWord();
    if (!word) return nullptr;
    while (*state.scan && *state.scan != '\n' && *state.scan != '\r') {
        if (!putChar(*state.scan++)) return nullptr;
    }
    *state.write++ = '\0';
    return word;
}

// The word scanner: the next word of the command, or null at its end or
// after an error (status -1).
char *scanWord() {
    if (state.pending) {
        const char *text = *state.pending++;
        char *word = beginWord();
        if (!word || !putText(text)) return nullptr;
        if (*state.pending) {
            *state.write++ = '\0';
            return word;
        }
        // The last list word goes on with the text after the reference.
        state.pending = nullptr;
        WordEnd end = scanInWord(word, true);
        return end == WordEnd::Complete ? word : nullptr;
    }
    for (;;) {
        int c = charAt(state.scan);
        if (c == 0) return nullptr;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++state.scan;
            continue;
        }
        if (c < 0) {
            fail(kMsgInvalidChar);
            return nullptr;
        }
        if (state.restOfLine) return takeRestOfLine();
        char *word = beginWord();
        if (!word) return nullptr;
        // Most words are one run of plain characters: taken here, they need
        // no walk through the word's states.
        bool present = false;
        if (isPlainChar(static_cast<char>(c))) {
            if (!copyPlainRun()) return nullptr;
            if (endsWord(*state.scan)) {
                *state.write++ = '\0';
                return word;
            }
            present = true;
        }
        switch (scanInWord(word, present)) {
        case WordEnd::Complete: return word;
        case WordEnd::Vanished: continue;
        case WordEnd::CommandEnd:
        case WordEnd::Failed: return nullptr;
        }
    }
}

// "(text) rest" becomes "vrell text rest": the "(" turns into "vrell " and
// the last ")" of the text goes. The result must fit the rewrite buffer and
// the cursor's line buffer (which grows to its full size when needed; start
// is then moved along).
bool rewriteParenthesis(WordCursor *cursor, char *&start) {
    char rewritten[ENV_PAREN_LINE_SIZE];
    const char *rest = start + 1;
    const char *lastClose = std::strrchr(rest, ')');
    std::size_t restLength = std::strlen(rest);
    std::size_t keep = lastClose ? restLength - 1 : restLength;
    std::size_t prefix = sizeof kVrell;   // "vrell" and the space
    std::size_t total = prefix + keep;
    const std::size_t offset = static_cast<std::size_t>(start - cursor->line);
    if (total + 1 > sizeof rewritten || !argLineHolds(cursor, offset + total + 1)) {
        fail(kMsgLineTooLong);
        return false;
    }
    start = cursor->line + offset;
    std::memcpy(rewritten, kVrell, prefix - 1);
    rewritten[prefix - 1] = ' ';
    char *out = rewritten + prefix;
    for (const char *p = rest; *p; ++p) {
        if (p != lastClose) *out++ = *p;
    }
    *out = '\0';
    std::memcpy(start, rewritten, total + 1);
    return true;
}

// What a word taken into the cursor does as the command's first word: a
// leading backslash or backquote goes, and "vrell" takes the rest of the
// line as one word.
void noteFirstWord(char *word) {
    if (word[0] == '\\' || word[0] == '`') std::memmove(word, word + 1, std::strlen(word));
    if (word[0] == kVrell[0] && std::strcmp(word, kVrell) == 0) state.restOfLine = true;
}

// The first quote, backquote or NUL from from on, or null when the line
// buffer ends before one: where a quoted text that starts before from ends
// (or cannot be taken whole).
const char *quotedTextEnd(const char *from, const char *lineEnd, char quote) {
#if defined(__SSE2__)
    // A quoted text of a dozen characters or so is one block.
    for (; static_cast<std::size_t>(lineEnd - from) >= 16; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(quote)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('`')),
                                                       _mm_cmpeq_epi8(v, _mm_setzero_si128())));
        if (const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(ends))) return from + __builtin_ctz(marks);
    }
#endif
    for (; static_cast<std::size_t>(lineEnd - from) >= kChunkBytes; from += kChunkBytes) {
        const ByteChunk x = chunkLoad(from);
        const ByteChunk marks = quotedTextEnds(x, quote);
        if (marks) return from + chunkFirstMarked(marks);
    }
    for (; from < lineEnd; ++from) {
        if (*from == quote || *from == '`' || *from == '\0') return from;
    }
    return nullptr;
}

// Takes the command's leading words while each is one run of plain
// characters, or a quoted text without backquotes, ended by a blank or the
// end of the text: most lines are made of nothing else. It stops before the first word it does not take (any
// other character, the word limit, "vrell"), with the scan state there, and
// the general scan takes over from it.
//
// The line is read once, a block at a time: each block is copied whole to
// the word storage as it is tested, and only the bytes its marks point at
// (blanks, the end, the characters with a meaning of their own, and the few
// plain bytes the marks cannot tell apart) are looked at one by one; the
// bytes between two of them are a word or a part of one. A line byte goes
// to the storage at its distance from the first byte, less one for each
// blank seen so far that followed another blank: the words lie end to end,
// each with its terminator where the blank behind it was, as the general
// scan lays them. Each byte written stands for one byte read, so when the
// room left is at least the line buffer's bytes from the scan position on,
// no write reaches past the storage, and no byte needs a check.
void takePlainWords(WordCursor *cursor, int limit) {
    const char *const first = state.scan;
    char *const out = state.write;
    const std::size_t lineBytes = lineBytesFrom(first);
    if (lineBytes == 0 || lineBytes > static_cast<std::size_t>(state.storageEnd - out)) return;
    const char *const lineEnd = first + lineBytes;
    // Where a line byte goes: its address plus delta (unsigned, wrapping:
    // the storage may lie below the line). A blank behind a blank lowers it.
    std::uintptr_t delta = reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(first);
    auto placeOf = [&delta](const char *at) {
        return reinterpret_cast<char *>(reinterpret_cast<std::uintptr_t>(at) + delta);
    };
    // The word count and the word array stay in locals over the loop. A
    // word is taken while the count is below both the limit and the slots
    // (one slot stays for the closing null), a bound worked out once for
    // the run; at that bound the array grows, or the limit ends the run.
    int count = cursor->count;
    char **words = cursor->words;
    auto wordsBeforeLook = [&]() {
        const std::size_t room = argWordRoom(cursor) - 1;   // a slot for the closing null
        return room < static_cast<std::size_t>(limit) ? static_cast<int>(room) : limit;
    };
    int bound = wordsBeforeLook();
    const char *wordStart = first;   // behind the last blank: where the next word begins
    const char *stop;                // where the general scan goes on
    char *write;                     // and where it writes
    const char *block = first;       // the block the marks belong to
    const char *in = first;          // the next byte to copy
    BlockMarks marks = 0;
    for (;;) {
        while (!marks) {
            if (static_cast<std::size_t>(lineEnd - in) >= kBlockBytes) {
                block = in;
                marks = copyAndMarkBlock(in, placeOf(in));
                in += kBlockBytes;
            } else {
                // The last bytes of a line that nearly fills its buffer, one
                // at a time.
                if (in == lineEnd) goto beforeWord;   // no terminator: the general scan has the rest
                *placeOf(in) = *in;
                block = in++;
                marks = 1;
            }
        }
        const char *const at = block + firstMarkedByte(marks);
        marks &= marks - 1;
        const char c = *at;
        // The most common mark by far: a blank behind a word that fits the
        // array. The command's first word is noted as such.
        if (c == ' ' && at != wordStart && count < bound && charAt(wordStart) >= 0) {
            char *const end = placeOf(at);
            *end = '\0';
            words[count++] = placeOf(wordStart);
            if (count == 1) {
                cursor->count = count;
                noteFirstWord(words[0]);
                if (state.restOfLine) {   // as below
                    stop = at;
                    write = end + 1;
                    goto done;
                }
            }
            wordStart = at + 1;
            continue;
        }
        // A quoted text that is a whole word, not the command's first, with
        // no backquote in it: its bytes go to the word's place, the quotes
        // dropped, and the scan goes on behind it.
        if ((c == '"' || c == '\'') && at == wordStart && count > 0 && count < bound) {
            const char *const close = quotedTextEnd(at + 1, lineEnd, c);
            if (!close || *close != c) goto beforeWord;   // a backquote, or no closing quote
            const char *const behind = close + 1;
            const unsigned behindKind = charKind(*behind);
            if (!(behindKind & kWordEnd)) goto beforeWord;   // the word goes on behind the quote
            char *const word = placeOf(wordStart);
            const std::size_t length = static_cast<std::size_t>(close - at - 1);
            std::memcpy(word, at + 1, length);
            word[length] = '\0';
            words[count++] = word;
            delta -= 2;
            marks = 0;
            if (!(behindKind & kGap)) {   // the end of the text
                stop = behind;
                write = word + length + 1;
                goto done;
            }
            if (behind + 1 < lineEnd && behind[1] == '\0') {   // the line end, then the text's
                stop = behind + 1;
                write = word + length + 1;
                goto done;
            }
            wordStart = behind + 1;
            in = behind + 1;
            continue;
        }
        const unsigned kind = charKind(c);
        if (kind & kPlain) continue;   // a plain byte that only looked like an end
        if (at != wordStart) {
            // The word from wordStart to here, unless this byte belongs to it
            // (a character of its own) or it cannot begin a word (a byte
            // above 0x7F: every other byte that cannot has been looked at).
            if (!(kind & kWordEnd) || charAt(wordStart) < 0) goto beforeWord;
            if (count >= bound) {
                if (count >= limit) goto beforeWord;
                cursor->count = count;
                argGrowWordArray(cursor);
                words = cursor->words;
                bound = wordsBeforeLook();   // the full array: a slot for every word of the limit
            }
            char *const word = placeOf(wordStart);
            char *const end = placeOf(at);
            *end = '\0';
            words[count++] = word;
            if (count == 1) {
                cursor->count = count;
                noteFirstWord(word);
                // "vrell": the general scan takes the rest of the line raw,
                // from the blank on.
                if (state.restOfLine) {
                    stop = at;
                    write = end + 1;
                    goto done;
                }
            }
            if (!(kind & kGap)) {   // the end of the text
                stop = at;
                write = end + 1;
                goto done;
            }
            // A line's last word is ended by its line end, with the text's
            // end right behind: the run ends here, as it would at that end's
            // mark.
            if (at + 1 < lineEnd && at[1] == '\0') {
                stop = at + 1;
                write = end + 1;
                goto done;
            }
        } else if (kind & kGap) {
            // A blank with no word before it: the bytes behind it go one
            // place lower. Those the block has copied are copied again to
            // their new place (a chunk where the line has one left, else
            // byte by byte); the bytes behind a chunk copied so are copied
            // again with the next block.
            --delta;
            for (const char *from = at + 1; from < in; from += kChunkBytes) {
                if (static_cast<std::size_t>(lineEnd - from) >= kChunkBytes) {
                    chunkStore(placeOf(from), chunkLoad(from));
                } else {
                    for (; from < in; ++from) *placeOf(from) = *from;
                    break;
                }
            }
        } else {
            goto beforeWord;   // the end, or a character the general scan must see
        }
        wordStart = at + 1;
    }
beforeWord:
    stop = wordStart;
    write = placeOf(wordStart);
done:
    cursor->count = count;
    state.scan = const_cast<char *>(stop);
    state.write = write;
}

}  // namespace

namespace {

int tokenizeOnce(WordCursor *cursor) {
    cursor->count = 0;
    cursor->words[0] = nullptr;
    cursor->command = nullptr;
    cursor->flags &= ~ARG_MORE_COMMANDS;
    cursor->wordPos = cursor->words;

    char *p = cursor->readPos;
    while (isBlank(*p)) ++p;
    cursor->readPos = p;
    if (*p == '#') return 0;

    // Every field set once (takePlainRuns stays); the rewrite below needs
    // the cursor and the status.
    state.cursor = cursor;
    state.status = 0;
    state.restOfLine = false;
    state.noRoom = false;
    state.pending = nullptr;
    if (*p == '(' && !rewriteParenthesis(cursor, p)) return -1;

    state.scan = p;
    state.lineStart = p;
    state.write = cursor->storage;
    state.storageEnd = cursor->storage + argStorageRoom(cursor);
    state.lineEnd = cursor->line + argLineRoom(cursor);

    int limit = static_cast<int>(cursor->wordLimit);
    if (state.takePlainRuns) takePlainWords(cursor, limit);
    // A line taken whole by the plain words' pass leaves nothing to scan.
    while (*state.scan != '\0' || state.pending) {
        char *word = scanWord();
        if (!word) break;
        if (cursor->count >= limit) {
            fail(kMsgTooManyWords);
            break;
        }
        argAppendWord(cursor, word);
        if (cursor->count == 1) noteFirstWord(word);
        if (cursor->flags & ARG_MORE_COMMANDS) break;
    }

    cursor->readPos = state.scan;
    cursor->writePos = state.write;
    if (state.status < 0) {
        // The caller drops the words of a failed command.
        cursor->count = 0;
        cursor->words[0] = nullptr;
        cursor->flags &= ~ARG_MORE_COMMANDS;
        state.pending = nullptr;
        return state.noRoom ? ARG_SCAN_NO_ROOM : -1;
    }
    cursor->words[cursor->count] = nullptr;
    return cursor->count > 0 ? 1 : 0;
}

}  // namespace

bool envTakePlainCommand(WordCursor *cursor, const char *text) {
    if (!state.takePlainRuns || !cursor || !text) return false;
    // The text is copied whole to the storage and split there: a blank
    // behind a word becomes its terminator. Its blocks are read within the
    // storage, so a text must leave a block's room behind it.
    const std::size_t length = std::strlen(text);
    if (length + kBlockBytes >= argStorageRoom(cursor)) return false;
    char *const base = cursor->storage;
    std::memcpy(base, text, length + 1);
    char **const words = cursor->words;
    const std::size_t slots = argWordRoom(cursor) - 1;   // one stays for the closing null
    const std::size_t most = slots < cursor->wordLimit ? slots : cursor->wordLimit;
    std::size_t count = 0;
    char *wordStart = base;
    for (char *block = base;; block += kBlockBytes) {
        for (BlockMarks marks = markSplitBlock(block); marks; marks &= marks - 1) {
            char *const at = block + firstMarkedByte(marks);
            const char c = *at;
            if (c == ' ' || c == '\t' || c == '\0') {
                if (at != wordStart) {
                    if (count == most) return false;
                    *at = '\0';
                    words[count++] = wordStart;
                }
                wordStart = at + 1;
                if (c == '\0') goto split;
                continue;
            }
            // Only plain printable bytes between the blanks; the marks
            // also fall on a few of them ('#', '%', '&').
            if (static_cast<unsigned char>(c) < 0x21 || !(charKind(c) & kWordStart)) return false;
        }
    }
split:
    if (count == 0) return false;
    // What the scan does with the first characters and the first word: a
    // comment, the "(...)" rewrite, the backslash that goes, "vrell". The
    // storage holds a block behind every word, so the first one is
    // compared with the name's bytes and terminator at once.
    const char lead = words[0][0];
    if (lead == '#' || lead == '(' || lead == '\\' || std::memcmp(words[0], kVrell, sizeof kVrell) == 0)
        return false;
    words[count] = nullptr;
    cursor->count = static_cast<std::int32_t>(count);
    cursor->wordPos = words;
    cursor->writePos = wordStart;
    cursor->flags &= ~ARG_MORE_COMMANDS;
    cursor->command = nullptr;
    return true;
}

int envTokenize(WordCursor *cursor) {
    if (!cursor) return -1;
    // The scan is run here first, not through argScanWithRoom: every
    // command of every file comes this way, and only one too long for the
    // small storage needs the second run.
    const std::ptrdiff_t start = cursor->readPos - cursor->line;
    int status = tokenizeOnce(cursor);
    if (status == ARG_SCAN_NO_ROOM) status = argRescanWithRoom(cursor, tokenizeOnce, start);
    if (status != ARG_SCAN_NO_ROOM) return status;
    msgError(kMsgCommandTooLong);
    return -1;
}

void envTokenizerResetForTests() { state = TokenizerState(); }

void envTokenizerTakePlainRunsForTests(bool take) { state.takePlainRuns = take; }

}  // namespace vexmks
