// test_tokenizer.cpp - splitting command lines into words: a table of lines
// with the commands (or the message) they give, and the buffer limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "core/syarg.h"
#include "env/store.h"
#include "env/tokenizer.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

namespace vexmks {
namespace {

using Words = std::vector<std::string>;

// A cursor of its own, outside the frame slots, with the standard buffers.
class TestCursor {
public:
    explicit TestCursor(const std::string &text)
        : line_(ARG_BUFFER_SIZE), storage_(ARG_BUFFER_SIZE), words_(ARG_WORD_LIMIT + 1) {
        cursor_.bufferSize = ARG_BUFFER_SIZE;
        cursor_.wordLimit = ARG_WORD_LIMIT;
        cursor_.line = line_.data();
        cursor_.storage = storage_.data();
        cursor_.words = words_.data();
        EXPECT_EQ(0, argCursorLoad(&cursor_, text.c_str()));
    }
    WordCursor *get() { return &cursor_; }
    Words words() const {
        Words result;
        for (int i = 0; i < cursor_.count; ++i) result.push_back(cursor_.words[i]);
        EXPECT_EQ(nullptr, cursor_.words[cursor_.count]) << "null-terminated";
        return result;
    }
    bool more() const { return (cursor_.flags & ARG_MORE_COMMANDS) != 0; }

private:
    std::vector<char> line_, storage_;
    std::vector<char *> words_;
    WordCursor cursor_{};
};

// The variables the lines of the tests refer to.
void defineVariables() {
    envSetVar("one", "solo text");
    const char *v[] = {"a", "b", "c"};
    envSetList("v", v, 3);
    const char *two[] = {"first", "second"};
    envSetList("two", two, 2);
    std::vector<std::string> big;
    for (int i = 1; i <= 13; ++i) big.push_back("w" + std::to_string(i));
    std::vector<const char *> bigWords;
    for (const std::string &word : big) bigWords.push_back(word.c_str());
    envSetList("big", bigWords.data(), 13);
    envSetVar("empty", "");
}

class TokenizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetLibrary();
        defineVariables();
    }
    void TearDown() override { test::resetLibrary(); }
};

// One call of the tokenizer: its result, the words and the more-commands flag.
struct Call {
    int result;
    Words words;
    bool more;
};

struct Case {
    const char *line;
    std::vector<Call> calls;   // successive calls on the same line
    const char *err;           // what reaches standard error
};

// Runs the calls of a case and checks them; returns what reached stderr.
void runCase(const Case &row) {
    TestCursor cursor(row.line);
    test::CaptureStreams capture;
    std::vector<Call> got;
    for (std::size_t i = 0; i < row.calls.size(); ++i) {
        int result = envTokenize(cursor.get());
        got.push_back({result, cursor.words(), cursor.more()});
        EXPECT_EQ(nullptr, cursor.get()->command);
    }
    std::string err = capture.err();
    for (std::size_t i = 0; i < row.calls.size(); ++i) {
        EXPECT_EQ(row.calls[i].result, got[i].result) << row.line << " call " << i;
        EXPECT_EQ(row.calls[i].words, got[i].words) << row.line << " call " << i;
        EXPECT_EQ(row.calls[i].more, got[i].more) << row.line << " call " << i;
    }
    EXPECT_EQ(row.err, err) << row.line;
    EXPECT_EQ(0, envError()) << row.line << ": a variable message clears the code";
}

const Call kNothing{0, {}, false};
const Call kFailed{-1, {}, false};

