// Fuzz target for the conflict rewriting. Built as a libFuzzer binary with
// clang, and replayed over the seed corpus by the ordinary test suite. Every
// property is checked against a small reference model written independently
// of the resolver.
//
// Input: the first byte picks the path (and so whether it is critical) and
// the conflict marker size, the rest is the file text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "conflict.h"
#include "nesting.h"
#include "../string_sink.h"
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

// Marker sizes the fuzzer tries: git's default, and the sizes an attribute
// may set, shorter and longer.
size_t fuzzMarkerSize(unsigned char selector) { return selector >= 0xC0 ? 9 : selector >= 0x80 ? 3 : 7; }

// Whether line is a marker of character c at size: exactly size of c, then
// for '<' and '>' a space or nothing (a '\r' allowed at the very end), for
// '=' and '|' any of C's white space or nothing.
bool isMarker(std::string_view line, char c, size_t size) {
    if (c == '=' || c == '|') {
        if (line.size() < size || line.substr(0, size) != std::string(size, c)) return false;
        return line.size() == size || std::string_view(" \t\r\v\f").find(line[size]) != std::string_view::npos;
    }
    if (line.size() > 0 && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < size || std::string_view(line).substr(0, size) != std::string(size, c)) return false;
    if (line.size() == size) return true;
    return line[size] == ' ';
}

std::string_view startLabel(std::string_view line, size_t size) {
    if (line.size() > 0 && line.back() == '\r') line.remove_suffix(1);
    return line.size() > size ? line.substr(size + 1) : std::string_view();
}

// The expected rewriting, when every HEAD conflict is closed; also collects
// the lines of HEAD conflicts that are not, which must all survive, and the
// first conflict with another label that an end marker follows.
struct Reference {
    std::vector<std::string_view> output;
    bool hasOpenConflict = false;
    std::vector<std::string_view> openConflictLines;
    size_t foreignLine = 0;
    std::string_view foreignLabel;
};

