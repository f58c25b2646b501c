// The unit side of the administrator's commands: the UNITS section of check
// and explain. Factors, dimensions and messages come from the unit core
// itself (a unit text parsed with unitParseExpr, a quantity converted with
// normalizeUnit); what this file adds is the reading of the UNITS file with
// line numbers and the walk that shows how each word was taken apart.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin_report.h"
#include "api/normalize.h"
#include "core/text.h"
#include "env/store.h"
#include "fileops/errors.h"
#include "fileops/resolve.h"
#include "path/path.h"
#include "units/aliases.h"
#include "units/convert.h"
#include "units/decimal.h"
#include "units/exact.h"
#include "units/words.h"

namespace vexmks {
namespace admin {

// ---- JSON and number texts ------------------------------------------------------

std::string jsonEscape(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

void Json::comma() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) std::fputc(',', out_);
        first_.back() = false;
    }
}

void Json::beginObject() { comma(); std::fputc('{', out_); first_.push_back(true); }
void Json::endObject() { first_.pop_back(); std::fputc('}', out_); }
void Json::beginArray() { comma(); std::fputc('[', out_); first_.push_back(true); }
void Json::endArray() { first_.pop_back(); std::fputc(']', out_); }
void Json::key(const std::string &name) {
    comma();
    std::fprintf(out_, "\"%s\":", jsonEscape(name).c_str());
    afterKey_ = true;
}
void Json::string(const std::string &text) { comma(); std::fprintf(out_, "\"%s\"", jsonEscape(text).c_str()); }
void Json::number(double value) {
    comma();
    if (std::isfinite(value)) std::fputs(formatDouble(value).c_str(), out_);
    else std::fputs("null", out_);
}
void Json::integer(long long value) { comma(); std::fprintf(out_, "%lld", value); }
void Json::boolean(bool value) { comma(); std::fputs(value ? "true" : "false", out_); }
void Json::null() { comma(); std::fputs("null", out_); }
void Json::memberDimension(const std::string &name, const Dimension &d) {
    key(name);
    beginObject();
    for (const auto &e : d) memberInt(e.first, e.second);
    endObject();
}
void Json::beginDocument(const char *command) {
    beginObject();
    member("schema", "vexmks-admin");
    memberInt("version", kSchemaVersion);
    member("command", command);
}
void Json::finish() { std::fputc('\n', out_); std::fflush(out_); }

std::string formatDouble(double v) {
    char text[64];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    if (r.ec != std::errc()) {
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }
    return std::string(text, r.ptr);
}

std::string doubleBits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(bits));
    return text;
}

namespace {

// ---- exact numbers as text -------------------------------------------------------

// An unsigned integer of any size, little-endian in 32-bit limbs: only what
// printing an exact fraction needs.
struct BigUInt {
    std::vector<std::uint32_t> limbs;

