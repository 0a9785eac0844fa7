// kbuild is driven through its own targets only: "syncconfig" (or
// "olddefconfig", see configureTarget) on a copy of the person's
// configuration (KCONFIG_CONFIG names it; kbuild writes the copy, its
// ".old" beside it, and its own programs and generated files into DIR), and
// single-object targets "dir/file.o" for the objects. Which objects the
// configuration builds is read from DIR's dependency files
// (dir/.file.o.cmd), which kbuild writes for every object it built there;
// they also say which objects include a header and the command each was
// compiled by, which compiles a failing source's other choices apart while
// make goes on. A candidate a round compiles is written into the work tree,
// since kbuild compiles the sources there; the journal in the git directory
// lists it first, so that a run killed meanwhile never leaves the next one
// a choice that looks resolved.
#include "build_proof.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ctime>
#include <ftw.h>
#include <functional>
#include <limits>
#include <mutex>
#include <condition_variable>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "interrupt.h"
#include "log.h"
#include "process.h"
#include "proof_journal.h"
#include "replace_file.h"
#include "resolve_text.h"
#include "scratch_dir.h"
#include "stored_form.h"
#include "text.h"
#include "text_compile.h"
#include "tree_path.h"
#include "worker_pool.h"

namespace {

// The make variables kbuild assigns itself, or reads from its command line
// only: found in the environment, they are passed as assignments.
constexpr std::string_view passedVariables[] = {
    "ARCH",    "SUBARCH",  "CROSS_COMPILE", "LLVM",     "LLVM_IAS", "CC",      "HOSTCC", "HOSTCXX",
    "LD",      "AR",       "NM",            "OBJCOPY",  "OBJDUMP",  "STRIP",   "KCFLAGS", "KCPPFLAGS",
    "KAFLAGS", "KRUSTFLAGS", "HOSTCFLAGS",  "HOSTLDFLAGS", "W",      "KBUILD_BUILD_TIMESTAMP",
};

// Writes bytes to path (outside the work tree: the scratch copy) with its
// modification time set to mtime, so that kbuild compares it as it would
// the person's own.
std::string writeCopy(const std::string& path, std::string_view bytes, const struct timespec& mtime) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return "open " + path + ": " + describeErrno(errno);
    if (std::string failure = writeAll(fd, bytes); !failure.empty()) {
        ::close(fd);
        return "write " + path + ": " + failure;
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    int err = ::futimens(fd, times) != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) err = errno;
    return err == 0 ? std::string() : "write " + path + ": " + describeErrno(err);
}

bool isExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string_view baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isKconfig(std::string_view path) { return baseName(path).starts_with("Kconfig"); }
bool isCompiled(std::string_view path) { return path.ends_with(".c") || path.ends_with(".S"); }
bool isHeader(std::string_view path) { return path.ends_with(".h"); }
bool isMakeFile(std::string_view path) {
    std::string_view name = baseName(path);
    return name == "Makefile" || name == "Kbuild" || name.ends_with(".mk");
}

// One object DIR built in path's directory ("dir/file.o"), from its
// dependency files; "" when there is none.
std::string objectInDirectoryOf(const BuildSetup& setup, std::string_view path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
    DIR* stream = ::opendir((setup.outputDir + "/" + dir).c_str());
    if (stream == nullptr) return {};
    std::string found;
    while (const dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name.size() > 7 && name.starts_with(".") && name.ends_with(".o.cmd")) {
            found = dir + std::string(name.substr(1, name.size() - 5));
            break;
        }
    }
    ::closedir(stream);
    return found;
}

// "dir/file.o" for "dir/file.c".
std::string objectOf(std::string_view source) {
    return std::string(source.substr(0, source.rfind('.'))) + ".o";
}

// DIR/dir/.file.o.cmd for the target dir/file.o.
std::string commandFileOf(const BuildSetup& setup, std::string_view target) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string_view::npos ? std::string() : std::string(target.substr(0, slash + 1));
    return setup.outputDir + "/" + dir + "." + std::string(baseName(target)) + ".cmd";
}

// Whether a dependency file names path: as a word, or after a '/' (an
// absolute or $(srctree)/ prefix).
bool mentions(std::string_view text, std::string_view path) {
    for (size_t at = text.find(path); at != std::string_view::npos; at = text.find(path, at + 1)) {
        char before = at == 0 ? ' ' : text[at - 1];
        size_t end = at + path.size();
        char after = end == text.size() ? ' ' : text[end];
        bool startsWord = before == ' ' || before == '\t' || before == '/' || before == '\n' || before == '=';
        bool endsWord = after == ' ' || after == '\t' || after == '\n' || after == '\\' || after == ')' || after == ':';
        if (startsWord && endsWord) return true;
    }
    return false;
}

// One object of DIR whose dependency file names header; "" when none.
thread_local std::string_view wantedHeader;
thread_local std::string foundCommandFile;
int findIncluder(const char* path, const struct stat*, int type, struct FTW* where) {
    if (type != FTW_F) return 0;
    std::string_view name = path + where->base;
    if (!name.starts_with(".") || !name.ends_with(".o.cmd")) return 0;
    std::string text;
    if (readStateFile(path, text) == 0 && mentions(text, wantedHeader)) {
        foundCommandFile = path;
        return 1;
    }
    return 0;
}
std::string objectIncluding(const BuildSetup& setup, const std::string& header) {
    wantedHeader = header;
    foundCommandFile.clear();
    if (::nftw(setup.outputDir.c_str(), findIncluder, 16, FTW_PHYS) != 1) return {};
    std::string_view file = foundCommandFile;
    file.remove_prefix(setup.outputDir.size() + 1);
    size_t slash = file.rfind('/');
    std::string dir = slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
    std::string_view name = baseName(file);  // ".file.o.cmd"
    return dir + std::string(name.substr(1, name.size() - 5));
}

// A compiler's, make's or Kconfig's error line: "FILE:LINE[:COL]: error: ...",
// "FILE:LINE: *** ...".
struct ErrorLine {
    std::string text;
    std::string file;  // as written
    size_t line = 0;
    std::string message;  // what follows the place, for telling two errors apart
    bool exists() const { return !text.empty(); }
};

std::optional<ErrorLine> parseErrorLine(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || line.starts_with("make")) return std::nullopt;
    size_t digits = colon + 1;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == colon + 1 || digits >= line.size() || line[digits] != ':') return std::nullopt;
    std::string_view rest = line.substr(digits + 1);
    // A column, then the kind.
    size_t column = 0;
    while (column < rest.size() && rest[column] >= '0' && rest[column] <= '9') ++column;
    if (column > 0 && column < rest.size() && rest[column] == ':') rest.remove_prefix(column + 1);
    std::string_view kind = rest;
    while (kind.starts_with(' ')) kind.remove_prefix(1);
    // GNU as says "FILE:LINE: Error: ...".
    bool isError = kind.starts_with("error") || kind.starts_with("fatal error") || kind.starts_with("***") ||
                   kind.starts_with("Error:");
    // Kconfig's parser words some errors without the word ("syntax error",
    // "can't open file"); only its warnings say so.
    if (!isError && (!isKconfig(line.substr(0, colon)) || kind.starts_with("warning"))) return std::nullopt;
    ErrorLine error;
    error.text = std::string(line);
    error.file = std::string(line.substr(0, colon));
    error.line = std::strtoul(std::string(line.substr(colon + 1, digits - colon - 1)).c_str(), nullptr, 10);
    error.message = std::string(kind);
    return error;
}

// "make[2]: *** [scripts/Makefile.build:244: drivers/x.o] Error 1": the target.
std::string failedTarget(std::string_view line) {
    size_t stars = line.find("*** [");
    if (stars == std::string_view::npos) return {};
    std::string_view inside = line.substr(stars + 5);
    size_t close = inside.find("] Error");
    if (close == std::string_view::npos) return {};
    inside = inside.substr(0, close);
    size_t separator = inside.rfind(": ");
    return std::string(separator == std::string_view::npos ? inside : inside.substr(separator + 2));
}

// "make[1]: *** No rule to make target 'drivers/x.o'.  Stop.": the target.
std::string targetWithoutRule(std::string_view line) {
    size_t at = line.find("No rule to make target '");
    if (at == std::string_view::npos) return {};
    std::string_view rest = line.substr(at + 24);
    return std::string(rest.substr(0, rest.find('\'')));
}

struct MakeRun {
    ProcessResult result;
    std::map<std::string, ErrorLine> firstErrorOf;  // per failed target
    std::set<std::string> failed, withoutRule;
    ErrorLine firstError;  // of the whole run
};

// Output kept of one make run: far more than the first errors need.
constexpr size_t keptOutputBytes = 16 << 20;

// A program's output handler that keeps into output, up to keptOutputBytes.
auto keptInto(std::string& output) {
    return [&output](std::string_view piece) {
        if (output.size() < keptOutputBytes) output.append(piece.substr(0, keptOutputBytes - output.size()));
    };
}

// Hands on each whole line of the pieces a program's output comes in.
class LinesOf {
public:
    template <typename OnLine>
    void feed(std::string_view piece, OnLine&& onLine) {
        partial_.append(piece);
        size_t start = 0, end;
        while ((end = partial_.find('\n', start)) != std::string::npos) {
            onLine(std::string_view(partial_).substr(start, end - start));
            start = end + 1;
        }
        partial_.erase(0, start);
    }

private:
    std::string partial_;
};

// Told of each target make reports failed, with its first error, as make goes on.
using FailureWatch = std::function<void(const std::string& target, const ErrorLine& error)>;

