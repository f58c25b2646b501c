// store.cpp - the variable store: one keyed table of EnvVar records under
// lowered names, with read-only marks, change hooks and the environment
// error code.
#include "env/store.h"

#include <cstdio>
#include <cstring>

#include "core/keytable.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/text.h"
#include "env/observe.h"

namespace vexmks {

namespace {

// Record blocks are cut from chunks in size classes of kPoolGrain bytes
// (header included) up to kPoolClasses of them; a larger block comes from
// the heap alone.
constexpr std::size_t kPoolGrain = 16;
constexpr std::size_t kPoolClasses = 16;
constexpr std::size_t kPoolChunkSize = 8192;
constexpr std::size_t kBlockHeader = sizeof(std::size_t);
constexpr std::size_t kHeapBlock = 0;

struct PoolFree {
    PoolFree *next;
};

// A chunk's header, kept to the grain so the blocks behind it stay aligned.
struct alignas(kPoolGrain) PoolChunk {
    PoolChunk *previous;
};

struct RecordPool {
    PoolChunk *chunks = nullptr;           // newest first
    char *next = nullptr;                  // the unused part of the newest chunk
    char *end = nullptr;
    PoolFree *free[kPoolClasses] = {};     // given-back blocks by class
};

// A name just expanded, as it was written, with its record: the same few
// variables are expanded line after line (an installation folder in every
// path), and a name compared byte by byte costs less than lowering and
// hashing it again. Forgotten whenever any record is released or replaced.
// Other reads (a test whether a variable is set, mostly of a different
// name each time) neither use nor fill it.
struct ReadMemo {
    char name[32];   // "" when unused
    std::size_t length;
    EnvVar *var;
};

constexpr unsigned kReadMemos = 4;

struct StoreState {
    KeyTable *table = nullptr;
    int error = 0;
    // The joined text of the last envGetVar of a list, overwritten by the
    // next; its block is kept while the texts fit (joinedSize bytes).
    char *joined = nullptr;
    std::size_t joinedSize = 0;
    // The shared answer of envGetWords for a one-text variable.
    const char *single[2] = {nullptr, nullptr};
    // The blocks of records and texts (see storeAlloc), freed with the store.
    RecordPool pool;
    ReadMemo reads[kReadMemos] = {};
    unsigned nextRead = 0;      // the memo a new name replaces
    bool plain = false;         // heap blocks and no read memos (tests compare the two)
};

StoreState state;

// Every block of a record or its text carries one header word in front: the
// size class it was cut for, or kHeapBlock for one taken from the heap on
// its own. storeFree reads it to know where the block goes back to.
// The steps of a set (prepareSet, poolTake, installRecord, insertRecord)
// are forced inline: every line of an environment file that sets a
// variable goes through all of them, and as calls they cost a good part of
// the work they do.
inline __attribute__((always_inline)) void *poolTake(std::size_t size) {
    RecordPool &pool = state.pool;
    const std::size_t gross = size + kBlockHeader;
    const std::size_t slot = (gross + kPoolGrain - 1) / kPoolGrain;
    if (state.plain || slot > kPoolClasses) {
        auto *block = static_cast<std::size_t *>(memAlloc(gross));
        if (!block) return nullptr;
        *block = kHeapBlock;
        return block + 1;
    }
    std::size_t *block;
    if (PoolFree *head = pool.free[slot - 1]) {
        pool.free[slot - 1] = head->next;
        block = reinterpret_cast<std::size_t *>(head);
    } else {
        const std::size_t bytes = slot * kPoolGrain;
        if (static_cast<std::size_t>(pool.end - pool.next) < bytes) {
            // The rest of the chunk, too small for this block, is not lost
            // for good: the next chunk's blocks do not need it, and it goes
            // with the store.
            auto *chunk = static_cast<PoolChunk *>(memAlloc(kPoolChunkSize));
            if (!chunk) return nullptr;
            chunk->previous = pool.chunks;
            pool.chunks = chunk;
            pool.next = reinterpret_cast<char *>(chunk) + sizeof(PoolChunk);
            pool.end = reinterpret_cast<char *>(chunk) + kPoolChunkSize;
        }
        block = reinterpret_cast<std::size_t *>(pool.next);
        pool.next += bytes;
    }
    *block = slot;
    return block + 1;
}

// A block of size bytes for a record or its text; null when out of memory
// (the heap refused a chunk or the block itself). Variables are made by
// the thousand at start-up, most of them a few dozen bytes, and kept until
// the store goes: blocks cut from shared chunks cost a fraction of a heap
// allocation each.
void *storeAlloc(std::size_t size) {
    return poolTake(size);
}

// Gives back a block from storeAlloc; null is ignored. A pooled block waits
// on the list of its size class for the next block of that size.
void storeFree(void *payload) {
    if (!payload) return;
    std::size_t *block = static_cast<std::size_t *>(payload) - 1;
    const std::size_t slot = *block;
    if (slot == kHeapBlock) {
        memFree(block);
        return;
    }
    PoolFree *entry = reinterpret_cast<PoolFree *>(block);
    entry->next = state.pool.free[slot - 1];
    state.pool.free[slot - 1] = entry;
}

// Frees every chunk (the records in them must be released already).
void poolDestroy() {
    for (PoolChunk *chunk = state.pool.chunks; chunk;) {
        PoolChunk *previous = chunk->previous;
        memFree(chunk);
        chunk = previous;
    }
    state.pool = RecordPool();
}

const char kEmpty[] = "";

const char *const kMsgReadOnlySet = "%s is read only, cannot be set";
const char *const kMsgReadOnlyUnset = "%s is set read only, cannot be unset";
const char *const kMsgNameTooLong = "%s: Variable name too long";
const char *const kMsgNoMemory = "Out of memory: variable %s not set";

// A value lost for want of memory would only show later, as a variable that
// seems never to have been set: the loss is reported at once, by name.
int noMemory(const char *name) {
    msgReport(MSG_ERROR, kMsgNoMemory, name ? name : "");
    return -1;
}

// A record's block holds the record, then the lowered name, which is the
// key of its table entry (the table keeps no copies of its own), then, for
// a one-text value set on a new record, the text: one block where the
// record, its text and the table's copy of the name took three. A list
// keeps its word array and words there too (see inlineWords).
char *recordKey(EnvVar *var) {
    return reinterpret_cast<char *>(var + 1);
}

char *inlineText(EnvVar *var) {
    char *key = recordKey(var);
    return key + std::strlen(key) + 1;
}

// Where a list set on a new record keeps its word array (pointer-aligned,
// behind the name) and, behind the array, its words: one block where the
// record, the array and each word took one apiece.
std::size_t inlineWordsOffset(std::size_t keySize) {
    const std::size_t align = alignof(char *);
    return (sizeof(EnvVar) + keySize + align - 1) / align * align;
}

char **inlineWords(EnvVar *var) {
    std::size_t keySize = std::strlen(recordKey(var)) + 1;
    return reinterpret_cast<char **>(reinterpret_cast<char *>(var) + inlineWordsOffset(keySize));
}

// Frees what a record's value holds outside the record's own block, which
// goes with the record.
void freeValue(EnvVar *var) {
    if (var->flags & ENV_LIST) {
        if (var->value.words && var->value.words != inlineWords(var)) {
            for (char **word = var->value.words; *word; ++word) storeFree(*word);
            storeFree(var->value.words);
        }
    } else if (var->value.text != inlineText(var)) {
        storeFree(var->value.text);
    }
    var->value.text = nullptr;
}

void forgetReads() {
    for (ReadMemo &memo : state.reads) memo.name[0] = '\0';
}

// The table's release operation: value, then record. Accepts null.
void releaseRecord(void *value) {
    EnvVar *var = static_cast<EnvVar *>(value);
    if (!var) return;
    forgetReads();
    if (!(var->flags & ENV_NO_VALUE)) freeValue(var);
    storeFree(var);
}

// A record for the lowered name key (keySize bytes with its terminator),
// with room for extra bytes behind it.
EnvVar *newSizedRecord(std::uint16_t flags, const char *key, std::size_t keySize,
                       std::size_t extra) {
    EnvVar *var = static_cast<EnvVar *>(storeAlloc(sizeof(EnvVar) + keySize + extra));
    if (!var) return nullptr;
    var->flags = flags;
    var->wordCount = 0;
    var->value.text = nullptr;
    var->hook = nullptr;
    std::memcpy(recordKey(var), key, keySize);
    return var;
}

EnvVar *newRecord(std::uint16_t flags, const char *key, std::size_t extra = 0) {
    return newSizedRecord(flags, key, std::strlen(key) + 1, extra);
}

// A record holding a copy of text in its own block (keySize: the key's
// bytes with its terminator).
EnvVar *newTextRecord(std::uint16_t flags, const char *key, std::size_t keySize, const char *text,
                      std::size_t length) {
    EnvVar *var = newSizedRecord(flags, key, keySize, length + 1);
    if (!var) return nullptr;
    var->value.text = recordKey(var) + keySize;   // inlineText, without measuring the name again
    std::memcpy(var->value.text, text, length + 1);
    return var;
}

// Sets the text of a plain record that no hook watches, which therefore
// stays the record of the variable: with no hook there is nothing to veto
// and no old record to keep. A text no longer than the old one is copied
// over it (it may be part of it: memmove); a longer one gets a block of its
// own. Returns -1 (the old text kept) when out of memory.
int replaceText(EnvVar *var, const char *text, std::size_t length) {
    if (std::strlen(var->value.text) >= length) {
        std::memmove(var->value.text, text, length + 1);
        return 0;
    }
    char *copy = static_cast<char *>(storeAlloc(length + 1));
    if (!copy) return -1;
    std::memcpy(copy, text, length + 1);
    freeValue(var);
    var->value.text = copy;
    return 0;
}

// The record under key, valueless records included; null when absent.
KeyEntry *findEntry(const char *key) {
    return state.table ? tblFind(key, state.table) : nullptr;
}

// Lowers name into key as envLowerName does, with the lowered key's hashes
// for the store's table (every lookup and set of a variable needs both),
// in one pass over the name.
// known is the name's length where the caller has measured it already.
constexpr std::size_t kUnmeasured = ~static_cast<std::size_t>(0);

int lowerAndHash(const char *name, char *key, KeyHash *hash, bool toFind = false,
                 std::size_t *length = nullptr, std::size_t known = kUnmeasured) {
    if (!name) {
        key[0] = '\0';
        return -1;
    }
    // Measured here, where the caller's registers are saved already: the
    // lowering itself then calls nothing.
    const std::size_t measured = known != kUnmeasured ? known : std::strlen(name);
    const bool fits =
        toFind ? tblLowerAndHashMeasuredToFind(name, measured, key, ENV_KEY_SIZE, state.table, hash)
               : tblLowerAndHashMeasured(name, measured, key, ENV_KEY_SIZE, state.table, hash);
    if (!fits) return -1;
    if (length) *length = measured;
    return 0;
}

// The memo of name (length characters), or null. Names are compared as
// blocks of known length: an installation folder's name is a few dozen
// characters, most of them shared with the other names remembered.
EnvVar *recalled(const char *name, std::size_t length) {
    for (const ReadMemo &memo : state.reads) {
        if (memo.name[0] != name[0] || !memo.name[0] || memo.length != length) continue;
        if (std::memcmp(memo.name, name, length) == 0) return memo.var;
    }
    return nullptr;
}

void remember(const char *name, std::size_t length, EnvVar *var) {
    if (length >= sizeof state.reads[0].name) return;
    ReadMemo &memo = state.reads[state.nextRead];
    state.nextRead = (state.nextRead + 1) % kReadMemos;
    std::memcpy(memo.name, name, length + 1);
    memo.length = length;
    memo.var = var;
}

// The record of a defined variable (null when absent or without a value),
// through the memos of expanded names when expanding.
// A caller that has measured the name already gives its length (known).
EnvVar *findDefined(const char *name, bool expanding = false, std::size_t known = 0);

// findDefined for a name being expanded: a remembered name costs the memo
// test and no more, without the frame of the search that lowers and hashes
// (most expansions are of the same few names).
// The memo of a name being expanded, whose length the caller has measured
// (0: not measured, no memo), or null; unset or not.
inline __attribute__((always_inline)) EnvVar *recalledExpanded(const char *name, std::size_t known) {
    return state.table && name && known && !state.plain ? recalled(name, known) : nullptr;
}

inline __attribute__((always_inline)) EnvVar *findExpanded(const char *name, std::size_t known) {
    if (EnvVar *var = recalledExpanded(name, known)) return (var->flags & ENV_NO_VALUE) ? nullptr : var;
    return findDefined(name, true, known);
}

// The words of a defined variable: a list's own, or its text as the one
// word of the store's single-word list.
const char *const *wordsOf(EnvVar *var) {
    if (var->flags & ENV_LIST) return var->value.words;
    state.single[0] = var->value.text;
    state.single[1] = nullptr;
    return state.single;
}

EnvVar *findDefined(const char *name, bool expanding, std::size_t known) {
    if (!state.table || !name) return nullptr;
    const bool memos = expanding && !state.plain;
    const std::size_t length = memos ? (known ? known : std::strlen(name)) : 0;
    EnvVar *var = memos ? recalled(name, length) : nullptr;
    if (!var) {
        char key[ENV_KEY_SIZE];
        KeyHash hash;
        if (lowerAndHash(name, key, &hash, true) != 0) return nullptr;
        KeyEntry *entry = tblFindHashed(key, hash, state.table);
        if (!entry || !entry->value) return nullptr;
        var = static_cast<EnvVar *>(entry->value);
        if (memos) remember(name, length, var);
    }
    // A record stays while a hook watches its variable, unset or not.
    return (var->flags & ENV_NO_VALUE) ? nullptr : var;
}

// Lowers name for a writing operation, hashing it too when hash is given;
// a name that does not fit the key buffer is refused with a message.
int lowerForWrite(const char *name, char *key, KeyHash *hash = nullptr,
                  std::size_t *length = nullptr, std::size_t known = kUnmeasured) {
    if ((hash ? lowerAndHash(name, key, hash, false, length, known) : envLowerName(name, key)) == 0)
        return 0;
    if (name) msgReport(MSG_ERROR, kMsgNameTooLong, name);
    return -1;
}

// Enters a new record under its key; frees it and returns -1 when out of
// memory. hash is the key's (tblHashKey), when the caller has it already.
// With absent, the caller has just searched for the key in vain (with this
// hash), and the insertion does not search again: freeSlot is what that
// search noted.
inline __attribute__((always_inline)) int insertRecord(EnvVar *fresh, KeyHash hash,
                                                      bool absent = false,
                                                      std::uint32_t freeSlot = TBL_NO_SLOT) {
    auto insert = [&]() {
        return absent ? tblInsertAbsent(recordKey(fresh), fresh, hash, state.table, freeSlot)
                      : tblInsertHashed(recordKey(fresh), fresh, hash, state.table);
    };
    if (insert()) return 0;
    // The table's entries come from the heap directly: the reserve is given
    // back before a second try, as the allocators do.
    memReleaseReserve(sizeof(KeyEntry));
    if (insert()) return 0;
    releaseRecord(fresh);
    return -1;
}

int insertRecord(EnvVar *fresh) {
    return insertRecord(fresh, tblHashKey(recordKey(fresh), state.table));
}

// Common tail of envSetVar and envSetList: the record is built, hook the
// change in or insert it. The entry's key is the name in its record, so it
// moves along with the record.
inline __attribute__((always_inline)) int installRecord(const char *key, KeyEntry *entry,
                                                       EnvVar *fresh, KeyHash hash,
                                                       std::uint32_t freeSlot) {
    if (!entry) return insertRecord(fresh, hash, true, freeSlot);   // prepareSet found none
    EnvVar *old = static_cast<EnvVar *>(entry->value);
    fresh->hook = old ? old->hook : nullptr;
    forgetReads();   // the hook reads the new record under the name
    entry->value = fresh;
    entry->key = recordKey(fresh);
    // The hook sees the new value already in place; a veto puts the old
    // record back. While it decides, the variable refuses other changes
    // (ENV_IN_HOOK): a set or unset from inside would free one of the two
    // records, or the entry, under this call.
    bool veto = false;
    if (old && fresh->hook) {
        fresh->flags |= ENV_IN_HOOK;
        veto = fresh->hook(key, 1) != 0;
        fresh->flags &= static_cast<std::uint16_t>(~ENV_IN_HOOK);
    }
    if (veto) {
        forgetReads();
        entry->value = old;
        entry->key = recordKey(old);
        releaseRecord(fresh);
    } else {
        releaseRecord(old);
    }
    return 0;
}

// Looks key up for a set, keeping its hashes, length and (for an absent
// key) the slot its probe noted for the insertion; -1 (with the message)
// when the variable is read-only.
inline __attribute__((always_inline)) int prepareSet(const char *name, char *key,
                                                    KeyEntry **entry, std::uint16_t *flags,
                                                    KeyHash *hash, std::size_t *keyLength,
                                                    std::uint32_t *freeSlot, std::size_t known) {
    if (envStoreInit() != 0) return noMemory(name);
    if (lowerForWrite(name, key, hash, keyLength, known) != 0) return -1;
    // Only an index has a slot to note; the chains are searched as ever.
    *entry = state.table->lookup ? tblFindHashedNoting(key, *hash, state.table, freeSlot)
                                 : tblFindHashed(key, *hash, state.table);
    EnvVar *old = *entry ? static_cast<EnvVar *>((*entry)->value) : nullptr;
    if (old && (old->flags & ENV_IN_HOOK)) return -1;
    if (old && (old->flags & ENV_READ_ONLY)) {
        msgReport(MSG_ERROR, kMsgReadOnlySet, name);
        return -1;
    }
    *flags = old ? static_cast<std::uint16_t>(old->flags & ENV_KEPT_FLAGS) : 0;
    return 0;
}

// Formats one listing line: prefix, name (aligned unless it begins with
// "_"), then the tail; cut to the line buffer.
void listingLine(char *line, const char *aligned, const char *plain, const char *key) {
    std::snprintf(line, ENV_LISTING_LINE_SIZE, key[0] == '_' ? plain : aligned, key);
}

void listDefined(const char *key, void *value, void *) {
    const EnvVar *var = static_cast<const EnvVar *>(value);
    if (!var || (var->flags & ENV_NO_VALUE)) return;
    char line[ENV_LISTING_LINE_SIZE];
    listingLine(line, "set  %-12s = ", "set %s = ", key);
    std::size_t used = std::strlen(line);
    if (var->flags & ENV_LIST) {
        envJoinWords(line + used, sizeof line - used, var->value.words);
    } else {
        std::snprintf(line + used, sizeof line - used, "%s", var->value.text);
    }
    msgList(MSG_LIST_ENTRY, line);
}

void listReadOnly(const char *key, void *value, void *) {
    const EnvVar *var = static_cast<const EnvVar *>(value);
    if (!var || !(var->flags & ENV_READ_ONLY)) return;
    char line[ENV_LISTING_LINE_SIZE];
    listingLine(line, "readonly  %-12s", "readonly %s", key);
    msgList(MSG_LIST_ENTRY, line);
}

}  // namespace

// The name is measured first, so that the lowering is one plain loop over a
// known length (every lookup and set of a variable runs it).
int envLowerName(const char *name, char *key) {
    key[0] = '\0';
    if (!name) return -1;
    const std::size_t length = std::strlen(name);
    if (length >= ENV_KEY_SIZE) return -1;
    for (std::size_t i = 0; i < length; ++i) key[i] = textLowerAscii(name[i]);
    key[length] = '\0';
    return 0;
}

int envStoreInit() {
    if (state.table) return 0;
    state.table = tblCreateEx(ENV_STORE_BUCKETS, releaseRecord, 0);
    if (!state.table) {
        memReleaseReserve(sizeof(KeyTable));
        state.table = tblCreateEx(ENV_STORE_BUCKETS, releaseRecord, 0);
    }
    return state.table ? 0 : -1;
}

namespace {

// installRecord over the entry of a name the store has a record of, out of
// line: sets of new names, the most common by far, pay for none of the
// registers of the hook's turn.
__attribute__((noinline)) int installOverEntry(const char *name, const char *key, KeyEntry *entry,
                                               EnvVar *fresh) {
    return installRecord(key, entry, fresh, KeyHash{}, TBL_NO_SLOT) == 0 ? 0 : noMemory(name);
}

// The tail of envSetVar for a name the store has a record of (a value, a
// read-only mark or a hook): out of line, so that a set of a new variable,
// the most common by far, pays for none of its registers.
__attribute__((noinline)) int setOverEntry(const char *name, const char *key, std::size_t keyLength,
                                           KeyEntry *entry, std::uint16_t flags, const char *text,
                                           std::size_t length) {
    EnvVar *old = static_cast<EnvVar *>(entry->value);
    if (old && !old->hook && !(old->flags & (ENV_LIST | ENV_NO_VALUE)) && old->value.text)
        return replaceText(old, text, length) == 0 ? 0 : noMemory(name);
    EnvVar *fresh = newTextRecord(flags, key, keyLength + 1, text, length);
    if (!fresh) return noMemory(name);
    return installOverEntry(name, key, entry, fresh);
}

}  // namespace

namespace {
// envSetVar, with the name's length when the caller knows it.
inline __attribute__((always_inline)) int setVar(const char *name, std::size_t known, const char *text) {
    if (EnvSetObserver watch = envSetObserver()) watch(name);
    char key[ENV_KEY_SIZE];
    KeyEntry *entry = nullptr;
    std::uint16_t flags = 0;
    KeyHash hash{};
    std::size_t keyLength = 0;
    std::uint32_t freeSlot = TBL_NO_SLOT;
    if (prepareSet(name, key, &entry, &flags, &hash, &keyLength, &freeSlot, known) != 0) return -1;
    if (!text) text = kEmpty;
    std::size_t length = std::strlen(text);
    if (entry) return setOverEntry(name, key, keyLength, entry, flags, text, length);
    EnvVar *fresh = newTextRecord(flags, key, keyLength + 1, text, length);
    if (!fresh) return noMemory(name);
    return insertRecord(fresh, hash, true, freeSlot) == 0 ? 0 : noMemory(name);
}

// envSetList, with the name's length when the caller knows it.
inline __attribute__((always_inline)) int setList(const char *name, std::size_t known, const char *const *words,
                                                  int count) {
    // wordCount is 16 bits wide; a longer list cannot be recorded.
    if (!words || count < 1 || count > 0x7FFF) return -1;
    if (EnvSetObserver watch = envSetObserver()) watch(name);
    char key[ENV_KEY_SIZE];
    KeyEntry *entry = nullptr;
    std::uint16_t flags = 0;
    KeyHash hash{};
    std::size_t keyLength = 0;
    std::uint32_t freeSlot = TBL_NO_SLOT;
    if (prepareSet(name, key, &entry, &flags, &hash, &keyLength, &freeSlot, known) != 0) return -1;
    // The array and the words go into the record's block (count is at most
    // 0x7FFF words, each of a text that exists, so the sum does not wrap).
    // The lengths of the first words are kept from the measuring for the
    // copying (lists are short; a longer one measures the rest twice).
    std::size_t keySize = keyLength + 1;
    std::size_t arrayAt = inlineWordsOffset(keySize);
    std::size_t textsAt = arrayAt + sizeof(char *) * (static_cast<std::size_t>(count) + 1);
    std::size_t size = textsAt;
    // Words split from one command lie one behind the other, each with its
    // terminator: such a run is copied in one go.
    constexpr int kKeptLengths = 16;
    std::size_t lengths[kKeptLengths];
    const char *const first = words[0] ? words[0] : kEmpty;
    bool adjoining = true;
    const char *behind = first;   // where the next word lies if the run goes on
    for (int i = 0; i < count; ++i) {
        const char *word = words[i] ? words[i] : kEmpty;
        const std::size_t length = std::strlen(word) + 1;
        if (i < kKeptLengths) lengths[i] = length;
        adjoining &= word == behind;
        behind = word + length;
        size += length;
    }
    EnvVar *fresh = newSizedRecord(static_cast<std::uint16_t>(flags | ENV_LIST), key, keySize,
                                   size - sizeof(EnvVar) - keySize);
    if (!fresh) return noMemory(name);
    // inlineWords, without measuring the name again
    char **array = reinterpret_cast<char **>(reinterpret_cast<char *>(fresh) + arrayAt);
    char *text = reinterpret_cast<char *>(fresh) + textsAt;
    if (adjoining) {
        std::memcpy(text, first, size - textsAt);
        for (int i = 0; i < count; ++i) {
            array[i] = text;
            text += i < kKeptLengths ? lengths[i] : std::strlen(text) + 1;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const char *word = words[i] ? words[i] : kEmpty;
            std::size_t length = i < kKeptLengths ? lengths[i] : std::strlen(word) + 1;
            std::memcpy(text, word, length);
            array[i] = text;
            text += length;
        }
    }
    array[count] = nullptr;
    fresh->value.words = array;
    fresh->wordCount = static_cast<std::int16_t>(count);
    if (entry) return installOverEntry(name, key, entry, fresh);
    return insertRecord(fresh, hash, true, freeSlot) == 0 ? 0 : noMemory(name);
}
}  // namespace

int envSetVar(const char *name, const char *text) {
    return setVar(name, kUnmeasured, text);
}

int envSetVarOfLength(const char *name, std::size_t nameLength, const char *text) {
    return setVar(name, nameLength, text);
}

int envSetList(const char *name, const char *const *words, int count) {
    return setList(name, kUnmeasured, words, count);
}

int envSetListOfLength(const char *name, std::size_t nameLength, const char *const *words, int count) {
    return setList(name, nameLength, words, count);
}

const char *envGetVar(const char *name) {
    EnvVar *var = findDefined(name);
    if (!var) {
        state.error = ENV_ERR_UNDEFINED;
        return nullptr;
    }
    if (!(var->flags & ENV_LIST)) return var->value.text;
    if (!var->value.words || !var->value.words[0]) return nullptr;   // a list of no words
    std::size_t room = 0;
    for (char *const *word = var->value.words; *word; ++word) room += std::strlen(*word) + 1;
    if (room > state.joinedSize) {
        memFree(state.joined);
        state.joinedSize = 0;
        state.joined = static_cast<char *>(memAlloc(room));
        if (!state.joined) return nullptr;
        state.joinedSize = room;
    }
    return envJoinWords(state.joined, state.joinedSize, var->value.words);
}

bool envHasText(const char *name) {
    EnvVar *var = findDefined(name);
    if (!var) {
        state.error = ENV_ERR_UNDEFINED;
        return false;
    }
    if (!(var->flags & ENV_LIST)) return var->value.text != nullptr;
    return var->value.words && var->value.words[0];
}

const char *const *envGetWords(const char *name) {
    return envGetWordsOfLength(name, 0);
}

const char *const *envGetWordsOfLength(const char *name, std::size_t length) {
    EnvVar *var = findExpanded(name, length);
    if (!var) {
        state.error = ENV_ERR_UNDEFINED;
        return nullptr;
    }
    return wordsOf(var);
}

const char *const *envRecalledWords(const char *name, std::size_t length) {
    EnvVar *var = recalledExpanded(name, length);
    if (!var || (var->flags & ENV_NO_VALUE)) return nullptr;
    return wordsOf(var);
}

const char *envGetWord(const char *name, int index) {
    EnvVar *var = findDefined(name, true);
    if (!var) {
        state.error = ENV_ERR_UNDEFINED;
        return nullptr;
    }
    if (!(var->flags & ENV_LIST)) return var->value.text;
    if (index < 0) return kEmpty;
    if (index >= var->wordCount) {
        state.error = ENV_ERR_SUBSCRIPT;
        return nullptr;
    }
    return var->value.words[index];
}

int envGetInt(const char *name, int *out) {
    const char *text = envGetVar(name);
    if (!text || !envParseInt(text, out)) {
        *out = 0;
        return 0;
    }
    return 1;
}

int envGetIntRange(const char *name, int *out, int min, int max, int def) {
    int value = 0;
    if (!envGetInt(name, &value)) {
        *out = def;
        return 0;
    }
    if (value < min) value = min;
    if (value > max) value = max;
    *out = value;
    return 1;
}

void envUnsetVar(const char *name) {
    if (!state.table) return;
    char key[ENV_KEY_SIZE];
    if (envLowerName(name, key) != 0) return;   // such a name is never defined
    KeyEntry *entry = findEntry(key);
    EnvVar *var = entry ? static_cast<EnvVar *>(entry->value) : nullptr;
    if (!var || (var->flags & (ENV_NO_VALUE | ENV_IN_HOOK))) return;
    if (var->flags & ENV_READ_ONLY) {
        msgReport(MSG_ERROR, kMsgReadOnlyUnset, name);
        return;
    }
    if (var->hook) {
        var->flags |= ENV_IN_HOOK;   // as for a set: no change from inside
        int veto = var->hook(key, 0);
        var->flags &= static_cast<std::uint16_t>(~ENV_IN_HOOK);
        if (veto != 0) return;
    }
    if (var->hook) {
        // The hook stays attached to a valueless record.
        freeValue(var);
        var->flags = static_cast<std::uint16_t>((var->flags & ~ENV_LIST) | ENV_NO_VALUE);
        var->wordCount = 0;
    } else {
        tblRemove(key, state.table);
    }
}

int envSetReadOnly(const char *name) {
    if (!name) {
        msgList(MSG_LIST_OPEN, nullptr);
        if (state.table) tblWalk(state.table, listReadOnly, nullptr);
        msgList(MSG_LIST_CLOSE, "Read-Only Variables");
        return 0;
    }
    if (envStoreInit() != 0) return 0;
    char key[ENV_KEY_SIZE];
    if (lowerForWrite(name, key) != 0) return 0;
    KeyEntry *entry = findEntry(key);
    EnvVar *var = entry ? static_cast<EnvVar *>(entry->value) : nullptr;
    if (var) {
        var->flags |= ENV_READ_ONLY;
        return 0;
    }
    var = newRecord(ENV_READ_ONLY | ENV_NO_VALUE, key);
    if (var) insertRecord(var);
    return 0;
}

void envListVars() {
    msgList(MSG_LIST_OPEN, nullptr);
    if (state.table) tblWalk(state.table, listDefined, nullptr);
    msgList(MSG_LIST_CLOSE, "Defined Variables");
}

EnvHook envWatchVar(const char *name, EnvHook hook, int flags) {
    if (envStoreInit() != 0) return envHookRefused();
    char key[ENV_KEY_SIZE];
    if (lowerForWrite(name, key) != 0) return envHookRefused();
    KeyEntry *entry = findEntry(key);
    EnvVar *var = entry ? static_cast<EnvVar *>(entry->value) : nullptr;
    if (var && (var->flags & ENV_HOOK_LOCKED)) return envHookRefused();
    if (!var) {
        var = newRecord(ENV_NO_VALUE, key);
        if (!var || insertRecord(var) != 0) return envHookRefused();
    }
    EnvHook previous = var->hook;
    var->hook = hook;
    if (flags & ENV_WATCH_LOCK) var->flags |= ENV_HOOK_LOCKED;
    if ((flags & ENV_WATCH_CALL_NOW) && hook) hook(key, (var->flags & ENV_NO_VALUE) ? 0 : 1);
    return previous;
}

int envError() { return state.error; }

void envSetError(int code) { state.error = code; }

const char *envErrorText() {
    const char *text;
    switch (state.error) {
    case ENV_ERR_NONE: text = nullptr; break;
    case ENV_ERR_PARSE: text = "Error in parsing environmental file"; break;
    case ENV_ERR_NO_ENV_FILE:
        text = "Can't find Morvane env file, incorrectly installed software or obsolete "
               "MOXENV set incorrectly.";
        break;
    case ENV_ERR_NO_MEMORY: text = "Out of memory"; break;
    case ENV_ERR_NO_MOXENV: text = "The MOXENV variable is not set"; break;
    case ENV_ERR_TOO_MANY: text = "Too many environmental variables on line"; break;
    case ENV_ERR_UNDEFINED: text = "%s: Variable not defined"; break;
    case ENV_ERR_SUBSCRIPT: text = "%s: Subscript out of range"; break;
    case ENV_ERR_OLD_SCRIPT: text = "%s: is an old script, convert before running"; break;
    default: text = "Unknown environmental processing error"; break;   // -2 and any other
    }
    state.error = 0;
    return text;
}

int envParseInt(const char *text, int *out) {
    *out = 0;
    if (!text || !*text) return 0;
    const char *p = text;
    if (*p == '+') ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Wraps in 32 bits as the language always has; no overflow check.
    std::uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<std::uint32_t>(*p++ - '0');
    if (*p) return 0;
    if (negative) value = 0u - value;
    *out = static_cast<int>(value);
    return 1;
}

char *envJoinWords(char *buffer, std::size_t size, const char *const *words) {
    if (!buffer) {
        if (!words || !words[0]) return nullptr;
        std::size_t room = 0;
        for (const char *const *word = words; *word; ++word) room += std::strlen(*word) + 1;
        buffer = static_cast<char *>(memAlloc(room));
        if (!buffer) return nullptr;
        size = room;
    }
    if (size == 0) return buffer;
    std::size_t used = 0;
    buffer[0] = '\0';
    if (!words) return buffer;
    for (const char *const *word = words; *word; ++word) {
        if (word != words) {
            if (used + 1 >= size) break;
            buffer[used++] = ' ';
        }
        std::size_t length = std::strlen(*word);
        if (length > size - 1 - used) length = size - 1 - used;
        std::memcpy(buffer + used, *word, length);
        used += length;
        if (used + 1 >= size) break;
    }
    buffer[used] = '\0';
    return buffer;
}

void envStoreResetForTests() {
    if (state.table) tblRemove(nullptr, state.table);
    state.table = nullptr;
    poolDestroy();
    memFree(state.joined);
    state = StoreState();
}

void envStoreSetPlainForTests(bool plain) {
    state.plain = plain;
    forgetReads();
}

}  // namespace vexmks
