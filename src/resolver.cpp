// Conflict resolution for one file. The rewriting works on line ranges, not
// on copied lines: a conflict side is remembered as the range of lines it
// spans, and a file's output is built by appending those ranges' bytes to one
// buffer. So a file costs its own size plus the size of its result, however
// many lines it has.
#include "resolver.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "git.h"
#include "log.h"

namespace {

constexpr std::array<std::string_view, 4> criticalPrefixes = {
    "Microsoft/",
    "drivers/hv/",
    "drivers/gpu/drm/dxg",  // no slash: dxgkrnl/ and any other dxg* entry
    "fs/9p/",
};

constexpr std::array<std::string_view, 8> wslKeywords = {
    "wsl", "msft", "mshv", "hyperv", "dxg", "vmbus", "azure", "hyper-v",
};

constexpr std::string_view startMarker = "<<<<<<< HEAD";
constexpr std::string_view separatorMarker = "=======";
constexpr std::string_view endMarker = ">>>>>>>";

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive keyword search. Lower-casing the whole text as Unicode
// finds the same matches as lower-casing A-Z alone: the only non-ASCII
// characters whose lower case is ASCII become 'i' or 'k', which no keyword
// holds, and bytes of invalid UTF-8 can never match an ASCII letter. No
// keyword holds '\n', so searching lines one by one equals searching them
// joined.
bool containsWslKeyword(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char first = asciiLower(text[i]);
        for (std::string_view keyword : wslKeywords) {
            if (keyword.front() != first || text.size() - i < keyword.size()) continue;
            size_t matched = 1;
            while (matched < keyword.size() && asciiLower(text[i + matched]) == keyword[matched]) ++matched;
            if (matched == keyword.size()) return true;
        }
    }
    return false;
}

// Lines of a file's bytes, found one at a time with memchr as the iterator
// advances. A line is every byte between two '\n' separators.
class TextLineIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    TextLineIterator() = default;
    TextLineIterator(const char* lineBegin, const char* textEnd) : lineBegin_(lineBegin), textEnd_(textEnd) {
        findLineEnd();
    }

    std::string_view operator*() const {
        return {lineBegin_, static_cast<size_t>(lineEnd_ - lineBegin_)};
    }
    TextLineIterator& operator++() {
        if (lineEnd_ == textEnd_) {
            lineBegin_ = nullptr;  // past the last line
        } else {
            lineBegin_ = lineEnd_ + 1;
            findLineEnd();
        }
        return *this;
    }
    TextLineIterator operator++(int) {
        TextLineIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TextLineIterator& other) const { return lineBegin_ == other.lineBegin_; }

    // The bytes of the lines [first, last) joined with '\n', straight from the
    // text. first must not equal last.
    friend std::string_view joinedText(const TextLineIterator& first, const TextLineIterator& last) {
        const char* end = last.lineBegin_ == nullptr ? first.textEnd_ : last.lineBegin_ - 1;
        return {first.lineBegin_, static_cast<size_t>(end - first.lineBegin_)};
    }

private:
    void findLineEnd() {
        const void* newline = lineBegin_ == textEnd_
                                  ? nullptr
                                  : std::memchr(lineBegin_, '\n', static_cast<size_t>(textEnd_ - lineBegin_));
        lineEnd_ = newline == nullptr ? textEnd_ : static_cast<const char*>(newline);
    }

    const char* lineBegin_ = nullptr;  // null only for the end iterator
    const char* lineEnd_ = nullptr;
    const char* textEnd_ = nullptr;
};

template <typename LineIt>
bool rangeHasKeyword(LineIt first, LineIt last) {
    for (; first != last; ++first) {
        if (containsWslKeyword(*first)) return true;
    }
    return false;
}

bool rangeHasKeyword(TextLineIterator first, TextLineIterator last) {
    return first != last && containsWslKeyword(joinedText(first, last));
}

template <typename LineIt>
struct LineRange {
    LineIt first;
    LineIt last;
};

// Collects output lines as views, for resolveConflictLines.
struct LineListSink {
    std::vector<std::string_view>& lines;
    template <typename LineIt>
    void append(LineIt first, LineIt last) {
        lines.insert(lines.end(), first, last);
    }
};

// Builds the output text: groups of whole lines joined with '\n', so that the
// result equals joining the individual output lines.
struct TextSink {
    std::string& text;
    bool hasLines = false;
    void appendJoined(std::string_view lines) {
        if (hasLines) text.push_back('\n');
        text.append(lines);
        hasLines = true;
    }
    void append(TextLineIterator first, TextLineIterator last) {
        if (first != last) appendJoined(joinedText(first, last));
    }
};

