// Counting nesting line by line. For C the counter carries a small lexer
// state (block comment, literal, line continuation) from line to line, so
// that braces in comments and literals, and "#if" in a comment, count for
// nothing. Kconfig and make need only the first word of each line.
#include "nesting.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "text.h"

namespace {

constexpr size_t maxCounts = 3;

// Each count's name; a level left open is named by the word that opened it,
// and one closed too often by the opening word the result lost.
struct Syntax {
    size_t counts;
    std::array<const char*, maxCounts> kinds;
};

Syntax syntaxOf(NestingSyntax syntax) {
    switch (syntax) {
        case NestingSyntax::C: return {2, {"#if/#endif", "braces", ""}};
        case NestingSyntax::Kconfig: return {3, {"if/endif", "menu/endmenu", "choice/endchoice"}};
        case NestingSyntax::Makefile: return {1, {"ifeq/endif", "", ""}};
        case NestingSyntax::None: break;
    }
    return {0, {"", "", ""}};
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The first word of line: past leading blanks, up to a blank or the end.
std::string_view firstWord(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    size_t end = at;
    while (end < line.size() && !isBlank(line[end])) ++end;
    return line.substr(at, end - at);
}

bool isBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return isBlank(c); });
}

// Columns of a line's leading blanks, a tab reaching the next multiple of 8,
// as Kconfig measures help text.
size_t indentation(std::string_view line) {
    size_t columns = 0;
    for (char c : line) {
        if (c == '\t') {
            columns = (columns & ~size_t{7}) + 8;
        } else if (c == ' ') {
            ++columns;
        } else {
            break;
        }
    }
    return columns;
}

// The bytes that can change a C count or the lexer's state outside comments
// and literals.
constexpr std::array<bool, 256> cCodeByte = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("{}/*\"'")) table[c] = true;
    return table;
}();

// Per-line counting with the state one line leaves to the next.
class Counter {
public:
    explicit Counter(NestingSyntax syntax) : syntax_(syntax) {}

    // Feeds one line (without its '\n'); apply(count, delta, opener) is
    // called for each change to a count, in the order the line makes them;
    // opener names what a +1 opened.
    template <typename Apply>
    void line(std::string_view text, Apply apply) {
        if (text.ends_with('\r')) text.remove_suffix(1);
        switch (syntax_) {
            case NestingSyntax::C: cLine(text, apply); break;
            case NestingSyntax::Kconfig: kconfigLine(text, apply); break;
            case NestingSyntax::Makefile: makeLine(text, apply); break;
            case NestingSyntax::None: break;
        }
    }

    // No comment, literal or continuation carries on past the last line, and
    // no comment was closed that this text did not open.
    bool isClean() const { return !inBlockComment_ && openQuote_ == 0 && !continues_ && !closedForeignComment_; }

private:
    template <typename Apply>
    void cLine(std::string_view text, Apply apply) {
        const bool isContinuation = continues_;
        continues_ = text.ends_with('\\');
        if (isContinuation && inLineComment_) {
            inLineComment_ = continues_;
            return;
        }
        inLineComment_ = false;
        size_t i = 0;
        if (!isContinuation && !inBlockComment_) {
            while (i < text.size() && isBlank(text[i])) ++i;
            if (i < text.size() && text[i] == '#') {
                size_t word = i + 1;
                while (word < text.size() && isBlank(text[word])) ++word;
                size_t end = word;
                while (end < text.size() && isWordChar(text[end])) ++end;
                std::string_view directive = text.substr(word, end - word);
                if (directive == "if" || directive == "ifdef" || directive == "ifndef") apply(0, 1, "#if/#endif");
                if (directive == "endif") apply(0, -1, "");
            }
            i = 0;
        }
        for (; i < text.size(); ++i) {
            // Most bytes of code change nothing: skipped by table.
            if (!inBlockComment_ && openQuote_ == 0) {
                while (i < text.size() && !cCodeByte[static_cast<unsigned char>(text[i])]) ++i;
                if (i == text.size()) break;
            }
            char c = text[i];
            if (inBlockComment_) {
                if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
                    inBlockComment_ = false;
                    ++i;
                }
                continue;
            }
            if (openQuote_ != 0) {
                if (c == '\\') {
                    ++i;
                } else if (c == openQuote_) {
                    openQuote_ = 0;
                }
                continue;
            }
            switch (c) {
                case '/':
                    if (i + 1 < text.size() && text[i + 1] == '*') {
                        inBlockComment_ = true;
                        ++i;
                    } else if (i + 1 < text.size() && text[i + 1] == '/') {
                        inLineComment_ = continues_;
                        return;
                    }
                    break;
                case '*':
                    if (i + 1 < text.size() && text[i + 1] == '/') closedForeignComment_ = true;
                    break;
                case '"':
                case '\'':
                    openQuote_ = c;
                    break;
                case '{': apply(1, 1, "braces"); break;
                case '}': apply(1, -1, ""); break;
                default: break;
            }
        }
        if (openQuote_ != 0 && !continues_) openQuote_ = 0;  // an unterminated literal ends with its line
    }

    // Kconfig counts statements only: not the help text after "help" (its
    // lines indented at least as far as its first, blank lines included),
    // not the lines a '\' continues, not comments.
    template <typename Apply>
    void kconfigLine(std::string_view text, Apply apply) {
        const bool isContinuation = continues_;
        continues_ = text.ends_with('\\');
        if (isContinuation) return;
        if (inHelp_) {
            if (isBlankLine(text)) return;
            size_t indent = indentation(text);
            if (indent > 0 && helpIndent_ == 0) helpIndent_ = indent;
            if (indent > 0 && indent >= helpIndent_) return;
            inHelp_ = false;
        }
        std::string_view word = firstWord(text);
        if (word == "help" || word == "---help---") {
            inHelp_ = true;
            helpIndent_ = 0;
        }
        if (word == "if") apply(0, 1, "if/endif");
        if (word == "endif") apply(0, -1, "");
        if (word == "menu") apply(1, 1, "menu/endmenu");
        if (word == "endmenu") apply(1, -1, "");
        if (word == "choice") apply(2, 1, "choice/endchoice");
        if (word == "endchoice") apply(2, -1, "");
    }

    // make counts its conditional directives, not on lines a '\' continues;
    // "else ifeq" continues the level it is in. Those in a define block
    // count too: such text is made to be evaluated as make, and balances.
    template <typename Apply>
    void makeLine(std::string_view text, Apply apply) {
        const bool isContinuation = continues_;
        continues_ = text.ends_with('\\');
        if (isContinuation) return;
        std::string_view word = firstWord(text);
        if (word == "ifeq") apply(0, 1, "ifeq/endif");
        if (word == "ifneq") apply(0, 1, "ifneq/endif");
        if (word == "ifdef") apply(0, 1, "ifdef/endif");
        if (word == "ifndef") apply(0, 1, "ifndef/endif");
        if (word == "endif") apply(0, -1, "");
    }

    NestingSyntax syntax_;
    bool inBlockComment_ = false;
    bool inLineComment_ = false;
    bool continues_ = false;
    bool closedForeignComment_ = false;
    char openQuote_ = 0;
    bool inHelp_ = false;
    size_t helpIndent_ = 0;  // 0 until the help text's first line sets it
};

