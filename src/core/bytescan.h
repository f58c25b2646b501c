// bytescan.h - tests on a machine word of text at once: the scanners of the
// start-up read thousands of short lines, and a test of every byte in turn
// costs several instructions a byte where a word's worth costs a few in all.
#ifndef VEXMKS_CORE_BYTESCAN_H
#define VEXMKS_CORE_BYTESCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexmks {

// The bytes of a chunk lie in memory order from its low end, which the
// position of a marked byte depends on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "chunk scans assume little-endian bytes");

using ByteChunk = std::uintptr_t;
constexpr std::size_t kChunkBytes = sizeof(ByteChunk);
constexpr ByteChunk kChunkOnes = ~static_cast<ByteChunk>(0) / 0xFF;
constexpr ByteChunk kChunkHighs = kChunkOnes * 0x80;

// Unaligned reads and writes of a whole chunk; the caller sees to the bounds.
inline ByteChunk chunkLoad(const char *p) {
    ByteChunk x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

inline void chunkStore(char *p, ByteChunk x) {
    std::memcpy(p, &x, sizeof x);
}

// Marks (the high bit of the byte) the bytes below n, for n up to 0x80.
// Bytes of 0x80 and above are never marked. The lowest mark is exact; a
// mark above a marked byte may be false (the borrow of the subtraction).
inline ByteChunk chunkBytesBelow(ByteChunk x, unsigned n) {
    return (x - kChunkOnes * n) & ~x & kChunkHighs;
}

// Marks the bytes equal to c, with the same guarantee: the lowest is exact.
inline ByteChunk chunkBytesEqual(ByteChunk x, unsigned char c) {
    return chunkBytesBelow(x ^ (kChunkOnes * c), 1);
}

// Marks the bytes of x from first to last (both below 0x80), for a word of
// any width. The test runs on the low seven bits, so no carry crosses a
// byte, and a byte of 0x80 and above is never marked; every mark is exact.
template <typename Word>
constexpr Word wordBytesIn(Word x, unsigned first, unsigned last) {
    constexpr Word ones = static_cast<Word>(~Word{0} / 0xFF);
    constexpr Word highs = ones * 0x80;
    const Word low = x & ~highs;
    const Word fromFirst = low + ones * (0x80 - first);     // high bit: at least first
    const Word pastLast = low + ones * (0x80 - last - 1);   // high bit: above last
    return fromFirst & ~pastLast & ~x & highs;
}
static_assert(wordBytesIn<std::uint64_t>(0x7A7B60E1417A0061ull, 'a', 'z') == 0x8000000000800080ull, "");
static_assert(wordBytesIn<std::uint64_t>(0x2D2E2F303A3B2C61ull, '.', ':') == 0x0080808080000000ull, "");
static_assert(wordBytesIn<std::uint32_t>(0x5A5B40C1u, 'A', 'Z') == 0x80000000u, "");

// The chunk with its ASCII capitals lowered, or its small letters raised,
// every other byte as it is (0x80 >> 2 is the case bit).
inline ByteChunk chunkLowerAscii(ByteChunk x) {
    return x | (wordBytesIn(x, 'A', 'Z') >> 2);
}

inline ByteChunk chunkRaiseAscii(ByteChunk x) {
    return x & ~(wordBytesIn(x, 'a', 'z') >> 2);
}

// The position of the lowest marked byte; marks must not be 0.
inline std::size_t chunkFirstMarked(ByteChunk marks) {
    if (sizeof(ByteChunk) == sizeof(unsigned long long))
        return static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
    return static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(marks))) / 8;
}

}  // namespace vexmks

#endif