TEST_F(TokenizerTest, Lines) {
    const Case cases[] = {
        // blanks and comments
        {"  # comment", {kNothing}, ""},
        {"", {kNothing}, ""},
        {" \t\r\n\v\f", {kNothing}, ""},
        {"echo a # b", {{1, {"echo", "a", "#", "b"}, false}}, ""},
        {"echo a\tb\r\n", {{1, {"echo", "a", "b"}, false}}, ""},
        {"echo \v", {{1, {"echo", "\v"}, false}}, ""},
        // separators
        {"set x 1; set y 2", {{1, {"set", "x", "1"}, true}, {1, {"set", "y", "2"}, false}}, ""},
        {";;set x 1", {{1, {"set", "x", "1"}, false}}, ""},
        {"; set x", {{1, {"set", "x"}, false}}, ""},
        {";", {kNothing}, ""},
        {"set x 1 ;", {{1, {"set", "x", "1"}, true}, kNothing}, ""},
        {"echo a;# c", {{1, {"echo", "a"}, true}, kNothing}, ""},
        {"a;b;c", {{1, {"a"}, true}, {1, {"b"}, true}, {1, {"c"}, false}}, ""},
        // quotes and escapes
        {"echo 'a b' \"c$d\"", {{1, {"echo", "a b", "c$d"}, false}}, ""},
        {"echo \"a'b`\"c;!\"", {{1, {"echo", "a'b\"c;!"}, false}}, ""},
        {"echo x'y'z\"\"", {{1, {"echo", "xyz"}, false}}, ""},
        {"echo ''", {{1, {"echo", ""}, false}}, ""},
        {"echo '' \"\" x", {{1, {"echo", "", "", "x"}, false}}, ""},
        {"echo a`;b", {{1, {"echo", "a;b"}, false}}, ""},
        {"echo a` b", {{1, {"echo", "a b"}, false}}, ""},
        {"echo `", {{1, {"echo"}, false}}, ""},
        {"echo a\\b#c", {{1, {"echo", "a\\b#c"}, false}}, ""},
        // the command word
        {"\\set x 1", {{1, {"set", "x", "1"}, false}}, ""},
        {"\\\\set x", {{1, {"\\set", "x"}, false}}, ""},
        {"`set x", {{1, {"set", "x"}, false}}, ""},
        {"``x", {{1, {"`x"}, false}}, ""},
        {"`\\set", {{1, {"\\set"}, false}}, ""},
        {"echo \\set", {{1, {"echo", "\\set"}, false}}, ""},
        // rest of line
        {"(foo (1) 2) 3", {{1, {"vrell", "foo (1) 2 3"}, false}}, ""},
        {"(show x) y", {{1, {"vrell", "show x y"}, false}}, ""},
        {"  (no close", {{1, {"vrell", "no close"}, false}}, ""},
        {"vrell 'unclosed", {{1, {"vrell", "'unclosed"}, false}}, ""},
        {"vrell a;b $x! c  \r\nrest", {{1, {"vrell", "a;b $x! c  ", "rest"}, false}}, ""},
        {"\\vrell a b", {{1, {"vrell", "a b"}, false}}, ""},
        {"Vrell a b", {{1, {"Vrell", "a", "b"}, false}}, ""},
        {"set a 1; (x) y", {{1, {"set", "a", "1"}, true}, {1, {"vrell", "x y"}, false}}, ""},
        // variables
        {"echo $one", {{1, {"echo", "solo text"}, false}}, ""},
        {"echo $ONE ${one}x", {{1, {"echo", "solo text", "solo textx"}, false}}, ""},
        {"echo x$v y", {{1, {"echo", "xa", "b", "c", "y"}, false}}, ""},
        {"echo x$v${v}z", {{1, {"echo", "xa", "b", "ca", "b", "cz"}, false}}, ""},
        {"echo $v;next", {{1, {"echo", "a", "b", "c"}, true}, {1, {"next"}, false}}, ""},
        {"echo $v[1]$v", {{1, {"echo", "aa", "b", "c"}, false}}, ""},
        {"echo $empty", {{1, {"echo", ""}, false}}, ""},
        {"echo $one[2]", {{1, {"echo", "solo text"}, false}}, ""},
        {"echo $two[2]", {{1, {"echo", "second"}, false}}, ""},
        {"echo $two[ +2]", {{1, {"echo", "second"}, false}}, ""},
        {"echo $two[1x]", {{1, {"echo", "first"}, false}}, ""},
        {"echo $big[12]", {{1, {"echo", "w12"}, false}}, ""},
        {"echo $two[0] $two[-1] $two[x]", {{1, {"echo", "", "", ""}, false}}, ""},
        {"echo ${two}[1]", {{1, {"echo", "first", "second[1]"}, false}}, ""},
        {"echo $one-x $one.x", {{1, {"echo", "solo text-x", "solo text.x"}, false}}, ""},
        {"echo ${one", {{1, {"echo", "solo text"}, false}}, ""},
        {"echo 'a$one'", {{1, {"echo", "a$one"}, false}}, ""},
        // errors
        {"echo $", {kFailed}, "Empty variable definition\n"},
        {"echo $[1]", {kFailed}, "Empty variable definition\n"},
        {"echo $x}", {kFailed}, "Missing '}'\n"},
        {"echo $x[1", {kFailed}, "Missing ']'\n"},
        {"echo \"open", {kFailed}, "Unmatched quote\n"},
        {"echo 'a`", {kFailed}, "Unmatched quote\n"},
        {"echo a!b", {kFailed}, "Feature not supported yet\n"},
        {"echo \x80x", {kFailed}, "Invalid character\n"},
        {"\xff", {kFailed}, "Invalid character\n"},
        {"echo a\x80\xff", {{1, {"echo", "a\x80\xff"}, false}}, ""},
        {"echo $undefined", {kFailed}, "undefined: Variable not defined\n"},
        {"echo $v_1[2]", {kFailed}, "v_1: Variable not defined\n"},
        {"echo $two[3]", {kFailed}, "two: Subscript out of range\n"},
        {"ok; echo $two[3]; never", {{1, {"ok"}, true}, kFailed}, "two: Subscript out of range\n"},
    };
    for (const Case &row : cases) runCase(row);
}