// Counts the nesting of a text fed to it line by line, and tells where it
// first goes wrong.
class NestingCount {
public:
    explicit NestingCount(NestingSyntax syntax) : syntax_(syntax), counter_(syntax) {}

    void line(std::string_view text) {
        ++lineNumber_;
        isLastLineEmpty_ = text.empty();
        counter_.line(text, [this](size_t count, long delta, const char* opener) {
            if (delta > 0) {
                if (depth_[count]++ == 0) outermost_[count] = opener;
                if (syntax_ == NestingSyntax::Makefile) countOpened(opener);
            } else if (depth_[count] > 0) {
                --depth_[count];
            } else if (negativeAt_[count] == 0) {
                negativeAt_[count] = lineNumber_;
            }
        });
    }

    NestingFault fault() const {
        const Syntax counts = syntaxOf(syntax_);
        // A final newline ends the last line; it does not start another.
        size_t lastLine = isLastLineEmpty_ && lineNumber_ > 1 ? lineNumber_ - 1 : lineNumber_;
        NestingFault fault;
        for (size_t count = 0; count < counts.counts; ++count) {
            if (negativeAt_[count] != 0 && (!fault.exists() || negativeAt_[count] < fault.line)) {
                fault = {counts.kinds[count], negativeAt_[count]};
            } else if (negativeAt_[count] == 0 && depth_[count] > 0 && (!fault.exists() || lastLine < fault.line)) {
                fault = {outermost_[count], lastLine};
            }
        }
        return fault;
    }

    // Whether some count dropped below zero.
    bool closesTooOften() const {
        return std::any_of(negativeAt_.begin(), negativeAt_.end(), [](size_t line) { return line != 0; });
    }

    // How often each opening word opened a level (make only: its one count
    // has four of them, and an endif too many is named by the one lost).
    using Opened = std::vector<std::pair<std::string_view, long>>;
    const Opened& opened() const { return opened_; }

private:
    void countOpened(std::string_view opener) {
        for (auto& [name, times] : opened_) {
            if (name == opener) {
                ++times;
                return;
            }
        }
        opened_.emplace_back(opener, 1);
    }

    NestingSyntax syntax_;
    Counter counter_;
    std::array<long, maxCounts> depth_{};
    std::array<const char*, maxCounts> outermost_{};  // what opened each count's outermost open level
    std::array<size_t, maxCounts> negativeAt_{};
    Opened opened_;
    size_t lineNumber_ = 0;
    bool isLastLineEmpty_ = false;
};

