// test_syarg.cpp - the word cursor: cursor slots, taking words, the option
// scanner and running command texts against a stand-in frame array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/linereader.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "env/store.h"
#include "env/tokenizer.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

namespace vexmks {
namespace {

// A frame array of the runner's shape, with guard frames behind the ones
// the cursor is told about, so a write past the end would show.
constexpr int kFrames = 4;
constexpr int kGuards = 2;
struct TestFrame {
    WordCursor *cursor;
    std::uint32_t flags;
};
TestFrame g_frames[kFrames + kGuards];
int g_depth = 0;
std::uint32_t g_mode = 0;

struct Dispatched {
    int context;
    int depth;
    std::string words;
};
std::vector<Dispatched> g_dispatched;
const char *g_nestedText = nullptr;   // run by the "nest" command

WordCursor **testSlot(int frame) { return &g_frames[frame].cursor; }
std::uint32_t *testFlags(int frame) { return &g_frames[frame].flags; }

// Stands in for the runner's dispatcher: records the command, and knows a
// "mode" command (sets the script-mode word) and a "nest" command (runs a
// command text, as ifvar does).
int testDispatch(int context, WordCursor *cursor, int) {
    std::string words;
    for (char **word = cursor->words; *word; ++word) words += std::string(words.empty() ? "" : "|") + *word;
    g_dispatched.push_back({context, argDepth(), words});
    cursor->command = cursor->words[0];
    argSkip(1);
    if (std::strcmp(cursor->command, "mode") == 0) {
        argSetScriptMode(static_cast<std::uint32_t>(std::atoi(argNext())));
    } else if (std::strcmp(cursor->command, "nest") == 0) {
        argRunText(7, g_nestedText);
    }
    return 0;
}

void linkTestFrames(int frameCount = kFrames) {
    ArgRunnerLink link{frameCount, &g_depth, &g_mode, testSlot, testFlags, testDispatch, envTokenize};
    argLinkRunner(&link);
}

class SyargTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::faultReset();
        test::resetLibrary();
        std::memset(g_frames, 0, sizeof g_frames);
        g_depth = 0;
        g_mode = 0;
        g_dispatched.clear();
        g_nestedText = nullptr;
        linkTestFrames();
    }
    void TearDown() override {
        plat::faultReset();
        for (int guard = 0; guard < 2 * kFrames; ++guard) {
            if (!(g_frames[g_depth].flags & ARG_FRAME_CURSOR_IN_USE)) break;
            argCursorRelease();
        }
        for (int frame = 0; frame < kFrames + kGuards; ++frame) {
            EXPECT_EQ(nullptr, g_frames[frame].cursor) << frame;
        }
        test::resetLibrary();
    }

    // Opens a cursor on text and splits its first command.
    static WordCursor *openWith(const char *text) {
        WordCursor *cursor = argCursorOpen(text);
        if (cursor) {
            EXPECT_EQ(1, envTokenize(cursor));
        }
        return cursor;
    }
};