// The block rewriting. Outside a conflict lines pass through; a start marker
// opens a conflict whose HEAD side runs to the first separator and whose WSL
// side is every later line up to the end marker, less further separators.
// A conflict left open at the end, or interrupted by another start marker,
// is passed through exactly as read (start line, both sides, separators).
// Returns whether that happened.
template <typename LineIt, typename Sink>
bool rewriteConflicts(std::string_view path, LineIt first, LineIt last, Sink& sink) {
    const bool isCritical = isCriticalPath(path);
    bool inConflict = false;
    int currentBlock = 0;  // 0 outside, 1 reading HEAD side, 2 reading WSL side
    bool hasUnterminated = false;
    LineIt passThrough = first;  // first line not yet output, outside conflicts
    LineIt conflictStart{};
    LineIt blockStart{};
    LineRange<LineIt> headBlock{};
    // The WSL side is contiguous except where extra separators cut it.
    std::vector<LineRange<LineIt>> wslBlock;

    for (LineIt it = first; it != last;) {
        std::string_view line = *it;
        LineIt next = std::next(it);
        if (line.starts_with(startMarker)) {
            sink.append(inConflict ? conflictStart : passThrough, it);
            hasUnterminated = hasUnterminated || inConflict;
            inConflict = true;
            currentBlock = 1;
            conflictStart = it;
            blockStart = next;
            wslBlock.clear();
        } else if (inConflict && line.starts_with(separatorMarker)) {
            if (currentBlock == 1) {
                headBlock = {blockStart, it};
            } else {
                wslBlock.push_back({blockStart, it});
            }
            currentBlock = 2;
            blockStart = next;
        } else if (inConflict && line.starts_with(endMarker)) {
            if (currentBlock == 1) {
                headBlock = {blockStart, it};  // no separator: empty WSL side
            } else {
                wslBlock.push_back({blockStart, it});
            }
            bool takesWsl = isCritical;
            for (size_t i = 0; !takesWsl && i < wslBlock.size(); ++i) {
                takesWsl = rangeHasKeyword(wslBlock[i].first, wslBlock[i].last);
            }
            if (takesWsl) {
                for (const LineRange<LineIt>& range : wslBlock) sink.append(range.first, range.last);
            } else {
                sink.append(headBlock.first, headBlock.last);
            }
            inConflict = false;
            currentBlock = 0;
            passThrough = next;
        }
        it = next;
    }
    sink.append(inConflict ? conflictStart : passThrough, last);
    return hasUnterminated || inConflict;
}

// Whole-file git runs of different workers would race for git's index lock
// and fail silently, leaving a file with the wrong side; one at a time.
std::mutex wholeFileGitMutex;

void settleWholeFile(std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(wholeFileGitMutex);
    runGit(args);  // ignored by design: the path is staged either way
}

bool readWholeFile(const std::string& path, std::string& content) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;

    struct stat info;
    size_t capacity = 65536;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        capacity = static_cast<size_t>(info.st_size) + 1;  // +1 sees EOF in one read
    }
    content.resize(capacity);
    size_t used = 0;
    bool isOk = true;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        ssize_t got = ::read(fd, content.data() + used, content.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            isOk = false;
            break;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    content.resize(used);
    return isOk;
}

// Returns the failure text ("write PATH: no space left on device"), or "".
std::string writeWholeFile(const std::string& path, std::string_view text) {
    auto stepFailure = [&](const char* step) { return std::string(step) + " " + path + ": " + describeErrno(errno); };
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return stepFailure("open");
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            std::string failure = stepFailure("write");
            ::close(fd);
            return failure;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    // EINTR from close still releases the descriptor on Linux; nothing to retry.
    if (::close(fd) != 0 && errno != EINTR) return stepFailure("close");
    return {};
}

// Offset of the first line that begins with the start marker, or npos.
size_t firstStartMarkerLine(std::string_view content) {
    if (content.starts_with(startMarker)) return 0;
    constexpr std::string_view afterNewline = "\n<<<<<<< HEAD";
    size_t newline = content.find(afterNewline);
    return newline == std::string_view::npos ? newline : newline + 1;
}

}  // namespace

bool isCriticalPath(std::string_view path) {
    for (std::string_view prefix : criticalPrefixes) {
        if (path.starts_with(prefix)) return true;
    }
    return false;
}

ResolvedLines resolveConflictLines(std::string_view path, std::span<const std::string_view> lines) {
    ResolvedLines resolved;
    LineListSink sink{resolved.lines};
    resolved.hasUnterminatedConflict = rewriteConflicts(path, lines.begin(), lines.end(), sink);
    return resolved;
}

bool resolveFile(const std::string& path) {
    const bool isCritical = isCriticalPath(path);
    std::string content;
    if (!readWholeFile(path, content)) {
        if (isCritical) {
            settleWholeFile({"checkout", "--theirs", "--", path});
        } else {
            settleWholeFile({"rm", "--", path});
        }
        return true;
    }
    size_t markerLine = firstStartMarkerLine(content);
    if (markerLine == std::string_view::npos) {
        settleWholeFile({"checkout", isCritical ? "--theirs" : "--ours", "--", path});
        return true;
    }

    std::string output;
    output.reserve(content.size());  // the output never outgrows the input
    TextSink sink{output};
    // Every line before the first conflict passes through as it is.
    if (markerLine > 0) sink.appendJoined(std::string_view(content).substr(0, markerLine - 1));
    const char* textEnd = content.data() + content.size();
    bool hasUnterminated =
        rewriteConflicts(path, TextLineIterator(content.data() + markerLine, textEnd), TextLineIterator(), sink);

    std::string failure = writeWholeFile(path, output);
    if (!failure.empty()) {
        logLine("Error writing " + path + ": " + failure);
        return false;
    }
    if (hasUnterminated) {
        logLine("Unterminated conflict in " + path + "; left unstaged for review");
        return false;
    }
    return true;
}