// Counts a rewritten text as it is produced, so that no copy of it is made:
// a run is whole lines, and runs are joined with '\n'. With a next sink,
// the runs go on to it.
struct CountingSink final : LineRunSink {
    NestingCount count;
    LineRunSink* next = nullptr;
    explicit CountingSink(NestingSyntax syntax, LineRunSink* onTo = nullptr) : count(syntax), next(onTo) {}
    void appendRun(std::string_view run) override {
        forEachLine(run, [this](std::string_view line) { count.line(line); });
        if (next != nullptr) next->appendRun(run);
    }
};

// The count of text rewritten with every conflict to side (or by the
// policy).
NestingCount countRewrite(NestingSyntax syntax, std::string_view path, std::string_view text, size_t firstConflict,
                          ConflictRules rules, ConflictRules::Side side) {
    rules.forcedSide = side;
    rules.observer = nullptr;
    CountingSink sink(syntax);
    rewriteConflictText(path, text, firstConflict, sink, nullptr, rules);
    return std::move(sink.count);
}

NestingCount countText(NestingSyntax syntax, std::string_view text) {
    NestingCount count(syntax);
    forEachLine(text, [&](std::string_view line) { count.line(line); });
    return count;
}

}  // namespace

NestingSyntax nestingSyntaxOf(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    for (std::string_view suffix : {".c", ".h", ".S", ".dts", ".dtsi", ".dtso"}) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) return NestingSyntax::C;
    }
    if (name == "Kconfig" || name.starts_with("Kconfig.")) return NestingSyntax::Kconfig;
    // Makefile.build, Kbuild.include and the like are make too.
    if (name.starts_with("Makefile") || name.starts_with("Kbuild") || (name.size() > 3 && name.ends_with(".mk"))) {
        return NestingSyntax::Makefile;
    }
    return NestingSyntax::None;
}

std::string describeNestingBreak(std::string_view path, const NestingFault& fault) {
    return std::string(path) + ": taking sides per conflict breaks the nesting of " + fault.kind + " (" +
           std::to_string(fault.line) + "); left unmerged for review";
}

NestingFault findNestingFault(NestingSyntax syntax, std::string_view text) { return countText(syntax, text).fault(); }

struct TakingSidesCheck::ResultCount {
    ResultCount(NestingSyntax syntax, LineRunSink& next) : sink(syntax, &next) {}
    CountingSink sink;
};

TakingSidesCheck::TakingSidesCheck(NestingSyntax syntax) : syntax_(syntax) {}

TakingSidesCheck::~TakingSidesCheck() = default;

void TakingSidesCheck::sidesOf(std::string_view, std::string_view, bool) { ++conflicts_; }

LineRunSink& TakingSidesCheck::countingInto(LineRunSink& next) {
    if (syntax_ == NestingSyntax::None) return next;  // nothing to count
    result_ = std::make_unique<ResultCount>(syntax_, next);
    return result_->sink;
}

NestingFault TakingSidesCheck::verdict(std::string_view path, std::string_view text, size_t firstConflict,
                                       const ConflictRules& rules) const {
    if (syntax_ == NestingSyntax::None || conflicts_ == 0) return {};
    using Side = ConflictRules::Side;
    std::optional<NestingCount> rewritten;
    if (result_ == nullptr) rewritten = countRewrite(syntax_, path, text, firstConflict, rules, Side::ByPolicy);
    const NestingCount& result = result_ != nullptr ? result_->sink.count : *rewritten;
    NestingFault fault = result.fault();
    if (!fault.exists()) return {};

    // The result breaks: each resolution is counted as it is produced, with
    // no copy of the file made.
    std::vector<NestingCount> yardsticks;
    yardsticks.push_back(countRewrite(syntax_, path, text, firstConflict, rules, Side::Head));
    yardsticks.push_back(countRewrite(syntax_, path, text, firstConflict, rules, Side::Wsl));
    fault.headSideNests = !yardsticks[0].fault().exists();
    fault.wslSideNests = !yardsticks[1].fault().exists();
    if (!fault.headSideNests || !fault.wslSideNests) {
        // Taking one side throughout breaks too: the versions say whether
        // the file nested before the rules took sides.
        if (rules.stages == nullptr) {
            NestingFault awaiting;
            awaiting.awaitsVersions = true;
            return awaiting;
        }
        const StageTexts& stages = *rules.stages;
        for (std::optional<std::string_view> version : {std::optional(stages.head), std::optional(stages.wsl), stages.base}) {
            if (!version) continue;
            yardsticks.push_back(countText(syntax_, *version));
            if (yardsticks.back().fault().exists()) return {};  // a file that never nested gets no verdict
        }
    }
    if (syntax_ != NestingSyntax::Makefile || !result.closesTooOften()) return fault;
    // One endif too many: it closed a directive that the result lost, which
    // a yardstick that opened it more often still has.
    for (const NestingCount& yardstick : yardsticks) {
        if (yardstick.fault().exists()) continue;
        for (const auto& [opener, times] : yardstick.opened()) {
            long kept = 0;
            for (const auto& [name, resultTimes] : result.opened()) kept = name == opener ? resultTimes : kept;
            if (kept < times) {
                fault.kind = std::string(opener);
                return fault;
            }
        }
    }
    return fault;
}
