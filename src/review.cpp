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
#include "git_state.h"
#include "listing.h"
#include "log.h"
#include "sha1.h"
#include "stored_form.h"
#include "text.h"
#include "tree_path.h"

namespace {

// Turns the recorded decisions into a review: for each commit a summary, then a patch that swaps
// the kept lines for the dropped ones. runReview reads the record and hands formatReview a
// function that reads files; formatReview groups the standing entries, and groupReview orders
// them, compares each file with the record and has filePatch write the hunks. Hunks carry context
// only while the file still holds every kept side at its recorded line. Split lines are views, so
// the entries and file contents must outlive them.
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
    // An empty text can stand for no lines or for one blank line; only the count tells them apart.
    if (count == 0) return {};
    return splitLines(text);
}

std::string sideName(bool isIncoming) { return isIncoming ? "incoming" : "HEAD"; }

std::string ruleText(const RecordedConflict& conflict) {
    std::string rule = conflict.rule == "critical" ? "critical path \"" + conflict.because + "\""
                       : conflict.rule == "keyword" ? "keyword \"" + conflict.because + "\""
                       : conflict.rule == "build"   ? "the rules' choice does not build"
                                                    : "default";
    if (conflict.isMirrored) rule += ", downstream side ours";
    return rule;
}

// 5176 -> "5,176".
std::string grouped(size_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The number of digits still to come decides: in 5176 three remain at index 1, so a comma
        // goes there, while i > 0 keeps 517 from starting with one.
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

// A side the build took (against the rules) ranks after the rules' own.
int ruleRank(const std::string& rule) {
    return rule == "keyword" ? 0 : rule == "critical" ? 1 : rule == "build" ? 3 : 2;
}

size_t fileRisk(const RecordEntry& entry) {
    size_t risk = 0;
    for (const RecordedConflict& conflict : entry.conflicts) risk += linesAtRisk(conflict);
    return risk;
}

int fileRank(const RecordEntry& entry) {
    int rank = 4;
    for (const RecordedConflict& conflict : entry.conflicts) rank = std::min(rank, ruleRank(conflict.rule));
    return rank;
}

// Whether a text holds each conflict's kept lines where the tool left them.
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

// The entry's lines as git stores them where the file was converted from
// CRLF: without the CR that ends each.
RecordEntry withoutCarriageReturns(const RecordEntry& entry) {
    auto strip = [](std::string& text, size_t count) {
        std::string out;
        const std::vector<std::string_view> lines = linesOf(text, count);
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string_view line = lines[i];
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (i > 0) out.push_back('\n');
            out.append(line);
        }
        text = std::move(out);
    };
    RecordEntry stored = entry;
    for (RecordedConflict& conflict : stored.conflicts) {
        strip(conflict.kept, conflict.keptLines);
        strip(conflict.dropped, conflict.droppedLines);
        strip(conflict.base, conflict.baseLines);
    }
    return stored;
}

// A text split for hunks.
struct TextLines {
    std::vector<std::string_view> lines;  // without the empty piece after a final newline
    bool endsWithNewline = false;
};

TextLines textLinesOf(std::string_view text) {
    TextLines file;
    if (text.empty()) return file;
    file.lines = splitLines(text);
    file.endsWithNewline = text.ends_with('\n');
    if (file.endsWithNewline) file.lines.pop_back();
    return file;
}

struct HunkLine {
    char sign;  // ' ', '-' or '+'
    std::string_view text;
    bool lacksNewline = false;
};

struct Hunk {
    size_t firstLine = 0;  // of the result: the first line the hunk covers
    size_t oldCount = 0, newCount = 0;
    std::vector<HunkLine> lines;
    bool hasTrailingContext = false;
    std::string reason;
};