// notRemade: targets make may rightly leave as they are (an object that
// proves a make file, which it does not depend on).
MakeRun runMake(const BuildSetup& setup, const std::string& configCopy, const std::vector<std::string>& targets,
                const std::set<std::string>& notRemade = {}, const FailureWatch& onFailure = {}) {
    std::vector<std::string> args;
    if (setup.outputDir != setup.topDir) args.push_back("O=" + setup.outputDir);
    args.push_back("KCONFIG_CONFIG=" + configCopy);
    args.push_back("-k");
    args.push_back("-j" + std::to_string(setup.jobs));
    // Each target's output together, so that its errors come before make's line naming it.
    args.push_back("--output-sync=target");
    args.insert(args.end(), setup.makeVariables.begin(), setup.makeVariables.end());
    args.insert(args.end(), targets.begin(), targets.end());
    std::string errors;
    auto keep = keptInto(errors);
    const std::string top = setup.topDir + "/";
    // With the output synced, a failed target's errors come on make's
    // standard error just before make's line naming it.
    LinesOf errorLines;
    std::optional<ErrorLine> pendingError;
    auto watchErrors = [&](std::string_view piece) {
        keep(piece);
        if (!onFailure) return;
        errorLines.feed(piece, [&](std::string_view line) {
            if (line.starts_with(top)) line.remove_prefix(top.size());
            if (std::optional<ErrorLine> error = parseErrorLine(line)) {
                if (!pendingError) pendingError = std::move(error);
            } else if (std::string target = failedTarget(line); !target.empty()) {
                if (pendingError) onFailure(target, *pendingError);
                pendingError.reset();
            }
        });
    };
    // On a terminal, a count of the objects done as make reports them
    // ("  CC      drivers/x.o"): with the output synced, a target's lines
    // come once it is done.
    const bool showsProgress = targets.size() > 1 && ::isatty(STDOUT_FILENO) == 1;
    std::set<std::string_view> pendingTargets(targets.begin(), targets.end());
    LinesOf outputLines;
    size_t done = 0;
    auto watch = [&](std::string_view piece) {
        keep(piece);
        if (!showsProgress) return;
        outputLines.feed(piece, [&](std::string_view line) {
            size_t start = line.find_last_of(" \t");
            std::string_view word = start == std::string_view::npos ? line : line.substr(start + 1);
            for (auto target = pendingTargets.begin(); target != pendingTargets.end(); ++target) {
                // Compared in two parts: "/" + target builds a string that
                // GCC 12's release build warns about (-Wrestrict).
                bool endsWithTarget = word.ends_with(*target) && word.size() > target->size() &&
                                      word[word.size() - target->size() - 1] == '/';
                if (word == *target || endsWithTarget) {
                    pendingTargets.erase(target);
                    ++done;
                    printOut("\rBuild: " + std::to_string(done) + "/" + std::to_string(targets.size()) + " objects");
                    break;
                }
            }
        });
    };
    struct timespec started{};
    ::clock_gettime(CLOCK_REALTIME, &started);
    MakeRun run;
    run.result = runProcess({.program = "make",
                             .args = args,
                             .input = nullptr,
                             .environment = {},
                             .onOutput = watch,
                             .onErrors = watchErrors,
                             .endsOnStop = true,
                             .sharesTerminal = false,
                             .isAbandoned = {}});
    if (showsProgress && done > 0) printOut("\n");
    std::vector<ErrorLine> pending;
    // kbuild names the sources of an output directory outside the tree by
    // their absolute paths: they are said as the tree's.
    forEachLine(errors, [&](std::string_view line) {
        if (line.starts_with(top)) line.remove_prefix(top.size());
        if (std::optional<ErrorLine> error = parseErrorLine(line)) {
            if (!run.firstError.exists()) run.firstError = *error;
            pending.push_back(std::move(*error));
            return;
        }
        if (std::string target = targetWithoutRule(line); !target.empty()) {
            run.withoutRule.insert(target);
            return;
        }
        std::string target = failedTarget(line);
        if (target.empty()) return;
        run.failed.insert(target);
        if (!pending.empty() && !run.firstErrorOf.contains(target)) run.firstErrorOf[target] = pending.front();
        if (!run.firstErrorOf.contains(target)) run.firstErrorOf[target] = ErrorLine{std::string(line), {}, 0, std::string(line)};
        pending.clear();
    });
    if (!run.result.ok() && !run.firstError.exists()) {
        std::string text = errors.empty() ? "make: " + run.result.failure : std::string(splitLines(errors).front());
        run.firstError = ErrorLine{text, {}, 0, text};
    }
    // A run that failed where make names none of the targets (a make file
    // of a directory kbuild descends into, one it cannot read) built those
    // it did not make afresh no more than the failed ones.
    if (!run.result.ok() && !run.result.wasStopped) {
        for (const std::string& target : targets) {
            if (run.failed.contains(target) || run.withoutRule.contains(target) || notRemade.contains(target)) continue;
            struct stat info;
            bool isFresh = ::stat((setup.outputDir + "/" + target).c_str(), &info) == 0 &&
                           (info.st_mtim.tv_sec > started.tv_sec ||
                            (info.st_mtim.tv_sec == started.tv_sec && info.st_mtim.tv_nsec >= started.tv_nsec));
            if (isFresh) continue;
            run.failed.insert(target);
            run.firstErrorOf.emplace(target, run.firstError);
        }
    }
    return run;
}

// The command kbuild last ran for target in DIR, as its dependency file
// saves it ("savedcmd_T := CMD", "cmd_T := CMD" before Linux 6.3), in make's
// escapes ("$$" for "$", "$(pound)" for "#"): asSaved, as fixdep takes it
// back, and the shell's command. false where there is none.
bool savedCommandOf(const BuildSetup& setup, const std::string& target, std::string& asSaved, std::string& command) {
    std::string text;
    if (readStateFile(commandFileOf(setup, target), text) != 0) return false;
    bool found = false;
    forEachLine(text, [&](std::string_view line) {
        for (std::string_view prefix : {"savedcmd_", "cmd_"}) {
            if (found || !line.starts_with(prefix) || !line.substr(prefix.size()).starts_with(target)) continue;
            std::string_view rest = line.substr(prefix.size() + target.size());
            if (!rest.starts_with(" := ")) continue;
            asSaved = std::string(rest.substr(4));
            found = true;
        }
    });
    if (!found || asSaved.find(" -o " + target + " ") == std::string::npos) return false;
    command.clear();
    for (size_t i = 0; i < asSaved.size(); ++i) {
        if (asSaved.compare(i, 2, "$$") == 0) {
            command += '$';
            ++i;
        } else if (asSaved.compare(i, 8, "$(pound)") == 0) {
            command += '#';
            i += 7;
        } else {
            command += asSaved[i];
        }
    }
    return true;
}

// An object compiled by its saved command, without kbuild's start.
struct SavedCommand {
    std::string target, asSaved, command;
};

// Runs each command as kbuild runs it (sh, "set -e", in DIR, its locale), jobs at a time,
// and judges each as runMake does: a failed target with its first error.
// As kbuild's rule does, a failure removes the object and fixdep writes
// the dependency file of one that builds.
// kbuild's top Makefile unexports LC_ALL and sets the collation and the
// numbers to C: the compiler's words (its quotes) are then as make's run
// gives them, and an error is told from another as there.
constexpr std::string_view asKbuildRuns =
    "cd \"$1\" || exit; unset LC_ALL; LC_COLLATE=C; LC_NUMERIC=C; export LC_COLLATE LC_NUMERIC; set -e; ";

MakeRun runSavedCommands(const BuildSetup& setup, const std::vector<SavedCommand>& commands) {
    std::vector<std::string> outputs(commands.size());
    std::vector<ProcessResult> results(commands.size());
    std::vector<char> ran(commands.size(), false);  // char: each thread writes its own
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; !isStopRequested() && (i = next.fetch_add(1)) < commands.size();) {
            ran[i] = true;
            std::string& output = outputs[i];
            auto keep = keptInto(output);
            results[i] = runProcess({.program = "sh",
                                     .args = {"-c", std::string(asKbuildRuns) + commands[i].command, "sh", setup.outputDir},
                                     .input = nullptr,
                                     .environment = {},
                                     .onOutput = keep,
                                     .onErrors = keep,
                                     .endsOnStop = true,
                                     .sharesTerminal = false,
                                     .isAbandoned = {}});
        }
    };
    runWorkers(size_t{setup.jobs}, commands.size(), worker);

    MakeRun run;
    const std::string top = setup.topDir + "/";
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string& target = commands[i].target;
        const std::string object = setup.outputDir + "/" + target;
        std::string depFile = commandFileOf(setup, target);
        depFile.replace(depFile.size() - 4, 4, ".d");
        if (results[i].wasStopped || !ran[i]) {
            run.result.wasStopped = true;
            run.result.failure = ran[i] ? results[i].failure : std::string(notStartedText);
            continue;
        }
        if (!results[i].ok()) {
            ::unlink(object.c_str());
            ::unlink(depFile.c_str());
            run.failed.insert(target);
            std::optional<ErrorLine> first;
            forEachLine(outputs[i], [&](std::string_view line) {
                if (line.starts_with(top)) line.remove_prefix(top.size());
                if (!first) first = parseErrorLine(line);
            });
            if (!first) {
                std::string text = outputs[i].empty() ? "sh: " + results[i].failure : std::string(splitLines(outputs[i]).front());
                first = ErrorLine{text, {}, 0, text};
            }
            if (!run.firstError.exists()) run.firstError = *first;
            run.firstErrorOf[target] = *first;
            if (run.result.ok()) run.result.failure = results[i].failure;
            continue;
        }
        // Built: its dependency file names what it was built from now.
        std::string fixdep = setup.outputDir + "/scripts/basic/fixdep";
        struct stat info;
        if (::stat(depFile.c_str(), &info) != 0 || !isExecutableFile(fixdep)) continue;
        std::string dependencies;
        ProcessResult fixed = runProcess({.program = "sh",
                                          .args = {"-c", "cd \"$1\" && exec scripts/basic/fixdep \"$2\" \"$3\" \"$4\"",
                                                   "sh", setup.outputDir, depFile, target, commands[i].asSaved},
                                          .input = nullptr,
                                          .environment = {},
                                          .onOutput = [&](std::string_view piece) { dependencies.append(piece); },
                                          .onErrors = {},
                                          .endsOnStop = true,
                                          .sharesTerminal = false,
                                          .isAbandoned = {}});
        // kbuild's own file, in the mode kbuild's shell gave it (the
        // tool's state files are the person's alone).
        const std::string commandFile = commandFileOf(setup, target);
        struct stat before;
        if (fixed.ok() && !dependencies.empty() && ::stat(commandFile.c_str(), &before) == 0 &&
            replaceStateFile(commandFile, dependencies).empty()) {
            ::chmod(commandFile.c_str(), before.st_mode & 07777);  // failing, it stays its owner's, as kbuild still reads it
        }
        ::unlink(depFile.c_str());
    }
    return run;
}

std::string normalized(std::string_view path);

// What compiling a text apart said of it.
struct Compiled {
    enum class Verdict {
        Unknown,   // not compiled, or no error line to tell
        Fails,     // the compiler's first error in error
        Compiles,  // the compiler took it; programs run on the object after it may not
        Builds,    // the compiler's run is all kbuild's rule does, and it took it
    };
    Verdict verdict = Verdict::Unknown;
    ErrorLine error;
};

// Other texts of decided sources, compiled apart on threads of their own
// while make goes on with the rest (see text_compile.h): a file's compiles
// begin as make reports its object failed, and go in each file's own order,
// the earliest first across files, so that a file's later texts are not
// compiled once an earlier one compiled. The cores make leaves idle as its
// last objects compile do this work.
class ScratchCompiles {
public:
    // Per text of a file, what compiling it said.
    using Verdicts = std::vector<Compiled>;
    // The text at index; nullopt where there is none to compile.
    using TextOf = std::function<std::optional<std::string>(size_t index)>;

    ScratchCompiles(const BuildSetup& setup, std::string scratch) : setup_(setup), scratch_(std::move(scratch)) {}
    ScratchCompiles(const ScratchCompiles&) = delete;
    ScratchCompiles& operator=(const ScratchCompiles&) = delete;
    ~ScratchCompiles() { finish(); }

    // A file's texts to compile: its `choices` candidates, then HEAD's side
    // whole and the incoming side whole, which are compiled only while no
    // candidate compiled. rulesError: the error the candidates were made for.
    void add(size_t file, const std::string& path, TextCompile compile, const ErrorLine& rulesError, size_t choices,
             TextOf textOf) {
        std::lock_guard lock(mutex_);
        if (isFinished_ || entries_.contains(file)) return;
        Entry& entry = entries_[file];
        entry.path = path;
        size_t slash = path.rfind('/');
        entry.directory = setup_.topDir + (slash == std::string::npos ? std::string() : "/" + path.substr(0, slash));
        size_t dot = path.rfind('.');
        entry.extension = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
        entry.compile = std::move(compile);
        entry.rulesError = rulesError;
        entry.choices = choices;
        entry.verdicts.resize(choices + 2);
        entry.textOf = std::move(textOf);
        // One thread per job, begun as the first file comes.
        while (threads_.size() < std::max(1U, setup_.jobs)) {
            try {
                threads_.emplace_back([this] { work(); });
                ++running_;
            } catch (const std::system_error&) {
                break;
            }
        }
        ready_.notify_all();
    }

