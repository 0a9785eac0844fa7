// Fuzz target for the conflict rewriting and the listing's trimming. Built as
// a libFuzzer binary with clang, and replayed over the seed corpus by the
// ordinary test suite. Every property is checked against a small reference
// model written independently of the resolver.
//
// Input: the first byte picks the path (and so whether it is critical), the
// rest is the file text. The whole input is also trimmed as a listing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "resolver.h"
#include "text.h"

namespace {

void check(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property violated: %s\n", property);
        std::abort();
    }
}

constexpr std::string_view fuzzPaths[] = {"mm/slab.c", "drivers/hv/vmbus.c", "drivers/gpu/drm/dxgkrnl/x.c",
                                          "fs/9p", "Microsoft/config-wsl", "microsoft/config"};

bool referenceIsCritical(std::string_view path) {
    for (std::string_view prefix : {"Microsoft/", "drivers/hv/", "drivers/gpu/drm/dxg", "fs/9p/"}) {
        if (path.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

bool referenceHasKeyword(const std::vector<std::string_view>& side) {
    std::string joined;
    for (size_t i = 0; i < side.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += side[i];
    }
    std::transform(joined.begin(), joined.end(), joined.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    for (const char* keyword : {"wsl", "msft", "mshv", "hyperv", "dxg", "vmbus", "azure", "hyper-v"}) {
        if (joined.find(keyword) != std::string::npos) return true;
    }
    return false;
}

bool startsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// The expected rewriting, when every conflict is closed; also collects the
// lines of conflicts that are not, which must all survive.
struct Reference {
    std::vector<std::string_view> output;
    bool hasOpenConflict = false;
    std::vector<std::string_view> openConflictLines;
};

Reference referenceRewrite(std::string_view path, const std::vector<std::string_view>& lines) {
    Reference ref;
    bool inConflict = false;
    bool inWsl = false;
    std::vector<std::string_view> head, wsl, raw;
    for (std::string_view line : lines) {
        if (startsWith(line, "<<<<<<< HEAD")) {
            if (inConflict) {
                ref.hasOpenConflict = true;
                ref.openConflictLines.insert(ref.openConflictLines.end(), raw.begin(), raw.end());
            }
            inConflict = true;
            inWsl = false;
            head.clear();
            wsl.clear();
            raw = {line};
            continue;
        }
        if (!inConflict) {
            ref.output.push_back(line);
            continue;
        }
        raw.push_back(line);
        if (startsWith(line, "=======")) {
            inWsl = true;
        } else if (startsWith(line, ">>>>>>>")) {
            bool takesWsl = referenceIsCritical(path) || referenceHasKeyword(wsl);
            const auto& side = takesWsl ? wsl : head;
            ref.output.insert(ref.output.end(), side.begin(), side.end());
            inConflict = false;
        } else {
            (inWsl ? wsl : head).push_back(line);
        }
    }
    if (inConflict) {
        ref.hasOpenConflict = true;
        ref.openConflictLines.insert(ref.openConflictLines.end(), raw.begin(), raw.end());
    }
    return ref;
}

// The same line of the same buffer: lines are views, so identity is position.
bool sameLine(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

void checkRewriting(std::string_view path, std::string_view text) {
    std::vector<std::string_view> lines = splitLines(text);
    ResolvedLines resolved = resolveConflictLines(path, lines);

    // Nothing invented, order kept.
    size_t next = 0;
    for (std::string_view line : resolved.lines) {
        while (next < lines.size() && !sameLine(lines[next], line)) ++next;
        check(next < lines.size(), "output lines are a subsequence of the input lines");
        ++next;
    }

    bool hasStart = std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return startsWith(l, "<<<<<<< HEAD"); });
    if (!hasStart) {
        check(resolved.lines.size() == lines.size() && !resolved.hasUnterminatedConflict,
              "input without a start marker comes out unchanged");
    }

    Reference ref = referenceRewrite(path, lines);
    check(resolved.hasUnterminatedConflict == ref.hasOpenConflict, "unterminated conflicts are reported");
    if (!ref.hasOpenConflict) {
        // Each closed conflict gives exactly its chosen side, no marker line.
        check(resolved.lines.size() == ref.output.size() &&
                  std::equal(resolved.lines.begin(), resolved.lines.end(), ref.output.begin(), sameLine),
              "well-formed conflicts give exactly one side each");
    } else {
        std::set<const char*> kept;
        for (std::string_view line : resolved.lines) kept.insert(line.data());
        for (std::string_view line : ref.openConflictLines) {
            check(kept.count(line.data()) == 1, "an unterminated conflict loses no line");
        }
    }
}

// Decodes one UTF-8 character at the start of text; returns its length, or 0
// if the bytes there are not a valid encoding.
size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
    codePoint = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    bool isOverlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    bool isSurrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return isOverlong || isSurrogate || codePoint > 0x10FFFF ? 0 : length;
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isAllWhiteSpace(std::string_view text) {
    while (!text.empty()) {
        char32_t c = 0;
        size_t length = decodeUtf8(text, c);
        if (length == 0 || !isWhiteSpace(c)) return false;
        text.remove_prefix(length);
    }
    return true;
}

void checkTrimming(std::string_view listing) {
    std::string_view trimmed = trimSpace(listing);
    check(trimmed.empty() || (trimmed.data() >= listing.data() &&
                              trimmed.data() + trimmed.size() <= listing.data() + listing.size()),
          "trimming returns part of its input");
    size_t front = trimmed.empty() ? listing.size() : static_cast<size_t>(trimmed.data() - listing.data());
    size_t back = trimmed.empty() ? listing.size() : front + trimmed.size();
    check(isAllWhiteSpace(listing.substr(0, front)), "only white space is trimmed at the start");
    check(isAllWhiteSpace(listing.substr(back)), "only white space is trimmed at the end");
    std::string_view again = trimSpace(trimmed);
    check(again.size() == trimmed.size(), "trimming stops at the first character that is not white space");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    checkTrimming(input);
    if (input.empty()) return 0;
    std::string_view path = fuzzPaths[static_cast<unsigned char>(input.front()) % std::size(fuzzPaths)];
    checkRewriting(path, input.substr(1));
    return 0;
}
