// The gate counts the result as it is written, so that a text is read once
// unless its result breaks the nesting.
#include "resolve_text.h"

#include "log.h"

namespace {

// The first matching test decides, so the order is the rule. A foreign label wins even over a
// result that still needs the stages, and an ambiguous conflict outranks an unterminated one. A
// text with no conflict and an open one is Unterminated, not NoConflict. The nesting fault counts
// last, except that awaitsVersions asks for the stages early.
TextVerdict verdictOf(const RewriteSummary& summary, bool isFinal, const NestingFault& fault) {
    if (summary.foreign.line != 0) return TextVerdict::Foreign;
    if (!isFinal || fault.awaitsVersions) return TextVerdict::NeedsStages;
    if (summary.ambiguousLine != 0) return TextVerdict::Ambiguous;
    if (summary.conflicts == 0 && !summary.hasUnterminatedConflict) return TextVerdict::NoConflict;
    if (summary.hasUnterminatedConflict) return TextVerdict::Unterminated;
    if (fault.exists()) return TextVerdict::NestingBroken;
    return TextVerdict::Resolved;
}

}  // namespace

// Streams the rewritten text into sink while it is still being judged, so sink may hold a whole
// result by the time the verdict turns out to be Foreign or NestingBroken. The caller must look at
// the verdict before keeping what was written, as resolveFile does by committing its replacement
// only afterwards.
TextResolution resolveText(const TextToResolve& request, LineRunSink& sink) {
    const std::string_view path = request.path, text = request.text;
    TextResolution resolution;
    // A position handed in must have been found at request.rules.markerSize; resolveFile changes
    // the two together when it falls back to the other marker size.
    resolution.firstConflict = request.firstConflict ? *request.firstConflict
                                                     : findFirstConflict(text, request.rules.markerSize);
    TakingSidesCheck nesting(nestingSyntaxOf(path));
    ConflictRules checked = request.rules;
    checked.observer = &nesting;
    std::vector<ConflictDecision>* decisions = request.collectsDecisions ? &resolution.decisions : nullptr;
    std::optional<DigestingSink> digesting;
    // A git blob id hashes the content's length ahead of its bytes, so the length must be known
    // before the first run is digested. A first rewrite only counts; the second one writes.
    if (request.digestsResult) {
        CountingSink counting;
        ConflictRules unobserved = request.rules;
        // Without this, a caller's observer would be told of every conflict in the counting pass
        // as well. Decisions are withheld there for the same reason, or they would be listed
        // twice.
        unobserved.observer = nullptr;
        rewriteConflictText(path, text, resolution.firstConflict, counting, nullptr, unobserved);
        digesting.emplace(sink, counting.size());
    }
    // The gate counts the result on its way out.
    LineRunSink& out = nesting.countingInto(digesting ? static_cast<LineRunSink&>(*digesting) : sink);
    resolution.summary = rewriteConflictText(path, text, resolution.firstConflict, out, decisions, checked);
    if (digesting) resolution.resultDigest = digesting->finish();
    const RewriteSummary& summary = resolution.summary;
    // A result that the stage versions must still finish gets its verdict then.
    const bool isFinal = !summary.needsStages && (!summary.endsInConflict || request.rules.stages != nullptr);
    // For the other outcomes the fault keeps its default value, and verdictOf settles them before
    // it asks whether a fault exists.
    if (isFinal && summary.foreign.line == 0 && !summary.hasUnterminatedConflict && summary.ambiguousLine == 0) {
        resolution.nestingFault = nesting.verdict(path, text, resolution.firstConflict, request.rules);
    }
    resolution.verdict = verdictOf(summary, isFinal, resolution.nestingFault);
    return resolution;
}

// The bytes are returned whatever the verdict, so callers must check resolution.verdict before
// using them.
ResolvedText resolveTextToBytes(const TextToResolve& request) {
    StringLineSink sink;
    sink.text().reserve(request.text.size());
    ResolvedText resolved;
    resolved.resolution = resolveText(request, sink);
    resolved.bytes = std::move(sink.text());
    return resolved;
}