// Words of a long line or value.
std::string repeatWords(const char *word, int count) {
    std::string line;
    for (int i = 0; i < count; ++i) line += std::string(i ? " " : "") + word;
    return line;
}

TEST_F(TokenizerTest, WordLimit) {
    struct Row { int words; int result; const char *err; };
    const Row rows[] = {{ARG_WORD_LIMIT, 1, ""},
                        {ARG_WORD_LIMIT + 1, -1, "Too many words in command\n"}};
    for (const Row &row : rows) {
        TestCursor line(repeatWords("a", row.words));
        test::CaptureStreams capture;
        EXPECT_EQ(row.result, envTokenize(line.get())) << row.words;
        EXPECT_EQ(row.err, capture.err()) << row.words;
        EXPECT_EQ(row.result == 1 ? row.words : 0, line.get()->count);
    }
    // Spliced list words count as well.
    std::vector<std::string> words(ARG_WORD_LIMIT, "w");
    std::vector<const char *> pointers;
    for (const std::string &word : words) pointers.push_back(word.c_str());
    envSetList("many", pointers.data(), static_cast<int>(pointers.size()));
    TestCursor fits("$many");
    EXPECT_EQ(1, envTokenize(fits.get()));
    EXPECT_EQ(ARG_WORD_LIMIT, fits.get()->count);
    TestCursor over("echo $many");
    test::CaptureStreams capture;
    EXPECT_EQ(-1, envTokenize(over.get()));
    EXPECT_EQ("Too many words in command\n", capture.err());
}

