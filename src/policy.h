// Which side wins a conflict: the policy. Built in, it fits the WSL branch
// coming into the kernel; any downstream tree can set its own in git's
// configuration (the resolveHeuristic section), in either direction.
//
// The policy is one value, built once by the driver and handed to the
// resolving and settling steps; nothing below the driver reads configuration.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config_records.h"

// A prefix or keyword with where it was set: "built in", or git's origin
// ("file:.git/config", "command line:").
struct PolicyValue {
    std::string text;
    std::string origin;
};

// Finds keywords, ASCII and in any letter case, in one pass over a text
// however many there are (an Aho-Corasick automaton over folded bytes).
class KeywordMatcher {
public:
    explicit KeywordMatcher(const std::vector<std::string>& keywords);
    // The earliest-starting match in text, as written there (ties go to the
    // keyword listed first), or an empty view.
    std::string_view findFirst(std::string_view text) const;

private:
    struct State {
        int32_t keyword = -1;     // the first-listed keyword that ends exactly here
        uint32_t length = 0;      // its length
        int32_t dictionary = -1;  // the nearest state on the failure chain that ends a keyword
    };
    std::array<uint8_t, 256> classOf_{};  // byte -> class of its folded form; 0: in no keyword
    size_t classes_ = 1;
    size_t longest_ = 0;
    std::vector<uint32_t> next_;  // [state * classes_ + class]: the state after that byte
    std::vector<State> states_;
};

struct Policy {
    // Which side carries the downstream code that the prefixes and keywords
    // name: theirs (the incoming branch, as built in) or ours (HEAD, when the
    // incoming branch is a new upstream release).
    enum class Downstream { Theirs, Ours };

    std::vector<PolicyValue> criticalPrefixes;
    std::vector<PolicyValue> keywords;  // in the order searched
    Downstream downstream = Downstream::Theirs;
    std::string downstreamOrigin = "built in";
    bool isConfigured = false;  // anything set in git's configuration

    // The built-in policy: four prefixes, eight keywords, theirs.
    static Policy builtIn();

    // The prefix path begins with, byte for byte, or an empty view.
    std::string_view criticalPrefixOf(std::string_view path) const;
    bool isCriticalPath(std::string_view path) const { return !criticalPrefixOf(path).empty(); }
    // The earliest keyword in text, as written there, or an empty view.
    std::string_view findKeyword(std::string_view text) const { return matcher().findFirst(text); }

    // Whether the incoming (WSL) side wins, given whether the downstream side
    // does: the one rule that downstreamSide mirrors.
    bool wslWins(bool downstreamWins) const { return downstreamWins == (downstream == Downstream::Theirs); }

    // What the user calls a side: HEAD, or the incoming side, which is "WSL"
    // with the built-in policy, as ever, and "incoming" once a tree sets its
    // own.
    std::string sideName(bool isWsl) const { return !isWsl ? "HEAD" : isConfigured ? "incoming" : "WSL"; }
    std::string incomingName() const { return sideName(true); }
    std::string downstreamName() const { return sideName(wslWins(true)); }
    std::string upstreamName() const { return sideName(wslWins(false)); }

    // Builds the keyword matcher; call once the keywords are final.
    void compile();

private:
    const KeywordMatcher& matcher() const;
    std::shared_ptr<const KeywordMatcher> matcher_;
};

struct PolicyLookup {
    Policy policy;
    // "KEY in ORIGIN: WHAT IS WRONG" for a value that cannot be right or an
    // unknown key; empty when the policy is sound.
    std::string refusal;
    std::string failure;  // the records could not be read
};

// Builds the policy from git config's "-z --show-origin --get-regexp"
// records (see config_records.h), all of the resolveHeuristic section.
PolicyLookup parsePolicy(std::string_view records);
PolicyLookup parsePolicy(const std::vector<ConfigRecord>& entries);

// One line per prefix and keyword, then the downstream side, each with its
// origin: "criticalPrefix\tdrivers/hv/\tbuilt in".
std::string describePolicy(const Policy& policy);
