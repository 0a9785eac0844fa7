// Replacing a file's content without ever exposing a partial file: the new
// text goes to a new file beside the original, which then takes the
// original's place by rename. An interruption, a full disk or a reader at
// the wrong moment sees either the old file or the new one, whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conflict.h"
#include "tree_path.h"

// The prefix of a leftover replacement file's name, after the ".": so that
// ".NAME.resolve_heuristic-XXXXXX" stands beside NAME.
inline constexpr std::string_view replacementTag = ".resolve_heuristic-";

// Removes the new files that a run killed while writing left beside the
// listed paths. Nothing else is touched: only names made by a replacement of
// one of these paths.
void removeLeftoverReplacements(const std::vector<std::string>& listedPaths);

class FileReplacement final : public LineRunSink {
public:
    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();  // removes the new file unless committed

    // Creates the new file beside the regular file dir.leaf(), with its
    // permission bits and, where allowed, its owner and group; path names it
    // in messages. The replacement keeps its own hold on the directory, so
    // the new file is removed on every way out, whenever dir is closed.
    // Returns a failure text, or "".
    std::string open(const TreeDirectory& dir, const std::string& path);
    // Buffered: failures surface in commit.
    void appendRun(std::string_view joinedLines) override;
    // Writes what is buffered and renames the new file over the original.
    // On failure the new file is removed and the original left untouched.
    std::string commit();

private:
    void write(std::string_view bytes);
    void flush();
    void writeThrough(std::string_view bytes);  // unbuffered; records the first error
    void abandon();
    void releaseDirectory();

    std::string path_;        // as listed, for messages
    int dirFd_ = -1;          // the directory of both files, owned
    std::string target_;      // the name replaced, in that directory
    std::string tempName_;
    int fd_ = -1;
    std::string buffer_;
    bool hasLines_ = false;
    int writeError_ = 0;      // errno of the first failed write
};

// Replaces the work-tree file at path whole with text, as above. Returns a
// failure text, or "".
std::string replaceFileWhole(const std::string& path, std::string_view text);
