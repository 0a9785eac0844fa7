// The rewriting of conflict blocks by a policy, kept free of file input and
// output and of git so that it can be exercised alone.
//
// The side that carries the downstream code (the incoming WSL side, as built
// in) wins on a critical path, and elsewhere when it mentions a keyword; the
// other side wins otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "policy.h"

// Conflict markers as git reads them back: a start marker is a line of
// exactly markerSize '<' followed by a space and a label, or by the line's
// end (a '\r' before the newline belongs to the end); an end marker likewise
// with '>'; a separator is exactly markerSize '=', and a base marker
// markerSize '|', followed by any white space or the line's end.
// A longer or shorter run is text: a heading underline, or the inner markers
// of a virtual merge base. markerSize is 7 unless the path's
// conflict-marker-size attribute says otherwise.
inline constexpr size_t defaultMarkerSize = 7;
// A larger size is as good as none: no line holds such a run.
inline constexpr size_t largestMarkerSize = 1 << 16;

// Told of each closed HEAD conflict as the rewriting meets it, so that a
// check can run in the same pass without the sides being stored.
class ConflictObserver {
public:
    // head and wsl are views into the text, each its side's lines joined.
    virtual void sidesOf(std::string_view head, std::string_view wsl, bool takesWsl) = 0;

protected:
    ~ConflictObserver() = default;
};

// The two sides' whole versions, as the merge's stages hold them. With them
// the rewriting can tell which of several separator look-alikes (a heading
// underline of exactly the marker size) is the real one, and whether a
// conflict at the end of the file ends without a newline. With the base as
// well, every version of the file is at hand, for the nesting gate.
struct StageTexts {
    std::string_view head;
    std::string_view wsl;
    std::optional<std::string_view> base = std::nullopt;  // none where the merge had no base
};

// The side to take for one conflict: the rules', or one given (a
// candidate that the rules' choice is weighed against).
enum class ConflictChoice : uint8_t { ByRules, Head, Incoming };

struct ConflictRules {
    const Policy* policy = nullptr;  // null: the built-in policy
    size_t markerSize = defaultMarkerSize;
    // Every conflict to one side, whatever the policy says: the yardsticks
    // of the nesting check. It outranks choices.
    enum class Side { ByPolicy, Head, Wsl };
    Side forcedSide = Side::ByPolicy;
    // Per decided conflict in order (the Nth closed HEAD conflict that is
    // split), the side to take; a conflict past the end is the rules'. The
    // same text with the same stages is split the same way every time, so
    // the Nth decision of one run is the Nth of the next.
    std::span<const ConflictChoice> choices = {};
    ConflictObserver* observer = nullptr;  // told of each conflict (text rewriting only)
    const StageTexts* stages = nullptr;    // null: not read (yet)
};

// Offset of the first start marker line of text (any label), or npos.
size_t findFirstConflict(std::string_view text, size_t markerSize = defaultMarkerSize);

// A line that looks like a conflict marker of any size, as git diff --check
// reads one: seven or more '<', '|', '=' or '>' followed by white space or
// the line's end.
bool isMarkerLikeLine(std::string_view line);

// The sizes of the marker-like lines of text, as git's grammar reads them:
// bit N (1 to 63) set where a line holds exactly N '<', '|', '=' or '>'
// followed by white space or its end; bit 63 also for every longer run. A
// version of a file that holds a line of the marker size holds content
// that only looks like git's markers.
uint64_t markerRunSizes(std::string_view text);

// The same, for a text read piece by piece: only the start of each line is
// looked at, so no piece needs to be kept.
class MarkerRunScanner {
public:
    void feed(std::string_view piece);
    uint64_t sizes() const;  // once every piece is fed

private:
    enum class State { LineStart, InRun, RestOfLine };
    State state_ = State::LineStart;
    char runChar_ = 0;
    size_t run_ = 0;
    uint64_t sizes_ = 0;
};
inline bool holdsMarkerSize(uint64_t sizes, size_t markerSize) {
    return markerSize > 0 && ((sizes >> (markerSize < 63 ? markerSize : 63)) & 1) != 0;
}

// The smallest marker size above markerSize that sizes does not hold.
size_t freeMarkerSize(uint64_t sizes, size_t markerSize);

// Whether file is merged (git's conflicted text at mergedMarkerSize) with
// each of merged's marker lines standing as a marker line of the same kind
// at fileMarkerSize, whatever its label, and every other line the same (a
// '\r' before the newline aside). Then file's markers are exactly where
// merged's are, and every other line of file that looks like a marker is
// content.
bool alignsWithMarkers(std::string_view file, size_t fileMarkerSize, std::string_view merged, size_t mergedMarkerSize);

// The distinct marker-like lines of text (less a final '\r'), each with the
// 1-based number of the first line holding it, in order of first
// appearance.
struct MarkerLikeLine {
    size_t line = 0;
    std::string text;
};
std::vector<MarkerLikeLine> findMarkerLikeLines(std::string_view text);

// Every marker-like line of text (less a final '\r'), in order, each as
// often as it stands there.
std::vector<std::string_view> markerLikeSequence(std::string_view text);

// Whether every line of text that looks like a marker (see above) is also a
// line of one of versions: a line the merge's own versions hold is content.
// Returns the first that is not, or nullptr.
const MarkerLikeLine* firstForeignMarkerLine(const std::vector<MarkerLikeLine>& lines,
                                             std::span<const std::string_view> versions);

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
    // 1-based line of its start marker in the input, and of its end marker.
    size_t inputLine = 0;
    size_t inputEndLine = 0;
    // The side was given (ConflictRules::choices), not the rules'; kind and
    // because still say what the rules found, and rulesTakeWsl what they
    // would have taken.
    bool isGiven = false;
    bool rulesTakeWsl = false;
    // Each side's lines joined with '\n', with their number, and the base
    // section where the conflict has one (diff3, zdiff3): what the record
    // of decisions keeps, and what a review puts back.
    std::string headText, wslText, baseText;
    size_t headLines = 0, wslLines = 0, baseLines = 0;
    bool hasBase = false;
    // For a conflict that ends the file: whether each side's version ends
    // without a newline (git's conflict text ends every side with one).
    bool headLacksFinalNewline = false, wslLacksFinalNewline = false;

    // The lines of the result that hold the side taken are [outputLine,
    // outputLine + keptLines()); none where that side is empty, and then
    // outputLine is the line that follows where it stood.
    size_t keptLines() const { return takesWsl ? wslLines : headLines; }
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
    // Without the stage texts the result cannot be made: a conflict holds
    // more than one separator look-alike (passed through as read).
    bool needsStages = false;
    // The last conflict ends the text: git ends each side with a newline,
    // and only the chosen version tells whether the file ends with one.
    // Without the stage texts the result keeps it.
    bool endsInConflict = false;
    // With the stage texts: the 1-based line of the first conflict whose
    // separator look-alikes no single split fits (passed through as read).
    size_t ambiguousLine = 0;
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
    bool needsStages = false;
    bool endsInConflict = false;
    size_t ambiguousLine = 0;
};

// The same rewriting over a file already split at '\n'.
ResolvedLines resolveConflictLines(std::string_view path, std::span<const std::string_view> lines,
                                   const ConflictRules& rules = {});