// The hunks of one file: each conflict's kept lines replaced by its dropped
// ones, with context from result (the text the tool wrote, as git stores
// it), so that git apply finds where each dropped side stood wherever the
// file has moved since. Without the result (nullptr) they carry no context
// and git apply takes none of them but at an end of the file.
std::vector<Hunk> fileHunks(const RecordEntry& entry, const TextLines* result) {
    static const TextLines none;
    const TextLines& file = result != nullptr ? *result : none;
    const std::vector<std::string_view>& lines = file.lines;
    const size_t fileLines = lines.size();
    const bool hasContext = result != nullptr;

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

    std::vector<Hunk> hunks;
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
        Hunk hunk;
        hunk.firstLine = hunkStart - before;
        hunk.hasTrailingContext = after > 0;
        // Lines of the result as they stand in it; its last line may lack
        // the newline that a line after it on the new side needs.
        auto context = [&](size_t n, bool isFollowedOnNewSide) {
            const bool lacksNewline = n == fileLines && !file.endsWithNewline;
            if (lacksNewline && isFollowedOnNewSide) {
                hunk.lines.push_back({'-', lines[n - 1], true});
                hunk.lines.push_back({'+', lines[n - 1], false});
            } else {
                hunk.lines.push_back({' ', lines[n - 1], lacksNewline});
            }
            ++hunk.oldCount;
            ++hunk.newCount;
        };
        for (size_t n = hunkStart - before; n < hunkStart; ++n) {
            context(n, n + 1 == hunkStart && blocks[first].end() > fileLines && !blocks[first].dropped.empty());
        }
        for (size_t b = first; b <= last; ++b) {
            const Block& block = blocks[b];
            const RecordedConflict& conflict = *block.conflict;
            // Each side ends as its own version ends, where it ends the file.
            const bool endsFile = hasContext ? block.end() > fileLines && b == last : true;
            for (size_t i = 0; i < block.kept.size(); ++i) {
                bool isFinal = endsFile && i + 1 == block.kept.size();
                bool lacksNewline = hasContext ? isFinal && !file.endsWithNewline : isFinal && conflict.keptLacksFinalNewline;
                hunk.lines.push_back({'-', block.kept[i], lacksNewline});
            }
            for (size_t i = 0; i < block.dropped.size(); ++i) {
                bool isFinal = endsFile && i + 1 == block.dropped.size();
                hunk.lines.push_back({'+', block.dropped[i], isFinal && conflict.droppedLacksFinalNewline});
            }
            hunk.oldCount += block.kept.size();
            hunk.newCount += block.dropped.size();
            if (b < last) {
                for (size_t n = block.end(); n < blocks[b + 1].start; ++n) context(n, false);
            }
        }
        for (size_t n = hunkEnd; n < hunkEnd + after; ++n) context(n, false);
        hunk.reason = reasonOf(*blocks[first].conflict);
        if (last > first) hunk.reason += " (and " + plural(last - first, "more conflict") + ")";
        hunks.push_back(std::move(hunk));
        previousEnd = hunkEnd + after;
        first = last + 1;
    }
    return hunks;
}

std::string filePatch(const RecordEntry& entry, const std::vector<Hunk>& hunks, const Colours& colours) {
    std::string text = colours.meta("diff --git " + diffPath("a/", entry.path) + " " + diffPath("b/", entry.path)) + "\n" +
                       colours.meta("--- " + diffPath("a/", entry.path)) + "\n" +
                       colours.meta("+++ " + diffPath("b/", entry.path)) + "\n";
    long delta = 0;  // lines the hunks so far add to the new side
    for (const Hunk& hunk : hunks) {
        // An empty side starts at the line before it, as diff writes it.
        const long first = static_cast<long>(hunk.firstLine);
        const long oldStart = hunk.oldCount > 0 ? first : first - 1;
        const long newStart = (hunk.newCount > 0 ? first : first - 1) + delta;
        text += colours.frag("@@ -" + std::to_string(oldStart) + "," + std::to_string(hunk.oldCount) + " +" +
                             std::to_string(newStart) + "," + std::to_string(hunk.newCount) + " @@") +
                " " + hunk.reason + "\n";
        for (const HunkLine& line : hunk.lines) {
            std::string one = std::string(1, line.sign) + std::string(line.text);
            text += line.sign == '-' ? colours.old(one) : line.sign == '+' ? colours.added(one) : one;
            text += "\n";
            if (line.lacksNewline) text += "\\ No newline at end of file\n";
        }
        delta += static_cast<long>(hunk.newCount) - static_cast<long>(hunk.oldCount);
    }
    return text;
}

