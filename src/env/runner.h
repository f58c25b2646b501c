// runner.h - runs environment and script files line by line: the nesting
// frames, the script-mode word, and the dispatcher that hands each command
// to its handler in a command table.
#ifndef VEXMKS_ENV_RUNNER_H
#define VEXMKS_ENV_RUNNER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vexmks {

struct WordCursor;
struct KeyTable;
struct LineReader;

// A file is refused when the depth is already at this level, so files take
// the frames 0 ... ENV_MAX_FILE_DEPTH.
constexpr int ENV_MAX_FILE_DEPTH = 32;
// Frames in the array: the file frames and room above the deepest file for
// the command texts (ifvar, ifnvar) that its commands start. Opening a
// cursor beyond the last frame is refused by the cursor module.
constexpr int ENV_FRAME_COUNT = 64;

// The longest physical line read at once; longer lines come in pieces.
constexpr int ENV_LINE_MAX = 8191;

// Frame flag bits.
constexpr std::uint32_t ENV_FRAME_CURSOR_IN_USE = 0x1;   // a command text or file runs on the cursor
constexpr std::uint32_t ENV_FRAME_FILE = 0x4;            // the frame holds a running file

// One level of nesting.
struct EnvFrame {
    char *name;              // heap copy of the file's path; null without a file
    std::FILE *file;         // the open file, or null
    WordCursor *cursor;      // the cursor slot
    std::uint32_t flags;     // ENV_FRAME_*
    std::int32_t line;       // lines read so far (the current line's number)
    std::uint32_t savedMode; // envScriptMode saved when a file is started from here
    LineReader *reader;      // reads file through a block of its own; null: fgets on file
};

// Bits of the script-mode word (set and cleared by the scriptmode command).
enum : std::uint32_t {
    ENV_MODE_FLUSH = 0x4,
    ENV_MODE_CONTINUE = 0x10,
    ENV_MODE_STEP = 0x20,
    ENV_MODE_ECHO = 0x40,
    ENV_MODE_INVISIBLE = 0x80,
    ENV_MODE_BEEP = 0x400,
    ENV_MODE_NOINFO = 0x10000,
    ENV_MODE_WARNERRORS = 0x20000,
    ENV_MODE_SOURCING = 0x40000   // set while envSourceFile runs a file
};

// A handler reads its arguments with argNext and friends. Its result (0, or
// -1 after a reported misuse) is for direct callers; dispatching drops it.
using CommandHandler = int (*)();

// One command: a lower-case name (several words are separated by single
// spaces), its handler and a data word, and the number of words it takes
// (maxWords 0: any number). With fewer or more, the dispatcher reports
// countMessage (when there is one) at MSG_ERROR instead of running the
// handler. A table ends with a null name.
struct CommandEntry {
    const char *name;
    CommandHandler handler;
    std::intptr_t data;
    int minWords = 0;
    int maxWords = 0;
    const char *countMessage = nullptr;
};

// Index states of a command table.
enum : int {
    CMD_INDEX_NOT_BUILT = 0,
    CMD_INDEX_EMPTY = 1,
    CMD_INDEX_BUILT = 2
};

// A command table. entries is walked with the stride entrySize, so entries
// may be records larger than CommandEntry that begin with one. The index is
// a keyed table built on first lookup, which also counts entryCount and
// nameWords.
struct CommandTable {
    const CommandEntry *entries;
    std::size_t entrySize;
    KeyTable *index;
    int indexState;
    int entryCount;
    int nameWords;   // the most words any entry's name has (spaces + 1)
    int nameLength;  // the most characters any entry's name has
};

// The most words a command name is matched over.
constexpr int CMD_MAX_NAME_WORDS = 7;

// The frame at depth, or null outside the frame array.
EnvFrame *envFrame(int depth);

// The current depth (0 at start).
int envDepth();

// The process-wide script-mode word.
std::uint32_t envScriptMode();
void envSetScriptMode(std::uint32_t mode);

// Runs the file at path on a frame of its own. -1: refused at
// ENV_MAX_FILE_DEPTH, not openable, or a parse error (which ends the run);
// 1: the last command was unknown; else 0. envScriptMode() is restored.
int envRunFile(const char *path);

// The line loop over one frame's file. Returns as envRunFile; a frame
// without a cursor or a file returns 0.
int envRunLines(EnvFrame *frame);

// The file that commands at the current depth belong to: the current
// frame's, else (for a command text run from a file) the one below; null
// when neither has one.
std::FILE *envCurrentFile();

// Moves the stream of envCurrentFile() back to its start (repeat, again) or
// to its end (return), with whatever its frame has read ahead dropped.
// Nothing without a current file.
void envRewindCurrentFile();
void envSkipRestOfCurrentFile();

// Finds the cursor's command (envLookupCommand), takes its name words off
// the cursor, checks the entry's word limits and runs the handler. 1 for an
// unknown command, else 0 (also for a null cursor). context and mode are
// carried for callers and not read.
int envDispatch(int context, WordCursor *cursor, int mode);

// Looks up words (null-terminated, count of them usable) in table: the
// longest case-insensitive match over up to CMD_MAX_NAME_WORDS words joined
// with single spaces, a leading "_" of the first word ignored. Returns the
// entry and stores the number of matched words in *matched, or null.
const CommandEntry *envLookupCommand(CommandTable *table, char *const *words, int count,
                                     int *matched);

// Makes table the dispatcher's table (null: the built-in commands, which is
// also the default).
void envSetCommandTable(CommandTable *table);

// Prepares the command language for a run: the built-in command table for
// the dispatcher, all frames cleared, the depth 0, and the word cursor
// linked to these frames. Start-up calls it before the first file; the
// runner's entry points link the cursor on their own when needed.
void envRunnerSetup();

// Frees the index of table and marks it not built.
void envCommandTableReset(CommandTable *table);

// Closes every file and frees every cursor and name still held by a frame,
// resets the depth and the script-mode word, and relinks the cursor.
void envRunnerResetForTests();

}  // namespace vexmks

#endif
