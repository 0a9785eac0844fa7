// The conflict-marker format and the block rewriting. The rewriting works on
// line ranges, not on copied lines: a conflict side is remembered as the range
// of lines it spans, and the output is handed on as runs of whole lines taken
// straight from the input. So a file costs no more than its own bytes,
// however many lines it has.
#include "conflict.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>

#include "text.h"

namespace {

const Policy& policyOf(const ConflictRules& rules) {
    static const Policy builtIn = Policy::builtIn();
    return rules.policy != nullptr ? *rules.policy : builtIn;
}

enum class Marker { None, Start, Base, Separator, End };

// The white space C's isspace() knows, as git tests it after a marker.
bool isMarkerSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// What marker line is, at markerSize.
Marker markerOf(std::string_view line, size_t markerSize) {
    if (line.size() < markerSize || markerSize == 0) return Marker::None;
    const char c = line.front();
    Marker kind = c == '<' ? Marker::Start : c == '|' ? Marker::Base : c == '=' ? Marker::Separator
                : c == '>' ? Marker::End : Marker::None;
    if (kind == Marker::None) return kind;
    for (size_t i = 1; i < markerSize; ++i) {
        if (line[i] != c) return Marker::None;
    }
    std::string_view rest = line.substr(markerSize);
    // git's own conflict parser (rerere's, and diff --check's) wants a space
    // after a start or end marker, and any white space, the newline
    // included, after a separator or base marker.
    if (kind == Marker::Separator || kind == Marker::Base) {
        return rest.empty() || isMarkerSpace(rest.front()) ? kind : Marker::None;
    }
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    return rest.empty() || rest.front() == ' ' ? kind : Marker::None;
}

// The label of a start marker line: what follows the space, less a '\r'.
std::string_view labelOf(std::string_view startLine, size_t markerSize) {
    std::string_view rest = startLine.substr(markerSize);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    return rest.empty() ? rest : rest.substr(1);
}

bool isHeadLabel(std::string_view label) { return label.starts_with("HEAD"); }

// Lines of a text, found one at a time with memchr as the iterator advances.
// A line is every byte between two '\n' separators.
class TextLineIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    TextLineIterator() = default;
    TextLineIterator(const char* lineBegin, const char* textEnd) : lineBegin_(lineBegin), textEnd_(textEnd) {
        findLineEnd();
    }

    std::string_view operator*() const { return {lineBegin_, static_cast<size_t>(lineEnd_ - lineBegin_)}; }
    TextLineIterator& operator++() {
        if (lineEnd_ == textEnd_) {
            lineBegin_ = nullptr;  // past the last line
        } else {
            lineBegin_ = lineEnd_ + 1;
            findLineEnd();
        }
        return *this;
    }
    TextLineIterator operator++(int) {
        TextLineIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TextLineIterator& other) const { return lineBegin_ == other.lineBegin_; }

    // The bytes of the lines [first, last) joined with '\n', straight from the
    // text. first must not equal last.
    friend std::string_view joinedText(const TextLineIterator& first, const TextLineIterator& last) {
        const char* end = last.lineBegin_ == nullptr ? first.textEnd_ : last.lineBegin_ - 1;
        return {first.lineBegin_, static_cast<size_t>(end - first.lineBegin_)};
    }

private:
    void findLineEnd() {
        const void* newline = lineBegin_ == textEnd_
                                  ? nullptr
                                  : std::memchr(lineBegin_, '\n', static_cast<size_t>(textEnd_ - lineBegin_));
        lineEnd_ = newline == nullptr ? textEnd_ : static_cast<const char*>(newline);
    }

    const char* lineBegin_ = nullptr;  // null only for the end iterator
    const char* lineEnd_ = nullptr;
    const char* textEnd_ = nullptr;
};

template <typename LineIt>
struct LineRange {
    LineIt first{};
    LineIt last{};
    size_t count = 0;
};

// The earliest keyword in the lines of range. No keyword holds '\n', so
// searching lines one by one equals searching them joined.
std::string_view findKeyword(const Policy& policy, const LineRange<TextLineIterator>& range) {
    return range.count == 0 ? std::string_view() : policy.findKeyword(joinedText(range.first, range.last));
}

