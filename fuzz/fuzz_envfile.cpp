// Fuzzes the runner: the input, bytes as they are (NULs, carriage returns
// and all), is an environment file run in a private folder with
// dbg_assert_continue set (and read only), so that an assertion reports
// instead of ending the process. Files are resolved through the catalogue as in the start-up.
//
// The language can loop for ever on purpose (repeat_again starts the file
// over) and a file that sources itself twice runs 2^32 times before the
// depth limit stops it; both are the script's doing, not the library's. So
// the built-in table is run through a copy whose repeat_again and source
// have a budget per input; every other command is the built-in one.
#include <cstring>
#include <string>

#include "core/exit.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "env/extensions.h"
#include "env/runner.h"
#include "env/source.h"
#include "env/store.h"
#include "env/sybasecmds.h"
#include "env/tokenizer.h"
#include "fileops/open.h"
#include "fuzzsupport.h"

using namespace vexmks;

namespace {

constexpr int kRepeatBudget = 20;
constexpr int kSourceBudget = 200;

struct Budget {
    int repeats = 0;
    int sources = 0;
    CommandHandler repeat = nullptr;
    CommandHandler source = nullptr;
} budget;

int budgetedRepeat() {
    return ++budget.repeats <= kRepeatBudget ? budget.repeat() : 0;
}

int budgetedSource() {
    return ++budget.sources <= kSourceBudget ? budget.source() : 0;
}

CommandEntry entries[64];
CommandTable table;

void buildTable() {
    const CommandTable *builtin = envBuiltinCommands();
    int n = 0;
    for (const CommandEntry *e = builtin->entries; e->name && n < 63; ++n) {
        entries[n] = *e;
        if (std::strcmp(e->name, "repeat_again") == 0) {
            budget.repeat = e->handler;
            entries[n].handler = budgetedRepeat;
        } else if (std::strcmp(e->name, "source") == 0) {
            budget.source = e->handler;
            entries[n].handler = budgetedSource;
        }
        e = reinterpret_cast<const CommandEntry *>(reinterpret_cast<const char *>(e) +
                                                   builtin->entrySize);
    }
    entries[n] = CommandEntry{nullptr, nullptr, 0};
    table = CommandTable{entries, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    if (!budget.repeat || !budget.source) fuzz::fail("the built-in table has repeat_again and source", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    buildTable();
    fuzz::enterWorkDir();
    fuzz::writeWorkFile("fileops.txt", "ENVPROG:NOEXP:\nTEMP:NOEXP:\n");
    // Files that an input may source by name.
    fuzz::writeWorkFile("inc.env", "set inc yes\nset list a;b;c\n");
    fuzz::writeWorkFile("self.env", "source self.env\n");
    fuzz::writeWorkFile("sub/deep.env", "ifvar inc echo $inc\nsource ../inc.env\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    envRunnerResetForTests();
    argResetForTests();
    envTokenizerResetForTests();
    envStoreResetForTests();
    envExtensionsResetForTests();
    envSourceResetForTests();
    msgResetForTests();
    envRunnerSetup();
    envSetCommandTable(&table);
    budget.repeats = budget.sources = 0;
    envSetSourceResolver(fopsResolveEnvFile);
    dbgSetVariableQuery(envHasText);   // as the start-up does
    envSetVar("dbg_assert_continue", "1");
    // Read only, so that a script cannot unset it and then end the process
    // with an assertion (zcore a) that is its own doing.
    envSetReadOnly("dbg_assert_continue");
    envSetVar("ZRSPATH", fuzz::workDir().c_str());
    envSetVar("here", fuzz::workDir().c_str());

    const std::string path = fuzz::writeWorkFile("main.env", data, size);
    const int rc = envRunFile(path.c_str());
    if (rc < -1 || rc > 1) fuzz::fail("the runner gives -1, 0 or 1", fuzz::asText(data, size));
    if (envDepth() != 0) fuzz::fail("the depth is back to 0 after a run", fuzz::asText(data, size));
    return 0;
}