TEST_F(TokenizerTest, WordStorageLimit) {
    // "echo" and its NUL take 5 bytes; the value's word and its NUL the rest.
    struct Row { int valueLength; int result; const char *err; };
    const Row rows[] = {{ARG_BUFFER_SIZE - 5 - 1, 1, ""},
                        {ARG_BUFFER_SIZE - 5, -1, "Command too long\n"},
                        {3 * ARG_BUFFER_SIZE, -1, "Command too long\n"}};
    for (const Row &row : rows) {
        std::string value(row.valueLength, 'v');
        envSetVar("long", value.c_str());
        TestCursor line("echo $long");
        test::CaptureStreams capture;
        EXPECT_EQ(row.result, envTokenize(line.get())) << row.valueLength;
        EXPECT_EQ(row.err, capture.err()) << row.valueLength;
        if (row.result == 1) {
            EXPECT_EQ((Words{"echo", value}), line.words());
        }
    }
    // Characters behind the value, plain, quoted or escaped inside quotes:
    // the storage filled exactly, one byte over, and no room left at all
    // for them.
    for (const char *tail : {"abc", "\"abc\"", "'a`bc'"}) {
        for (int extra : {0, 1, 3}) {
            SCOPED_TRACE(tail);
            std::string value(ARG_BUFFER_SIZE - 5 - 4 + extra, 'v');
            envSetVar("long", value.c_str());
            TestCursor line(std::string("echo ${long}") + tail);
            test::CaptureStreams capture;
            EXPECT_EQ(extra ? -1 : 1, envTokenize(line.get())) << extra;
            EXPECT_EQ(extra ? "Command too long\n" : "", capture.err()) << extra;
            if (!extra) {
                EXPECT_EQ((Words{"echo", value + "abc"}), line.words());
            }
        }
    }
    // A list whose words fill the storage exactly, NULs included, and one
    // more byte.
    for (int extra : {0, 1}) {
        std::string last(ARG_BUFFER_SIZE - 5 - 2 - 1 + extra, 'z');
        const char *list[] = {"y", last.c_str()};
        envSetList("pair", list, 2);
        TestCursor line("echo $pair");
        test::CaptureStreams capture;
        EXPECT_EQ(extra ? -1 : 1, envTokenize(line.get())) << extra;
        EXPECT_EQ(extra ? "Command too long\n" : "", capture.err()) << extra;
    }
    // The longest line is one word that fills the storage.
    std::string word(ARG_BUFFER_SIZE - 1, 'a');
    TestCursor line(word);
    EXPECT_EQ(1, envTokenize(line.get()));
    EXPECT_EQ(Words{word}, line.words());
}

// Every call on a line, with the words, the flag and what reached stderr.
struct Scan {
    std::vector<Call> calls;
    std::string err;
};

Scan scanAll(WordCursor *cursor) {
    Scan scan;
    test::CaptureStreams capture;
    for (;;) {
        Call call;
        call.result = envTokenize(cursor);
        for (int i = 0; i < cursor->count; ++i) call.words.push_back(cursor->words[i]);
        call.more = (cursor->flags & ARG_MORE_COMMANDS) != 0;
        scan.calls.push_back(call);
        if (call.result < 0 || !call.more) break;
    }
    scan.err = capture.err();
    return scan;
}