template <typename LineIt>
std::string_view findKeyword(const Policy& policy, const LineRange<LineIt>& range) {
    for (LineIt it = range.first; it != range.last; ++it) {
        if (std::string_view match = policy.findKeyword(*it); !match.empty()) return match;
    }
    return {};
}

// The lines of range joined with '\n', copied.
std::string joinedLines(const LineRange<TextLineIterator>& range) {
    return range.count == 0 ? std::string() : std::string(joinedText(range.first, range.last));
}

template <typename LineIt>
std::string joinedLines(const LineRange<LineIt>& range) {
    std::string text;
    for (LineIt it = range.first; it != range.last; ++it) {
        if (it != range.first) text.push_back('\n');
        text.append(*it);
    }
    return text;
}

// Hands runs of whole lines to a LineRunSink.
struct TextEmitter {
    LineRunSink& sink;
    void operator()(TextLineIterator first, TextLineIterator last) { sink.appendRun(joinedText(first, last)); }
};

// Collects output lines as views, for resolveConflictLines.
struct LineListEmitter {
    std::vector<std::string_view>& lines;
    template <typename LineIt>
    void operator()(LineIt first, LineIt last) {
        lines.insert(lines.end(), first, last);
    }
};

// A line of a version, as compared with a line of the work tree: a '\r'
// that a checkout added before the newline does not count.
std::string_view withoutCarriageReturn(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The lines of the two stage versions, and where a conflict's sides must
// stand in them: a file git wrote is each version with its part of every
// conflict in place, so the lines before a conflict that lie outside
// conflicts, plus each earlier conflict's side, tell where its side starts.
struct StageLines {
    std::vector<std::string_view> head;
    std::vector<std::string_view> wsl;

    explicit StageLines(const StageTexts& texts) : head(splitLines(texts.head)), wsl(splitLines(texts.wsl)) {}

    template <typename LineIt>
    static bool holdsAt(const std::vector<std::string_view>& version, size_t at, LineIt from, size_t count) {
        if (at + count > version.size()) return false;
        for (size_t i = 0; i < count; ++i, ++from) {
            if (withoutCarriageReturn(version[at + i]) != withoutCarriageReturn(*from)) return false;
        }
        return true;
    }
};

// The block rewriting. Outside a conflict lines pass through. A start marker
// opens a conflict, which is read to its end marker before anything of it is
// decided. Its separator is the one separator line in it; the HEAD side runs
// from the start marker to the separator, or to a base marker before it; the
// base section (diff3 and zdiff3 styles) runs from there to the separator
// and is dropped; the WSL side runs from the separator to the end marker. A
// conflict without a separator has an empty WSL side. A conflict with more
// than one separator line (a heading underline of the marker's size) is
// split where its sides are the stage versions' own lines, once those are
// known. A HEAD conflict left open at the end, or interrupted by another
// start marker, is passed through exactly as read; so is every conflict with
// another label, and one that no split fits.
template <typename LineIt, typename Emit>
RewriteSummary rewriteConflicts(std::string_view path, LineIt first, LineIt last, size_t linesBefore, Emit emit,
                                std::vector<ConflictDecision>* decisions, const ConflictRules& rules) {
    const Policy& policy = policyOf(rules);
    const std::string_view criticalPrefix = policy.criticalPrefixOf(path);
    const size_t markerSize = rules.markerSize;
    // The versions' lines are split only for a conflict that needs them: a
    // large file costs no line list of its versions otherwise.
    std::optional<StageLines> stages;
    auto stageLines = [&]() -> const StageLines& {
        if (!stages) stages.emplace(*rules.stages);
        return *stages;
    };

    struct Position {
        LineIt it{};
        size_t index = 0;  // within [first, last)
    };
    bool inConflict = false;
    bool isHeadConflict = false;
    RewriteSummary summary;
    size_t outputLines = linesBefore;
    size_t index = 0;  // of the current line within [first, last)
    Position passThrough{first, 0};
    Position conflictStart;
    Position firstBase;  // index 0: none (a base marker never starts a conflict)
    std::vector<Position> separators;
    // Lines of the closed HEAD conflicts so far, and of their sides.
    size_t conflictLines = 0, headLines = 0, wslLines = 0;
    // The last conflict ended the text; the chosen version may lack a final newline.
    bool endsAtLastConflict = false;
    bool chosenLacksFinalNewline = false;
    // The first start marker with another label, until an end marker after it
    // makes it a conflict.
    size_t foreignStartIndex = 0;
    std::string_view foreignLabel;
    bool hasForeignStart = false;

    auto output = [&](LineIt from, size_t fromIndex, LineIt to, size_t toIndex) {
        if (fromIndex == toIndex) return;
        emit(from, to);
        outputLines += toIndex - fromIndex;
    };
    // Passes the open conflict through as read, up to (not including) to.
    auto passOpenConflict = [&](LineIt to, size_t toIndex) {
        if (isHeadConflict) {
            if (decisions != nullptr) {
                ConflictDecision open;
                open.kind = ConflictDecision::Kind::Unterminated;
                open.outputLine = outputLines + 1;
                open.inputLine = linesBefore + conflictStart.index + 1;
                decisions->push_back(std::move(open));
            }
            summary.hasUnterminatedConflict = true;
        }
        output(conflictStart.it, conflictStart.index, to, toIndex);
    };

    // The sides of the conflict when separator is the real one: HEAD's runs
    // to the first base marker before it, or to it.
    struct Split {
        LineRange<LineIt> head;
        LineRange<LineIt> wsl;
        LineRange<LineIt> base;
        bool hasBase = false;
    };
    auto splitAt = [&](const Position& separator, const Position& end) {
        bool hasBase = firstBase.index != 0 && firstBase.index < separator.index;
        const Position& headEnd = hasBase ? firstBase : separator;
        Split split{{std::next(conflictStart.it), headEnd.it, headEnd.index - conflictStart.index - 1},
                    {std::next(separator.it), end.it, end.index - separator.index - 1},
                    {},
                    hasBase};
        if (hasBase) split.base = {std::next(firstBase.it), separator.it, separator.index - firstBase.index - 1};
        return split;
    };
    // Whether split puts each side where its version has those very lines,
    // and the line after the conflict after both.
    auto fits = [&](const Split& split, LineIt after) {
        size_t outside = linesBefore + conflictStart.index - conflictLines;
        size_t headAt = outside + headLines, wslAt = outside + wslLines;
        const StageLines& versions = stageLines();
        if (!StageLines::holdsAt(versions.head, headAt, split.head.first, split.head.count) ||
            !StageLines::holdsAt(versions.wsl, wslAt, split.wsl.first, split.wsl.count)) {
            return false;
        }
        if (after == last || markerOf(*after, markerSize) != Marker::None) return true;
        headAt += split.head.count;
        wslAt += split.wsl.count;
        return (headAt >= versions.head.size() || StageLines::holdsAt(versions.head, headAt, after, 1)) &&
               (wslAt >= versions.wsl.size() || StageLines::holdsAt(versions.wsl, wslAt, after, 1));
    };

    for (LineIt it = first; it != last; ++index) {
        std::string_view line = *it;
        LineIt next = std::next(it);
        Marker marker = markerOf(line, markerSize);
        if (marker == Marker::End && hasForeignStart && summary.foreign.line == 0) {
            summary.foreign = {foreignStartIndex + 1, std::string(foreignLabel)};
        }
        if (marker == Marker::Start) {
            if (inConflict) {
                passOpenConflict(it, index);
            } else {
                output(passThrough.it, passThrough.index, it, index);
            }
            std::string_view label = labelOf(line, markerSize);
            isHeadConflict = isHeadLabel(label);
            if (!isHeadConflict && !hasForeignStart) {
                hasForeignStart = true;
                foreignStartIndex = index;
                foreignLabel = label;
            }
            inConflict = true;
            conflictStart = {it, index};
            firstBase = {};
            separators.clear();  // keeps its capacity: no allocation per conflict
            endsAtLastConflict = false;
        } else if (inConflict && marker == Marker::Base && firstBase.index == 0) {
            firstBase = {it, index};
        } else if (inConflict && marker == Marker::Separator) {
            separators.push_back({it, index});
        } else if (inConflict && marker == Marker::End) {
            const Position end{it, index};
            inConflict = false;
            passThrough = {next, index + 1};
            if (!isHeadConflict) {
                output(conflictStart.it, conflictStart.index, next, index + 1);
                it = next;
                continue;
            }
            std::optional<Split> split;
            if (separators.empty()) {
                // git always writes a separator: one that is gone was
                // deleted by hand, and neither side can be told.
                passOpenConflict(next, index + 1);
                it = next;
                continue;
            } else if (separators.size() == 1) {
                split = splitAt(separators.front(), end);
            } else if (rules.stages == nullptr) {
                summary.needsStages = true;
            } else {
                size_t fitting = 0;
                for (const Position& separator : separators) {
                    Split candidate = splitAt(separator, end);
                    if (fits(candidate, next) && fitting++ == 0) split = candidate;
                }
                if (fitting != 1) {
                    split.reset();
                    if (summary.ambiguousLine == 0) summary.ambiguousLine = linesBefore + conflictStart.index + 1;
                }
            }
            if (!split) {
                // Passed through as read: it counts as text around conflicts.
                output(conflictStart.it, conflictStart.index, next, index + 1);
                it = next;
                continue;
            }
            const LineRange<LineIt>& headBlock = split->head;
            const LineRange<LineIt>& wslBlock = split->wsl;
            std::string_view keyword;
            if (criticalPrefix.empty()) keyword = findKeyword(policy, policy.wslWins(true) ? wslBlock : headBlock);
            bool takesDownstream = !criticalPrefix.empty() || !keyword.empty();
            const bool rulesTakeWsl = policy.wslWins(takesDownstream);
            bool takesWsl = rulesTakeWsl;
            bool isGiven = false;
            if (rules.forcedSide != ConflictRules::Side::ByPolicy) {
                takesWsl = rules.forcedSide == ConflictRules::Side::Wsl;
            } else if (summary.conflicts < rules.choices.size() &&
                       rules.choices[summary.conflicts] != ConflictChoice::ByRules) {
                takesWsl = rules.choices[summary.conflicts] == ConflictChoice::Incoming;
                isGiven = true;
            }
            if constexpr (std::is_same_v<LineIt, TextLineIterator>) {
                if (rules.observer != nullptr) {
                    auto text = [](const LineRange<LineIt>& range) {
                        return range.count > 0 ? joinedText(range.first, range.last) : std::string_view();
                    };
                    rules.observer->sidesOf(text(headBlock), text(wslBlock), takesWsl);
                }
            }
            if (decisions != nullptr) {
                using Kind = ConflictDecision::Kind;
                Kind kind = !criticalPrefix.empty() ? Kind::CriticalPath
                          : takesDownstream         ? Kind::Keyword
                                                    : Kind::NoKeyword;
                ConflictDecision decision;
                decision.kind = kind;
                decision.outputLine = outputLines + 1;
                decision.because = std::string(criticalPrefix.empty() ? keyword : criticalPrefix);
                decision.droppedLines = takesWsl ? headBlock.count : wslBlock.count;
                decision.takesWsl = takesWsl;
                decision.inputLine = linesBefore + conflictStart.index + 1;
                decision.inputEndLine = linesBefore + index + 1;
                decision.isGiven = isGiven;
                decision.rulesTakeWsl = rulesTakeWsl;
                decision.headText = joinedLines(headBlock);
                decision.wslText = joinedLines(wslBlock);
                decision.headLines = headBlock.count;
                decision.wslLines = wslBlock.count;
                decision.hasBase = split->hasBase;
                if (split->hasBase) {
                    decision.baseText = joinedLines(split->base);
                    decision.baseLines = split->base.count;
                }
                decisions->push_back(std::move(decision));
            }
            const LineRange<LineIt>& chosen = takesWsl ? wslBlock : headBlock;
            output(chosen.first, 0, chosen.last, chosen.count);
            ++summary.conflicts;
            conflictLines += index - conflictStart.index + 1;
            headLines += headBlock.count;
            wslLines += wslBlock.count;
            // Nothing after it but the end of the last line.
            endsAtLastConflict = next == last || (std::next(next) == last && (*next).empty());
            if (endsAtLastConflict && rules.stages != nullptr) {
                auto lacksFinalNewline = [](std::string_view version) {
                    return !version.empty() && !version.ends_with('\n');
                };
                chosenLacksFinalNewline = lacksFinalNewline(takesWsl ? rules.stages->wsl : rules.stages->head);
                if (decisions != nullptr && !decisions->empty()) {
                    decisions->back().headLacksFinalNewline = headBlock.count > 0 && lacksFinalNewline(rules.stages->head);
                    decisions->back().wslLacksFinalNewline = wslBlock.count > 0 && lacksFinalNewline(rules.stages->wsl);
                }
            }
        }
        it = next;
    }
    if (inConflict) {
        passOpenConflict(last, index);
        return summary;
    }
    summary.endsInConflict = endsAtLastConflict;
    // git ends every side of a conflict with a newline; the version chosen
    // for the file's last lines decides whether the file keeps one.
    if (endsAtLastConflict && chosenLacksFinalNewline) return summary;
    output(passThrough.it, passThrough.index, last, index);
    return summary;
}

}  // namespace

