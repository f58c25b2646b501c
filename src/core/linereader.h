// linereader.h - lines of a stream read through a block buffer of the
// caller's, each as fgets would give it.
#ifndef VEXMKS_CORE_LINEREADER_H
#define VEXMKS_CORE_LINEREADER_H

#include <cstddef>
#include <cstdio>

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

}  // namespace vexmks

#endif
