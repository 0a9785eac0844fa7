// The review of what the rules dropped: the record of the attempt in
// progress, or of the last one, shown as a unified diff that git apply takes, whose hunks put the dropped
// side of each decided conflict back in place of the kept one, riskiest
// first, after a summary per rule and side and the paths left for review.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "decision_record.h"
#include "pathspec.h"

struct ReviewOptions {
    std::vector<std::string> paths;  // as given, relative to where the review runs
    Pathspec pathspec;               // what paths name, from the top of the work tree
    bool keepsListingOrder = false;  // --all: the order of the record, not of risk
    bool colours = false;
    // Recorded commit id -> its "1a2b3c4 subject" as git log --oneline shows
    // it, for the groups' headings; a commit not here is headed as recorded.
    std::map<std::string, std::string> commitTitles;
};

// What the review has of one decided file: the result the tool wrote, and
// the file as it stands, both in the form git stores.
struct ReviewedFile {
    bool hasResult = false;  // the result could be read back
    std::string result;
    // The result is the file's bytes converted (the post-stop run wrote it
    // with CRLF under core.autocrlf): the recorded lines end in CR where git
    // stores none.
    bool isRecordInCheckoutForm = false;
    bool isUnchanged = false;  // the file as it stands is that result
    bool exists = false;
    std::string current;  // where it changed: the file as it stands
};

// The files of the decided entries, one per entry, in their order.
using ReviewedFiles = std::function<std::vector<ReviewedFile>(const std::vector<const RecordEntry*>& entries)>;

// The review's text.
std::string formatReview(const Record& record, const ReviewOptions& options, const ReviewedFiles& filesOf);

// The lines the dropped side changed against the base that the result does
// not carry: lines it added that the kept side lacks, and base lines it
// removed that the kept side still holds; without a base, every dropped line
// the kept side lacks.
size_t linesAtRisk(const RecordedConflict& conflict);

// Runs --review in the current repository: prints the review (to git's
// pager when git runs it so) and returns the exit status: 0, or 1 where the
// record could not be read whole or the repository not found.
int runReview(const ReviewOptions& options);

// "Dropped 505 HEAD lines in 210 conflicts and 5,176 incoming lines in 354;
// review them with 'git resolve-heuristic --review'", or "" when nothing
// was dropped.
std::string droppedLinesPointer(const std::vector<RecordedConflict>& conflicts);