TEST_F(SyargTest, TakingWordsOneByOneAndAllAtOnce) {
    ASSERT_NE(nullptr, openWith("w1 w2 w3 w4 w5"));
    EXPECT_EQ(5, argCount());
    EXPECT_STREQ("w1", argNext());
    EXPECT_STREQ("w2", argNext());
    EXPECT_EQ(3, argCount());
    int count = -1;
    char **rest = argTakeAll(&count);
    ASSERT_NE(nullptr, rest);
    EXPECT_EQ(3, count);
    EXPECT_STREQ("w3", rest[0]);
    EXPECT_STREQ("w5", rest[2]);
    EXPECT_EQ(nullptr, rest[3]);
    EXPECT_EQ(0, argCount());
    EXPECT_EQ(nullptr, argNext());
    count = -1;
    EXPECT_EQ(nullptr, argTakeAll(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, argTakeAll(nullptr));
}

TEST_F(SyargTest, GivingWordsBackAndCopyingThemOut) {
    ASSERT_NE(nullptr, openWith("first second third"));
    EXPECT_STREQ("first", argNext());
    argSkip(-1);
    EXPECT_STREQ("first", argNext());
    char out[8];
    EXPECT_EQ(out, argNext(out, sizeof out));
    EXPECT_STREQ("second", out);
    char small[4];
    EXPECT_EQ(small, argNext(small, sizeof small));
    EXPECT_STREQ("thi", small) << "cut to the output";
    EXPECT_EQ(nullptr, argNext(out, sizeof out));
    // Giving back more than was taken stops at the first word.
    argSkip(-10);
    EXPECT_EQ(3, argCount());
    EXPECT_STREQ("first", argNext());
}

TEST_F(SyargTest, SkippingWords) {
    struct Row { int skip; int left; const char *next; };
    const Row rows[] = {{0, 0, nullptr}, {1, 3, "b"}, {3, 1, "d"}, {4, 0, nullptr},
                        {9, 0, nullptr}};
    for (const Row &row : rows) {
        WordCursor *cursor = openWith("a b c d");
        ASSERT_NE(nullptr, cursor);
        argSkip(row.skip);
        EXPECT_EQ(row.left, argCount()) << row.skip;
        EXPECT_LE(cursor->wordPos - cursor->words, 4) << "never past the word list";
        const char *next = argNext();
        if (row.next) {
            EXPECT_STREQ(row.next, next) << row.skip;
        } else {
            EXPECT_EQ(nullptr, next) << row.skip;
        }
        argCursorRelease();
    }
}

TEST_F(SyargTest, NoCurrentCursorActsAsAnEmptyList) {
    EXPECT_EQ(nullptr, argCurrentCursor());
    EXPECT_EQ(0, argCount());
    EXPECT_EQ(nullptr, argNext());
    EXPECT_STREQ("", argCommand());
    int count = 5;
    EXPECT_EQ(nullptr, argTakeAll(&count));
    EXPECT_EQ(0, count);
    argSkip(3);
    argSkip(-3);
    argCursorRelease();   // nothing in use: nothing happens
    EXPECT_EQ(0, g_depth);
    WordCursor *cursor = argCursorOpen("x");
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(nullptr, argCommand()) << "a cursor without a command name";
}

TEST_F(SyargTest, CursorsTakeTheNextFrameWhenTheCurrentIsBusy) {
    WordCursor *outer = argCursorOpen("");
    ASSERT_NE(nullptr, outer);
    EXPECT_EQ(0, g_depth);
    EXPECT_EQ(outer, g_frames[0].cursor);
    EXPECT_EQ(ARG_FRAME_CURSOR_IN_USE, g_frames[0].flags);
    EXPECT_EQ(ARG_BUFFER_SIZE, static_cast<int>(outer->bufferSize));
    EXPECT_EQ(ARG_WORD_LIMIT, static_cast<int>(outer->wordLimit));
    WordCursor *inner = argCursorOpen("text");
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(1, g_depth);
    EXPECT_EQ(inner, argCurrentCursor());
    EXPECT_STREQ("text", inner->line);
    argCursorRelease();
    EXPECT_EQ(0, g_depth);
    EXPECT_EQ(nullptr, g_frames[1].cursor);
    EXPECT_EQ(0u, g_frames[1].flags);
    EXPECT_EQ(outer, argCurrentCursor());
    argCursorRelease();
    EXPECT_EQ(0, g_depth);
    EXPECT_EQ(nullptr, g_frames[0].cursor);
    // A free slot at a raised depth is used as it is.
    g_depth = 2;
    ASSERT_NE(nullptr, argCursorOpen(""));
    EXPECT_EQ(2, g_depth);
    argCursorRelease();
    EXPECT_EQ(1, g_depth);
}

TEST_F(SyargTest, OpenIsRefusedAtTheEndOfTheFrameArray) {
    for (int frame = 0; frame < kFrames; ++frame) ASSERT_NE(nullptr, argCursorOpen("")) << frame;
    EXPECT_EQ(kFrames - 1, g_depth);
    test::CaptureStreams capture;
    EXPECT_EQ(nullptr, argCursorOpen(""));
    EXPECT_EQ(-1, argRunText(0, "cmd"));
    EXPECT_EQ("Commands nested too deeply\nCommands nested too deeply\n", capture.err());
    EXPECT_EQ(kFrames - 1, g_depth);
    EXPECT_EQ(nullptr, g_frames[kFrames].cursor) << "nothing written past the array";
    EXPECT_EQ(0u, g_frames[kFrames].flags);
    EXPECT_TRUE(g_dispatched.empty());
}

TEST_F(SyargTest, OpenIsRefusedWhenTheRecordCannotBeAllocated) {
    ASSERT_NE(nullptr, argCursorOpen(""));
    test::CaptureStreams capture;
    plat::faultArm(plat::Fault::Alloc, 1, true);
    EXPECT_EQ(nullptr, argCursorOpen("x"));
    plat::faultReset();
    EXPECT_EQ("Out of memory\n", capture.err());
    EXPECT_EQ(0, g_depth);
    EXPECT_EQ(nullptr, g_frames[1].cursor);
}

TEST_F(SyargTest, ReleasedCursorServesTheNextOpenFreshlyLoaded) {
    WordCursor *first = openWith("a b; c");
    ASSERT_NE(nullptr, first);
    first->command = "a";
    argCursorRelease();
    plat::faultArm(plat::Fault::Alloc, 1, true);   // a kept cursor needs no allocation
    WordCursor *again = argCursorOpen("x");
    plat::faultReset();
    ASSERT_EQ(first, again);
    EXPECT_STREQ("x", again->line);
    EXPECT_EQ(0, again->count);
    EXPECT_EQ(0u, again->flags);
    EXPECT_EQ(nullptr, again->command);
    EXPECT_EQ(nullptr, again->words[0]);
    EXPECT_EQ(again, g_frames[0].cursor);
    EXPECT_EQ(1, envTokenize(again));
    EXPECT_STREQ("x", again->words[0]);
}

TEST_F(SyargTest, FailingBufferAllocationStopsTheProgram) {
    // A new cursor's small buffers come with its record; a text longer than
    // they hold needs the full-size line buffer at once.
    const std::string longer(600, 'a');
    EXPECT_EXIT(
        {
            plat::faultArm(plat::Fault::Alloc, 2, true);   // the record, then the line buffer
            argCursorOpen(longer.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "Memory Allocation failure of size 8192d in source file: \\.\\./src/syarg");
}

TEST_F(SyargTest, TextsUpToTheLineBufferAreLoaded) {
    const std::string fits(ARG_BUFFER_SIZE - 1, 'a');
    const std::string tooLong(ARG_BUFFER_SIZE, 'a');
    WordCursor *cursor = argCursorOpen(fits.c_str());
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(fits, cursor->line);
    EXPECT_EQ(-1, argCursorLoad(cursor, tooLong.c_str()));
    EXPECT_STREQ("", cursor->line);
    EXPECT_EQ(0, argCursorLoad(cursor, nullptr));
    test::CaptureStreams capture;
    EXPECT_EQ(nullptr, argCursorOpen(tooLong.c_str()));
    EXPECT_EQ("Command text too long\n", capture.err());
    EXPECT_EQ(0, g_depth);
}

TEST_F(SyargTest, LoadingResetsTheCursor) {
    WordCursor *cursor = openWith("a b; c");
    ASSERT_NE(nullptr, cursor);
    cursor->command = "a";
    argNext();
    EXPECT_EQ(0, argCursorLoad(cursor, "new"));
    EXPECT_EQ(cursor->line, cursor->readPos);
    EXPECT_EQ(cursor->storage, cursor->writePos);
    EXPECT_EQ(cursor->words, cursor->wordPos);
    EXPECT_EQ(0u, cursor->flags);
    EXPECT_EQ(nullptr, cursor->command);
    EXPECT_EQ(0, argCount());
}

TEST_F(SyargTest, OptionScanner) {
    const char *const table[] = {"q", "o:", "long", nullptr};
    struct Row {
        std::vector<const char *> words;
        std::vector<int> options;            // results before the final -1
        std::vector<const char *> values;    // value after each option ("" = null)
        std::vector<const char *> left;
    };
    const Row rows[] = {
        {{"-q", "file"}, {0}, {""}, {"file"}},
        {{"file", "-q"}, {0}, {""}, {"file"}},
        {{"-o", "out.txt", "x"}, {1}, {"out.txt"}, {"x"}},
        {{"-o", "-q"}, {1, 0}, {"", ""}, {}},
        {{"-o", "-z"}, {1}, {""}, {"-z"}},
        {{"-o"}, {1}, {""}, {}},
        {{"-qq", "-", "-lon", "-long", "-o:"}, {2, 1}, {"", ""}, {"-qq", "-", "-lon"}},
        {{"a", "b"}, {}, {}, {"a", "b"}},
        {{}, {}, {}, {}},
    };
    for (const Row &row : rows) {
        std::vector<char *> words;
        for (const char *word : row.words) words.push_back(const_cast<char *>(word));
        words.push_back(nullptr);
        int count = static_cast<int>(row.words.size());
        int index = 0;
        std::vector<int> options;
        std::vector<std::string> values;
        for (int guard = 0; guard < 10; ++guard) {
            char *value = const_cast<char *>("unset");
            int option = argGetOption(&count, words.data(), table, &value, &index);
            if (option < 0) break;
            options.push_back(option);
            values.push_back(value ? value : "");
        }
        std::string label = row.words.empty() ? "(none)" : row.words[0];
        EXPECT_EQ(row.options, options) << label;
        EXPECT_EQ(std::vector<std::string>(row.values.begin(), row.values.end()), values) << label;
        ASSERT_EQ(static_cast<int>(row.left.size()), count) << label;
        EXPECT_EQ(count, index) << label;
        for (int i = 0; i < count; ++i) EXPECT_STREQ(row.left[i], words[i]) << label;
        EXPECT_EQ(nullptr, words[count]) << label;
    }
    int count = 1;
    int index = 0;
    EXPECT_EQ(-1, argGetOption(&count, nullptr, table, nullptr, &index));
    // The value output may be left out.
    char *words[] = {const_cast<char *>("-o"), const_cast<char *>("v"), nullptr};
    count = 2;
    EXPECT_EQ(1, argGetOption(&count, words, table, nullptr, &index));
    EXPECT_EQ(2, index);
}

TEST_F(SyargTest, RunTextRunsEveryCommandContextToTheFirstOnly) {
    EXPECT_EQ(0, argRunText(5, "one a b; two c;three"));
    ASSERT_EQ(3u, g_dispatched.size());
    EXPECT_EQ("one|a|b", g_dispatched[0].words);
    EXPECT_EQ(5, g_dispatched[0].context);
    EXPECT_EQ("two|c", g_dispatched[1].words);
    EXPECT_EQ(0, g_dispatched[1].context);
    EXPECT_EQ("three", g_dispatched[2].words);
    EXPECT_EQ(0, g_dispatched[2].context);
    EXPECT_EQ(0, g_depth);
    EXPECT_EQ(nullptr, g_frames[0].cursor) << "the cursor is released";
}

TEST_F(SyargTest, RunTextScriptModeLastsOnlyForASingleCommand) {
    struct Row { const char *text; std::uint32_t mode; };
    const Row rows[] = {{"mode 16", 16}, {"mode 16; other", 3}, {"other; mode 16", 3},
                        {"mode 16;", 3}, {"  # only a comment", 3}};
    for (const Row &row : rows) {
        g_mode = 3;
        EXPECT_EQ(0, argRunText(0, row.text)) << row.text;
        EXPECT_EQ(row.mode, g_mode) << row.text;
    }
}

TEST_F(SyargTest, RunTextEmptyTextsAndErrors) {
    EXPECT_EQ(0, argRunText(1, nullptr));
    EXPECT_EQ(0, argRunText(1, ""));
    EXPECT_EQ(0, argRunText(1, ";;"));
    EXPECT_TRUE(g_dispatched.empty());
    test::CaptureStreams capture;
    EXPECT_EQ(-1, argRunText(0, "first; echo \"open"));
    EXPECT_EQ("Unmatched quote\n", capture.err());
    ASSERT_EQ(1u, g_dispatched.size()) << "the commands before the error ran";
    EXPECT_EQ(0, g_depth);
    EXPECT_EQ(nullptr, g_frames[0].cursor);
}

TEST_F(SyargTest, RunTextFromARunningCommandTakesTheNextFrame) {
    ASSERT_NE(nullptr, argCursorOpen(""));   // a file's frame
    g_nestedText = "inner x; inner y";
    EXPECT_EQ(0, argRunText(0, "nest"));
    ASSERT_EQ(3u, g_dispatched.size());
    EXPECT_EQ(1, g_dispatched[0].depth);
    EXPECT_EQ("inner|x", g_dispatched[1].words);
    EXPECT_EQ(7, g_dispatched[1].context);
    EXPECT_EQ(2, g_dispatched[1].depth);
    EXPECT_EQ(0, g_dispatched[2].context);
    EXPECT_EQ(0, g_depth);
    EXPECT_NE(nullptr, g_frames[0].cursor) << "the file's cursor stays";
    EXPECT_EQ(nullptr, g_frames[1].cursor);
    EXPECT_EQ(nullptr, g_frames[2].cursor);
}

TEST_F(SyargTest, WithoutARunnerTheCursorUsesItsOwnFrames) {
    argLinkRunner(nullptr);
    EXPECT_EQ(0, argDepth());
    WordCursor *cursor = argCursorOpen("a b");
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(nullptr, g_frames[0].cursor);
    EXPECT_EQ(cursor, argCurrentCursor());
    argSetScriptMode(9);
    EXPECT_EQ(0, argRunText(0, "x; y")) << "nothing is dispatched";
    EXPECT_EQ(9u, argScriptMode());
    EXPECT_TRUE(g_dispatched.empty());
    argCursorRelease();
    EXPECT_EQ(nullptr, argCurrentCursor());
    linkTestFrames();
}

// Reads path line by line into two cursors, by fgets and through a block,
// and compares them; each line and its terminator lie within the line's
// room. With smallRoom, the block's cursor starts with a line of that room.
void cursorsReadAlike(const std::string &path, std::size_t smallRoom = 0) {
    std::FILE *plain = plat::fileOpenStream(path.c_str(), "r");
    std::FILE *blocked = plat::fileOpenStream(path.c_str(), "r");
    ASSERT_TRUE(plain && blocked);
    std::vector<char> block(2048);
    LineReader reader;
    lineReaderInit(&reader, blocked, block.data(), block.size());
    WordCursor *first = argCursorOpen("");
    WordCursor *second = argCursorOpen("");
    ASSERT_TRUE(first && second);
    if (smallRoom) {
        ASSERT_EQ(smallRoom, argLineRoom(second));
    }
    for (int line = 0; line < 1000; ++line) {
        const bool gotA = argReadLine(first, ARG_BUFFER_SIZE, plain);
        const bool gotB = argReadLine(second, ARG_BUFFER_SIZE, &reader);
        ASSERT_EQ(gotA, gotB) << line;
        if (!gotA) break;
        ASSERT_EQ(std::string(first->line), std::string(second->line)) << line;
        ASSERT_LT(std::strlen(second->line), argLineRoom(second)) << line;
    }
    argCursorRelease();
    argCursorRelease();
    std::fclose(plain);
    std::fclose(blocked);
}

// Lines read through a block buffer and by fgets on a second stream of the
// same file: every call gives the same result and the same bytes, for line
// ends of both kinds, NUL bytes, lines longer than the read, a last line
// without its end, blocks that cut lines anywhere, and after rewinding and
// seeking to the end.
TEST_F(SyargTest, ReadingThroughABlockGivesWhatFgetsGives) {
    test::TempDir dir;
    const std::string path = dir.path() + "/lines.txt";
    std::string varied;
    for (int i = 0; i < 700; i += 7) varied += std::string(static_cast<std::size_t>(i), 'v') + "\n";
    const std::string contents[] = {
        "",
        "a\nbb\n\nccc",
        "x\r\ny\r\n\r\nlast\r",
        std::string("ab\0cd\nef\0\n\0\0\n", 13),
        std::string(9000, 'L') + "\nshort\n",
        varied,
    };
    for (const std::string &content : contents) {
        test::writeFile(path, content);
        for (std::size_t blockSize : {1u, 5u, 64u, 2048u}) {
            for (int size : {2, 3, 17, 128, 8192}) {
                SCOPED_TRACE(std::to_string(content.size()) + " bytes, block " +
                             std::to_string(blockSize) + ", size " + std::to_string(size));
                std::FILE *plain = plat::fileOpenStream(path.c_str(), "r");
                std::FILE *blocked = plat::fileOpenStream(path.c_str(), "r");
                ASSERT_TRUE(plain && blocked);
                std::setvbuf(blocked, nullptr, _IONBF, 0);
                std::vector<char> block(blockSize);
                LineReader reader;
                lineReaderInit(&reader, blocked, block.data(), blockSize);
                std::vector<char> a(static_cast<std::size_t>(size)), b(a.size());
                for (int call = 0; call < 100000; ++call) {
                    if (call == 5) {
                        std::rewind(plain);
                        lineReaderDrop(&reader);
                        std::rewind(blocked);
                    }
                    std::fill(a.begin(), a.end(), '\x55');
                    std::fill(b.begin(), b.end(), '\x55');
                    const bool gotA = std::fgets(a.data(), size, plain) != nullptr;
                    const bool gotB = lineReaderGets(&reader, b.data(), size) != nullptr;
                    ASSERT_EQ(gotA, gotB) << call;
                    ASSERT_EQ(a, b) << call;
                    if (!gotA) break;
                }
                std::fseek(plain, 0, SEEK_SET);
                lineReaderDrop(&reader);
                std::fseek(blocked, 0, SEEK_END);
                EXPECT_EQ(nullptr, lineReaderGets(&reader, b.data(), size));
                std::fclose(plain);
                std::fclose(blocked);
            }
        }
        // The cursor's line, small and grown, filled either way.
        cursorsReadAlike(path);
    }
}

// A line waiting whole in the block is taken as lineReaderGets would give
// it, for lines of every length around the blocks the copy moves and every
// limit around the line: taken only when its end lies within the limit,
// and never a byte written past out's room of most + 1 bytes (a line
// left waiting is read from the block all the same).
TEST_F(SyargTest, AWaitingLineIsTakenAsGetsGivesItWithinTheRoom) {
    test::TempDir dir;
    const std::string path = dir.path() + "/waiting.txt";
    for (std::size_t length = 1; length <= 50; ++length) {
        const std::string line = std::string(length - 1, 'w') + "\n";
        test::writeFile(path, "a\n" + line + "after\n");
        for (std::size_t most = length > 2 ? length - 2 : 1; most <= length + 2; ++most) {
            SCOPED_TRACE(std::to_string(length) + " bytes, most " + std::to_string(most));
            std::FILE *file = plat::fileOpenStream(path.c_str(), "r");
            ASSERT_NE(nullptr, file);
            std::vector<char> block(256);
            LineReader reader;
            lineReaderInit(&reader, file, block.data(), block.size());
            char first[8];
            ASSERT_NE(nullptr, lineReaderGets(&reader, first, sizeof first));   // fills the block
            std::vector<char> out(most + 1 + 40, '\x55');
            const std::size_t taken = lineReaderTakeWaiting(&reader, out.data(), most);
            if (length > most) {
                EXPECT_EQ(0u, taken);
            } else {
                ASSERT_EQ(length, taken);
                EXPECT_EQ(line, std::string(out.data()));
            }
            for (std::size_t i = most + 1; i < out.size(); ++i) ASSERT_EQ('\x55', out[i]) << i;
            char next[16];
            ASSERT_NE(nullptr, lineReaderGets(&reader, next, sizeof next));
            EXPECT_EQ(length > most ? line.substr(0, 15) : std::string("after\n"), std::string(next));
            std::fclose(file);
        }
    }
}

// A fresh cursor's line starts small: lines of every length around its
// room, read through a block that holds them whole, stay within the room
// with their terminator (a longer one makes the line grow first) and read
// as fgets reads them.
TEST_F(SyargTest, LinesAroundTheSmallLineStayWithinItsRoom) {
    test::TempDir dir;
    const std::string path = dir.path() + "/around.txt";
    WordCursor *probe = argCursorOpen("");
    ASSERT_NE(nullptr, probe);
    const std::size_t small = argLineRoom(probe);
    argCursorRelease();
    ASSERT_LT(small, static_cast<std::size_t>(ARG_BUFFER_SIZE));
    for (std::size_t length = small - 3; length <= small + 2; ++length) {
        SCOPED_TRACE(length);
        test::resetLibrary();
        linkTestFrames();
        // The first read fills the block; the long line comes from it.
        test::writeFile(path, "first\n" + std::string(length, 'r') + "\nnext\n");
        cursorsReadAlike(path, small);
    }
}

}  // namespace
}  // namespace vexmks
