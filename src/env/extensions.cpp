// extensions.cpp - the file-extension registry and its two commands.
#include "env/extensions.h"

#include <cstdio>
#include <cstring>

#include "core/keytable.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "env/store.h"
#include "platform/platform.h"

namespace vexmks {

namespace {

struct RegistryState {
    KeyTable *table;   // extension (as written) -> heap copy of its text
};

RegistryState state;

// Creates the table on first use: copied keys, texts freed by the table.
KeyTable *registryTable() {
    if (!state.table) state.table = tblCreate(ENV_EXTENSION_BUCKETS, nullptr);
    return state.table;
}

// Listing lines longer than the line buffer are cut at its end.
void listEntry(const char *key, void *value) {
    char line[ENV_EXTENSION_LINE_SIZE];
    std::snprintf(line, sizeof line, "file_register %s %s", key,
                  value ? static_cast<const char *>(value) : "");
    msgList(MSG_LIST_ENTRY, line);
}

}  // namespace

int envCmdFileRegister() {
    int count = 0;
    char **words = argTakeAll(&count);

    if (!words || count == 0) {
        KeyTable *table = registryTable();
        msgList(MSG_LIST_OPEN, nullptr);
        if (table) tblWalk(table, listEntry);
        msgList(MSG_LIST_CLOSE, "Registered file extensions");
        return 0;
    }

    const char *ext = words[0];
    if (count == 1) {
        const char *text = envExtensionText(ext);
        if (text) msgReport(MSG_PLAIN, "file_register %s %s", ext, text);
        return 0;
    }

    // A text longer than the buffer is cut at its end (envJoinWords keeps
    // size - 1 characters).
    char text[ENV_EXTENSION_TEXT_SIZE];
    envJoinWords(text, sizeof text, words + 1);
    KeyTable *table = registryTable();
    if (!table) return 0;   // out of memory: nothing stored, nothing reported
    char *copy = plat::heapStrdup(text);
    if (!copy) return 0;
    if (!tblInsert(ext, copy, table)) plat::heapFree(copy);
    return 0;
}

int envCmdFileUnregister() {
    int count = 0;
    char **words = argTakeAll(&count);
    for (int i = 0; i < count && words[i]; ++i) {
        if (!state.table) continue;
        if (std::strcmp(words[i], "*") == 0) {
            tblRemove(nullptr, state.table);
            state.table = nullptr;
            registryTable();
        } else {
            tblRemove(words[i], state.table);
        }
    }
    return 0;
}

const char *envExtensionText(const char *ext) {
    if (!state.table || !ext) return nullptr;
    KeyEntry *entry = tblFind(ext, state.table);
    return entry ? static_cast<const char *>(entry->value) : nullptr;
}

void envExtensionsResetForTests() {
    if (state.table) tblRemove(nullptr, state.table);
    state.table = nullptr;
}

}  // namespace vexmks
