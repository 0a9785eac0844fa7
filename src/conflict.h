// The rewriting of conflict blocks by a policy, kept free of file input and
// output and of git so that it can be exercised alone.
//
// The side that carries the downstream code (the incoming WSL side, as built
// in) wins on a critical path, and elsewhere when it mentions a keyword; the
// other side wins otherwise.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "policy.h"

// Conflict markers as git writes them: a start marker is a line of exactly
// markerSize '<' followed by a space and a label, or by the line's end (a
// '\r' before the newline belongs to the end); base and end markers likewise
// with '|' and '>'; a separator is exactly markerSize '=' and nothing more.
// A longer or shorter run is text: a heading underline, or the inner markers
// of a virtual merge base. markerSize is 7 unless the path's
// conflict-marker-size attribute says otherwise.
inline constexpr size_t defaultMarkerSize = 7;

// Told of each closed HEAD conflict as the rewriting meets it, so that a
// check can run in the same pass without the sides being stored.
class ConflictObserver {
public:
    // head and the pieces of the WSL side (cut where extra separators stood)
    // are views into the text; wslPieces is valid during the call only.
    virtual void sidesOf(std::string_view head, std::span<const std::string_view> wslPieces, bool takesWsl) = 0;

protected:
    ~ConflictObserver() = default;
};

struct ConflictRules {
    const Policy* policy = nullptr;  // null: the built-in policy
    size_t markerSize = defaultMarkerSize;
    // Every conflict to one side, whatever the policy says: the yardsticks
    // of the nesting check.
    enum class Side { ByPolicy, Head, Wsl };
    Side forcedSide = Side::ByPolicy;
    ConflictObserver* observer = nullptr;  // told of each conflict (text rewriting only)
};

// Offset of the first start marker line of text (any label), or npos.
size_t findFirstConflict(std::string_view text, size_t markerSize = defaultMarkerSize);

// Why one conflict came out as it did, for reports to the user.
struct ConflictDecision {
    // CriticalPath and Keyword: the downstream side won; NoKeyword: it named
    // no keyword, and the other side won.
    enum class Kind { CriticalPath, Keyword, NoKeyword, Unterminated };
    Kind kind = Kind::NoKeyword;
    // 1-based line of the output where the chosen lines (or, when
    // unterminated, the lines passed through) begin.
    size_t outputLine = 0;
    // The critical prefix, or the earliest keyword match as written in the
    // downstream side ("Hyper-V").
    std::string because;
    size_t droppedLines = 0;  // lines of the losing side
    bool takesWsl = false;
};

// Receives the rewritten text as runs of whole lines. The output is every
// run joined with '\n' between runs; a run itself is lines joined with '\n'
// (an empty run is one empty line).
class LineRunSink {
public:
    virtual void appendRun(std::string_view joinedLines) = 0;

protected:
    ~LineRunSink() = default;
};

// A conflict whose start marker names something other than HEAD (a stash,
// "git checkout -m" or "--conflict", "git apply -3"): not this tool's to
// decide. It counts once an end marker follows its start marker anywhere.
struct ForeignConflict {
    size_t line = 0;    // 1-based line of its start marker; 0: there is none
    std::string label;  // the text after the marker's space
};

struct RewriteSummary {
    // A HEAD conflict was still open at the end of the input or was
    // interrupted by another start marker; its lines were passed through
    // exactly as read.
    bool hasUnterminatedConflict = false;
    size_t conflicts = 0;  // closed HEAD conflicts rewritten
    // The first foreign conflict. Its lines pass through as read, but a file
    // holding one must be left as it is.
    ForeignConflict foreign;
};

// Rewrites every HEAD conflict of text (a whole file) for path into sink.
// firstConflict is what findFirstConflict gives for text, so that a caller
// who has looked already does not search twice (npos: text passes through
// unchanged). Lines outside conflicts pass through; the marker lines and the
// base section of a closed conflict are dropped. decisions, when given,
// receives one entry per HEAD conflict in order.
RewriteSummary rewriteConflictText(std::string_view path, std::string_view text, size_t firstConflict,
                                   LineRunSink& sink, std::vector<ConflictDecision>* decisions = nullptr,
                                   const ConflictRules& rules = {});

struct ResolvedLines {
    std::vector<std::string_view> lines;  // views into the input lines
    bool hasUnterminatedConflict = false;
    ForeignConflict foreign;
};

// The same rewriting over a file already split at '\n'.
ResolvedLines resolveConflictLines(std::string_view path, std::span<const std::string_view> lines,
                                   const ConflictRules& rules = {});
