// text.h - bounded copies of texts into fixed buffers, trimming, and the blank test
// that every scanner of the library shares.
#ifndef VEXMKS_CORE_TEXT_H
#define VEXMKS_CORE_TEXT_H

#include <cstddef>
#include <cstring>

namespace vexmks {

// Copies text (null counts as "") into out, a buffer of size bytes, cut to
// fit and always terminated. True when nothing was cut; false also when out
// is null or size is 0 (then nothing is written).
bool textCopy(char *out, std::size_t size, const char *text);

// Appends text to the text already in out (size bytes), cut to fit. True
// when nothing was cut.
bool textAppend(char *out, std::size_t size, const char *text);

// Writes format into out (size bytes) as snprintf would with text
// arguments: each "%s" in turn takes first, then second (null counts as ""),
// every other character stays; the result is cut to fit and terminated.
// True when nothing was cut. For the library's own fixed message formats,
// which need nothing but "%s".
bool textFormat(char *out, std::size_t size, const char *format, const char *first,
                const char *second = nullptr);

// Trims spaces (only ' ', not tabs) at both ends in place and drops every
// line feed. Null or empty text is returned unchanged. Returns text.
char *strTrim(char *text);

// The blanks of the C locale's isspace, locale-free: ' ' and the control
// characters from '\t' to '\r' (\t \n \v \f \r).
constexpr bool textIsBlank(int c) {
    return c == ' ' || static_cast<unsigned>(c - '\t') <= static_cast<unsigned>('\r' - '\t');
}

// ASCII capitals lowered, every other byte as it is; by table, since the
// variable store lowers every name it looks up or sets.
struct TextLowerTable {
    char lower[256];
    constexpr TextLowerTable() : lower() {
        for (int c = 0; c < 256; ++c)
            lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
};
inline constexpr TextLowerTable kTextLower;

inline char textLowerAscii(char c) {
    return kTextLower.lower[static_cast<unsigned char>(c)];
}

// The first c in text, or its terminator when there is none: one pass
// where a search that misses would be followed by a measuring.
inline const char *textFindOrEnd(const char *text, char c) {
#if defined(__GLIBC__)
    return ::strchrnul(text, c);
#else
    const char *at = std::strchr(text, c);
    return at ? at : text + std::strlen(text);
#endif
}

}  // namespace vexmks

#endif
