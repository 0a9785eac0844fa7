// git merge-file reads files, not objects (git 2.39 has no --object-id), so
// the three versions pass through a scratch directory; the file's own
// conversions do not apply to them, as they do not to a driver's.
#include "remerge.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <fcntl.h>
#include <unistd.h>

#include "git.h"
#include "log.h"
#include "replace_file.h"
#include "resolve_text.h"
#include "scratch_dir.h"
#include "stored_form.h"
#include "tree_path.h"

namespace {

// Returns an empty string on success, otherwise the step that failed. O_EXCL turns a name that
// already exists into an error, so each name can be written once per scratch directory. Empty
// content skips the loop and leaves an empty file, which is what an addition needs for its base.
std::string writeScratchFile(const std::string& path, std::string_view content) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return "create " + path + ": " + describeErrno(errno);
    std::string failure;
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failure = "write " + path + ": " + describeErrno(errno);
            break;
        }
        // write may take fewer bytes than it was given; the rest goes round the loop again.
        content.remove_prefix(static_cast<size_t>(written));
    }
    // The close stands first in the condition so that it runs even after a failed write, whose
    // message is then the one kept.
    if (::close(fd) != 0 && failure.empty() && errno != EINTR) failure = "close " + path + ": " + describeErrno(errno);
    return failure;
}

struct Merged {
    std::string text;  // git merge-file's text in the first style asked for
    std::vector<std::string> otherStyles;  // ... and in each other style, in order
    std::string base;            // empty where there is none
    std::string head, incoming;  // the two versions, for look-alike separators and the final newline
    std::string failure;
};

// styles: the merge.conflictStyle values to merge in ("" for the one configured).
// favour: "--ours" or "--theirs" for the side -X chose, or "".
Merged mergeStages(const UnmergedPath& path, size_t markerSize, const std::string& gitDir,
                   const std::vector<std::string>& styles = {""}, std::string_view favour = {}) {
    Merged merged;
    std::vector<std::string> oids;
    for (const StageEntry* stage : {&path.base, &path.head, &path.wsl}) {
        if (stage->exists()) oids.push_back(stage->oid);
    }
    std::vector<std::string> texts(oids.size());
    GitResult read = readBlobs(oids, [&](size_t i, std::string_view content) { texts[i] = content; });
    if (!read.ok()) {
        merged.failure = "cannot read its versions: " + read.failure;
        return merged;
    }
    size_t next = 0;
    merged.base = path.base.exists() ? texts[next++] : std::string();  // an addition merges against nothing
    merged.head = texts[next++];
    merged.incoming = texts[next++];

    std::string dir;
    if (std::string failure = makeScratchDirectory(gitDir, "remerge", dir); !failure.empty()) {
        merged.failure = failure;
        return merged;
    }
    std::string failure = writeScratchFile(dir + "/base", merged.base);
    if (failure.empty()) failure = writeScratchFile(dir + "/ours", merged.head);
    if (failure.empty()) failure = writeScratchFile(dir + "/theirs", merged.incoming);
    for (size_t i = 0; failure.empty() && i < styles.size(); ++i) {
        std::vector<std::string> args = {"merge-file", "-p", "--marker-size=" + std::to_string(markerSize), "-L", "HEAD",
                                         "-L", "base", "-L", "incoming", dir + "/ours", dir + "/base", dir + "/theirs"};
        if (!favour.empty()) args.insert(args.begin() + 1, std::string(favour));
        if (!styles[i].empty()) args.insert(args.begin(), {"-c", "merge.conflictStyle=" + styles[i]});
        GitOutput run = runGitOutput(args);
        // merge-file exits with the number of conflicts, up to 127; above, it failed.
        if (run.result.exitStatus < 0 || run.result.exitStatus > 127) {
            failure = "git merge-file failed: " + run.result.failure;
        } else if (i == 0) {
            merged.text = std::move(run.output);
        } else {
            merged.otherStyles.push_back(std::move(run.output));
        }
    }
    removeTree(AT_FDCWD, dir);
    merged.failure = failure;
    return merged;
}


