// A hunk's context comes from the file as it stands now, so that git apply
// finds the kept lines where the tool left them. git apply wants context on
// both sides of a hunk unless it touches an end of the file, and contexts
// must not run into the next hunk: conflicts closer than two lines share a
// hunk, and each gap is split between the hunks on its sides.
#include "review.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unistd.h>

#include "git.h"
#include "listing.h"
#include "log.h"
#include "text.h"
#include "tree_path.h"

namespace {

constexpr size_t contextLines = 3;

struct Colours {
    bool isOn = false;
    std::string paint(std::string_view code, std::string_view text) const {
        if (!isOn) return std::string(text);
        return "\033[" + std::string(code) + "m" + std::string(text) + "\033[m";
    }
    std::string meta(std::string_view text) const { return paint("1", text); }
    std::string frag(std::string_view text) const { return paint("36", text); }
    std::string old(std::string_view text) const { return paint("31", text); }
    std::string added(std::string_view text) const { return paint("32", text); }
};

std::vector<std::string_view> linesOf(std::string_view text, size_t count) {
    if (count == 0) return {};
    return splitLines(text);
}

std::string sideName(bool isIncoming) { return isIncoming ? "incoming" : "HEAD"; }

std::string ruleText(const RecordedConflict& conflict) {
    std::string rule = conflict.rule == "critical" ? "critical path \"" + conflict.because + "\""
                       : conflict.rule == "keyword" ? "keyword \"" + conflict.because + "\""
                                                    : "default";
    if (conflict.isMirrored) rule += ", downstream side ours";
    return rule;
}

// 5176 -> "5,176".
std::string grouped(size_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::string plural(size_t count, const std::string& noun) {
    return grouped(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string reasonOf(const RecordedConflict& conflict) {
    return "kept " + sideName(conflict.keptIncoming) + " (" + ruleText(conflict) + "): dropped " +
           plural(conflict.droppedLines, sideName(!conflict.keptIncoming) + " line");
}

int ruleRank(const std::string& rule) { return rule == "keyword" ? 0 : rule == "critical" ? 1 : 2; }

size_t fileRisk(const RecordEntry& entry) {
    size_t risk = 0;
    for (const RecordedConflict& conflict : entry.conflicts) risk += linesAtRisk(conflict);
    return risk;
}

int fileRank(const RecordEntry& entry) {
    int rank = 3;
    for (const RecordedConflict& conflict : entry.conflicts) rank = std::min(rank, ruleRank(conflict.rule));
    return rank;
}

// Whether the file still holds each conflict's kept lines where the tool
// left them.
bool holdsKeptLines(const RecordEntry& entry, const std::vector<std::string_view>& lines) {
    for (const RecordedConflict& conflict : entry.conflicts) {
        std::vector<std::string_view> kept = linesOf(conflict.kept, conflict.keptLines);
        if (conflict.line == 0 || conflict.line - 1 + kept.size() > lines.size()) return false;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (lines[conflict.line - 1 + i] != kept[i]) return false;
        }
    }
    return true;
}

std::string diffPath(std::string_view prefix, const std::string& path) {
    return quotedPath(std::string(prefix) + path);
}

// A file as it stands, split for the hunks' context.
struct FileLines {
    std::vector<std::string_view> lines;  // without the empty piece after a final newline
    bool endsWithNewline = false;
    bool holdsKeptLines = false;  // the tool's result still stands: the context applies
};

FileLines fileLinesOf(const RecordEntry& entry, const CurrentFile& current) {
    FileLines file;
    if (!current.exists) return file;
    file.lines = splitLines(current.content);
    file.endsWithNewline = current.content.ends_with('\n');
    if (file.endsWithNewline) file.lines.pop_back();
    file.holdsKeptLines = holdsKeptLines(entry, file.lines);
    return file;
}

// The hunks of one file: each conflict's kept lines replaced by its dropped ones.
std::string filePatch(const RecordEntry& entry, const FileLines& file, const Colours& colours) {
    const std::vector<std::string_view>& lines = file.lines;
    const bool endsWithNewline = file.endsWithNewline;
    const size_t fileLines = lines.size();
    const bool hasContext = file.holdsKeptLines;

    struct Block {
        size_t start;  // 1-based first kept line, or the line the kept side stood before
        std::vector<std::string_view> kept, dropped;
        const RecordedConflict* conflict;
        size_t end() const { return start + kept.size(); }  // one past the last kept line
    };
    std::vector<Block> blocks;
    for (const RecordedConflict& conflict : entry.conflicts) {
        blocks.push_back({conflict.line, linesOf(conflict.kept, conflict.keptLines),
                          linesOf(conflict.dropped, conflict.droppedLines), &conflict});
    }
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.start < b.start; });

    std::string text = colours.meta("diff --git " + diffPath("a/", entry.path) + " " + diffPath("b/", entry.path)) + "\n" +
                       colours.meta("--- " + diffPath("a/", entry.path)) + "\n" +
                       colours.meta("+++ " + diffPath("b/", entry.path)) + "\n";
    long delta = 0;  // lines the hunks so far add to the new side
    size_t previousEnd = 1;  // first line after the previous hunk's last line
    for (size_t first = 0; first < blocks.size();) {
        size_t last = first;
        while (hasContext && last + 1 < blocks.size() && blocks[last + 1].start < blocks[last].end() + 2) ++last;
        const size_t hunkStart = blocks[first].start, hunkEnd = blocks[last].end();
        size_t before = 0, after = 0;
        if (hasContext) {
            size_t gapBefore = hunkStart > previousEnd ? hunkStart - previousEnd : 0;
            before = std::min({contextLines, hunkStart - 1, first == 0 ? gapBefore : gapBefore - gapBefore / 2});
            size_t nextStart = last + 1 < blocks.size() ? blocks[last + 1].start : fileLines + 1;
            size_t gapAfter = nextStart > hunkEnd ? nextStart - hunkEnd : 0;
            after = std::min({contextLines, fileLines + 1 - std::min(hunkEnd, fileLines + 1),
                              last + 1 < blocks.size() ? gapAfter / 2 : gapAfter});
        }
        // The body, old and new line counts.
        std::string body;
        size_t oldCount = 0, newCount = 0;
        auto lineOut = [&](char sign, std::string_view line, bool isFinalLine) {
            std::string one = std::string(1, sign) + std::string(line);
            body += sign == '-' ? colours.old(one) : sign == '+' ? colours.added(one) : one;
            body += "\n";
            if (isFinalLine && !endsWithNewline) body += "\\ No newline at end of file\n";
        };
        for (size_t n = hunkStart - before; n < hunkStart; ++n) {
            lineOut(' ', lines[n - 1], false);
            ++oldCount;
            ++newCount;
        }
        for (size_t b = first; b <= last; ++b) {
            const Block& block = blocks[b];
            const bool reachesEnd = hasContext && block.end() == fileLines + 1 && after == 0 && b == last;
            for (size_t i = 0; i < block.kept.size(); ++i) lineOut('-', block.kept[i], reachesEnd && i + 1 == block.kept.size());
            for (size_t i = 0; i < block.dropped.size(); ++i) {
                lineOut('+', block.dropped[i], reachesEnd && i + 1 == block.dropped.size());
            }
            oldCount += block.kept.size();
            newCount += block.dropped.size();
            if (b < last) {
                for (size_t n = block.end(); n < blocks[b + 1].start; ++n) {
                    lineOut(' ', lines[n - 1], false);
                    ++oldCount;
                    ++newCount;
                }
            }
        }
        for (size_t n = hunkEnd; n < hunkEnd + after; ++n) {
            lineOut(' ', lines[n - 1], n == fileLines);
            ++oldCount;
            ++newCount;
        }
        // An empty side starts at the line before it, as diff writes it.
        const size_t firstLine = hunkStart - before;
        const long oldStart = oldCount > 0 ? static_cast<long>(firstLine) : static_cast<long>(firstLine) - 1;
        const long newStart = (newCount > 0 ? static_cast<long>(firstLine) : static_cast<long>(firstLine) - 1) + delta;
        std::string reason = reasonOf(*blocks[first].conflict);
        if (last > first) reason += " (and " + plural(last - first, "more conflict") + ")";
        text += colours.frag("@@ -" + std::to_string(oldStart) + "," + std::to_string(oldCount) + " +" +
                             std::to_string(newStart) + "," + std::to_string(newCount) + " @@") +
                " " + reason + "\n" + body;
        delta += static_cast<long>(newCount) - static_cast<long>(oldCount);
        previousEnd = hunkEnd + after;
        first = last + 1;
    }
    return text;
}

// One commit's (or the whole operation's) summary and patch.
std::string groupReview(const std::vector<const RecordEntry*>& entries, const ReviewOptions& options,
                        const std::function<CurrentFile(const std::string&)>& currentFile, const Colours& colours) {
    struct Row {
        size_t conflicts = 0;
        size_t dropped = 0;
    };
    std::map<std::pair<int, bool>, Row> rows;  // (rule rank, kept incoming)
    std::vector<const RecordEntry*> decided, settled, left;
    for (const RecordEntry* entry : entries) {
        if (entry->outcome == "rewritten") {
            decided.push_back(entry);
            for (const RecordedConflict& conflict : entry->conflicts) {
                Row& row = rows[{ruleRank(conflict.rule), conflict.keptIncoming}];
                ++row.conflicts;
                row.dropped += conflict.droppedLines;
            }
        } else if (entry->outcome == "settled") {
            settled.push_back(entry);
        } else if (entry->outcome == "left") {
            left.push_back(entry);
        }
    }
    if (!options.keepsListingOrder) {
        std::stable_sort(decided.begin(), decided.end(), [](const RecordEntry* a, const RecordEntry* b) {
            size_t riskA = fileRisk(*a), riskB = fileRisk(*b);
            if (riskA != riskB) return riskA > riskB;
            if (fileRank(*a) != fileRank(*b)) return fileRank(*a) < fileRank(*b);
            return a->path < b->path;
        });
    }

    std::string summary, patch;
    static const char* ruleNames[] = {"keyword", "critical path", "default"};
    for (const auto& [key, row] : rows) {
        std::string label = "kept " + sideName(key.second) + " (" + ruleNames[key.first] + ")";
        summary += " " + label + std::string(label.size() < 30 ? 30 - label.size() : 1, ' ') + "| " +
                   plural(row.conflicts, "conflict") + ", " + grouped(row.dropped) + " " + sideName(!key.second) +
                   " line" + (row.dropped == 1 ? "" : "s") + " dropped\n";
    }
    for (const RecordEntry* entry : decided) {
        const CurrentFile current = currentFile(entry->path);
        const FileLines file = fileLinesOf(*entry, current);
        if (!file.holdsKeptLines) {
            summary += " " + quotedPath(entry->path) + ": changed since it was resolved; its hunks may not apply\n";
        }
        patch += filePatch(*entry, file, colours);
    }
    if (!settled.empty()) {
        summary += " settled whole                  | " + plural(settled.size(), "file") + "\n";
        for (const RecordEntry* entry : settled) summary += "   " + entry->note + "\n";
    }
    if (!left.empty()) {
        summary += " left for review                | " + plural(left.size(), "path") + "\n";
        for (const RecordEntry* entry : left) {
            summary += "   " + entry->note + "\n";
            if (!entry->suggestion.empty()) summary += "   " + entry->suggestion + "\n";
        }
    }
    return summary + (patch.empty() ? "" : "\n" + patch);
}

// Whether colour is wanted: git's color.diff and color.ui, as git decides
// them for a terminal or git's own pager, unless NO_COLOR is set.
bool wantsColour() {
    if (const char* noColor = std::getenv("NO_COLOR"); noColor != nullptr && *noColor != '\0') return false;
    const char* pager = std::getenv("GIT_PAGER_IN_USE");
    bool isTerminal = ::isatty(STDOUT_FILENO) == 1 || (pager != nullptr && *pager != '\0');
    GitOutput answer = runGitOutput({"config", "--get-colorbool", "color.diff", isTerminal ? "true" : "false"});
    return answer.result.ok() && answer.output.starts_with("true");
}

}  // namespace

