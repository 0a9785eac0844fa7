// Which paths that only one side holds are names the two sides gave one
// file (rename/rename): git leaves the old name with only its base version
// and each new name with only its side's. Any other path that one side added
// without a base (an add beside the other side's renamed directory) was
// never deleted by the other side, and must be kept.
#pragma once

#include <vector>

#include "listing.h"

// One entry per path of added: whether git's own rename detection, from the
// merge base to the side that holds the path, renamed one of the base-only
// paths of listing to it. Asks git only when the listing holds both kinds;
// where the merge's sides cannot be told (a stash, git am), none is.
std::vector<bool> findRenamedNames(const std::vector<UnmergedPath>& listing, const std::vector<const UnmergedPath*>& added);

// A path only one side holds, with no base version.
inline bool isOneSidedAddition(const UnmergedPath& path) {
    return !path.base.exists() && path.head.exists() != path.wsl.exists();
}
