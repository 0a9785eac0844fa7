// Paths named on the command line, taken as git takes a pathspec (`git diff
// PATH...`): relative to the directory the command runs in, a directory
// naming everything under it, wildcards that match across '/', and the
// magic git spells with a leading ':' (top, exclude, literal, glob, icase),
// matched without a git run against paths the tool already holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct PathspecItem {
    std::string pattern;         // from the top of the work tree, "." and ".." resolved
    size_t literalLength = 0;    // the leading part without wildcards
    bool isExclude = false;
    bool isGlob = false;         // ':(glob)': '*' stops at '/', "**" crosses
    bool ignoresCase = false;
};

struct Pathspec {
    std::vector<PathspecItem> items;  // none: every path
};

struct ParsedPathspec {
    Pathspec pathspec;
    std::string failure;  // why an argument is no pathspec, in git's words where git has them
};

// The pathspec of args given in prefix (the current directory from the top
// of the work tree, "" or ending in '/'). GIT_LITERAL_PATHSPECS,
// GIT_GLOB_PATHSPECS, GIT_NOGLOB_PATHSPECS and GIT_ICASE_PATHSPECS are
// honoured as git honours them.
ParsedPathspec parsePathspec(const std::vector<std::string>& args, const std::string& prefix);

// Whether path (from the top of the work tree) is among those the pathspec
// names: one of its items matches it and no exclude does.
bool matchesPathspec(const Pathspec& pathspec, std::string_view path);
