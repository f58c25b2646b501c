// The site administrator's commands: check, show, and the dispatch of
// explain (admin_units.cpp). The start-up runs in this process as the
// library's initForMks runs it, with the core's watch points installed, so
// that what is reported is what the library did with the same files.
#include "admin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "admin_report.h"
#include "core/exit.h"
#include "core/messages.h"
#include "core/observe.h"
#include "env/observe.h"
#include "env/runner.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/observe.h"
#include "path/path.h"
#include "platform/platform.h"
#include "startup/root.h"
#include "startup/startup.h"
#include "units/convert.h"

namespace vexmks {
namespace admin {

namespace {

// One message the library gave while the start-up ran.
struct Message {
    // Only the low six bits of the level the library gave, see onMessage.
    int level;
    std::string text;
    std::string file;   // the file whose command gave it, "" outside any file
    // 0 when no file was running, which where() then leaves out.
    int line;
};

// One environment file that ran.
struct FileRun {
    std::string path;
    // Nesting level: 0 for a file that no other file sourced. It sets the indent in the text
    // report.
    int depth;
    std::string fromFile;   // the file and line of the command that sourced it
    int fromLine;
};

// Where a variable was last set.
struct Origin {
    std::string kind;   // "file", "process environment", "catalogue default", "start-up"
    std::string file;
    int line = 0;
};

// The observers get no context argument, so what they collect goes into this one object, which the
// commands read after the start-up. It lives as long as the process; run() sets only the output
// fields and takeMessages anew.
struct AdminState {
    bool inStartup = false;      // the start-up runs: an exit now is its failure
    bool takeMessages = false;   // the library's messages go into the report only
    bool json = false;
    std::FILE *out = nullptr;
    std::FILE *jsonToo = nullptr;   // check writes its JSON here as well
    std::vector<Message> messages;
    std::vector<FileRun> files;
    std::map<std::string, Origin> origins;   // lower-cased name -> origin
    std::vector<std::string> setOrder;       // lower-cased names, first set first
    std::map<std::string, std::string> shownName;   // lower-cased -> as first set
    std::vector<std::string> processNames;   // names of the process environment
    std::map<std::string, bool> seenProcess; // process names already imported
    std::string pendingDefault;              // a catalogue default is being set
    std::vector<std::string> unitMessages;
    std::vector<Message> unknownCommands;    // skipped by the language without a word
} state;

// Changes ASCII letters only, whatever the locale, so the keys of the maps do not depend on the
// user's settings.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The innermost frame that runs a file, or null.
const EnvFrame *runningFile() {
    // Goes from the innermost frame outwards and passes over frames that run no file, so a command
    // inside such a frame is put down to the file around it.
    for (int d = envDepth(); d >= 0; --d) {
        const EnvFrame *f = envFrame(d);
        if (f && (f->flags & ENV_FRAME_FILE) && f->name) return f;
    }
    return nullptr;
}

bool onMessage(int level, const char *text) {
    // The bits above 0x3f are cut off so that the level can be compared with the MSG_ constants in
    // severityOf. A null text becomes an empty one.
    Message m{level & 0x3f, text ? text : "", "", 0};
    // A message may end in line feeds of its own; the report adds its own.
    while (!m.text.empty() && (m.text.back() == '\n' || m.text.back() == '\r')) m.text.pop_back();
    if (const EnvFrame *f = runningFile()) {
        // Name and line are copied now, because the frame moves on as the file runs.
        m.file = f->name;
        m.line = f->line;
    }
    state.messages.push_back(m);
    // check puts the messages into its report; for the other commands they
    // reach the user as they would from a host.
    return state.takeMessages;
}

// Kept apart from the library's messages, because the library gives none here. Only check reports
// them, as warnings behind the messages of the run.
void onUnknownCommand(const char *word) {
    Message m{MSG_WARNING, std::string("unknown command '") + word + "': skipped without a word", "", 0};
    if (const EnvFrame *f = runningFile()) {
        m.file = f->name;
        m.line = f->line;
    }
    state.unknownCommands.push_back(m);
}

void onFile(const char *path, int depth) {
    FileRun run{path ? path : "", depth, "", 0};
    // The search starts one level below the new file's depth, so the file is not taken for its own
    // source. At depth 0 the loop does not run and fromFile stays empty, which the reports read as
    // "not sourced".
    for (int d = depth - 1; d >= 0; --d) {
        const EnvFrame *f = envFrame(d);
        if (f && (f->flags & ENV_FRAME_FILE) && f->name) {
            run.fromFile = f->name;
            run.fromLine = f->line;
            break;
        }
    }
    state.files.push_back(run);
}

// Works out where a value came from by the first rule that fits: a pending catalogue default, a
// running file, the import of the process environment, else the start-up itself. A later set
// replaces the origin, so the last one counts.
void onSet(const char *name) {
    if (!name) return;
    std::string key = lower(name);
    Origin o;
    // Tested before the running file, since the catalogue can be loaded from inside an environment
    // file and its defaults would otherwise be put down to that file. The mark is cleared once
    // used, so the next set of the same name is judged afresh.
    if (state.pendingDefault == key) {
        o.kind = "catalogue default";
        state.pendingDefault.clear();
    } else if (const EnvFrame *f = runningFile()) {
        o.kind = "file";
        o.file = f->name;
        o.line = f->line;
    } else if (std::find(state.processNames.begin(), state.processNames.end(), name) !=
                   state.processNames.end() &&
               !state.seenProcess[name]) {
        // The first set of a name of the process environment, made by
        // the start-up before any file ran, is its import.
        state.seenProcess[name] = true;
        o.kind = "process environment";
    } else {
        o.kind = "start-up";
    }
    // Order and spelling are fixed by the first set. If "Home" is set and later "HOME", both share
    // the key "home" and show prints "Home".
    if (!state.origins.count(key)) {
        state.setOrder.push_back(key);
        state.shownName[key] = name;
    }
    state.origins[key] = o;
}

// Announces that the next set of this name is a catalogue default; onSet uses up the mark. A null
// name withdraws it.
void onDefault(const char *name) {
    state.pendingDefault = name ? lower(name) : "";
}

int onUnitMessage(const char *message) {
    if (message && *message) state.unitMessages.push_back(message);
    return 0;
}

// ---- installation facts -----------------------------------------------------

std::string dirOf(const std::string &path) {
    // "/usr/bin/pcb" gives "/usr/bin", "/pcb" gives an empty string, and a name without a slash
    // gives ".". findMarker relies on these last two to end its climb.
    std::string::size_type cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// Brings a path to one form for comparing: backslashes become slashes and trailing slashes go, but
// a lone "/" stays.
std::string slashed(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Empty pieces are kept, so "a::b" split at ':' gives three entries. The entry numbers in the
// report thus count places in PATH as written, and an empty text gives one empty entry.
std::vector<std::string> splitList(const std::string &text, char sep) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

bool readable(const std::string &path) {
    return pathIsReadable(path.c_str()) != 0;
}

// What check reports about the installation. The field how tells in words which way the program
// was found, and values keeps the variables in the order they are printed.
struct Installation {
    std::string program, marker, root, type, tools, share, how;
    std::vector<std::pair<std::string, std::string>> values;
};

// The marker beside the program or above it, as the root search accepts it.
std::string findMarker(const std::string &program) {
    std::string dir = dirOf(slashed(program));
    // Climbs one directory at a time and tries both places in each, so the marker nearest the
    // program wins. For "/a/b/pcb" it tries "/a/b", "/a" and then the empty string, which stands
    // for the root directory. The guard limits the climb to 64 levels.
    for (int guard = 0; guard < 64; ++guard) {
        for (const char *tail : {"/sys_root.exe", "/pcb/bin/sys_root.exe"}) {
            if (readable(dir + tail)) return dir + tail;
        }
        std::string up = dirOf(dir);
        // The step above the root gives ".", and so does the end of a relative path; both end the
        // search.
        if (up == dir || up == ".") break;
        dir = up;
    }
    return "";
}

// An unset variable gives an empty text, so the report shows it like one set to nothing.
std::string envText(const char *name) {
    const char *v = envGetVar(name);
    return v ? v : "";
}

Installation describeInstallation() {
    Installation inst;
    inst.program = kelProg();
    inst.marker = findMarker(inst.program);
    inst.root = kelRoot();
    inst.type = kelType();
    inst.tools = kelTools();
    inst.share = kelShare();
    const char *path = std::getenv("PATH");
    std::vector<std::string> entries = splitList(path ? path : "", plat::pathListSeparator());
    std::string programDir = dirOf(slashed(inst.program));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The first matching entry is reported, numbered from 1. Empty entries are skipped but
        // still counted: in ":/x/bin" a match on "/x/bin" is entry 2.
        if (!entries[i].empty() && pathSame(slashed(entries[i]).c_str(), programDir.c_str())) {
            inst.how = "PATH entry " + std::to_string(i + 1) + " (" + entries[i] + ")";
            break;
        }
    }
    // No PATH entry is the program's directory. These names are looked up in the process
    // environment with getenv, while the values listed below come from the library's own
    // variables.
    if (inst.how.empty()) {
        if (std::getenv("morvane_install_dir")) inst.how = "morvane_install_dir (no program on PATH)";
        else if (std::getenv("moxenv")) inst.how = "moxenv (no program on PATH)";
        else inst.how = "the current directory (no program on PATH)";
    }
    for (const char *name : {"moxenv", "morvane_install_dir", "morvane_install_tools",
                             "MORVANE_INSTALL_DLL", "morvane_install_root", "KEL_SITE",
                             "morvane_site", "localenv", "home", "envpath", "localpath",
                             "ZRS_DBEXT", "ZRS_MATERIALNAME", "ZRS_MSGNAME"}) {
        inst.values.emplace_back(name, envText(name));
    }
    return inst;
}

// ---- the start-up under watch -----------------------------------------------

// Installed as the first exit handler: when the start-up ends the process
// (no environment file), the report is written and the status is 2 instead
// of the process ending without a word of its own.
void (*fatalReport)() = nullptr;

void onExit(int) {
    // On an ordinary exit, after the start-up has returned, this handler does nothing.
    if (!state.inStartup) return;
    // Cleared first, so that an exit from within the report cannot start the report again.
    state.inStartup = false;
    // Set by check only. For show and explain the messages have already gone to the user, and the
    // process just ends with status 2.
    if (fatalReport) fatalReport();
    // _Exit runs no further handlers and need not flush streams, so the report has to be flushed
    // before it.
    std::fflush(nullptr);
    std::_Exit(2);
}

void installWatch() {
    // The names must be collected before the start-up, because onSet uses them to recognise the
    // import.
    for (char **entry = plat::processEnvironment(); entry && *entry; ++entry) {
        const char *eq = std::strchr(*entry, '=');
        // An entry that begins with '=' has no name and is left out; Windows keeps such entries
        // for the current directory of each drive.
        if (eq && eq != *entry) state.processNames.emplace_back(static_cast<const char *>(*entry), eq);
    }
    msgSetObserver(onMessage);
    envSetFileObserver(onFile);
    envSetSetObserver(onSet);
    envSetUnknownCommandObserver(onUnknownCommand);
    fopsSetDefaultObserver(onDefault);
    unitSetOutputHook(onUnitMessage);
}

// The start-up as initForMks runs it. Returns false when there is no PATH
// (nothing was run).
bool runStartup() {
    const char *path = std::getenv("PATH");
    // An empty PATH counts as a missing one. This returns before any observer or exit handler is
    // installed.
    if (!path || !*path) return false;
    // Everything has to be in place before initForMks: a set, file or message that comes before
    // its observer would be missing from the report.
    installWatch();
    exitAddHandler(0, onExit);
    // Between here and the reset below, onExit takes an exit for a failed start-up.
    state.inStartup = true;
    initForMks();
    state.inStartup = false;
    return true;
}

// ---- check --------------------------------------------------------------------

Severity severityOf(const Message &m) {
    // Plain messages are notes whatever their text. The text is tested before the warning level,
    // so a missing environment file is an error even when the library only warns. Any other level
    // is an error.
    if (m.level == MSG_PLAIN) return Severity::Note;
    // A missing sourced file leaves the settings it would have made unset.
    if (m.text.rfind("Can't open environment file", 0) == 0) return Severity::Error;
    if (m.level == MSG_WARNING) return Severity::Warning;
    return Severity::Error;
}

// Filled step by step by check(), or by reportFatal() when the start-up ends the process, and only
// read by the printers. The catalogue, units and aliases have a meaning only when startupRan is
// true, and fatal only when it is false.
struct CheckReport {
    Installation inst;
    bool startupRan = false;
    std::string fatal;
    std::vector<Finding> findings;
    CatalogueFacts catalogue;
    UnitsFileFacts units;
    std::vector<AliasCheck> aliases;
};

int countOf(const std::vector<Finding> &f, Severity s) {
    return static_cast<int>(std::count_if(f.begin(), f.end(), [s](const Finding &x) { return x.severity == s; }));
}

// 2 when the start-up did not run through, 1 when there is at least one error, else 0. Warnings
// alone leave the status at 0.
int statusOf(const CheckReport &r) {
    if (!r.startupRan) return 2;
    return countOf(r.findings, Severity::Error) ? 1 : 0;
}

std::string where(const std::string &file, int line) {
    if (file.empty()) return "";
    return line > 0 ? file + ":" + std::to_string(line) + ": " : file + ": ";
}

void printFindings(std::FILE *out, const std::vector<Finding> &all, const char *section) {
    // Pointers are sorted instead of the findings, so the report keeps the order of collection,
    // which the JSON output uses.
    std::vector<const Finding *> shown;
    for (const Finding &f : all) shown.push_back(&f);
    // In file order, so that a site's file can be read alongside.
    std::stable_sort(shown.begin(), shown.end(), [](const Finding *a, const Finding *b) {
        // Findings without a file come first, as an empty name sorts before the others. The stable
        // sort keeps those on the same line in the order they were given.
        return a->file != b->file ? a->file < b->file : a->line < b->line;
    });
    for (const Finding *p : shown) {
        const Finding &f = *p;
        if (f.section != section) continue;
        std::fprintf(out, "  %s%s: %s\n", where(f.file, f.line).c_str(), severityName(f.severity),
                     f.text.c_str());
    }
}

void printFact(std::FILE *out, const char *label, const std::string &value) {
    std::fprintf(out, "  %-20s %s\n", label, value.c_str());
}

// Prints the sections in a fixed order, each followed by its own findings. After a failed start-up
// only the installation and the environment files are shown, then the reason and the counts.
void printCheckText(std::FILE *out, const CheckReport &r) {
    std::fprintf(out, "INSTALLATION\n");
    printFact(out, "program", r.inst.program);
    printFact(out, "marker", r.inst.marker.empty() ? "(none found)" : r.inst.marker);
    printFact(out, "root", r.inst.root);
    printFact(out, "type", r.inst.type);
    printFact(out, "tools", r.inst.tools);
    printFact(out, "share", r.inst.share);
    printFact(out, "found by", r.inst.how);
    for (const auto &v : r.inst.values) printFact(out, v.first.c_str(), v.second);
    printFindings(out, r.findings, "installation");

    std::fprintf(out, "ENVIRONMENT FILES\n");
    for (const FileRun &f : state.files) {
        // Two spaces and two more for each level, so a file at depth 2 is indented by six.
        std::string indent(static_cast<std::size_t>(2 + 2 * f.depth), ' ');
        if (f.fromFile.empty())
            std::fprintf(out, "%s%s\n", indent.c_str(), f.path.c_str());
        else
            std::fprintf(out, "%s%s  (sourced at %s:%d)\n", indent.c_str(), f.path.c_str(),
                         f.fromFile.c_str(), f.fromLine);
    }
    printFindings(out, r.findings, "environment");

    if (r.startupRan) {
        std::fprintf(out, "CATALOGUE\n");
        printFact(out, "file", r.catalogue.file.empty() ? "(none loaded)" : r.catalogue.file);
        for (const auto &l : r.catalogue.lookup) printFact(out, "looked in", l.first + "  " + l.second);
        printFact(out, "records", std::to_string(r.catalogue.types) + " types, " +
                                      std::to_string(r.catalogue.defaults) + " defaults");
        printFindings(out, r.findings, "catalogue");

        std::fprintf(out, "UNITS\n");
        printFact(out, "file", r.units.file.empty() ? "(none opened)" : r.units.file);
        if (!r.units.how.empty()) printFact(out, "found by", r.units.how);
        printFact(out, "aliases", std::to_string(r.aliases.size()));
        for (const AliasCheck &a : r.aliases) {
            std::string head = a.alias.name + " = " + a.alias.definition;
            if (a.value.ok)
                std::fprintf(out, "  line %-4d %-34s factor %s%s%s  dimension %s\n", a.alias.line, head.c_str(), formatDouble(a.value.factor).c_str(),
                             a.value.exact.empty() ? "" : " exact ", a.value.exact.c_str(),
                             dimensionText(a.value.dimension).c_str());
            else
                std::fprintf(out, "  line %-4d %-34s does not resolve\n", a.alias.line, head.c_str());
        }
        printFindings(out, r.findings, "units");
    }
    int errors = countOf(r.findings, Severity::Error);
    int warnings = countOf(r.findings, Severity::Warning);
    if (!r.startupRan) std::fprintf(out, "the start-up could not run: %s\n", r.fatal.c_str());
    // Zero takes the plural too: "0 errors, 1 warning".
    std::fprintf(out, "%d error%s, %d warning%s\n", errors, errors == 1 ? "" : "s", warnings,
                 warnings == 1 ? "" : "s");
}

// Holds the same facts as the text report. Each key() must be followed by one value, and each
// begin needs its matching end in reverse order.
void printCheckJson(std::FILE *out, const CheckReport &r) {
    Json j(out);
    j.beginDocument("check");
    j.key("installation");
    j.beginObject();
    j.member("program", r.inst.program);
    j.member("marker", r.inst.marker);
    j.member("root", r.inst.root);
    j.member("type", r.inst.type);
    j.member("tools", r.inst.tools);
    j.member("share", r.inst.share);
    j.member("foundBy", r.inst.how);
    j.key("values");
    j.beginObject();
    for (const auto &v : r.inst.values) j.member(v.first, v.second);
    j.endObject();
    j.endObject();
    j.key("environment");
    j.beginObject();
    j.key("files");
    j.beginArray();
    for (const FileRun &f : state.files) {
        j.beginObject();
        j.member("path", f.path);
        j.memberInt("depth", f.depth);
        j.key("sourcedFrom");
        // A file that no other file sourced gets null here, so the key is present for each file.
        if (f.fromFile.empty()) {
            j.null();
        } else {
            j.beginObject();
            j.member("file", f.fromFile);
            j.memberInt("line", f.fromLine);
            j.endObject();
        }
        j.endObject();
    }
    j.endArray();
    j.endObject();
    j.key("catalogue");
    // Written as null instead of being left out, so a reader finds the same keys after a failed
    // start-up; units below does the same.
    if (!r.startupRan) {
        j.null();
    } else {
        j.beginObject();
        j.member("file", r.catalogue.file);
        j.key("lookup");
        j.beginArray();
        for (const auto &l : r.catalogue.lookup) {
            j.beginObject();
            j.member("directory", l.first);
            j.member("status", l.second);
            j.endObject();
        }
        j.endArray();
        j.memberInt("types", r.catalogue.types);
        j.memberInt("defaults", r.catalogue.defaults);
        j.endObject();
    }
    j.key("units");
    if (!r.startupRan) {
        j.null();
    } else {
        j.beginObject();
        j.member("file", r.units.file);
        j.member("foundBy", r.units.how);
        j.key("aliases");
        j.beginArray();
        for (const AliasCheck &a : r.aliases) {
            j.beginObject();
            j.member("name", a.alias.name);
            j.member("definition", a.alias.definition);
            j.memberInt("line", a.alias.line);
            writeUnitValue(j, a.value);
            // Present only for an alias that has a cycle to report.
            if (!a.cycle.empty()) j.member("cycle", a.cycle);
            j.endObject();
        }
        j.endArray();
        j.endObject();
    }
    j.key("findings");
    j.beginArray();
    for (const Finding &f : r.findings) {
        j.beginObject();
        j.member("section", f.section);
        j.member("severity", severityName(f.severity));
        j.member("file", f.file);
        j.memberInt("line", f.line);
        j.member("text", f.text);
        j.endObject();
    }
    j.endArray();
    j.memberInt("errors", countOf(r.findings, Severity::Error));
    j.memberInt("warnings", countOf(r.findings, Severity::Warning));
    j.key("startupRan");
    j.boolean(r.startupRan);
    if (!r.startupRan) j.member("fatal", r.fatal);
    // The same number that check ends with, also when onExit ends the process with 2.
    j.memberInt("status", statusOf(r));
    j.endObject();
    j.finish();
}

// The report that check() is filling. The exit handler gets no argument for it, so reportFatal
// reaches it through this pointer; it is a local of check(), which is still on the stack while the
// start-up runs.
CheckReport *current = nullptr;

// The messages of the environment run, with the file and line of the
// command that gave each.
void addRunMessages(CheckReport &r, std::size_t from, std::size_t to, const char *section) {
    // Takes the messages from index from up to, but not including, to; the second test keeps the
    // loop inside the list.
    for (std::size_t i = from; i < to && i < state.messages.size(); ++i) {
        const Message &m = state.messages[i];
        // The catalogue is loaded when the first file is resolved by its
        // type, often from inside an environment file: its own messages
        // still belong to its section.
        if (m.text.rfind("fileops.txt", 0) == 0)
            r.findings.push_back({"catalogue", severityOf(m), "", 0, m.text});
        else
            r.findings.push_back({section, severityOf(m), m.file, m.line, m.text});
    }
}

void printCheck(const CheckReport &r) {
    // The main output follows --json, while the extra stream gets JSON in either case.
    if (state.json) printCheckJson(state.out, r);
    else printCheckText(state.out, r);
    if (state.jsonToo) printCheckJson(state.jsonToo, r);
}

// Called from onExit while check() still waits for the start-up. It completes the report from what
// was collected so far; the catalogue and units steps have not been reached.
void reportFatal() {
    if (!current) return;
    CheckReport &r = *current;
    r.startupRan = false;
    r.inst = describeInstallation();
    addRunMessages(r, 0, state.messages.size(), "environment");
    // The last message of level MSG_STARTUP gives the reason. If there is none, the last message
    // of any level stands in for it.
    for (const Message &m : state.messages)
        if (m.level == MSG_STARTUP) r.fatal = m.text;
    if (r.fatal.empty() && !state.messages.empty()) r.fatal = state.messages.back().text;
    printCheck(r);
}

int check() {
    CheckReport r;
    // Both pointers must be set before runStartup, because the start-up may end the process
    // instead of returning.
    current = &r;
    fatalReport = reportFatal;
    if (!runStartup()) {
        r.startupRan = false;
        r.fatal = "Unable to get the PATH environment variable.";
        // Nothing was run, so the report holds this one finding and no installation facts.
        r.findings.push_back({"installation", Severity::Error, "", 0, r.fatal});
        printCheck(r);
        return 2;
    }
    r.startupRan = true;
    r.inst = describeInstallation();
    // The text in how begins with "PATH" only when describeInstallation matched an entry; its
    // other texts begin differently.
    if (r.inst.how.rfind("PATH", 0) != 0)
        r.findings.push_back({"installation", Severity::Warning, "", 0,
                              "no installation program (pcb) with its marker on PATH; found by " + r.inst.how});
    if (r.inst.marker.empty())
        r.findings.push_back({"installation", Severity::Warning, r.inst.program, 0,
                              "no marker sys_root.exe beside or above the program"});
    // The number of messages marks where one section ends and the next begins. With 5 messages
    // from the run and 2 from checkCatalogue, 0 to 4 go to "environment" and 5 to 6 to
    // "catalogue".
    std::size_t runMessages = state.messages.size();
    addRunMessages(r, 0, runMessages, "environment");
    for (const Message &m : state.unknownCommands)
        r.findings.push_back({"environment", Severity::Warning, m.file, m.line, m.text});

    r.catalogue = checkCatalogue(r.findings);
    addRunMessages(r, runMessages, state.messages.size(), "catalogue");

    // Taken before the units file is read, so the messages of reading and of checking both fall
    // into the units section.
    std::size_t beforeUnits = state.messages.size();
    r.units = readUnitsFile();
    for (const Finding &f : r.units.findings) r.findings.push_back(f);
    r.aliases = checkUnits(r.units, r.findings);
    addRunMessages(r, beforeUnits, state.messages.size(), "units");
    printCheck(r);
    current = nullptr;
    return statusOf(r);
}

// ---- show ---------------------------------------------------------------------

std::string originText(const Origin &o) {
    if (o.kind == "file") return o.file + ":" + std::to_string(o.line);
    return o.kind;
}

// Without names it lists the variables set during the start-up, sorted; with names it keeps the
// order given, repeats included. The status is 1 if one of them is not set, but the rest are still
// shown.
int show(const std::vector<std::string> &names) {
    if (!runStartup()) {
        std::fprintf(stderr, "vexmks show: Unable to get the PATH environment variable.\n");
        return 2;
    }
    std::vector<std::string> keys;
    if (names.empty()) {
        keys = state.setOrder;
        std::sort(keys.begin(), keys.end());
        // A variable that was set and later removed is still in setOrder, so names without a value
        // now are dropped.
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [](const std::string &k) { return envGetVar(k.c_str()) == nullptr &&
                                                                    envGetWords(k.c_str()) == nullptr; }),
                   keys.end());
    } else {
        keys = names;
    }
    int status = 0;
    Json j(state.out);
    if (state.json) {
        j.beginDocument("show");
        j.key("variables");
        j.beginArray();
    }
    for (const std::string &key : keys) {
        auto shown = state.shownName.find(key);
        // The list uses the spelling of the first set; a name given by the user is shown as typed.
        const std::string name = names.empty() && shown != state.shownName.end() ? shown->second : key;
        const char *const *words = envGetWords(name.c_str());
        // The origins are kept under lower-cased names, so a typed name has to be lowered for this
        // search.
        auto found = state.origins.find(lower(name));
        Origin origin = found != state.origins.end() ? found->second : Origin{"not set by the start-up", "", 0};
        std::vector<std::string> list;
        // The words are copied up to the null pointer that ends them; a variable that is not set
        // gives an empty list.
        for (int i = 0; words && words[i]; ++i) list.push_back(words[i]);
        if (!words) status = 1;
        // In JSON a missing variable has "set" false and no words, which tells it apart from one
        // set to an empty list.
        if (state.json) {
            j.beginObject();
            j.member("name", name);
            j.key("set");
            j.boolean(words != nullptr);
            j.key("words");
            j.beginArray();
            for (const std::string &w : list) j.string(w);
            j.endArray();
            j.member("origin", origin.kind);
            j.member("file", origin.file);
            j.memberInt("line", origin.line);
            j.endObject();
            continue;
        }
        if (!words) {
            std::fprintf(state.out, "%s\t(not set)\n", name.c_str());
            continue;
        }
        std::string value;
        // A single word is printed bare and several as "(a b)"; a variable set to no words gives
        // "()".
        if (list.size() == 1) {
            value = list[0];
        } else {
            value = "(";
            for (std::size_t i = 0; i < list.size(); ++i) value += (i ? " " : "") + list[i];
            value += ")";
        }
        std::fprintf(state.out, "%s\t%s\t%s\n", name.c_str(), value.c_str(), originText(origin).c_str());
    }
    if (state.json) {
        j.endArray();
        j.endObject();
        j.finish();
    }
    return status;
}

void usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: vexmks check [--json]\n"
                 "       vexmks explain [--json] QUANTITY...\n"
                 "       vexmks show [--json] [NAME...]\n");
}

}  // namespace