    // No file is added after this; the compiles under way and those still
    // to make go on.
    void stopAdding() {
        {
            std::lock_guard lock(mutex_);
            isFinished_ = true;
        }
        ready_.notify_all();
    }

    // Whether every text of file that will be compiled was (true for a file never added).
    bool isDone(size_t file) {
        std::lock_guard lock(mutex_);
        return isDoneLocked(file);
    }

    // Waits until one of files' compiles are all done (at once where one's
    // are, or none is left to make).
    void waitForAny(const std::vector<size_t>& files) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] {
            return running_ == 0 || std::any_of(files.begin(), files.end(), [&](size_t file) { return isDoneLocked(file); });
        });
    }

    // Waits for file's compiles; then its verdicts and the error they were
    // made for, taken out. nullopt for a file never added, or on a stop.
    std::optional<std::pair<ErrorLine, Verdicts>> take(size_t file) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return isDoneLocked(file) || running_ == 0; });
        auto found = entries_.find(file);
        if (found == entries_.end() || !isDoneLocked(file)) return std::nullopt;
        return std::pair{found->second.rulesError, std::move(found->second.verdicts)};
    }

    // The proof writes path (an absolute path in the work tree) from now
    // on: a compile that read it, or that cannot tell what it read, says
    // nothing, since it may have read a text the proof was trying.
    void written(const std::string& path) {
        std::lock_guard lock(mutex_);
        written_.insert(normalized(path));
    }

    // Waits for every compile still to make; afterwards nothing is added.
    // Returns the verdicts per file not taken, with the error they were made for.
    std::map<size_t, std::pair<ErrorLine, Verdicts>> finish() {
        stopAdding();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        std::map<size_t, std::pair<ErrorLine, Verdicts>> verdicts;
        for (auto& [file, entry] : entries_) verdicts[file] = {entry.rulesError, std::move(entry.verdicts)};
        entries_.clear();
        return verdicts;
    }

private:
    struct Entry {
        std::string path, directory, extension;
        TextCompile compile;
        ErrorLine rulesError;
        size_t choices = 0;
        Verdicts verdicts;
        TextOf textOf;
        size_t next = 0;
        size_t inFlight = 0;    // texts being compiled
        bool compiled = false;  // a candidate compiled: no later text is needed
        // The earliest candidate that compiled: a later text's compile under
        // way is ended, its cores wanted elsewhere.
        std::atomic<size_t> firstCompiled{std::numeric_limits<size_t>::max()};
    };

    bool isDoneLocked(size_t file) const {
        auto found = entries_.find(file);
        if (found == entries_.end()) return true;
        const Entry& entry = found->second;
        return entry.inFlight == 0 && (entry.compiled || entry.next >= entry.verdicts.size());
    }

    // The next text to compile, the earliest across files; nullopt when none is left.
    std::optional<std::pair<size_t, size_t>> claim() {
        std::optional<std::pair<size_t, size_t>> best;
        for (auto& [file, entry] : entries_) {
            if (entry.compiled || entry.next >= entry.verdicts.size()) continue;
            if (!best || entry.next < best->second) best = std::pair{file, entry.next};
        }
        if (best) ++entries_[best->first].next;
        return best;
    }

    void work() {
        for (;;) {
            std::pair<size_t, size_t> task;
            Entry* entry;
            {
                std::unique_lock lock(mutex_);
                std::optional<std::pair<size_t, size_t>> claimed;
                ready_.wait(lock, [&] { return isStopRequested() || (claimed = claim()) || isFinished_; });
                if (!claimed) {
                    --running_;
                    done_.notify_all();
                    return;
                }
                task = *claimed;
                entry = &entries_[task.first];
                ++entry->inFlight;
            }
            // Entries stay where they are: a map's elements do not move.
            Compiled compiled = compile(*entry, task.second);
            std::lock_guard lock(mutex_);
            if (compiled.verdict != Compiled::Verdict::Fails && compiled.verdict != Compiled::Verdict::Unknown &&
                task.second < entry->choices) {
                entry->compiled = true;
                if (task.second < entry->firstCompiled) entry->firstCompiled = task.second;
            }
            entry->verdicts[task.second] = std::move(compiled);
            --entry->inFlight;
            done_.notify_all();
        }
    }

    Compiled compile(Entry& entry, size_t index) {
        std::optional<std::string> text = entry.textOf(index);
        if (!text || isStopRequested()) return {};
        const std::string name = scratch_ + "/text-" + std::to_string(counter_.fetch_add(1));
        const std::string textFile = name + entry.extension, depFile = name + ".d", object = name + ".o";
        struct timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (!writeCopy(textFile, *text, now).empty()) return {};
        std::string output;
        auto keep = keptInto(output);
        ProcessResult result = runProcess({.program = "sh",
                                           .args = {"-c", std::string(asKbuildRuns) + entry.compile.command, "sh",
                                                    setup_.outputDir, entry.directory, textFile, depFile, object},
                                           .input = nullptr,
                                           .environment = {},
                                           .onOutput = keep,
                                           .onErrors = keep,
                                           .endsOnStop = true,
                                           .sharesTerminal = false,
                                           .isAbandoned = [&entry, index] { return entry.firstCompiled < index; }});
        const bool readWhatWasWritten = !result.wasStopped && readsWritten(depFile);
        ::unlink(textFile.c_str());
        ::unlink(depFile.c_str());
        ::unlink(object.c_str());
        if (result.wasStopped || readWhatWasWritten) return {};
        if (result.ok()) {
            return {.verdict = entry.compile.isAllOfTheRule ? Compiled::Verdict::Builds : Compiled::Verdict::Compiles,
                    .error = {}};
        }
        // Said of the text's file, the error is said of the source.
        const std::string top = setup_.topDir + "/";
        std::optional<ErrorLine> first;
        forEachLine(output, [&](std::string_view line) {
            if (first) return;
            std::string said;
            if (line.starts_with(textFile)) {
                said = entry.path;
                said += line.substr(textFile.size());
                line = said;
            } else if (line.starts_with(top)) {
                line.remove_prefix(top.size());
            }
            first = parseErrorLine(line);
        });
        if (!first) return {};
        return {.verdict = Compiled::Verdict::Fails, .error = std::move(*first)};
    }

    // Whether a compile's dependency list names a file the proof wrote, or
    // cannot be read (a compile that failed may leave none) while the proof
    // wrote any: then its verdict may be a trial text's, and a round
    // compiles the text again.
    bool readsWritten(const std::string& depFile) {
        {
            std::lock_guard lock(mutex_);
            if (written_.empty()) return false;
        }
        std::string list;
        if (readStateFile(depFile, list) != 0) return true;
        // The compiler's make rule: "TARGET: DEP DEP", a backslash ending a
        // line that goes on; in a name, a space or '#' after a backslash,
        // '$' doubled.
        std::set<std::string> read;
        std::string word;
        bool isTarget = true;
        auto endWord = [&] {
            if (isTarget && word.ends_with(':')) {
                isTarget = false;
            } else if (!isTarget && !word.empty()) {
                read.insert(normalized(word.starts_with('/') ? word : setup_.outputDir + "/" + word));
            }
            word.clear();
        };
        for (size_t at = 0; at < list.size(); ++at) {
            char c = list[at];
            if (c == '\\' && at + 1 < list.size() && (list[at + 1] == ' ' || list[at + 1] == '#')) {
                word += list[++at];
            } else if (c == '$' && at + 1 < list.size() && list[at + 1] == '$') {
                word += list[++at];
            } else if (c == '\\' && at + 1 < list.size() && list[at + 1] == '\n') {
                ++at;
                endWord();
            } else if (c == ' ' || c == '\t' || c == '\n') {
                endWord();
            } else {
                word += c;
            }
        }
        endWord();
        std::lock_guard lock(mutex_);
        return std::any_of(read.begin(), read.end(), [&](const std::string& path) { return written_.contains(path); });
    }

    const BuildSetup& setup_;
    const std::string scratch_;
    std::mutex mutex_;
    std::condition_variable ready_, done_;
    std::map<size_t, Entry> entries_;
    std::vector<std::thread> threads_;
    size_t running_ = 0;  // threads not yet ended
    std::set<std::string> written_;
    bool isFinished_ = false;
    std::atomic<size_t> counter_{0};
};

// Lexically: "a/b/../c" to "a/c".
std::string normalized(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string joined = path.starts_with('/') ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += '/';
        joined += parts[i];
    }
    return joined;
}

// GCC's typographic quotes (a UTF-8 locale's) as plain ones. Copied, not
// replaced in place: GCC 12's release build takes an in-place replace for
// an overlapping copy (-Wrestrict).
std::string withPlainQuotes(std::string_view message) {
    std::string plain;
    plain.reserve(message.size());
    for (size_t at = 0; at < message.size();) {
        std::string_view rest = message.substr(at);
        if (rest.starts_with("\xe2\x80\x98") || rest.starts_with("\xe2\x80\x99")) {
            plain.push_back('\'');
            at += 3;
        } else {
            plain.push_back(message[at++]);
        }
    }
    return plain;
}

// Whether two errors say the same of the same file, whatever quotes the
// compiler's locale gave each: make's run and a compile apart may differ
// in it (kbuild unexports LC_ALL for both; a tree's own make may not).
bool isSameError(const ErrorLine& one, const ErrorLine& other) {
    return one.file == other.file && withPlainQuotes(one.message) == withPlainQuotes(other.message);
}

// The words of C a quoted type is made of ("struct mana_rxq", "unsigned
// int *"): every text holds them, so none points at a conflict.
bool isTypeKeyword(std::string_view word) {
    static constexpr std::string_view keywords[] = {
        "_Bool", "bool", "char", "const", "double", "enum", "float", "int",
        "long", "short", "signed", "struct", "unsigned", "union", "void", "volatile",
    };
    return std::find(std::begin(keywords), std::end(keywords), word) != std::end(keywords);
}

// The identifiers inside the quotes of a compiler's message: 'x', or the
// typographic quotes of a UTF-8 locale.
std::vector<std::string> quotedNames(std::string_view message) {
    std::vector<std::string> names;
    const std::string plain = withPlainQuotes(message);
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (size_t open = plain.find('\''); open != std::string::npos;) {
        size_t close = plain.find('\'', open + 1);
        if (close == std::string::npos) break;
        std::string_view inside = std::string_view(plain).substr(open + 1, close - open - 1);
        for (size_t at = 0; at < inside.size();) {
            size_t end = at;
            while (end < inside.size() && isNameChar(inside[end])) ++end;
            std::string_view name = inside.substr(at, end - at);
            if (name.size() > 1 && std::isdigit(static_cast<unsigned char>(name[0])) == 0 && !isTypeKeyword(name)) {
                names.emplace_back(name);
            }
            at = end == at ? at + 1 : end;
        }
        open = plain.find('\'', close + 1);
    }
    return names;
}

// Whether text holds name as a whole identifier.
bool holdsWord(std::string_view text, std::string_view name) {
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        bool starts = at == 0 || !isNameChar(text[at - 1]);
        bool ends = at + name.size() == text.size() || !isNameChar(text[at + name.size()]);
        if (starts && ends) return true;
    }
    return false;
}

const char* sideName(bool takesIncoming) { return takesIncoming ? "the incoming side" : "HEAD side"; }

enum class Phase { Trying, Sides, Done };

