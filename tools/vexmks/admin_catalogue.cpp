// The catalogue section of vexmks check. The file the library loaded is read
// again here record by record, with the same rules for comments, blanks,
// continued lines and defaults, but keeping the line of everything; what the
// library made of it (which of two records won, which values an entry had no
// room for) is asked of the library itself.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "admin_report.h"
#include "core/text.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "path/path.h"

namespace vexmks {
namespace admin {

namespace {

enum class Kind { Text, Flag, Number };

struct Keyword {
    const char *name;
    Kind kind;
    std::size_t offset;   // of a text member of FopsEntry; unused for the rest
};

#define TEXT_KEY(kw, member) {kw, Kind::Text, offsetof(FopsEntry, member)}
const Keyword kKeywords[] = {
    TEXT_KEY("MSG", msg),   TEXT_KEY("PATH", path), TEXT_KEY("NAME", name),   TEXT_KEY("EXT", ext),
    TEXT_KEY("TITLE", title), TEXT_KEY("HELP", help), TEXT_KEY("SD", sd),     TEXT_KEY("EXTALT", extAlt),
    {"NOEXP", Kind::Flag, 0},     {"PLOMB", Kind::Flag, 0},    {"CHKPNT", Kind::Flag, 0},
    {"SAV", Kind::Flag, 0},       {"DBEDIT", Kind::Flag, 0},   {"MATCHEXT", Kind::Flag, 0},
    {"NOPATHEXP", Kind::Flag, 0}, {"DIRPATH", Kind::Flag, 0},  {"APPEND", Kind::Flag, 0},
    {"FOOTPRINT", Kind::Flag, 0}, {"SECOND", Kind::Flag, 0},   {"NOSPACE", Kind::Flag, 0},
    {"REVS", Kind::Number, 0},    {"DBMAXLEN", Kind::Number, 0},
};
#undef TEXT_KEY

const Keyword *findKeyword(const std::string &name) {
    for (const Keyword &k : kKeywords)
        if (name == k.name) return &k;
    return nullptr;
}

// Edit distance, for the "did you mean" of a misspelt keyword.
int distance(const std::string &a, const std::string &b) {
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diag = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            int up = row[j];
            int best = std::min(std::min(row[j] + 1, row[j - 1] + 1), diag + (a[i - 1] == b[j - 1] ? 0 : 1));
            // a swap of two neighbours counts as one edit
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, diag);
            diag = up;
            row[j] = best;
        }
    }
    return row[b.size()];
}

std::string closestKeyword(const std::string &name) {
    std::string best;
    int bestDistance = 3;
    for (const Keyword &k : kKeywords) {
        int d = distance(name, k.name);
        if (d < bestDistance) {
            bestDistance = d;
            best = k.name;
        }
    }
    return best;
}

// One record as joined: its text and the line each character came from.
struct Record {
    std::string text;
    std::vector<int> lines;
    int line = 0;   // its first line
};

struct Reader {
    const std::string &data;
    std::vector<Finding> &findings;
    const std::string &file;
    std::vector<std::size_t> lineStarts;

    int lineAt(std::size_t pos) const {
        std::size_t lo = 0, hi = lineStarts.size();
        while (hi - lo > 1) {
            std::size_t mid = (lo + hi) / 2;
            if (lineStarts[mid] <= pos) lo = mid;
            else hi = mid;
        }
        return static_cast<int>(lo) + 1;
    }

    void add(Severity s, int line, const std::string &text) {
        findings.push_back({"catalogue", s, file, line, text});
    }

    bool continues(std::size_t start, std::size_t lf) const {
        return (lf >= start + 1 && data[lf - 1] == '\\') ||
               (lf >= start + 2 && data[lf - 1] == '\r' && data[lf - 2] == '\\');
    }

    // The record at p joined; false when the file ends before its last line
    // feed. next is set past the record.
    bool join(std::size_t p, Record &r, std::size_t &next, bool &continuedAtEnd) const {
        const std::size_t start = p;
        continuedAtEnd = false;
        r.line = lineAt(p);
        while (p < data.size()) {
            std::size_t lf = data.find('\n', p);
            if (lf == std::string::npos) return false;
            bool more = continues(start, lf);
            std::size_t stop = more ? (data[lf - 1] == '\\' ? lf - 1 : lf - 2) : lf;
            int line = lineAt(p);
            for (std::size_t i = p; i < stop; ++i) {
                if (data[i] == '\r') continue;
                r.text += data[i];
                r.lines.push_back(line);
            }
            p = lf + 1;
            if (!more) {
                next = p;
                return true;
            }
            continuedAtEnd = p >= data.size();
        }
        next = data.size();
        return false;
    }

