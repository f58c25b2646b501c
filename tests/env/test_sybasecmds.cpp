// Tests of the built-in commands, run from environment files: their words,
// effects, messages and levels.
#include "env/sybasecmds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/exit.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "env/runner.h"
#include "env/store.h"
#include "env/tokenizer.h"
#include "support/envrun.h"

namespace vexmks {
namespace {

using test::EnvLanguageTest;
using test::EnvRun;

// Checks the built-in environment commands by running small environment files and comparing the
// complete error and output text with what is expected. Most tests are tables of cases handed to
// one shared loop, while the rest start a run, a cursor or a child process themselves. Variables,
// read-only marks and script modes outlive a single command, so the shared loop resets the
// language before each case. A case therefore has to set up in its own text whatever it depends
// on.
class Builtins : public EnvLanguageTest {};

// Each case runs its text as main.env (other.env written first when given)
// on a fresh environment and compares both streams exactly.
struct CommandCase {
    // Goes into the failure trace, so a mismatch names the case rather than only the line of the
    // shared loop.
    const char *title;
    const char *text;
    // The error stream is also where echo, the scriptmode report and the refusals print, so most
    // expectations sit here. The listings of set and readonly go to the other stream.
    const char *err;
    const char *out;
    const char *other = nullptr;   // other.env, when given
};

// The checks are EXPECTs, so a mismatch in one case is reported and the remaining cases still run.
void runCases(EnvLanguageTest &fixture, const CommandCase *cases, std::size_t count,
              const test::TempDir &dir) {
    for (std::size_t i = 0; i < count; ++i) {
        const CommandCase &c = cases[i];
        SCOPED_TRACE(c.title);
        // Without this, one case would change the next. For example, x is left read-only by the
        // case on settoggle and a read-only variable, and the following case starts with "set x 1"
        // and expects no refusal.
        test::resetEnvLanguage();
        // Written before main.env runs, because source opens it during that run. A row that leaves
        // the fifth field out has a null pointer here and writes nothing.
        if (c.other) dir.write("other.env", test::withDir(c.other, dir));
        EnvRun run = test::runEnvText(dir, c.text);
        EXPECT_EQ(run.err, test::withDir(c.err, dir));
        EXPECT_EQ(run.out, test::withDir(c.out, dir));
    }
    (void)fixture;
}

// The count comes from sizeof, so the argument must be a real array in scope; a pointer would give
// a wrong count. The macro also takes this and dir from the surrounding test body.
#define RUN_CASES(cases) runCases(*this, cases, sizeof(cases) / sizeof(cases[0]), dir)

// An = separates name from value only when it belongs to the first word or begins what follows the
// name. So "set a=b=c" stores "b=c", and in "set a b = c" the = is simply the second element,
// which $a[2] prints. An index on a single value is ignored: $x[5] with x holding a still gives a.
TEST_F(Builtins, Set) {
    const CommandCase cases[] = {
        {"set alone lists the variables", "set x 1\nset _y 2\nset", "",
         "set _y = 2\nset  x            = 1\nDefined Variables\n"},   // walk order
        {"set x defines the empty text", "set x\necho [$x]", "[]\n", ""},
        {"two values make a list", "set x a b\necho $x[2] $x[1]\nset", "b a\n",
         "set  x            = a b\nDefined Variables\n"},
        {"one value is one text", "set x a\necho $x[5]", "a\n", ""},
        {"x= and x = give the empty text", "set x=\nset y =\necho [$x] [$y]", "[] []\n", ""},
        {"the value may hold =", "set a=b=c\necho $a", "b=c\n", ""},
        {"a=b c is a list", "set a=b c\necho $a[2]", "c\n", ""},
        {"a = b and a =b", "set a = b\nset c =d\necho $a $c", "b d\n", ""},
        {"= as a later word stays", "set a b = c\necho $a[2]", "=\n", ""},
        {"read-only variables are refused", "readonly x\nset x 1\nset x=2\nset x a b", 
         "x is read only, cannot be set\nx is read only, cannot be set\n"
         "x is read only, cannot be set\n", ""},
        {"names ignore case", "set ABC 1\necho $abc", "1\n", ""},
    };
    RUN_CASES(cases);
}

// With several values, settoggle looks for the current one in the list and stores its successor,
// wrapping at the end: a, b, c, then a again. An undefined or unlisted value, such as zz, leads to
// the first. With no value or just one, the other state is undefined, which is why a read-only x
// is refused with the unset message there and with the set message for a list.
TEST_F(Builtins, SettoggleUnsetReadonly) {
    const CommandCase cases[] = {
        {"settoggle x defines x, then unsets it",
         "settoggle x\necho [$x]\nsettoggle x\nifvar x \"echo defined\" echo undefined", "[]\nundefined\n",
         ""},
        {"settoggle x a switches between a and undefined",
         "settoggle x a\necho $x\nsettoggle x a\nifvar x \"echo $x\" echo gone", "a\ngone\n", ""},
        {"settoggle cycles through the values",
         "settoggle x a b c\necho $x\nsettoggle x a b c\necho $x\nsettoggle x a b c\necho $x\n"
         "settoggle x a b c\necho $x",
         "a\nb\nc\na\n", ""},
        {"settoggle compares without case", "set x a\nsettoggle x A b\necho $x", "b\n", ""},
        {"settoggle starts over on another value", "set x zz\nsettoggle x a b\necho $x", "a\n", ""},
        {"settoggle without a name", "settoggle", "Missing variable name\n", ""},
        {"settoggle on a read-only variable", "set x 1\nreadonly x\nsettoggle x\nsettoggle x a b",
         "x is set read only, cannot be unset\nx is read only, cannot be set\n", ""},
        {"unset removes each name", "set x 1\nset y 2\nset z 3\nunset x y\nset", "",
         "set  z            = 3\nDefined Variables\n"},
        {"unset of an undefined name is silent", "unset nothing", "", ""},
        {"unset without a name", "unset", "Missing variable name\n", ""},
        {"readonly x y marks only x", "readonly x y\nset y 1\nset x 1\necho $y\nreadonly",
         "x is read only, cannot be set\n1\n", "readonly  x           \nRead-Only Variables\n"},
        {"unset of a read-only variable", "set x 1\nreadonly x\nunset x\necho $x",
         "x is set read only, cannot be unset\n1\n", ""},
    };
    RUN_CASES(cases);
}

// A variable inside a quoted branch is expanded only when that branch runs, so "echo $nope"
// reports its error at that point and the file continues. The then-branch is one word and needs
// quotes to hold more, whereas all words after it are joined with single blanks into the
// else-text. A text of one command can change the script mode for the file; with several commands
// the earlier mode returns afterwards.
TEST_F(Builtins, EchoSourceIfvar) {
    const CommandCase cases[] = {
        {"echo alone prints an empty line", "echo", "\n", ""},
        {"echo joins with single blanks", "echo a  b\t c", "a b c\n", ""},
        {"echo prints % literally", "echo 100% %s %d", "100% %s %d\n", ""},
        {"source -q of a missing file is silent", "source -q @DIR@/nofile\necho next", "next\n", ""},
        {"source without a file", "source", "Usage error: source [-q] file # -q is quiet\n", ""},
        {"source -q without a file", "source -q", "", ""},
        {"-q after the file is quiet too", "source @DIR@/nofile -q", "", ""},
        {"other dash words are not options", "source -quiet", 
         "Can't open environment file: -quiet\n", ""},
        {"source runs the first word only", "source @DIR@/other.env @DIR@/nofile\necho $v", "in\nv1\n",
         "", "echo in\nset v v1\n"},
        {"ifvar with one word prints its usage", "ifvar X",
         "Usage: ifvar <VARIABLE> \"then_cmd\" \"else_cmd\"\n", ""},
        {"ifnvar with no words prints its usage", "ifnvar",
         "Usage: ifnvar <VARIABLE> \"then_cmd\" \"else_cmd\"\n", ""},
        {"ifvar of an undefined variable without else runs nothing", "ifvar X \"echo yes\"", "", ""},
        {"ifvar chooses by definition",
         "ifvar X \"echo yes\" echo no\nset X\nifvar X \"echo yes\" echo no", "no\nyes\n", ""},
        {"ifnvar exchanges the branches",
         "ifnvar X \"echo yes\" echo no\nset X 0\nifnvar X \"echo yes\" echo no", "yes\nno\n", ""},
        {"the then-text may hold several commands",
         "set c\nifvar c \"set a 1; set b 2\"\necho $a $b", "1 2\n", ""},
        {"the else words are joined", "ifvar X \"echo then\" echo  a   b", "a b\n", ""},
        {"a failing text does not stop the file", "set c\nifvar c \"echo $nope\"\necho after",
         "nope: Variable not defined\nafter\n", ""},
        {"a single scriptmode text keeps its effect",
         "set c\nifvar c \"scriptmode +step\"\nscriptmode", "set: +step \n", ""},
        {"a scriptmode inside several commands is undone",
         "set c\nifvar c \"scriptmode +step; echo x\"\nscriptmode", "x\nset: \n", ""},
    };
    RUN_CASES(cases);
}

// The eight option names start with different letters, so one letter after the sign is enough, and
// only a bare sign or an empty word is ambiguous. Words take effect one by one, and a bad word
// does not undo earlier ones: "+s + +e" sets step, complains about "+", and never reaches echo.
TEST_F(Builtins, Scriptmode) {
    const CommandCase cases[] = {
        {"no bits set", "scriptmode", "set: \n", ""},
        {"bits are shown in table order", "scriptmode +b +w\nscriptmode", "set: +warnerrors +beep \n", ""},
        {"every option", "scriptmode +f +c +s +e +i +n +w +b\nscriptmode",
         "set: +flush +continue +step +echo +invisible +noinfo +warnerrors +beep \n", ""},
        {"abbreviations set and clear",
         "scriptmode +e\nscriptmode\nscriptmode +ec -e\nscriptmode\nscriptmode +continue +flush -c\nscriptmode",
         "set: +echo \nset: \nset: +flush \n", ""},
        {"+ alone is ambiguous", "scriptmode +\nscriptmode",
         "scriptmode option '+' is an ambiguous, supply more of option name\nset: \n", ""},
        {"- alone is ambiguous", "scriptmode -",
         "scriptmode option '-' is an ambiguous, supply more of option name\n", ""},
        {"an empty word is ambiguous", "scriptmode ''",
         "scriptmode option '' is an ambiguous, supply more of option name\n", ""},
        {"an unknown word stops silently", "scriptmode +echo oops +step\nscriptmode",
         "set: +echo \n", ""},
        {"case matters", "scriptmode +ECHO\nscriptmode", "set: \n", ""},
        {"the ambiguity stops the rest", "scriptmode +s + +e\nscriptmode",
         "scriptmode option '+' is an ambiguous, supply more of option name\nset: +step \n", ""},
        {"the command name as written in the table", "SCRIPTMODE -",
         "scriptmode option '-' is an ambiguous, supply more of option name\n", ""},
    };
    RUN_CASES(cases);
}

// "zcore x" prints its prefix without a line end, so the text of the next echo continues the same
// line. For alias_protect, -n and -y alone count as a switch with the name lacking, while -x is
// taken as a name and gives no message.
TEST_F(Builtins, AliasFamilyAndZcore) {
    const CommandCase cases[] = {
        {"aliases are accepted and never used", "alias ll ls -l\nll\nalias\nfunckey F1 echo x\nbutton 1 x",
         "", ""},
        {"unalias checks for a name", "unalias\nunalias ll", "Missing alias name\n", ""},
        {"unbutton checks for a name", "unbutton\nunbutton 1", "Missing mouse button name\n", ""},
        {"alias_protect without words", "alias_protect", "Usage: alias_protect [-n|-y] <alias>\n", ""},
        {"alias_protect with only a switch", "alias_protect -n\nalias_protect -y",
         "alias_protect: No such alias\nalias_protect: No such alias\n", ""},
        {"alias_protect with a name", "alias_protect -y ll\nalias_protect ll\nalias_protect -x", "", ""},
        {"zcore without a word", "zcore", "", ""},
        {"zcore with another letter", "zcore x\necho next", "zcore: next\n", ""},
        {"zcore test lines", "zcore z\nzcore s\nzcore bus",
         "zcore: Divide by zero test\nzcore: Segv test\nzcore: Bus error test\n", ""},
        {"zcore a goes on with dbg_assert_continue", "set dbg_assert_continue\nzcore a\necho after",
         "zcore: ASSERT error test\nAssertion failed: ../src/sybasecmds(877).\nafter\n", ""},
    };
    RUN_CASES(cases);
}

TEST_F(Builtins, ZcoreAssertEndsTheProcessWithStatus3) {
    std::string path = write("main.env", "zcore a\necho never\n");
    // The statement runs in a child process, since the assertion ends the process that hits it. If
    // envRunFile returned instead, exit(0) would give a status other than 3 and fail the test. The
    // last argument is a regular expression matched against the child's error stream, hence the
    // escaped dots, brackets and question mark.
    EXPECT_EXIT(
        {
            envRunFile(path.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(3),
        "zcore: ASSERT error test\nAssertion failed: \\.\\./src/sybasecmds\\(877\\)\\. --DO YOU WANT TO EXIT\\?\n\n");
}

TEST_F(Builtins, TheTableHoldsTheTwentyCommandsInOrder) {
    const char *names[] = {"alias", "unalias", "funckey", "button", "unbutton", "alias_protect",
                           "echo", "repeat_again", "return", "scriptmode", "set", "settoggle",
                           "unset", "readonly", "source", "ifvar", "ifnvar", "file_register",
                           "file_unregister", "zcore", nullptr};
    const CommandTable *table = envBuiltinCommands();
    ASSERT_EQ(table->entrySize, sizeof(CommandEntry));
    // The loop goes on until both lists have ended. If one is shorter, its null meets a name in
    // the other and a fatal ASSERT stops the test, before a null name is compared or an index
    // passes the terminator.
    for (int i = 0; names[i] || table->entries[i].name; ++i) {
        ASSERT_NE(names[i], nullptr) << i;
        ASSERT_NE(table->entries[i].name, nullptr) << names[i];
        EXPECT_STREQ(table->entries[i].name, names[i]);
        EXPECT_NE(table->entries[i].handler, nullptr);
        EXPECT_EQ(table->entries[i].data, 0);
    }
}

TEST_F(Builtins, EchoKeeps8191Characters) {
    // Word storage cannot hold more than this from a file, so the words are
    // planted in a cursor directly.
    std::string first(6000, 'a'), second(6000, 'b');
    WordCursor *cursor = argCursorOpen("");
    ASSERT_NE(cursor, nullptr);
    // The cursor gets pointers into the two strings, not copies, so both strings must stay alive
    // and unchanged until the cursor is released.
    cursor->words[0] = &first[0];
    cursor->words[1] = &second[0];
    // The null ends the word list, and count has to agree with the words before it. The position
    // is set back to the first word so that echo starts there.
    cursor->words[2] = nullptr;
    cursor->wordPos = cursor->words;
    cursor->count = 2;
    test::CaptureStreams capture;
    EXPECT_EQ(envCmdEcho(), 0);
    std::string err = capture.err();
    argCursorRelease();
    // The joined text has 12001 characters. The 8191 kept are the 6000 a's, the blank and 2190
    // b's, and the line end comes on top of that limit.
    EXPECT_EQ(err, (first + " " + second).substr(0, 8191) + "\n");
}

TEST_F(Builtins, IfvarElseTextKeepsWholeWordsUpTo1023Characters) {
    std::string fits(1015, 'e');   // "echo " + 1015 = 1020 characters; " tail" would pass 1023
    // X is undefined, so the else words run. In the second line "echo " and 1013 characters make
    // 1018, and " ok" brings that to 1021, which still fits.
    EnvRun run = this->run("ifvar X \"\" echo " + fits + " tail\n" +
                           "ifvar X \"\" echo " + std::string(1013, 'f') + " ok\n");
    // The word that does not fit is dropped whole: cutting at 1023 would have left " ta" after the
    // first 1020 characters.
    EXPECT_EQ(run.err, fits + "\n" + std::string(1013, 'f') + " ok\n");
}

// The texts ifvar and ifnvar run are mostly one command of plain words,
// which reach the cursor without the scan: every text, taken that way or
// not, must run as the scan's words would. Each text runs from both
// branches, with the plain-word shortcuts on and off, and what the run
// prints and the variables it leaves are compared.
TEST_F(Builtins, PlainTextsOfIfvarRunAsTheScanWouldRunThem) {
    std::vector<std::string> texts = {
        "set a b c", "  set\tA  b  ", "\tset q 1", "SET x y", "_set x y", "set x=y", "set x = y",
        "set", "echo #a %b &c (d) ~e", "\\set x 1", "\\echo x", "#set x 1", "(set x 1) y",
        "vrell set x", "vrellx a", "set x a;set y b", "set x $c", "set x !", "set \xe9 1",
        "set x \x7f", "set x\vy", "set x\ry", "unknown a b", "   ", "source", "ifvar c echo",
        "ifvar c ifnvar", "set x 'a b'", "scriptmode +step", "echo a  b",
    };
    // Words about as many as a small cursor's array holds, and more.
    for (int words : {30, 31, 32, 40}) {
        std::string many = "echo";
        // Counting starts at 1 because "echo" is already the first word, so the text has exactly
        // the chosen number of words.
        for (int i = 1; i < words; ++i) many += " w" + std::to_string(i);
        texts.push_back(many);
    }
    // Texts about the size of a small cursor's storage, and past it.
    for (int length : {480, 490, 494, 495, 496, 497, 510, 600})
        texts.push_back("set long " + std::string(static_cast<std::size_t>(length), 'L'));
    // Defining c makes the ifvar lines run their text, and lets "set x $c" expand without an
    // error.
    std::string file = "set c\n";
    for (const std::string &text : texts) {
        file += "ifvar c \"" + text + "\"\n";
        file += "ifnvar c echo no \"" + text + "\"\n";
        file += "ifnvar nope \"" + text + "\"\n";
    }
    // Ends the file by printing the modes and variables, so a difference that caused no message of
    // its own still shows in the comparison.
    file += "scriptmode\nset\n";
    auto runWith = [&](bool shortcuts) {
        test::resetEnvLanguage();
        // Must come before the run, so that the chosen setting is in force while the file is read.
        envTokenizerTakePlainRunsForTests(shortcuts);
        EnvRun run = test::runEnvText(dir, file);
        // The separator keeps the streams apart, so text that moved from one to the other would
        // not compare equal.
        return run.err + "\n--\n" + run.out;
    };
    const std::string general = runWith(false);
    const std::string shortcut = runWith(true);
    EXPECT_EQ(general, shortcut);
    // Two runs that both did nothing would also be equal, so this looks for a trace of the long
    // texts in the result.
    EXPECT_NE(std::string::npos, general.find("set  long")) << "the long texts ran";
}

TEST_F(Builtins, AnEnvironmentFileUsingEveryCommand) {
    // The return ends this file only after the rest of its line, so late is set but "echo never"
    // is not reached. The step mode set here does not last beyond the file: main.env then shows
    // only +echo.
    write("other.env",
          "echo in other\n"
          "scriptmode +step\n"
          "return; set late yes\n"
          "echo never\n");
    // The last line controls the two passes. At first again is undefined, so the else-text sets it
    // and restarts the file; the second time it is defined and return ends the run. Variables
    // survive the restart, so mode goes from on to off and the first "set name" is now refused as
    // well.
    EnvRun run = this->run(
        "# every built-in command\n"
        "alias ll ls -l; unalias ll; funckey F1 x; button 1 x; unbutton 1; alias_protect -n ll\n"
        "set name = value\n"
        "set list a b c\n"
        "settoggle mode on off\n"
        "echo $name $list[3] $mode\n"
        "readonly name\n"
        "set name other\n"
        "unset list\n"
        "scriptmode +e\n"
        "source @DIR@/other.env\n"
        "scriptmode\n"
        "ifvar late \"echo late $late\" echo no late\n"
        "ifnvar list \"echo list gone\"\n"
        "file_register txt Text file\n"
        "file_register txt\n"
        "file_unregister dat\n"
        "zcore\n"
        "ifvar again return \"set again; repeat_again\"\n");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err,
              // first pass
              "value c on\n"
              "name is read only, cannot be set\n"
              "in other\n"
              "set: +echo \n"
              "late yes\n"
              "list gone\n"
              "file_register txt Text file\n"
              // second pass after repeat_again: name stays read-only, mode toggles off
              "name is read only, cannot be set\n"
              "value c off\n"
              "name is read only, cannot be set\n"
              "in other\n"
              "set: +echo \n"
              "late yes\n"
              "list gone\n"
              "file_register txt Text file\n");
    // No set or readonly without words occurs in either file, so nothing is listed on this stream.
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace vexmks
