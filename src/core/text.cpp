// Bounded copies of texts into fixed buffers, and trimming.
#include "core/text.h"

#include <cstring>

namespace vexmks {

bool textCopy(char *out, std::size_t size, const char *text) {
    if (!out || size == 0) return false;
    if (!text) text = "";
    std::size_t n = std::strlen(text);
    bool fits = n < size;
    // With size 5 and "abcdefg", n drops from 7 to 4, so "abcd" is kept and the terminator lands
    // in out[4], the last byte.
    if (!fits) n = size - 1;
    // memmove lets text overlap out, as when a buffer's own tail is moved to its front.
    std::memmove(out, text, n);
    out[n] = '\0';
    return fits;
}

bool textAppend(char *out, std::size_t size, const char *text) {
    if (!out) return false;
    // The bounded search yields size when out holds no terminator, and the append is then refused
    // without writing.
    std::size_t used = strnlen(out, size);
    if (used >= size) return false;
    return textCopy(out + used, size - used, text);
}

bool textFormat(char *out, std::size_t size, const char *format, const char *first,
                const char *second) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (!format) return true;
    const char *args[2] = {first ? first : "", second ? second : ""};
    int next = 0;
    std::size_t n = 0;
    auto put = [&](const char *text, std::size_t length) {
        // One byte stays reserved for the terminator; n never exceeds size - 1, so the subtraction
        // cannot wrap.
        std::size_t room = size - 1 - n;
        bool fits = length <= room;
        if (!fits) length = room;
        std::memcpy(out + n, text, length);
        n += length;
        return fits;
    };
    bool fits = true;
    for (const char *p = format; *p && fits;) {
        const char *mark = std::strstr(p, "%s");
        // Once both arguments are used, a further "%s" is copied literally with the rest of the
        // format.
        if (!mark || next == 2) {
            fits = put(p, std::strlen(p));
            break;
        }
        // A cut in the literal part short-circuits the argument, so nothing is written after a
        // cut.
        fits = put(p, static_cast<std::size_t>(mark - p)) &&
               put(args[next], std::strlen(args[next]));
        ++next;
        p = mark + 2;
    }
    out[n] = '\0';
    return fits;
}

char *strTrim(char *text) {
    if (!text || !*text) return text;
    char *first = text;
    while (*first == ' ') ++first;
    if (!*first) {
        text[0] = '\0';
        return text;
    }
    // The end is cut before line feeds are dropped, so blanks before a
    // final line feed stay.
    char *end = first + std::strlen(first);
    while (end > first && end[-1] == ' ') --end;
    // Compacting in place works because out never gets ahead of s: " a\n b " becomes "a b".
    char *out = text;
    for (char *s = first; s < end; ++s) {
        if (*s != '\n') *out++ = *s;
    }
    *out = '\0';
    return text;
}

}  // namespace vexmks