TEST_F(TokenizerTest, CursorsStartSmallAndGiveTheSameWordsAsFullBuffers) {
    // An opened cursor starts with small buffers (and word array) and takes
    // full-size ones when a text needs them; nothing it gives may differ
    // from a scan on full-size buffers, messages included (none twice).
    const std::string a600(600, 'a');
    std::vector<std::string> limitWords(ARG_WORD_LIMIT, "w");
    std::vector<const char *> limitPointers;
    for (const std::string &w : limitWords) limitPointers.push_back(w.c_str());
    envSetList("limit", limitPointers.data(), ARG_WORD_LIMIT);
    envSetVar("mid", std::string(300, 'm').c_str());
    envSetVar("long", std::string(ARG_BUFFER_SIZE - 5 - 1, 'v').c_str());
    envSetVar("over", std::string(ARG_BUFFER_SIZE - 5, 'v').c_str());
    const std::string texts[] = {
        "echo short",
        "echo " + std::string(505, 'b'),   // around the small storage's end
        "echo " + std::string(506, 'b'),
        "echo " + std::string(507, 'b'),
        "echo $mid $mid",                   // values that cross it
        "echo $long",
        "echo $over",                        // too long even for full storage
        "echo " + a600 + "; echo $mid$mid; echo tail",
        "echo " + a600 + " \"open",          // errors behind the small storage
        "echo " + a600 + " $undefined",
        "(echo " + a600 + ")",               // the rewrite grows the line
        "(echo " + std::string(503, 'p') + ")",
        "echo $mid; (echo $mid$mid)",
        "echo $big $big $big",               // more words than the small word array
        "echo $big $big; echo $big $big $big $big",
        "$limit",                            // the most words a command has
        "echo $limit",                       // one too many
    };
    for (const std::string &text : texts) {
        TestCursor full(text);
        Scan expected = scanAll(full.get());
        argResetForTests();   // a new cursor each time, not a kept (grown) one
        WordCursor *small = argCursorOpen(text.c_str());
        ASSERT_NE(nullptr, small);
        ASSERT_LT(argStorageRoom(small), static_cast<std::size_t>(ARG_BUFFER_SIZE));
        ASSERT_LT(argWordRoom(small), static_cast<std::size_t>(ARG_WORD_LIMIT) + 1);
        Scan got = scanAll(small);
        argCursorRelease();
        ASSERT_EQ(expected.calls.size(), got.calls.size()) << text.substr(0, 40);
        for (std::size_t i = 0; i < got.calls.size(); ++i) {
            EXPECT_EQ(expected.calls[i].result, got.calls[i].result) << text.substr(0, 40);
            EXPECT_EQ(expected.calls[i].words, got.calls[i].words) << text.substr(0, 40);
            EXPECT_EQ(expected.calls[i].more, got.calls[i].more) << text.substr(0, 40);
        }
        EXPECT_EQ(expected.err, got.err) << text.substr(0, 40);
    }
}

TEST_F(TokenizerTest, VariableNameLimit) {
    // Names that fit the 263 characters are looked up (these are too long for
    // any stored variable, so they are undefined); one more is refused.
    for (int length : {ENV_VAR_NAME_MAX - 1, ENV_VAR_NAME_MAX}) {
        std::string name(length, 'n');
        TestCursor line("echo $" + name);
        test::CaptureStreams capture;
        EXPECT_EQ(-1, envTokenize(line.get()));
        EXPECT_EQ(name + ": Variable not defined\n", capture.err());
    }
    TestCursor line("echo ${" + std::string(ENV_VAR_NAME_MAX + 1, 'n') + "}");
    test::CaptureStreams capture;
    EXPECT_EQ(-1, envTokenize(line.get()));
    EXPECT_EQ("Variable name too long\n", capture.err());
    EXPECT_EQ(0, envError());
    // A name of 255 characters is a variable like any other.
    std::string stored(255, 's');
    envSetVar(stored.c_str(), "found");
    TestCursor found("$" + stored);
    EXPECT_EQ(1, envTokenize(found.get()));
    EXPECT_EQ(Words{"found"}, found.words());
}

// A reference's name ends at the first byte that is no letter, digit, "_"
// or one of "[{}": names of every length (past two blocks of sixteen) made of the
// characters at the edges of those classes, each ended by the characters
// just outside them, are expanded whole and no further.
TEST_F(TokenizerTest, ReferenceNamesEndAtTheFirstOtherByte) {
    const std::string edges = "azAZ09_mQ5";
    for (int length = 1; length <= 40; ++length) {
        std::string name;
        for (int i = 0; i < length; ++i) name += edges[static_cast<std::size_t>(i * 7 + length) % edges.size()];
        envSetVar(name.c_str(), "V");
        for (const char *after : {"/", "-", ".", ":", "@", "`", "^", "~", "\x7f", "\xe9", "\x80",
                                  "\xff", "+", ",", "\\"}) {
            SCOPED_TRACE(name + " then " + after);
            TestCursor line("echo $" + name + after + "x");
            int result;
            std::string err;
            {
                test::CaptureStreams capture;
                result = envTokenize(line.get());
                err = capture.err();
            }
            const std::string end = after;
            if (end == "`") {
                EXPECT_EQ(1, result);   // the escape keeps the character behind it
                EXPECT_EQ((Words{"echo", "Vx"}), line.words());
            } else {
                EXPECT_EQ(1, result);
                EXPECT_EQ((Words{"echo", "V" + end + "x"}), line.words());
                EXPECT_EQ("", err);
            }
        }
        envUnsetVar(name.c_str());
    }
}

