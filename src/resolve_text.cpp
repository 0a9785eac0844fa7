// The gate is told of each conflict's sides as the rewriting meets them, so
// that a text is read once unless its verdict needs the full count.
#include "resolve_text.h"

#include "log.h"

TextResolution resolveText(std::string_view path, std::string_view text, size_t firstConflict, LineRunSink& sink,
                           std::vector<ConflictDecision>* decisions, const ConflictRules& rules) {
    TakingSidesCheck nesting(nestingSyntaxOf(path));
    ConflictRules checked = rules;
    checked.observer = &nesting;
    TextResolution resolution;
    resolution.summary = rewriteConflictText(path, text, firstConflict, sink, decisions, checked);
    const RewriteSummary& summary = resolution.summary;
    // A result that the stage versions must still finish gets its verdict then.
    bool isFinal = !summary.needsStages && (!summary.endsInConflict || rules.stages != nullptr);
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
