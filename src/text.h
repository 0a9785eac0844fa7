// The line list: text split at every '\n'.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Calls f with each line of text, in order: text with n separators gives
// n + 1 lines, so joining them back with '\n' restores the text exactly. The
// views point into text.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    for (;;) {
        // memchr must not see a null pointer, even with a zero length.
        const void* newline =
            cursor == end ? nullptr : std::memchr(cursor, '\n', static_cast<size_t>(end - cursor));
        if (newline == nullptr) {
            f(std::string_view(cursor, static_cast<size_t>(end - cursor)));
            return;
        }
        const char* lineEnd = static_cast<const char*>(newline);
        f(std::string_view(cursor, static_cast<size_t>(lineEnd - cursor)));
        cursor = lineEnd + 1;
    }
}

// The lines of text as a list (see forEachLine).
std::vector<std::string_view> splitLines(std::string_view text);

// The words of text split at blanks (spaces, tabs, newlines, carriage
// returns), as /proc's fields and make's variable values are split.
std::vector<std::string> blankSeparated(std::string_view text);