// A file whose rules' choice does not build, and the choices still to try.
struct Subject {
    size_t file = 0;
    ErrorLine rulesError;
    std::vector<std::vector<ConflictChoice>> candidates;
    size_t next = 0;
    bool changesError = false;  // a candidate compiled and failed otherwise
    // A candidate the nesting gate refused was never compiled: it says
    // nothing about where the failure lies.
    bool wasRefused = false;
    bool isOnConflict = false;  // the error stands on a decided conflict's own lines
    // Kconfig's or make's parser refuses a line of the file itself (a clean
    // hunk's, say): the failure lies in its own text, where a side whole
    // may build.
    bool isInOwnText = false;
    bool triesSides = true;     // none of the candidates building, each side's version whole
    // A header's: a candidate that fails otherwise is followed by itself
    // with the conflicts flipped whose dropped side holds a name the new
    // error quotes (it mended one object and broke another).
    bool followsErrors = false;
    Phase phase = Phase::Trying;
    int side = 0;  // in Phase::Sides: 0 ours, 1 theirs, 2 done
    bool oursBuilds = false, theirsBuilds = false;
    // What compiling the candidates apart said, then each side whole: a
    // text that fails or builds there is not compiled again.
    std::vector<Compiled> compiled;
    std::vector<ConflictChoice> tried;  // the candidate written for this round
    std::string triedDigest;
    std::vector<ConflictDecision> triedDecisions;
};

class Prover {
public:
    Prover(const BuildSetup& setup, const std::vector<FileToProve>& files) : setup_(setup), files_(files) {
        proof_.files.resize(files.size());
        for (size_t i = 0; i < files.size(); ++i) indexOf_[files[i].path] = i;
        isLastWriteFailed_.resize(files.size(), false);
    }

    BuildProof run();

private:
    // Where an error line points in the work tree: a file to prove, or none.
    std::optional<size_t> fileOf(const ErrorLine& error) const {
        if (error.file.empty()) return std::nullopt;
        // As make runs from the work tree, from DIR (kbuild's O=), or absolute.
        std::vector<std::string> readings = {normalized(error.file)};
        if (!error.file.starts_with('/')) readings.push_back(normalized(setup_.outputDir + "/" + error.file));
        for (std::string path : readings) {
            if (path.starts_with(setup_.topDir + "/")) path = path.substr(setup_.topDir.size() + 1);
            if (auto found = indexOf_.find(path); found != indexOf_.end()) return found->second;
        }
        return std::nullopt;
    }

    // Every text but the merge's own (whose markers say it is not
    // resolved) is listed in the journal before it is written.
    std::string writeText(size_t file, std::string_view bytes) {
        if (compilesApart_ != nullptr) compilesApart_->written(setup_.topDir + "/" + files_[file].path);
        std::string failure;
        if (bytes != files_[file].conflictedText) failure = journal_.add(file, contentDigest(bytes));
        if (failure.empty()) failure = replaceFileWhole(files_[file].path, bytes);
        isLastWriteFailed_[file] = !failure.empty();
        if (!failure.empty() && proof_.failure.empty()) proof_.failure = failure;
        return failure;
    }

    // Both sides' versions whole of the files given, read once in one git run.
    void readSides(const std::vector<Subject>& subjects) {
        std::vector<size_t> files;
        for (const Subject& subject : subjects) files.push_back(subject.file);
        readSides(files);
    }
    void readSides(const std::vector<size_t>& files) {
        std::vector<std::string> oids;
        std::vector<std::pair<int, size_t>> owners;
        for (size_t file : files) {
            const FileToProve& f = files_[file];
            if (sides_[0].contains(file) || sides_[1].contains(file)) continue;
            if (!f.oursId.empty()) oids.push_back(f.oursId), owners.emplace_back(0, file);
            if (!f.theirsId.empty()) oids.push_back(f.theirsId), owners.emplace_back(1, file);
        }
        if (oids.empty()) return;
        GitResult read = readBlobs(oids, [&](size_t i, std::string_view content) {
            sides_[owners[i].first][owners[i].second] = std::string(content);
        });
        if (!read.ok() && proof_.failure.empty() && !isStopRequested()) proof_.failure = read.failure;
    }

    // The text of file with choices, or nullopt where the gate refuses it.
    std::optional<ResolvedText> textWith(size_t file, const std::vector<ConflictChoice>& choices) const {
        const FileToProve& target = files_[file];
        TextToResolve request{.path = target.path, .text = target.conflictedText, .rules = target.rules,
                              .collectsDecisions = true, .digestsResult = true};
        request.rules.choices = choices;
        // The versions tell how a conflict that ends the file ends.
        StageTexts stages;
        auto ours = sides_[0].find(file), theirs = sides_[1].find(file);
        if (ours != sides_[0].end()) stages.head = ours->second;
        if (theirs != sides_[1].end()) stages.wsl = theirs->second;
        request.rules.stages = &stages;
        ResolvedText resolved = resolveTextToBytes(request);
        if (!resolved.resolution.isResolved()) return std::nullopt;
        return resolved;
    }

    // Whether one of the make files of files (a round's, whose text
    // changes from round to round) is read where kbuild builds target: the
    // top's, kbuild's own (scripts/), an architecture's, or one in the
    // target's directory or above it.
    bool isBuiltByMakeFileOf(const std::vector<size_t>& files, std::string_view target) const {
        for (size_t index : files) {
            const FileToProve& file = files_[index];
            if (!isMakeFile(file.path)) continue;
            size_t slash = file.path.rfind('/');
            std::string dir = slash == std::string::npos ? std::string() : file.path.substr(0, slash + 1);
            if (dir.empty() || dir.starts_with("scripts/") || target.starts_with(dir)) return true;
            if (dir.starts_with("arch/") && std::count(dir.begin(), dir.end(), '/') == 2) return true;
        }
        return false;
    }

    // includerFailed: file is a header, error that of an object including
    // it, so every one of its conflicts stands before the error.
    std::vector<std::vector<ConflictChoice>> candidatesFor(size_t file, const ErrorLine& error,
                                                           bool includerFailed = false) const;

    // Whether error stands on the lines one of file's decided conflicts
    // wrote (or, for one that wrote none, where it stood).
    bool isOnConflict(size_t file, const ErrorLine& error) const {
        if (fileOf(error) != file || error.line == 0) return false;
        for (const ConflictDecision& decision : files_[file].decisions) {
            size_t lines = std::max<size_t>(1, decision.takesWsl ? decision.wslLines : decision.headLines);
            if (error.line >= decision.outputLine && error.line < decision.outputLine + lines) return true;
        }
        return false;
    }
    // The decided make file whose parse stopped run before it built any of
    // its targets: make's own "FILE:LINE: *** ..." as the first error, and
    // every failed target failed with it. nullopt for any other run.
    std::optional<size_t> unreadMakeFile(const MakeRun& run) const {
        if (run.result.ok() || !run.withoutRule.empty() || !run.firstError.message.starts_with("***")) return std::nullopt;
        std::optional<size_t> named = fileOf(run.firstError);
        if (!named || !isMakeFile(files_[*named].path) || files_[*named].decisions.empty() || !files_[*named].canRetake) {
            return std::nullopt;
        }
        for (const auto& [target, error] : run.firstErrorOf) {
            if (error.text != run.firstError.text) return std::nullopt;
        }
        return named;
    }
    // Whether error is Kconfig's or make's parser refusing a line of file
    // itself. A compiler's error on a line of a C file may lie in what the
    // line names (a header no rule generates, a name another file dropped),
    // as Kconfig's "can't open file" lies in the file missing.
    bool isParsersOwn(size_t file, const ErrorLine& error) const {
        const std::string& path = files_[file].path;
        if (fileOf(error) != file || error.line == 0) return false;
        return isMakeFile(path) || (isKconfig(path) && !error.message.starts_with("can't open file"));
    }
    Subject subjectFor(size_t file, const ErrorLine& error) const {
        Subject subject;
        subject.file = file;
        subject.rulesError = error;
        subject.isOnConflict = isOnConflict(file, error);
        subject.isInOwnText = isParsersOwn(file, error);
        if (files_[file].canRetake) subject.candidates = candidatesFor(file, error);
        return subject;
    }
    // Compiles targets for a round of checked files' candidates. After
    // kbuild's own run, an object compiles by the command kbuild saved for
    // it, all at once and without kbuild's start, but where a make file
    // whose choices this round tries may change how it is built, or where
    // kbuild has no rule for it (make says so again).
    MakeRun compileRound(const std::vector<size_t>& checked, const std::vector<std::string>& targets) const {
        std::vector<SavedCommand> direct;
        std::vector<std::string> byMake;
        for (const std::string& target : targets) {
            SavedCommand saved{.target = target, .asSaved = {}, .command = {}};
            if (!notRemade_.contains(target) && !withoutRule_.contains(target) && !isBuiltByMakeFileOf(checked, target) &&
                savedCommandOf(setup_, target, saved.asSaved, saved.command)) {
                direct.push_back(std::move(saved));
            } else {
                byMake.push_back(target);
            }
        }
        MakeRun again = direct.empty() ? MakeRun{} : runSavedCommands(setup_, direct);
        if (!byMake.empty() && !isStopRequested()) {
            MakeRun made = runMake(setup_, configCopy_, byMake, notRemade_);
            if (made.result.wasStopped || (again.result.ok() && !made.result.ok())) again.result = made.result;
            if (!again.firstError.exists()) again.firstError = made.firstError;
            again.failed.insert(made.failed.begin(), made.failed.end());
            again.withoutRule.insert(made.withoutRule.begin(), made.withoutRule.end());
            again.firstErrorOf.insert(made.firstErrorOf.begin(), made.firstErrorOf.end());
        }
        return again;
    }
    bool proveConfiguration();
    void proveObjects();
    void search(std::vector<Subject>& subjects, const std::function<std::map<size_t, ErrorLine>(const std::vector<size_t>&)>& check);
    void finish(Subject& subject);
    void followError(Subject& subject, const ErrorLine& error) const;
    void restoreAll();
    void retakeHeaders(std::vector<Subject>& subjects, std::map<size_t, std::set<std::string>>& failedTargetsOf,
                       const std::function<bool(size_t)>& mayTry);
    void judgeOthers(const MakeRun& first, const std::vector<Subject>& subjects,
                     const std::map<size_t, std::set<std::string>>& failedTargetsOf);

    const BuildSetup& setup_;
    const std::vector<FileToProve>& files_;
    std::map<std::string, size_t> indexOf_;
    BuildProof proof_;
    std::string configCopy_;
    std::string scratch_;  // the proof's own directory, in the git directory
    // While texts still compile apart after make: told of every file the
    // proof writes into the work tree.
    ScratchCompiles* compilesApart_ = nullptr;
    std::set<size_t> headersTried_;  // headers whose choices were tried already
    // The person's configuration is newer than DIR's last build (kbuild's
    // include/config/auto.conf): an object without a dependency file may be
    // one the configuration builds now, which DIR has yet to.
    bool isConfiguredSinceBuild_ = false;
    std::string originalConfig_;
    struct timespec configTime_{};
    std::map<size_t, std::vector<std::string>> targetsOf_;
    std::map<size_t, std::string> sides_[2];  // HEAD's and the incoming versions whole
    std::set<std::string> notRemade_;          // objects that prove a make file
    std::set<std::string> withoutRule_;        // objects kbuild's first run had no rule for
    ProofJournal journal_;
    std::vector<bool> isLastWriteFailed_;      // per file: it may hold a text other than the one settled
};

