// linereader.h - lines of a stream read through a block buffer of the
// caller's, each as fgets would give it.
#ifndef VEXMKS_CORE_LINEREADER_H
#define VEXMKS_CORE_LINEREADER_H

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vexmks {

// The stream is read a block at a time (fread, so a text-mode stream still
// translates its line ends) and lines are cut from the block. Whoever moves
// the stream's position must call lineReaderDrop, since the bytes already
// in the block belong to the old position.
struct LineReader {
    std::FILE *file;
    char *block;
    std::size_t blockSize;
    std::size_t next;   // the first byte of the block not yet handed out
    std::size_t end;    // one past the last byte read into the block
    bool drained;       // the stream gave nothing more (its end or an error)
};

// Reads file through block (blockSize bytes, at least 1). The reader takes
// over from wherever the stream stands.
void lineReaderInit(LineReader *reader, std::FILE *file, char *block, std::size_t blockSize);

// Forgets the bytes waiting in the block and any end seen: the next read
// starts at the stream's position.
void lineReaderDrop(LineReader *reader);

// As std::fgets(out, size, file) on the reader's stream: up to size - 1
// bytes, through the first '\n', NUL bytes copied like any other, then a
// terminator. Null with out untouched when nothing is left (or size < 1).
char *lineReaderGets(LineReader *reader, char *out, int size);

// The next line when it waits whole in the block with its end within the
// first most bytes: copied into out (room for most + 1 bytes) with its
// terminator, as lineReaderGets would give it, and its length returned.
// 0, with nothing taken, for any other line.
inline std::size_t lineReaderTakeWaiting(LineReader *reader, char *out, std::size_t most) {
    std::size_t look = reader->end - reader->next;
    if (look > most) look = most;
    const char *from = reader->block + reader->next;
    const void *newline = look ? std::memchr(from, '\n', look) : nullptr;
    if (!newline) return 0;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char *>(newline) - from) + 1;
    std::memcpy(out, from, length);
    out[length] = '\0';
    reader->next += length;
    return length;
}

}  // namespace vexmks

#endif