TEST_F(TokenizerTest, ParenthesisLineLimit) {
    // "(" + n characters + ")" is rewritten to "vrell " + n characters, which
    // with its NUL must fit 1024 bytes.
    const int longest = ENV_PAREN_LINE_SIZE - 1 - 6;
    for (int n : {longest, longest + 1}) {
        std::string body(n, 'b');
        TestCursor line("(" + body + ")");
        test::CaptureStreams capture;
        int result = envTokenize(line.get());
        if (n == longest) {
            EXPECT_EQ(1, result);
            EXPECT_EQ((Words{"vrell", body}), line.words());
            EXPECT_EQ("", capture.err());
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ("Line too long\n", capture.err());
        }
    }
    // The rewrite grows the text by four bytes, which must also fit behind
    // the command's start in the line buffer.
    for (int extra : {0, 1}) {
        std::string body(100, 'b');
        std::string head(ARG_BUFFER_SIZE - 1 - 4 - 100 - 3 + extra, 'h');
        TestCursor line(head + ";(" + body + ")");
        EXPECT_EQ(1, envTokenize(line.get()));
        test::CaptureStreams capture;
        EXPECT_EQ(extra ? -1 : 1, envTokenize(line.get())) << extra;
        EXPECT_EQ(extra ? "Line too long\n" : "", capture.err()) << extra;
        if (!extra) {
            EXPECT_EQ((Words{"vrell", body}), line.words());
        }
    }
}

TEST_F(TokenizerTest, CountAndFirstSlotAreClearedEvenForComments) {
    TestCursor line("a b; # rest");
    WordCursor *cursor = line.get();
    EXPECT_EQ(1, envTokenize(cursor));
    cursor->command = "a";
    EXPECT_EQ(0, envTokenize(cursor));
    EXPECT_EQ(0, cursor->count);
    EXPECT_EQ(nullptr, cursor->words[0]);
    EXPECT_EQ(nullptr, cursor->command);
    EXPECT_FALSE(line.more());
    EXPECT_EQ(-1, envTokenize(nullptr));
}

// Quoted texts are copied several bytes at a time up to the first quote,
// backquote or end: texts of every length up to past two such blocks, with
// the backquote escape at every place and the closing quote (or none) at
// every place give the bytes a character-by-character reading gives.
TEST_F(TokenizerTest, QuotedTextsOfEveryLengthAndEscapePlace) {
    const std::string body = "abcdefghijklmnopqrstu";
    for (char quote : {'"', '\''}) {
        for (std::size_t length = 0; length <= body.size(); ++length) {
            for (std::size_t escape = 0; escape <= length; ++escape) {
                // The text with "`" before character escape (none at length).
                std::string inner = body.substr(0, length);
                std::string expected = inner;
                if (escape < length) inner.insert(escape, "`");
                std::string line = std::string("echo ") + quote + inner + quote + "tail x";
                SCOPED_TRACE(line);
                TestCursor cursor(line);
                EXPECT_EQ(1, envTokenize(cursor.get()));
                EXPECT_EQ((Words{"echo", expected + "tail", "x"}), cursor.words());
            }
            TestCursor open(std::string("echo ") + quote + body.substr(0, length));
            test::CaptureStreams capture;
            EXPECT_EQ(-1, envTokenize(open.get())) << length;
            EXPECT_EQ("Unmatched quote\n", capture.err()) << length;
        }
    }
    // A quoted text that runs into the end of the word storage at every
    // place of its last block of bytes: it fits exactly, or the command is
    // too long.
    const std::string quoted(24, 'q');
    for (int over = -12; over <= 12; ++over) {
        SCOPED_TRACE(over);
        // "echo" and its NUL, the value, the quoted text and its NUL.
        std::string value(ARG_BUFFER_SIZE - 5 - quoted.size() - 1 + over, 'v');
        envSetVar("long", value.c_str());
        TestCursor line("echo ${long}\"" + quoted + "\"");
        test::CaptureStreams capture;
        const bool fits = over <= 0;
        EXPECT_EQ(fits ? 1 : -1, envTokenize(line.get()));
        EXPECT_EQ(fits ? "" : "Command too long\n", capture.err());
        if (fits) {
            EXPECT_EQ((Words{"echo", value + quoted}), line.words());
        }
    }
}