std::string describeLeftText(const std::string& path, const TextResolution& resolution) {
    switch (resolution.verdict) {
        case TextVerdict::Foreign:
            return describeForeignConflict(path, resolution.summary.foreign);
        case TextVerdict::Ambiguous:
            return describeAmbiguousConflict(path, resolution.summary.ambiguousLine);
        case TextVerdict::Unterminated:
            return describeUnterminatedConflict(path);
        case TextVerdict::NestingBroken:
            return describeNestingBreak(quotedPath(path), resolution.nestingFault);
        case TextVerdict::Resolved:
        case TextVerdict::NoConflict:
        case TextVerdict::NeedsStages:
            break;
    }
    return {};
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

// Unterminated decisions are skipped because no side was dropped for them, so the result can be
// shorter than decisions.
std::vector<RecordedConflict> recordedConflicts(const std::vector<ConflictDecision>& decisions, const Policy& policy) {
    std::vector<RecordedConflict> recorded;
    for (const ConflictDecision& decision : decisions) {
        if (decision.kind == ConflictDecision::Kind::Unterminated) continue;
        RecordedConflict conflict;
        conflict.line = decision.outputLine;
        conflict.fileLine = decision.inputLine;
        // "build" is recorded only where a given choice differs from the rules' own; a given
        // choice that agrees with them keeps the name of the rule that matched.
        conflict.rule = decision.isGiven && decision.takesWsl != decision.rulesTakeWsl ? "build"
                        : decision.kind == ConflictDecision::Kind::CriticalPath ? "critical"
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
        conflict.keptLacksFinalNewline = decision.takesWsl ? decision.wslLacksFinalNewline : decision.headLacksFinalNewline;
        conflict.droppedLacksFinalNewline = decision.takesWsl ? decision.headLacksFinalNewline : decision.wslLacksFinalNewline;
        recorded.push_back(std::move(conflict));
    }
    return recorded;
}

// Each conflict is filed under the side it would have to change to: one that now takes HEAD goes
// into toIncoming. With conflicts at 10 and 40 on HEAD and 70 on incoming, toIncoming is {10, 40}
// and toHead is {70}.
std::string balancingSuggestion(const std::string& path, const std::vector<ConflictDecision>& decisions,
                                const NestingFault& fault) {
    std::vector<size_t> toIncoming, toHead;
    for (const ConflictDecision& decision : decisions) {
        if (decision.kind == ConflictDecision::Kind::Unterminated) continue;
        (decision.takesWsl ? toHead : toIncoming).push_back(decision.inputLine);
    }
    // Only a side that nests when taken throughout balances the file; of
    // two, fewer conflicts to change is the smaller step.
    if (!fault.headSideNests && !fault.wslSideNests) return {};
    // When both sides nest, the shorter list wins and a tie goes to incoming. With two lines in
    // toIncoming and one in toHead, 2 <= 1 fails and HEAD is suggested for that one line.
    const bool keepsIncoming = !fault.headSideNests || (fault.wslSideNests && toIncoming.size() <= toHead.size());
    const std::vector<size_t>& lines = keepsIncoming ? toIncoming : toHead;
    // Every conflict already takes that side, so there is no change to suggest.
    if (lines.empty()) return {};
    std::string listed;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Three lines read "10, 40 and 70", two read "10 and 40".
        if (i > 0) listed += i + 1 == lines.size() ? " and " : ", ";
        listed += std::to_string(lines[i]);
    }
    const std::string side = keepsIncoming ? "incoming" : "HEAD";
    return quotedPath(path) + ": keeping the " + side + " side at line" + (lines.size() == 1 ? " " : "s ") + listed +
           " keeps " + fault.kind + " balanced";
}

std::string contentDigest(std::string_view bytes) { return Sha1::gitBlobId(bytes); }

// The newline goes between runs, never after the last, and next_ receives the run without it. The
// separator rule must stay the same as in CountingSink, or the counted length would not match the
// digested bytes.
void DigestingSink::appendRun(std::string_view run) {
    if (hasRun_) digest_.add("\n");
    hasRun_ = true;
    digest_.add(run);
    next_.appendRun(run);
}

std::string DigestingSink::finish() { return Sha1::hex(digest_.finish()); }

void CountingSink::appendRun(std::string_view run) {
    // hasRun_ still describes the runs before this one here. Runs of 3 bytes and 1 byte give 3 +
    // 0, then 1 + 1, 5 in all.
    size_ += run.size() + (hasRun_ ? 1 : 0);
    hasRun_ = true;
}

void StringLineSink::appendRun(std::string_view run) {
    // The test is on hasRun_, not on whether text_ is empty, so an empty first run still counts as
    // a line: "" followed by "a" gives "\na".
    if (hasRun_) text_.push_back('\n');
    hasRun_ = true;
    text_.append(run);
}
