// syarg.cpp - the word cursor: cursor slots in the runner's frames, the
// words a command handler takes, command texts and the option scanner.
#include "core/syarg.h"

#include <cstring>

#include "core/linereader.h"
#include "core/memory.h"
#include "core/messages.h"

namespace vexmks {

namespace {

// The source name that a failing buffer allocation names when it stops the
// program.
const char kSourceName[] = "../src/syarg";

const char kMsgTooDeep[] = "Commands nested too deeply";
const char kMsgNoMemory[] = "Out of memory";
const char kMsgTooLong[] = "Command text too long";

// Frames used until the runner links its own: enough for every file level
// the runner allows (0 ... 32) and a few command texts above them.
constexpr int kOwnFrameCount = 40;

struct OwnFrame {
    WordCursor *cursor;
    std::uint32_t flags;
};

// Released cursors kept for the next open. Every sourced file and every
// ifvar opens a cursor of three buffers (20 KB); freed and allocated again
// between the small blocks of new variables, they would land on fresh heap
// pages each time, and a first touch of a page costs more than the
// tokenizing of a line. Nesting rarely goes deeper than this.
constexpr int kSpareCursors = 8;

struct ArgState {
    OwnFrame frames[kOwnFrameCount] = {};
    WordCursor *spare[kSpareCursors] = {};
    int spareCount = 0;
    int depth = 0;
    std::uint32_t scriptMode = 0;
    bool linked = false;
    ArgRunnerLink link = {};
};

ArgState state;

WordCursor **ownSlot(int frame) { return &state.frames[frame].cursor; }
std::uint32_t *ownFlags(int frame) { return &state.frames[frame].flags; }

int frameCount() { return state.linked ? state.link.frameCount : kOwnFrameCount; }
int *depthRef() { return state.linked ? state.link.depth : &state.depth; }
std::uint32_t *modeRef() { return state.linked ? state.link.scriptMode : &state.scriptMode; }

bool validFrame(int frame) { return frame >= 0 && frame < frameCount(); }

// A field of the runner's frame: first is that field in frame 0, and the
// frames lie slotStride bytes apart (the caller has checked the frame).
template <typename T>
T *frameField(T *first, int frame) {
    char *at = reinterpret_cast<char *>(first) + static_cast<std::size_t>(frame) * state.link.slotStride;
    return reinterpret_cast<T *>(at);
}

WordCursor **slotOf(int frame) {
    if (!state.linked) return ownSlot(frame);
    return state.link.firstSlot ? frameField(state.link.firstSlot, frame) : state.link.cursorSlot(frame);
}

std::uint32_t *flagsOf(int frame) {
    if (!state.linked) return ownFlags(frame);
    return state.link.firstFlags ? frameField(state.link.firstFlags, frame) : state.link.frameFlags(frame);
}

// A new cursor's block: the record, its small line and word storage, then
// the word array. The record, the start of each buffer and the first words
// lie within about a kilobyte, on one or two pages.
constexpr std::uint32_t kSmallRoom = 512;
constexpr std::uint32_t kSmallWordRoom = 32;   // slots: 31 words and the null

char *smallLine(WordCursor *cursor) {
    return reinterpret_cast<char *>(cursor + 1);
}

char *smallStorage(WordCursor *cursor) {
    return smallLine(cursor) + kSmallRoom;
}

char **wordArray(WordCursor *cursor) {
    return reinterpret_cast<char **>(smallStorage(cursor) + kSmallRoom);
}

static_assert(sizeof(WordCursor) % alignof(char *) == 0 && kSmallRoom % alignof(char *) == 0,
              "the word array behind the small buffers is aligned");

void freeCursor(WordCursor *cursor) {
    if (!cursor) return;
    if (cursor->line != smallLine(cursor)) memFree(cursor->line);
    if (cursor->storage != smallStorage(cursor)) memFree(cursor->storage);
    if (cursor->words != wordArray(cursor)) memFree(cursor->words);
    memFree(cursor);   // the small buffers and the word array are in its block
}

// Replaces a buffer of the cursor (*buffer, *room elements of element
// bytes; a room of 0 means full) by a copy of full elements, unless it has
// them already; small is where the cursor's own small one lies, which is
// not freed. True when the buffer moved.
bool growBuffer(void **buffer, std::uint32_t *room, const void *small, std::size_t element,
                std::size_t full) {
    const std::size_t have = *room ? *room : full;
    if (have >= full) return false;
    void *grown = memAllocChecked(element * full, kSourceName);
    std::memcpy(grown, *buffer, element * have);
    if (*buffer != small) memFree(*buffer);
    *buffer = grown;
    *room = static_cast<std::uint32_t>(full);
    return true;
}

std::size_t lineRoom(const WordCursor *cursor) {
    return cursor->lineRoom ? cursor->lineRoom : cursor->bufferSize;
}

// Give the line (keeping its text), the word storage (keeping its bytes) or
// the word array (keeping its words; wordPos moves along) its full size.
void growLine(WordCursor *cursor) {
    void *line = cursor->line;
    growBuffer(&line, &cursor->lineRoom, smallLine(cursor), 1, cursor->bufferSize);
    cursor->line = static_cast<char *>(line);
}

void growStorage(WordCursor *cursor) {
    void *storage = cursor->storage;
    growBuffer(&storage, &cursor->storageRoom, smallStorage(cursor), 1, cursor->bufferSize);
    cursor->storage = static_cast<char *>(storage);
}

void growWords(WordCursor *cursor) {
    const std::ptrdiff_t taken = cursor->wordPos - cursor->words;
    void *words = cursor->words;
    if (!growBuffer(&words, &cursor->wordRoom, wordArray(cursor), sizeof(char *),
                    static_cast<std::size_t>(cursor->wordLimit) + 1))
        return;
    cursor->words = static_cast<char **>(words);
    cursor->wordPos = cursor->words + taken;
}

// argCursorLoad for a text of length characters, measured by the caller.
void loadMeasured(WordCursor *cursor, const char *text, std::size_t length) {
    cursor->readPos = cursor->line;
    cursor->writePos = cursor->storage;
    cursor->wordPos = cursor->words;
    cursor->count = 0;
    cursor->words[0] = nullptr;
    cursor->flags = 0;
    cursor->command = nullptr;
    cursor->storage[0] = '\0';
    cursor->line[0] = '\0';
    if (!text) return;
    if (length >= lineRoom(cursor)) {
        growLine(cursor);
        cursor->readPos = cursor->line;
    }
    std::memcpy(cursor->line, text, length + 1);
}

// Keeps a released cursor for the next open, or frees it when enough are kept.
void retireCursor(WordCursor *cursor) {
    if (!cursor) return;
    if (state.spareCount < kSpareCursors) {
        state.spare[state.spareCount++] = cursor;
        return;
    }
    freeCursor(cursor);
}

// A kept cursor (there is one): its buffers are the sizes they had.
WordCursor *takeSpare() {
    WordCursor *cursor = state.spare[--state.spareCount];
    state.spare[state.spareCount] = nullptr;
    return cursor;
}

// Puts cursor into the slot of frame, which becomes the depth.
void seatCursor(WordCursor *cursor, int frame) {
    cursor->bufferSize = ARG_BUFFER_SIZE;   // the limit of both buffers, kept or new
    cursor->wordLimit = ARG_WORD_LIMIT;
    *depthRef() = frame;
    *slotOf(frame) = cursor;
    *flagsOf(frame) |= ARG_FRAME_CURSOR_IN_USE;
}

}  // namespace

void argLinkRunner(const ArgRunnerLink *link) {
    if (link && link->depth && link->scriptMode && link->cursorSlot && link->frameFlags &&
        link->frameCount > 0) {
        state.link = *link;
        state.linked = true;
    } else {
        state.link = ArgRunnerLink();
        state.linked = false;
    }
}

int argDepth() { return *depthRef(); }

std::uint32_t argScriptMode() { return *modeRef(); }

void argSetScriptMode(std::uint32_t mode) { *modeRef() = mode; }

WordCursor *argCurrentCursor() {
    // Every argument a handler takes comes this way: the runner's slots are
    // read straight from its frames.
    if (state.linked && state.link.firstSlot) {
        const int depth = *state.link.depth;
        if (depth < 0 || depth >= state.link.frameCount) return nullptr;
        return *frameField(state.link.firstSlot, depth);
    }
    int depth = *depthRef();
    if (!validFrame(depth)) return nullptr;
    return *slotOf(depth);
}

WordCursor *argCursorOpen(const char *text) {
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length >= static_cast<std::size_t>(ARG_BUFFER_SIZE)) {
        msgError(kMsgTooLong);
        return nullptr;
    }
    int *depth = depthRef();
    int frame = *depth;
    if (!validFrame(frame)) {
        msgError(kMsgTooDeep);
        return nullptr;
    }
    // A frame whose cursor is busy (one of its commands is running) passes
    // the new work to the next frame; the array must have one left.
    if (*flagsOf(frame) & ARG_FRAME_CURSOR_IN_USE) {
        if (!validFrame(frame + 1)) {
            msgError(kMsgTooDeep);
            return nullptr;
        }
        ++frame;
    }
    WordCursor *cursor;
    if (state.spareCount > 0) {
        cursor = takeSpare();
    } else {
        cursor = static_cast<WordCursor *>(
            memAlloc(sizeof(WordCursor) + 2 * kSmallRoom + sizeof(char *) * kSmallWordRoom));
        if (!cursor) {
            msgError(kMsgNoMemory);
            return nullptr;
        }
        cursor->line = smallLine(cursor);
        cursor->storage = smallStorage(cursor);
        cursor->words = wordArray(cursor);
        cursor->lineRoom = kSmallRoom;
        cursor->storageRoom = kSmallRoom;
        cursor->wordRoom = kSmallWordRoom;
    }
    seatCursor(cursor, frame);
    loadMeasured(cursor, text, length);   // it fits the buffer (tested above)
    return cursor;
}

