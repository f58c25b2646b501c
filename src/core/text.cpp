// Bounded copies of texts into fixed buffers.
#include "core/text.h"

#include <cstring>

namespace vexmks {

bool textCopy(char *out, std::size_t size, const char *text) {
    if (!out || size == 0) return false;
    if (!text) text = "";
    std::size_t n = std::strlen(text);
    bool fits = n < size;
    if (!fits) n = size - 1;
    std::memmove(out, text, n);
    out[n] = '\0';
    return fits;
}

bool textAppend(char *out, std::size_t size, const char *text) {
    if (!out) return false;
    std::size_t used = strnlen(out, size);
    if (used >= size) return false;
    return textCopy(out + used, size - used, text);
}

}  // namespace vexmks
