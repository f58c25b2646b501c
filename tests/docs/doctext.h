// doctext.h - reads the documentation's Markdown files for the tests that
// check that every example the documentation shows is real.
//
// Two kinds of marks tie the text to the tests:
//   <!-- example: PATH -->   the fenced block that follows is the whole file
//                            PATH (relative to the source tree);
//   <!-- excerpt: PATH -->   the fenced block that follows is a run of
//                            whole lines of the file PATH;
//   <!-- cases: KIND -->     the Markdown table that follows holds test cases
//                            of the kind KIND, one per row.
#ifndef VEXMKS_TESTS_DOCS_DOCTEXT_H
#define VEXMKS_TESTS_DOCS_DOCTEXT_H

#include <string>
#include <vector>

namespace vexmks {
namespace test {

struct DocBlock {
    std::string doc;     // the Markdown file, relative to the source tree
    int line;            // line of the mark
    std::string kind;    // "example" or "excerpt"
    std::string path;    // the file the block stands for
    std::string text;    // the block's lines, each ending in '\n'
};

// One row of a cases table: its cells with the surrounding blanks and the
// inline-code quotes removed ("\|" is a '|' inside a cell).
struct DocCase {
    std::string doc;
    int line;
    std::vector<std::string> cells;
};

// The documentation files (docs/*.md, relative to the source tree).
const std::vector<std::string> &docFiles();

// Every example and excerpt block of every documentation file.
std::vector<DocBlock> docBlocks();

// The rows of every table marked with "cases: kind", in document order.
std::vector<DocCase> docCases(const std::string &kind);

// The absolute path of a file of the source tree.
std::string sourcePath(const std::string &relative);

}  // namespace test
}  // namespace vexmks

#endif