std::vector<std::vector<ConflictChoice>> Prover::candidatesFor(size_t file, const ErrorLine& error,
                                                               bool includerFailed) const {
    const FileToProve& target = files_[file];
    const std::vector<ConflictDecision>& decisions = target.decisions;
    std::vector<ConflictChoice> rules;
    for (const ConflictDecision& decision : decisions) {
        rules.push_back(decision.takesWsl ? ConflictChoice::Incoming : ConflictChoice::Head);
    }
    auto flipped = [](ConflictChoice choice) {
        return choice == ConflictChoice::Incoming ? ConflictChoice::Head : ConflictChoice::Incoming;
    };
    // The conflicts at and before the error, nearest first. An error in
    // another file has no place among them: each side whole for every
    // conflict tells whether this file's choices change it at all.
    std::vector<size_t> before;
    bool isHere = fileOf(error) == file && error.line > 0;
    for (size_t i = decisions.size(); i-- > 0;) {
        if (includerFailed || (isHere && decisions[i].outputLine <= error.line)) before.push_back(i);
    }
    // For an includer's error, only the conflicts whose dropped side holds a
    // name the error quotes ('EV_FATAL' undeclared, no member named
    // 'flags'): a header's other conflicts, or either side of it whole,
    // would be tried blind, each a round of compiling every object that
    // includes it.
    if (includerFailed) {
        std::vector<std::string> names = quotedNames(error.message);
        std::erase_if(before, [&](size_t i) {
            const ConflictDecision& decision = decisions[i];
            const std::string& dropped = decision.takesWsl ? decision.headText : decision.wslText;
            return std::none_of(names.begin(), names.end(),
                                [&](const std::string& name) { return holdsWord(dropped, name); });
        });
    }
    constexpr size_t maxSingleFlips = 8;
    if (before.size() > maxSingleFlips) before.resize(maxSingleFlips);
    std::vector<std::vector<ConflictChoice>> candidates;
    auto add = [&](std::vector<ConflictChoice> choice) {
        if (choice != rules && std::find(candidates.begin(), candidates.end(), choice) == candidates.end()) {
            candidates.push_back(std::move(choice));
        }
    };
    for (size_t i : before) {
        std::vector<ConflictChoice> one = rules;
        one[i] = flipped(one[i]);
        add(std::move(one));
    }
    if (before.size() > 1) {
        std::vector<ConflictChoice> together = rules;
        for (size_t i : before) together[i] = flipped(together[i]);
        add(std::move(together));
    }
    if (includerFailed) return candidates;
    add(std::vector<ConflictChoice>(decisions.size(), ConflictChoice::Head));
    add(std::vector<ConflictChoice>(decisions.size(), ConflictChoice::Incoming));
    return candidates;
}

// Tries each subject's candidates, one per subject per round, all checked by
// one build; then, for a subject none of whose candidates builds, each
// side's version whole. check builds what the given subjects need and gives
// each failing one its first error.
void Prover::search(std::vector<Subject>& subjects,
                    const std::function<std::map<size_t, ErrorLine>(const std::vector<size_t>&)>& check) {
    readSides(subjects);
    auto verdictOf = [](const Subject& subject, size_t index) {
        return index < subject.compiled.size() ? subject.compiled[index].verdict : Compiled::Verdict::Unknown;
    };
    // What a candidate's compile says: it builds where error is null.
    auto judge = [this](Subject& subject, const ErrorLine* error) {
        if (error == nullptr) {
            subject.phase = Phase::Done;
            FileProof& proof = proof_.files[subject.file];
            proof.verdict = BuildVerdict::Retaken;
            proof.decisions = subject.triedDecisions;
            proof.writtenDigest = subject.triedDigest;
            const FileToProve& file = files_[subject.file];
            for (size_t i = 0; i < file.decisions.size() && i < proof.decisions.size(); ++i) {
                if (proof.decisions[i].takesWsl == file.decisions[i].takesWsl) continue;
                proof.explanation += file.path + ":" + std::to_string(proof.decisions[i].outputLine) + ": took " +
                                     sideName(proof.decisions[i].takesWsl) +
                                     " (the rules' choice does not build: " + subject.rulesError.text + ")\n";
            }
        } else if (!isSameError(*error, subject.rulesError)) {
            subject.changesError = true;
            if (subject.followsErrors) followError(subject, *error);
        }
    };
    for (;;) {
        if (isStopRequested() || !proof_.failure.empty()) return;
        std::vector<size_t> round;
        for (size_t s = 0; s < subjects.size(); ++s) {
            Subject& subject = subjects[s];
            while (subject.phase == Phase::Trying) {
                if (subject.next >= subject.candidates.size()) {
                    // Only candidates compiled to the same error, one
                    // another file's, put the failure elsewhere; else each
                    // side whole is tried.
                    bool mayLieHere =
                        subject.changesError || subject.wasRefused || subject.isOnConflict || subject.isInOwnText;
                    subject.phase = mayLieHere && subject.triesSides ? Phase::Sides : Phase::Done;
                    break;
                }
                if (verdictOf(subject, subject.next) == Compiled::Verdict::Fails) {
                    const ErrorLine& error = subject.compiled[subject.next++].error;
                    if (!isSameError(error, subject.rulesError)) {
                        subject.changesError = true;
                    }
                    continue;
                }
                const bool builds = verdictOf(subject, subject.next) == Compiled::Verdict::Builds;
                std::optional<ResolvedText> text = textWith(subject.file, subject.candidates[subject.next]);
                subject.tried = subject.candidates[subject.next++];
                if (!text) {
                    subject.wasRefused = true;
                    continue;
                }
                subject.triedDigest = text->resolution.resultDigest;
                subject.triedDecisions = std::move(text->resolution.decisions);
                if (!writeText(subject.file, text->bytes).empty()) return;
                if (builds) {
                    judge(subject, nullptr);
                } else {
                    round.push_back(s);
                }
                break;
            }
            if (subject.phase == Phase::Sides) {
                auto sideVerdict = [&](int side) {
                    return verdictOf(subject, subject.candidates.size() + static_cast<size_t>(side));
                };
                while (subject.side < 2 && (!sides_[subject.side].contains(subject.file) ||
                                            sideVerdict(subject.side) == Compiled::Verdict::Fails)) {
                    ++subject.side;
                }
                if (subject.side < 2 && sideVerdict(subject.side) == Compiled::Verdict::Builds) {
                    (subject.side == 0 ? subject.oursBuilds : subject.theirsBuilds) = true;
                    subject.side = 2;  // one side that builds whole is the command to give
                }
                if (subject.side >= 2) {
                    subject.phase = Phase::Done;
                } else {
                    if (!writeText(subject.file, sides_[subject.side][subject.file]).empty()) return;
                    round.push_back(s);
                }
            }
        }
        if (round.empty()) break;
        std::vector<size_t> checked;
        for (size_t s : round) checked.push_back(subjects[s].file);
        std::map<size_t, ErrorLine> errors = check(checked);
        if (isStopRequested() || !proof_.failure.empty()) return;
        for (size_t s : round) {
            Subject& subject = subjects[s];
            auto error = errors.find(subject.file);
            bool builds = error == errors.end();
            if (subject.phase == Phase::Trying) {
                judge(subject, builds ? nullptr : &error->second);
            } else if (subject.phase == Phase::Sides) {
                (subject.side == 0 ? subject.oursBuilds : subject.theirsBuilds) = builds;
                // One side that builds whole is the command to give.
                subject.side = builds ? 2 : subject.side + 1;
            }
        }
    }
    for (Subject& subject : subjects) finish(subject);
}

void Prover::followError(Subject& subject, const ErrorLine& error) const {
    // Bounded: each follows a failure, each costs a round.
    constexpr size_t maxCandidates = 16;
    const std::vector<ConflictDecision>& decisions = files_[subject.file].decisions;
    if (subject.candidates.size() >= maxCandidates || subject.tried.size() != decisions.size()) return;
    std::vector<std::string> names = quotedNames(error.message);
    std::vector<ConflictChoice> next = subject.tried;
    // Those flipped already were flipped for the error before.
    for (size_t i = 0; i < decisions.size(); ++i) {
        bool takesIncoming = next[i] == ConflictChoice::Incoming;
        if (takesIncoming != decisions[i].takesWsl) continue;
        const std::string& dropped = takesIncoming ? decisions[i].headText : decisions[i].wslText;
        if (std::any_of(names.begin(), names.end(), [&](const std::string& name) { return holdsWord(dropped, name); })) {
            next[i] = takesIncoming ? ConflictChoice::Head : ConflictChoice::Incoming;
        }
    }
    if (next == subject.tried || std::find(subject.candidates.begin(), subject.candidates.end(), next) != subject.candidates.end()) {
        return;
    }
    subject.candidates.insert(subject.candidates.begin() + static_cast<std::ptrdiff_t>(subject.next), std::move(next));
}

// The verdict of a subject no candidate built.
void Prover::finish(Subject& subject) {
    FileProof& proof = proof_.files[subject.file];
    if (proof.verdict == BuildVerdict::Retaken) return;
    const FileToProve& file = files_[subject.file];
    proof.firstError = subject.rulesError.text;
    if (!subject.oursBuilds && !subject.theirsBuilds) {
        if (std::optional<ResolvedText> text = textWith(subject.file, {})) writeText(subject.file, text->bytes);
        if (!subject.changesError && !subject.isOnConflict && !subject.isInOwnText) {
            // The failure lies elsewhere: the rules' choice stands.
            proof.verdict = BuildVerdict::Stands;
            return;
        }
        proof.verdict = BuildVerdict::Skipped;
        proof.skipReason = "builds with neither side's version";
        return;
    }
    writeText(subject.file, file.conflictedText);
    proof.verdict = BuildVerdict::Left;
    proof.suggestion = std::string("git checkout ") + (subject.oursBuilds ? "--ours" : "--theirs") + " -- " +
                       quotedPath(file.path);
    proof.explanation = file.path + ": left unmerged: no choice builds (" + subject.rulesError.text + "); " +
                        (subject.oursBuilds ? "HEAD's" : "the incoming") + " version whole builds: " + proof.suggestion +
                        "\n";
}

// kbuild's target that configures as olddefconfig does and also writes
// what the build reads of the configuration (include/config/auto.conf,
// include/generated/autoconf.h): after olddefconfig, the first make would
// run it anyway, parsing every Kconfig file a second time (2 s on a
// distribution's configuration). Without a terminal it takes each new
// symbol's default, as olddefconfig does. Trees before it was named, and a
// person who asks kbuild never to update the configuration silently
// (KCONFIG_NOSILENTUPDATE, under which it refuses), get olddefconfig.
std::string configureTarget(const BuildSetup& setup) {
    if (const char* strict = std::getenv("KCONFIG_NOSILENTUPDATE"); strict != nullptr && *strict != '\0') {
        return "olddefconfig";
    }
    std::string rules;
    if (readStateFile(setup.topDir + "/scripts/kconfig/Makefile", rules) != 0) return "olddefconfig";
    return holdsWord(rules, "syncconfig") ? "syncconfig" : "olddefconfig";
}

