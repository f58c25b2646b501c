// Tests of the file runner and the dispatcher: the line loop, ";" commands,
// parse errors by file and line, nesting to the depth limit, the script-mode
// word per file, repeat_again and return, and command lookup.
#include "env/runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/syarg.h"
#include "env/source.h"
#include "env/store.h"
#include "env/tokenizer.h"
#include "support/envrun.h"

namespace vexmks {
namespace {

using test::EnvLanguageTest;
using test::EnvRun;

class Runner : public EnvLanguageTest {};

// Each case runs main.env (after writing other.env when given) and checks the
// result and both streams exactly. "@DIR@" is the test's folder.
struct RunCase {
    const char *title;
    const char *main;
    // Null when the row needs no second file; such rows do not source other.env, so one written by
    // an earlier row does no harm.
    const char *other;
    // 0 for a normal end, 1 when the last command was unknown, -1 when a parse error stopped
    // main.env itself.
    int result;
    // Both echo and scriptmode write here together with the error messages, so this text also
    // proves the order in which commands and messages came.
    const char *err;
    const char *out;
};

TEST_F(Runner, FilesRunLineByLine) {
    const RunCase cases[] = {
        {"comments and blank lines only", "# a comment\n\n   \n\t# another\n", nullptr, 0, "", ""},
        {"empty file", "", nullptr, 0, "", ""},
        {"several commands on a line", "echo a; echo b;echo c\necho d\n", nullptr, 0,
         "a\nb\nc\nd\n", ""},
        {"trailing separator", "echo a;\necho b\n", nullptr, 0, "a\nb\n", ""},
        {"last line without a newline", "echo a\necho b", nullptr, 0, "a\nb\n", ""},
        {"carriage returns", "set x 1\r\necho $x\r\n", nullptr, 0, "1\n", ""},
        {"command words ignore case and a leading _", "_set x 1\nSet y 2\nSET z 3\necho $x $y $z\n",
         nullptr, 0, "1 2 3\n", ""},
        {"unknown commands are skipped silently", "vrell anything\nnosuch a b\n(show x)\necho ok\n",
         nullptr, 0, "ok\n", ""},
        {"an unknown last command gives 1", "echo ok\nnosuch\n", nullptr, 1, "ok\n", ""},
        {"an unknown command before a known one on the last line", "nosuch; echo ok\n", nullptr, 0,
         "ok\n", ""},
        {"a parse error stops the file after two messages",
         "set x 1\necho \"open\necho never\n", nullptr, -1,
         "Unmatched quote\nParse error in file @DIR@/main.env, line 2\n", ""},
        {"commands before the error on its line have run",
         "echo a; echo $undefined; echo never\necho never\n", nullptr, -1,
         "a\nundefined: Variable not defined\nParse error in file @DIR@/main.env, line 1\n", ""},
        {"a parse error in a sourced file ends only that file",
         "source @DIR@/other.env\necho $x back\n", "set x 1\necho a!b\nset x 2\n", 0,
         "Feature not supported yet\nParse error in file @DIR@/other.env, line 2\n1 back\n", ""},
        {"return ends the file but finishes its line",
         "source @DIR@/other.env\necho $x\n", "set x 0\nreturn; set x 1\nset x 2\n", 0, "1\n", ""},
        {"return in the top file", "echo a\nreturn\necho b\n", nullptr, 0, "a\n", ""},
        {"return inside an ifvar text acts on the file below",
         "set r\nifvar r return\necho never\n", nullptr, 0, "", ""},
        {"repeat_again reruns the file from its top",
         "echo pass\nifvar done return \"set done; repeat_again\"\necho never\n", nullptr, 0,
         "pass\npass\n", ""},
        {"line numbers keep counting after repeat_again",
         "ifvar done \"\" \"set done; repeat_again\"\necho \"x\n", nullptr, -1,
         "Unmatched quote\nParse error in file @DIR@/main.env, line 3\n", ""},
        {"a missing file is reported and the caller goes on",
         "source @DIR@/missing.env\necho after\n", nullptr, 0,
         "Can't open environment file: @DIR@/missing.env\nafter\n", ""},
        {"scriptmode set in a sourced file is undone when it ends",
         "scriptmode +echo\nsource @DIR@/other.env\nscriptmode\n", "scriptmode +step -echo\nscriptmode\n",
         0, "set: +continue +step \nset: +echo \n", ""},
        {"a sourced file's variables stay", "source @DIR@/other.env\necho $v\n", "set v inner\n", 0,
         "inner\n", ""},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.title);
        test::resetEnvLanguage();
        if (c.other) write("other.env", c.other);
        EnvRun run = this->run(c.main);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.err, at(c.err));
        EXPECT_EQ(run.out, at(c.out));
        // However a row ends, by return, by a parse error or by a refused source, the frames must
        // be unwound and the script mode put back, or the next file would start at the wrong depth
        // or in the wrong mode.
        EXPECT_EQ(envDepth(), 0);
        EXPECT_EQ(envScriptMode(), 0u);
    }
}

