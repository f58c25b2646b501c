// doctext.cpp - marks, fenced blocks and case tables of the documentation.
#include "doctext.h"

#include <sstream>

#include "support/testsupport.h"

namespace vexmks {
namespace test {

namespace {

// Splits each documentation file into lines, looks for HTML-comment marks, and collects the fenced
// block or the table rows that follow a matching one. Files are read again on every call, and
// results keep the order of the file list and then of the lines. Line numbers in the results count
// from 1, so a test can name the place in the text.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of a CRLF ending, so comparisons and block text don't depend
        // on the checkout's line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
    }
    return result;
}

std::string trim(const std::string &text) {
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    std::size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

// "<!-- name: value -->" gives name and value.
bool mark(const std::string &line, std::string *name, std::string *value) {
    std::string t = trim(line);
    // The length test keeps the two delimiters from overlapping: "<!-->" passes both the prefix
    // and suffix tests, but its 5 characters would make size - 7 below wrap around.
    if (t.rfind("<!--", 0) != 0 || t.size() < 7 || t.compare(t.size() - 3, 3, "-->") != 0)
        return false;
    std::string inner = trim(t.substr(4, t.size() - 7));
    // The first colon splits, so a value may itself hold colons. On a false return neither output
    // is touched.
    std::size_t colon = inner.find(':');
    if (colon == std::string::npos) return false;
    *name = trim(inner.substr(0, colon));
    *value = trim(inner.substr(colon + 1));
    return true;
}

// A cell of a table: blanks and one level of inline-code quotes removed.
std::string cellText(std::string cell) {
    cell = trim(cell);
    std::size_t ticks = 0;
    while (ticks < cell.size() && cell[ticks] == '`') ++ticks;
    // The closing run must be as long as the opening one and separate from it: "`a`" becomes "a",
    // while a cell of just two backquotes stays as it is.
    if (ticks > 0 && cell.size() >= 2 * ticks &&
        cell.compare(cell.size() - ticks, ticks, std::string(ticks, '`')) == 0) {
        cell = cell.substr(ticks, cell.size() - 2 * ticks);
        // "`` `x ``": the blank that keeps a backquote off the delimiter.
        if (ticks > 1 && cell.size() >= 2 && cell.front() == ' ' && cell.back() == ' ')
            cell = cell.substr(1, cell.size() - 2);
    }
    return cell;
}

std::vector<std::string> cells(const std::string &row) {
    std::vector<std::string> result;
    std::string t = trim(row);
    if (!t.empty() && t.front() == '|') t.erase(0, 1);
    // A final '|' preceded by a backslash belongs to the last cell, so it stays.
    if (!t.empty() && t.back() == '|' && (t.size() < 2 || t[t.size() - 2] != '\\')) t.pop_back();
    std::string cell;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // "| a\|b | c |" gives the cells "a|b" and "c"; a backslash before any other character is
        // kept.
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (t[i] == '|') {
            result.push_back(cellText(cell));
            cell.clear();
        } else {
            cell += t[i];
        }
    }
    // The closing '|' is already gone, so the last cell is added here; an empty row still yields
    // one empty cell.
    result.push_back(cellText(cell));
    return result;
}

}  // namespace

std::string sourcePath(const std::string &relative) {
    return sourceDir() + "/" + relative;
}

const std::vector<std::string> &docFiles() {
    static const std::vector<std::string> files = {
        "docs/installation.md", "docs/env-language.md", "docs/fileops.md",
        "docs/units.md",        "docs/debugging.md",    "docs/host-guide.md",
        "docs/quick-start.md",
        "docs/admin-tools.md",
    };
    return files;
}

std::vector<DocBlock> docBlocks() {
    std::vector<DocBlock> result;
    for (const std::string &doc : docFiles()) {
        std::vector<std::string> text = lines(readFile(sourcePath(doc)));
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string name, value;
            // The mark test must come first, since it fills name and value.
            if (!mark(text[i], &name, &value) || (name != "example" && name != "excerpt")) continue;
            DocBlock block{doc, static_cast<int>(i + 1), name, value, ""};
            std::size_t j = i + 1;
            while (j < text.size() && trim(text[j]).empty()) ++j;
            // Without a fence at the start of the next non-blank line the block is still recorded,
            // with empty text. An unclosed fence runs to the end of the file.
            if (j < text.size() && text[j].rfind("```", 0) == 0) {
                for (++j; j < text.size() && text[j].rfind("```", 0) != 0; ++j)
                    block.text += text[j] + "\n";
            }
            result.push_back(block);
        }
    }
    return result;
}

std::vector<DocCase> docCases(const std::string &kind) {
    std::vector<DocCase> result;
    for (const std::string &doc : docFiles()) {
        std::vector<std::string> text = lines(readFile(sourcePath(doc)));
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string name, value;
            if (!mark(text[i], &name, &value) || name != "cases" || value != kind) continue;
            std::size_t j = i + 1;
            while (j < text.size() && trim(text[j]).empty()) ++j;
            // The header row and the rule below it are not cases.
            int row = 0;
            for (; j < text.size() && trim(text[j]).rfind("|", 0) == 0; ++j, ++row) {
                if (row < 2) continue;
                result.push_back({doc, static_cast<int>(j + 1), cells(text[j])});
            }
        }
    }
    return result;
}

}  // namespace test
}  // namespace vexmks
