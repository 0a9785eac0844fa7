// git config's -z output, as --list and --get-regexp give it: per entry, with
// --show-origin, ORIGIN NUL, then KEY, then LF VALUE when the key has a
// value, then NUL.
#pragma once

#include <string_view>
#include <vector>

struct ConfigRecord {
    std::string_view origin;  // empty without --show-origin
    std::string_view key;     // section and variable lower-cased; a subsection keeps its case
    std::string_view value;
    bool hasValue = false;    // "key" alone, without "=", is a boolean true
};

// Splits records into out (views into records). Returns false when an entry
// is cut short.
bool splitConfigRecords(std::string_view records, bool hasOrigins, std::vector<ConfigRecord>& out);
