// The conflict-marker format and the block rewriting. The rewriting works on
// line ranges, not on copied lines: a conflict side is remembered as the range
// of lines it spans, and the output is handed on as runs of whole lines taken
// straight from the input. So a file costs no more than its own bytes,
// however many lines it has.
#include "conflict.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace {

const Policy& policyOf(const ConflictRules& rules) {
    static const Policy builtIn = Policy::builtIn();
    return rules.policy != nullptr ? *rules.policy : builtIn;
}

enum class Marker { None, Start, Base, Separator, End };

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
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    if (rest.empty()) return kind;
    return kind != Marker::Separator && rest.front() == ' ' ? kind : Marker::None;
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

// The block rewriting. Outside a conflict lines pass through. A start marker
// opens a conflict whose HEAD side runs to a base marker or the first
// separator; the base section (diff3 and zdiff3 styles) runs to the next
// separator and is dropped; the WSL side is every later line up to the end
// marker, less further separators. An end marker in the base section closes
// the conflict with an empty WSL side. A HEAD conflict left open at the end,
// or interrupted by another start marker, is passed through exactly as read;
// so is every conflict with another label.
template <typename LineIt, typename Emit>
RewriteSummary rewriteConflicts(std::string_view path, LineIt first, LineIt last, size_t linesBefore, Emit emit,
                                std::vector<ConflictDecision>* decisions, const ConflictRules& rules) {
    const Policy& policy = policyOf(rules);
    const std::string_view criticalPrefix = policy.criticalPrefixOf(path);
    const size_t markerSize = rules.markerSize;
    enum class Block { Outside, Head, Base, Wsl };
    Block block = Block::Outside;
    bool isHeadConflict = false;
    RewriteSummary summary;
    size_t outputLines = linesBefore;
    size_t index = 0;  // of the current line within [first, last)
    LineIt passThrough = first;
    size_t passThroughIndex = 0;
    LineIt conflictStart{};
    size_t conflictStartIndex = 0;
    LineIt blockStart{};
    size_t blockStartIndex = 0;
    LineRange<LineIt> headBlock;
    // The WSL side is contiguous except where extra separators cut it.
    std::vector<LineRange<LineIt>> wslBlock;
    std::vector<std::string_view> wslPieces;  // its text, for the observer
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
                decisions->push_back({ConflictDecision::Kind::Unterminated, outputLines + 1, {}, 0, false});
            }
            summary.hasUnterminatedConflict = true;
        }
        output(conflictStart, conflictStartIndex, to, toIndex);
    };
    auto closeBlock = [&](LineIt end, size_t endIndex) {
        LineRange<LineIt> range{blockStart, end, endIndex - blockStartIndex};
        if (block == Block::Head) headBlock = range;
        if (block == Block::Wsl) wslBlock.push_back(range);
    };

    for (LineIt it = first; it != last; ++index) {
        std::string_view line = *it;
        LineIt next = std::next(it);
        Marker marker = markerOf(line, markerSize);
        if (marker == Marker::End && hasForeignStart && summary.foreign.line == 0) {
            summary.foreign = {foreignStartIndex + 1, std::string(foreignLabel)};
        }
        if (marker == Marker::Start) {
            if (block != Block::Outside) {
                passOpenConflict(it, index);
            } else {
                output(passThrough, passThroughIndex, it, index);
            }
            std::string_view label = labelOf(line, markerSize);
            isHeadConflict = isHeadLabel(label);
            if (!isHeadConflict && !hasForeignStart) {
                hasForeignStart = true;
                foreignStartIndex = index;
                foreignLabel = label;
            }
            block = Block::Head;
            conflictStart = it;
            conflictStartIndex = index;
            blockStart = next;
            blockStartIndex = index + 1;
            wslBlock.clear();
        } else if (block == Block::Head && marker == Marker::Base) {
            closeBlock(it, index);
            block = Block::Base;
        } else if (block != Block::Outside && marker == Marker::Separator) {
            closeBlock(it, index);
            block = Block::Wsl;
            blockStart = next;
            blockStartIndex = index + 1;
        } else if (block != Block::Outside && marker == Marker::End) {
            if (!isHeadConflict) {
                output(conflictStart, conflictStartIndex, next, index + 1);
            } else {
                closeBlock(it, index);  // from the base section: an empty WSL side
                std::string_view keyword;
                if (criticalPrefix.empty() && policy.wslWins(true)) {
                    for (size_t i = 0; keyword.empty() && i < wslBlock.size(); ++i) {
                        keyword = findKeyword(policy, wslBlock[i]);
                    }
                } else if (criticalPrefix.empty()) {
                    keyword = findKeyword(policy, headBlock);
                }
                bool takesDownstream = !criticalPrefix.empty() || !keyword.empty();
                bool takesWsl = policy.wslWins(takesDownstream);
                if (rules.forcedSide != ConflictRules::Side::ByPolicy) {
                    takesWsl = rules.forcedSide == ConflictRules::Side::Wsl;
                }
                if constexpr (std::is_same_v<LineIt, TextLineIterator>) {
                    if (rules.observer != nullptr) {
                        wslPieces.clear();  // keeps its capacity: no allocation per conflict
                        for (const LineRange<LineIt>& range : wslBlock) {
                            if (range.count > 0) wslPieces.push_back(joinedText(range.first, range.last));
                        }
                        std::string_view head =
                            headBlock.count > 0 ? joinedText(headBlock.first, headBlock.last) : std::string_view();
                        rules.observer->sidesOf(head, wslPieces, takesWsl);
                    }
                }
                if (decisions != nullptr) {
                    using Kind = ConflictDecision::Kind;
                    Kind kind = !criticalPrefix.empty() ? Kind::CriticalPath
                              : takesDownstream         ? Kind::Keyword
                                                        : Kind::NoKeyword;
                    size_t wslLines = 0;
                    for (const LineRange<LineIt>& range : wslBlock) wslLines += range.count;
                    decisions->push_back({kind, outputLines + 1,
                                          std::string(criticalPrefix.empty() ? keyword : criticalPrefix),
                                          takesWsl ? headBlock.count : wslLines, takesWsl});
                }
                if (takesWsl) {
                    for (const LineRange<LineIt>& range : wslBlock) output(range.first, 0, range.last, range.count);
                } else {
                    output(headBlock.first, 0, headBlock.last, headBlock.count);
                }
                ++summary.conflicts;
            }
            headBlock = {};
            block = Block::Outside;
            passThrough = next;
            passThroughIndex = index + 1;
        }
        it = next;
    }
    if (block != Block::Outside) {
        passOpenConflict(last, index);
    } else {
        output(passThrough, passThroughIndex, last, index);
    }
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
    // number is counted only when a line number must be reported.
    auto countLinesBefore = [&] { return static_cast<size_t>(std::count(text.begin(), text.begin() + start, '\n')); };
    if (start > 0) sink.appendRun(text.substr(0, start - 1));
    size_t linesBefore = decisions != nullptr ? countLinesBefore() : 0;
    const char* end = text.data() + text.size();
    RewriteSummary summary = rewriteConflicts(path, TextLineIterator(text.data() + start, end), TextLineIterator(),
                                              linesBefore, TextEmitter{sink}, decisions, rules);
    if (summary.foreign.line != 0) summary.foreign.line += decisions != nullptr ? linesBefore : countLinesBefore();
    return summary;
}

ResolvedLines resolveConflictLines(std::string_view path, std::span<const std::string_view> lines,
                                   const ConflictRules& rules) {
    ResolvedLines resolved;
    RewriteSummary summary =
        rewriteConflicts(path, lines.begin(), lines.end(), 0, LineListEmitter{resolved.lines}, nullptr, rules);
    resolved.hasUnterminatedConflict = summary.hasUnterminatedConflict;
    resolved.foreign = std::move(summary.foreign);
    return resolved;
}
