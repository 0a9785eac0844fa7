// Reading objects streams git cat-file's output through a small parser, one
// object at a time, so that many large blobs never have to be held at once.
// Every git run here serves all the paths of its kind at once.
#include "stored_form.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "batches.h"
#include "log.h"
#include "scratch_dir.h"
#include "sha1.h"
#include "text.h"

namespace {

// Splits cat-file --batch output, "OID TYPE SIZE\n" CONTENT "\n" per object
// (or "NAME missing\n"), into whole objects as the pieces arrive. With
// --filters, git 2.39 gives the size of the stored object, not of the
// converted content it prints: each object is then followed by a request
// for a name no object has, a sentinel made unguessable for the run, whose
// "SENTINEL missing" line ends the content instead.
class BatchOutputParser {
public:
    BatchOutputParser(size_t expected, std::string sentinel, const std::function<void(size_t, std::string_view)>& onBlob,
                      const std::function<void(size_t)>* onMissing = nullptr)
        : expected_(expected), onBlob_(onBlob), onMissing_(onMissing) {
        if (!sentinel.empty()) terminator_ = "\n" + sentinel + " missing\n";
    }

    void feed(std::string_view piece) {
        while (!piece.empty() && failure_.empty()) {
            if (isReadingHeader_) {
                size_t newline = piece.find('\n');
                header_.append(piece.substr(0, newline));
                if (newline == std::string_view::npos) return;
                piece.remove_prefix(newline + 1);
                startObject();
                continue;
            }
            if (!terminator_.empty()) {
                // Only the new bytes, and the end of the old ones, can start it.
                size_t from = content_.size() >= terminator_.size() ? content_.size() - terminator_.size() + 1 : 0;
                content_.append(piece);
                piece = {};
                size_t end = content_.find(terminator_, from);
                if (end == std::string::npos) return;
                std::string rest = content_.substr(end + terminator_.size());
                content_.resize(end + 1);  // the content's own '\n' stays, as finishObject expects
                finishObject();
                feed(rest);
                return;
            }
            size_t taken = std::min(remaining_, piece.size());
            content_.append(piece.substr(0, taken));
            piece.remove_prefix(taken);
            remaining_ -= taken;
            if (remaining_ == 0) finishObject();
        }
    }

    std::string finish() const {
        if (!failure_.empty()) return failure_;
        if (delivered_ != expected_ || !isReadingHeader_) return "git cat-file ended early";
        return {};
    }

private:
    void startObject() {
        size_t lastSpace = header_.rfind(' ');
        bool isMissing = header_.ends_with(" missing") || header_.ends_with(" ambiguous");
        if (isMissing && onMissing_ != nullptr && delivered_ < expected_) {
            header_.clear();
            (*onMissing_)(delivered_++);
            return;
        }
        if (delivered_ == expected_ || isMissing || lastSpace == std::string::npos) {
            failure_ = "git cat-file cannot read " + header_;
            return;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long long size = std::strtoull(header_.c_str() + lastSpace + 1, &end, 10);
        if (errno != 0 || end == nullptr || *end != '\0') {
            failure_ = "unexpected git cat-file header " + header_;
            return;
        }
        header_.clear();
        content_.clear();
        content_.reserve(static_cast<size_t>(size) + 1);
        remaining_ = static_cast<size_t>(size) + 1;  // the content, then its '\n'
        isReadingHeader_ = false;
    }

    void finishObject() {
        content_.pop_back();  // the '\n' after the content
        onBlob_(delivered_++, content_);
        content_.clear();
        content_.shrink_to_fit();
        isReadingHeader_ = true;
    }

    size_t expected_;
    const std::function<void(size_t, std::string_view)>& onBlob_;
    const std::function<void(size_t)>* onMissing_;  // nullptr: a missing object fails the run
    std::string terminator_;  // empty: objects are delimited by their size
    std::string header_;
    std::string content_;
    size_t remaining_ = 0;  // bytes of the object still to come, its '\n' included
    bool isReadingHeader_ = true;
    size_t delivered_ = 0;
    std::string failure_;
};

GitResult runCatFile(const std::vector<std::string>& args, const std::string& input, size_t expected,
                     const std::string& sentinel, const std::vector<std::string>& environment,
                     const std::function<void(size_t, std::string_view)>& onBlob,
                     const std::function<void(size_t)>* onMissing = nullptr) {
    if (expected == 0) return {};
    BatchOutputParser parser(expected, sentinel, onBlob, onMissing);
    GitResult result =
        runGitStreaming({args, &input, environment, [&parser](std::string_view piece) { parser.feed(piece); }});
    if (!result.ok()) return result;
    if (std::string failure = parser.finish(); !failure.empty()) return {failure};
    return {};
}

// A name that no object, ref or file content has: ".." can be in no ref
// name, and 128 random bits in no file that git checks out.
std::string makeSentinel() {
    unsigned char random[16] = {};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    ssize_t got = -1;
    if (fd >= 0) {
        do {
            got = ::read(fd, random, sizeof random);
        } while (got < 0 && errno == EINTR);
        ::close(fd);
    }
    if (got != static_cast<ssize_t>(sizeof random)) {
        // No entropy device: the clock, the process and the address space.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix[2] = {static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32),
                           static_cast<uint64_t>(now.tv_sec) ^ reinterpret_cast<uintptr_t>(&now)};
        std::memcpy(random, mix, sizeof random);
    }
    std::string sentinel = "resolve_heuristic..";
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned char byte : random) {
        sentinel.push_back(hex[byte >> 4]);
        sentinel.push_back(hex[byte & 15]);
    }
    return sentinel;
}

