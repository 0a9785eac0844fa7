// The line list: files for the rewriting's tests, and git's line output.
#include "text.h"

#include <cstring>

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    for (;;) {
        // memchr must not see a null pointer, even with a zero length.
        const void* newline =
            cursor == end ? nullptr : std::memchr(cursor, '\n', static_cast<size_t>(end - cursor));
        if (newline == nullptr) {
            lines.emplace_back(cursor, static_cast<size_t>(end - cursor));
            return lines;
        }
        const char* lineEnd = static_cast<const char*>(newline);
        lines.emplace_back(cursor, static_cast<size_t>(lineEnd - cursor));
        cursor = lineEnd + 1;
    }
}