// The configuration, on a fresh copy of the person's.
bool Prover::proveConfiguration() {
    std::vector<size_t> kconfigs;
    for (size_t i = 0; i < files_.size(); ++i) {
        if (isKconfig(files_[i].path)) kconfigs.push_back(i);
    }
    const std::string target = configureTarget(setup_);
    printOut("Build: configuring in " + setup_.outputDir + "...\n");
    auto configure = [this, &target]() -> std::optional<ErrorLine> {
        if (std::string failure = writeCopy(configCopy_, originalConfig_, configTime_); !failure.empty()) {
            proof_.failure = failure;
            return std::nullopt;
        }
        MakeRun run = runMake(setup_, configCopy_, {target});
        if (run.result.wasStopped) return std::nullopt;
        if (run.result.ok()) {
            // Unchanged, it keeps the person's time, so kbuild does not configure again.
            std::string after;
            if (readStateFile(configCopy_, after) == 0 && after == originalConfig_) writeCopy(configCopy_, after, configTime_);
            return std::nullopt;
        }
        return run.firstError;
    };
    // Each Kconfig file the failure points at in turn, until the result
    // configures, or fails where no decided file's choice helps.
    std::set<size_t> tried;
    for (;;) {
        std::optional<ErrorLine> error = configure();
        if (isStopRequested() || !proof_.failure.empty()) return false;
        if (!error) break;
        std::optional<size_t> blamed = fileOf(*error);
        if (blamed && tried.contains(*blamed) && proof_.files[*blamed].verdict == BuildVerdict::Left) {
            // Left with its conflicts, it cannot configure: nothing after it is proven.
            return false;
        }
        if (!blamed || files_[*blamed].decisions.empty() || !files_[*blamed].canRetake || tried.contains(*blamed)) {
            proof_.errorsElsewhere += error->text + "\n";
            for (size_t i : kconfigs) {
                if (proof_.files[i].verdict != BuildVerdict::Skipped || !proof_.files[i].skipReason.empty()) continue;
                proof_.files[i].verdict = BuildVerdict::Stands;
                proof_.files[i].firstError = error->text;
            }
            return false;
        }
        tried.insert(*blamed);
        std::vector<Subject> subjects = {subjectFor(*blamed, *error)};
        search(subjects, [&](const std::vector<size_t>& checked) {
            std::map<size_t, ErrorLine> errors;
            std::optional<ErrorLine> now = configure();
            if (now && (fileOf(*now) == checked.front() || !fileOf(*now))) errors[checked.front()] = *now;
            return errors;
        });
        if (isStopRequested() || !proof_.failure.empty()) return false;
        if (proof_.files[*blamed].verdict == BuildVerdict::Stands) {
            proof_.errorsElsewhere += error->text + "\n";
            return false;
        }
        if (proof_.files[*blamed].verdict == BuildVerdict::Skipped) {
            // It configures with neither side: the configuration is the person's to finish.
            proof_.errorsElsewhere += error->text + "\n";
            return false;
        }
    }
    for (size_t i : kconfigs) {
        if (proof_.files[i].verdict == BuildVerdict::Skipped && proof_.files[i].skipReason.empty()) {
            proof_.files[i].verdict = BuildVerdict::Proven;
        }
    }
    return true;
}

void Prover::proveObjects() {
    // Each file's objects: its own, or for a header those of the decided
    // sources that include it, else one object that does.
    std::map<std::string, size_t> ownerOf;
    std::vector<std::string> allTargets;
    auto addTarget = [&](size_t file, const std::string& target) {
        targetsOf_[file].push_back(target);
        if (ownerOf.emplace(target, file).second) allTargets.push_back(target);
    };
    std::map<size_t, std::string> commandText;
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::string& path = files_[i].path;
        if (!isCompiled(path)) continue;
        std::string target = objectOf(path);
        if (readStateFile(commandFileOf(setup_, target), commandText[i]) != 0) {
            commandText.erase(i);
            // Compiled all the same: one the configuration leaves out proves
            // nothing (it builds with neither side, or kbuild has no rule).
            if (isConfiguredSinceBuild_) {
                addTarget(i, target);
                continue;
            }
            proof_.files[i].skipReason = "not built in this configuration";
            continue;
        }
        addTarget(i, target);
    }
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::string& path = files_[i].path;
        if (!isHeader(path)) continue;
        for (const auto& [source, text] : commandText) {
            if (mentions(text, path)) targetsOf_[i].push_back(objectOf(files_[source].path));
        }
        if (targetsOf_[i].empty()) {
            if (std::string target = objectIncluding(setup_, path); !target.empty()) addTarget(i, target);
        }
        if (targetsOf_[i].empty()) proof_.files[i].skipReason = "no object of this configuration includes it";
    }
    // A make file of a directory is read when kbuild builds an object there.
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::string& path = files_[i].path;
        if (!isMakeFile(path) || path.find('/') == std::string::npos) continue;
        if (std::string target = objectInDirectoryOf(setup_, path); !target.empty()) {
            addTarget(i, target);
            notRemade_.insert(target);
        }
    }
    for (size_t i = 0; i < files_.size(); ++i) {
        if (!isKconfig(files_[i].path) && proof_.files[i].skipReason.empty() && targetsOf_[i].empty()) {
            proof_.files[i].skipReason = "nothing to compile";
        }
    }
    if (allTargets.empty()) return;
    printOut("Build: compiling " + std::to_string(allTargets.size()) + (allTargets.size() == 1 ? " object" : " objects") +
             " with make -k -j" + std::to_string(setup_.jobs) + "...\n");
    // As make reports a decided source's object failed, the other choices
    // made for its error are compiled apart on the cores make leaves idle;
    // what fails or builds there is not compiled again.
    std::vector<size_t> sources;
    for (size_t i = 0; i < files_.size(); ++i) {
        if (isCompiled(files_[i].path) && !targetsOf_[i].empty() && files_[i].canRetake) sources.push_back(i);
    }
    readSides(sources);
    if (isStopRequested() || !proof_.failure.empty()) return;
    ScratchCompiles compiles(setup_, scratch_);
    auto compileOthers = [&](const std::string& target, const ErrorLine& error) {
        auto owner = ownerOf.find(target);
        if (owner == ownerOf.end()) return;
        const size_t file = owner->second;
        const FileToProve& source = files_[file];
        if (!isCompiled(source.path) || !source.canRetake || source.decisions.empty()) return;
        if (std::optional<size_t> named = fileOf(error); named && *named != file) return;  // blamed on another
        std::string asSaved, command;
        if (!savedCommandOf(setup_, target, asSaved, command)) return;
        const std::string inTree = setup_.topDir + "/" + source.path;
        std::optional<TextCompile> compile = textCompileOf(command, target, [&](std::string_view word) {
            return normalized(word.starts_with('/') ? std::string(word) : setup_.outputDir + "/" + std::string(word)) == inTree;
        });
        if (!compile) return;
        std::vector<std::vector<ConflictChoice>> candidates = subjectFor(file, error).candidates;
        const size_t choices = candidates.size();
        compiles.add(file, source.path, std::move(*compile), error, choices,
                   [this, file, candidates = std::move(candidates)](size_t index) -> std::optional<std::string> {
                       if (index < candidates.size()) {
                           std::optional<ResolvedText> text = textWith(file, candidates[index]);
                           if (!text) return std::nullopt;
                           return std::move(text->bytes);
                       }
                       auto side = sides_[index - candidates.size()].find(file);
                       if (side == sides_[index - candidates.size()].end()) return std::nullopt;
                       return side->second;
                   });
    };
    MakeRun first;
    // make's parser refusing a decided make file the top make reads for
    // every goal ("drivers/Makefile:4: *** ...") stops it before it builds
    // anything: that file's candidates are tried by its parse, then make
    // runs again. One it cannot retake is judged as a file that fails, and
    // the objects of the others fail for it.
    std::set<size_t> parsedAgain;
    for (;;) {
        first = runMake(setup_, configCopy_, allTargets, notRemade_, compileOthers);
        if (first.result.wasStopped || isStopRequested()) return;
        std::optional<size_t> unread = unreadMakeFile(first);
        if (!unread || parsedAgain.contains(*unread)) break;
        parsedAgain.insert(*unread);
        std::vector<std::string> probe = targetsOf_[*unread];
        if (probe.empty()) probe = {allTargets.front()};
        std::vector<Subject> parsed = {subjectFor(*unread, first.firstError)};
        search(parsed, [&](const std::vector<size_t>& checked) {
            MakeRun run = runMake(setup_, configCopy_, probe, notRemade_);
            std::map<size_t, ErrorLine> errors;
            if (!run.result.ok() && fileOf(run.firstError) == checked.front()) errors[checked.front()] = run.firstError;
            return errors;
        });
        if (isStopRequested() || !proof_.failure.empty()) return;
        if (proof_.files[*unread].verdict == BuildVerdict::Retaken) continue;
        // Left, standing, or building with neither side: nothing builds past it.
        const FileProof& proof = proof_.files[*unread];
        if (proof.verdict != BuildVerdict::Left) proof_.errorsElsewhere += first.firstError.text + "\n";
        for (size_t i = 0; i < files_.size(); ++i) {
            if (i == *unread || targetsOf_[i].empty() || !proof_.files[i].skipReason.empty()) continue;
            if (proof_.files[i].verdict == BuildVerdict::Retaken) continue;
            proof_.files[i].skipReason = "its objects fail for another file";
            proof_.files[i].firstError = first.firstError.text;
        }
        compiles.stopAdding();
        return;
    }
    compiles.stopAdding();
    withoutRule_ = first.withoutRule;
    if (!first.result.ok() && first.failed.empty() && first.withoutRule.empty()) {
        proof_.failure = "make: " + first.firstError.text;
        return;
    }
    // Which file each failure points at: the decided file its first error
    // names, else the file whose object it is.
    std::map<size_t, Subject> subjectOf;
    std::map<size_t, std::set<std::string>> failedTargetsOf;
    for (const std::string& target : allTargets) {
        if (first.withoutRule.contains(target)) continue;
        if (!first.failed.contains(target)) {
            ++proof_.objectsProven;
            continue;
        }
        const ErrorLine& error = first.firstErrorOf[target];
        size_t owner = ownerOf[target];
        std::optional<size_t> named = fileOf(error);
        size_t blamed = named && !files_[*named].decisions.empty() ? *named : owner;
        failedTargetsOf[blamed].insert(target);
        if (subjectOf.contains(blamed)) continue;
        subjectOf[blamed] = subjectFor(blamed, error);
    }
    // What compiling apart said of a file's texts, once it is all said. A
    // text that built apart proves its own object only: where more fail on
    // the file, or make must judge the object, a round compiles it.
    auto takeCompiled = [&](Subject& subject) {
        std::optional<std::pair<ErrorLine, ScratchCompiles::Verdicts>> found = compiles.take(subject.file);
        if (!found || found->first.text != subject.rulesError.text) return;
        subject.compiled = std::move(found->second);
        const std::set<std::string>& failing = failedTargetsOf[subject.file];
        if (failing.size() == 1 && !notRemade_.contains(*failing.begin())) return;
        for (Compiled& text : subject.compiled) {
            if (text.verdict == Compiled::Verdict::Builds) text.verdict = Compiled::Verdict::Compiles;
        }
    };
    std::vector<Subject> subjects;
    if (subjectOf.empty()) {
        judgeOthers(first, subjects, failedTargetsOf);
        return;
    }
    printOut("Build: " + std::to_string(subjectOf.size()) + (subjectOf.size() == 1 ? " file does" : " files do") +
             " not build with the rules' choice; trying the other choices...\n");
    auto roundOfSources = [&](const std::vector<size_t>& checked) {
        std::vector<std::string> targets;
        for (size_t file : checked) {
            for (const std::string& target : failedTargetsOf[file]) targets.push_back(target);
        }
        MakeRun again = compileRound(checked, targets);
        std::map<size_t, ErrorLine> errors;
        for (size_t file : checked) {
            for (const std::string& target : failedTargetsOf[file]) {
                if (again.failed.contains(target) && !errors.contains(file)) errors[file] = again.firstErrorOf[target];
                if (!again.result.ok() && again.failed.empty() && !errors.contains(file)) errors[file] = again.firstError;
            }
        }
        return errors;
    };
    // Each file in turn as its texts are all compiled apart, and a header
    // once every file whose objects include it is: they go on while the
    // texts of others (a large file's, reported last) still compile apart.
    // Every file the proof writes meanwhile is one those compiles must not
    // have read.
    std::vector<Subject> compiling;
    for (auto& [file, subject] : subjectOf) compiling.push_back(std::move(subject));
    compilesApart_ = &compiles;
    struct Unhook {
        ScratchCompiles*& hook;
        ~Unhook() { hook = nullptr; }
    } unhook{compilesApart_};
    while (!compiling.empty()) {
        std::vector<Subject> settled;
        for (auto subject = compiling.begin(); subject != compiling.end();) {
            if (compiles.isDone(subject->file)) {
                settled.push_back(std::move(*subject));
                subject = compiling.erase(subject);
            } else {
                ++subject;
            }
        }
        if (settled.empty()) {
            std::vector<size_t> files;
            for (const Subject& subject : compiling) files.push_back(subject.file);
            compiles.waitForAny(files);
            if (isStopRequested()) return;
            // A stop or a failure can end the compiles before they are done.
            if (std::none_of(files.begin(), files.end(), [&](size_t file) { return compiles.isDone(file); })) {
                settled = std::move(compiling);
                compiling.clear();
            } else {
                continue;
            }
        }
        for (Subject& subject : settled) takeCompiled(subject);
        search(settled, roundOfSources);
        if (isStopRequested() || !proof_.failure.empty()) return;
        for (Subject& subject : settled) subjects.push_back(std::move(subject));
        if (compiling.empty()) break;
        std::set<std::string> stillCompiling;  // the objects of the files still compiling apart
        for (const Subject& subject : compiling) {
            stillCompiling.insert(failedTargetsOf[subject.file].begin(), failedTargetsOf[subject.file].end());
            stillCompiling.insert(targetsOf_[subject.file].begin(), targetsOf_[subject.file].end());
        }
        retakeHeaders(subjects, failedTargetsOf, [&](size_t header) {
            return std::none_of(targetsOf_[header].begin(), targetsOf_[header].end(),
                                [&](const std::string& target) { return stillCompiling.contains(target); });
        });
        if (isStopRequested() || !proof_.failure.empty()) return;
    }
    compiles.finish();
    compilesApart_ = nullptr;
    retakeHeaders(subjects, failedTargetsOf, [](size_t) { return true; });
    judgeOthers(first, subjects, failedTargetsOf);
    // Each error once, with the files it was met building: a header tried
    // for its includer's failure stands on the same one.
    std::vector<std::pair<std::string, std::vector<std::string>>> pointedAt;
    for (const Subject& subject : subjects) {
        FileProof& proof = proof_.files[subject.file];
        if (proof.verdict == BuildVerdict::Retaken) proof_.objectsProven += failedTargetsOf[subject.file].size();
        if (proof.verdict != BuildVerdict::Stands) continue;
        auto named = std::find_if(pointedAt.begin(), pointedAt.end(),
                                  [&](const auto& entry) { return entry.first == subject.rulesError.text; });
        if (named == pointedAt.end()) named = pointedAt.insert(pointedAt.end(), {subject.rulesError.text, {}});
        for (const std::string& target : failedTargetsOf[subject.file]) {
            const std::string& path = files_[ownerOf[target]].path;
            if (std::find(named->second.begin(), named->second.end(), path) == named->second.end()) {
                named->second.push_back(path);
            }
        }
    }
    for (const auto& [error, paths] : pointedAt) {
        std::string files;
        for (const std::string& path : paths) files += (files.empty() ? "" : ", ") + path;
        proof_.errorsElsewhere += error + " (building " + files + ")\n";
    }
}

