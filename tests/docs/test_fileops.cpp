// The file-operations guide's claims, checked on its example catalogue: the
// decoded fields, option strings, how names resolve, numbered backups,
// checkpoints and protected writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "doctext.h"
#include "support/envrun.h"
#include "env/runner.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "fileops/resolve.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

// Runs the file-operations library on the guide's example folder, with a temporary directory as
// the working directory. The fixture resets the library, enters that directory, points ZRSPATH at
// the examples and loads the catalogue; its teardown closes files, goes back and resets again.
// Table-driven tests take their rows from the guide through docCases, pass an empty type cell as
// null and compare the outcome with the row's fourth cell. The backup tests write through fopsOpen
// and fopsClose and then read the disk directly, so they check the files left behind as well as
// return codes.
const char kExampleDir[] = "docs/examples/fileops";

// The search resumes after the inserted text, so a replacement that itself contains the searched
// word is not expanded again. The searched text must not be empty, since find would then match at
// each new position and the loop would not end.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A decoded string as the guide writes it: "absent" for none, "<N>" for a
// character with the code N that cannot be printed.
std::string shown(const char *text) {
    if (!text) return "absent";
    std::string result;
    // Reading the bytes as unsigned char keeps those from 128 up out of the "< 32" test, which
    // they would meet as negative values where char is signed. A tab becomes "<9>", while a byte
    // such as 200 is copied unchanged.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p < 32 || *p == 127) result += "<" + std::to_string(*p) + ">";
        else result += static_cast<char>(*p);
    }
    return result;
}

std::string field(const FopsEntry &e, const std::string &keyword) {
    // The tables pair a keyword with a pointer to a member, so a single loop per type can read the
    // field named by a table cell.
    struct Str { const char *key; const char *FopsEntry::*member; };
    struct Int { const char *key; std::int32_t FopsEntry::*member; };
    static const Str strings[] = {
        {"MSG", &FopsEntry::msg},   {"PATH", &FopsEntry::path},   {"NAME", &FopsEntry::name},
        {"EXT", &FopsEntry::ext},   {"TITLE", &FopsEntry::title}, {"HELP", &FopsEntry::help},
        {"SD", &FopsEntry::sd},     {"EXTALT", &FopsEntry::extAlt},
    };
    static const Int numbers[] = {
        {"NOEXP", &FopsEntry::noExp},       {"PLOMB", &FopsEntry::plomb},
        {"REVS", &FopsEntry::revs},         {"CHKPNT", &FopsEntry::chkpnt},
        {"SAV", &FopsEntry::sav},           {"DBEDIT", &FopsEntry::dbEdit},
        {"MATCHEXT", &FopsEntry::matchExt}, {"NOPATHEXP", &FopsEntry::noPathExp},
        {"DIRPATH", &FopsEntry::dirPath},   {"APPEND", &FopsEntry::append},
        {"FOOTPRINT", &FopsEntry::footprint}, {"SECOND", &FopsEntry::second},
        {"DBMAXLEN", &FopsEntry::dbMaxLen}, {"NOSPACE", &FopsEntry::noSpace},
    };
    for (const Str &s : strings)
        if (keyword == s.key) return shown(e.*s.member);
    for (const Int &n : numbers)
        if (keyword == n.key) return std::to_string(e.*n.member);
    // An unknown keyword yields a text that names it, so a misspelt cell shows up as a failed
    // comparison.
    return "no such keyword " + keyword;
}

class DocFileops : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        // The old directory has to be stored before the change, because TearDown returns to it.
        pathCurrentDir(saved_);
        pathChangeDir(dir_.path().c_str());
        char full[kPathMax];
        pathFull(full, dir_.path().c_str());
        pathToSlashes(full);
        full_ = full;
        // ZRSPATH must be in place before the catalogue is loaded, since that is where the
        // example's catalogue is looked for.
        envSetVar("ZRSPATH", test::sourcePath(kExampleDir).c_str());
        fopsLoadCatalogue();
    }
    void TearDown() override {
        // Files are closed and the directory is left while dir_ still exists, as members are
        // destroyed only after TearDown. Windows does not delete a folder that is the current
        // directory of a process.
        fopsCloseAll();
        pathChangeDir(saved_);
        reset();
    }
    static void reset() {
        test::resetEnvLanguage();   // the whole library, then the language set up
    }
    // Writes one version of a file of the type through the library.
    void save(const char *type, const char *name, const char *mode, const std::string &text) {
        // A null name leaves the file name to the type's catalogue entry, as the JOURNAL saves do.
        // A failed ASSERT here leaves only this helper, and the calling test goes on.
        std::FILE *file = fopsOpen(type, name, mode, nullptr);
        ASSERT_NE(file, nullptr) << fopsErrorText();
        std::fputs(text.c_str(), file);
        EXPECT_EQ(fopsClose(file), 0);
    }
    // Expected cells write DIR for the temporary directory, so "DIR/board.brd" becomes its full
    // path with forward slashes.
    std::string dirText(const std::string &text) const { return replaceAll(text, "DIR", full_); }

    test::TempDir dir_;
    std::string full_;
    char saved_[kPathMax] = "";
};

