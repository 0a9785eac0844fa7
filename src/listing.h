// The first two steps of a run: find the top of the work tree and move there,
// then ask git which paths are unmerged and which sides have a version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One unmerged path of the index. An object id is empty when that side has no
// version (it deleted or never had the file).
struct UnmergedPath {
    std::string path;  // relative to the top of the work tree, byte for byte
    std::string headOid;  // stage 2
    std::string wslOid;   // stage 3
};

// Moves the process to the top of the work tree. Returns a failure text, or
// an empty string.
std::string enterWorkTreeTop();

struct Listing {
    std::vector<UnmergedPath> paths;  // in index order, each path once
    std::string failure;              // empty on success
};

// Lists the unmerged paths of the index (git ls-files -u -z).
Listing listUnmergedPaths();

// Parses NUL-terminated "MODE OID STAGE\tPATH" records.
Listing parseUnmergedListing(std::string_view records);
