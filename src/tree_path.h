// Opening paths of the work tree without ever following a symbolic link, in
// the path's last component or in any directory on the way: whatever a link
// points to, even outside the tree, is never read or written through it.
#pragma once

#include <string>
#include <string_view>

// A directory of the work tree, open for the *at() calls.
class TreeDirectory {
public:
    TreeDirectory() = default;
    TreeDirectory(const TreeDirectory&) = delete;
    TreeDirectory& operator=(const TreeDirectory&) = delete;
    ~TreeDirectory();

    // Opens dir ("" or "." for the top), relative to the current directory
    // unless it is absolute, one component at a time. Returns 0, or the errno of the failure:
    // ELOOP where a component is a symbolic link, ENOTDIR where it is
    // another kind of file.
    int open(const std::string& dir);
    // Opens the directory holding path; leaf() is then path's last component.
    int openParentOf(const std::string& path);

    int fd() const { return fd_; }
    const std::string& leaf() const { return leaf_; }

private:
    int fd_ = -1;
    std::string leaf_;
};

// Reads the rest of the open file fd into content; a size (as fstat gives
// for a regular file) lets it be read in one go. Returns 0, or the errno.
int readWholeFile(int fd, size_t sizeHint, std::string& content);

// Reads a file of git's own state (in the git directory) or of /proc whole,
// as any git run reads it: not a work-tree path, so links are followed.
// Returns 0, or the errno; info, when given, receives the file's status.
struct stat;
int readStateFile(const std::string& path, std::string& content, struct stat* info = nullptr);

// Writes bytes to fd whole. Returns "", or the system's words for the failure.
std::string writeAll(int fd, std::string_view bytes);

// Replaces one of the tool's own files in the git directory whole: written
// beside it as PATH-PID-XXXXXX (swept by a later run when this one is stopped
// before the rename) and renamed over it, so that a reader sees the old file
// or the new one, never a part. Returns a failure text, or "".
std::string replaceStateFile(const std::string& path, std::string_view content);

// Reads the regular file at path (see TreeDirectory) whole. Returns 0, or
// the errno.
int readTreeFile(const std::string& path, std::string& content);