Reference referenceRewrite(std::string_view path, const std::vector<std::string_view>& lines, size_t size) {
    Reference ref;
    bool inConflict = false;
    bool isHead = false;
    bool inBase = false;
    bool inWsl = false;
    size_t separators = 0;
    size_t firstOtherLine = 0;
    std::string_view firstOtherLabel;
    std::vector<std::string_view> head, wsl, raw;
    auto abandonOpen = [&] {
        if (isHead) {
            ref.hasOpenConflict = true;
            ref.openConflictLines.insert(ref.openConflictLines.end(), raw.begin(), raw.end());
        }
        ref.output.insert(ref.output.end(), raw.begin(), raw.end());
    };
    for (size_t number = 1; number <= lines.size(); ++number) {
        std::string_view line = lines[number - 1];
        if (isMarker(line, '>', size) && firstOtherLine != 0 && ref.foreignLine == 0) {
            ref.foreignLine = firstOtherLine;
            ref.foreignLabel = firstOtherLabel;
        }
        if (isMarker(line, '<', size)) {
            if (inConflict) abandonOpen();
            inConflict = true;
            isHead = startsWith(startLabel(line, size), "HEAD");
            if (!isHead && firstOtherLine == 0) {
                firstOtherLine = number;
                firstOtherLabel = startLabel(line, size);
            }
            inBase = false;
            inWsl = false;
            separators = 0;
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
        if (!inBase && !inWsl && isMarker(line, '|', size)) {
            inBase = true;
        } else if (isMarker(line, '=', size)) {
            inBase = false;
            inWsl = true;
            ++separators;
        } else if (isMarker(line, '>', size)) {
            // No separator: open. More than one: only the stage versions could split it.
            if (isHead && separators == 0) {
                abandonOpen();
            } else if (isHead && separators < 2) {
                bool takesWsl = referenceIsCritical(path) || referenceHasKeyword(wsl);
                const auto& side = takesWsl ? wsl : head;
                ref.output.insert(ref.output.end(), side.begin(), side.end());
            } else {
                ref.output.insert(ref.output.end(), raw.begin(), raw.end());
            }
            inConflict = false;
        } else if (!inBase) {
            (inWsl ? wsl : head).push_back(line);
        }
    }
    if (inConflict) abandonOpen();
    return ref;
}

// The same line of the same buffer: lines are views, so identity is position.
bool sameLine(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

void checkRewriting(std::string_view path, std::string_view text, size_t markerSize) {
    std::vector<std::string_view> lines = splitLines(text);
    const ConflictRules rules{.markerSize = markerSize};
    ResolvedLines resolved = resolveConflictLines(path, lines, rules);

    // The streaming rewrite that files go through gives the same text, and
    // so does it without the decisions asked for.
    StringSink streamed, plain;
    std::vector<ConflictDecision> decisions;
    size_t firstConflict = findFirstConflict(text, markerSize);
    RewriteSummary summary = rewriteConflictText(path, text, firstConflict, streamed, &decisions, rules);
    RewriteSummary plainSummary = rewriteConflictText(path, text, firstConflict, plain, nullptr, rules);
    check(plain.text == streamed.text && plainSummary.foreign.line == summary.foreign.line,
          "asking for decisions changes nothing");
    std::string joined;
    for (size_t i = 0; i < resolved.lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += resolved.lines[i];
    }
    check(streamed.text == joined, "the streamed rewrite equals the joined lines");
    check(summary.hasUnterminatedConflict == resolved.hasUnterminatedConflict, "both rewrites agree on open conflicts");
    std::vector<std::string_view> streamedLines = splitLines(streamed.text);
    for (const ConflictDecision& decision : decisions) {
        check(decision.outputLine >= 1 && decision.outputLine <= streamedLines.size() + 1,
              "a decision's line lies within the output");
    }

    // The nesting gate only ever reports a result that differs from both
    // uniform resolutions: taking sides alike can break nothing.
    TakingSidesCheck nesting(nestingSyntaxOf(path));
    ConflictRules gateRules = rules;
    gateRules.observer = &nesting;
    StringSink gated;
    rewriteConflictText(path, text, firstConflict, gated, nullptr, gateRules);
    if (nesting.verdict(path, text, firstConflict, rules).exists()) {
        for (ConflictRules::Side side : {ConflictRules::Side::Head, ConflictRules::Side::Wsl}) {
            ConflictRules uniform = rules;
            uniform.forcedSide = side;
            StringSink sideText;
            rewriteConflictText(path, text, firstConflict, sideText, nullptr, uniform);
            check(sideText.text != gated.text, "the gate never reports a uniform resolution");
        }
    }

    // Nothing invented, order kept.
    size_t next = 0;
    for (std::string_view line : resolved.lines) {
        while (next < lines.size() && !sameLine(lines[next], line)) ++next;
        check(next < lines.size(), "output lines are a subsequence of the input lines");
        ++next;
    }

    bool hasStart = std::any_of(lines.begin(), lines.end(), [&](std::string_view l) { return isMarker(l, '<', markerSize); });
    check(hasStart == (firstConflict != std::string_view::npos), "the first conflict is found exactly when there is one");
    if (!hasStart) {
        check(resolved.lines.size() == lines.size() && !resolved.hasUnterminatedConflict,
              "input without a start marker comes out unchanged");
    }

    Reference ref = referenceRewrite(path, lines, markerSize);
    check(resolved.hasUnterminatedConflict == ref.hasOpenConflict, "unterminated conflicts are reported");
    check(summary.foreign.line == ref.foreignLine && summary.foreign.label == ref.foreignLabel &&
              resolved.foreign.line == ref.foreignLine,
          "the first conflict with another label is reported where it starts");
    // Given the two uniform resolutions as the stage versions, a text whose
    // conflicts the markers alone split comes out the same: the versions
    // confirm every split and end as the text does.
    if (!ref.hasOpenConflict && ref.foreignLine == 0 && !summary.needsStages) {
        StringSink headVersion, wslVersion;
        for (auto [side, sink] : {std::pair{ConflictRules::Side::Head, &headVersion}, std::pair{ConflictRules::Side::Wsl, &wslVersion}}) {
            ConflictRules uniform = rules;
            uniform.forcedSide = side;
            rewriteConflictText(path, text, firstConflict, *sink, nullptr, uniform);
        }
        const StageTexts stages{headVersion.text, wslVersion.text};
        ConflictRules staged = rules;
        staged.stages = &stages;
        StringSink withStages;
        RewriteSummary stagedSummary = rewriteConflictText(path, text, firstConflict, withStages, nullptr, staged);
        check(withStages.text == streamed.text && stagedSummary.ambiguousLine == 0,
              "the stage versions change nothing where the markers split every conflict");
    }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    unsigned char selector = static_cast<unsigned char>(input.front());
    std::string_view path = fuzzPaths[selector % std::size(fuzzPaths)];
    checkRewriting(path, input.substr(1), fuzzMarkerSize(selector));
    return 0;
}
