// runner.cpp - runs environment and script files: the frame stack, the line
// loop and the command dispatcher.
#include "env/runner.h"

#include <cstdio>
#include <cstring>

#include "core/keytable.h"
#include "core/linereader.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "env/observe.h"
#include "env/store.h"
#include "env/sybasecmds.h"
#include "env/tokenizer.h"
#include "platform/platform.h"

namespace vexmks {

namespace {

// The block a file's lines are read through. Environment files are short:
// 2 KB read a typical one in one call, and the blocks of files nested
// several deep then share pages.
constexpr std::size_t kFileBufferSize = 2048;

// A command word looked up in a table whose names are all one word: files
// run the same few commands line after line, and the word as it was written
// settles the lookup. Cleared whenever an index is built or reset.
struct LookupMemo {
    const CommandTable *table;
    const KeyTable *index;
    char word[32];
    // The word with its terminator in the low bytes and zeros above, as
    // one number; 0 for a word of eight bytes or more.
    std::uint64_t shortWord;
    const CommandEntry *entry;   // null: the word names no command
};

constexpr unsigned kLookupMemos = 4;

struct RunnerState {
    EnvFrame frames[ENV_FRAME_COUNT];
    int depth;                 // envDepth
    std::uint32_t scriptMode;  // envScriptMode
    CommandTable *table;       // the dispatcher's table; null: the built-in commands
    // The last few first words: files mix a few commands (set, ifvar,
    // source), and one memo would be replaced at each change of command.
    LookupMemo memo[kLookupMemos];
    unsigned nextMemo;         // the memo a new word replaces
    char longJoined[ARG_BUFFER_SIZE];   // a lookup's joined words when names are long
    bool indexFailureReported;          // the last index build ran out of memory, said once
};

RunnerState state;

void forgetLookups() {
    for (LookupMemo &memo : state.memo) memo = LookupMemo();
    state.nextMemo = 0;
}

WordCursor **frameCursorSlot(int frame) {
    if (frame < 0 || frame >= ENV_FRAME_COUNT) return nullptr;
    return &state.frames[frame].cursor;
}

std::uint32_t *frameFlagsWord(int frame) {
    if (frame < 0 || frame >= ENV_FRAME_COUNT) return nullptr;
    return &state.frames[frame].flags;
}

// Hands the word cursor this module's frames, depth, script-mode word and
// dispatcher. The link is a plain copy, so renewing it is harmless; it is
// renewed at every file start so that a cursor module reset in between
// (tests) cannot leave files running on frames of its own.
void linkCursor() {
    ArgRunnerLink link;
    link.frameCount = ENV_FRAME_COUNT;
    link.depth = &state.depth;
    link.scriptMode = &state.scriptMode;
    link.cursorSlot = frameCursorSlot;
    link.frameFlags = frameFlagsWord;
    link.dispatch = envDispatch;
    link.tokenize = envTokenize;
    link.firstSlot = &state.frames[0].cursor;
    link.slotStride = sizeof(EnvFrame);
    link.firstFlags = &state.frames[0].flags;
    link.takePlain = envTakePlainCommand;
    argLinkRunner(&link);
}

// The built-in table, fetched once at load: every command dispatched asks
// for the table (its record is a constant, set up before any code runs).
CommandTable *const kBuiltinTable = envBuiltinCommands();

CommandTable *dispatchTable() {
    return state.table ? state.table : kBuiltinTable;
}

// The index refers to the entries; it owns nothing of them.
void releaseNothing(void *) {}

const CommandEntry *entryAt(const CommandTable *table, int i) {
    const unsigned char *base = reinterpret_cast<const unsigned char *>(table->entries);
    return reinterpret_cast<const CommandEntry *>(base + static_cast<std::size_t>(i) * table->entrySize);
}

// Builds the index of table on first use. Returns true when lookups can go
// ahead. An index that cannot be allocated is left "not built", so the next
// lookup tries again.
__attribute__((noinline)) bool indexReady(CommandTable *table) {
    if (table->indexState == CMD_INDEX_BUILT) return table->index != nullptr;
    if (table->indexState == CMD_INDEX_EMPTY) return false;
    if (!table->entries || table->entrySize < sizeof(CommandEntry)) {
        table->indexState = CMD_INDEX_EMPTY;
        return false;
    }
    int count = 0;
    while (entryAt(table, count)->name) ++count;
    table->entryCount = count;
    if (count == 0) {
        table->indexState = CMD_INDEX_EMPTY;
        return false;
    }
    std::uint32_t buckets = count > 16 ? static_cast<std::uint32_t>(count) * 2u : 64u;
    // Without its index every command of a table would pass for unknown,
    // without a word: an index that cannot be built for want of memory is
    // reported (once until one is built) and tried again at the next lookup.
    // Its entries come from the heap directly, so the reserve is given back
    // before a second try.
    KeyTable *index = tblCreateEx(buckets, releaseNothing, 0);
    if (!index) {
        memReleaseReserve(sizeof(KeyTable));
        index = tblCreateEx(buckets, releaseNothing, 0);
    }
    int nameWords = 1;
    int nameLength = 0;
    for (int i = 0; index && i < count; ++i) {
        const CommandEntry *entry = entryAt(table, i);
        if (!tblInsert(entry->name, const_cast<CommandEntry *>(entry), index)) {
            memReleaseReserve(sizeof(KeyEntry));
            if (!tblInsert(entry->name, const_cast<CommandEntry *>(entry), index)) {
                tblRemove(nullptr, index);
                index = nullptr;
                break;
            }
        }
        int words = 1;
        int length = 0;
        for (const char *p = entry->name; *p; ++p, ++length) words += *p == ' ';
        if (words > nameWords) nameWords = words;
        if (length > nameLength) nameLength = length;
    }
    if (!index) {
        if (!state.indexFailureReported)
            msgReport(MSG_ERROR, "Out of memory: the command index could not be built, so no "
                                 "command runs until it can be");
        state.indexFailureReported = true;
        return false;
    }
    state.indexFailureReported = false;
    table->nameWords = nameWords;
    table->nameLength = nameLength;
    table->index = index;
    forgetLookups();
    table->indexState = CMD_INDEX_BUILT;
    return true;
}

}  // namespace

EnvFrame *envFrame(int depth) {
    if (depth < 0 || depth >= ENV_FRAME_COUNT) return nullptr;
    return &state.frames[depth];
}

int envDepth() {
    return state.depth;
}

std::uint32_t envScriptMode() {
    return state.scriptMode;
}

void envSetScriptMode(std::uint32_t mode) {
    state.scriptMode = mode;
}

int envRunFile(const char *path) {
    linkCursor();
    envSetError(0);
    // The limit holds at any depth: a file started from a command text above
    // the deepest file is refused as well, so files never climb past it.
    if (state.depth >= ENV_MAX_FILE_DEPTH) {
        msgError("Script/Source files nested too deeply");
        return -1;
    }
    if (!path) path = "";
    std::FILE *file = plat::fileOpenStream(path, "r");
    if (!file) {
        msgReport(MSG_URGENT | MSG_WARNING, "Can't open environment file: %s", path);
        return -1;
    }

    // The word is saved in the starting frame as the record of the nesting
    // and also kept here: a top-level file shares its frame with the commands
    // it runs, whose own sourcing overwrites that frame's saved word.
    std::uint32_t savedMode = state.scriptMode;
    state.frames[state.depth].savedMode = savedMode;

    WordCursor *cursor = argCursorOpen("");
    if (!cursor) {   // no frame left or no memory; the cursor module has reported it
        std::fclose(file);
        return -1;
    }
    EnvFrame *frame = &state.frames[state.depth];
    // The frame's copy of the name and the block the lines are read
    // through share one allocation, name first: a short file then lies on
    // the page of its name, and the stream reads straight into the block
    // with no buffer (nor a status query to size one) of its own. Without
    // the block the file is still read, by fgets, nameless in messages.
    const std::size_t nameSize = std::strlen(path) + 1;
    char *block = static_cast<char *>(plat::heapAlloc(nameSize + kFileBufferSize));
    LineReader reader;
    if (block) {
        std::memcpy(block, path, nameSize);
        std::setvbuf(file, nullptr, _IONBF, 0);
        lineReaderInit(&reader, file, block + nameSize, kFileBufferSize);
    }
    frame->name = block;
    frame->reader = block ? &reader : nullptr;
    frame->file = file;
    frame->line = 0;
    frame->flags |= ENV_FRAME_FILE;

    if (EnvFileObserver watch = envFileObserver()) watch(path, state.depth);
    int result = envRunLines(frame);

    frame->flags &= ~ENV_FRAME_FILE;
    frame->file = nullptr;
    frame->reader = nullptr;
    frame->name = nullptr;
    argCursorRelease();

    state.scriptMode = savedMode;
    std::fclose(file);
    plat::heapFree(block);   // after the stream, whose buffer it holds
    return result;
}

int envRunLines(EnvFrame *frame) {
    if (!frame || !frame->cursor) return 0;
    WordCursor *cursor = frame->cursor;
    bool continuation = false;
    int result = 0;
    cursor->count = 0;

    int bufferSize = static_cast<int>(cursor->bufferSize);
    if (bufferSize > ENV_LINE_MAX + 1 || bufferSize <= 1) bufferSize = ENV_LINE_MAX + 1;

    for (;;) {
        if (!continuation) {
            // A read stops after bufferSize - 1 characters: the rest of a
            // longer line comes with the next reads, each a line of its own.
            if (!frame->file) break;
            if (!(frame->reader ? argReadLine(cursor, bufferSize, frame->reader)
                                : argReadLine(cursor, bufferSize, frame->file)))
                break;
        }
        cursor->writePos = cursor->storage;
        cursor->wordPos = cursor->words;
        if (continuation) {
            continuation = false;   // go on just behind the ";"
        } else {
            ++frame->line;
            cursor->readPos = cursor->line;
        }

        int status = envTokenize(cursor);
        if (status < 0) {
            msgErrorFormat("Parse error in file %s, line %d", frame->name ? frame->name : "",
                           static_cast<int>(frame->line));
            result = -1;
            break;
        }
        if (status == 0) continue;

        result = envDispatch(0, cursor, 1);
        if (cursor->flags & ARG_MORE_COMMANDS) continuation = true;
    }
    return result;
}

namespace {

// The frame whose file envCurrentFile gives, or null.
EnvFrame *currentFileFrame() {
    EnvFrame *frame = envFrame(state.depth);
    if (!frame) return nullptr;
    if (frame->file) return frame;
    if (state.depth > 0 && state.frames[state.depth - 1].file) return &state.frames[state.depth - 1];
    return nullptr;
}

}  // namespace

std::FILE *envCurrentFile() {
    EnvFrame *frame = currentFileFrame();
    return frame ? frame->file : nullptr;
}

void envRewindCurrentFile() {
    EnvFrame *frame = currentFileFrame();
    if (!frame) return;
    if (frame->reader) lineReaderDrop(frame->reader);
    std::rewind(frame->file);
}

void envSkipRestOfCurrentFile() {
    EnvFrame *frame = currentFileFrame();
    if (!frame) return;
    if (frame->reader) lineReaderDrop(frame->reader);
    std::fseek(frame->file, 0, SEEK_END);
}

namespace {

// The lookup past the memos: the words joined and looked up in the index,
// the answer remembered for a one-word table. Out of line, so that a
// remembered word costs the memo test and no more.
__attribute__((noinline)) const CommandEntry *lookUpJoined(CommandTable *table,
                                                         char *const *words, int count,
                                                         int *matched) {
    const char *first = words[0];
    const std::size_t firstLength = std::strlen(first);
    bool memoUsable = table->nameWords == 1 && firstLength < sizeof state.memo[0].word;

    // A joined text longer than the longest name cannot name a command, so
    // joining stops there. Joining also stops after as many words as the
    // longest name has: a joined text of i words holds at least i - 1
    // spaces, so it cannot match a name with fewer. Names are short: the
    // text is joined on the stack unless a table has names too long for it.
    char shortJoined[128];
    char *joined = shortJoined;
    std::size_t joinedSize = sizeof shortJoined;
    if (static_cast<std::size_t>(table->nameLength) >= joinedSize) {
        joined = state.longJoined;
        joinedSize = sizeof state.longJoined;
    }
    std::size_t length = 0;
    const CommandEntry *found = nullptr;
    int wordLimit = table->nameWords < CMD_MAX_NAME_WORDS ? table->nameWords : CMD_MAX_NAME_WORDS;
    for (int i = 0; i < count && i < wordLimit && words[i]; ++i) {
        const char *word = words[i];
        if (i == 0 && word[0] == '_') ++word;   // "_set" runs set; the word stays as it was
        std::size_t wordLength = std::strlen(word);
        if (length + (i ? 1 : 0) + wordLength >= joinedSize ||
            length + (i ? 1 : 0) + wordLength > static_cast<std::size_t>(table->nameLength))
            break;
        if (i) joined[length++] = ' ';
        for (std::size_t k = 0; k < wordLength; ++k) {
            char ch = word[k];
            joined[length++] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        }
        joined[length] = '\0';
        KeyEntry *entry = tblFind(joined, table->index);
        if (entry) {   // the longest joined text that names an entry wins
            found = static_cast<const CommandEntry *>(entry->value);
            if (matched) *matched = i + 1;
        }
    }
    if (memoUsable) {
        LookupMemo &memo = state.memo[state.nextMemo];
        state.nextMemo = (state.nextMemo + 1) % kLookupMemos;
        memo.table = table;
        memo.index = table->index;
        std::strcpy(memo.word, first);
        memo.shortWord = 0;
        if (firstLength < sizeof memo.shortWord) std::memcpy(&memo.shortWord, first, firstLength + 1);
        memo.entry = found;
    }
    return found;
}

}  // namespace

const CommandEntry *envLookupCommand(CommandTable *table, char *const *words, int count,
                                     int *matched) {
    if (matched) *matched = 0;
    if (!table || !words || count <= 0 || !words[0]) return nullptr;
    if (!(table->indexState == CMD_INDEX_BUILT && table->index) && !indexReady(table))
        return nullptr;

    const char *first = words[0];
    // A remembered word is shorter than the memo's buffer, so a word equal
    // to one needs no measuring first; the first characters settle most
    // comparisons. Command words are a few letters long: compared here,
    // byte by byte, they cost less than the call to compare them.
    if (table->nameWords == 1) {
        for (const LookupMemo &memo : state.memo) {
            if (memo.word[0] != first[0] || memo.table != table || memo.index != table->index)
                continue;
            std::size_t i = 0;
            while (memo.word[i] && memo.word[i] == first[i]) ++i;
            if (memo.word[i] != first[i]) continue;
            if (matched && memo.entry) *matched = 1;
            return memo.entry;
        }
    }
    return lookUpJoined(table, words, count, matched);
}

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a short word's bytes lie from the low end");

// The first word of the cursor as a memo's shortWord: its bytes up to and
// with the terminator, the bytes behind it masked off. 0 when the word has
// eight bytes or more, or when the cursor's storage does not hold eight
// bytes from the word on (the word is read as one block).
std::uint64_t shortWordOf(const WordCursor *cursor, const char *word) {
    const std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(word) - reinterpret_cast<std::uintptr_t>(cursor->storage);
    const std::size_t room = argStorageRoom(cursor);
    if (offset >= room || room - offset < sizeof(std::uint64_t)) return 0;   // wraps below the storage too
    std::uint64_t x;
    std::memcpy(&x, word, sizeof x);
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t zeros = (x - ones) & ~x & (ones * 0x80);   // the lowest mark is exact
    // The bits below the lowest mark and the mark itself: the bytes up to
    // and with the terminator (none when the word is longer).
    return x & (zeros ^ (zeros - 1)) & (zeros ? ~std::uint64_t{0} : 0);
}

// The memo test of envLookupCommand for the dispatched cursor: a first
// word of fewer than eight bytes (every built-in command's) is compared
// with each memo as one number, not byte by byte. Null: the general lookup
// decides (it also builds the index, which clears the memos).
const LookupMemo *memoOfShortWord(const CommandTable *table, const WordCursor *cursor) {
    // A memo is made only for a table of one-word names with its index
    // built, and only while that index stands.
    if (!table || cursor->count <= 0 || table->indexState != CMD_INDEX_BUILT) return nullptr;
    const char *first = cursor->wordPos[0];
    if (!first) return nullptr;
    const std::uint64_t word = shortWordOf(cursor, first);
    if (!word) return nullptr;   // also the empty word
    for (const LookupMemo &memo : state.memo)
        if (memo.shortWord == word && memo.table == table && memo.index == table->index) return &memo;
    return nullptr;
}

}  // namespace

