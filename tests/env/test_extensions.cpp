// Tests of the file-extension registry: registering, showing, listing in
// walk order, removing, long texts and running out of memory.
#include "env/extensions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/syarg.h"
#include "env/runner.h"
#include "env/tokenizer.h"
#include "support/envrun.h"
#include "platform/platform.h"

namespace vexmks {
namespace {

using test::EnvLanguageTest;
using test::EnvRun;

class Extensions : public EnvLanguageTest {
protected:
    // An allocation fault still armed at the end of a test is switched off before the base
    // clean-up, so neither that clean-up nor the next test runs with failing allocations.
    void TearDown() override {
        plat::faultReset();
        EnvLanguageTest::TearDown();
    }
};

TEST_F(Extensions, CommandsShowListAndRemove) {
    // Showing one extension writes to err, while the listing writes to out with its title below
    // the entries. Entries follow the bucket order: "txt" adds up to 116+120+116 = 352, which
    // leaves 27 modulo 65, and "TXT" to 256, which leaves 61, so "txt" is listed first although it
    // was registered second.
    struct Case {
        const char *title;
        const char *text;
        const char *err;
        const char *out;
    } cases[] = {
        {"an empty registry lists only its title", "file_register", "", "Registered file extensions\n"},
        {"register, then show", "file_register txt Text  file\nfile_register txt",
         "file_register txt Text file\n", ""},
        {"an unknown extension shows nothing", "file_register txt\nfile_register a b\nfile_register txt",
         "", ""},
        {"case makes two entries, listed in walk order",
         "file_register TXT upper\nfile_register txt lower\nfile_register", "",
         // additive hash over 65 buckets: "txt" lands in 27, "TXT" in 61
         "file_register txt lower\nfile_register TXT upper\nRegistered file extensions\n"},
        {"a new text replaces the old", "file_register dat one\nfile_register dat two words\nfile_register",
         "", "file_register dat two words\nRegistered file extensions\n"},
        {"no dot is added or removed", "file_register .txt dotted\nfile_register txt\nfile_register .txt",
         "file_register .txt dotted\n", ""},
        {"* empties the registry", "file_register a x\nfile_register b y\nfile_unregister *\nfile_register",
         "", "Registered file extensions\n"},
        {"several at once, unknown ones silently",
         "file_register txt t\nfile_register dat d\nfile_register c c\nfile_unregister txt nope dat\n"
         "file_register",
         "", "file_register c c\nRegistered file extensions\n"},
        {"* in the middle of a list", "file_register a x\nfile_unregister * b\nfile_register b y\nfile_register",
         "", "file_register b y\nRegistered file extensions\n"},
        {"unregister before any registry", "file_unregister txt\nfile_unregister *", "", ""},
        {"unregister without a word", "file_unregister", "Missing Extension name\n", ""},
        {"command words ignore case", "FILE_REGISTER x y\nFile_Register x", "file_register x y\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // The registry outlives a run, so without this reset the entries of one row would turn up
        // in the listing of the next.
        test::resetEnvLanguage();
        EnvRun run = this->run(c.text);
        // A missing extension name is reported but does not fail the run, so the result is 0 for
        // that row too.
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(Extensions, LongTextsAndListingLinesAreCut) {
    std::string word(2000, 'w');
    run("file_register big " + word + "\n");
    ASSERT_NE(envExtensionText("big"), nullptr);
    // The 2000 characters are cut at 1023 when they are stored, before the listing makes its own
    // shorter cut.
    EXPECT_EQ(std::string(envExtensionText("big")), std::string(1023, 'w'));
    EnvRun listing = run("file_register\n");
    // "file_register big " is 18 characters; the line keeps 511.
    EXPECT_EQ(listing.out, "file_register big " + std::string(511 - 18, 'w') + "\n" +
                               "Registered file extensions\n");
}

TEST_F(Extensions, RunningOutOfMemoryStoresNothingAndSaysNothing) {
    run("file_register a first\n");
    // Build the command's words first, then let every allocation fail while
    // it runs.
    WordCursor *cursor = argCursorOpen("file_register txt Text file");
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(envTokenize(cursor), 1);
    test::CaptureStreams capture;
    // The fault stays on from the first allocation onwards, so a second attempt at the same
    // allocation fails as well.
    plat::faultArm(plat::Fault::Alloc, 1, true);
    EXPECT_EQ(envDispatch(0, cursor, 1), 0);
    // Allocation works again before the streams and the registry are looked at, so the checks
    // themselves are not hit by the fault.
    plat::faultReset();
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out(), "");
    argCursorRelease();
    EXPECT_EQ(envExtensionText("txt"), nullptr);
    // The entry made before the fault keeps its text, which shows that the failed command left the
    // existing registry alone.
    EXPECT_STREQ(envExtensionText("a"), "first");
}

}  // namespace
}  // namespace vexmks