// Whether git apply would find each hunk's old side in current: anywhere
// (git apply places a hunk by offset), but at the top of the file for one
// that starts there and at its end for one without trailing context.
bool hunksApply(const std::vector<Hunk>& hunks, const TextLines& current) {
    const std::vector<std::string_view>& lines = current.lines;
    for (const Hunk& hunk : hunks) {
        std::vector<std::string_view> old;
        for (const HunkLine& line : hunk.lines) {
            if (line.sign != '+') old.push_back(line.text);
        }
        if (old.size() > lines.size()) return false;
        auto matchesAt = [&](size_t at) { return std::equal(old.begin(), old.end(), lines.begin() + static_cast<long>(at)); };
        const size_t lastStart = lines.size() - old.size();
        bool isFound = false;
        if (hunk.firstLine <= 1) {
            isFound = matchesAt(0) && (hunk.hasTrailingContext || lastStart == 0);
        } else if (!hunk.hasTrailingContext) {
            isFound = matchesAt(lastStart);
        } else {
            for (size_t at = 0; at <= lastStart && !isFound; ++at) isFound = matchesAt(at);
        }
        if (!isFound) return false;
    }
    return true;
}

// One commit's (or the whole operation's) summary and patch.
std::string groupReview(const std::vector<const RecordEntry*>& entries, const ReviewOptions& options,
                        const std::map<const RecordEntry*, ReviewedFile>& files, const Colours& colours) {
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
            // A file whose rules' choice did not build comes first.
            bool retakenA = a->build == "retaken", retakenB = b->build == "retaken";
            if (retakenA != retakenB) return retakenA;
            size_t riskA = fileRisk(*a), riskB = fileRisk(*b);
            if (riskA != riskB) return riskA > riskB;
            if (fileRank(*a) != fileRank(*b)) return fileRank(*a) < fileRank(*b);
            return a->path < b->path;
        });
    }

    std::string summary, patch;
    // One summary row: its label in a column of its own, so the counts line up.
    auto summaryRow = [&summary](const std::string& label, const std::string& counts) {
        summary += " " + label + std::string(label.size() < 30 ? 30 - label.size() : 1, ' ') + "| " + counts + "\n";
    };
    static const char* ruleNames[] = {"keyword", "critical path", "default", "the build"};
    for (const auto& [key, row] : rows) {
        summaryRow("kept " + sideName(key.second) + " (" + ruleNames[key.first] + ")",
                   plural(row.conflicts, "conflict") + ", " + grouped(row.dropped) + " " + sideName(!key.second) +
                       " line" + (row.dropped == 1 ? "" : "s") + " dropped");
    }
    for (const RecordEntry* recorded : decided) {
        static const ReviewedFile unknown;
        auto found = files.find(recorded);
        const ReviewedFile& file = found == files.end() ? unknown : found->second;
        const RecordEntry storedEntry = file.isRecordInCheckoutForm ? withoutCarriageReturns(*recorded) : RecordEntry();
        const RecordEntry* entry = file.isRecordInCheckoutForm ? &storedEntry : recorded;
        const TextLines result = textLinesOf(file.result);
        const bool hasContext = file.hasResult && holdsKeptLines(*entry, result.lines);
        const std::vector<Hunk> hunks = fileHunks(*entry, hasContext ? &result : nullptr);
        const bool applies = hasContext && (file.isUnchanged || (file.exists && hunksApply(hunks, textLinesOf(file.current))));
        if (!applies) {
            summary += " " + quotedPath(entry->path) + ": changed since it was resolved; its hunks may not apply\n";
        }
        if (entry->build == "retaken" || entry->build == "stands") {
            forEachLine(entry->buildNote, [&summary](std::string_view line) { summary += " " + std::string(line) + "\n"; });
        }
        patch += filePatch(*entry, hunks, colours);
    }
    if (!settled.empty()) {
        summaryRow("settled whole", plural(settled.size(), "file"));
        for (const RecordEntry* entry : settled) summary += "   " + entry->note + "\n";
    }
    std::stable_partition(left.begin(), left.end(), [](const RecordEntry* entry) { return entry->build == "left"; });
    if (!left.empty()) {
        summaryRow("left for review", plural(left.size(), "path"));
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
    // The answer is captured, so git cannot judge the terminal from its own output and has to be
    // told as an argument.
    GitOutput answer = runGitOutput({"config", "--get-colorbool", "color.diff", isTerminal ? "true" : "false"});
    return answer.result.ok() && answer.output.starts_with("true");
}