size_t findFirstConflict(std::string_view text, size_t markerSize) {
    if (markerSize == 0) return std::string_view::npos;
    const std::string run(markerSize, '<');
    for (size_t at = 0; at < text.size();) {
        size_t found = text.find(run, at);
        if (found == std::string_view::npos) return found;
        if (found == 0 || text[found - 1] == '\n') {
            size_t lineEnd = text.find('\n', found);
            std::string_view line = text.substr(found, lineEnd == std::string_view::npos ? text.npos : lineEnd - found);
            if (markerOf(line, markerSize) == Marker::Start) return found;
        }
        // Past this run of '<': a longer run holds no marker of this size.
        at = text.find_first_not_of('<', found);
        if (at == std::string_view::npos) break;
    }
    return std::string_view::npos;
}

RewriteSummary rewriteConflictText(std::string_view path, std::string_view text, size_t start, LineRunSink& sink,
                                   std::vector<ConflictDecision>* decisions, const ConflictRules& rules) {
    if (start == std::string_view::npos) {
        sink.appendRun(text);
        return {};
    }
    // Every line before the first conflict passes through as one run. Their
    // number is counted only when a line number must be known.
    auto countLinesBefore = [&] { return static_cast<size_t>(std::count(text.begin(), text.begin() + start, '\n')); };
    if (start > 0) sink.appendRun(text.substr(0, start - 1));
    const bool countsLines = decisions != nullptr || rules.stages != nullptr;
    size_t linesBefore = countsLines ? countLinesBefore() : 0;
    const char* end = text.data() + text.size();
    RewriteSummary summary = rewriteConflicts(path, TextLineIterator(text.data() + start, end), TextLineIterator(),
                                              linesBefore, TextEmitter{sink}, decisions, rules);
    if (summary.foreign.line != 0) summary.foreign.line += countsLines ? linesBefore : countLinesBefore();
    return summary;
}