int envDispatch(int context, WordCursor *cursor, int mode) {
    (void)context;
    (void)mode;
    if (!cursor) return 0;
    CommandTable *table = dispatchTable();
    int matched = 0;
    const CommandEntry *entry;
    if (const LookupMemo *memo = memoOfShortWord(table, cursor)) {
        entry = memo->entry;
        matched = entry ? 1 : 0;
    } else {
        entry = envLookupCommand(table, cursor->wordPos, cursor->count, &matched);
    }
    if (!entry) {
        if (EnvUnknownCommandObserver watch = envUnknownCommandObserver()) {
            if (cursor->count > 0 && cursor->wordPos[0]) watch(cursor->wordPos[0]);
        }
        return 1;
    }
    cursor->command = entry->name;
    // The matched words come off the cursor that was given (the current one
    // when a file or text runs), so the handler sees only its arguments.
    if (matched > cursor->count) matched = cursor->count;
    cursor->wordPos += matched;
    cursor->count -= matched;
    if (cursor->count < entry->minWords || (entry->maxWords > 0 && cursor->count > entry->maxWords)) {
        if (entry->countMessage) msgError(entry->countMessage);
        return 0;
    }
    if (entry->handler) entry->handler();
    return 0;
}

void envSetCommandTable(CommandTable *table) {
    state.table = table;
}