// Words of plain characters are taken by a shortcut; the general scan alone
// must give the same results, words, positions and messages, for lines
// that mix such words with everything else, that cut them short, and that
// run into the word limit or the storage's room.
TEST_F(TokenizerTest, PlainWordsTakenAtOnceMatchTheGeneralScan) {
    std::vector<std::string> lines = {
        "set a b c", "  set\tA  b\r\n", "\\set x", "`set x", "vrell some rest  of line",
        "set x vrell y", "set x $one y", "set x a$one", "set x $v end", "set x \"q q\" z",
        "a;b;c", "set x ab;cd", "\xe9 x", "set \xe9t y", "set x!y", "x\vy z\f", "#comment", "",
        "   ", "(echo a) b", "set x 'a`b' c", "set x $nope", "a b `c d", "set x y\"", "w$",
        "set x" + std::string(7000, 'p'), "x " + std::string(600, 'q') + " y",
        // A line end behind the last word, and one with more text behind it.
        "set a b\n", "set a b\t", "set a b\nc d", "set\n", "set\nx", "set x \"q\"\n",
        "set x \"q\"\nc d", "set x 'q'\t",
    };
    std::string many, longWords;
    for (int i = 0; i < 530; ++i) many += "w ";
    for (int i = 0; i < 40; ++i) longWords += "word" + std::to_string(i) + std::string(i, 'z') + " ";
    lines.push_back(many);
    lines.push_back(longWords);
    // Words of every length up to past two blocks of eight, ended by each
    // kind of end, with the bytes that look like ends but are plain; and
    // texts that reach the last bytes of the small line buffer.
    for (const char *end :
         {" ", "\t", "\r\n", ";", "\"x\"", "$one", "", "#%&\v\f(z", "`y", "'q'", "!", ";z", "\xe9"}) {
        std::string line = "set";
        for (int length = 1; length <= 40; ++length) line += " " + std::string(length, 'k') + end;
        lines.push_back(line);
    }
    // Runs of blanks of every length at every place of a block, before
    // and after words of every length, and at the line's start and end.
    for (int gap = 1; gap <= 18; ++gap) {
        std::string line = std::string(gap % 3, '\r') + "set";
        for (int length = 1; length <= 18; ++length) {
            line += std::string(gap, length % 2 ? ' ' : '\t') + std::string(length, 'g');
            if (length % 5 == 0) line += " \t \r";
        }
        lines.push_back(line + std::string(gap, ' ') + "\r\n");
        lines.push_back(line + std::string(gap, ' ') + "$one");
    }
    // Quoted texts: whole words, words they begin or end, empty ones, ones
    // with the other quote, a backquote or high bytes inside, unmatched ones,
    // and ones ended by the text's end, a blank, a ";" or a reference.
    for (const char *quoted :
         {"\"a b\"", "'a b'", "\"\"", "''", "\"it's\"", "'say \"x\"'", "\"a`\"b\"", "\"\xe9t\xe9\"",
          "\"open", "'open", "\"a\"b", "a\"b\"", "\"a\";", "\"a\"$one", "\"a\"\"b\"", "\"$one\""}) {
        for (const char *behind : {"", " ", "\r\n", " z", "\t'q' \"r\"\n"}) {
            lines.push_back(std::string("set x ") + quoted + behind);
            lines.push_back(std::string(quoted) + " x " + quoted + behind);
        }
    }
    std::string manyQuoted;
    for (int i = 0; i < 530; ++i) manyQuoted += "\"q" + std::to_string(i) + "\" ";
    lines.push_back(manyQuoted);
    lines.push_back("x \"" + std::string(504, 'q') + "\"");
    lines.push_back("x \"" + std::string(505, 'q') + "\"");
    lines.push_back("x \"" + std::string(506, 'q'));
    lines.push_back(std::string(511, 'm'));
    lines.push_back("a " + std::string(505, 'm') + " bc");
    lines.push_back("a " + std::string(506, 'm') + "#%");
    lines.push_back(longWords + "$v " + longWords);
    auto scan = [](const std::string &line, bool shortcut) {
        envTokenizerTakePlainRunsForTests(shortcut);
        std::string seen;
        test::CaptureStreams capture;
        WordCursor *cursor = argCursorOpen(line.c_str());
        EXPECT_NE(nullptr, cursor);
        if (!cursor) return seen;
        for (int call = 0; call < 8; ++call) {
            int result = envTokenize(cursor);
            seen += "result " + std::to_string(result) + " read " +
                    std::to_string(cursor->readPos - cursor->line) + " more " +
                    std::to_string(cursor->flags & ARG_MORE_COMMANDS) + ":";
            // Where each word lies counts too: the room a command takes in
            // the storage decides when it is too long.
            for (int i = 0; i < cursor->count; ++i)
                seen += " " + std::to_string(cursor->words[i] - cursor->storage) + "[" + cursor->words[i] + "]";
            seen += "\n";
            if (result < 0 || !(cursor->flags & ARG_MORE_COMMANDS)) break;
        }
        argCursorRelease();
        return seen + capture.err();
    };
    for (const std::string &line : lines) {
        SCOPED_TRACE(line.substr(0, 60));
        const std::string general = scan(line, false);
        const std::string shortcut = scan(line, true);
        EXPECT_EQ(general, shortcut);
    }
}