int argCursorLoad(WordCursor *cursor, const char *text) {
    if (!cursor) return -1;
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length >= cursor->bufferSize) {
        loadMeasured(cursor, nullptr, 0);   // a text that does not fit leaves the empty one
        return -1;
    }
    loadMeasured(cursor, text, length);
    return 0;
}

int argScanWithRoom(WordCursor *cursor, int (*scan)(WordCursor *cursor)) {
    // The line may move between the scans (a scan can grow it), so the start
    // is kept as an offset.
    const std::ptrdiff_t start = cursor->readPos - cursor->line;
    int status = scan(cursor);
    if (status != ARG_SCAN_NO_ROOM) return status;
    return argRescanWithRoom(cursor, scan, start);
}

int argRescanWithRoom(WordCursor *cursor, int (*scan)(WordCursor *cursor), std::ptrdiff_t start) {
    // Up to the point where the small storage ran full nothing differs from
    // a scan on full storage, and nothing was reported.
    if (argStorageRoom(cursor) >= cursor->bufferSize) return ARG_SCAN_NO_ROOM;
    growStorage(cursor);
    cursor->readPos = cursor->line + start;
    return scan(cursor);
}

bool argLineHolds(WordCursor *cursor, std::size_t bytes) {
    if (bytes > cursor->bufferSize) return false;
    if (bytes > lineRoom(cursor)) growLine(cursor);
    return true;
}

