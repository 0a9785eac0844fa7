// What git stores of a file, and what its checkout writes. Between the two
// stand git's conversions (core.autocrlf, the text and eol attributes,
// working-tree-encoding, ident, filter drivers), so a work-tree file is
// only ever compared with a stage in the form git's checkout gives it, and
// checked for conflict markers in the form git will store.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "git.h"
#include "listing.h"
#include "resolve_file.h"

// git takes content as binary, and merges it whole, when a NUL byte is among
// its first 8000 bytes.
inline constexpr size_t binaryProbeBytes = 8000;
inline bool looksBinary(std::string_view content) {
    return content.substr(0, binaryProbeBytes).find('\0') != std::string_view::npos;
}

// Reads the objects (as stored) in one git cat-file --batch run, handing
// each, whole, to onBlob(index, content) in order; the content is valid
// during the call only, so no more than one object is held at a time.
GitResult readBlobs(const std::vector<std::string>& oids,
                    const std::function<void(size_t index, std::string_view content)>& onBlob);

// The same, where an object may be gone from the object store (pruned, or
// never written): onMissing(index) is called for it instead.
GitResult readBlobsIfPresent(const std::vector<std::string>& oids,
                             const std::function<void(size_t index, std::string_view content)>& onBlob,
                             const std::function<void(size_t index)>& onMissing);

// The form git stores of each work-tree file at paths (from the top of the
// work tree), handed to onContent(index, content) in order: git's
// conversions applied as git add would apply them, while neither the index
// nor the object store changes.
GitResult readStoredForms(const std::vector<std::string>& paths,
                          const std::function<void(size_t index, std::string_view content)>& onContent);

// A work-tree file and a side's version of its path.
struct CheckoutComparison {
    const std::string* path;
    const StageEntry* stage;
    const std::string* blobId;  // git's id of the file's bytes
    bool mayConvert;            // see checkoutMayConvert
    bool hidesStoredText;       // a filter or encoding: the stored bytes are never the file's
};

// Per comparison, whether the file holds what the merge left of the stage:
// what git's checkout writes at the path, byte for byte, or the blob's own
// bytes where git stores those unchanged. Where nothing converts the bytes,
// the file's id is compared with the blob's; otherwise the blob is read as
// checked out (one git cat-file --filters run for all). The x bit is not
// compared.
GitResult compareWithCheckouts(const std::vector<CheckoutComparison>& comparisons, std::vector<bool>& isEqual);

// A file about to be staged as it is, though the run did not write it.
struct StagingCandidate {
    const UnmergedPath* path;
    const TreeEntry* tree;   // its work-tree lines that look like markers
    bool hidesStoredText;    // a filter or encoding converts it: read it as git stores it
};

struct LeftoverMarkers {
    size_t line = 0;      // the first marker line no stage holds; 0: none
    std::string failure;  // git failed: the file could not be checked
};

// The check that nothing with a conflict in it is staged: per candidate, the
// first line of the file as git would store it that looks like a conflict
// marker of any size (see isMarkerLikeLine) and that none of the path's
// stages holds. The stored form of a converted file comes from git
// hash-object -w into a temporary object directory beside the repository's
// own, which is removed again: neither the index nor the object store
// changes.
std::vector<LeftoverMarkers> findLeftoverMarkers(const std::vector<StagingCandidate>& candidates);

// "PATH:LINE: conflict markers are still in the file; left unmerged for review".
std::string describeLeftoverMarkers(const std::string& path, size_t line);
