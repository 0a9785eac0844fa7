// Resolves one conflicted file without asking anyone: each conflict block is
// replaced by one of its sides, or a file without conflict markers is settled
// whole through git.
//
// Policy: on a critical path (one of four prefixes) the incoming WSL side
// always wins; elsewhere a conflict goes to its WSL side when that side
// mentions a WSL keyword, and to its HEAD side otherwise.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// True when path begins, byte for byte, with "Microsoft/", "drivers/hv/",
// "drivers/gpu/drm/dxg" or "fs/9p/".
bool isCriticalPath(std::string_view path);

struct ResolvedLines {
    std::vector<std::string_view> lines;  // views into the input lines
    // A conflict was still open at the end of the input or was interrupted by
    // another start marker; its lines were passed through exactly as read.
    bool hasUnterminatedConflict = false;
};

// Rewrites every conflict block of lines (a file split at '\n') for path.
// Lines outside conflicts pass through; marker lines of recognised conflicts
// are dropped. Pure: touches no file and runs nothing.
ResolvedLines resolveConflictLines(std::string_view path, std::span<const std::string_view> lines);

// Resolves the file at path (relative to the current directory, exactly as git
// listed it) in place. Returns false when the file must not be staged: its
// rewritten text could not be written, or it holds an unterminated conflict.
// Both cases are logged.
bool resolveFile(const std::string& path);