TEST_F(Runner, MissingFileIsRefusedWithUrgentWarning) {
    // The same message appears when a sourced file is missing, but there the caller goes on with
    // 0; for the top file the result is -1.
    EnvRun run = test::runEnvFile(at("@DIR@/nothing-here"));
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.err, at("Can't open environment file: @DIR@/nothing-here\n"));
}

TEST_F(Runner, StartingAFileClearsThePendingEnvironmentError) {
    EXPECT_EQ(envGetVar("undefined"), nullptr);
    // Reading an unknown name must really leave an error code pending, otherwise the check at the
    // end would pass without anything having been cleared.
    ASSERT_EQ(envError(), ENV_ERR_UNDEFINED);
    // An empty file has no command that could reset the code, so it is the start of the file that
    // clears it.
    EXPECT_EQ(run("").result, 0);
    EXPECT_EQ(envError(), 0);
}

TEST_F(Runner, SelfSourcingStopsAtTheDepthLimitAndTheOuterLevelsGoOn) {
    // The file sources itself, so the "in" lines come on the way down, the one refusal at the
    // bottom, and the "out" lines while the levels return. The refused source does not stop the
    // level that asked for it, which is why there are as many "out" lines as "in" lines and the
    // result is 0.
    EnvRun run = this->run("echo in\nsource @DIR@/main.env\necho out\n");
    std::string expected;
    // Frames 0 to 32 hold files: 33 levels run, the 34th is refused.
    for (int i = 0; i <= ENV_MAX_FILE_DEPTH; ++i) expected += "in\n";
    expected += "Script/Source files nested too deeply\n";
    for (int i = 0; i <= ENV_MAX_FILE_DEPTH; ++i) expected += "out\n";
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(envDepth(), 0);
}

TEST_F(Runner, CommandTextsAboveTheDeepestFileCannotStartAnotherFile) {
    // The deepest file (frame 32) is refused its own source, then starts one
    // from an ifvar text, a frame higher: that is refused as well.
    write("deep.env",
          "source @DIR@/deep.env\n"
          "ifvar done \"\" \"set done; source @DIR@/leaf.env\"\n");
    write("leaf.env", "echo leaf\n");
    // main.env takes frame 0 and deep.env frames 1 to 32. The deepest level sets "done" before it
    // tries leaf.env, so the levels above it find "done" set, run the empty text and do not try
    // leaf.env themselves. That leaves exactly two refusals before "done" is echoed.
    EnvRun run = this->run("source @DIR@/deep.env\necho done\n");
    EXPECT_EQ(run.err,
              "Script/Source files nested too deeply\n"
              "Script/Source files nested too deeply\n"
              "done\n");
    EXPECT_EQ(envDepth(), 0);
    // The refused start happened one frame above the deepest file, so the whole array is checked:
    // a cursor or file left behind there would not show in the depth.
    for (int i = 0; i < ENV_FRAME_COUNT; ++i) {
        ASSERT_NE(envFrame(i), nullptr);
        EXPECT_EQ(envFrame(i)->cursor, nullptr) << "frame " << i;
        EXPECT_EQ(envFrame(i)->file, nullptr) << "frame " << i;
    }
    // Indexes run from 0 to ENV_FRAME_COUNT - 1; one step outside either end gives null instead of
    // a pointer past the array.
    EXPECT_EQ(envFrame(ENV_FRAME_COUNT), nullptr);
    EXPECT_EQ(envFrame(-1), nullptr);
}

