// Messages and listings: stream routing, the dialog switch, message boxes.
#include "core/messages.h"

#include "path/path.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vexmks {
namespace {

// Holds copies of the caption and text, so a record stays valid whatever happens to the buffers
// behind the hook's pointers after the call.
struct Box {
    std::string caption, text;
    int level;
    plat::BoxIcon icon;
};
// Global because the hook is a plain function with no context argument. SetUp empties it for each
// test.
std::vector<Box> boxes;

void captureBox(const char *caption, const char *text, int level, plat::BoxIcon icon) {
    boxes.push_back({caption, text, level, icon});
}

class Messages : public ::testing::Test {
protected:
    // The library is reset first, and the caption source and the hook are set after it, so the
    // reset cannot undo them.
    void SetUp() override {
        test::resetLibrary();
        msgSetCaptionSource(pathProgramName);   // as the start-up does
        boxes.clear();
        plat::setMessageBoxHook(captureBox);
    }
    // Takes back the forced stream states and the hook, which would otherwise go on to affect
    // later tests in the same process.
    void TearDown() override {
        plat::setStreamsAttachedForTests(-1, -1);
        plat::setMessageBoxHook(nullptr);
        test::resetLibrary();
    }
};

// The level adds nothing to the text, and flags such as 0x40 or 0x80 do not change the stream. No
// box appears even for 0x42, because standard error is attached.
TEST_F(Messages, EveryLevelGoesToStandardErrorAsTextAndNewline) {
    const int levels[] = {0, 1, 2, 3, 4, 5, 0x42, 0x82, 0x85};
    for (int level : levels) {
        test::CaptureStreams cap;
        msgReport(level, "text at %d", level);
        EXPECT_EQ(cap.err(), "text at " + std::to_string(level) + "\n") << level;
        EXPECT_EQ(cap.out(), "") << level;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Messages, StandardOutputTakesOverWhenStandardErrorIsDetached) {
    // The first argument stands for standard error and the second for standard output, so here
    // standard output alone is attached.
    plat::setStreamsAttachedForTests(0, 1);
    test::CaptureStreams cap;
    msgReport(MSG_ERROR, "to %s", "stdout");
    msgReport(0x42, "dialog permitted");   // stdout still has a descriptor: no box
    EXPECT_EQ(cap.out(), "to stdout\ndialog permitted\n");
    EXPECT_EQ(cap.err(), "");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Messages, ClosedStandardErrorHasNoDescriptor) {
    EXPECT_TRUE(plat::stderrHasDescriptor());
    EXPECT_TRUE(plat::stdoutHasDescriptor());
    if (test::onWindows())
        GTEST_SKIP() << "the Windows run-time library leaves a closed stream's descriptor undefined";
    // The child has closed the stream it would normally report on, so it passes the answer through
    // its exit code: 0 means no descriptor was found.
    EXPECT_EXIT(
        {
            std::fclose(stderr);
            std::exit(plat::stderrHasDescriptor() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// With both streams detached, a message before permission gives no box. The 0x42 report grants
// permission and already appears as a box itself, and from then on the other calls give boxes too.
TEST_F(Messages, WithoutAnyConsoleBoxesAppearOnlyAfterDialogPermission) {
    plat::setStreamsAttachedForTests(0, 0);
    {
        test::CaptureStreams cap;
        msgReport(MSG_ERROR, "before permission");
        (void)cap.out();
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(msgDialogSwitch(), 0);

    msgReport(0x42, "Low on available memory, please exit the program");
    msgReport(MSG_ERROR, "an error");
    msgReport(MSG_ERROR_ICON, "severity one");
    msgReport(0x82, "urgent");
    msgOutput(MSG_WARNING, "a warning");
    msgError("fixed error");
    msgErrorFormat("Parse error in file %s, line %d", "x.env", 7);
    msgReport(MSG_DIAGNOSTIC, "trace");

    struct Expect { int level; const char *text; plat::BoxIcon icon; };
    // The level is expected as the whole word, flag included, while msgError and msgErrorFormat,
    // which take no level, both arrive as 3.
    const Expect expected[] = {
        {0x42, "Low on available memory, please exit the program", plat::BoxIcon::Information},
        {3, "an error", plat::BoxIcon::Warning},
        {1, "severity one", plat::BoxIcon::Error},
        {0x82, "urgent", plat::BoxIcon::Information},
        {2, "a warning", plat::BoxIcon::Warning},
        {3, "fixed error", plat::BoxIcon::Warning},
        {3, "Parse error in file x.env, line 7", plat::BoxIcon::Warning},
        {5, "trace", plat::BoxIcon::Information},
    };
    // Must stop the test on a mismatch, because the loop below uses the number of boxes to index
    // the expected array and could run past its end.
    ASSERT_EQ(boxes.size(), sizeof expected / sizeof expected[0]);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].level, expected[i].level) << i;
        EXPECT_EQ(boxes[i].text, expected[i].text) << i;
        EXPECT_EQ(boxes[i].icon, expected[i].icon) << i;
        EXPECT_EQ(boxes[i].caption, pathProgramName()) << i;
    }
}

// The flag bits are not masked off first: 2 gives a warning icon, but 0x42 gives information
// although its low bits are also 2. Values other than 1, 2 and 3, including -1, fall back to
// information.
TEST_F(Messages, IconIsChosenFromTheWholeLevelWord) {
    struct Case { int level; plat::BoxIcon icon; };
    const Case cases[] = {
        {0, plat::BoxIcon::Information},    {1, plat::BoxIcon::Error},
        {2, plat::BoxIcon::Warning},        {3, plat::BoxIcon::Warning},
        {4, plat::BoxIcon::Information},    {5, plat::BoxIcon::Information},
        {0x41, plat::BoxIcon::Information}, {0x42, plat::BoxIcon::Information},
        {0x43, plat::BoxIcon::Information}, {0x82, plat::BoxIcon::Information},
        {0x85, plat::BoxIcon::Information}, {-1, plat::BoxIcon::Information},
    };
    for (const Case &c : cases) EXPECT_EQ(plat::messageBoxIcon(c.level), c.icon) << c.level;
}

// The 0x42 passed to msgOutput leaves the switch at 0, and the 0x40 given to msgErrorFormat is
// just a number to print. Once msgReport has set the switch, a later report without the flag does
// not clear it.
TEST_F(Messages, DialogSwitchGrowsOnlyThroughReport) {
    test::CaptureStreams cap;
    msgOutput(0x42, "output does not count");
    msgErrorFormat("%s %d", "neither does this", 0x40);
    EXPECT_EQ(msgDialogSwitch(), 0);
    msgReport(0x42, "once");
    EXPECT_NE(msgDialogSwitch(), 0);
    msgReport(MSG_ERROR, "no flag");
    EXPECT_NE(msgDialogSwitch(), 0);
    (void)cap.err();
}

TEST_F(Messages, FormatsArgumentsAndNeverUsesFixedTextsAsFormats) {
    test::CaptureStreams cap;
    msgReport(MSG_PLAIN, "%s %s %s", "one", "two", "three");
    // Read as a format, this text would make the call fetch arguments that were not passed, and %n
    // would even write through one.
    msgError("100%d %s %n");
    // A null text still ends its line, which accounts for the empty line in the expected output.
    msgOutput(MSG_ERROR, nullptr);
    msgErrorFormat("Parse error in file %s, line %d", "50%s.env", 12);
    EXPECT_EQ(cap.err(), "one two three\n100%d %s %n\n\nParse error in file 50%s.env, line 12\n");
}

TEST_F(Messages, OverlongMessageIsCutToTheBuffer) {
    std::string longText(20000, 'x');
    test::CaptureStreams cap;
    msgReport(MSG_ERROR, "%s", longText.c_str());
    msgErrorFormat("%s%d", longText.c_str(), 1);
    // One place in the buffer goes to the terminator, and the newline comes on top of the cut
    // text. In the second message the cut falls within the x's, so the final 1 is lost.
    std::string expected(MSG_BUFFER_SIZE - 1, 'x');
    EXPECT_EQ(cap.err(), expected + "\n" + expected + "\n");
}

// A null text prints nothing at all here, unlike msgOutput, which still writes a newline. The
// opening and closing kinds add no decoration, and entries are not read as formats, so "100% sure"
// comes out unchanged.
TEST_F(Messages, ListingsPrintEveryTextOnStandardOutput) {
    test::CaptureStreams cap;
    msgList(MSG_LIST_OPEN, nullptr);
    msgList(MSG_LIST_ENTRY, "path\t/usr/bin");
    msgList(MSG_LIST_ENTRY, "100% sure");
    msgList(MSG_LIST_ENTRY, nullptr);
    msgList(MSG_LIST_CLOSE, "Defined Variables");
    EXPECT_EQ(cap.out(), "path\t/usr/bin\n100% sure\nDefined Variables\n");
    EXPECT_EQ(cap.err(), "");
}

}  // namespace
}  // namespace vexmks
