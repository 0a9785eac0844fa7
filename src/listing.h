// The first two steps of a run: find the top of the work tree and move there,
// then ask git which paths are unmerged and which sides have a version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One version of an unmerged path: an index stage. The object id is empty
// when that side has no version (it deleted or never had the file).
struct StageEntry {
    unsigned mode = 0;  // git's mode: 0100644, 0100755, 0120000 (link), 0160000 (submodule)
    std::string oid;
    bool exists() const { return !oid.empty(); }
    bool isLink() const { return mode == 0120000; }
    bool isRegularFile() const { return mode == 0100644 || mode == 0100755; }
    bool operator==(const StageEntry&) const = default;
};

struct UnmergedPath {
    std::string path;  // relative to the top of the work tree, byte for byte
    StageEntry base;   // stage 1
    StageEntry head;   // stage 2
    StageEntry wsl;    // stage 3
    bool hasLinkStage() const { return base.isLink() || head.isLink() || wsl.isLink(); }
};

// Moves the process to the top of the work tree. Relative GIT_DIR,
// GIT_WORK_TREE and the like are made absolute first, so that git still sees
// the same repository from there. Returns a failure text, or "".
std::string enterWorkTreeTop();

struct GitDirectory {
    std::string path;     // absolute
    std::string failure;  // empty on success
};
// The repository's git directory (this work tree's own, for a linked one).
GitDirectory findGitDirectory();

// Moves to the top of the work tree (see enterWorkTreeTop) and finds its git
// directory: what every entry that works in a repository does first.
GitDirectory enterRepository();

struct Listing {
    std::vector<UnmergedPath> paths;  // in index order, each path once
    std::string failure;              // empty on success
};

// Lists the unmerged paths of the index (git ls-files -u -z).
Listing listUnmergedPaths();

// Parses NUL-terminated "MODE OID STAGE\tPATH" records.
Listing parseUnmergedListing(std::string_view records);
