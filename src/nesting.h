// Nesting checks that catch a file broken by taking sides per conflict: a
// #ifdef opened in one conflict and closed in another, decided differently,
// no longer nests, and the tree fails to build minutes later with no pointer
// to the file. The yardsticks are the file resolved uniformly: every
// conflict to HEAD, and every conflict to WSL.
#pragma once

#include <string>
#include <string_view>

#include "conflict.h"

enum class NestingSyntax { None, C, Kconfig, Makefile };

// C family (.c .h .S .dts .dtsi), Kconfig and Kconfig.*, Makefile, Kbuild
// and *.mk; None for every other path.
NestingSyntax nestingSyntaxOf(std::string_view path);

struct NestingFault {
    std::string kind;  // "#if/#endif", "braces", "if/endif", ...; empty: it nests
    size_t line = 0;   // first line below zero, or the last line when left open
    bool exists() const { return !kind.empty(); }
};

// "PATH: taking sides per conflict breaks the nesting of KIND (LINE); left
// unmerged for review".
std::string describeNestingBreak(std::string_view path, const NestingFault& fault);

// Where text stops nesting: a count that drops below zero, or ends above it.
NestingFault findNestingFault(NestingSyntax syntax, std::string_view text);

// The verdict on one file: a fault of the rules' result when both uniform
// resolutions nest and the result does not; none otherwise. text is the
// whole file, summary what rewriting it gave (with its conflicts' sides).
// Costs a pass over the conflicts' sides only, unless the sides of some
// conflict differ in what they open and close: then the three resolutions
// are rebuilt and counted whole.
NestingFault checkTakingSides(std::string_view path, std::string_view text, size_t firstConflict,
                              const RewriteSummary& summary, const ConflictRules& rules);
