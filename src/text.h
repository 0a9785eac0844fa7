// The line list: text split at every '\n'.
#pragma once

#include <string_view>
#include <vector>

// Splits at every '\n': text with n separators gives n + 1 lines, so joining
// them back with '\n' restores the text exactly. The views point into text.
std::vector<std::string_view> splitLines(std::string_view text);
