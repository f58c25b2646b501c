// linereader.cpp - fgets over a block buffer of the caller's. A start-up
// reads thousands of short lines; one fread per block and a search for the
// line end within it cost a fraction of a library call per line.
#include "core/linereader.h"

#include <cstring>

namespace vexmks {

void lineReaderInit(LineReader *reader, std::FILE *file, char *block, std::size_t blockSize) {
    reader->file = file;
    reader->block = block;
    reader->blockSize = blockSize;
    lineReaderDrop(reader);
}

void lineReaderDrop(LineReader *reader) {
    reader->next = 0;
    reader->end = 0;
    reader->drained = false;
}

namespace {

// Fills the block anew; false when the stream has nothing more.
bool refill(LineReader *reader) {
    if (reader->drained) return false;
    std::size_t got = std::fread(reader->block, 1, reader->blockSize, reader->file);
    reader->next = 0;
    reader->end = got;
    if (got == 0) reader->drained = true;
    return got != 0;
}

}  // namespace

char *lineReaderGets(LineReader *reader, char *out, int size) {
    if (size < 1) return nullptr;
    const std::size_t want = static_cast<std::size_t>(size) - 1;
    std::size_t copied = 0;
    while (copied < want) {
        if (reader->next == reader->end && !refill(reader)) break;
        std::size_t take = reader->end - reader->next;
        if (take > want - copied) take = want - copied;
        const char *from = reader->block + reader->next;
        const void *newline = std::memchr(from, '\n', take);
        if (newline) take = static_cast<std::size_t>(static_cast<const char *>(newline) - from) + 1;
        std::memcpy(out + copied, from, take);
        copied += take;
        reader->next += take;
        if (newline) break;
    }
    // A buffer of one byte takes the terminator alone, as fgets gives it.
    if (copied == 0 && want > 0) return nullptr;
    out[copied] = '\0';
    return out;
}

}  // namespace vexmks
