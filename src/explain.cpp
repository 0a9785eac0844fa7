// Wording of the explanation. A conflict line names the side taken, why,
// and what the other side lost; a whole-file line names what was done to
// the file and why, or why it was left unmerged.
#include "explain.h"

#include <algorithm>

#include "conflict.h"
#include "log.h"
#include "resolve_text.h"
#include "stored_form.h"

namespace {

// Running totals behind the summary line. explainPaths starts one at zero on each call,
// explainConflict and explainWholeFile add to it as they word their lines, and the summary is
// formatted from it after the last path. The downstream, upstream and build counters count
// conflicts, the others count paths, so one rewritten file with three decided conflicts adds 1 to
// filesRewritten and 3 across the conflict counters.
struct Tally {
    size_t filesRewritten = 0;
    size_t downstreamByCriticalPath = 0;
    size_t downstreamByKeyword = 0;
    size_t toUpstream = 0;
    size_t takenByTheBuild = 0;  // against the rules: theirs does not build
    size_t settledWhole = 0;
    size_t removed = 0;
    size_t leftForReview = 0;
};

// Forms the plural by adding "s" for any number but 1, zero included: "1 file", "0 files". A noun
// with an irregular plural would come out wrong, so pass only regular ones.
std::string count(size_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// An empty prefix from the policy is read as no critical path matching; otherwise the matching
// prefix itself is quoted, so the reader sees which setting decided.
std::string policyReason(const Policy& policy, const std::string& path) {
    std::string_view prefix = policy.criticalPrefixOf(path);
    return prefix.empty() ? "not a critical path" : "critical path " + quoted(std::string(prefix));
}

// Words one conflict as "PATH:LINE: ..." and adds it to the counter of the rule that decided it.
// decision.because holds the matched prefix or keyword, depending on the kind.
std::string explainConflict(const Policy& policy, const std::string& path, const ConflictDecision& decision,
                            Tally& tally) {
    std::string line = quotedPath(path) + ":" + std::to_string(decision.outputLine) + ": ";
    const std::string downstream = policy.downstreamName();
    switch (decision.kind) {
        case ConflictDecision::Kind::CriticalPath:
            ++tally.downstreamByCriticalPath;
            line += "took " + downstream + " side (critical path " + quoted(decision.because) + ")";
            break;
        case ConflictDecision::Kind::Keyword:
            ++tally.downstreamByKeyword;
            line += "took " + downstream + " side (keyword " + quoted(decision.because) + ")";
            break;
        case ConflictDecision::Kind::NoKeyword:
            ++tally.toUpstream;
            line += "took " + policy.upstreamName() + " side (no keyword in the " + downstream + " side)";
            break;
        // Returns early because no side was taken: there is no dropped-lines ending and no
        // conflict counter to raise. explainPaths counts the file itself by its outcome.
        case ConflictDecision::Kind::Unterminated:
            return line + "unterminated conflict kept as it was; file left unmerged\n";
    }
    // The lines dropped belong to the side not taken, hence the negation: with takesWsl true and
    // droppedLines 3, the ending names sideName(false) and "3 ... lines".
    return line + ", dropped " + count(decision.droppedLines, policy.sideName(!decision.takesWsl) + " line") + "\n";
}

// Words the line for a path settled as a whole. Problems are told first, and only a settlement
// that succeeded reaches the winner, the reason and the action. Each call raises one counter at
// most, either settledWhole, removed or leftForReview.
std::string explainWholeFile(const Policy& policy, const UnmergedPath& entry, const WholeFileSettlement& settled,
                             Tally& tally) {
    const std::string path = quotedPath(entry.path);
    if (settled.leftoverMarkerLine != 0) {
        ++tally.leftForReview;
        return describeLeftoverMarkers(entry.path, settled.leftoverMarkerLine) + "\n";
    }
    if (!settled.succeeded) {
        ++tally.leftForReview;
        return path + ": left unmerged: could not settle it: " + settled.failure + "\n";
    }
    // The side -X chose, where it chose one, is told as that, not as a rule.
    const bool isWslWinner =
        settled.chosenBy.empty() ? policy.wslWins(policy.isCriticalPath(entry.path)) : settled.choosesIncoming;
    // The reason must come from the same source as the winner above: the option's own text when
    // chosenBy is set, else the policy's critical path rule. Mixing the two could justify one side
    // with the other's reason.
    std::string why = settled.chosenBy.empty() ? policyReason(policy, entry.path) : settled.chosenBy;
    std::string winner = policy.sideName(isWslWinner);
    switch (settled.action) {
        case WholeFileAction::KeepResolved:
            ++tally.settledWhole;
            return path + ": kept as it is: resolved already (it differs from what the merge left)\n";
        case WholeFileAction::KeepTextResolved:
            ++tally.settledWhole;
            return path + ": kept as it is: resolved already (git merged it as text, and no conflict is left)\n";
        case WholeFileAction::KeepWinner: {
            ++tally.settledWhole;
            // A modify/delete: that the losing side deleted the file is what
            // a reader must know, not only which version stands.
            const StageEntry& loser = isWslWinner ? entry.head : entry.wsl;
            // Only a file that existed in the base can have been deleted by the loser. Without a
            // base stage the loser simply never had it, and the text stays empty. With a base, a
            // winner's stage and no loser's stage, the line gains "; LOSER deleted it".
            std::string deleted = entry.base.exists() && !loser.exists()
                                      ? "; " + policy.sideName(!isWslWinner) + " deleted it"
                                      : std::string();
            return path + ": kept: it holds " + winner + "'s version already" + deleted + " (" + why + ")\n";
        }
        // The side named here is the one whose stage exists, not the winner by rule, since a file
        // added by one side is kept whichever side the rules favour.
        case WholeFileAction::KeepAdded: {
            ++tally.settledWhole;
            bool isWsl = entry.wsl.exists();
            return path + ": kept: " + policy.sideName(isWsl) + " added it and " + policy.sideName(!isWsl) +
                   " never had it (" + why + ")\n";
        }
        case WholeFileAction::TakeHead:
            ++tally.settledWhole;
            return path + ": taken whole from HEAD (" + why + ")\n";
        case WholeFileAction::TakeWsl:
            ++tally.settledWhole;
            return path + ": taken whole from " + policy.incomingName() + " (" + why + ")\n";
        case WholeFileAction::Remove:
            ++tally.removed;
            return path + ": removed: " + winner + " deleted it (" + why + ")\n";
        // The path was already gone from the work tree, so no side is named as having deleted it;
        // it still counts as removed, not as settled whole.
        case WholeFileAction::StageRemoval:
            ++tally.removed;
            return path + ": removed since the merge: the removal is staged\n";
        case WholeFileAction::Remerge:
            break;  // explained with the file's own resolution, once merged again
    }
    // Reached for Remerge: the empty text adds no line and no counter has moved, so the path is
    // not told twice.
    return {};
}

}  // namespace

// Gives perPath exactly one slot per path, at the same index, so a caller can match text to path;
// a slot stays empty when there is nothing to tell. The summary is built only after the loop, when
// the tally is complete.
Explanation explainPaths(std::span<const PathState> paths, const Policy& policy) {
    Explanation explanation;
    explanation.perPath.resize(paths.size());
    Tally tally;
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string& text = explanation.perPath[i];
        const UnmergedPath& entry = paths[i].path();
        const std::string path = quotedPath(entry.path);
        const FileResolution& resolution = paths[i].resolution;
        // A kind conflict overrides whatever the resolution says. The continue keeps the path from
        // also being worded and counted by its outcome below.
        if (const KindConflict& kinds = paths[i].kindConflict; kinds.exists()) {
            ++tally.leftForReview;
            text += kinds.isSubmodule ? path + ": left unmerged: a submodule's commit is yours to choose\n"
                                      : path + ": left unmerged: the sides hold a " + kinds.headKind + " and a " +
                                            kinds.wslKind + " at " + quotedPath(kinds.at) + "\n";
            continue;
        }
        switch (resolution.outcome) {
            // Both outcomes list their decisions, because a file with an unterminated conflict may
            // hold others that were decided. Those still count in the conflict totals, though the
            // file itself counts as left for review.
            case FileOutcome::Rewritten:
            case FileOutcome::Unterminated:
                for (const ConflictDecision& decision : resolution.decisions) {
                    // A side the build took against the rules is told by its note.
                    if (decision.isGiven && decision.takesWsl != decision.rulesTakeWsl) {
                        // Counted apart from the rule counters, so that no conflict is counted
                        // twice. A given side that agrees with the rules does not come here and
                        // gets the ordinary line with the rule's reason.
                        ++tally.takenByTheBuild;
                        continue;
                    }
                    text += explainConflict(policy, entry.path, decision, tally);
                }
                if (!resolution.optionNote.empty()) text += resolution.optionNote + "\n";
                // Appended as it stands, so the note must bring its own line ending, unlike
                // optionNote, which gets one here.
                text += resolution.buildNote;  // what the build said of it
                if (resolution.outcome == FileOutcome::Rewritten) {
                    ++tally.filesRewritten;
                } else {
                    ++tally.leftForReview;
                }
                break;
            case FileOutcome::WriteFailed:
                ++tally.leftForReview;
                text += path + ": left unmerged: could not write it: " + resolution.problem + "\n";
                break;
            case FileOutcome::Unreadable:
                ++tally.leftForReview;
                text += path + ": left unmerged: cannot read it: " + resolution.problem + "\n";
                break;
            case FileOutcome::NestingBroken:
                ++tally.leftForReview;
                text += describeNestingBreak(path, resolution.nestingFault) + "\n";
                break;
            case FileOutcome::Ambiguous:
                ++tally.leftForReview;
                text += describeAmbiguousConflict(entry.path, resolution.ambiguousLine) + "\n";
                break;
            // The problem text is the whole line, with no path put before it, so whoever sets this
            // outcome must name the path in it.
            case FileOutcome::LeftWithReason:
                ++tally.leftForReview;
                text += resolution.problem + "\n";
                break;
            case FileOutcome::NotRegular:
                ++tally.leftForReview;
                text += path + ": left unmerged: not a regular file\n";
                break;
            case FileOutcome::Foreign:
                ++tally.leftForReview;
                text += describeForeignConflict(entry.path, resolution.foreign) + "\n";
                break;
            case FileOutcome::NeedsStages:
                // Its versions could not be read (a stopped run ends before this).
                ++tally.leftForReview;
                text += path + ": left unmerged: cannot read its versions: " + resolution.problem + "\n";
                break;
            // Adds neither text nor count, so such a path shows up nowhere in the explanation, not
            // even among those left for review.
            case FileOutcome::NotResolved:
                break;
            case FileOutcome::NoMarkers:
            case FileOutcome::Link:
            case FileOutcome::Missing:
                // A null settlement means nothing was decided for the path as a whole; it then
                // gets no line and enters no total.
                if (const WholeFileSettlement* settled = paths[i].settled(); settled != nullptr) {
                    text += explainWholeFile(policy, entry, *settled, tally);
                }
                break;
        }
    }
    const std::string downstream = policy.downstreamName();
    // The build clause appears only when it is not zero, while the other totals are always
    // printed. With one file rewritten, two conflicts won by keyword and nothing else, it begins
    // "1 file rewritten; conflicts: 0 to DOWNSTREAM by critical path, 2 to DOWNSTREAM by keyword,
    // 0 to UPSTREAM; 0 files settled whole".
    explanation.summary = count(tally.filesRewritten, "file") + " rewritten; conflicts: " +
            std::to_string(tally.downstreamByCriticalPath) + " to " + downstream + " by critical path, " +
            std::to_string(tally.downstreamByKeyword) + " to " + downstream + " by keyword, " +
            std::to_string(tally.toUpstream) + " to " + policy.upstreamName() +
            (tally.takenByTheBuild == 0 ? "" : ", " + std::to_string(tally.takenByTheBuild) + " to the side that builds") +
            "; " +
            count(tally.settledWhole, "file") + " settled whole, " +
            std::to_string(tally.removed) + " removed, " + std::to_string(tally.leftForReview) +
            " left for review\n";
    return explanation;
}

// Joins the slots in path order without separators, which works because each text ends its own
// lines. With no paths the result is the summary alone, all zeros.
std::string explainDecisions(std::span<const PathState> paths, const Policy& policy) {
    Explanation explanation = explainPaths(paths, policy);
    std::string text;
    for (const std::string& lines : explanation.perPath) text += lines;
    return text + explanation.summary;
}
