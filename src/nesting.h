// Nesting checks that catch a file broken by taking sides per conflict: a
// #ifdef opened in one conflict and closed in another, decided differently,
// no longer nests, and the tree fails to build minutes later with no pointer
// to the file. The yardsticks are the file's own versions (base, HEAD's and
// the incoming one): a result that breaks what all of them nest is wrong,
// whatever taking one side throughout would give, since a clean hunk of one
// side can open what a conflict the other side wins closes. Where some
// version does not nest, the yardsticks are the file resolved uniformly:
// every conflict to HEAD, and every conflict to WSL.
#pragma once

#include <memory>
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
    // For a verdict: whether every conflict taken to HEAD's side (or to the
    // incoming side) nests, so that taking that side throughout balances it.
    bool headSideNests = false;
    bool wslSideNests = false;
    // No verdict yet: the result breaks, and only the file's versions (the
    // stages, not given) can tell whether that is the rules' doing.
    bool awaitsVersions = false;
    bool exists() const { return !kind.empty(); }
};

// "PATH: taking sides per conflict breaks the nesting of KIND (LINE); left
// unmerged for review".
std::string describeNestingBreak(std::string_view path, const NestingFault& fault);

// Where text stops nesting: a count that drops below zero, or ends above it.
NestingFault findNestingFault(NestingSyntax syntax, std::string_view text);

// The verdict on one file, built in the same pass as its rewriting: hand
// the check to the rewriting as its observer, write the result through
// countingInto, then ask for the verdict. A verdict is a fault of the rules'
// result where it does not nest and either every version of the file nests
// (rules.stages, with the base where the merge had one) or both uniform
// resolutions do; none otherwise. A result that nests costs one count of
// it as it is written; only a result that breaks is rewritten again, to
// each side, and its versions counted.
class TakingSidesCheck final : public ConflictObserver {
public:
    explicit TakingSidesCheck(NestingSyntax syntax);
    ~TakingSidesCheck();
    TakingSidesCheck(const TakingSidesCheck&) = delete;
    TakingSidesCheck& operator=(const TakingSidesCheck&) = delete;

    void sidesOf(std::string_view head, std::string_view wsl, bool takesWsl) override;

    // The sink to write the result through, so that it is counted on its
    // way to next; once per check. A result not written through it is
    // rewritten again for the verdict.
    LineRunSink& countingInto(LineRunSink& next);

    // text is the whole file, as rewritten with rules (this check as their
    // observer, or not: the check needs only what it was told).
    NestingFault verdict(std::string_view path, std::string_view text, size_t firstConflict,
                         const ConflictRules& rules) const;

private:
    struct ResultCount;
    NestingSyntax syntax_;
    size_t conflicts_ = 0;
    std::unique_ptr<ResultCount> result_;  // set by countingInto
};