void argGrowWordArray(WordCursor *cursor) {
    growWords(cursor);
}

namespace {

// The last byte of the small line is marked beforehand: a read writes its
// terminator there only when it filled the room, whatever NUL bytes the
// line holds. A longer line goes on into the full-size line. gets reads as
// fgets does.
template <typename Gets>
bool readLineWith(WordCursor *cursor, int size, Gets gets) {
    if (size > static_cast<int>(cursor->bufferSize)) size = static_cast<int>(cursor->bufferSize);
    int room = static_cast<int>(lineRoom(cursor));
    if (room >= size) return gets(cursor->line, size) != nullptr;
    cursor->line[room - 1] = 'x';
    if (!gets(cursor->line, room)) return false;
    if (cursor->line[room - 1] != '\0' || cursor->line[room - 2] == '\n') return true;
    growLine(cursor);
    // The room - 1 characters read stay; the rest of the line follows them
    // (nothing more at the end of the file).
    gets(cursor->line + room - 1, size - (room - 1));
    return true;
}

}  // namespace

bool argReadLine(WordCursor *cursor, int size, std::FILE *file) {
    return readLineWith(cursor, size, [file](char *out, int n) { return std::fgets(out, n, file); });
}

bool argReadLineFromBlock(WordCursor *cursor, int size, LineReader *reader) {
    return readLineWith(cursor, size,
                        [reader](char *out, int n) { return lineReaderGets(reader, out, n); });
}