// Each entry's result, read back from git's object store in one run, and its
// file as it stands, as git would store it. A file that holds the result's
// bytes needs no git run; the others (converted by core.autocrlf or a
// filter, or changed) are read as git stores them, all in one more. A
// result no longer in the object store (pruned, or one the post-stop run
// wrote in a converted form, which git never stored) is the file itself
// where the file still holds the bytes the tool wrote.
std::vector<ReviewedFile> readReviewedFiles(const std::vector<const RecordEntry*>& entries) {
    std::vector<ReviewedFile> files(entries.size());
    std::vector<std::string> ids;
    std::map<std::string, size_t> idIndex;
    for (const RecordEntry* entry : entries) {
        if (!entry->resultId.empty() && idIndex.emplace(entry->resultId, ids.size()).second) ids.push_back(entry->resultId);
    }
    std::vector<std::string> results(ids.size());
    std::vector<bool> isPresent(ids.size(), false);
    GitResult read = readBlobsIfPresent(
        ids,
        [&](size_t index, std::string_view content) {
            results[index] = content;
            isPresent[index] = true;
        },
        [](size_t) {});
    if (!read.ok()) printError("resolve_heuristic: cannot read the results back from git: " + read.failure + "\n");

    struct Current {
        bool exists = false;
        std::string bytes;
        std::string blobId;  // of the bytes as they are
        bool hasStoredForm = false;
        std::string stored;
    };
    std::map<std::string, Current> current;
    for (const RecordEntry* entry : entries) {
        auto [at, isNew] = current.try_emplace(entry->path);
        if (!isNew) continue;
        at->second.exists = readTreeFile(entry->path, at->second.bytes) == 0;
        if (at->second.exists) at->second.blobId = Sha1::gitBlobId(at->second.bytes);
    }
    // What needs the form git stores: a file that is not the result's bytes.
    std::vector<std::string> storedPaths;
    for (const RecordEntry* entry : entries) {
        Current& file = current[entry->path];
        if (!file.exists || file.hasStoredForm) continue;
        auto id = idIndex.find(entry->resultId);
        bool hasResult = id != idIndex.end() && isPresent[id->second];
        if (hasResult ? results[id->second] == file.bytes : file.blobId != entry->resultId) continue;
        file.hasStoredForm = true;  // asked for once
        storedPaths.push_back(entry->path);
    }
    GitResult stored = readStoredForms(storedPaths, [&](size_t index, std::string_view content) {
        current[storedPaths[index]].stored = content;
    });
    if (!stored.ok()) {
        printError("resolve_heuristic: cannot read the files as git stores them: " + stored.failure + "\n");
        for (const std::string& path : storedPaths) current[path].hasStoredForm = false;
    }

    for (size_t i = 0; i < entries.size(); ++i) {
        const RecordEntry& entry = *entries[i];
        const Current& file = current[entry.path];
        ReviewedFile& reviewed = files[i];
        reviewed.exists = file.exists;
        auto id = idIndex.find(entry.resultId);
        if (id != idIndex.end() && isPresent[id->second]) {
            reviewed.hasResult = true;
            reviewed.result = results[id->second];
        } else if (file.exists && file.blobId == entry.resultId && file.hasStoredForm) {
            reviewed.hasResult = true;  // the file still holds what the tool wrote
            reviewed.result = file.stored;
            reviewed.isRecordInCheckoutForm = file.stored != file.bytes;
        }
        if (!file.exists) continue;
        const std::string& asStored = file.hasStoredForm ? file.stored : file.bytes;
        reviewed.isUnchanged = reviewed.hasResult && asStored == reviewed.result;
        if (!reviewed.isUnchanged) reviewed.current = asStored;
    }
    return files;
}

}  // namespace

// Compares the sides as counts of equal lines, so a line that merely moved adds no risk. Without a
// base, the dropped copies beyond the kept ones count: a line dropped twice and kept once gives 1.
// With a base, lost additions and lost removals are summed.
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
        // A line that the base and the dropped side each hold once was not added by that side and
        // gives 0; one found in neither the base nor the kept side counts with all its copies.
        size_t had = countIn(base, line) + countIn(kept, line);
        risk += n > had ? n - had : 0;
    }
    // Removed by the dropped side and still held by the result.
    for (const auto& [line, n] : base) {
        size_t removed = n > countIn(dropped, line) ? n - countIn(dropped, line) : 0;
        // If the dropped side deleted a base line that the kept side still has, this adds 1. If
        // both sides deleted it they agree, and the minimum is 0.
        risk += std::min(removed, countIn(kept, line));
    }
    return risk;
}