// A temporary object directory inside the repository's own, which git uses
// for what it writes while still reading the real one: the objects written
// there go away with it.
class QuarantineObjects {
public:
    QuarantineObjects() = default;
    QuarantineObjects(const QuarantineObjects&) = delete;
    QuarantineObjects& operator=(const QuarantineObjects&) = delete;
    ~QuarantineObjects() {
        if (!path_.empty()) removeTree(AT_FDCWD, path_);
    }

    std::string create() {
        GitOutput objects = runGitOutput({"rev-parse", "--git-path", "objects"});
        if (!objects.result.ok()) return objects.result.failure;
        std::string dir = objects.output;
        if (dir.ends_with('\n')) dir.pop_back();
        if (!dir.starts_with('/')) {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr) return "getcwd: " + describeErrno(errno);
            dir = std::string(cwd) + "/" + dir;
        }
        std::string path;
        if (std::string failure = makeScratchDirectory(dir, "objects", path); !failure.empty()) return failure;
        path_ = path;
        std::string alternates = dir;
        if (const char* more = std::getenv("GIT_ALTERNATE_OBJECT_DIRECTORIES"); more != nullptr && *more != '\0') {
            alternates.append(":").append(more);
        }
        environment_ = {"GIT_OBJECT_DIRECTORY=" + path_, "GIT_ALTERNATE_OBJECT_DIRECTORIES=" + alternates};
        return {};
    }

    const std::vector<std::string>& environment() const { return environment_; }

private:
    std::string path_;
    std::vector<std::string> environment_;
};

}  // namespace

// hash-object -w (with the path's filters and encoding) into a quarantine,
// read back with cat-file from there.
GitResult readStoredForms(const std::vector<std::string>& paths,
                          const std::function<void(size_t, std::string_view)>& onContent) {
    if (paths.empty()) return {};
    QuarantineObjects quarantine;
    if (std::string failure = quarantine.create(); !failure.empty()) return {failure};
    std::vector<std::string> oids(paths.size());
    GitResult hashing;
    BatchRun run = [&](size_t first, size_t count) {
        std::string output;
        GitResult hashed = runGitStreaming({argsWithPaths({"hash-object", "-w"}, paths, first, count), nullptr,
                                            quarantine.environment(),
                                            [&output](std::string_view piece) { output.append(piece); }});
        if (!hashed.ok()) return hashed;
        if (output.ends_with('\n')) output.pop_back();
        std::vector<std::string_view> lines = output.empty() ? std::vector<std::string_view>() : splitLines(output);
        if (lines.size() != count) return GitResult{"git hash-object gave " + std::to_string(lines.size()) +
                                                    " object ids for " + std::to_string(count) + " paths"};
        for (size_t i = 0; i < count; ++i) oids[first + i] = lines[i];
        return GitResult{};
    };
    // One failure fails the check of all: nothing unchecked is staged.
    std::vector<bool> hashed = runInBatches(paths.size(), run, {.pathFailed = [&](size_t, const std::string& failure) {
                                                                    if (hashing.ok()) hashing.failure = failure;
                                                                }});
    if (!hashing.ok()) return hashing;
    if (std::count(hashed.begin(), hashed.end(), true) != static_cast<long>(paths.size())) {
        return {std::string(notStartedText)};
    }
    std::string input;
    for (const std::string& oid : oids) input += oid + "\n";
    return runCatFile({"cat-file", "--batch"}, input, oids.size(), {}, quarantine.environment(), onContent);
}

GitResult readBlobs(const std::vector<std::string>& oids,
                    const std::function<void(size_t index, std::string_view content)>& onBlob) {
    std::string input;
    for (const std::string& oid : oids) input += oid + "\n";
    return runCatFile({"cat-file", "--batch"}, input, oids.size(), {}, {}, onBlob);
}