void argCursorRelease() {
    int *depth = depthRef();
    int frame = *depth;
    if (!validFrame(frame)) return;
    std::uint32_t *flags = flagsOf(frame);
    if (!(*flags & ARG_FRAME_CURSOR_IN_USE)) return;
    WordCursor **slot = slotOf(frame);
    WordCursor *cursor = *slot;
    *slot = nullptr;
    *flags &= ~ARG_FRAME_CURSOR_IN_USE;
    if (*depth > 0) --*depth;
    retireCursor(cursor);
}

int argRunText(int context, const char *text) {
    if (!text || !*text) return 0;
    std::uint32_t savedMode = argScriptMode();
    WordCursor *cursor = nullptr;
    // A text run by a command (ifvar's) goes to the frame above the busy
    // one, on a kept cursor. Most such texts are one command of plain
    // words: the runner lays those straight into the cursor, with no copy
    // into the line and no scan, and the one command is run as the scan's
    // would be. Any other text is loaded and scanned as below.
    if (state.linked && state.link.takePlain && state.link.dispatch && state.spareCount > 0) {
        const int frame = *depthRef();
        if (validFrame(frame) && validFrame(frame + 1) && (*flagsOf(frame) & ARG_FRAME_CURSOR_IN_USE)) {
            cursor = takeSpare();
            seatCursor(cursor, frame + 1);
            cursor->readPos = cursor->line;
            cursor->line[0] = '\0';
            if (state.link.takePlain(cursor, text)) {
                state.link.dispatch(context, cursor, 0);
                argCursorRelease();
                return 0;
            }
            const std::size_t length = std::strlen(text);
            if (length >= static_cast<std::size_t>(ARG_BUFFER_SIZE)) {
                argCursorRelease();   // back as before: the text is refused unopened
                msgError(kMsgTooLong);
                return -1;
            }
            loadMeasured(cursor, text, length);
        }
    }
    if (!cursor) cursor = argCursorOpen(text);
    if (!cursor) return -1;
    int (*tokenize)(WordCursor *) = state.linked ? state.link.tokenize : nullptr;
    bool several = false;
    int status;
    for (;;) {
        status = tokenize ? tokenize(cursor) : 0;
        if (status <= 0) break;
        if (cursor->count > 0 && state.linked && state.link.dispatch) {
            state.link.dispatch(context, cursor, 0);
        }
        context = 0;   // only the first command sees the caller's value
        cursor->command = nullptr;
        if (!(cursor->flags & ARG_MORE_COMMANDS)) break;
        several = true;
    }
    // A scriptmode command inside a text of several commands has no lasting
    // effect; a single command keeps it.
    if (several) argSetScriptMode(savedMode);
    argCursorRelease();
    return status < 0 ? -1 : 0;
}