    std::size_t recordEnd(std::size_t p) const {
        const std::size_t start = p;
        while (p < data.size()) {
            std::size_t lf = data.find('\n', p);
            if (lf == std::string::npos) return data.size();
            if (!continues(start, lf)) return lf + 1;
            p = lf + 1;
        }
        return data.size();
    }
};

std::string readWhole(const std::string &path) {
    std::string out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

struct TypeRecord {
    std::string name;
    Record record;
};

// The fields of a type record: checks each against the keywords.
void checkFields(Reader &rd, const TypeRecord &t) {
    const std::string &text = t.record.text;
    std::map<std::string, int> seen;
    std::size_t pos = t.name.size();
    while (pos < text.size()) {
        if (text[pos] == ':') {
            ++pos;
            continue;
        }
        std::size_t end = text.find(':', pos);
        if (end == std::string::npos) end = text.size();
        std::string field = text.substr(pos, end - pos);
        int line = t.record.lines.empty() ? t.record.line : t.record.lines[pos];
        pos = end;
        std::size_t keyEnd = field.find_first_of("=#@");
        std::string key = field.substr(0, keyEnd);
        char mark = keyEnd == std::string::npos ? '\0' : field[keyEnd];
        const Keyword *k = findKeyword(key);
        std::string in = " in type " + t.name;
        if (!k) {
            std::string hint = closestKeyword(key);
            rd.add(Severity::Error, line,
                   "unknown keyword " + key + (mark == '=' || mark == '#' ? std::string(1, mark) : "") + in +
                       ": no type uses it, so it is ignored" + (hint.empty() ? "" : " (did you mean " + hint + "?)"));
            continue;
        }
        if (mark == '@') continue;   // cancelled
        if (seen.count(key)) {
            rd.add(Severity::Warning, line,
                   key + " given again" + in + "; the first one, on line " + std::to_string(seen[key]) + ", counts");
            continue;
        }
        seen[key] = line;
        if (k->kind == Kind::Text && mark != '=') {
            rd.add(Severity::Error, line, key + " takes a text (" + key + "=...)" + in + "; this field is ignored");
        } else if (k->kind == Kind::Flag && mark != '\0') {
            rd.add(Severity::Error, line, key + " is a flag and takes no value" + in + "; this field is ignored");
        } else if (k->kind == Kind::Number) {
            if (mark != '#') {
                rd.add(Severity::Error, line, key + " takes a number (" + key + "#3)" + in + "; this field is ignored");
                continue;
            }
            std::string value = field.substr(keyEnd + 1);
            if (!value.empty() && value[0] == '$') continue;   // read from a variable
            std::size_t digits = 0;
            while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
            bool octal = digits > 1 && value[0] == '0';
            unsigned long long v = 0;
            bool tooBig = false;
            bool badOctal = false;
            for (std::size_t i = 0; i < digits; ++i) {
                int d = value[i] - '0';
                if (octal && d > 7) badOctal = true;
                v = v * (octal ? 8 : 10) + static_cast<unsigned>(d);
                if (v > 0x7fffffffULL) tooBig = true;
            }
            if (digits == 0 || digits != value.size()) {
                rd.add(Severity::Error, line,
                       key + "#" + value + in + ": the value is not a number (read as " +
                           std::to_string(digits ? v : 0) + ")");
            } else if (tooBig) {
                rd.add(Severity::Error, line, key + "#" + value + in + ": the value does not fit a number");
            } else if (badOctal) {
                rd.add(Severity::Error, line,
                       key + "#" + value + in + ": a leading 0 makes the number octal, where 8 and 9 are no digits");
            }
        }
    }
}

// Asks the library for the decoded entry: a text value it had no room for
// is absent there though the record has it.
void checkRoom(Reader &rd, const TypeRecord &t) {
    FopsEntry entry;
    char area[kFopsStringArea];
    fopsBuildEntry(t.name.c_str(), nullptr, &entry, area);
    for (const Keyword &k : kKeywords) {
        if (k.kind != Kind::Text) continue;
        std::string want = ":" + std::string(k.name) + "=";
        if ((":" + t.record.text.substr(t.name.size())).find(want) == std::string::npos) continue;
        const char *got = *reinterpret_cast<const char *const *>(reinterpret_cast<const char *>(&entry) + k.offset);
        if (!got)
            rd.add(Severity::Error, t.record.line,
                   std::string("the value of ") + k.name + " in type " + t.name +
                       " does not fit: the decoded values of one type have " + std::to_string(kFopsStringArea) +
                       " bytes, so the type has no " + k.name);
    }
}

}  // namespace