ResolvedLines resolveConflictLines(std::string_view path, std::span<const std::string_view> lines,
                                   const ConflictRules& rules) {
    ResolvedLines resolved;
    RewriteSummary summary =
        rewriteConflicts(path, lines.begin(), lines.end(), 0, LineListEmitter{resolved.lines}, nullptr, rules);
    resolved.hasUnterminatedConflict = summary.hasUnterminatedConflict;
    resolved.foreign = std::move(summary.foreign);
    resolved.needsStages = summary.needsStages;
    resolved.endsInConflict = summary.endsInConflict;
    resolved.ambiguousLine = summary.ambiguousLine;
    return resolved;
}

bool isMarkerLikeLine(std::string_view line) {
    constexpr size_t shortestMarker = 7;
    if (line.size() < shortestMarker) return false;
    const char c = line.front();
    if (c != '<' && c != '|' && c != '>' && c != '=') return false;
    size_t run = line.find_first_not_of(c);
    if (run == std::string_view::npos) return true;
    // As git diff --check reads a leftover marker: the run, then white space.
    return run >= shortestMarker && isMarkerSpace(line[run]);
}

std::vector<MarkerLikeLine> findMarkerLikeLines(std::string_view text) {
    std::vector<MarkerLikeLine> found;
    size_t number = 0;
    forEachLine(text, [&](std::string_view line) {
        ++number;
        // Cheap first: most lines begin with none of the four characters.
        if (line.empty() || (line[0] != '<' && line[0] != '|' && line[0] != '>' && line[0] != '=')) return;
        if (!isMarkerLikeLine(line)) return;
        std::string_view bare = withoutCarriageReturn(line);
        for (const MarkerLikeLine& seen : found) {
            if (seen.text == bare) return;
        }
        found.push_back({number, std::string(bare)});
    });
    return found;
}

