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

// C family (.c .h .S .dts .dtsi .dtso), Kconfig and Kconfig.*, make
// (Makefile*, Kbuild* and *.mk); None for every other path.
NestingSyntax nestingSyntaxOf(std::string_view path);

struct NestingFault {
    // "#if/#endif", "braces", "if/endif", "ifdef/endif" (the directive left
    // open), "endif" (one too many), ...; empty: it nests
    std::string kind;
    size_t line = 0;   // first line below zero, or the last line when left open
    bool exists() const { return !kind.empty(); }
};

// "PATH: taking sides per conflict breaks the nesting of KIND (LINE); left
// unmerged for review".
std::string describeNestingBreak(std::string_view path, const NestingFault& fault);

// Where text stops nesting: a count that drops below zero, or ends above it.
NestingFault findNestingFault(NestingSyntax syntax, std::string_view text);

// The verdict on one file, built in the same pass as its rewriting: hand
// the check to the rewriting as its observer, then ask for the verdict. A
// verdict is a fault of the rules' result when both uniform resolutions nest
// and the result does not; none otherwise. It costs a look at the
// conflicts' sides only, unless some conflict's sides differ in what they
// open and close and the conflicts were decided differently: then the three
// resolutions are rewritten again and counted as they are produced, without
// a copy of the file.
class TakingSidesCheck final : public ConflictObserver {
public:
    explicit TakingSidesCheck(NestingSyntax syntax) : syntax_(syntax) {}

    void sidesOf(std::string_view head, std::string_view wsl, bool takesWsl) override;

    // text is the whole file, as rewritten with rules (this check as their
    // observer, or not: the check needs only what it was told).
    NestingFault verdict(std::string_view path, std::string_view text, size_t firstConflict,
                         const ConflictRules& rules) const;

private:
    NestingSyntax syntax_;
    size_t conflicts_ = 0;
    bool firstTakesWsl_ = false;
    bool isOneSided_ = true;   // every conflict went to the same side
    bool isLikeHead_ = true;   // every chosen side opens and closes what its HEAD side does
    bool isLikeWsl_ = true;    // ... what its WSL side does
};
