// Listing helpers. git prints one path per line; only the ends of the whole
// output are trimmed, so white space inside or around inner paths survives.
#include "text.h"

#include <array>
#include <cstring>

namespace {

// The UTF-8 encodings of the non-ASCII white space code points. Each valid
// encoding is unique, so comparing bytes is the same as decoding and testing.
constexpr std::array<std::string_view, 18> unicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view ideographicSpace = "\xE3\x80\x80";

bool isAsciiSpace(char c) { return (c >= '\t' && c <= '\r') || c == ' '; }

// Length of the white space character text starts with, or 0.
size_t leadingSpaceLength(std::string_view text) {
    if (text.empty()) return 0;
    if (isAsciiSpace(text.front())) return 1;
    if (text.starts_with(ideographicSpace)) return ideographicSpace.size();
    for (std::string_view space : unicodeSpaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

// Length of the white space character text ends with, or 0. A continuation
// byte can never start a character, so a match of the whole encoding at the
// end is exactly the character a backwards UTF-8 decode would find there.
size_t trailingSpaceLength(std::string_view text) {
    if (text.empty()) return 0;
    if (isAsciiSpace(text.back())) return 1;
    if (text.ends_with(ideographicSpace)) return ideographicSpace.size();
    for (std::string_view space : unicodeSpaces) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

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

std::string_view trimSpace(std::string_view text) {
    while (size_t length = leadingSpaceLength(text)) text.remove_prefix(length);
    while (size_t length = trailingSpaceLength(text)) text.remove_suffix(length);
    return text;
}
