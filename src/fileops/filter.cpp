// filter.cpp - building a file type's file-dialog filter pair.
#include "fileops/filter.h"

#include "fileops/catalogue.h"

#include <cstring>

namespace vexmks {

namespace {

// The type's pair may use this much, so that the catch-all pair still fits.
constexpr std::size_t kPairLimit = kFopsFilterSize - 1 - sizeof("All Files (*.*)|*.*|") + 1;

struct Alternates {
    // Holds the text that the piece pointers refer to, so a copied struct would still point into
    // the original.
    char work[kFopsFilterSize];
    const char *piece[kFopsFilterMaxAlternates];
    // Alone in having an initial value: with no EXTALT it stays 0, and the other two members are
    // never read.
    int count = 0;
};

// Cuts a copy of extAlt at every ';'; each piece, empty ones included, is one
// alternate.
void splitAlternates(const char *extAlt, Alternates *alt) {
    std::size_t len = std::strlen(extAlt);
    // The cut loses nothing visible: each piece is written twice, so one reaching this far is
    // already over the pair limit.
    if (len >= sizeof alt->work) len = sizeof alt->work - 1;
    std::memcpy(alt->work, extAlt, len);
    alt->work[len] = '\0';
    char *p = alt->work;
    // "H;;CPP" gives "H", "" and "CPP". At the maximum count the last piece is already terminated
    // and the rest is ignored.
    while (alt->count < kFopsFilterMaxAlternates) {
        alt->piece[alt->count++] = p;
        char *semi = std::strchr(p, ';');
        if (!semi) break;
        *semi = '\0';
        p = semi + 1;
    }
}

// Appends text; the caller has checked that everything fits.
char *put(char *at, const char *text, std::size_t len) {
    std::memcpy(at, text, len);
    // Returns the new end without writing a NUL; the caller terminates the finished pair.
    return at + len;
}

char *put(char *at, const char *text) {
    return put(at, text, std::strlen(text));
}

}  // namespace

char *fopsFilterString(const FopsEntry *entry, char *buffer) {
    buffer[0] = '\0';
    if (!entry || !entry->msg) return nullptr;
    std::size_t msgLen = std::strlen(entry->msg);

    if (!entry->ext) {
        const std::size_t fixed = std::strlen("|*.*|");
        // The five fixed characters leave at most 998 of the 1003 for the description.
        if (msgLen + fixed > kPairLimit) msgLen = kPairLimit - fixed;
        char *at = put(buffer, entry->msg, msgLen);
        at = put(at, "|*.*|");
        *at = '\0';
        return buffer;
    }

    Alternates alt;
    if (entry->extAlt && *entry->extAlt) splitAlternates(entry->extAlt, &alt);
    const std::size_t extLen = std::strlen(entry->ext);
    // " (*." EXT ... ")|*." EXT ... "|"
    const std::size_t fixed = 4 + extLen + 4 + extLen + 1;
    // An extension of 497 characters just fits (9 + 2 * 497 = 1003). Beyond that the subtractions
    // below would wrap around.
    if (fixed > kPairLimit) return nullptr;
    std::size_t altLen = 0;
    int shown = 0;
    while (shown < alt.count) {
        // "H" costs 8 and an empty piece 6.
        std::size_t more = 2 * (3 + std::strlen(alt.piece[shown]));   // ";*." twice
        if (fixed + altLen + more > kPairLimit) break;
        altLen += more;
        ++shown;
    }
    // Cannot go below zero, since the loop kept fixed + altLen within the limit, but the
    // description may shrink to nothing.
    if (msgLen + fixed + altLen > kPairLimit) msgLen = kPairLimit - fixed - altLen;

    char *at = put(buffer, entry->msg, msgLen);
    at = put(at, " (*.");
    at = put(at, entry->ext, extLen);
    for (int i = 0; i < shown; ++i) {
        at = put(at, ";*.");
        at = put(at, alt.piece[i]);
    }
    at = put(at, ")|*.");
    at = put(at, entry->ext, extLen);
    // Must repeat the same pieces as the shown list, because altLen counted each twice.
    for (int i = 0; i < shown; ++i) {
        at = put(at, ";*.");
        at = put(at, alt.piece[i]);
    }
    at = put(at, "|");
    *at = '\0';
    return buffer;
}

char *fopsFilterAppend(char *buffer, const char *pair) {
    if (!pair) return buffer;
    std::size_t len = std::strlen(buffer), add = std::strlen(pair);
    // Strictly less keeps a byte for the NUL, which add + 1 copies along.
    if (len + add < kFopsFilterSize) std::memcpy(buffer + len, pair, add + 1);
    return buffer;
}

}  // namespace vexmks