// ---- report helpers shared with admin_units.cpp and admin_catalogue.cpp ----

const char *severityName(Severity s) {
    switch (s) {
    case Severity::Note: return "note";
    case Severity::Warning: return "warning";
    default: return "error";
    }
}

// Exponents of 1 are not written and those of 0 are skipped: METER 1 with SECOND -2 gives "METER
// SECOND^-2". When nothing is left the text is "(none)".
std::string dimensionText(const Dimension &d) {
    std::string out;
    for (const auto &e : d) {
        if (e.second == 0) continue;
        if (!out.empty()) out += ' ';
        out += e.first;
        if (e.second != 1) out += "^" + std::to_string(e.second);
    }
    return out.empty() ? "(none)" : out;
}

// Called so that the reporter's rule for repeated messages does not compare the next message with
// an earlier one.
void forgetLastUnitMessage() {
    // A message no unit text can give becomes the last one; the hook in
    // place meanwhile drops it.
    UnitOutputHook saved = unitGetOutputHook();
    unitSetOutputHook(onUnitMessage);
    std::size_t kept = state.unitMessages.size();
    unitSetItems(nullptr, nullptr);
    unitReport("\x01");
    // Cuts off what the report above added and leaves the messages collected before it.
    state.unitMessages.resize(kept);
    unitSetOutputHook(saved ? saved : onUnitMessage);
}

