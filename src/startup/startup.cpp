// Start-up sequence: brings up the installation's environment once per
// process and sets the variables that the environment files build on.
#include "startup/startup.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "core/exit.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "env/runner.h"
#include "env/source.h"
#include "env/store.h"
#include "env/sybasecmds.h"
#include "env/tokenizer.h"
#include "fileops/catalogue.h"
#include "fileops/open.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"
#include "startup/root.h"

namespace vexmks {

namespace {

struct StartupState {
    bool started = false;   // initForMks has run
    int runCount = 0;       // envStartup runs while this is 0
    int edition = 0;
} state;

// One row of the edition table: chosen when its variable exists.
struct Edition {
    int number;
    const char *variable;
    const char *dbExt;
    const char *materialName;
    const char *msgName;
};

// In order of precedence: the first row whose variable is set wins.
const Edition kEditions[] = {
    {3, "ZUNDRA", "zdr", "hxamat", "qot"},
    {4, "VEL", "vel", "hxamat", "qot"},
    {2, "QOR", "hxa", "hxamat", "qot"},
    {1, "MORVANE_HXA", "hxa", "hxamat", "morvane"},
};
const Edition kPlainEdition = {0, nullptr, "brd", "materials", "morvane"};

const char kMsgVariableLost[] = "Out of memory: variable %s not set";

// A variable the start-up could not set would later pass for one the
// installation never defined: each is reported, by name, when it is lost.
void reportLost(const char *variable) {
    msgReport(MSG_ERROR, kMsgVariableLost, variable);
}

// A heap copy of text (null counts as ""), or null when memory runs out.
char *heapCopy(const char *text) {
    if (!text) text = "";
    const std::size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(memAlloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

// A heap copy of text for the variable named, with '/' separators when
// slashed; null, reported, when memory runs out (a null text is a path that
// could not be built for the same reason).
char *copyFor(const char *variable, const char *text, bool slashed = true) {
    char *copy = text ? heapCopy(text) : nullptr;
    if (!copy) {
        reportLost(variable);
        return nullptr;
    }
    if (slashed) pathToSlashes(copy);
    return copy;
}

bool isSet(const char *name) {
    return envHasText(name);
}

// Sets "moxenv" and returns a heap copy of its value as the store holds it
// (the installation file path of the later steps), or null (reported) when
// memory runs out. When the store could not take the value, the value
// itself serves: a shortage must not send the start-up to look for an
// environment file under an empty name.
char *setMoxenv() {
    const char *fromProcess = std::getenv("moxenv");
    char *value = fromProcess ? copyFor("moxenv", fromProcess)
                              : copyFor("moxenv", kelSharePath("text/env"), false);
    if (!value) return nullptr;
    envSetVar("moxenv", value);
    const char *stored = envGetVar("moxenv");
    if (!stored || std::strcmp(stored, value) == 0) return value;
    plat::heapFree(value);
    return copyFor("moxenv", stored, false);
}

void setInstallDir(const char *installFile) {
    const char *fromProcess = std::getenv("morvane_install_dir");
    const char *chosen = fromProcess ? fromProcess : kelShare();
    if (pathIsReadable(chosen)) {
        envSetVar("morvane_install_dir", chosen);
        return;
    }
    // The moxenv file lies two levels below the share directory
    // (ROOT/share/pcb/text/env).
    char *cut = copyFor("morvane_install_dir", installFile);
    if (!cut) return;
    pathCutLast(cut);
    pathCutLast(cut);
    envSetVar("morvane_install_dir", cut);
    plat::heapFree(cut);
}

void setToolsAndHome(char *home) {
    const char *fromProcess = std::getenv("morvane_install_tools");
    char *tools = fromProcess ? copyFor("morvane_install_tools", fromProcess)
                              : copyFor("morvane_install_tools", kelTools(), false);
    if (tools) envSetVar("morvane_install_tools", tools);
    if (tools && *tools) {
        char dll[kPathMax];
        pathJoin(dll, tools, "bin");
        envSetVar("MORVANE_INSTALL_DLL", dll);
    }
    plat::heapFree(tools);
    envSetVar("morvane_install_root", kelRoot());
    envSetVar("_program", pathProgramName());

    const char *found = pathHomeDir(nullptr);
    if (found && *found) {
        std::strncpy(home, found, kPathMax - 1);
        home[kPathMax - 1] = '\0';
        pathToSlashes(home);
    } else {
        // The root of the file system: on POSIX "C:/" would be a relative
        // path, and the current directory could then supply pcbenv/env.
        std::strcpy(home, plat::kWindowsPaths ? "C:/" : "/");
    }
    envSetVar("home", home);
}

// The local environment directory: morvane_pcbenv made absolute when it
// names a directory, else "pcbenv" under the home directory.
void chooseLocalDir(char *localDir, const char *home) {
    const char *pcbenv = envGetVar("morvane_pcbenv");
    if (pcbenv && *pcbenv) {
        char full[kPathMax];
        pathFull(full, pcbenv);
        if (pathIsDirectory(full)) {
            std::memcpy(localDir, full, std::strlen(full) + 1);
            return;
        }
    }
    pathMake(localDir, home, "pcbenv", nullptr);
}

// "localpath": ".", localenv, morvane_site, then the words of globalpath.
// Every word is copied before the list is set: the store's read buffers are
// shared between reads.
void setLocalPath() {
    const char *const local = envGetVar("localenv");
    char *localCopy = local ? heapCopy(local) : nullptr;
    const char *const site = envGetVar("morvane_site");
    char *siteCopy = site ? heapCopy(site) : nullptr;
    const char *const *global = envGetWords("globalpath");
    int globalCount = 0;
    while (global && global[globalCount]) ++globalCount;

    const int capacity = 3 + globalCount;
    char **words = static_cast<char **>(memAlloc(static_cast<std::size_t>(capacity) * sizeof(char *)));
    bool complete = words != nullptr && (!local || localCopy) && (!site || siteCopy);
    int count = 0;
    if (words) {
        words[count++] = heapCopy(".");
        if (localCopy) words[count++] = localCopy;
        if (siteCopy) words[count++] = siteCopy;
        for (int i = 0; i < globalCount; ++i) words[count++] = heapCopy(global[i]);
        for (int i = 0; i < count; ++i) complete = complete && words[i];
        if (complete) envSetList("localpath", words, count);
        for (int i = 0; i < count; ++i) plat::heapFree(words[i]);
        memFree(words);
    } else {
        plat::heapFree(localCopy);
        plat::heapFree(siteCopy);
    }
    if (!complete) reportLost("localpath");
}

void setEnvPathAndCwd(const char *localDir, const char *installFile) {
    const char *global = envGetVar("global");
    char *second = global ? heapCopy(global) : copyFor("envpath", installFile);
    if (second && !global) pathCutLast(second);   // the directory of the moxenv file
    if (second) {
        const char *words[2] = {localDir, second};
        envSetList("envpath", words, 2);
        plat::heapFree(second);
    } else if (global) {
        reportLost("envpath");
    }

    char cwd[kPathMax];
    pathCurrentDir(cwd);
    envSetVar("cwd", cwd);
    envSetVar("base", cwd);
}

void setEdition() {
    const Edition *chosen = &kPlainEdition;
    for (const Edition &e : kEditions) {
        if (isSet(e.variable)) {
            chosen = &e;
            break;
        }
    }
    state.edition = chosen->number;
    if (chosen->number == 2) envSetVar("QOR", "");
    envSetVar("ZRS_DBEXT", chosen->dbExt);
    envSetVar("ZRS_MATERIALNAME", chosen->materialName);
    envSetVar("ZRS_MSGNAME", chosen->msgName);
}

// The variable scriptmode holds options of the scriptmode command.
void applyScriptMode() {
    const char *value = envGetVar("scriptmode");
    if (!value) return;
    WordCursor *cursor = argCursorOpen(value);
    if (!cursor) return;
    if (envTokenize(cursor) == 1) {
        cursor->wordPos = cursor->words;   // all words are the command's arguments
        envCmdScriptmode();
    }
    argCursorRelease();
}

// Sets one imported entry whose value holds a ';': value is a working copy,
// cut at each separator.
void importList(const char *name, char *value) {
    const char *words[kImportMaxWords];
    int count = 0;
    char *piece = value;
    for (;;) {
        char *end = std::strchr(piece, ';');
        if (end) *end = '\0';
        words[count++] = piece;
        if (!end || count == kImportMaxWords) break;
        piece = end + 1;
    }
    envSetList(name, words, count);
}

}  // namespace

void envImportEnvironment(char **block) {
    if (!block) return;
    for (char **entry = block; *entry; ++entry) {
        const char *text = *entry;
        const char *equals = std::strchr(text, '=');
        if (!equals) continue;
        const std::size_t nameLength = static_cast<std::size_t>(equals - text);
        // An empty name (Windows keeps "=C:=C:\dir" records of the current
        // directories) and a name too long for the store are not variables.
        if (nameLength == 0 || nameLength > static_cast<std::size_t>(kImportNameMax)) continue;
        char name[kImportNameMax + 1];
        std::memcpy(name, text, nameLength);
        name[nameLength] = '\0';
        if (nameLength == 7 && std::memcmp(name, "TERMCAP", 7) == 0) continue;
        // Cut to the longest value kept. A value that ends within the limit
        // and holds no ';' is one text, stored straight from the block: most
        // entries are such, and a working copy of each would only be copied
        // again by the store.
        const char *valueText = equals + 1;
        const void *end = std::memchr(valueText, '\0', kImportValueMax);
        const std::size_t valueLength =
            end ? static_cast<std::size_t>(static_cast<const char *>(end) - valueText)
                : kImportValueMax;
        // Only the kept part is searched: a ';' past the cut makes no list.
        const bool list = std::memchr(valueText, ';', valueLength) != nullptr;
        if (!list && end) {
            envSetVar(name, valueLength == 1 && valueText[0] == '0' ? "" : valueText);
            continue;
        }
        // Only the text itself is copied (a padded copy would fill the whole
        // buffer for every variable).
        char value[kImportValueMax + 1];
        std::memcpy(value, valueText, valueLength);
        value[valueLength] = '\0';
        if (list) {
            importList(name, value);
        } else {
            envSetVar(name, value);
        }
    }
}

namespace {

int startupSteps(int *argc, char **argv) {
    std::setlocale(LC_NUMERIC, "C");
    // A host may have set variables (PATH above all) through the system
    // rather than the run-time library; both must agree before anything
    // reads them.
    plat::syncProcessEnvironment();
    kelStartPlatform(argc, argv);
    pathSetProgramName(argv ? argv[0] : nullptr);
    // What the lower folders ask of the ones above: the variable store, the
    // program name, and environment files resolved as files of the type
    // ENVPROG, so that the catalogue may rename or relocate them.
    dbgSetVariableQuery(envHasText);
    msgSetCaptionSource(pathProgramName);
    tempSetVariableSource(envGetVar);
    envSetSourceResolver(fopsResolveEnvFile);
    // A host keeps running without the library's environment, but is told
    // why; one more try first, as the allocators make.
    if (memReserve(MEM_STARTUP_RESERVE) != 0 && memReserve(MEM_STARTUP_RESERVE) != 0) {
        msgReport(MSG_ERROR, "Out of memory: the %d-byte memory reserve could not be set aside",
                  MEM_STARTUP_RESERVE);
        return ENV_ERR_NO_MEMORY;
    }
    if (envStoreInit() != 0) {
        msgReport(MSG_ERROR, "Out of memory: the variable store could not be created");
        return ENV_ERR_NO_MEMORY;
    }
    envImportEnvironment(plat::processEnvironment());

    envSetVar("kelplat", kelPlatName());
    envSetVar("kelversion", "");
    if (*kelPlatName()) envSetVar(kelPlatName(), "");
    envSetVar("morvane_type", kelType());

    char *installFile = setMoxenv();
    if (!installFile) return ENV_ERR_NO_MEMORY;
    setInstallDir(installFile);

    char home[kPathMax];
    setToolsAndHome(home);

    char localDir[kPathMax];
    chooseLocalDir(localDir, home);
    envSetVar("localenv", localDir);

    char localFile[kPathMax];
    pathMake(localFile, localDir, "env", nullptr);
    const char *chosen = pathIsReadable(localFile) ? localFile : installFile;

    envRunnerSetup();

    if (!pathIsReadable(chosen)) {
        envSetError(ENV_ERR_NO_ENV_FILE);
        msgReport(MSG_STARTUP, "%s", envErrorText());
        exitProgram(-1);
        // Only reached inside the exit run, where the process is ending.
        plat::heapFree(installFile);
        return ENV_ERR_NO_ENV_FILE;
    }

    if (!isSet("KEL_SITE")) {
        const char *site = kelRootPath("share/local");
        if (site) {
            envSetVar("KEL_SITE", site);
        } else {
            reportLost("KEL_SITE");
        }
    }
    if (!isSet("morvane_site")) {
        const char *site = envGetVar("KEL_SITE");
        char siteDir[kPathMax];
        pathMake(siteDir, site ? site : "", "pcb", nullptr);
        envSetVar("morvane_site", siteDir);
    }

    envSourceFile(chosen, 0);

    setLocalPath();
    setEnvPathAndCwd(localDir, installFile);
    setEdition();
    if (isSet("REGRESSION_TESTING")) dbgSetRegressionTesting(1);
    applyScriptMode();

    plat::heapFree(installFile);
    return 0;
}

}  // namespace

int envStartup(int *argc, char **argv) {
    if (state.runCount != 0) return 0;
    ++state.runCount;
    return startupSteps(argc, argv);
}

unsigned char initForMks() {
    if (state.started) return 1;
    char programName[] = "sys_root";
    char *argv[] = {programName, nullptr};
    int argc = 1;
    envStartup(&argc, argv);
    fopsLoadCatalogue();
    state.started = true;
    return 1;
}

int envEdition() {
    return state.edition;
}

void envStartupResetForTests() {
    state = StartupState();
}

}  // namespace vexmks