// An object whose failure no choice of its own file mends may fail on a
// decided header it includes (a name only the header's dropped side held):
// each such header's candidates are tried, in the same order, against the
// objects that include it, with the failing files' rules' choices written
// back. A candidate is taken where it mends a failing object and breaks
// none that built; the files whose every failing object it mends are proven
// with the rules' choice. A header none mends is judged by its objects as
// any other file.
void Prover::retakeHeaders(std::vector<Subject>& subjects, std::map<size_t, std::set<std::string>>& failedTargetsOf,
                           const std::function<bool(size_t)>& mayTry) {
    std::map<std::string, size_t> stuckOf;  // failing target, its subject
    std::vector<size_t> wereLeft;           // subjects whose rules' choice is written back for the headers
    for (size_t s = 0; s < subjects.size(); ++s) {
        const size_t file = subjects[s].file;
        const FileProof& proof = proof_.files[file];
        bool isStuck = proof.verdict == BuildVerdict::Stands ||
                       (proof.verdict == BuildVerdict::Skipped && !proof.skipReason.empty());
        if (proof.verdict == BuildVerdict::Left && files_[file].canRetake) {
            wereLeft.push_back(s);
            isStuck = true;
        }
        if (!isStuck) continue;
        for (const std::string& target : failedTargetsOf[file]) stuckOf.emplace(target, s);
    }
    std::vector<Subject> headers;
    for (size_t i = 0; i < files_.size() && !stuckOf.empty(); ++i) {
        if (!isHeader(files_[i].path) || files_[i].decisions.empty() || !files_[i].canRetake ||
            failedTargetsOf.contains(i) || headersTried_.contains(i) || !mayTry(i)) {
            continue;
        }
        auto stuck = std::find_if(targetsOf_[i].begin(), targetsOf_[i].end(),
                                  [&](const std::string& target) { return stuckOf.contains(target); });
        if (stuck == targetsOf_[i].end()) continue;
        Subject header;
        header.file = i;
        header.rulesError = subjects[stuckOf[*stuck]].rulesError;
        // The names every failing object that includes it quotes.
        ErrorLine quoting = header.rulesError;
        for (const std::string& target : targetsOf_[i]) {
            if (auto found = stuckOf.find(target); found != stuckOf.end() && target != *stuck) {
                quoting.message += "\n" + subjects[found->second].rulesError.message;
            }
        }
        header.candidates = candidatesFor(i, quoting, true);
        if (header.candidates.empty()) continue;  // nothing it dropped is missed
        header.triesSides = false;  // a header left unmerged would break every object including it
        header.followsErrors = true;
        headersTried_.insert(i);
        headers.push_back(std::move(header));
    }
    if (headers.empty()) return;
    // A file left unmerged is tried with its rules' choice written back.
    for (auto s = wereLeft.begin(); s != wereLeft.end();) {
        const size_t file = subjects[*s].file;
        std::optional<ResolvedText> text = textWith(file, {});
        if (text && writeText(file, text->bytes).empty()) {
            ++s;
            continue;
        }
        if (!proof_.failure.empty()) return;
        for (const std::string& target : failedTargetsOf[file]) stuckOf.erase(target);
        s = wereLeft.erase(s);
    }
    // Those whose dropped side holds a name the error quotes first.
    std::stable_partition(headers.begin(), headers.end(), [&](const Subject& header) {
        std::vector<std::string> names = quotedNames(header.rulesError.message);
        const std::vector<ConflictDecision>& decisions = files_[header.file].decisions;
        return std::any_of(decisions.begin(), decisions.end(), [&](const ConflictDecision& decision) {
            const std::string& dropped = decision.takesWsl ? decision.headText : decision.wslText;
            return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return holdsWord(dropped, name); });
        });
    });
    std::map<size_t, std::set<std::string>> mendedBy;  // per header, in the round it was last built
    if (!headers.empty()) {
        printOut("Build: trying the choices of " + std::to_string(headers.size()) +
                 (headers.size() == 1 ? " decided header" : " decided headers") + " the failing objects include...\n");
    }
    // Headers sharing an object are tried apart, so that each result is its
    // own; an object one mends is one the next must not break.
    std::vector<Subject> tried;
    std::set<std::string> mended;
    while (!headers.empty()) {
        std::vector<Subject> batch;
        std::set<std::string> taken;
        for (auto header = headers.begin(); header != headers.end();) {
            const std::vector<std::string>& targets = targetsOf_[header->file];
            if (std::none_of(targets.begin(), targets.end(), [&](const std::string& t) { return stuckOf.contains(t); })) {
                proof_.files[header->file] = FileProof{};  // nothing left to mend: judged by its objects
                header = headers.erase(header);
                continue;
            }
            if (std::any_of(targets.begin(), targets.end(), [&](const std::string& t) { return taken.contains(t); })) {
                ++header;
                continue;
            }
            taken.insert(targets.begin(), targets.end());
            batch.push_back(std::move(*header));
            header = headers.erase(header);
        }
        // A candidate compiles first against the failing objects that
        // include its header, few and cheap; only one that mends one of them
        // is compiled against the others, which it must not break. Where
        // all fit in the jobs at once, the others compile in the same round:
        // the cores are idle, and a candidate that mends saves a round.
        search(batch, [&](const std::vector<size_t>& checked) {
            auto outcomeOf = [](const MakeRun& run, const std::string& target) -> std::optional<ErrorLine> {
                if (run.withoutRule.contains(target)) return std::nullopt;  // proves nothing either way
                if (run.failed.contains(target)) return run.firstErrorOf.at(target);
                // A run that failed naming no target failed them all.
                if (!run.result.ok() && run.failed.empty() && run.withoutRule.empty()) return run.firstError;
                return std::nullopt;
            };
            std::vector<std::string> failing, others;
            for (size_t file : checked) {
                for (const std::string& target : targetsOf_[file]) {
                    (stuckOf.contains(target) ? failing : others).push_back(target);
                }
            }
            const bool isOneRound = failing.size() + others.size() <= std::max(1U, setup_.jobs);
            std::vector<std::string> targets = failing;
            if (isOneRound) targets.insert(targets.end(), others.begin(), others.end());
            MakeRun again = compileRound(checked, targets);
            std::map<size_t, ErrorLine> errors;
            std::vector<size_t> mending;
            std::vector<std::string> built;
            for (size_t file : checked) {
                std::set<std::string>& mendedNow = mendedBy[file];
                mendedNow.clear();
                std::optional<ErrorLine> stillFailing;
                for (const std::string& target : targetsOf_[file]) {
                    if (!stuckOf.contains(target) || again.withoutRule.contains(target)) continue;
                    if (std::optional<ErrorLine> error = outcomeOf(again, target)) {
                        if (!stillFailing) stillFailing = error;
                    } else {
                        mendedNow.insert(target);
                    }
                }
                if (mendedNow.empty()) {
                    errors[file] = stillFailing ? *stillFailing : again.firstError;
                    continue;
                }
                mending.push_back(file);
                for (const std::string& target : targetsOf_[file]) {
                    if (!stuckOf.contains(target)) built.push_back(target);
                }
            }
            if (built.empty() || isStopRequested()) return errors;
            MakeRun othersRun = isOneRound ? MakeRun{} : compileRound(mending, built);
            const MakeRun& othersBuilt = isOneRound ? again : othersRun;
            for (size_t file : mending) {
                for (const std::string& target : targetsOf_[file]) {
                    if (stuckOf.contains(target)) continue;
                    if (std::optional<ErrorLine> error = outcomeOf(othersBuilt, target)) {
                        errors[file] = *error;
                        break;
                    }
                }
            }
            return errors;
        });
        if (isStopRequested() || !proof_.failure.empty()) return;
        for (Subject& header : batch) {
            if (proof_.files[header.file].verdict == BuildVerdict::Retaken) {
                for (const std::string& target : mendedBy[header.file]) {
                    mended.insert(target);
                    stuckOf.erase(target);
                }
            }
            tried.push_back(std::move(header));
        }
    }
    for (Subject& header : tried) {
        FileProof& proof = proof_.files[header.file];
        if (proof.verdict == BuildVerdict::Retaken) {
            failedTargetsOf[header.file] = mendedBy[header.file];
            subjects.push_back(std::move(header));
            continue;
        }
        // Judged by its objects, with the rules' choice.
        proof = FileProof{};
        if (std::optional<ResolvedText> text = textWith(header.file, {})) writeText(header.file, text->bytes);
    }
    for (size_t s = 0; s < subjects.size(); ++s) {
        const size_t file = subjects[s].file;
        FileProof& proof = proof_.files[file];
        const std::set<std::string>& failing = failedTargetsOf[file];
        bool wasLeft = std::find(wereLeft.begin(), wereLeft.end(), s) != wereLeft.end();
        bool isMended = !failing.empty() && std::all_of(failing.begin(), failing.end(), [&](const std::string& target) {
            return mended.contains(target);
        });
        if (isMended && (wasLeft || proof.verdict == BuildVerdict::Stands || proof.verdict == BuildVerdict::Skipped)) {
            proof = FileProof{};
            proof.verdict = BuildVerdict::Proven;
        } else if (wasLeft) {
            writeText(file, files_[file].conflictedText);
        }
    }
}

