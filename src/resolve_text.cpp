// The gate is told of each conflict's sides as the rewriting meets them, so
// that a text is read once unless its verdict needs the full count.
#include "resolve_text.h"

#include "log.h"

// Rewrites one conflicted text into the sink while the nesting check watches the sides go by, then
// puts the outcome into words and records. resolveText fills the decisions list that
// recordedConflicts and balancingSuggestion read; both skip unterminated entries, since those
// chose no side. A fault found by the verdict is what balancingSuggestion names when it proposes
// one side for the whole file. The describe functions only build text and leave the output to
// their callers.
TextResolution resolveText(std::string_view path, std::string_view text, size_t firstConflict, LineRunSink& sink,
                           std::vector<ConflictDecision>* decisions, const ConflictRules& rules) {
    TakingSidesCheck nesting(nestingSyntaxOf(path));
    ConflictRules checked = rules;
    // The caller's rules stay as they are, because the observer points at a local that dies with
    // this call; checked must not be kept beyond it.
    checked.observer = &nesting;
    TextResolution resolution;
    resolution.summary = rewriteConflictText(path, text, firstConflict, sink, decisions, checked);
    const RewriteSummary& summary = resolution.summary;
    // A result that the stage versions must still finish gets its verdict then.
    bool isFinal = !summary.needsStages && (!summary.endsInConflict || rules.stages != nullptr);
    // When one of these conditions fails, nestingFault keeps its default value, so a caller has to
    // read the summary as well before taking the lack of a fault for success.
    if (isFinal && summary.foreign.line == 0 && !summary.hasUnterminatedConflict && summary.ambiguousLine == 0) {
        resolution.nestingFault = nesting.verdict(path, text, firstConflict, rules);
    }
    return resolution;
}

std::string describeAmbiguousConflict(const std::string& path, size_t line) {
    return quotedPath(path) + ":" + std::to_string(line) +
           ": conflict with more than one separator line left unmerged for review";
}

std::string describeUnterminatedConflict(const std::string& path) {
    return "Unterminated conflict in " + quotedPath(path) + "; left unstaged for review";
}

std::string describeForeignConflict(const std::string& path, const ForeignConflict& foreign) {
    return quotedPath(path) + ":" + std::to_string(foreign.line) + ": conflict labelled '" + foreign.label +
           "' left unmerged for review";
}

std::vector<RecordedConflict> recordedConflicts(const std::vector<ConflictDecision>& decisions, const Policy& policy) {
    std::vector<RecordedConflict> recorded;
    for (const ConflictDecision& decision : decisions) {
        if (decision.kind == ConflictDecision::Kind::Unterminated) continue;
        RecordedConflict conflict;
        conflict.line = decision.outputLine;
        conflict.fileLine = decision.inputLine;
        // Kinds other than CriticalPath and Keyword fall to "default". The review compares these
        // exact strings, so the spellings must change together.
        conflict.rule = decision.kind == ConflictDecision::Kind::CriticalPath ? "critical"
                        : decision.kind == ConflictDecision::Kind::Keyword    ? "keyword"
                                                                              : "default";
        conflict.because = decision.because;
        conflict.keptIncoming = decision.takesWsl;
        conflict.isMirrored = !policy.wslWins(true);
        conflict.kept = decision.takesWsl ? decision.wslText : decision.headText;
        conflict.keptLines = decision.takesWsl ? decision.wslLines : decision.headLines;
        conflict.dropped = decision.takesWsl ? decision.headText : decision.wslText;
        conflict.droppedLines = decision.takesWsl ? decision.headLines : decision.wslLines;
        conflict.hasBase = decision.hasBase;
        conflict.base = decision.baseText;
        conflict.baseLines = decision.baseLines;
        recorded.push_back(std::move(conflict));
    }
    return recorded;
}

std::string balancingSuggestion(const std::string& path, const std::vector<ConflictDecision>& decisions,
                                const NestingFault& fault) {
    // Each conflict is listed under the side it would have to move to: one that took the WSL side
    // goes into toHead.
    std::vector<size_t> toIncoming, toHead;
    for (const ConflictDecision& decision : decisions) {
        if (decision.kind == ConflictDecision::Kind::Unterminated) continue;
        (decision.takesWsl ? toHead : toIncoming).push_back(decision.inputLine);
    }
    // Fewer conflicts to change is the smaller step; each uniform choice nests.
    const bool keepsIncoming = toIncoming.size() <= toHead.size();
    const std::vector<size_t>& lines = keepsIncoming ? toIncoming : toHead;
    // Nothing to change means that the conflicts already share one side, or that there were none.
    if (lines.empty()) return {};
    std::string listed;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Three lines read "12, 40 and 77": only the last separator is the word.
        if (i > 0) listed += i + 1 == lines.size() ? " and " : ", ";
        listed += std::to_string(lines[i]);
    }
    const std::string side = keepsIncoming ? "incoming" : "HEAD";
    return quotedPath(path) + ": keeping the " + side + " side at line" + (lines.size() == 1 ? " " : "s ") + listed +
           " keeps " + fault.kind + " balanced";
}
