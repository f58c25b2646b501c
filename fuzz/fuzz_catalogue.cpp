// Fuzzes the catalogue: the input is the content of fileops.txt, loaded as
// the start-up loads it (found along ZRSPATH, mapped, read into the table,
// variable defaults applied) and decoded for several type names and option
// strings. The input's first word is tried as a type name too.
#include <cstring>
#include <string>

#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fuzzsupport.h"

using namespace vexmks;

namespace {

const char *const kTypes[] = {"UNITS", "ENVPROG", "TEMP", "units", "T", "", nullptr};
const char *const kOptions[] = {
    nullptr, "", "EXT=x:NOEXP", "PATH=$ZRSPATH:REVS#3:DBMAXLEN#017",
    "MSG=a\\:b^Ac\\E\\n\\177:EXT@:NAME=$nothing", "REVS#$revs:CHKPNT:SAV", ":::", "NAME=",
};
const char *const kGuesses[] = {"a.txt", "x.units", "y.UNITS", "z.env", "noext", ".hidden", "a.b.c"};

// Every string field of a decoded entry lies in the string area, or (the
// value of a variable) in the entry's own area, and ends there.
void checkEntry(const FopsEntry &entry, const char *area, const std::string &input) {
    const char *fields[] = {entry.msg, entry.path, entry.name, entry.ext,
                            entry.title, entry.help, entry.sd, entry.extAlt};
    for (const char *field : fields) {
        if (!field) continue;
        const char *begin = area, *end = area + kFopsStringArea;
        if (field >= entry.variableArea && field < entry.variableArea + kFopsVariableArea) {
            begin = entry.variableArea;
            end = entry.variableArea + kFopsVariableArea;
        }
        if (field < begin || field >= end) fuzz::fail("values lie in the areas", input);
        if (!std::memchr(field, '\0', static_cast<std::size_t>(end - field)))
            fuzz::fail("values end inside their area", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::enterWorkDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    fopsCatalogueResetForTests();
    envStoreResetForTests();
    fopsClearError();
    envSetVar("ZRSPATH", fuzz::workDir().c_str());
    envSetVar("revs", "7");
    fuzz::writeWorkFile("fileops.txt", data, size);
    fopsLoadCatalogue();

    std::string first = fuzz::asText(data, size);
    first = first.substr(0, first.find_first_of(":\n\r"));
    static char area[kFopsStringArea];
    for (const char *const *type = kTypes;; ++type) {
        const char *name = *type ? *type : first.c_str();
        for (const char *options : kOptions) {
            FopsEntry entry;
            const int rc = fopsBuildEntry(name, options, &entry, area);
            if (rc != 0 && rc != 32000021) fuzz::fail("a build gives 0 or 32000021", input);
            checkEntry(entry, area, input);
        }
        char text[kFopsRecordMax + 1];
        fopsLookup(fopsCatalogue(), text, name);
        if (!*type) break;
    }
    for (const char *name : kGuesses) fopsGuessType(name);
    return 0;
}
