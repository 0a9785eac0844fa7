// The one resolution step: a conflicted text, with a choice per conflict
// (the rules', or sides given), rewritten and checked by the nesting gate in
// one pass into one outcome that says what was written and why. The
// post-stop run, the merge from the stages, the merge driver and every
// candidate weighed against the rules' choice all take this step, so that
// they decide alike; reading and writing files is theirs, not its.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conflict.h"
#include "decision_record.h"
#include "nesting.h"
#include "sha1.h"

struct TextToResolve {
    std::string_view path;  // what the policy and the nesting gate read
    std::string_view text;  // the whole conflicted text
    // Policy, marker size, stage texts and choices (rules.choices: empty, all
    // by the rules). Its observer is the step's own: leave it null.
    ConflictRules rules = {};
    // Where findFirstConflict put the first conflict at rules.markerSize, if
    // the caller looked already; otherwise it is looked for here.
    std::optional<size_t> firstConflict = std::nullopt;
    bool collectsDecisions = true;
    bool digestsResult = false;  // git's blob id of the bytes written, in resultDigest
};

// What a text came to, in the order the step tells them apart.
enum class TextVerdict {
    Resolved,       // every conflict decided, the gate passed: the sink holds the result
    NoConflict,     // no closed HEAD conflict and none open: the text is no conflicted text
    NeedsStages,    // only the stage versions can finish it: take the step again with them
    Foreign,        // a conflict with another label: leave the text as it is
    Ambiguous,      // a conflict that no single separator splits
    Unterminated,   // a HEAD conflict left open, passed through as read
    NestingBroken,  // taking sides broke what both sides nest
};

struct TextResolution {
    TextVerdict verdict = TextVerdict::NoConflict;
    RewriteSummary summary;
    NestingFault nestingFault;  // for NestingBroken
    size_t firstConflict = std::string_view::npos;  // as looked for
    // One per HEAD conflict in order, when collected: the side taken and why,
    // and where its lines stand in the result (outputLine, keptLines()).
    std::vector<ConflictDecision> decisions;
    std::string resultDigest;  // when asked for

    bool isResolved() const { return verdict == TextVerdict::Resolved; }
};

// Rewrites request.text into sink, by the rules and the choices given.
// The sink receives the whole text whatever the verdict; only a Resolved
// one is a result to keep (and an Unterminated one, which the post-stop run
// writes back with the open conflict as it was read).
TextResolution resolveText(const TextToResolve& request, LineRunSink& sink);

// The same, with the result's bytes exactly as a file holds them.
struct ResolvedText {
    TextResolution resolution;
    std::string bytes;
};
ResolvedText resolveTextToBytes(const TextToResolve& request);

// Why a text with this verdict is left unmerged: for Foreign, Ambiguous,
// Unterminated and NestingBroken the message every caller gives; "" for the
// others, which each caller words for its own case.
std::string describeLeftText(const std::string& path, const TextResolution& resolution);

// The messages given for a text left unmerged.
std::string describeAmbiguousConflict(const std::string& path, size_t line);
std::string describeUnterminatedConflict(const std::string& path);
std::string describeForeignConflict(const std::string& path, const ForeignConflict& foreign);

// The decided conflicts as the record keeps them (unterminated ones are
// not decisions).
std::vector<RecordedConflict> recordedConflicts(const std::vector<ConflictDecision>& decisions, const Policy& policy);

// For a file the nesting gate left: which conflicts to take the other way
// so that every conflict keeps one side, where taking that side throughout
// nests (none where neither does) ("PATH: keeping the incoming side at lines 120 and 245 keeps
// #if/#endif balanced"). Lines are those of the start markers in the file
// as left.
std::string balancingSuggestion(const std::string& path, const std::vector<ConflictDecision>& decisions,
                                const NestingFault& fault);

// git's id of a blob holding bytes, in hex: what a digest of a written
// result holds, so that the review can read the result back from git's
// object store where git stored those bytes (the driver's result always,
// the post-stop run's where no conversion stands between file and blob).
std::string contentDigest(std::string_view bytes);

// Passes runs on to another sink, and digests the text they make as a blob
// of size bytes. A blob's id starts with its size, so the size is told
// first (by a pass that only counts) rather than the text kept: a result
// may be as large as the file.
class DigestingSink final : public LineRunSink {
public:
    DigestingSink(LineRunSink& next, size_t size) : next_(next), digest_(Sha1::forBlob(size)) {}
    void appendRun(std::string_view run) override;
    std::string finish();  // once

private:
    LineRunSink& next_;
    Sha1 digest_;
    bool hasRun_ = false;
};

// Counts the bytes of the text that runs make.
class CountingSink final : public LineRunSink {
public:
    void appendRun(std::string_view run) override;
    size_t size() const { return size_; }

private:
    size_t size_ = 0;
    bool hasRun_ = false;
};

// Collects runs as the text a file would hold.
class StringLineSink final : public LineRunSink {
public:
    void appendRun(std::string_view run) override;
    std::string& text() { return text_; }

private:
    std::string text_;
    bool hasRun_ = false;
};

// Stands in for a result that is not kept.
struct DiscardingSink final : LineRunSink {
    void appendRun(std::string_view) override {}
};
