// One conflicted text resolved by the rules and checked by the nesting gate,
// in one pass: the step that the post-stop run takes for each file and the
// merge driver for each file git hands it, so that both decide alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conflict.h"
#include "decision_record.h"
#include "nesting.h"

struct TextResolution {
    RewriteSummary summary;
    NestingFault nestingFault;  // taking sides broke what both sides nest
    // Every conflict was decided and nothing stands in the way of writing
    // the result: no foreign, open or unsplittable conflict, no nesting fault.
    bool isResolved() const {
        return summary.foreign.line == 0 && !summary.hasUnterminatedConflict && !summary.needsStages &&
               summary.ambiguousLine == 0 && !nestingFault.exists() && summary.conflicts > 0;
    }
};

// Rewrites text (for path, from its first conflict at firstConflict) into
// sink by rules, and gives the nesting gate's verdict where every conflict
// was closed and split. decisions, when given, receives the decisions.
TextResolution resolveText(std::string_view path, std::string_view text, size_t firstConflict, LineRunSink& sink,
                           std::vector<ConflictDecision>* decisions, const ConflictRules& rules);

// The messages both give for a text left unmerged.
std::string describeAmbiguousConflict(const std::string& path, size_t line);
std::string describeUnterminatedConflict(const std::string& path);
std::string describeForeignConflict(const std::string& path, const ForeignConflict& foreign);

// The decided conflicts as the record keeps them (unterminated ones are
// not decisions).
std::vector<RecordedConflict> recordedConflicts(const std::vector<ConflictDecision>& decisions, const Policy& policy);

// For a file the nesting gate left: which conflicts to take the other way
// so that every conflict keeps one side, which keeps the nesting that both
// sides have ("PATH: keeping the incoming side at lines 120 and 245 keeps
// #if/#endif balanced"). Lines are those of the start markers in the file
// as left.
std::string balancingSuggestion(const std::string& path, const std::vector<ConflictDecision>& decisions,
                                const NestingFault& fault);