CatalogueFacts checkCatalogue(std::vector<Finding> &findings) {
    CatalogueFacts facts;
    // The lookup order of the library: the ZRSPATH directories, else the
    // current directory.
    const char *const *words = envGetWords("ZRSPATH");
    if (words && words[0] && words[0][0]) {
        for (int i = 0; words[i]; ++i) {
            std::string candidate = std::string(words[i]) + "/" + kFopsCatalogueName;
            bool here = pathIsReadable(candidate.c_str()) != 0;
            std::string status = !here ? "no fileops.txt" : facts.file.empty() ? "used" : "has one too, passed over";
            if (here && facts.file.empty()) facts.file = candidate;
            facts.lookup.emplace_back(words[i], status);
        }
    } else {
        bool here = pathIsReadable(kFopsCatalogueName) != 0;
        facts.lookup.emplace_back(".", here ? "used (ZRSPATH is not set)" : "no fileops.txt (ZRSPATH is not set)");
        if (here) facts.file = kFopsCatalogueName;
    }
    if (!fopsCatalogue()) {
        findings.push_back({"catalogue", Severity::Error, facts.file, 0,
                            facts.file.empty() ? "no fileops.txt along ZRSPATH: no file type is known"
                                               : "the catalogue could not be loaded (an empty or unreadable file)"});
        return facts;
    }
    if (facts.file.empty()) return facts;

    std::string data = readWhole(facts.file);
    Reader rd{data, findings, facts.file, {0}};
    for (std::size_t i = 0; i < data.size(); ++i)
        if (data[i] == '\n') rd.lineStarts.push_back(i + 1);

    std::vector<TypeRecord> types;
    std::map<std::string, std::vector<std::size_t>> byName;
    std::size_t p = 0;
    while (p < data.size()) {
        char c = data[p];
        if (textIsBlank(static_cast<unsigned char>(c))) {
            ++p;
            continue;
        }
        if (c == '#') {
            std::size_t lf = data.find('\n', p);
            p = lf == std::string::npos ? data.size() : lf;
            continue;
        }
        if (c == ':' || c == '=') {
            rd.add(Severity::Error, rd.lineAt(p),
                   std::string("a record that starts with '") + c + "' has no name and is passed over");
            p = rd.recordEnd(p);
            continue;
        }
        Record r;
        std::size_t next = p;
        bool continuedAtEnd = false;
        if (!rd.join(p, r, next, continuedAtEnd)) {
            rd.add(Severity::Error, r.line,
                   continuedAtEnd ? "the last line of the file ends in a backslash: the record waits for a line "
                                    "that never comes and is not read"
                                  : "the last record has no line feed at its end and is not read");
            break;
        }
        p = next;
        if (r.text.size() > kFopsRecordMax)
            rd.add(Severity::Error, r.line,
                   "the record is longer than " + std::to_string(kFopsRecordMax) + " characters and is cut there");
        std::size_t nameEnd = r.text.find_first_of(":=");
        std::string name = r.text.substr(0, nameEnd);
        if (nameEnd != std::string::npos && r.text[nameEnd] == '=') {
            ++facts.defaults;
            std::string value = r.text.substr(nameEnd + 1);
            if (value.empty() || value[0] == ':' || value[0] == '|' || name.find('|') != std::string::npos)
                rd.add(Severity::Warning, r.line, "the default for " + name + " is empty or malformed and is ignored");
            continue;
        }
        byName[name].push_back(types.size());
        types.push_back({name, r});
    }
    facts.types = static_cast<int>(byName.size());

    for (const auto &entry : byName) {
        const std::vector<std::size_t> &at = entry.second;
        const TypeRecord *winner = &types[at.back()];
        if (at.size() > 1) {
            char text[kFopsRecordMax + 1] = "";
            if (fopsLookup(fopsCatalogue(), text, entry.first.c_str()) == 0) {
                for (std::size_t i : at)
                    if (types[i].record.text.compare(0, kFopsRecordMax, text) == 0) winner = &types[i];
            }
            std::string lines;
            for (std::size_t i = 0; i < at.size(); ++i)
                lines += (i ? (i + 1 == at.size() ? " and " : ", ") : "") + std::to_string(types[at[i]].record.line);
            rd.add(Severity::Error, types[at[1]].record.line,
                   "type " + entry.first + " is defined more than once (lines " + lines + "); line " +
                       std::to_string(winner->record.line) + " is the one used");
        }
        for (std::size_t i : at) checkFields(rd, types[i]);
        checkRoom(rd, *winner);
    }
    return facts;
}

}  // namespace admin
}  // namespace vexmks
