// The line list: files for the rewriting's tests, and git's line output.
#include "text.h"

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    forEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
    return lines;
}

// Runs of blanks, and blanks at either end, give no empty words: " a\t\tb\n" gives "a" and "b",
// and blank-only text an empty list. The words are copies, so unlike splitLines' views they may
// outlive text.
std::vector<std::string> blankSeparated(std::string_view text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(" \t\n\r", at);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t\n\r", start);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}