std::vector<std::string_view> markerLikeSequence(std::string_view text) {
    std::vector<std::string_view> found;
    forEachLine(text, [&](std::string_view line) {
        if (line.empty() || (line[0] != '<' && line[0] != '|' && line[0] != '>' && line[0] != '=')) return;
        if (isMarkerLikeLine(line)) found.push_back(withoutCarriageReturn(line));
    });
    return found;
}

const MarkerLikeLine* firstForeignMarkerLine(const std::vector<MarkerLikeLine>& lines,
                                             std::span<const std::string_view> versions) {
    std::vector<bool> isHeld(lines.size(), false);
    for (std::string_view version : versions) {
        forEachLine(version, [&](std::string_view line) {
            if (line.empty() || !isMarkerLikeLine(line)) return;
            std::string_view bare = withoutCarriageReturn(line);
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].text == bare) isHeld[i] = true;
            }
        });
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!isHeld[i]) return &lines[i];
    }
    return nullptr;
}

uint64_t markerRunSizes(std::string_view text) {
    MarkerRunScanner scanner;
    scanner.feed(text);
    return scanner.sizes();
}

void MarkerRunScanner::feed(std::string_view piece) {
    auto record = [this] { sizes_ |= uint64_t{1} << (run_ < 63 ? run_ : 63); };
    for (size_t i = 0; i < piece.size();) {
        const char c = piece[i];
        switch (state_) {
            case State::RestOfLine: {
                const void* newline = std::memchr(piece.data() + i, '\n', piece.size() - i);
                if (newline == nullptr) return;
                i = static_cast<size_t>(static_cast<const char*>(newline) - piece.data()) + 1;
                state_ = State::LineStart;
                break;
            }
            case State::LineStart:
                if (c == '<' || c == '|' || c == '=' || c == '>') {
                    runChar_ = c;
                    run_ = 1;
                    state_ = State::InRun;
                } else if (c != '\n') {
                    state_ = State::RestOfLine;
                }
                ++i;
                break;
            case State::InRun:
                if (c == runChar_) {
                    ++run_;
                } else {
                    // The run, then white space or the line's end.
                    if (c == '\n' || isMarkerSpace(c)) record();
                    state_ = c == '\n' ? State::LineStart : State::RestOfLine;
                }
                ++i;
                break;
        }
    }
}