    explicit BigUInt(std::uint64_t v = 0) {
        while (v) {
            limbs.push_back(static_cast<std::uint32_t>(v));
            v >>= 32;
        }
    }
    bool isZero() const { return limbs.empty(); }
    void mulSmall(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (std::uint32_t &l : limbs) {
            std::uint64_t t = std::uint64_t{l} * m + carry;
            l = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
        if (m == 0) limbs.clear();
    }
    void mul(std::uint64_t m) {
        BigUInt high = *this;
        mulSmall(static_cast<std::uint32_t>(m));
        std::uint32_t hi = static_cast<std::uint32_t>(m >> 32);
        if (!hi) return;
        high.mulSmall(hi);
        high.limbs.insert(high.limbs.begin(), 0u);
        add(high);
    }
    void add(const BigUInt &o) {
        if (limbs.size() < o.limbs.size()) limbs.resize(o.limbs.size(), 0);
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < limbs.size(); ++i) {
            std::uint64_t t = std::uint64_t{limbs[i]} + (i < o.limbs.size() ? o.limbs[i] : 0) + carry;
            limbs[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    // Divides by d in place; returns the remainder.
    std::uint32_t divSmall(std::uint32_t d) {
        std::uint64_t rem = 0;
        for (std::size_t i = limbs.size(); i-- > 0;) {
            std::uint64_t cur = (rem << 32) | limbs[i];
            limbs[i] = static_cast<std::uint32_t>(cur / d);
            rem = cur % d;
        }
        while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
        return static_cast<std::uint32_t>(rem);
    }
    bool divisibleBy(std::uint32_t d) const {
        BigUInt copy = *this;
        return copy.divSmall(d) == 0;
    }
    bool isOne() const { return limbs.size() == 1 && limbs[0] == 1; }
    std::string text() const {
        if (isZero()) return "0";
        BigUInt copy = *this;
        std::string out;
        while (!copy.isZero()) {
            std::uint32_t chunk = copy.divSmall(1000000000u);
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, copy.isZero() ? "%u" : "%09u", chunk);
            out.insert(0, buffer);
        }
        return out;
    }
};

std::uint64_t gcd64(std::uint64_t a, std::uint64_t b) {
    while (b) {
        std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The exact value of (product of nums) / (product of dens) x 10^exp10: a
// decimal when the fraction ends, else "N/D" with the power of ten apart.
std::string exactText(std::vector<std::uint64_t> nums, std::vector<std::uint64_t> dens, long exp10,
                      bool negative) {
    for (std::uint64_t &n : nums)
        for (std::uint64_t &d : dens) {
            std::uint64_t g = gcd64(n, d);
            if (g > 1) {
                n /= g;
                d /= g;
            }
        }
    BigUInt num(1), den(1);
    for (std::uint64_t n : nums) num.mul(n);
    for (std::uint64_t d : dens) den.mul(d);
    if (num.isZero()) return "0";
    // A denominator of twos and fives becomes a power of ten.
    int twos = 0, fives = 0;
    BigUInt rest = den;
    while (rest.divisibleBy(2)) { rest.divSmall(2); ++twos; }
    while (rest.divisibleBy(5)) { rest.divSmall(5); ++fives; }
    std::string sign = negative ? "-" : "";
    if (!rest.isOne()) {
        std::string t = sign + num.text() + "/" + den.text();
        return exp10 ? t + " x 10^" + std::to_string(exp10) : t;
    }
    int k = std::max(twos, fives);
    for (int i = twos; i < k; ++i) num.mulSmall(2);
    for (int i = fives; i < k; ++i) num.mulSmall(5);
    exp10 -= k;
    std::string digits = num.text();
    // Trailing zeros of the digits move into the exponent.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exp10;
    }
    if (exp10 >= 0) {
        if (exp10 > 30) return sign + digits + "e" + std::to_string(exp10);
        return sign + digits + std::string(static_cast<std::size_t>(exp10), '0');
    }
    std::size_t shift = static_cast<std::size_t>(-exp10);
    if (shift > 40) return sign + digits + "e" + std::to_string(exp10);
    if (digits.size() <= shift) digits.insert(0, shift - digits.size() + 1, '0');
    digits.insert(digits.size() - shift, ".");
    return sign + digits;
}

std::string smallFactorText(const UnitSmallFactor &f) {
    return exactText({f.num}, {f.den}, f.exp10, false);
}

bool isBaseName(const std::string &word) {
    for (const UnitBase &b : unitBaseUnits)
        if (word == b.name) return true;
    return false;
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A word with its exponent digits cut off, as the unit core cuts them.
std::string stemOf(const std::string &word, int *exponent) {
    std::size_t p = unitScanNumber(word.c_str(), nullptr);
    while (p < word.size() && !(word[p] >= '0' && word[p] <= '9')) ++p;
    std::size_t digits = p;
    long e = 0;
    for (; p < word.size() && word[p] >= '0' && word[p] <= '9'; ++p)
        if (e <= 100000) e = e * 10 + (word[p] - '0');
    *exponent = e == 0 ? 1 : static_cast<int>(std::min<long>(e, 100000));
    return e == 0 ? word : word.substr(0, digits);
}

// The words of a unit text with their sides, as the unit core splits it.
struct Word {
    std::string text;
    char side;
};
std::vector<Word> splitWords(const std::string &expression) {
    std::vector<Word> words;
    std::string current;
    char side = 'N';
    for (char c : expression) {
        if (c == '-' || c == '/') {
            if (!current.empty()) words.push_back({current, side});
            current.clear();
            if (c == '/') side = side == 'N' ? 'D' : 'N';
            continue;
        }
        if (c == ':') break;
        current += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (!current.empty()) words.push_back({current, side});
    return words;
}

// The aliases a word refers to (none, or one), as the unit core resolves it.
std::string aliasOfWord(const std::string &word) {
    int exponent;
    std::string stem = stemOf(word, &exponent);
    if (isBaseName(stem)) return "";
    if (unitFindAlias(stem.c_str())) return stem;
    double factor;
    int length = unitPrefixFactor(stem.c_str(), &factor);
    if (length == 0) return "";
    std::string rest = stem.substr(static_cast<std::size_t>(length));
    if (!rest.empty() && !isBaseName(rest) && unitFindAlias(rest.c_str())) return rest;
    return "";
}

}  // namespace

// ---- what the unit core makes of a unit text -----------------------------------

UnitValue evaluateUnit(const char *text) {
    UnitValue v;
    forgetLastUnitMessage();
    takeUnitMessages();
    UnitNode *list = nullptr;
    v.ok = unitParseExpr(text, &list) != 0;
    v.messages = takeUnitMessages();
    if (v.ok) {
        v.factor = unitFactor(list);
        for (const UnitNode *n = list; n; n = n->next) {
            if (std::strcmp(n->name, "DIMENSIONLESS") == 0) continue;
            int &e = v.dimension[n->name];
            e += n->side == 'N' ? 1 : -1;
            if (e == 0) v.dimension.erase(n->name);
        }
        UnitSmallFactor f;
        if (unitExactSmallFactor(list, &f)) v.exact = smallFactorText(f);
    }
    unitFreeList(list);
    return v;
}

void writeUnitValue(Json &j, const UnitValue &v) {
    j.key("resolves");
    j.boolean(v.ok);
    if (v.ok) {
        j.key("factor");
        j.number(v.factor);
        j.member("exact", v.exact);
        j.memberDimension("dimension", v.dimension);
        return;
    }
    j.key("messages");
    j.beginArray();
    for (const std::string &m : v.messages) j.string(m);
    j.endArray();
}

// ---- the UNITS file ------------------------------------------------------------------

namespace {
// The unit core reads this many characters of a line; the rest is dropped.
constexpr std::size_t kPieceMax = 87;

// What the unit core reads of one line of the file.
struct Piece {
    std::string text;   // without the line feed, cut to kPieceMax
    int line;
    bool cut;           // the line went on past kPieceMax
};

std::vector<Piece> cutIntoPieces(const std::string &data) {
    std::vector<Piece> pieces;
    int line = 1;
    for (std::size_t p = 0; p < data.size(); ++line) {
        std::size_t lf = data.find('\n', p);
        std::size_t end = lf == std::string::npos ? data.size() : lf;
        const std::string text = data.substr(p, end - p);
        p = lf == std::string::npos ? data.size() : lf + 1;
        pieces.push_back({text.substr(0, kPieceMax), line, text.size() > kPieceMax});
    }
    return pieces;
}

std::string dirOf(const std::string &path) {
    std::string::size_type cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}
}  // namespace

UnitsFileFacts readUnitsFile() {
    UnitsFileFacts facts;
    FopsRequest request;
    fopsInitRequest(&request, "UNITS", 0, 0, 0, nullptr);
    char path[kFopsPathMax] = "";
    if (fopsResolve(nullptr, nullptr, "r", path, &request) != 0 || !path[0]) {
        const char *why = fopsErrorText();
        // A type the catalogue lacks is not recorded as an error of its own.
        facts.failure = why && *why ? why : "the catalogue has no type UNITS";
        facts.findings.push_back({"units", Severity::Error, "", 0,
                                  "the UNITS file cannot be opened: " + facts.failure +
                                      " (no unit alias is known, so no unit text converts)"});
        return facts;
    }
    facts.file = path;
    const char *listName = request.entry.path;
    facts.how = "type UNITS of the catalogue";
    if (listName && *listName) {
        facts.how += ", along " + std::string(listName);
        const char *const *words = envGetWords(listName);
        for (int i = 0; words && words[i]; ++i) {
            if (pathSame(dirOf(facts.file).c_str(), words[i])) {
                facts.how += " entry " + std::to_string(i + 1) + " (" + words[i] + ")";
                break;
            }
        }
    }

    std::FILE *f = std::fopen(path, "rb");
    if (!f) return facts;
    std::string data;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    std::fclose(f);

    auto add = [&](Severity s, int line, const std::string &text) {
        facts.findings.push_back({"units", s, facts.file, line, text});
    };
    for (const Piece &piece : cutIntoPieces(data)) {
        const int line = piece.line;
        // A long comment loses nothing, and a long alias line what follows
        // its definition, unless the cut goes through the definition (below).
        if (piece.cut && piece.text[0] != '#')
            add(Severity::Warning, line,
                "the line is longer than " + std::to_string(kPieceMax) + " characters: only the first " +
                    std::to_string(kPieceMax) + " count");
        if (piece.text.empty() || piece.text[0] == '#') continue;
        std::vector<std::string> words;
        std::size_t q = 0;
        std::size_t definitionEnd = 0;
        while (q < piece.text.size() && words.size() < 3) {
            while (q < piece.text.size() && textIsBlank(static_cast<unsigned char>(piece.text[q]))) ++q;
            std::size_t start = q;
            while (q < piece.text.size() && !textIsBlank(static_cast<unsigned char>(piece.text[q]))) ++q;
            if (q > start) words.push_back(piece.text.substr(start, q - start));
            if (words.size() == 2 && q > start) definitionEnd = q;
        }
        if (words.size() == 1) {
            add(Severity::Warning, line, "\"" + words[0] + "\" has no definition: the line is skipped");
            continue;
        }
        if (words.size() < 2) continue;
        if (piece.cut && definitionEnd == piece.text.size()) {
            add(Severity::Error, line,
                "the definition \"" + words[1] + "\" runs to the cut and may have lost its end: the line defines nothing");
            continue;
        }
        if (words[0][0] == '#')
            add(Severity::Warning, line,
                "'#' starts a comment only as the first character of a line: this line defines " + upper(words[0]));
        if (words.size() > 2)
            add(Severity::Warning, line,
                "text after the definition \"" + words[1] + "\" is ignored (blanks end a definition)");
        if (words[0].size() > UNIT_ALIAS_WORD_MAX || words[1].size() > UNIT_ALIAS_WORD_MAX) {
            add(Severity::Error, line,
                std::string(words[0].size() > UNIT_ALIAS_WORD_MAX ? "the name" : "the definition") +
                    " is longer than " + std::to_string(UNIT_ALIAS_WORD_MAX) + " characters: the line is skipped");
            continue;
        }
        AliasLine a{upper(words[0]), words[1], line, 0};
        auto known = facts.index.find(a.name);
        if (known != facts.index.end()) {
            AliasLine &old = facts.aliases[known->second];
            add(Severity::Warning, line, a.name + " is defined again: this line replaces line " + std::to_string(old.line));
            a.earlierLine = old.line;
            old = a;
        } else {
            facts.index[a.name] = facts.aliases.size();
            facts.aliases.push_back(a);
        }
    }
    return facts;
}

std::vector<AliasCheck> checkUnits(const UnitsFileFacts &facts, std::vector<Finding> &findings) {
    std::vector<AliasCheck> out;
    if (facts.file.empty()) return out;
    // Loads the table as the first conversion would.
    unitFindAlias("OHM");
    for (const AliasLine &a : facts.aliases) {
        AliasCheck c{a, evaluateUnit(a.name.c_str()), ""};
        out.push_back(c);
        // This reading of the file and the unit core's must agree; where
        // they do not, the report says so rather than pass for the core's.
        const char *held = unitFindAlias(a.name.c_str());
        if (!held || a.definition != held)
            findings.push_back({"units", Severity::Warning, facts.file, a.line,
                                "the unit core holds " + std::string(held ? held : "nothing") + " for " + a.name +
                                    ", where this check read " + a.definition});
    }

    // Cycles: a walk along the references of each alias's definition.
    std::map<std::string, std::vector<std::string>> refs;
    for (const AliasLine &a : facts.aliases) {
        const char *definition = unitFindAlias(a.name.c_str());
        for (const Word &w : splitWords(definition ? definition : a.definition)) {
            std::string target = aliasOfWord(w.text);
            if (!target.empty()) refs[a.name].push_back(target);
        }
    }
    std::map<std::string, int> color;   // 0 new, 1 on the path, 2 done
    std::vector<std::string> path;
    std::set<std::string> reported;
    std::map<std::string, std::string> cycleOf;
    auto lineOf = [&](const std::string &name) {
        auto it = facts.index.find(name);
        return it == facts.index.end() ? 0 : facts.aliases[it->second].line;
    };
    std::vector<std::pair<std::string, std::size_t>> stack;
    for (const AliasLine &a : facts.aliases) {
        if (color[a.name]) continue;
        stack.push_back({a.name, 0});
        color[a.name] = 1;
        path.push_back(a.name);
        while (!stack.empty()) {
            auto &top = stack.back();
            const std::vector<std::string> &next = refs[top.first];
            if (top.second >= next.size()) {
                color[top.first] = 2;
                path.pop_back();
                stack.pop_back();
                continue;
            }
            const std::string target = next[top.second++];
            if (color[target] == 1) {
                auto from = std::find(path.begin(), path.end(), target);
                std::vector<std::string> members(from, path.end());
                std::vector<std::string> sorted = members;
                std::sort(sorted.begin(), sorted.end());
                std::string key;
                for (const std::string &m : sorted) key += m + " ";
                if (reported.insert(key).second) {
                    std::string chain;
                    for (const std::string &m : members) chain += m + " (line " + std::to_string(lineOf(m)) + ") -> ";
                    chain += target;
                    for (const std::string &m : members) cycleOf[m] = chain;
                    findings.push_back({"units", Severity::Error, facts.file, lineOf(members[0]),
                                        "alias cycle: " + chain});
                }
            } else if (color[target] == 0) {
                color[target] = 1;
                path.push_back(target);
                stack.push_back({target, 0});
            }
        }
    }

    const UnitValue *ohm = nullptr;
    for (AliasCheck &c : out) {
        auto cyc = cycleOf.find(c.alias.name);
        if (cyc != cycleOf.end()) c.cycle = cyc->second;
        if (!c.value.ok && c.cycle.empty()) {
            std::string why = c.value.messages.empty() ? "it does not resolve" : c.value.messages.back();
            findings.push_back({"units", Severity::Error, facts.file, c.alias.line,
                                c.alias.name + " does not resolve: " + why});
        }
        if (c.alias.name == "OHM") ohm = &c.value;
    }

    // Every quantity is converted to Ohm through the alias OHM.
    const Dimension ohmDimension = {{"COULOMB", -2}, {"GRAM", 1}, {"METER", 2}, {"SECOND", -1}};
    if (!ohm) {
        findings.push_back({"units", Severity::Error, facts.file, 0,
                            "OHM is not defined: no quantity with a unit converts to Ohm"});
    } else if (ohm->ok && (ohm->dimension != ohmDimension || ohm->factor != 1.0)) {
        findings.push_back({"units", Severity::Error, facts.file, lineOf("OHM"),
                            "OHM resolves to " + formatDouble(ohm->factor) + " " + dimensionText(ohm->dimension) +
                                ", not to one kilogram square metre per second per square coulomb (" +
                                dimensionText(ohmDimension) + "): every conversion goes through it"});
    }
    if (ohm && ohm->ok) {
        for (const AliasCheck &c : out) {
            if (c.alias.name == "OHM" || c.alias.name.find("OHM") == std::string::npos || !c.value.ok) continue;
            if (c.value.dimension != ohm->dimension)
                findings.push_back({"units", Severity::Warning, facts.file, c.alias.line,
                                    c.alias.name + " is named like a resistance but has not the dimension of OHM (" +
                                        dimensionText(c.value.dimension) + ")"});
        }
    }
    return out;
}

// ---- explain -------------------------------------------------------------------------

namespace {

struct Step {
    std::string word;     // as it stands in its expression
    char side = 'N';
    int exponent = 1;
    std::string how;      // what the word is
    std::string file;
    int line = 0;
    std::string definition;
    std::vector<Step> parts;   // the words of an alias's definition
    UnitValue value;
};

Step explainWord(const std::string &word, char side, const UnitsFileFacts &facts,
                 std::vector<std::string> &open);

std::vector<Step> explainExpression(const std::string &expression, const UnitsFileFacts &facts,
                                    std::vector<std::string> &open) {
    std::vector<Step> steps;
    for (const Word &w : splitWords(expression)) steps.push_back(explainWord(w.text, w.side, facts, open));
    return steps;
}

void explainAlias(Step &s, const std::string &name, const UnitsFileFacts &facts, std::vector<std::string> &open) {
    const char *definition = unitFindAlias(name.c_str());
    s.definition = definition ? definition : "";
    auto it = facts.index.find(name);
    if (it != facts.index.end()) {
        s.file = facts.file;
        s.line = facts.aliases[it->second].line;
    }
    if (std::find(open.begin(), open.end(), name) != open.end() || open.size() > 40) {
        s.how += " (again inside its own definition: a cycle)";
        return;
    }
    open.push_back(name);
    s.parts = explainExpression(s.definition, facts, open);
    open.pop_back();
}

Step explainWord(const std::string &word, char side, const UnitsFileFacts &facts,
                 std::vector<std::string> &open) {
    Step s;
    s.word = word;
    s.side = side;
    std::string stem = stemOf(word, &s.exponent);
    s.value = evaluateUnit(word.c_str());
    if (isBaseName(stem)) {
        s.how = "base unit " + stem;
        return s;
    }
    if (unitFindAlias(stem.c_str())) {
        s.how = "alias " + stem;
        explainAlias(s, stem, facts, open);
        return s;
    }
    double factor = 1.0;
    int length = unitPrefixFactor(stem.c_str(), &factor);
    if (length == 0) {
        s.how = "not a base unit, an alias or a prefix";
        return s;
    }
    std::string prefix = stem.substr(0, static_cast<std::size_t>(length));
    std::string rest = stem.substr(static_cast<std::size_t>(length));
    s.how = "prefix " + prefix + " (" + formatDouble(factor) + ")";
    if (rest.empty()) {
        s.how += " alone: a plain number";
    } else if (isBaseName(rest)) {
        s.how += " on base unit " + rest;
    } else if (unitFindAlias(rest.c_str())) {
        s.how += " on alias " + rest;
        explainAlias(s, rest, facts, open);
    } else {
        s.how += " on " + rest + ", which is neither a base unit nor an alias";
    }
    return s;
}

const char *sideName(char side) {
    return side == 'N' ? "numerator" : "denominator";
}

void printStep(std::FILE *out, const Step &s, int depth) {
    std::string indent(static_cast<std::size_t>(4 + 2 * depth), ' ');
    std::fprintf(out, "%s%s (%s, exponent %d): %s", indent.c_str(), s.word.c_str(), sideName(s.side), s.exponent,
                 s.how.c_str());
    if (!s.file.empty()) std::fprintf(out, " = %s  [%s:%d]", s.definition.c_str(), s.file.c_str(), s.line);
    if (s.value.ok)
        std::fprintf(out, "  factor %s%s%s  dimension %s", formatDouble(s.value.factor).c_str(),
                     s.value.exact.empty() ? "" : " exact ", s.value.exact.c_str(),
                     dimensionText(s.value.dimension).c_str());
    std::fputc('\n', out);
    for (const Step &p : s.parts) printStep(out, p, depth + 1);
}

void jsonStep(Json &j, const Step &s) {
    j.beginObject();
    j.member("word", s.word);
    j.member("side", sideName(s.side));
    j.memberInt("exponent", s.exponent);
    j.member("resolution", s.how);
    if (!s.file.empty()) {
        j.member("definition", s.definition);
        j.member("file", s.file);
        j.memberInt("line", s.line);
    }
    writeUnitValue(j, s.value);
    j.key("parts");
    j.beginArray();
    for (const Step &p : s.parts) jsonStep(j, p);
    j.endArray();
    j.endObject();
}

struct Explained {
    std::string input;
    int ok = 0;
    double value = 0.0;
    std::string unit;
    std::vector<std::string> messages;   // what normalizeUnit reported
    bool split = false;
    std::string number;
    std::string unitRead;                // the unit text as converted
    std::vector<Step> words;
    UnitValue from;
    UnitValue to;
    std::string exactResult;
    std::string dimensionVerdict;
};

std::string verdict(const UnitValue &from, const UnitValue &ohm) {
    if (!from.ok || !ohm.ok) return "";
    if (from.dimension.empty()) return "no dimension: a plain number, taken as Ohm";
    if (from.dimension == ohm.dimension) return "the dimension of OHM";
    return "not the dimension of OHM (" + dimensionText(ohm.dimension) + ")";
}

}  // namespace

int explain(const std::vector<std::string> &quantities, bool json, std::FILE *out) {
    std::vector<Explained> all(quantities.size());
    // First the conversions, one after the other as a host makes them, so
    // that their values and messages are exactly those a host would get.
    forgetLastUnitMessage();
    takeUnitMessages();
    for (std::size_t i = 0; i < quantities.size(); ++i) {
        Explained &e = all[i];
        e.input = quantities[i];
        char unit[64] = "";
        e.ok = normalizeUnit(e.input.c_str(), &e.value, unit);
        e.unit = unit;
        e.messages = takeUnitMessages();
    }

    UnitsFileFacts facts = readUnitsFile();
    for (Explained &e : all) {
        forgetLastUnitMessage();
        UnitNumber number{};
        char unit[64] = "";
        e.split = unitSplitQuantityNumber(e.input.c_str(), &number, unit) != 0;
        takeUnitMessages();
        if (!e.split) continue;
        std::size_t used = unitScanNumber(e.input.c_str(), nullptr);
        e.number = e.input.substr(0, used);
        while (!e.number.empty() && textIsBlank(static_cast<unsigned char>(e.number[0]))) e.number.erase(0, 1);
        std::string text = unit;
        e.unitRead = text == "M" ? "Meg" : text;
        std::vector<std::string> open;
        e.words = explainExpression(e.unitRead, facts, open);
        e.from = evaluateUnit(e.unitRead.c_str());
        e.to = evaluateUnit("Ohm");
        UnitNode *fromList = nullptr;
        UnitNode *toList = nullptr;
        UnitSmallFactor ff, tf;
        forgetLastUnitMessage();
        if (number.small && unitParseExpr(e.unitRead.c_str(), &fromList) && unitParseExpr("Ohm", &toList) &&
            unitExactSmallFactor(fromList, &ff) && unitExactSmallFactor(toList, &tf)) {
            e.exactResult = exactText({number.digits, ff.num, tf.den}, {ff.den, tf.num},
                                      static_cast<long>(number.digitsExp10) + ff.exp10 - tf.exp10, number.negative);
        }
        unitFreeList(fromList);
        unitFreeList(toList);
        takeUnitMessages();
        e.dimensionVerdict = verdict(e.from, e.to);
    }

    int status = 0;
    Json j(out);
    if (json) {
        j.beginDocument("explain");
        j.key("quantities");
        j.beginArray();
    }
    for (const Explained &e : all) {
        if (!e.ok) status = 1;
        if (json) {
            j.beginObject();
            j.member("input", e.input);
            j.key("ok");
            j.boolean(e.ok != 0);
            j.key("value");
            j.number(e.value);
            j.member("bits", doubleBits(e.value));
            j.member("unit", e.unit);
            j.key("messages");
            j.beginArray();
            for (const std::string &m : e.messages) j.string(m);
            j.endArray();
            if (e.split) {
                j.member("number", e.number);
                j.member("unitRead", e.unitRead);
                j.key("words");
                j.beginArray();
                for (const Step &s : e.words) jsonStep(j, s);
                j.endArray();
                if (e.from.ok) {
                    j.key("factor");
                    j.number(e.from.factor);
                    j.member("exactFactor", e.from.exact);
                    j.memberDimension("dimension", e.from.dimension);
                }
                if (e.to.ok) {
                    j.key("ohmFactor");
                    j.number(e.to.factor);
                    j.memberDimension("ohmDimension", e.to.dimension);
                }
                j.member("exactResult", e.exactResult);
                j.member("dimensionVerdict", e.dimensionVerdict);
            }
            j.endObject();
            continue;
        }
        std::fprintf(out, "%s\n", e.input.c_str());
        if (e.split) {
            std::fprintf(out, "  number      %s\n", e.number.c_str());
            std::fprintf(out, "  unit text   %s%s\n", e.unit.c_str(),
                         e.unit == "M" ? "  (a lone M is read as Meg)" : "");
            std::fprintf(out, "  words\n");
            for (const Step &s : e.words) printStep(out, s, 0);
            if (e.from.ok)
                std::fprintf(out, "  factor      %s%s%s\n", formatDouble(e.from.factor).c_str(),
                             e.from.exact.empty() ? "" : "  exact ", e.from.exact.c_str());
            if (e.to.ok)
                std::fprintf(out, "  Ohm         factor %s%s%s\n", formatDouble(e.to.factor).c_str(),
                             e.to.exact.empty() ? "" : "  exact ", e.to.exact.c_str());
            if (!e.exactResult.empty()) std::fprintf(out, "  exact       %s\n", e.exactResult.c_str());
            if (!e.dimensionVerdict.empty())
                std::fprintf(out, "  dimension   %s: %s\n", e.from.ok ? dimensionText(e.from.dimension).c_str() : "",
                             e.dimensionVerdict.c_str());
        }
        for (const std::string &m : e.messages) std::fprintf(out, "  message     %s\n", m.c_str());
        if (e.ok)
            std::fprintf(out, "  result      %s  (bits %s), unit \"%s\"\n", formatDouble(e.value).c_str(),
                         doubleBits(e.value).c_str(), e.unit.c_str());
        else
            std::fprintf(out, "  result      error (normalizeUnit returned 0), unit \"%s\"\n", e.unit.c_str());
    }
    if (json) {
        j.endArray();
        j.endObject();
        j.finish();
    }
    return status;
}

}  // namespace admin
}  // namespace vexmks
