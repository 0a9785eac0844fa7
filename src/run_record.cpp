// The run keeps no state of its own between runs: what it recorded, and what
// the driver recorded, is read back from the git directory each time.
#include "run_record.h"

#include <sys/stat.h>

#include "git.h"
#include "resolve_text.h"
#include "run_state.h"

std::string commitOfStop(const std::string& gitDir) {
    for (const char* head : {"REBASE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "MERGE_HEAD"}) {
        struct stat info;
        if (::stat((gitDir + "/" + head).c_str(), &info) != 0) continue;
        GitOutput shown = runGitOutput({"show", "-s", "--format=%H %s", head});
        if (!shown.result.ok()) return {};
        std::string line = shown.output.substr(0, shown.output.find('\n'));
        return line;
    }
    return {};
}

RunRecord openRunRecord(const std::string& gitDir) {
    RunRecord record;
    record.gitDir = gitDir;
    record.operation = currentOperation(gitDir);
    record.existing = readRecord(gitDir);
    record.driverRuns = driverRuns(record.existing, record.operation);
    record.commit = commitOfStop(gitDir);
    if (record.existing.operation == record.operation) {
        for (const RecordEntry& entry : record.existing.entries) {
            if (entry.writer == "run" && entry.outcome == "rewritten" &&
                entry.commit.substr(0, 7) == record.commit.substr(0, 7)) {
                record.rewrittenBefore.insert(entry.path);
            }
        }
    }
    return record;
}

namespace {

std::string withoutFinalNewline(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

}  // namespace

std::vector<RecordEntry> runEntries(const RunRecord& record, std::span<const PathState> paths,
                                    const std::vector<size_t>& which, const std::vector<std::string>& notes,
                                    const Policy& policy) {
    std::vector<RecordEntry> entries;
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
        entries.push_back(std::move(entry));
    }
    return entries;
}