size_t linesAtRisk(const RecordedConflict& conflict) {
    auto counts = [](const std::string& text, size_t count) {
        std::map<std::string_view, size_t> lines;
        for (std::string_view line : linesOf(text, count)) ++lines[line];
        return lines;
    };
    std::map<std::string_view, size_t> kept = counts(conflict.kept, conflict.keptLines);
    std::map<std::string_view, size_t> dropped = counts(conflict.dropped, conflict.droppedLines);
    auto countIn = [](const std::map<std::string_view, size_t>& lines, std::string_view line) {
        auto found = lines.find(line);
        return found == lines.end() ? size_t{0} : found->second;
    };
    size_t risk = 0;
    if (!conflict.hasBase) {
        for (const auto& [line, n] : dropped) risk += n > countIn(kept, line) ? n - countIn(kept, line) : 0;
        return risk;
    }
    std::map<std::string_view, size_t> base = counts(conflict.base, conflict.baseLines);
    // Added by the dropped side and not kept.
    for (const auto& [line, n] : dropped) {
        size_t had = countIn(base, line) + countIn(kept, line);
        risk += n > had ? n - had : 0;
    }
    // Removed by the dropped side and still held by the result.
    for (const auto& [line, n] : base) {
        size_t removed = n > countIn(dropped, line) ? n - countIn(dropped, line) : 0;
        risk += std::min(removed, countIn(kept, line));
    }
    return risk;
}