// The swap empties the collection, so each call returns only what came since the last one.
std::vector<std::string> takeUnitMessages() {
    std::vector<std::string> m;
    m.swap(state.unitMessages);
    return m;
}

bool isCommand(const char *word) {
    return word && (std::strcmp(word, "check") == 0 || std::strcmp(word, "explain") == 0 ||
                    std::strcmp(word, "show") == 0);
}

bool usesBundledExample(const char *word) {
    return word && (std::strcmp(word, "explain") == 0 || std::strcmp(word, "show") == 0);
}

// argv[0] is the command word itself, not the program, so the arguments are read from 1.
int run(int argc, char **argv, std::FILE *out, std::FILE *checkJson) {
    // What the start-up showed stays: it runs once per process, so a second
    // command in the same process reports on the same run.
    state.json = false;
    state.out = out;
    state.jsonToo = checkJson;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // Options are accepted at any place among the arguments. Help ends the call at once with
        // status 0, before the start-up; any other word, even one with a dash, is kept as an
        // argument.
        if (std::strcmp(argv[i], "--json") == 0) state.json = true;
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(out);
            return 0;
        } else args.push_back(argv[i]);
    }
    const std::string command = argv[0];
    // Set before the start-up runs, because onMessage reads it for each message.
    state.takeMessages = command == "check";
    if (command == "check") {
        // check takes no names, so an unknown option ends here too, with the usage and status 2.
        if (!args.empty()) {
            usage(stderr);
            return 2;
        }
        return check();
    }
    if (command == "show") return show(args);
    // Whatever is neither check nor show is handled as explain, which needs at least one quantity.
    // This is tested before the start-up, so a wrong call costs nothing.
    if (args.empty()) {
        usage(stderr);
        return 2;
    }
    if (!runStartup()) {
        std::fprintf(stderr, "vexmks explain: Unable to get the PATH environment variable.\n");
        return 2;
    }
    return explain(args, state.json, out);
}

}  // namespace admin
}  // namespace vexmks