uint64_t MarkerRunScanner::sizes() const {
    uint64_t sizes = sizes_;
    if (state_ == State::InRun) sizes |= uint64_t{1} << (run_ < 63 ? run_ : 63);  // a run that ends the text
    return sizes;
}

bool alignsWithMarkers(std::string_view file, size_t fileMarkerSize, std::string_view merged, size_t mergedMarkerSize) {
    std::vector<std::string_view> fileLines = splitLines(file), mergedLines = splitLines(merged);
    if (fileLines.size() != mergedLines.size()) return false;
    for (size_t i = 0; i < fileLines.size(); ++i) {
        Marker expected = markerOf(mergedLines[i], mergedMarkerSize);
        if (expected != Marker::None) {
            if (markerOf(fileLines[i], fileMarkerSize) != expected) return false;
        } else if (withoutCarriageReturn(fileLines[i]) != withoutCarriageReturn(mergedLines[i])) {
            return false;
        }
    }
    return true;
}

size_t freeMarkerSize(uint64_t sizes, size_t markerSize) {
    size_t size = markerSize + 1;
    while (size < 63 && holdsMarkerSize(sizes, size)) ++size;
    // Bit 63 stands for every run of 63 or more: past it, a run longer than any line.
    return size < 63 ? size : std::max<size_t>(size, 1024);
}