// The versions merged, for the rewriting and the nesting gate.
StageTexts stageTextsOf(const UnmergedPath& path, const Merged& merged) {
    StageTexts stages{merged.head, merged.incoming};
    if (path.base.exists()) stages.base = merged.base;
    return stages;
}

// Whether file holds no conflict git wrote, though it matches no merge of
// its versions: a resolution, by a person or by rerere. git opens every
// conflict it writes with a start marker of the size in force, so a file
// without one holds none; and a file whose marker-like lines are exactly
// those of one of its versions, in their order, holds none of git's either.
bool isResolution(std::string_view file, size_t markerSize, const Merged& versions) {
    if (findFirstConflict(file, markerSize) == std::string_view::npos) return true;
    const std::vector<std::string_view> lines = markerLikeSequence(file);
    for (const std::string* version : {&versions.base, &versions.head, &versions.incoming}) {
        if (markerLikeSequence(*version) == lines) return true;
    }
    return false;
}

// Logs why the file is left unmerged, and says so in resolution.
FileResolution leftWith(FileResolution resolution, const std::string& why) {
    logLine(why);
    resolution.problem = why;
    return resolution;
}

}  // namespace

std::vector<uint64_t> versionMarkerSizes(const std::vector<UnmergedPath>& paths, std::string& failure) {
    std::vector<uint64_t> sizes(paths.size(), 0);
    std::map<std::string, uint64_t> byObject;
    std::vector<std::string> oids;
    for (const UnmergedPath& path : paths) {
        for (const StageEntry* stage : {&path.base, &path.head, &path.wsl}) {
            // emplace reports true only for an object id not seen before, so a blob shared by
            // several stages or paths is read once.
            if (stage->isRegularFile() && byObject.emplace(stage->oid, 0).second) oids.push_back(stage->oid);
        }
    }
    GitResult read = readBlobs(oids, [&](size_t i, std::string_view content) {
        // Binary content keeps the 0 it was entered with and so adds no marker size to its path.
        if (!looksBinary(content)) byObject[oids[i]] = markerRunSizes(content);
    });
    if (!read.ok()) {
        failure = read.failure;
        // The sizes are still all 0 here, which also means that no version holds any; callers have
        // to look at failure to tell the two apart.
        return sizes;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        for (const StageEntry* stage : {&paths[i].base, &paths[i].head, &paths[i].wsl}) {
            // The sizes are combined bit by bit, so one found in a single version counts for the
            // whole path: 0b01 from base and 0b10 from head give 0b11.
            if (stage->isRegularFile()) sizes[i] |= byObject[stage->oid];
        }
    }
    return sizes;
}