const char *argCommand() {
    WordCursor *cursor = argCurrentCursor();
    return cursor ? cursor->command : "";
}

int argCount() {
    WordCursor *cursor = argCurrentCursor();
    return cursor ? cursor->count : 0;
}

const char *argNext(char *out, std::size_t outSize) {
    WordCursor *cursor = argCurrentCursor();
    if (!cursor || cursor->count <= 0) return nullptr;
    const char *word = *cursor->wordPos;
    argSkip(1);
    if (!out || outSize == 0) return word;
    std::size_t length = std::strlen(word);
    if (length > outSize - 1) length = outSize - 1;
    std::memcpy(out, word, length);
    out[length] = '\0';
    return out;
}

char **argTakeAll(int *countOut) {
    WordCursor *cursor = argCurrentCursor();
    if (!cursor || cursor->count <= 0) {
        if (countOut) *countOut = 0;
        return nullptr;
    }
    char **rest = cursor->wordPos;
    if (countOut) *countOut = cursor->count;
    cursor->wordPos += cursor->count;   // argSkip(0) on this cursor
    cursor->count = 0;
    return rest;
}

void argSkip(int n) {
    WordCursor *cursor = argCurrentCursor();
    if (!cursor) return;
    if (n == 0) {
        cursor->wordPos += cursor->count;
        cursor->count = 0;
    } else if (n > 0) {
        // Never past the words that are there.
        int step = n < cursor->count ? n : cursor->count;
        cursor->wordPos += step;
        cursor->count -= step;
    } else {
        // Gives taken words back, but never moves before the first word.
        long back = -static_cast<long>(n);
        long taken = static_cast<long>(cursor->wordPos - cursor->words);
        if (back > taken) back = taken;
        cursor->wordPos -= back;
        cursor->count += static_cast<std::int32_t>(back);
    }
}

// Option words begin with "-" and spell a whole table name (a trailing ":"
// of the name aside, which makes it take the next word as its value when
// that word exists and is no option itself). Matched words and values are
// removed (nulled) as they are found; at the end the remaining words are
// moved to the front, *count becomes their number and a null follows them
// (words needs room for *count + 1 entries).
int argGetOption(int *count, char **words, const char *const *table, char **value,
                 int *index) {
    if (!words || !count) return -1;
    int i = index ? *index : 0;
    if (i < 0) i = 0;
    while (table && i < *count) {
        const char *word = words[i];
        if (word && word[0] == '-' && word[1]) {
            const char *option = word + 1;
            std::size_t length = std::strlen(option);
            for (int j = 0; table[j]; ++j) {
                const char *name = table[j];
                if (std::strncmp(name, option, length) != 0) continue;
                if (name[length] != ':' && name[length] != '\0') continue;
                words[i] = nullptr;
                std::size_t nameLength = std::strlen(name);
                bool takesValue = nameLength > 0 && name[nameLength - 1] == ':';
                char *found = nullptr;
                int next = i + 1;
                if (takesValue && next < *count && words[next] && words[next][0] != '-') {
                    found = words[next];
                    words[next] = nullptr;
                    ++next;
                }
                if (value) *value = found;
                if (index) *index = next;
                return j;
            }
        }
        ++i;
    }
    int kept = 0;
    for (int k = 0; k < *count; ++k) {
        if (words[k]) words[kept++] = words[k];
    }
    words[kept] = nullptr;
    *count = kept;
    if (index) *index = kept;
    return -1;
}

void argResetForTests() {
    for (OwnFrame &frame : state.frames) freeCursor(frame.cursor);
    for (int i = 0; i < state.spareCount; ++i) freeCursor(state.spare[i]);
    state = ArgState();
}

}  // namespace vexmks
