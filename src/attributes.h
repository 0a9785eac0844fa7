// The git attributes that shape how git merged each listed path and how it
// converts the path's content: the size of the conflict markers it wrote,
// which merge driver ran, and whether checkout rewrites the bytes.
//
// git merged with the attributes of the tree as it was before the merge
// (HEAD's .gitattributes), and checks files out with those of the merged
// tree: a merge that changes a .gitattributes file changes the attributes
// between the two, so the merge's own are read from HEAD's tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "listing.h"
#include "settings.h"

struct PathAttributes {
    size_t markerSize = 7;         // conflict-marker-size when git merged: its markers' size
    size_t currentMarkerSize = 7;  // conflict-marker-size now, where a rerun of git would write them
    std::string merge = "unspecified";  // the merge attribute when git merged, as check-attr says it
    bool hasConversion = false;    // text, eol, crlf, ident, filter or working-tree-encoding applies
    bool isTextUnset = false;      // -text (or binary): never converted, whatever core.autocrlf says
    // filter or working-tree-encoding: the work-tree bytes need not show
    // the lines git stores (UTF-16 markers, a filter's rewriting).
    bool hidesStoredText = false;
};

struct AttributeLookup {
    std::vector<PathAttributes> attributes;  // one per listed path, in order
    std::string failure;                     // empty on success
};

// Asks git once for every path (git check-attr -z --stdin), and, when this
// merge changed a .gitattributes file, once more against HEAD's tree.
AttributeLookup readPathAttributes(const std::vector<UnmergedPath>& paths);

// Parses check-attr's NUL-separated "PATH ATTRIBUTE INFO" records into
// attributes (already one per path), all of them as they are now.
std::string parseAttributes(const std::vector<UnmergedPath>& paths, std::string_view records,
                            std::vector<PathAttributes>& attributes);

// Which merge git ran for a path.
enum class MergeKind {
    Text,    // git's own line merge: markers where it conflicted
    Binary,  // no merge: HEAD's version stays in the tree
    Other,   // a merge driver of the user's: the file holds whatever it left
};
MergeKind mergeKindOf(const PathAttributes& attributes, const RepositorySettings& settings);

// Whether git merged the path with this tool's merge driver: the path's
// merge attribute, or merge.default where it has none, names the driver,
// and the driver is configured (without a command git merges as text).
bool mergesWithOwnDriver(const PathAttributes& attributes, const RepositorySettings& settings);

// Whether git's checkout of the path may write other bytes than the blob's.
bool checkoutMayConvert(const PathAttributes& attributes, const RepositorySettings& settings);

// The size git reads from a conflict-marker-size value: its leading number
// after blanks and a sign, as atoi does; 7 when that is not positive.
size_t parseMarkerSize(std::string_view value);
