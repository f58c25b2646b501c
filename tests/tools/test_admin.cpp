// vexmks check, explain and show on small installations, each with one
// fault planted in one of its files. The start-up runs once per process, so
// every case runs in a child process of its own (EXPECT_EXIT): the child
// builds the installation, runs the command into files and compares.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin.h"
#include "api/normalize.h"
#include "core/exit.h"
#include "support/startup_variables.h"
#include "support/testsupport.h"

namespace vexmks {
namespace test {
namespace {

// The files of a clean installation; a case replaces one of them.
struct Files {
    std::string env =
        "# environment of a test installation\n"
        "set ZRSPATH $morvane_install_dir/text\n"
        "set UNITSPATH $morvane_install_dir/text\n"
        "source $morvane_install_dir/text/site.env\n";
    // One line, so what a case appends is reported as site.env:2, while the show test expects
    // SITE_READY at site.env:1.
    std::string siteEnv = "set SITE_READY 1\n";
    std::string fileops =
        "ENVPROG:NOEXP:\n"
        "UNITS:NAME=UNITS:PATH=UNITSPATH:NOEXP:\n"
        "TEMP:NOEXP:\n"
        "BOARD:MSG=Board:EXT=brd:REVS#3:\n"
        "BOARDPATH=.\n";
    std::string units =
        "# aliases of a test site\n"
        "OHM KGRAM-METER2/SECOND-COULOMB2\n"
        "AMPERE COULOMB/SECOND\n"
        "VOLT KGRAM-METER2/SECOND2-COULOMB\n"
        "FARAD COULOMB2-SECOND2/KGRAM-METER2\n"
        "F FARAD\n";
};

// Kept at file scope because the exit handler receives nothing but an int and still has to find
// the folder. runCommand puts its report files here too, so it has to be set before a command is
// run.
TempDir *childDir = nullptr;
// Resetting the pointer makes a second call harmless, as deleting a null pointer does nothing.
void removeChildDir(int) {
    delete childDir;
    childDir = nullptr;
}

// Builds the installation in a folder of the child's and points the process
// environment at it alone.
void install(const Files &files, bool withEnv = true) {
    childDir = new TempDir;
    // Before the commands' own handler, which ends a start-up that cannot run.
    exitAddHandler(-1, removeChildDir);
    const TempDir &d = *childDir;
    for (const char *name : {"inst/tools/pcb/bin/pcb.exe", "inst/tools/pcb/bin/sys_root.exe"})
        makeExecutable(d.write(name, "#!/bin/sh\nexit 0\n"));
    // Leaving this file out is how the start-up test provokes a start-up that cannot run; the rest
    // of the installation is still written.
    if (withEnv) d.write("inst/share/pcb/text/env", files.env);
    d.write("inst/share/pcb/text/site.env", files.siteEnv);
    d.write("inst/share/pcb/text/fileops.txt", files.fileops);
    d.write("inst/share/pcb/text/UNITS", files.units);
    makeDirs(d.file("home"));
    // The variables are cleared before PATH and HOME are set, so settings of the machine running
    // the tests cannot reach the start-up.
    for (const char *name : kStartupVariables) setEnv(name, nullptr);
    setEnv("PATH", d.file("inst/tools/pcb/bin").c_str());
    setEnv("HOME", d.file("home").c_str());
}

// Runs one command with its text report (and, for check, its JSON) in files.
struct Result {
    int status;
    std::string text, json;
};
// Takes the arguments by value because argv needs pointers to writable characters. Those pointers
// lead into the strings of args, so args must not change between filling argv and the call.
Result runCommand(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    // The closing null follows the C convention for argv and is not counted: the count passed
    // below is args.size().
    argv.push_back(nullptr);
    // The same two files are overwritten by each call. A Result therefore holds copies of their
    // contents, and a test may run two commands and compare both.
    std::string textPath = childDir->file("report.txt");
    std::string jsonPath = childDir->file("report.json");
    std::FILE *text = std::fopen(textPath.c_str(), "wb");
    std::FILE *json = std::fopen(jsonPath.c_str(), "wb");
    Result r;
    r.status = admin::run(static_cast<int>(args.size()), argv.data(), text, json);
    // Both files have to be closed before they are read back, or output still in the stdio buffers
    // would be absent from the result.
    std::fclose(text);
    std::fclose(json);
    r.text = readFile(textPath);
    r.json = readFile(jsonPath);
    return r;
}

// A JSON syntax check: true when text is one JSON value and a line feed.
class JsonSyntax {
public:
    explicit JsonSyntax(const std::string &text) : s_(text) {}
    // Holds for one call per object, since pos_ is not reset. For "{}" and a line feed, value()
    // leaves pos_ at 2 and the size is 3, so the line feed must be the last character; text after
    // it or a missing line feed fails.
    bool valid() {
        if (!value()) return false;
        return pos_ + 1 == s_.size() && s_[pos_] == '\n';
    }

private:
    // Reads one value starting at pos_ and leaves pos_ just behind it, calling itself through
    // members() for nested values. Blanks between tokens are not skipped, so the document has to
    // be written without them.
    bool value() {
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') return members('}', true);
        if (c == '[') return members(']', false);
        if (c == '"') return string();
        for (const char *word : {"true", "false", "null"})
            if (s_.compare(pos_, std::strlen(word), word) == 0) {
                pos_ += std::strlen(word);
                return true;
            }
        // What is left must be a number. The test is a loose one: a run of number characters that
        // ends in a digit. A lone "-" fails on the digit, and any other character leaves pos_ at
        // start, which also keeps the index pos_ - 1 from being read.
        std::size_t start = pos_;
        if (s_[pos_] == '-') ++pos_;
        while (pos_ < s_.size() && std::strchr("0123456789.eE+-", s_[pos_])) ++pos_;
        return pos_ > start && std::isdigit(static_cast<unsigned char>(s_[pos_ - 1]));
    }
    // Reads an object or an array from its opening bracket to its closing one; keyed asks for a
    // string and a colon before each value.
    bool members(char close, bool keyed) {
        ++pos_;
        // The empty form has to be taken here, because the loop demands a value. For the same
        // reason "[1,]" fails: after the comma, value() finds the bracket and returns false.
        if (pos_ < s_.size() && s_[pos_] == close) return ++pos_, true;
        for (;;) {
            // The order matters: string() moves pos_ behind the key, the bound is tested next, and
            // then the colon is read and stepped over.
            if (keyed && !(string() && pos_ < s_.size() && s_[pos_++] == ':')) return false;
            if (!value() || pos_ >= s_.size()) return false;
            char c = s_[pos_++];
            if (c == close) return true;
            if (c != ',') return false;
        }
    }
    // Tests the opening quote itself, since members() calls it for a key without looking at the
    // character first.
    bool string() {
        if (pos_ >= s_.size() || s_[pos_] != '"') return false;
        for (++pos_; pos_ < s_.size(); ++pos_) {
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') return ++pos_, true;
            // JSON requires control characters in a string to be escaped, so a raw line feed or
            // tab copied from a file into a message is caught here.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++pos_ >= s_.size() || !std::strchr("\"\\/bfnrtu", s_[pos_])) return false;
            }
        }
        return false;
    }
    // A reference, not a copy: the text must outlive the checker, as r.json does in finish().
    const std::string &s_;
    std::size_t pos_ = 0;
};

// Ends the child: 0 when every expected text was found, else 1 after
// writing what was missing (and the report) to standard error.
[[noreturn]] void finish(const Result &r, int status, const std::vector<std::string> &inText,
                         const std::vector<std::string> &inJson) {
    std::string failures;
    if (r.status != status)
        failures += "status " + std::to_string(r.status) + ", expected " + std::to_string(status) + "\n";
    for (const std::string &t : inText)
        if (r.text.find(t) == std::string::npos) failures += "text lacks: " + t + "\n";
    for (const std::string &t : inJson)
        if (r.json.find(t) == std::string::npos) failures += "JSON lacks: " + t + "\n";
    // Checked for syntax whenever there is any JSON, even if a case expects no particular text in
    // it. An empty document is passed over.
    if (!r.json.empty() && !JsonSyntax(r.json).valid()) failures += "the JSON document is not valid\n";
    if (!failures.empty()) {
        // Standard error is what the death test captures from the child, so this is the way the
        // missing texts and both reports get to the person reading the failure.
        std::fprintf(stderr, "%s--- text\n%s--- json\n%s\n", failures.c_str(), r.text.c_str(), r.json.c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    // The exit code tells whether the comparison held, not what the command returned. A case
    // expecting status 1 from check still ends the child with 0, which is why the tests ask for
    // ExitedWithCode(0).
    std::exit(0);
}

// The bits of the double normalizeUnit gives for q, as the reports write them.
std::string bitsOf(const char *q) {
    // Comparing bits rather than printed decimals shows a difference in the last place. As an
    // example of the form, 1.0 gives 0x3ff0000000000000; the padding to 16 digits keeps leading
    // zeros.
    double v = 0.0;
    char unit[64];
    EXPECT_EQ(normalizeUnit(q, &v, unit), 1) << q;
    std::uint64_t bits;
    // Copying the bytes is the defined way to read a double as an integer; a pointer cast would
    // break the aliasing rules.
    std::memcpy(&bits, &v, sizeof bits);
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(bits));
    return hex;
}

struct CheckCase {
    // Also becomes the test's name, with blanks turned into underscores, so keep to letters,
    // digits and blanks and use no name twice.
    const char *name;
    // Edits the texts before they are written to disk; a plain function pointer, so the lambdas
    // cannot capture. Cases that replace text rely on find() succeeding in Files: if the text were
    // gone, replace() would throw std::out_of_range.
    void (*plant)(Files &);
    // The status check should return: 1 when an error is expected, 0 when there are warnings at
    // most.
    int status;
    // Pieces that must occur somewhere in the report; their order and what surrounds them are not
    // tested.
    std::vector<std::string> inText;
    std::vector<std::string> inJson;
};

const CheckCase kCheckCases[] = {
    {"clean", [](Files &) {}, 0,
     {"ENVIRONMENT FILES", "text/site.env  (sourced at ", "text/env:4)", "4 types, 1 defaults",
      "along UNITSPATH entry 1", "line 2    OHM = KGRAM-METER2/SECOND-COULOMB2", "0 errors, 0 warnings"},
     {"\"schema\":\"vexmks-admin\",\"version\":1,\"command\":\"check\"", "\"errors\":0,\"warnings\":0",
      "\"sourcedFrom\":{\"file\":", "\"status\":0"}},
    {"misspelt keyword", [](Files &f) { f.fileops.replace(f.fileops.find("EXT=brd"), 7, "NMAE=x"); }, 1,
     {"fileops.txt:4: error: unknown keyword NMAE= in type BOARD", "(did you mean NAME?)", "1 error, 0 warnings"},
     {"\"section\":\"catalogue\",\"severity\":\"error\"", "\"line\":4,\"text\":\"unknown keyword NMAE=",
      "\"status\":1"}},
    {"type defined twice", [](Files &f) { f.fileops += "BOARD:MSG=Other board:\n"; }, 1,
     {"fileops.txt:6: error: type BOARD is defined more than once (lines 4 and 6); line 6 is the one used"},
     {"\"line\":6,\"text\":\"type BOARD is defined more than once"}},
    {"continuation at the end", [](Files &f) { f.fileops += "LOG:MSG=Log:\\\n"; }, 1,
     {"fileops.txt:6: error: the last line of the file ends in a backslash"}, {"\"line\":6"}},
    {"number too large", [](Files &f) { f.fileops.replace(f.fileops.find("REVS#3"), 6, "REVS#99999999999"); },
     1, {"fileops.txt:4: error: REVS#99999999999 in type BOARD: the value does not fit"}, {"\"status\":1"}},
    {"missing sourced file", [](Files &f) { f.env += "source $morvane_install_dir/text/gone.env\n"; }, 1,
     {"text/env:5: error: Can't open environment file: ", "gone.env"},
     {"\"section\":\"environment\",\"severity\":\"error\"", "\"line\":5,\"text\":\"Can't open environment file"}},
    {"unknown command", [](Files &f) { f.siteEnv += "sett SITE_NAME acme\n"; }, 0,
     {"site.env:2: warning: unknown command 'sett': skipped without a word", "0 errors, 1 warning"},
     {"\"section\":\"environment\",\"severity\":\"warning\"", "\"line\":2,\"text\":\"unknown command 'sett'"}},
    {"parse error with quotes", [](Files &f) { f.siteEnv += "set QUOTED \"a\\\\b\n"; }, 1,
     {"site.env:2: error: Parse error in file "}, {"\"line\":2,\"text\":\"Parse error in file "}},
    {"unknown word in two aliases", [](Files &f) { f.units += "MILS NOSUCH\nTHOU NOSUCH\n"; }, 1,
     {"UNITS:7: error: MILS does not resolve: unit specifier 'NOSUCH' not found in UNITS environment",
      "UNITS:8: error: THOU does not resolve: unit specifier 'NOSUCH' not found in UNITS environment"},
     {"\"messages\":[\"unit specifier 'NOSUCH' not found in UNITS environment\"]"}},
    {"alias cycle", [](Files &f) { f.units += "LOOPA LOOPB\nLOOPB LOOPA\n"; }, 1,
     {"UNITS:7: error: alias cycle: LOOPA (line 7) -> LOOPB (line 8) -> LOOPA"},
     {"\"cycle\":\"LOOPA (line 7) -> LOOPB (line 8) -> LOOPA\""}},
    // The definition starts before the 87th character and ends after it.
    {"line too long", [](Files &f) { f.units += "THOU" + std::string(80, ' ') + "0.0000254METER\n"; }, 1,
     {"UNITS:7: warning: the line is longer than 87 characters: only the first 87 count",
      "UNITS:7: error: the definition \"0.0\" runs to the cut and may have lost its end: the line defines nothing",
      "1 error, 1 warning"},
     {"\"line\":7,\"text\":\"the line is longer than 87 characters"}},
    {"OHM of another dimension",
     [](Files &f) { f.units.replace(f.units.find("COULOMB2\n"), 9, "COULOMB\n"); }, 1,
     {"UNITS:2: error: OHM resolves to 1 COULOMB^-1 GRAM METER^2 SECOND^-1, not to"},
     {"\"line\":2,\"text\":\"OHM resolves to"}},
    {"alias defined twice", [](Files &f) { f.units += "F COULOMB\n"; }, 0,
     {"UNITS:7: warning: F is defined again: this line replaces line 6", "0 errors, 1 warning"},
     {"\"severity\":\"warning\"", "\"status\":0"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.name;
}

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, ReportsThePlantedFaultWithItsLine) {
    const CheckCase &c = GetParam();
    // The whole block runs in the child; the parent sees its exit code and standard error. The
    // empty pattern accepts whatever was written there.
    EXPECT_EXIT(
        {
            Files files;
            c.plant(files);
            install(files);
            finish(runCommand({"check"}), c.status, c.inText, c.inJson);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, Check, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase> &info) {
                             // GoogleTest accepts letters, digits and underscores in these names:
                             // "alias cycle" becomes "alias_cycle".
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

// Without an environment file the start-up ends the process; check reports
// that instead, with status 2, in both forms.
TEST(CheckStartup, NoEnvironmentFileGivesStatusTwoWithTheReason) {
    // The empty string stands for the text form and adds no argument.
    for (const char *form : {"", "--json"}) {
        // The report goes to stderr because that is the stream the pattern is matched against.
        // Status 2 has to come from inside admin::run: if it returned, the std::exit(0) behind it
        // would make the test fail.
        EXPECT_EXIT(
            {
                install(Files(), false);
                std::vector<std::string> args = {"check"};
                if (*form) args.push_back(form);
                std::vector<char *> argv;
                for (std::string &a : args) argv.push_back(&a[0]);
                admin::run(static_cast<int>(args.size()), argv.data(), stderr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), *form ? "\"startupRan\":false" : "the start-up could not run: Can't find");
    }
}

// Unlike the case above, the command returns here, so its status 2 is compared by finish() and the
// child ends with 0. PATH is removed after install(), which would otherwise set it again.
TEST(CheckStartup, NoPathGivesStatusTwo) {
    EXPECT_EXIT(
        {
            install(Files());
            setEnv("PATH", nullptr);
            Result r = runCommand({"check"});
            finish(r, 2, {"the start-up could not run: Unable to get the PATH environment variable."},
                   {"\"status\":2"});
        },
        ::testing::ExitedWithCode(0), "");
}

// The value and the message of each quantity are those normalizeUnit gives;
// the steps name the definitions with their lines.
void explainChild() {
    install(Files());
    // Three outcomes in one run: 4.7k has no dimension, 10pF resolves through a prefix and two
    // aliases, and 10x names no known unit. The status expected for the run is 1.
    Result r = runCommand({"explain", "4.7k", "10pF", "10x"});
    Result j = runCommand({"explain", "--json", "4.7k", "10pF", "10x"});
    // With --json, explain writes its document to the text stream, so it is moved to where
    // finish() looks for JSON. Both forms are then compared in one call.
    r.json = j.text;
    std::vector<std::string> text = {
        "PF (numerator, exponent 1): prefix P (1e-12) on alias F = FARAD  [",
        "UNITS:6]", "FARAD (numerator, exponent 1): alias FARAD = COULOMB2-SECOND2/KGRAM-METER2",
        "METER2 (denominator, exponent 2): base unit METER", "exact       0.00000000001",
        "not the dimension of OHM", "no dimension: a plain number, taken as Ohm",
        "message     unit specifier 'X' not found in UNITS environment"};
    std::vector<std::string> json = {"\"command\":\"explain\"", "\"line\":6",
                                     "\"dimensionVerdict\":\"not the dimension of OHM"};
    // The expected bits are computed in this same child, after install() has set the environment,
    // so both sides work from one installation. 10x is left out, as it yields no value to compare.
    for (const char *q : {"4.7k", "10pF"}) {
        text.push_back("(bits " + bitsOf(q) + ")");
        json.push_back("\"bits\":\"" + bitsOf(q) + "\"");
    }
    finish(r, 1, text, json);
}

TEST(Explain, ShowsEachStepAndAgreesWithNormalizeUnit) {
    EXPECT_EXIT(explainChild(), ::testing::ExitedWithCode(0), "");
}

// The first three names cover three origins: a line of a file, a default of the catalogue and the
// start-up itself. The fourth is not set, and the expected status is 1.
void showChild() {
    install(Files());
    Result r = runCommand({"show", "SITE_READY", "BOARDPATH", "_program", "NOT_THERE"});
    Result j = runCommand({"show", "--json", "SITE_READY"});
    r.json = j.text;
    finish(r, 1,
           {"SITE_READY\t1\t", "site.env:1\n", "BOARDPATH\t.\tcatalogue default\n",
            "_program\tsys_root\tstart-up\n", "NOT_THERE\t(not set)\n"},
           {"\"name\":\"SITE_READY\",\"set\":true,\"words\":[\"1\"],\"origin\":\"file\"", "\"line\":1"});
}

TEST(Show, GivesEachValueWithWhereItWasSet) {
    EXPECT_EXIT(showChild(), ::testing::ExitedWithCode(0), "");
}

// The bundled example installation stays clean, and explain agrees with
// normalizeUnit on it to the bit.
void exampleChild() {
    // Holds just the home folder and the report files here; the installation itself is read from
    // the source tree, so install() is not used.
    childDir = new TempDir;
    makeDirs(childDir->file("home"));
    for (const char *name : kStartupVariables) setEnv(name, nullptr);
    setEnv("PATH", (sourceDir() + "/examples/install/tools/pcb/bin").c_str());
    setEnv("HOME", childDir->file("home").c_str());
    Result r = runCommand({"check"});
    // Entered when the check was not clean, so finish() has something to report and ends the child
    // with 1. On success it must not be called yet, because it never returns and the explain part
    // would be skipped.
    if (r.status != 0 || r.text.find("0 errors, 0 warnings") == std::string::npos) finish(r, 0, {"0 errors, 0 warnings"}, {});
    r = runCommand({"explain", "4.7k", "10pF", "2.2 MIL"});
    // 2.2 MIL goes through two definitions: 2.2 times 0.001 inch, times 0.0254 metre, is
    // 0.00005588.
    std::vector<std::string> text = {"MIL (numerator, exponent 1): alias MIL = 0.001INCH",
                                     "0.0254METER (numerator, exponent 1): prefix 0.0254 (0.0254) on base unit METER",
                                     "exact       0.00005588"};
    for (const char *q : {"4.7k", "10pF", "2.2 MIL"}) text.push_back("(bits " + bitsOf(q) + ")");
    finish(r, 0, text, {});
}

TEST(ExampleInstallation, IsCleanAndExplainedToTheBit) {
    EXPECT_EXIT(exampleChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace test
}  // namespace vexmks