void envCommandTableReset(CommandTable *table) {
    if (!table) return;
    if (table->index) tblRemove(nullptr, table->index);
    table->index = nullptr;
    forgetLookups();
    table->indexState = CMD_INDEX_NOT_BUILT;
    table->entryCount = 0;
    table->nameWords = 0;
}

void envRunnerSetup() {
    state.table = nullptr;
    // Frames that hold nothing are cleared; a frame still running (start-up
    // never calls this then) is left alone.
    for (EnvFrame &frame : state.frames) {
        if (!frame.cursor && !frame.file && !frame.name) frame = EnvFrame();
    }
    linkCursor();
}

void envRunnerResetForTests() {
    linkCursor();
    for (int i = ENV_FRAME_COUNT - 1; i >= 0; --i) {
        EnvFrame &frame = state.frames[i];
        if (frame.file) std::fclose(frame.file);
        plat::heapFree(frame.name);
        if (frame.cursor && (frame.flags & ENV_FRAME_CURSOR_IN_USE)) {
            state.depth = i;
            argCursorRelease();
        }
        frame = EnvFrame();
    }
    state.depth = 0;
    state.scriptMode = 0;
    state.table = nullptr;
    state.indexFailureReported = false;
    envCommandTableReset(envBuiltinCommands());
}

}  // namespace vexmks