std::string formatReview(const Record& record, const ReviewOptions& options,
                         const std::function<CurrentFile(const std::string& path)>& currentFile) {
    Colours colours{options.colours};
    std::vector<RecordEntry> standing = standingEntries(record.entries);
    // Groups by the commit applied, in the order git applied them.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const RecordEntry*>> groups;
    std::map<std::string, std::string> titles;
    for (const RecordEntry& entry : standing) {
        if (!matchesPathspec(options.pathspec, entry.path)) continue;
        std::string key = entry.commit.substr(0, 7);
        if (!groups.contains(key)) {
            order.push_back(key);
            titles[key] = entry.commit;
        }
        groups[key].push_back(&entry);
    }
    const bool isSequence = !record.operation.starts_with("at ");
    std::string text;
    for (const std::string& key : order) {
        if (isSequence && !key.empty()) {
            const std::string& title = titles[key];
            size_t space = title.find(' ');
            std::string subject = space == std::string::npos ? std::string() : title.substr(space + 1);
            text += colours.meta("commit " + title.substr(0, std::min<size_t>(space, 12)) + " " + subject) + "\n";
        }
        text += groupReview(groups[key], options, currentFile, colours);
        text += "\n";
    }
    return text;
}

std::string droppedLinesPointer(const std::vector<RecordedConflict>& conflicts) {
    size_t headLines = 0, headConflicts = 0, incomingLines = 0, incomingConflicts = 0;
    for (const RecordedConflict& conflict : conflicts) {
        if (conflict.keptIncoming) {
            headLines += conflict.droppedLines;
            ++headConflicts;
        } else {
            incomingLines += conflict.droppedLines;
            ++incomingConflicts;
        }
    }
    if (headConflicts == 0 && incomingConflicts == 0) return {};
    auto lines = [](size_t count, const char* side) {
        return grouped(count) + " " + side + " line" + (count == 1 ? "" : "s") + " in ";
    };
    auto conflictCount = [](size_t count) { return grouped(count) + (count == 1 ? " conflict" : " conflicts"); };
    std::string text = "Dropped ";
    if (headConflicts > 0) text += lines(headLines, "HEAD") + conflictCount(headConflicts);
    if (headConflicts > 0 && incomingConflicts > 0) {
        text += " and " + lines(incomingLines, "incoming") + grouped(incomingConflicts);
    } else if (incomingConflicts > 0) {
        text += lines(incomingLines, "incoming") + conflictCount(incomingConflicts);
    }
    return text + "; review them with 'git resolve-heuristic --review'";
}