GitResult readBlobsIfPresent(const std::vector<std::string>& oids,
                             const std::function<void(size_t index, std::string_view content)>& onBlob,
                             const std::function<void(size_t index)>& onMissing) {
    std::string input;
    for (const std::string& oid : oids) input += oid + "\n";
    return runCatFile({"cat-file", "--batch"}, input, oids.size(), {}, {}, onBlob, &onMissing);
}

GitResult compareWithCheckouts(const std::vector<CheckoutComparison>& comparisons, std::vector<bool>& isEqual) {
    isEqual.assign(comparisons.size(), false);
    // The others are read as checked out (--filters), each followed by the
    // sentinel; NUL-terminated, as a path may hold a newline.
    std::vector<size_t> asked;
    const std::string sentinel = makeSentinel();
    std::string input;
    for (size_t i = 0; i < comparisons.size(); ++i) {
        const CheckoutComparison& comparison = comparisons[i];
        // An id of another length is of another hash function (SHA-256).
        bool isComparable = comparison.stage->oid.size() == comparison.blobId->size();
        // The blob's own bytes are what the merge left too where git stores
        // them unchanged: a file checked out before core.autocrlf was set,
        // which the merge did not touch. Not so under a filter or encoding,
        // where the stored bytes are not the file's.
        if (isComparable && !comparison.hidesStoredText && *comparison.blobId == comparison.stage->oid) {
            isEqual[i] = true;
            continue;
        }
        if (isComparable && !comparison.mayConvert) continue;
        asked.push_back(i);
        for (const std::string* name : {&comparison.stage->oid, &sentinel}) {
            input += *name + " " + *comparison.path;
            input.push_back('\0');
        }
    }
    return runCatFile({"cat-file", "--batch", "--filters", "-z"}, input, asked.size(), sentinel, {},
                      [&](size_t index, std::string_view content) {
                          const CheckoutComparison& comparison = comparisons[asked[index]];
                          isEqual[asked[index]] = Sha1::gitBlobId(content) == *comparison.blobId;
                      });
}

std::vector<LeftoverMarkers> findLeftoverMarkers(const std::vector<StagingCandidate>& candidates) {
    std::vector<LeftoverMarkers> leftovers(candidates.size());
    // What each candidate holds that looks like a marker, in the form git stores.
    std::vector<std::vector<MarkerLikeLine>> markerLines(candidates.size());
    std::vector<std::string> storedPaths;
    std::vector<size_t> storedOwners;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].hidesStoredText) {
            storedPaths.push_back(candidates[i].path->path);
            storedOwners.push_back(i);
        } else {
            markerLines[i] = candidates[i].tree->markerLines;
        }
    }
    GitResult stored = readStoredForms(storedPaths, [&](size_t index, std::string_view content) {
        markerLines[storedOwners[index]] = findMarkerLikeLines(content);
    });
    if (!stored.ok()) {
        for (size_t owner : storedOwners) leftovers[owner].failure = stored.failure;
    }

    // The stages of the candidates that hold such a line, each object once.
    std::map<std::string, size_t> blobIndex;
    std::vector<std::string> oids;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (markerLines[i].empty() || !leftovers[i].failure.empty()) continue;
        for (const StageEntry* stage : {&candidates[i].path->base, &candidates[i].path->head, &candidates[i].path->wsl}) {
            if (stage->exists() && blobIndex.emplace(stage->oid, oids.size()).second) oids.push_back(stage->oid);
        }
    }
    // Only the stages' marker-like lines matter: a whole version is not kept.
    std::vector<std::string> stageMarkerText(oids.size());
    GitResult read = readBlobs(oids, [&](size_t index, std::string_view content) {
        for (const MarkerLikeLine& line : findMarkerLikeLines(content)) stageMarkerText[index] += line.text + "\n";
    });
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (markerLines[i].empty() || !leftovers[i].failure.empty()) continue;
        if (!read.ok()) {
            leftovers[i].failure = read.failure;
            continue;
        }
        std::vector<std::string_view> versions;
        for (const StageEntry* stage : {&candidates[i].path->base, &candidates[i].path->head, &candidates[i].path->wsl}) {
            if (stage->exists()) versions.push_back(stageMarkerText[blobIndex[stage->oid]]);
        }
        if (const MarkerLikeLine* foreign = firstForeignMarkerLine(markerLines[i], versions)) {
            leftovers[i].line = foreign->line;
        }
    }
    return leftovers;
}

std::string describeLeftoverMarkers(const std::string& path, size_t line) {
    return quotedPath(path) + ":" + std::to_string(line) + ": conflict markers are still in the file; left unmerged for review";
}