TEST_F(Runner, OverlongLinesRunInPieces) {
    // The first 8191 characters are one line; the rest arrives as the next.
    std::string first = "echo " + std::string(ENV_LINE_MAX - 5, 'a');
    EnvRun run = this->run(first + "echo b\necho \"x\n");
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.err, std::string(ENV_LINE_MAX - 5, 'a') + "\nb\nUnmatched quote\n" +
                           at("Parse error in file @DIR@/main.env, line 3\n"));
}

TEST_F(Runner, LinesOfAnyLengthUpToTheLimitAreReadWhole) {
    // A file's cursor reads short lines into a small buffer and longer ones
    // on into its full-size line; either way a line is one line, and what
    // follows a NUL byte on it is not a line of its own.
    for (std::size_t length : {509u, 510u, 511u, 512u, 513u, 3000u}) {
        const std::string word(length - 5, 'a');   // "echo " and the word
        EnvRun run = this->run("echo " + word + "\necho next\n");
        EXPECT_EQ(run.result, 0) << length;
        EXPECT_EQ(run.err, word + "\nnext\n") << length;
    }
    for (std::size_t at : {3u, 600u}) {
        std::string line = "echo " + std::string(700, 'b') + "\n";
        line.replace(650, 11, "; echo leak");   // not a command: the NUL ended the text
        // The NUL lands at index 8 or 605, both ahead of the "; echo leak" at 650. If reading went
        // on behind the NUL, "leak" would be echoed; expected are just the 3 or 600 letters in
        // front of it, and then the next line.
        line[5 + at] = '\0';
        EnvRun run = this->run(line + "echo next\n");
        EXPECT_EQ(run.err, std::string(at, 'b') + "\nnext\n") << at;
    }
}

TEST_F(Runner, TheFrameRecordsItsFileWhileItRuns) {
    // A watch on a variable lets the test look at the frames mid-run.
    static std::string seenName;
    static int seenLine, seenDepth;
    static bool sawFile;
    seenName.clear();
    envWatchVar("probe", [](const char *, int state) -> int {
        // State 1 is a set and 0 an unset. Returning 0 lets the change go ahead.
        if (state != 1) return 0;
        // The hook runs while the set command is being carried out, so the current depth names the
        // frame of the file that holds the command.
        EnvFrame *frame = envFrame(envDepth());
        seenName = frame->name ? frame->name : "";
        seenLine = frame->line;
        seenDepth = envDepth();
        sawFile = envCurrentFile() == frame->file && frame->file &&
                  (frame->flags & ENV_FRAME_FILE) && (frame->flags & ENV_FRAME_CURSOR_IN_USE);
        return 0;
    }, 0);
    write("other.env", "\n\nset probe 1\n");
    EXPECT_EQ(run("\nsource @DIR@/other.env\n").result, 0);
    EXPECT_EQ(seenName, at("@DIR@/other.env"));
    EXPECT_EQ(seenLine, 3);
    EXPECT_EQ(seenDepth, 1);
    EXPECT_TRUE(sawFile);
    // Once the files have ended, the frames no longer point to a file or a name, so nothing later
    // can take the last file for a running one.
    EXPECT_EQ(envCurrentFile(), nullptr);
    EXPECT_EQ(envFrame(0)->name, nullptr);
}

TEST_F(Runner, ScriptModeIsRestoredWhenTheTopFileEnds) {
    // A mode set before the run must survive it. Inside, other.env turns beep off and main.env
    // turns echo on; both changes are undone when their file ends, which leaves beep alone.
    envSetScriptMode(ENV_MODE_BEEP);
    write("other.env", "scriptmode -beep\n");
    EnvRun run = this->run("scriptmode +echo\nsource @DIR@/other.env\nscriptmode\n");
    EXPECT_EQ(run.err, "set: +echo +beep \n");
    EXPECT_EQ(envScriptMode(), ENV_MODE_BEEP);
}

