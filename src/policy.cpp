// The policy's values and its keyword search. Keywords are matched by one
// automaton over case-folded bytes: a side is read once whatever the number
// of keywords, and only bytes that occur in some keyword get a column of the
// transition table, so dozens of keywords fit in a few pages.
#include "policy.h"

#include <algorithm>
#include <deque>

namespace {

constexpr std::string_view builtInOrigin = "built in";
constexpr std::string_view sectionPrefix = "resolveheuristic.";

// ASCII letters only. For the built-in keywords this finds exactly what
// Unicode lower-casing would: the only non-ASCII characters whose lower case
// is ASCII become 'i' or 'k', which none of them holds, and a byte of invalid
// UTF-8 never matches an ASCII letter.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Why prefix can never begin a path git lists (relative to the top, no
// empty, "." or ".." component), or "" when it can.
std::string_view unmatchablePrefix(std::string_view prefix) {
    if (prefix.starts_with('/')) {
        return "prefixes are compared with paths from the top of the work tree, so none starts with '/'";
    }
    if (prefix.find("//") != std::string_view::npos) return "paths git lists never hold '//'";
    if (std::any_of(prefix.begin(), prefix.end(), isControl)) return "a prefix must not hold control characters";
    // Only a whole component: "drivers/." still begins "drivers/.gitignore".
    for (size_t start = 0, slash; (slash = prefix.find('/', start)) != std::string_view::npos; start = slash + 1) {
        std::string_view component = prefix.substr(start, slash - start);
        if (component == "." || component == "..") return "paths git lists hold no '.' or '..' component";
    }
    return {};
}

}  // namespace

KeywordMatcher::KeywordMatcher(const std::vector<std::string>& keywords) {
    for (const std::string& keyword : keywords) {
        for (unsigned char c : keyword) {
            unsigned char folded = fold(c);
            if (classOf_[folded] == 0) classOf_[folded] = static_cast<uint8_t>(classes_++);
        }
        longest_ = std::max(longest_, keyword.size());
    }
    for (int c = 0; c < 256; ++c) classOf_[c] = classOf_[fold(static_cast<unsigned char>(c))];

    // The trie; 0 in a transition means "none yet" until it is completed.
    std::vector<uint32_t> goTo(classes_, 0);
    std::vector<int32_t> own{-1};  // the keyword ending exactly at a state
    std::vector<uint32_t> ownLength{0};
    for (size_t index = 0; index < keywords.size(); ++index) {
        uint32_t state = 0;
        for (unsigned char c : keywords[index]) {
            uint32_t& edge = goTo[state * classes_ + classOf_[c]];
            if (edge == 0) {
                edge = static_cast<uint32_t>(own.size());
                own.push_back(-1);
                ownLength.push_back(0);
                goTo.resize(goTo.size() + classes_, 0);
            }
            state = goTo[state * classes_ + classOf_[c]];
        }
        if (own[state] < 0) {
            own[state] = static_cast<int32_t>(index);
            ownLength[state] = static_cast<uint32_t>(keywords[index].size());
        }
    }

    // Breadth first: failure links, completed transitions, and for each state
    // the nearest state on its failure chain that ends a keyword.
    const size_t count = own.size();
    std::vector<uint32_t> failure(count, 0);
    states_.assign(count, {});
    std::deque<uint32_t> queue;
    for (size_t c = 0; c < classes_; ++c) {
        if (uint32_t child = goTo[c]; child != 0) queue.push_back(child);
    }
    std::vector<int32_t> dictionary(count, -1);
    while (!queue.empty()) {
        uint32_t state = queue.front();
        queue.pop_front();
        for (size_t c = 0; c < classes_; ++c) {
            uint32_t& edge = goTo[state * classes_ + c];
            uint32_t fallback = goTo[failure[state] * classes_ + c];
            if (edge == 0) {
                edge = fallback;
            } else {
                failure[edge] = fallback;
                uint32_t onChain = fallback;
                dictionary[edge] = own[onChain] >= 0 ? static_cast<int32_t>(onChain) : dictionary[onChain];
                queue.push_back(edge);
            }
        }
    }
    next_ = std::move(goTo);
    for (size_t state = 0; state < count; ++state) {
        states_[state].keyword = own[state];
        states_[state].length = ownLength[state];
        states_[state].dictionary = dictionary[state];
    }
}

std::string_view KeywordMatcher::findFirst(std::string_view text) const {
    if (longest_ == 0) return {};
    size_t bestStart = std::string_view::npos, bestLength = 0;
    int32_t bestKeyword = -1;
    uint32_t state = 0;
    for (size_t end = 0; end < text.size(); ++end) {
        // A match ending here or later starts after the best one found.
        if (bestStart != std::string_view::npos && end >= bestStart + longest_) break;
        state = next_[state * classes_ + classOf_[static_cast<unsigned char>(text[end])]];
        const State& current = states_[state];
        int32_t match = current.keyword >= 0 ? static_cast<int32_t>(state) : current.dictionary;
        for (; match >= 0; match = states_[static_cast<size_t>(match)].dictionary) {
            const State& found = states_[static_cast<size_t>(match)];
            size_t start = end + 1 - found.length;
            if (start < bestStart || (start == bestStart && found.keyword < bestKeyword)) {
                bestStart = start;
                bestLength = found.length;
                bestKeyword = found.keyword;
            }
        }
    }
    return bestStart == std::string_view::npos ? std::string_view() : text.substr(bestStart, bestLength);
}