// A file no failure was blamed on is proven by its objects: every one that
// kbuild has a rule for built, at first or once the file a failure was
// blamed on was retaken. The objects of a file left with its conflicts
// say nothing of the others it includes.
void Prover::judgeOthers(const MakeRun& first, const std::vector<Subject>& subjects,
                         const std::map<size_t, std::set<std::string>>& failedTargetsOf) {
    std::set<std::string> builtLater, unmade;
    for (const Subject& subject : subjects) {
        BuildVerdict verdict = proof_.files[subject.file].verdict;
        if (verdict != BuildVerdict::Retaken && verdict != BuildVerdict::Left && verdict != BuildVerdict::Proven) continue;
        if (auto found = failedTargetsOf.find(subject.file); found != failedTargetsOf.end()) {
            (verdict == BuildVerdict::Left ? unmade : builtLater).insert(found->second.begin(), found->second.end());
        }
    }
    for (size_t i = 0; i < files_.size(); ++i) {
        // A make file retaken before make could read it keeps its verdict.
        if (targetsOf_[i].empty() || failedTargetsOf.contains(i) || proof_.files[i].verdict == BuildVerdict::Retaken) continue;
        bool isProven = false, hasRule = false;
        const ErrorLine* failing = nullptr;
        for (const std::string& target : targetsOf_[i]) {
            if (first.withoutRule.contains(target)) continue;
            hasRule = true;
            if (unmade.contains(target)) continue;
            if (!first.failed.contains(target) || builtLater.contains(target)) {
                isProven = true;
            } else if (failing == nullptr) {
                auto error = first.firstErrorOf.find(target);
                failing = error != first.firstErrorOf.end() ? &error->second : &first.firstError;
            }
        }
        if (isProven && failing == nullptr) {
            proof_.files[i].verdict = BuildVerdict::Proven;
        } else if (proof_.files[i].skipReason.empty()) {
            proof_.files[i].skipReason = hasRule ? "its objects fail for another file" : "kbuild has no rule for its object";
            // Staged while its object fails: the failure is named with it.
            if (failing != nullptr) proof_.files[i].firstError = failing->text;
        }
    }
}

// A stopped proof proves nothing: every file takes its conflicted text
// back, so that a rerun finds and decides it again.
void Prover::restoreAll() {
    for (size_t i = 0; i < files_.size(); ++i) writeText(i, files_[i].conflictedText);
}

BuildProof Prover::run() {
    const std::string& configPath = setup_.configPath;
    struct stat info;
    if (int err = readStateFile(configPath, originalConfig_, &info); err != 0) {
        proof_.failure = "cannot read " + configPath + ": " + describeErrno(err);
        return proof_;
    }
    configTime_ = info.st_mtim;
    std::string scratch;
    if (std::string failure = makeScratchDirectory(setup_.gitDir, "build", scratch); !failure.empty()) {
        proof_.failure = failure;
        return proof_;
    }
    configCopy_ = scratch + "/config";
    scratch_ = scratch;
    // The journal starts with what each file holds now: the rules' choice.
    std::vector<JournaledPath> journaled;
    for (const FileToProve& file : files_) {
        JournaledPath path{.path = file.path, .digests = {}};
        std::string content;
        if (readTreeFile(file.path, content) == 0 && content != file.conflictedText) {
            path.digests.insert(contentDigest(content));
        }
        journaled.push_back(std::move(path));
    }
    journaled.insert(journaled.end(), setup_.listedBeside.begin(), setup_.listedBeside.end());
    if (std::string failure = journal_.begin(setup_.gitDir, setup_.attempt, std::move(journaled)); !failure.empty()) {
        proof_.failure = failure;
        removeTree(AT_FDCWD, scratch);
        return proof_;
    }
    // Read before the proof configures, which writes kbuild's own.
    struct stat synced;
    isConfiguredSinceBuild_ = ::stat((setup_.outputDir + "/include/config/auto.conf").c_str(), &synced) != 0 ||
                              synced.st_mtim.tv_sec < configTime_.tv_sec ||
                              (synced.st_mtim.tv_sec == configTime_.tv_sec && synced.st_mtim.tv_nsec < configTime_.tv_nsec);
    if (proveConfiguration() && !isStopRequested() && proof_.failure.empty()) proveObjects();
    if (!proof_.failure.empty() || isStopRequested()) {
        proof_.wasStopped = isStopRequested();
        restoreAll();
    } else {
        for (size_t i = 0; i < files_.size(); ++i) {
            FileProof& proof = proof_.files[i];
            if (proof.verdict == BuildVerdict::Skipped && proof.skipReason.empty()) {
                proof.skipReason = "its configuration does not configure";
            }
        }
        printOut("Build: " + std::to_string(proof_.objectsProven) +
                 (proof_.objectsProven == 1 ? " object" : " objects") + " proven.\n");
    }
    removeTree(AT_FDCWD, scratch);
    // A file that could not be written back may still hold a listed text:
    // the journal stays for the next run. Else it lists only what was
    // listed beside, if anything.
    if (std::find(isLastWriteFailed_.begin(), isLastWriteFailed_.end(), true) == isLastWriteFailed_.end()) {
        if (setup_.listedBeside.empty()) {
            journal_.end();
        } else if (std::string failure = journal_.begin(setup_.gitDir, setup_.attempt, setup_.listedBeside);
                   !failure.empty()) {
            logLine("Cannot list what a stopped proof by the build left: " + failure);
        }
    }
    // kbuild never writes the configuration it is not given; should it
    // have, the person's goes back as it was.
    std::string after;
    if (readStateFile(configPath, after) == 0 && after != originalConfig_) writeCopy(configPath, originalConfig_, configTime_);
    return proof_;
}

// -jN or --jobs=N in MAKEFLAGS; 0 where it names none.
unsigned jobsOfMakeflags() {
    const char* flags = std::getenv("MAKEFLAGS");
    if (flags == nullptr) return 0;
    unsigned jobs = 0;
    for (const std::string& word : blankSeparated(flags)) {
        std::string_view number;
        if (word.starts_with("-j")) number = std::string_view(word).substr(2);
        if (word.starts_with("--jobs=")) number = std::string_view(word).substr(7);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos) {
            jobs = static_cast<unsigned>(std::strtoul(std::string(number).c_str(), nullptr, 10));
        }
    }
    return jobs;
}

// The compiler kbuild will run, as it picks it: CC, else clang for LLVM,
// else $(CROSS_COMPILE)gcc; its first word is the program (distcc, ccache).
std::string compilerProgram() {
    if (const char* cc = std::getenv("CC"); cc != nullptr && *cc != '\0') {
        std::vector<std::string> words = blankSeparated(cc);
        if (!words.empty()) return words.front();
    }
    const char* cross = std::getenv("CROSS_COMPILE");
    if (const char* llvm = std::getenv("LLVM"); llvm != nullptr && *llvm != '\0' && std::string_view(llvm) != "0") {
        std::string_view value = llvm;
        if (value.ends_with('/')) return std::string(value) + "clang";
        if (value.starts_with('-')) return "clang" + std::string(value);
        return "clang";
    }
    return std::string(cross != nullptr ? cross : "") + "gcc";
}

}  // namespace

std::string prepareBuild(const std::string& dirAsGiven, unsigned jobs, const std::string& topDir,
                         const std::string& gitDir, BuildSetup& setup) {
    setup.topDir = topDir;
    setup.gitDir = gitDir;
    std::string dir = dirAsGiven;
    std::string shown = dir;
    if (dir.empty()) {
        if (const char* output = std::getenv("KBUILD_OUTPUT"); output != nullptr && *output != '\0') {
            dir = output;
            shown = dir;
        } else {
            dir = topDir;
            shown = "the work tree";
        }
    }
    if (!dir.starts_with('/')) dir = topDir + "/" + dir;
    setup.outputDir = normalized(dir);
    setup.shownDir = shown;
    // kbuild reads KCONFIG_CONFIG from the environment, as the person's builds do.
    const char* named = std::getenv("KCONFIG_CONFIG");
    const std::string configName = named != nullptr && *named != '\0' ? named : ".config";
    setup.configPath = normalized(configName.starts_with('/') ? configName : setup.outputDir + "/" + configName);
    struct stat info;
    if (::stat(setup.configPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::string make = shown == "the work tree" ? "make olddefconfig" : "make O=" + shown + " olddefconfig";
        if (configName != ".config") {
            return "no kernel configuration at " + configName + " (KCONFIG_CONFIG) in " + shown + ": run '" + make +
                   "' with it first";
        }
        return "no kernel configuration in " + shown + ": run '" + make + "' with your .config first";
    }
    std::string found;
    if (std::string failure = findProgram("make", found); !failure.empty()) {
        return "no make to build with (" + failure + ")";
    }
    std::string compiler = compilerProgram();
    bool hasCompiler = compiler.find('/') != std::string::npos ? isExecutableFile(compiler)
                                                               : findProgram(compiler, found).empty();
    if (!hasCompiler) return "no compiler to build with: '" + compiler + "' is not on PATH (set CC, LLVM or CROSS_COMPILE)";
    for (std::string_view name : passedVariables) {
        const char* value = std::getenv(std::string(name).c_str());
        if (value != nullptr) setup.makeVariables.push_back(std::string(name) + "=" + value);
    }
    setup.jobs = jobs != 0 ? jobs : jobsOfMakeflags();
    if (setup.jobs == 0) setup.jobs = std::max(1U, std::thread::hardware_concurrency());
    return {};
}

bool holdsBuiltObject(const BuildSetup& setup) {
    // Breadth first, without the git directory: an object of the top
    // directories comes at once in a built tree.
    std::vector<std::string> directories = {setup.outputDir};
    for (size_t next = 0; next < directories.size(); ++next) {
        DIR* stream = ::opendir(directories[next].c_str());
        if (stream == nullptr) continue;
        while (const dirent* entry = ::readdir(stream)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == ".." || name == ".git") continue;
            const std::string path = directories[next] + "/" + std::string(name);
            if (name.starts_with('.') && name.ends_with(".o.cmd")) {
                ::closedir(stream);
                return true;
            }
            struct stat info;
            if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) directories.push_back(path);
        }
        ::closedir(stream);
    }
    return false;
}

BuildProof proveByBuild(const BuildSetup& setup, const std::vector<FileToProve>& files) {
    Prover prover(setup, files);
    return prover.run();
}
