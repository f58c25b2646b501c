// admin_report.h - what the administrator's commands collect while the
// start-up runs, and the small JSON writer they print it with.
#ifndef VEXMKS_TOOLS_ADMIN_REPORT_H
#define VEXMKS_TOOLS_ADMIN_REPORT_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vexmks {
namespace admin {

// The version of the JSON documents; raised whenever a member changes
// meaning or goes away (new members do not raise it).
constexpr int kSchemaVersion = 1;

enum class Severity { Note, Warning, Error };
const char *severityName(Severity s);

// One finding of check: where (file and line, line 0 when none applies),
// how bad, and what.
struct Finding {
    std::string section;   // installation, environment, catalogue, units
    Severity severity;
    std::string file;
    int line;
    std::string text;
};

// A unit dimension: exponent per base-unit name (zero exponents left out).
using Dimension = std::map<std::string, int>;
std::string dimensionText(const Dimension &d);

// A minimal JSON writer: values are written as they come; the caller keeps
// the nesting right.
class Json {
public:
    explicit Json(std::FILE *out) : out_(out) {}
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(const std::string &name);
    void string(const std::string &text);
    void number(double value);
    void integer(long long value);
    void boolean(bool value);
    void null();
    // key and value at once
    void member(const std::string &name, const std::string &text) { key(name); string(text); }
    void memberInt(const std::string &name, long long value) { key(name); integer(value); }
    void memberDimension(const std::string &name, const Dimension &d);
    // Opens the document of command: its object, schema, version and command.
    void beginDocument(const char *command);
    void finish();   // the line feed after the document

private:
    void comma();
    std::FILE *out_;
    std::vector<bool> first_;   // per open level: nothing written in it yet
    bool afterKey_ = false;
};

std::string jsonEscape(const std::string &text);

// The shortest text that reads back as the same double.
std::string formatDouble(double v);
// The double's bits in hexadecimal (0x40b2600000000000).
std::string doubleBits(double v);

// A unit text's resolution, computed through the unit core: 1 when it
// resolved; then the double factor, the exact factor (as text, "" when the
// unit core has none to give) and the dimension. messages receives what the
// unit core reported on the way.
struct UnitValue {
    bool ok = false;
    double factor = 0.0;
    std::string exact;
    Dimension dimension;
    std::vector<std::string> messages;
};
UnitValue evaluateUnit(const char *text);
// Writes resolves, then factor, exact and dimension, or the messages.
void writeUnitValue(Json &j, const UnitValue &v);

// Clears the unit core's memory of its last message, so that the next
// message is passed on even when it repeats the one before.
void forgetLastUnitMessage();

// Where each alias name was defined, read from the UNITS file the same way
// the unit core reads it; filled by the UNITS section of check and by
// explain (which read the file once).
struct AliasLine {
    std::string name;        // upper case, as the table keys it
    std::string definition;
    int line;
    int earlierLine;         // the line a later one replaced, else 0
};
struct UnitsFileFacts {
    std::string file;            // the resolved path, "" when none was found
    std::string how;             // how it was found
    std::string failure;         // why it could not be opened
    std::vector<AliasLine> aliases;            // the winning line of each name, file order
    std::map<std::string, std::size_t> index;  // name -> position in aliases
    std::vector<Finding> findings;             // skipped and cut lines, repeats
};
UnitsFileFacts readUnitsFile();

// The UNITS section of check: every alias of the file resolved through the
// unit core, and the cycles among them (their findings go to findings).
struct AliasCheck {
    AliasLine alias;
    UnitValue value;
    std::string cycle;   // "A -> B -> A" when the alias lies on a cycle
};
std::vector<AliasCheck> checkUnits(const UnitsFileFacts &facts, std::vector<Finding> &findings);

// The catalogue section of check: which fileops.txt, what the lookup passed
// over, the records, and each problem with its line (into findings).
struct CatalogueFacts {
    std::string file;
    std::vector<std::pair<std::string, std::string>> lookup;   // directory, what was there
    int types = 0;
    int defaults = 0;
};
CatalogueFacts checkCatalogue(std::vector<Finding> &findings);

// What the unit core reported since the last call (through the hook the
// commands install).
std::vector<std::string> takeUnitMessages();

// explain QUANTITY...; returns the exit status.
int explain(const std::vector<std::string> &quantities, bool json, std::FILE *out);

}  // namespace admin
}  // namespace vexmks

#endif
