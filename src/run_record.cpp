// The run keeps no state of its own between runs: what it recorded, and what
// the driver recorded, is read back from the git directory each time.
#include "run_record.h"

#include "resolve_text.h"
#include "run_state.h"

// Gathers what a run needs to know about earlier work, and turns the run's outcomes into record
// entries. The RunRecord built here is the shared state: replaceDamagedRecord swaps its existing
// record for a readable one, and runEntries takes the commit and the rewritten paths from it, so
// it has to be opened first. A path counts as rewritten before only if the record belongs to the
// current attempt and a "run" entry says so for the same commit id, which is the recorded commit's
// text up to its first space.
RunRecord openRunRecord(const std::string& gitDir) {
    RunRecord record;
    record.gitDir = gitDir;
    record.state = readGitState(gitDir);
    record.existing = readRecord(gitDir);
    record.driverRuns = driverRuns(record.existing, record.state.attempt);
    record.commit = recordedCommit(record.state);
    if (record.existing.attempt == record.state.attempt) {
        const std::string commitId = record.commit.substr(0, record.commit.find(' '));
        for (const RecordEntry& entry : record.existing.entries) {
            if (entry.writer == "run" && entry.outcome == "rewritten" && commitIdOf(entry) == commitId) {
                record.rewrittenBefore.insert(entry.path);
            }
        }
    }
    return record;
}

// Returns the message about the damage, or "" when there is none. A dry run or a failed write
// leaves the record in memory as it was read.
std::string replaceDamagedRecord(RunRecord& record, bool isDryRun) {
    const Record& existing = record.existing;
    if (existing.damage.empty()) return {};
    // Entries survive only when a header was read and names the current attempt; otherwise the new
    // record starts empty.
    const bool isThisAttempt = existing.hasHeader && existing.attempt == record.state.attempt;
    const std::vector<RecordEntry> kept = isThisAttempt ? existing.entries : std::vector<RecordEntry>{};
    const std::string said = "The record of decisions cannot be read whole (" + existing.damage + "); ";
    const std::string what = kept.empty() ? std::string("a new one is started")
                                          : "a new one is started with the " + std::to_string(kept.size()) +
                                                (kept.size() == 1 ? " entry" : " entries") + " that could be read";
    if (isDryRun) return said + "a run without --dry-run replaces it";
    if (std::string failure = replaceRecord(record.gitDir, record.state.attempt, kept); !failure.empty()) {
        return said + "it cannot be replaced: " + failure;
    }
    // Follows the successful write, so memory matches the disk; with the damage now empty, a
    // second call returns at once.
    record.existing = Record{true, true, record.state.attempt, kept, {}};
    return said + what;
}

namespace {

// Drops one newline at most: "a\n\n" becomes "a\n", and an empty text stays empty.
std::string withoutFinalNewline(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

}  // namespace

std::vector<RecordEntry> runEntries(const RunRecord& record, std::span<const PathState> paths,
                                    const std::vector<size_t>& which, const std::vector<std::string>& notes,
                                    const Policy& policy) {
    std::vector<RecordEntry> entries;
    // Each index in which must be valid for both paths and notes; {0, 2} yields at most two
    // entries, in that order.
    for (size_t i : which) {
        const FileResolution& resolution = paths[i].resolution;
        const UnmergedPath& path = paths[i].path();
        RecordEntry entry;
        entry.writer = "run";
        entry.commit = record.commit;
        entry.path = path.path;
        entry.baseId = path.base.oid;
        entry.oursId = path.head.oid;
        entry.theirsId = path.wsl.oid;
        if (const WholeFileSettlement* settled = paths[i].settled(); settled != nullptr) {
            bool isKeptAsItIs = settled->action == WholeFileAction::KeepResolved ||
                                settled->action == WholeFileAction::KeepTextResolved;
            // An earlier run's "rewritten" entry already covers this path, so no "settled" entry
            // is added on top of it.
            if (isKeptAsItIs && record.rewrittenBefore.contains(path.path)) continue;
            entry.outcome = settled->succeeded && settled->leftoverMarkerLine == 0 ? "settled" : "left";
        } else if (resolution.outcome == FileOutcome::Rewritten) {
            entry.outcome = "rewritten";
            entry.conflicts = recordedConflicts(resolution.decisions, policy);
            entry.resultId = resolution.writtenDigest;
        } else if (resolution.outcome == FileOutcome::NotResolved && notes[i].empty()) {
            continue;  // a stop came first
        } else {
            entry.outcome = "left";
            if (resolution.outcome == FileOutcome::NestingBroken) {
                entry.suggestion = balancingSuggestion(path.path, resolution.decisions, resolution.nestingFault);
            }
        }
        if (entry.outcome != "rewritten") entry.note = withoutFinalNewline(notes[i]);
        entry.build = resolution.buildVerdict;
        entry.buildNote = withoutFinalNewline(resolution.buildNote);
        entries.push_back(std::move(entry));
    }
    return entries;
}