FileResolution resolveBesideMarkerLikeContent(const UnmergedPath& path, const PathAttributes& attributes,
                                              const Policy& policy, const std::string& gitDir,
                                              const ResolveOptions& options, uint64_t sizes) {
    // Read as a file without markers first: what settling needs, if it comes to that.
    ConflictRules asText{.policy = &policy, .markerSize = 0};
    FileResolution plain = resolveFile(path, asText, 0, options);
    if (plain.outcome != FileOutcome::NoMarkers || !path.head.isRegularFile() || !path.wsl.isRegularFile()) return plain;

    FileResolution resolution;
    resolution.outcome = FileOutcome::LeftWithReason;
    auto leave = [&resolution](const std::string& why) { return leftWith(std::move(resolution), why); };
    const std::string cannotTell = quotedPath(path.path) + ": its versions hold lines like conflict markers, and ";
    if (attributes.hidesStoredText) {
        return leave(cannotTell + "its stored form is not what the work tree holds; left unmerged for review");
    }
    std::string file;
    if (int err = readTreeFile(path.path, file); err != 0) {
        return leave(cannotTell + "it cannot be read again: " + describeErrno(err) + "; left unmerged for review");
    }
    const size_t markerSize = freeMarkerSize(sizes, attributes.markerSize);
    // The merge may have been made in another style than the configured one
    // (git -c merge.conflictStyle=...): the file's own style is the one whose
    // markers stand where the file's do.
    Merged merged = mergeStages(path, markerSize, gitDir, {"", "merge", "diff3", "zdiff3"});
    if (!merged.failure.empty()) return leave(cannotTell + merged.failure + "; left unmerged for review");
    for (std::string& other : merged.otherStyles) {
        if (alignsWithMarkers(file, attributes.markerSize, merged.text, markerSize)) break;
        merged.text = std::move(other);
    }
    if (!alignsWithMarkers(file, attributes.markerSize, merged.text, markerSize)) {
        // Still HEAD's version (a checkout, or never conflicted), or resolved:
        // settle it whole.
        if (alignsWithMarkers(file, attributes.markerSize, merged.head, markerSize)) return plain;
        if (isResolution(file, attributes.markerSize, merged)) return plain;
        return leave(cannotTell + "git's conflicts in it cannot be told from them; left unmerged for review");
    }

    const StageTexts stages = stageTextsOf(path, merged);
    TextToResolve request{.path = path.path, .text = merged.text,
                          .rules = {.policy = &policy, .markerSize = markerSize, .stages = &stages},
                          .digestsResult = true};
    request.firstConflict = findFirstConflict(merged.text, markerSize);
    if (*request.firstConflict == std::string::npos) return plain;  // no conflict of git's: the lines are all content
    FileReplacement replacement;
    DiscardingSink discard;
    LineRunSink* sink = &discard;
    TreeDirectory dir;
    if (options.writesFiles) {
        if (int err = dir.openParentOf(path.path); err != 0) return leave("Error writing " + quotedPath(path.path) + ": " + describeErrno(err));
        if (std::string failure = replacement.open(dir, path.path); !failure.empty()) {
            return leave("Error writing " + quotedPath(path.path) + ": " + failure);
        }
        sink = &replacement;
    }
    TextResolution text = resolveText(request, *sink);
    resolution.decisions = std::move(text.decisions);
    if (!text.isResolved()) {
        // The file stays exactly as it is, for a person.
        std::string why = text.verdict == TextVerdict::Foreign ? std::string() : describeLeftText(path.path, text);
        if (why.empty()) why = cannotTell + "its conflicts cannot be resolved; left unmerged for review";
        resolution.nestingFault = text.nestingFault;
        if (text.nestingFault.exists()) resolution.outcome = FileOutcome::NestingBroken;
        return leave(why);
    }
    if (options.writesFiles) {
        std::string failure = options.listsResult ? options.listsResult(path.path, text.resultDigest) : std::string();
        if (failure.empty()) failure = replacement.commit();
        if (!failure.empty()) return leave("Error writing " + quotedPath(path.path) + ": " + failure);
    }
    resolution.outcome = FileOutcome::Rewritten;
    resolution.writtenDigest = std::move(text.resultDigest);
    return resolution;
}

