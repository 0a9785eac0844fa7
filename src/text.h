// Text helpers for git's listing: splitting into lines and trimming the
// white space around the whole output.
#pragma once

#include <string_view>
#include <vector>

// Splits at every '\n': text with n separators gives n + 1 lines, so joining
// them back with '\n' restores the text exactly. The views point into text.
std::vector<std::string_view> splitLines(std::string_view text);

// Removes white space from both ends: ASCII 0x09-0x0D and 0x20, and the
// Unicode spaces U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000 when validly UTF-8 encoded. Any other byte,
// including one that is not valid UTF-8, stops the trimming.
std::string_view trimSpace(std::string_view text);
