// text.h - bounded copies of texts into fixed buffers, and the blank test
// that every scanner of the library shares.
#ifndef VEXMKS_CORE_TEXT_H
#define VEXMKS_CORE_TEXT_H

#include <cstddef>

namespace vexmks {

// Copies text (null counts as "") into out, a buffer of size bytes, cut to
// fit and always terminated. True when nothing was cut; false also when out
// is null or size is 0 (then nothing is written).
bool textCopy(char *out, std::size_t size, const char *text);

// Appends text to the text already in out (size bytes), cut to fit. True
// when nothing was cut.
bool textAppend(char *out, std::size_t size, const char *text);

// The blanks of the C locale's isspace, locale-free: ' ' and the control
// characters from '\t' to '\r' (\t \n \v \f \r).
inline bool textIsBlank(int c) {
    return c == ' ' || static_cast<unsigned>(c - '\t') <= static_cast<unsigned>('\r' - '\t');
}

}  // namespace vexmks

#endif