Policy Policy::builtIn() {
    // Built once, its matcher shared by every copy: each settings value
    // starts from it, and the driver makes several in a run of milliseconds.
    static const Policy builtIn = [] {
        Policy policy;
        for (std::string_view prefix : {"Microsoft/", "drivers/hv/",
                                        "drivers/gpu/drm/dxg",  // no slash: dxgkrnl/ and any other dxg* entry
                                        "fs/9p/"}) {
            policy.criticalPrefixes.push_back({std::string(prefix), std::string(builtInOrigin)});
        }
        for (std::string_view keyword : {"wsl", "msft", "mshv", "hyperv", "dxg", "vmbus", "azure", "hyper-v"}) {
            policy.keywords.push_back({std::string(keyword), std::string(builtInOrigin)});
        }
        policy.compile();
        return policy;
    }();
    return builtIn;
}

std::string_view Policy::criticalPrefixOf(std::string_view path) const {
    for (const PolicyValue& prefix : criticalPrefixes) {
        if (path.starts_with(prefix.text)) return prefix.text;
    }
    return {};
}

void Policy::compile() {
    std::vector<std::string> texts;
    for (const PolicyValue& keyword : keywords) texts.push_back(keyword.text);
    matcher_ = std::make_shared<const KeywordMatcher>(texts);
}

const KeywordMatcher& Policy::matcher() const {
    static const KeywordMatcher none{{}};
    return matcher_ ? *matcher_ : none;
}

PolicyLookup parsePolicy(std::string_view records) {
    std::vector<ConfigRecord> entries;
    if (!splitConfigRecords(records, true, entries)) {
        PolicyLookup lookup{Policy::builtIn(), {}, {}};
        lookup.failure = "unexpected git config output";
        return lookup;
    }
    return parsePolicy(entries);
}

PolicyLookup parsePolicy(const std::vector<ConfigRecord>& entries) {
    PolicyLookup lookup{Policy::builtIn(), {}, {}};
    Policy& policy = lookup.policy;
    bool hasPrefixes = false, hasKeywords = false;
    auto refuse = [&](std::string_view key, std::string_view origin, std::string_view what) {
        if (lookup.refusal.empty()) lookup.refusal = std::string(key) + " in " + std::string(origin) + ": " + std::string(what);
    };
    for (const ConfigRecord& entry : entries) {
        std::string_view origin = entry.origin, key = entry.key, value = entry.value;
        policy.isConfigured = true;

        std::string_view name = key.substr(std::min(key.size(), sectionPrefix.size()));
        if (name == "criticalprefix") {
            constexpr std::string_view shown = "resolveHeuristic.criticalPrefix";
            if (value.empty()) refuse(shown, origin, "an empty prefix would make every path critical");
            if (std::string_view why = unmatchablePrefix(value); !value.empty() && !why.empty()) refuse(shown, origin, why);
            if (!hasPrefixes) policy.criticalPrefixes.clear();
            hasPrefixes = true;
            policy.criticalPrefixes.push_back({std::string(value), std::string(origin)});
        } else if (name == "keyword") {
            constexpr std::string_view shown = "resolveHeuristic.keyword";
            if (value.empty()) refuse(shown, origin, "an empty keyword would match every conflict");
            for (char c : value) {
                if (c < 0x20 || c > 0x7e) {
                    refuse(shown, origin, "a keyword must be printable ASCII");
                    break;
                }
            }
            if (!hasKeywords) policy.keywords.clear();
            hasKeywords = true;
            policy.keywords.push_back({std::string(value), std::string(origin)});
        } else if (name == "downstreamside") {
            if (value != "ours" && value != "theirs") {
                refuse("resolveHeuristic.downstreamSide", origin,
                       "must be 'ours' or 'theirs', not '" + std::string(value) + "'");
            }
            policy.downstream = value == "ours" ? Policy::Downstream::Ours : Policy::Downstream::Theirs;
            policy.downstreamOrigin = std::string(origin);
        } else {
            refuse(key, origin, "unknown key; the known ones are criticalPrefix, keyword, downstreamSide and build");
        }
    }
    if (hasKeywords) policy.compile();  // the built-in keywords' matcher serves otherwise
    return lookup;
}

std::string describePolicy(const Policy& policy) {
    std::string text;
    for (const PolicyValue& prefix : policy.criticalPrefixes) {
        text += "criticalPrefix\t" + prefix.text + "\t" + prefix.origin + "\n";
    }
    for (const PolicyValue& keyword : policy.keywords) {
        text += "keyword\t" + keyword.text + "\t" + keyword.origin + "\n";
    }
    text += std::string("downstreamSide\t") + (policy.downstream == Policy::Downstream::Ours ? "ours" : "theirs") + "\t" +
            policy.downstreamOrigin + "\n";
    return text;
}