TEST_F(Runner, SourceFileSetsItsModeBitsOnlyWhileTheFileRuns) {
    std::string path = write("other.env", "scriptmode\n");
    test::CaptureStreams capture;
    // With flags 0 the file itself sees "+continue", although no command turned it on; after the
    // three calls the mode is 0 again.
    EXPECT_EQ(envSourceFile(path.c_str(), 0), 0);
    // The quiet flag drops the message about a missing file. The result is 0 with and without it,
    // so a caller cannot tell from the result that nothing ran.
    EXPECT_EQ(envSourceFile(at("@DIR@/missing").c_str(), ENV_SOURCE_QUIET), 0);
    EXPECT_EQ(envSourceFile(at("@DIR@/missing").c_str(), 0), 0);
    EXPECT_EQ(capture.err(), "set: +continue \n" + at("Can't open environment file: @DIR@/missing\n"));
    EXPECT_EQ(envScriptMode(), 0u);
}

TEST_F(Runner, SourceFileTakesTheResolvedPath) {
    static std::string target;
    target = write("resolved.env", "echo resolved\n");
    envSetSourceResolver([](const char *path, char *resolved, std::size_t size) -> int {
        // A result of 1 says that the name was not resolved and leaves the buffer unwritten; 0
        // says that it now holds the path to open. The copy is bounded by the size passed in.
        if (std::string(path) != "ENVNAME") return 1;
        std::snprintf(resolved, size, "%s", target.c_str());
        return 0;
    });
    EnvRun run = this->run("source ENVNAME\nsource -q @DIR@/nothing\n");
    EXPECT_EQ(run.err, "resolved\n");
}

// ---- the dispatcher and command lookup ---------------------------------------

struct Seen {
    std::string command;
    std::vector<std::string> words;
    int calls = 0;
};
// Handlers take no arguments, so the record has to be a global; tests put a fresh one in place
// before they count.
Seen seen;

int recordHandler() {
    ++seen.calls;
    // A std::string must not be built from a null pointer, so a missing command name is recorded
    // as a visible text instead.
    seen.command = argCommand() ? argCommand() : "(null)";
    seen.words.clear();
    int count = 0;
    char **words = argTakeAll(&count);
    for (int i = 0; i < count; ++i) seen.words.push_back(words[i]);
    return -1;   // ignored by the dispatcher
}

// Entries larger than CommandEntry: the table walks them by its stride.
struct WideEntry {
    // Must stay the first member: the table is given the address of this part of the first row and
    // steps by sizeof(WideEntry) to reach the same part of the next.
    CommandEntry entry;
    int extra[3];
};

// "show" and "show all" overlap to test for the longest match, and the names of seven and eight
// words lie on either side of the word limit. Typed words are lowered before they are compared, so
// the entry with a capital letter cannot be reached. The row with a null name ends the table.
const WideEntry wideEntries[] = {
    {{"show", recordHandler, 0}, {1, 2, 3}},
    {{"show all", recordHandler, 0}, {0, 0, 0}},
    {{"a b c d e f g", recordHandler, 0}, {0, 0, 0}},
    {{"a b c d e f g h", recordHandler, 0}, {0, 0, 0}},
    {{"Upper", recordHandler, 0}, {0, 0, 0}},
    {{nullptr, nullptr, 0}, {0, 0, 0}},
};