int runReview(const ReviewOptions& given) {
    ReviewOptions options = given;
    // Named paths are relative to where the review runs, as git takes them.
    GitOutput prefix = runGitOutput({"rev-parse", "--show-prefix"});
    GitDirectory gitDir = enterRepository();
    if (!gitDir.failure.empty()) {
        printError("resolve_heuristic: --review works inside a git work tree: " + gitDir.failure + "\n");
        return 1;
    }
    std::string here = prefix.result.ok() ? prefix.output.substr(0, prefix.output.find('\n')) : std::string();
    ParsedPathspec named = parsePathspec(options.paths, here);
    if (!named.failure.empty()) {
        printError("resolve_heuristic: " + named.failure + "\n");
        return 2;  // as for any argument the tool cannot take
    }
    options.pathspec = std::move(named.pathspec);
    Record record = readRecord(gitDir.path);
    if (!record.exists) {
        printOut("No decisions recorded in this repository.\n");
        return 0;
    }
    options.colours = wantsColour();
    std::string text = formatReview(record, options, [](const std::string& path) {
        CurrentFile file;
        file.exists = readTreeFile(path, file.content) == 0;
        return file;
    });
    if (text.empty() && record.damage.empty()) text = "No decisions recorded for these paths.\n";
    printOut(text);
    if (!record.damage.empty()) {
        printError("resolve_heuristic: the record of decisions cannot be read whole: " + record.damage + "\n");
        return 1;
    }
    return 0;
}
