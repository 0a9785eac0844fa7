// The proof of decided files by the tree's own build: between resolving and
// staging, each decided file is configured (Kconfig) and compiled (its
// object, or for a header the objects that include it) as kbuild builds it,
// in the person's output directory and with the person's make variables.
// A file whose rules' choice does not build gets the other choices tried,
// fewest changed decisions first; the first that builds is taken. The only
// unit that runs make.
#pragma once

#include <string>
#include <vector>

#include "conflict.h"
#include "proof_journal.h"

// Where and how the build runs, checked before anything changes.
struct BuildSetup {
    std::string topDir;     // the work tree, absolute
    std::string outputDir;  // DIR, absolute: O= unless it is the work tree itself
    std::string gitDir;     // where the scratch copy of the configuration and the journal go
    // The person's configuration: DIR/.config, or KCONFIG_CONFIG's file as
    // kbuild reads it (from DIR where relative).
    std::string configPath;
    std::string shownDir;   // DIR as the person gave it, or "the work tree"
    std::string attempt;    // of the operation, as the record names it: the journal's
    // Files beside those to prove that hold a text a stopped proof left:
    // the journal lists them through the proof and after it.
    std::vector<JournaledPath> listedBeside;
    std::vector<std::string> makeVariables;  // "NAME=value", one argument each
    unsigned jobs = 1;
};

// dirAsGiven: --build=DIR, the path of resolveHeuristic.build (relative to
// the work tree), or "" for the default (KBUILD_OUTPUT, else the work tree
// when it holds a .config). jobs: the tool's -j, 0 for MAKEFLAGS' or the
// processors'. Returns "" with setup filled, or what is missing, in words
// for the person.
std::string prepareBuild(const std::string& dirAsGiven, unsigned jobs, const std::string& topDir,
                         const std::string& gitDir, BuildSetup& setup);

// Whether DIR holds an object kbuild built (a dependency file
// dir/.file.o.cmd): only then does DIR tell which objects its configuration
// builds, and which objects include a header.
bool holdsBuiltObject(const BuildSetup& setup);

// A file the rules decided, as the proof needs it.
struct FileToProve {
    std::string path;
    std::string conflictedText;  // as the merge left it in the work tree
    ConflictRules rules;         // as it was resolved (no stages: candidates need none)
    bool canRetake = true;       // false where only the stage versions could resolve it
    std::vector<ConflictDecision> decisions;  // the rules', with where each stands in the result
    std::string oursId, theirsId;              // the whole sides' blobs ("" none)
};

enum class BuildVerdict {
    Proven,     // the rules' choice configures and builds
    Retaken,    // another choice builds and is written
    Left,       // no choice builds: the conflicted text is back, unmerged
    Stands,     // the failure lies elsewhere: the rules' choice stands, the run ends with status 3
    Skipped,    // nothing this configuration builds proves it
};

struct FileProof {
    BuildVerdict verdict = BuildVerdict::Skipped;
    std::string firstError;  // the first error line of the rules' choice
    // Retaken: the choice taken, its decisions and the digest of what was written.
    std::vector<ConflictDecision> decisions;
    std::string writtenDigest;
    // One line per thing said ("PATH:LINE: took HEAD side (...)"), each ending with '\n'.
    std::string explanation;
    std::string suggestion;  // Left: "git checkout --ours -- PATH", where one side whole builds
    std::string skipReason;  // Skipped: why
};

struct BuildProof {
    std::vector<FileProof> files;  // one per file to prove, in order
    std::string failure;           // make could not be run, or a file could not be written back
    bool wasStopped = false;       // a stop request ended it: every file holds its conflicted text again
    size_t objectsProven = 0;
    std::string errorsElsewhere;   // named once, each line ending with '\n'
};

// Proves files; prints a line per phase and the count of objects proven.
// On every way out each file holds its chosen text, or its conflicted text
// (left, or stopped), and DIR's .config is as it was.
BuildProof proveByBuild(const BuildSetup& setup, const std::vector<FileToProve>& files);
