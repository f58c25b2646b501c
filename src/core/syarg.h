// syarg.h - the word cursor that command handlers take their arguments
// from, the cursor slots of the runner's frames, running a command text, and
// a small option scanner.
#ifndef VEXMKS_CORE_SYARG_H
#define VEXMKS_CORE_SYARG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/linereader.h"

namespace vexmks {

constexpr int ARG_BUFFER_SIZE = 8192;   // line buffer and word storage
constexpr int ARG_WORD_LIMIT = 512;     // words of one command

// WordCursor flag bit: a ";" ended the command and more text follows.
constexpr std::uint32_t ARG_MORE_COMMANDS = 0x1;

// One line of command text, its words and the cursor over them.
struct WordCursor {
    char *readPos;          // where the tokenizer goes on reading (in line)
    char *writePos;         // where the tokenizer writes the next word (in storage)
    char **wordPos;         // the next word a handler will take (in words)
    std::int32_t count;     // words left from wordPos on
    const char *command;    // the command being run, set by the dispatcher
    std::uint32_t flags;    // ARG_MORE_COMMANDS
    std::uint32_t bufferSize;   // ARG_BUFFER_SIZE
    std::uint32_t wordLimit;    // ARG_WORD_LIMIT
    char **words;           // ARG_WORD_LIMIT + 1 slots, null-terminated
    char *line;             // lineRoom bytes (at most bufferSize are ever used)
    char *storage;          // storageRoom bytes (likewise)
    // The cursor module's own: the bytes line and storage have so far and
    // the slots of words (0: the full size). A cursor starts small, since
    // most command lines are short and files nested several deep would
    // otherwise each touch fresh pages for buffers they hardly use.
    std::uint32_t lineRoom;
    std::uint32_t storageRoom;
    std::uint32_t wordRoom;
};

// Frame flag bit: the frame's cursor slot is in use.
constexpr std::uint32_t ARG_FRAME_CURSOR_IN_USE = 0x1;

// What the cursor borrows from the runner above it: the frames (a cursor
// slot and a flags word each), the depth, the script-mode word, the
// dispatcher and the tokenizer. Unlinked, the cursor has frames of its own
// and command texts run nothing, so it can be tested alone.
struct ArgRunnerLink {
    int frameCount;                              // frames in the array
    int *depth;                                  // the depth counter (envDepth)
    std::uint32_t *scriptMode;                   // envScriptMode
    WordCursor **(*cursorSlot)(int frame);       // the cursor slot of a frame
    std::uint32_t *(*frameFlags)(int frame);     // the flags word of a frame
    int (*dispatch)(int context, WordCursor *cursor, int mode);   // envDispatch
    int (*tokenize)(WordCursor *cursor);         // envTokenize: splits the next command
    // The cursor slots as an array: the slot of frame i lies i * slotStride
    // bytes behind firstSlot (what cursorSlot gives), so that a handler
    // finds the current cursor, and a command text its frame, without a
    // call. Null: through cursorSlot.
    WordCursor **firstSlot = nullptr;
    std::size_t slotStride = 0;
    // The frames' flags words likewise (what frameFlags gives), or null.
    std::uint32_t *firstFlags = nullptr;
    // Lays the words of a command text straight into a cursor when the
    // text needs no scan (envTakePlainCommand); false: the text is loaded
    // and tokenized. Null: every text is tokenized.
    bool (*takePlain)(WordCursor *cursor, const char *text) = nullptr;
};

// Copies link in (null, or one without frames: back to the cursor's own
// frames). Slots and depth are used as they are.
void argLinkRunner(const ArgRunnerLink *link);

// The current depth and the script-mode word, through the link.
int argDepth();
std::uint32_t argScriptMode();
void argSetScriptMode(std::uint32_t mode);

// Allocates a cursor, puts it into the slot of the frame at the depth
// (raising the depth first when that slot is in use), marks the slot in use
// and loads text. Returns the cursor, or null after an MSG_ERROR message when
// the frame array has no frame left, the record cannot be allocated, or the
// text does not fit the line buffer; nothing is changed then. Running out
// of memory for a full-size buffer stops the program. A kept cursor is
// reused without allocating.
WordCursor *argCursorOpen(const char *text);

// Loads text into the cursor: positions at the starts, flags 0, no command
// name. Returns 0, or -1 when text (null: empty) does not fit the line
// buffer, which then holds the empty text.
int argCursorLoad(WordCursor *cursor, const char *text);

// The bytes the word storage has now, and the slots of the word array. A
// cursor may start with less than its limits and gives itself more as a
// text needs it (argScanWithRoom, argLineHolds, argAppendWord).
inline std::size_t argStorageRoom(const WordCursor *cursor) {
    return cursor->storageRoom ? cursor->storageRoom : cursor->bufferSize;
}
inline std::size_t argWordRoom(const WordCursor *cursor) {
    return cursor->wordRoom ? cursor->wordRoom : static_cast<std::size_t>(cursor->wordLimit) + 1;
}
// The bytes the line buffer has now.
inline std::size_t argLineRoom(const WordCursor *cursor) {
    return cursor->lineRoom ? cursor->lineRoom : cursor->bufferSize;
}

// What a scan of one command returns when the word storage ran full before
// the command's end (nothing has been reported).
constexpr int ARG_SCAN_NO_ROOM = -2;

// Runs scan (one command from the read position) until it fits: a scan that
// answers ARG_SCAN_NO_ROOM while the storage is below its limit is run again
// from the same start on more room. Returns what the last scan returned;
// ARG_SCAN_NO_ROOM only when even the full storage was too small.
int argScanWithRoom(WordCursor *cursor, int (*scan)(WordCursor *cursor));

// The second half of argScanWithRoom, for a caller that has run the first
// scan itself: scan has just answered ARG_SCAN_NO_ROOM for the command that
// starts start bytes into the line. With the storage below its limit it
// gets its full size and scan runs again from there; returns what that run
// returns, or ARG_SCAN_NO_ROOM when the storage was full-size already.
int argRescanWithRoom(WordCursor *cursor, int (*scan)(WordCursor *cursor), std::ptrdiff_t start);

// Makes the line hold at least bytes bytes, its text kept; the line may move
// (pointers into it must be taken anew). False, with nothing changed, when
// bytes is beyond bufferSize. Running out of memory stops the program.
bool argLineHolds(WordCursor *cursor, std::size_t bytes);

// Puts word into the next slot of the word array (count grows by one). The
// caller keeps count below wordLimit; the array gets more slots as needed.
// Inline, since the tokenizer stores every word through it; the array grows
// out of line.
void argGrowWordArray(WordCursor *cursor);
inline void argAppendWord(WordCursor *cursor, char *word) {
    // The slot after the word must stay for the closing null.
    if (static_cast<std::size_t>(cursor->count) + 2 > argWordRoom(cursor)) argGrowWordArray(cursor);
    cursor->words[cursor->count++] = word;
}

// Reads one line of file into the cursor's line as fgets into a buffer of
// size bytes (at most bufferSize) would. False at the end of the file.
bool argReadLine(WordCursor *cursor, int size, std::FILE *file);
// The same line, read through reader's block. Most lines wait whole in
// the block, their end within what the read may take and what the line
// holds: cut out here, inline, such a line is what the general read
// (argReadLineFromBlock) gives, without its marking and calls.
bool argReadLineFromBlock(WordCursor *cursor, int size, LineReader *reader);
inline bool argReadLine(WordCursor *cursor, int size, LineReader *reader) {
    if (size > static_cast<int>(cursor->bufferSize)) size = static_cast<int>(cursor->bufferSize);
    if (size > 1) {
        const std::size_t room = argLineRoom(cursor);
        const std::size_t most =
            (room < static_cast<std::size_t>(size) ? room : static_cast<std::size_t>(size)) - 1;
        if (lineReaderTakeWaiting(reader, cursor->line, most)) return true;
    }
    return argReadLineFromBlock(cursor, size, reader);
}

// Releases the cursor of the frame at the depth if that slot is in use (a
// few released cursors are kept and serve the next opens without any
// allocation), clears the slot and lowers the depth when above 0; otherwise
// nothing.
void argCursorRelease();

// The current frame's cursor, or null.
WordCursor *argCurrentCursor();

// Splits text into its commands on a cursor of its own and dispatches each,
// handing context to the first. 0, or -1 after a tokenizer error or when no
// cursor could be opened; null and "" are 0 straight away.
int argRunText(int context, const char *text);

// What the dispatcher set as the current cursor's command (may be null);
// "" when no cursor is current.
const char *argCommand();

// Words left, 0 without a current cursor.
int argCount();

// Takes the next word. With out given, copies the word into it (at most
// outSize - 1 characters, then a NUL) and returns out; otherwise returns the
// word itself (valid until the cursor is loaded again). Null when no word is
// left.
const char *argNext(char *out = nullptr, std::size_t outSize = 0);

// Takes all remaining words: returns their null-terminated list and stores
// their number in *countOut (when given); null and 0 when none is left.
char **argTakeAll(int *countOut);

// n > 0: skips n words (not past the end); n < 0: gives -n taken words back;
// n = 0: skips all remaining words.
void argSkip(int n);

// Finds the next option word of words (count of them) from *index on: see
// the implementation for the rules. Returns the option's number in table, or
// -1 at the end of the list, which is then compacted (*count updated).
int argGetOption(int *count, char **words, const char *const *table, char **value,
                 int *index);

// Frees every cursor of the cursor's own frames and every kept one, unlinks
// the runner and resets the depth of the own frames to 0.
void argResetForTests();

}  // namespace vexmks

#endif