std::string formatReview(const Record& record, const ReviewOptions& options, const ReviewedFiles& filesOf) {
    Colours colours{options.colours};
    std::vector<RecordEntry> standing = standingEntries(record.entries);
    std::vector<const RecordEntry*> decided;
    for (const RecordEntry& entry : standing) {
        if (entry.outcome == "rewritten" && matchesPathspec(options.pathspec, entry.path)) decided.push_back(&entry);
    }
    std::vector<ReviewedFile> read = filesOf(decided);
    std::map<const RecordEntry*, ReviewedFile> files;
    for (size_t i = 0; i < decided.size() && i < read.size(); ++i) files.emplace(decided[i], std::move(read[i]));
    // Groups by the commit applied, in the order git applied them; a merge
    // or a single pick records none, and is one group without a heading.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const RecordEntry*>> groups;
    std::map<std::string, std::string> titles;
    for (const RecordEntry& entry : standing) {
        if (!matchesPathspec(options.pathspec, entry.path)) continue;
        std::string key = commitIdOf(entry);
        if (!groups.contains(key)) {
            order.push_back(key);
            titles[key] = entry.commit;
        }
        groups[key].push_back(&entry);
    }
    std::string text;
    for (const std::string& key : order) {
        if (!key.empty()) {
            auto known = options.commitTitles.find(key);
            std::string title = known != options.commitTitles.end() ? known->second : titles[key];
            // Without git's words: the recorded subject, the id as abbreviated as git's shortest.
            if (known == options.commitTitles.end() && key.size() > 7 && !key.starts_with("patch-")) {
                title = key.substr(0, 7) + title.substr(key.size());
            }
            text += colours.meta("commit " + title) + "\n";
        }
        text += groupReview(groups[key], options, files, colours);
        text += "\n";
    }
    return text;
}

namespace {

// "1a2b3c4 subject" of each recorded commit, as git log --oneline shows it,
// for those git has: two git runs for the whole review.
std::map<std::string, std::string> onelineTitles(const Record& record) {
    std::vector<std::string> ids;
    for (const RecordEntry& entry : record.entries) {
        std::string id = commitIdOf(entry);
        if (!id.empty() && !id.starts_with("patch-") && (ids.empty() || ids.back() != id)) ids.push_back(id);
    }
    std::map<std::string, std::string> titles;
    if (ids.empty()) return titles;
    std::string asked;
    for (const std::string& id : ids) asked += id + "^{commit}\n";
    GitOutput resolved = runGitOutput({"cat-file", "--batch-check=%(objectname)"}, asked);
    if (!resolved.result.ok()) return titles;
    std::vector<std::string_view> answers = splitLines(resolved.output);
    std::map<std::string, std::string> idOf;  // full object id -> recorded id
    std::string known;
    for (size_t i = 0; i < ids.size() && i < answers.size(); ++i) {
        if (answers[i].empty() || answers[i].find(' ') != std::string_view::npos) continue;  // "NAME missing"
        if (idOf.emplace(std::string(answers[i]), ids[i]).second) known += std::string(answers[i]) + "\n";
    }
    if (known.empty()) return titles;
    GitOutput shown = runGitOutput({"log", "--no-walk=unsorted", "--stdin", "--format=%H %h %s"}, known);
    if (!shown.result.ok()) return titles;
    forEachLine(shown.output, [&](std::string_view line) {
        size_t space = line.find(' ');
        if (space == std::string_view::npos) return;
        auto found = idOf.find(std::string(line.substr(0, space)));
        if (found != idOf.end()) titles[found->second] = std::string(line.substr(space + 1));
    });
    return titles;
}

}  // namespace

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
        // The second count goes without its noun: "Dropped 12 HEAD lines in 2 conflicts and 5
        // incoming lines in 1".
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
    // The attempt in progress, or when none is, the last one recorded.
    if (const GitState state = readGitState(gitDir.path);
        record.hasHeader && state.operation != GitOperation::None && record.attempt != state.attempt) {
        printOut("No decisions recorded for the " + std::string(commandOf(state.operation)) + " in progress.\n");
        return 0;
    }
    options.colours = wantsColour();
    options.commitTitles = onelineTitles(record);
    std::string text = formatReview(record, options, readReviewedFiles);
    if (text.empty() && record.damage.empty()) text = "No decisions recorded for these paths.\n";
    printOut(text);
    if (!record.damage.empty()) {
        printError("resolve_heuristic: the record of decisions cannot be read whole: " + record.damage + "\n");
        return 1;
    }
    return 0;
}