TEST_F(DocFileops, DecodedFields) {
    std::vector<test::DocCase> cases = test::docCases("fops-field");
    ASSERT_FALSE(cases.empty());
    for (const test::DocCase &c : cases) {
        SCOPED_TRACE(c.doc + ":" + std::to_string(c.line) + " " + c.cells[0] + " " + c.cells[2]);
        ASSERT_GE(c.cells.size(), 4u);
        FopsEntry entry;
        char area[kFopsStringArea];
        const char *type = c.cells[0].empty() ? nullptr : c.cells[0].c_str();
        const char *options = c.cells[1].empty() ? nullptr : c.cells[1].c_str();
        int rc = fopsBuildEntry(type, options, &entry, area);
        // The keyword "entry" asks only whether the type was found, judged by the return code;
        // other keywords read a decoded field.
        std::string value = c.cells[2] == "entry" ? (rc == 0 ? "found" : "not found")
                                                  : field(entry, c.cells[2]);
        EXPECT_EQ(value, c.cells[3]);
    }
}

TEST_F(DocFileops, DefaultsYieldToVariablesSetBefore) {
    // PROJECT_DIR=projects gave the default; NREV set before the catalogue
    // is read keeps its value.
    EXPECT_STREQ(envGetVar("PROJECT_DIR"), "projects");
    // SetUp has already read the catalogue without NREV, so it is reset and read again with the
    // variable in place.
    fopsCatalogueResetForTests();
    envSetVar("NREV", "5");
    fopsLoadCatalogue();
    FopsEntry entry;
    char area[kFopsStringArea];
    ASSERT_EQ(fopsBuildEntry("REPORT", nullptr, &entry, area), 0);
    EXPECT_EQ(entry.revs, 5);
}

TEST_F(DocFileops, HowNamesResolve) {
    std::istringstream files(test::readFile(test::sourcePath(std::string(kExampleDir) + "/files.txt")));
    for (std::string line; std::getline(files, line);) {
        if (line.empty()) continue;
        // A line ending in "/" makes a folder, with the slash cut off first; other lines make an
        // empty file of that name.
        if (line.back() == '/') test::makeDirs(dir_.file(line.substr(0, line.size() - 1)));
        else dir_.write(line, "");
    }
    envRunFile(test::sourcePath(std::string(kExampleDir) + "/search.env").c_str());

    std::vector<test::DocCase> cases = test::docCases("fops-resolve");
    ASSERT_FALSE(cases.empty());
    for (const test::DocCase &c : cases) {
        SCOPED_TRACE(c.doc + ":" + std::to_string(c.line) + " " + c.cells[0] + " " + c.cells[1]);
        ASSERT_GE(c.cells.size(), 4u);
        FopsRequest request;
        fopsInitRequest(&request, c.cells[0].empty() ? nullptr : c.cells[0].c_str(), 0, 0, 0,
                        nullptr);
        char path[kFopsPathMax];
        int rc = fopsResolve(c.cells[1].empty() ? nullptr : c.cells[1].c_str(), nullptr,
                             c.cells[2].c_str(), path, &request);
        // The fourth cell holds either the resolved path or the error text, so one table covers
        // names that resolve and names that do not.
        EXPECT_EQ(rc == 0 ? std::string(path) : std::string(fopsErrorText()), dirText(c.cells[3]));
    }
}

// The guide's example of REVS#3: five saves of board.brd.
TEST_F(DocFileops, NumberedBackups) {
    for (int version = 1; version <= 5; ++version)
        save("BOARD", "board", "w", "version " + std::to_string(version));
    std::istringstream listing(test::readFile(test::sourcePath(std::string(kExampleDir) + "/revs.txt")));
    for (std::string line; std::getline(listing, line);) {
        std::size_t gap = line.find(' ');
        std::string name = line.substr(0, gap);
        // The name ends at the first space and the text starts after the run of spaces, so
        // "board.brd   version 5" gives "board.brd" and "version 5". A line without a space would
        // make substr throw.
        std::string text = line.substr(line.find_first_not_of(' ', gap));
        EXPECT_EQ(test::readFile(dir_.file(name)), text) << name;
    }
    // The listing can only show files that exist, so the absence of this one needs its own check.
    EXPECT_FALSE(test::fileExists(dir_.file("board.brd,3")));
}

// CHKPNT: the first write of the process backs the file up; later writes
// in the same process do not.
TEST_F(DocFileops, CheckpointOncePerProcess) {
    dir_.write("journal.txt", "original");
    save("JOURNAL", nullptr, "w", "first");
    // The second save overwrites "first" without a backup. Had it made one, a "journal.txt,2"
    // would appear or ",1" would no longer hold "original".
    save("JOURNAL", nullptr, "w", "second");
    EXPECT_EQ(test::readFile(dir_.file("journal.txt")), "second");
    EXPECT_EQ(test::readFile(dir_.file("journal.txt,1")), "original");
    EXPECT_FALSE(test::fileExists(dir_.file("journal.txt,2")));
}

// "wp": the target keeps its old content until the file is closed, and its
// backup is made from a copy.
TEST_F(DocFileops, ProtectedWrite) {
    dir_.write("board.brd", "old");
    std::FILE *file = fopsOpen("BOARD", "board", "wp", nullptr);
    ASSERT_NE(file, nullptr) << fopsErrorText();
    std::fputs("new", file);
    // Flushing pushes "new" out of the stdio buffer, so finding "old" in the target shows that the
    // written bytes went elsewhere and are not merely waiting in memory.
    std::fflush(file);
    EXPECT_EQ(test::readFile(dir_.file("board.brd")), "old");
    // Both files hold "old" at this point, which a backup made by renaming the target could not
    // give.
    EXPECT_EQ(test::readFile(dir_.file("board.brd,1")), "old");
    EXPECT_EQ(fopsClose(file), 0);
    EXPECT_EQ(test::readFile(dir_.file("board.brd")), "new");
}

}  // namespace
}  // namespace vexmks
