// The git attributes that shape how git merged each listed path: the size of
// the conflict markers it wrote, and whether it merged the path as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "listing.h"

struct PathAttributes {
    size_t markerSize = 7;      // conflict-marker-size
    bool mergesAsText = true;   // false when the merge attribute is unset or "binary"
};

struct AttributeLookup {
    std::vector<PathAttributes> attributes;  // one per listed path, in order
    std::string failure;                     // empty on success
};

// Asks git once for every path (git check-attr -z --stdin).
AttributeLookup readPathAttributes(const std::vector<UnmergedPath>& paths);

// Parses check-attr's NUL-separated "PATH ATTRIBUTE INFO" records.
AttributeLookup parseAttributes(const std::vector<UnmergedPath>& paths, std::string_view records);
