// Every example block of the documentation is the file it names, word for
// word, so that what a reader copies is what the tests run.
#include <gtest/gtest.h>

#include "doctext.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

using test::DocBlock;

TEST(DocExamples, BlocksAreTheFilesTheyName) {
    std::vector<DocBlock> blocks = test::docBlocks();
    ASSERT_FALSE(blocks.empty());
    for (const DocBlock &block : blocks) {
        SCOPED_TRACE(block.doc + ":" + std::to_string(block.line) + " " + block.path);
        ASSERT_TRUE(test::fileExists(test::sourcePath(block.path)));
        std::string file = test::readFile(test::sourcePath(block.path));
        ASSERT_FALSE(block.text.empty()) << "no fenced block after the mark";
        if (block.kind == "example") {
            EXPECT_EQ(block.text, file);
        } else {
            // A run of whole lines of the file.
            bool found = file.compare(0, block.text.size(), block.text) == 0 ||
                         file.find("\n" + block.text) != std::string::npos;
            EXPECT_TRUE(found) << "not a run of lines of the file:\n" << block.text;
        }
    }
}

}  // namespace
}  // namespace vexmks