FileResolution resolveFromStages(const UnmergedPath& path, const PathAttributes& attributes, const Policy& policy,
                                 const std::string& gitDir, const ResolveOptions& options,
                                 const OperationOptions& strategy) {
    FileResolution resolution;
    resolution.outcome = FileOutcome::LeftWithReason;
    auto leave = [&resolution](const std::string& why) { return leftWith(std::move(resolution), why); };
    const std::string didNotRun = quotedPath(path.path) + ": the merge driver did not run on it (";
    // A filter's or an encoding's file cannot be written from what git stores.
    if (attributes.hidesStoredText) {
        return leave(didNotRun + "its stored form is not what the work tree holds); left unmerged for review");
    }
    // The side -X chose is git merge-file's to take, as git would have.
    const StrategyVerdict::Side favoured = strategy.unknown.empty() ? strategy.verdict.favoured : StrategyVerdict::Side::None;
    Merged merged = mergeStages(path, attributes.markerSize, gitDir, {""},
                                favoured == StrategyVerdict::Side::Ours     ? "--ours"
                                : favoured == StrategyVerdict::Side::Theirs ? "--theirs"
                                                                            : "");
    if (!merged.failure.empty()) return leave(didNotRun + merged.failure + "); left unmerged for review");
    if (favoured != StrategyVerdict::Side::None) {
        const bool isTheirs = favoured == StrategyVerdict::Side::Theirs;
        resolution.optionNote = quotedPath(path.path) + ": merged again from its stages, as the merge driver did not "
                                "run on it: git took " + policy.sideName(isTheirs) + "'s side of every conflict (-X " +
                                (isTheirs ? "theirs" : "ours") + ")";
    }
    // No rule decides against an option the person gave, nor where the
    // options cannot be told: git's conflicts are left, for a person.
    std::string notByRule = !strategy.unknown.empty() ? strategy.unknown
                            : !strategy.verdict.unhonoured.empty()
                                ? "git merge-file cannot honour -X " + strategy.verdict.unhonoured
                                : std::string();
    if (!notByRule.empty() && findFirstConflict(merged.text, attributes.markerSize) != std::string::npos) {
        std::string why = didNotRun + notByRule + "); left unmerged for review";
        if (options.writesFiles) {
            if (std::string failure = replaceFileWhole(path.path, merged.text); !failure.empty()) {
                return leave(why + "; and its conflicts could not be written: " + failure);
            }
        }
        return leave(why);
    }

    const StageTexts stages = stageTextsOf(path, merged);
    const TextToResolve request{.path = path.path, .text = merged.text,
                                .rules = {.policy = &policy, .markerSize = attributes.markerSize, .stages = &stages},
                                .digestsResult = true};
    FileReplacement replacement;
    DiscardingSink discard;
    LineRunSink* sink = &discard;
    TreeDirectory dir;
    if (options.writesFiles) {
        if (int err = dir.openParentOf(path.path); err != 0) {
            return leave(didNotRun + "open: " + describeErrno(err) + "); left unmerged for review");
        }
        if (std::string failure = replacement.open(dir, path.path); !failure.empty()) {
            return leave(didNotRun + failure + "); left unmerged for review");
        }
        sink = &replacement;
    }
    TextResolution text = resolveText(request, *sink);
    resolution.decisions = std::move(text.decisions);
    // Text that git merged without a conflict is the result as it is.
    if (text.isResolved() || (text.firstConflict == std::string::npos && text.verdict == TextVerdict::NoConflict)) {
        if (options.writesFiles) {
            std::string failure = options.listsResult ? options.listsResult(path.path, text.resultDigest) : std::string();
            if (failure.empty()) failure = replacement.commit();
            if (!failure.empty()) return leave(didNotRun + failure + "); left unmerged for review");
        }
        resolution.outcome = FileOutcome::Rewritten;
        resolution.writtenDigest = std::move(text.resultDigest);
        if (options.keepsConflictedText && text.firstConflict != std::string::npos) {
            resolution.conflictedText = merged.text;
            resolution.markerSize = attributes.markerSize;
        }
        return resolution;
    }
    // Left as the driver leaves it: git's conflicted text, for a person.
    std::string why = describeLeftText(path.path, text);
    if (why.empty()) why = didNotRun + "its conflicts could not be read); left unmerged for review";
    resolution.nestingFault = text.nestingFault;
    resolution.outcome = text.nestingFault.exists() ? FileOutcome::NestingBroken : FileOutcome::LeftWithReason;
    if (options.writesFiles) {
        if (std::string failure = replaceFileWhole(path.path, merged.text); !failure.empty()) {
            return leave(why + "; and its conflicts could not be written: " + failure);
        }
    }
    logLine(why);
    resolution.problem = why;
    return resolution;
}