// References read through the store's memos of expanded names give what
// the store without memos gives: each line is tokenized twice in a row
// (the second time its names are remembered), on names of every kind of value, spelt
// either way, with subscripts, braces, the name's end at every kind of byte,
// and names without a value (unset, never set, watched but unset).
int keepAnything(const char *, int) { return 0; }

TEST_F(TokenizerTest, ReferencesThroughTheReadMemosMatchThePlainStore) {
    const std::vector<std::string> lines = {
        "set x $one", "set x $ONE/lib", "set x a$one$one", "set x $v", "set x $V/p q", "set x $v[2]",
        "set x ${v}", "set x ${v}[3]z", "set x $v}", "set x $two;echo $two", "set x $big",
        "set x $empty", "set x $empty/e", "set x $gone", "set x $watched", "set x $nothing",
        "set x \"$one\"", "set x $one\t$v", "set x $o", "set x $onex", "set x $one_",
        "set x $" + std::string(300, 'n'), "set x $",
    };
    auto play = [&lines](bool plain) {
        test::resetLibrary();
        envStoreSetPlainForTests(plain);
        defineVariables();
        envSetVar("gone", "soon");
        envWatchVar("watched", keepAnything, 0);
        std::string seen;
        test::CaptureStreams capture;
        for (const std::string &line : lines) {
            for (int round = 0; round < 2; ++round) {
                if (round == 1 && line == "set x $gone") envUnsetVar("gone");
                TestCursor cursor(line);
                for (int call = 0; call < 4; ++call) {
                    const int result = envTokenize(cursor.get());
                    seen += std::to_string(result) + ":";
                    for (const std::string &word : cursor.words()) seen += " [" + word + "]";
                    seen += "\n";
                    if (result < 0 || !cursor.more()) break;
                }
            }
        }
        return seen + capture.err();
    };
    const std::string plain = play(true);
    const std::string remembered = play(false);
    EXPECT_EQ(plain, remembered);
    EXPECT_NE(std::string::npos, plain.find("[solo text/lib]"));
}

}  // namespace
}  // namespace vexmks