class Dispatcher : public EnvLanguageTest {
protected:
    void SetUp() override {
        EnvLanguageTest::SetUp();
        seen = Seen();
        // The index is marked as not built, so the first lookup of each test has to build it.
        table = CommandTable{&wideEntries[0].entry, sizeof(WideEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    }
    void TearDown() override {
        // The dispatcher lets go of the table before it is reset and before the fixture that holds
        // it is destroyed, so no pointer to it is left behind.
        envSetCommandTable(nullptr);
        envCommandTableReset(&table);
        EnvLanguageTest::TearDown();
    }
    CommandTable table;
};

TEST_F(Dispatcher, LongestCaseInsensitiveMatchOfUpToSevenWords) {
    struct Case {
        std::vector<const char *> words;
        const char *name;   // null: no match
        // Counts the elements of the word array that were used, not the words in the name: the
        // quoted "show all" matches a name of two words but counts as 1.
        int matched;
    } cases[] = {
        {{"show"}, "show", 1},
        {{"SHOW", "All", "x"}, "show all", 2},
        {{"show", "x", "all"}, "show", 1},
        {{"_show", "all"}, "show all", 2},
        {{"show all", "x"}, "show all", 1},   // a quoted word may hold the space
        {{"__show"}, nullptr, 0},
        {{"shows"}, nullptr, 0},
        {{"sho"}, nullptr, 0},
        {{"a", "b", "c", "d", "e", "f", "g", "h"}, "a b c d e f g", 7},
        {{"upper"}, nullptr, 0},
        {{"Upper"}, nullptr, 0},
        {{"_"}, nullptr, 0},
        {{""}, nullptr, 0},
    };
    for (const Case &c : cases) {
        std::vector<char *> words;
        for (const char *w : c.words) words.push_back(const_cast<char *>(w));
        words.push_back(nullptr);
        // Starting from -1 shows that the lookup writes the count itself, including the 0 for no
        // match.
        int matched = -1;
        const CommandEntry *entry =
            envLookupCommand(&table, words.data(), static_cast<int>(c.words.size()), &matched);
        SCOPED_TRACE(c.words[0]);
        if (c.name) {
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->name, c.name);
        } else {
            EXPECT_EQ(entry, nullptr);
        }
        EXPECT_EQ(matched, c.matched);
    }
    // The lookups above built the index. The count of 5 leaves out the row with the null name.
    EXPECT_EQ(table.indexState, CMD_INDEX_BUILT);
    EXPECT_EQ(table.entryCount, 5);
    // The count bounds the words looked at.
    char *words[] = {const_cast<char *>("show"), const_cast<char *>("all"), nullptr};
    int matched = 0;
    // The array also holds "all", but a count of 1 hides it, so the shorter name wins.
    EXPECT_STREQ(envLookupCommand(&table, words, 1, &matched)->name, "show");
    EXPECT_EQ(matched, 1);
}

// A lookup may remember the last word it found, but the answer belongs to the table as well: "run"
// is 1 in the first table and 2 in the second. The rows switch between the tables, repeat a word
// and change its spelling, so an answer remembered for the word alone would give the wrong number.
TEST_F(Dispatcher, ARepeatedWordIsLookedUpInTheTableGivenEachTime) {
    const CommandEntry first[] = {{"run", nullptr, 1}, {nullptr, nullptr, 0}};
    const CommandEntry second[] = {{"run", nullptr, 2}, {"stop", nullptr, 3}, {nullptr, nullptr, 0}};
    CommandTable a{first, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    CommandTable b{second, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    auto lookup = [](CommandTable *table, const char *word) {
        char *words[] = {const_cast<char *>(word), nullptr};
        int matched = -1;
        const CommandEntry *entry = envLookupCommand(table, words, 1, &matched);
        EXPECT_EQ(matched, entry ? 1 : 0) << word;
        // No match is passed on as 0, so the entries used here carry numbers from 1 upwards.
        return entry ? entry->data : 0;
    };
    struct Case { CommandTable *table; const char *word; std::intptr_t data; } cases[] = {
        {&a, "run", 1}, {&a, "run", 1}, {&b, "run", 2}, {&a, "RUN", 1}, {&a, "_run", 1},
        {&a, "stop", 0}, {&b, "stop", 3}, {&b, "stop", 3}, {&a, "stop", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(lookup(c.table, c.word), c.data) << c.word;
    // A table that gets other entries after a reset.
    envCommandTableReset(&a);
    // The table object keeps its address while its entries change. After the reset "run" must give
    // 2; an answer remembered from before would still be 1.
    a.entries = second;
    EXPECT_EQ(lookup(&a, "run"), 2);
    envCommandTableReset(&a);
    envCommandTableReset(&b);
}

TEST_F(Dispatcher, LongNamesAreJoinedAndMatchedToo) {
    // Names longer than the usual joined text: the lookup joins them in full.
    const std::string word(200, 'w');
    const std::string two = word + " " + word;
    const CommandEntry entries[] = {{two.c_str(), nullptr, 2}, {"short", nullptr, 1},
                                    {nullptr, nullptr, 0}};
    CommandTable longNames{entries, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    std::string upper(200, 'W');
    char *words[] = {const_cast<char *>(upper.c_str()), const_cast<char *>(word.c_str()),
                     const_cast<char *>("x"), nullptr};
    int matched = 0;
    const CommandEntry *entry = envLookupCommand(&longNames, words, 3, &matched);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data, 2);
    EXPECT_EQ(matched, 2);
    // The first two words joined match nothing, so the lookup has to fall back to the first word
    // alone, even though the long second word was part of the failed attempt.
    char *shortWords[] = {const_cast<char *>("Short"), const_cast<char *>(word.c_str()), nullptr};
    entry = envLookupCommand(&longNames, shortWords, 2, &matched);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data, 1);
    EXPECT_EQ(matched, 1);
    envCommandTableReset(&longNames);
}

TEST_F(Dispatcher, AnEmptyTableMatchesNothing) {
    const CommandEntry none[] = {{nullptr, nullptr, 0}};
    CommandTable empty{none, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    char *words[] = {const_cast<char *>("set"), nullptr};
    int matched = 5;
    EXPECT_EQ(envLookupCommand(&empty, words, 1, &matched), nullptr);
    EXPECT_EQ(matched, 0);
    // An empty table gets a state of its own instead of CMD_INDEX_BUILT, and no index is made for
    // it. The count that started at 5 is set to 0.
    EXPECT_EQ(empty.indexState, CMD_INDEX_EMPTY);
    EXPECT_EQ(empty.index, nullptr);
}

TEST_F(Dispatcher, TheHandlerSeesOnlyItsArguments) {
    envSetCommandTable(&table);
    EnvRun run = this->run("Show ALL x y\nshow\nnothing here\n");
    // The result is 1 because the last command is unknown; the -1 that the handler returned for
    // the two known ones has no effect.
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(seen.calls, 2);
    // The second command had no words. An empty list therefore shows that "x" and "y" of the first
    // command did not carry over to it.
    EXPECT_EQ(seen.command, "show");
    EXPECT_TRUE(seen.words.empty());

    seen = Seen();
    this->run("_show all x y\n");
    // The handler is given the name without the leading underscore, and both words of the name are
    // taken off before it sees its arguments.
    EXPECT_EQ(seen.command, "show all");
    EXPECT_EQ(seen.words, (std::vector<std::string>{"x", "y"}));
}

TEST_F(Dispatcher, WordCountsOutsideTheEntrysLimitsAreReportedNotRun) {
    // The numbers after the data are the smallest and the largest count of words, and the text is
    // the message for a count outside them. "pair" takes one or two words. "quiet" has no message,
    // so it is refused without a word.
    const CommandEntry limited[] = {{"pair", recordHandler, 0, 1, 2, "Missing pair"},
                                    {"quiet", recordHandler, 0, 1, 0, nullptr},
                                    {nullptr, nullptr, 0}};
    CommandTable limits{limited, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    envSetCommandTable(&limits);
    struct Case { const char *line; int calls; const char *err; } cases[] = {
        {"pair\n", 0, "Missing pair\n"},
        {"pair a\n", 1, ""},
        {"pair a b\n", 1, ""},
        {"pair a b c\n", 0, "Missing pair\n"},
        {"quiet\n", 0, ""},
        {"quiet a b c d e\n", 1, ""},   // maxWords 0: any number
        {"pair; pair x; pair\n", 1, "Missing pair\nMissing pair\n"},
    };
    for (const Case &c : cases) {
        seen = Seen();
        EnvRun run = this->run(c.line);
        // A refused command is still a known one, so the run gives 0 and not the 1 of an unknown
        // last command.
        EXPECT_EQ(run.result, 0) << c.line;
        EXPECT_EQ(seen.calls, c.calls) << c.line;
        EXPECT_EQ(run.err, c.err) << c.line;
    }
    // The table is local to this test, so the dispatcher must stop using it before the test
    // returns.
    envSetCommandTable(nullptr);
    envCommandTableReset(&limits);
}

TEST_F(Dispatcher, NoCursorDoesNothing) {
    EXPECT_EQ(envDispatch(0, nullptr, 1), 0);
    EXPECT_EQ(envRunLines(nullptr), 0);
    // This frame has had no file or text opened in it, so there is nothing to read lines from and
    // the result is 0.
    EnvFrame empty = EnvFrame();
    EXPECT_EQ(envRunLines(&empty), 0);
}

TEST_F(Dispatcher, CommandTextsDispatchThroughTheRunner) {
    envSetCommandTable(&table);
    // The text has no file behind it, yet it is split at the semicolon and dispatched like a line
    // of a file. Both commands reach the handler, and the words left in the record are those of
    // the second.
    EXPECT_EQ(argRunText(0, "show all 1; show 2"), 0);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.words, (std::vector<std::string>{"2"}));
    EXPECT_EQ(envDepth(), 0);
}

// Commands run line after line are recalled from the last few first words;
// a short word is recalled as one block, so words that share their first
// bytes, words of seven and eight bytes, and the words behind the first
// (which lie right after it) must not make one command pass for another.
std::vector<std::string> ran;
// Notes the name under which it was called, then takes the remaining words without keeping them.
int noteCommand() {
    ran.push_back(argCommand());
    argTakeAll(nullptr);
    return 0;
}
// The prefix tells which table led to the call, since "run" stands in both tables under the same
// name.
int noteOtherCommand() {
    ran.push_back(std::string("other ") + argCommand());
    argTakeAll(nullptr);
    return 0;
}

TEST_F(Dispatcher, RecalledWordsNameTheirOwnCommandInTheirOwnTable) {
    const CommandEntry names[] = {
        {"ru", noteCommand, 1},       {"run", noteCommand, 2},          {"runs", noteCommand, 3},
        {"runx", noteCommand, 4},     {"seven77", noteCommand, 5},      {"eight888", noteCommand, 6},
        {"eight8889", noteCommand, 7}, {nullptr, nullptr, 0}};
    const CommandEntry others[] = {{"run", noteOtherCommand, 8}, {"stop", noteOtherCommand, 9}, {nullptr, nullptr, 0}};
    CommandTable a{names, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    CommandTable b{others, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0, 0, 0};
    ran.clear();
    envSetCommandTable(&a);
    // "ru n" puts an "n" right behind the end of "ru", so a comparison that ran across the gap
    // could take it for "run". "eight888" and "eight8889" differ only past the eighth byte, and
    // "run", "runs" and "runx" share their first three.
    const char *text = "run x; runs x y; ru; run; runx 1; runs; seven77 a; eight888 b; eight8889 c; "
                       "eight888; seven77; RUN z; ru n; run";
    ASSERT_EQ(argRunText(0, text), 0);
    // The second round finds words that the first has already looked up, so recalled answers are
    // tested and not just fresh ones; the log must hold the same fourteen names twice.
    ASSERT_EQ(argRunText(0, text), 0);
    const std::vector<std::string> once{"run",      "runs",      "ru",       "run",     "runx",
                                        "runs",     "seven77",   "eight888", "eight8889",
                                        "eight888", "seven77",   "run",      "ru",      "run"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(ran, twice);
    // The same words in another table, and back.
    ran.clear();
    // "run" was recalled for the first table a moment ago. It must now reach the handler of the
    // second, and the first again after the switch back.
    envSetCommandTable(&b);
    EXPECT_EQ(argRunText(0, "run; stop; run"), 0);
    envSetCommandTable(&a);
    EXPECT_EQ(argRunText(0, "run; runs"), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"other run", "other stop", "other run", "run", "runs"}));
    envSetCommandTable(nullptr);
    envCommandTableReset(&a);
    envCommandTableReset(&b);
}

}  // namespace
}  // namespace vexmks
