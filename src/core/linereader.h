// linereader.h - lines of a stream read through a block buffer of the
// caller's, each as fgets would give it.
#ifndef VEXMKS_CORE_LINEREADER_H
#define VEXMKS_CORE_LINEREADER_H

#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bytescan.h"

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
// 0, with nothing taken from the block, for any other line. Either way
// the bytes of out up to most may change behind what it returns.
//
// Lines are short and every line of every file comes this way: the line
// is copied a block at a time while each block is searched for the line
// end, one pass where a search and then a copy took two calls. A block is
// read only where the waiting bytes hold it whole and written only where
// out has room for it; the bytes short of a block go the plain way.
#if defined(__SSE2__)
constexpr std::size_t kLineReaderBlock = 16;
inline std::size_t lineReaderCopyBlock(const char *from, char *to) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
    const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    return marks ? static_cast<std::size_t>(__builtin_ctz(marks)) + 1 : 0;
}
#else
constexpr std::size_t kLineReaderBlock = kChunkBytes;
inline std::size_t lineReaderCopyBlock(const char *from, char *to) {
    const ByteChunk x = chunkLoad(from);
    chunkStore(to, x);
    const ByteChunk marks = chunkBytesEqual(x, '\n');   // the lowest mark is exact
    return marks ? chunkFirstMarked(marks) + 1 : 0;
}
#endif

inline std::size_t lineReaderTakeWaiting(LineReader *reader, char *out, std::size_t most) {
    std::size_t look = reader->end - reader->next;
    if (look > most) look = most;
    const char *from = reader->block + reader->next;
    std::size_t length = 0;
    std::size_t at = 0;
    for (; look - at >= kLineReaderBlock; at += kLineReaderBlock) {
        if (const std::size_t end = lineReaderCopyBlock(from + at, out + at)) {
            length = at + end;
            break;
        }
    }
    if (!length) {
        const void *newline = look > at ? std::memchr(from + at, '\n', look - at) : nullptr;
        if (!newline) return 0;
        length = static_cast<std::size_t>(static_cast<const char *>(newline) - from) + 1;
        std::memcpy(out + at, from + at, length - at);
    }
    out[length] = '\0';
    reader->next += length;
    return length;
}

}  // namespace vexmks

#endif
