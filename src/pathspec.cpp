// Matching follows git's own order: the whole pattern compared as it is
// (exactly, or as a leading directory), then its wildcards, the leading
// part without any compared as text, so a directory named with a '*' in it
// is still found by its own name.
#include "pathspec.h"

#include <cstdlib>
#include <fnmatch.h>
#include <strings.h>

namespace {

// Counts an unset variable and the listed off words as not set. Other non-empty text, such as "1",
// turns the setting on.
bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return false;
    std::string_view text = value;
    return !(text.empty() || text == "0" || text == "false" || text == "no" || text == "off");
}

bool sameText(std::string_view a, std::string_view b, bool ignoresCase) {
    // Equal lengths are settled first, so the one length passed to strncasecmp bounds both views,
    // which need not end in a NUL.
    if (a.size() != b.size()) return false;
    if (!ignoresCase) return a == b;
    return a.empty() || ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

size_t firstWildcard(std::string_view text) {
    size_t at = text.find_first_of("*?[\\");
    return at == std::string_view::npos ? text.size() : at;
}

// git's wildmatch: '*' and '?' cross '/' unless pathname is set, where
// "**" between slashes (or at an end) crosses any number of directories.
bool wildMatch(std::string_view pattern, std::string_view text, bool pathname, bool ignoresCase) {
    // Each turn takes one pattern element and one byte of text. A '*' instead tries the rest of
    // the pattern at each allowed position by recursion and returns that answer.
    while (!pattern.empty()) {
        char p = pattern.front();
        if (p == '*') {
            bool isDouble = pattern.size() > 1 && pattern[1] == '*';
            if (pathname && isDouble) {
                std::string_view rest = pattern.substr(2);
                while (rest.starts_with('*')) rest.remove_prefix(1);
                // A closing "**" takes all that is left, slashes included.
                if (rest.empty()) return true;
                if (rest.front() == '/') {
                    // "**/": none, or any run of whole directories.
                    std::string_view after = rest.substr(1);
                    if (wildMatch(after, text, pathname, ignoresCase)) return true;
                    for (size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
                        if (wildMatch(after, text.substr(slash + 1), pathname, ignoresCase)) return true;
                    }
                    return false;
                }
                pattern = pattern.substr(1);  // "**x": as '*'
                continue;
            }
            while (pattern.starts_with('*')) pattern.remove_prefix(1);
            // The bound includes text.size(), so the star may take everything and leave the rest
            // of the pattern to match empty text.
            for (size_t i = 0; i <= text.size(); ++i) {
                if (wildMatch(pattern, text.substr(i), pathname, ignoresCase)) return true;
                if (i < text.size() && pathname && text[i] == '/') return false;
            }
            return false;
        }
        if (text.empty()) return false;
        char t = text.front();
        if (p == '?') {
            if (pathname && t == '/') return false;
            pattern.remove_prefix(1);
        } else if (p == '[') {
            // A ']' right after the opening, or after its negation sign, is a member and not the
            // end, so the search starts beyond it: "[]a]" closes at index 3, "[!]a]" at 4.
            size_t close = pattern.find(']', pattern.size() > 2 && (pattern[1] == '!' || pattern[1] == '^') ? 3 : 2);
            if (close == std::string_view::npos) {
                // Without a closing bracket the '[' stands for itself.
                if (t != '[') return false;
                pattern.remove_prefix(1);
            } else {
                if (pathname && t == '/') return false;
                std::string bracket(pattern.substr(0, close + 1));
                // POSIX defines only '!' as the negation in an fnmatch bracket, so '^' is
                // rewritten to it.
                if (bracket.size() > 1 && bracket[1] == '^') bracket[1] = '!';
                const char one[2] = {t, '\0'};
                if (::fnmatch(bracket.c_str(), one, ignoresCase ? FNM_CASEFOLD : 0) != 0) return false;
                pattern.remove_prefix(close + 1);
            }
        } else {
            // The quoted byte is compared as text, so "\*" matches just a star. A backslash that
            // ends the pattern stands for itself.
            if (p == '\\' && pattern.size() > 1) {
                pattern.remove_prefix(1);
                p = pattern.front();
            }
            if (!sameText(std::string_view(&p, 1), std::string_view(&t, 1), ignoresCase)) return false;
            pattern.remove_prefix(1);
        }
        text.remove_prefix(1);
    }
    return text.empty();
}

bool matchesItem(const PathspecItem& item, std::string_view path) {
    const std::string& pattern = item.pattern;
    // An empty pattern is the top of the work tree, as "." given there resolves to, and matches
    // every path.
    if (pattern.empty()) return true;
    if (pattern.size() <= path.size() && sameText(pattern, path.substr(0, pattern.size()), item.ignoresCase)) {
        // The match must end at a component boundary: "src" names "src/a.c" but not "src2/a.c".
        // The index is in range, since by then the path is known to be longer than the pattern.
        if (pattern.size() == path.size() || pattern.back() == '/' || path[pattern.size()] == '/') return true;
    }
    // No wildcard in the pattern, so the comparison above was the whole answer.
    if (item.literalLength >= pattern.size()) return false;
    const size_t literal = item.literalLength;
    if (path.size() < literal || !sameText(std::string_view(pattern).substr(0, literal), path.substr(0, literal), item.ignoresCase)) {
        return false;
    }
    return wildMatch(std::string_view(pattern).substr(literal), path.substr(literal), item.isGlob, item.ignoresCase);
}

// prefix + name with "." and ".." and doubled slashes resolved, a trailing
// '/' kept; false when ".." climbs out of the top.
bool normalised(const std::string& joined, std::string& out) {
    // The parts are views into joined, so out must be a different string: it is cleared before
    // they are copied.
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // With prefix "src/", "../lib" becomes "lib", while "../../lib" finds nothing left to
            // drop and fails.
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    out.clear();
    for (std::string_view part : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(part);
    }
    // The kept slash makes "src/" match only what lies under it, not a file named "src". An empty
    // result gets none, so "./" at the top still means the whole tree.
    if (!out.empty() && joined.ends_with('/')) out.push_back('/');
    return true;
}

}  // namespace

// Stops at the first bad argument with failure set. Items parsed before it stay in the result, so
// failure has to be checked before the pathspec is used.
ParsedPathspec parsePathspec(const std::vector<std::string>& args, const std::string& prefix) {
    ParsedPathspec parsed;
    // Besides making wildcards plain text, this turns off the ':' forms below, so ":(top)x" is
    // then an ordinary name.
    const bool allLiteral = isSet("GIT_LITERAL_PATHSPECS");
    const bool allGlob = isSet("GIT_GLOB_PATHSPECS"), noGlob = isSet("GIT_NOGLOB_PATHSPECS");
    const bool allIgnoreCase = isSet("GIT_ICASE_PATHSPECS");
    if (allGlob && noGlob) {
        parsed.failure = "global 'glob' and 'noglob' pathspec settings are incompatible";
        return parsed;
    }
    bool hasPositive = false;
    for (const std::string& arg : args) {
        PathspecItem item;
        bool isTop = false, isLiteral = allLiteral || noGlob, isGlob = allGlob;
        item.ignoresCase = allIgnoreCase;
        std::string_view name = arg;
        if (!allLiteral && name.starts_with(":(")) {
            size_t close = name.find(')');
            if (close == std::string_view::npos) {
                parsed.failure = "Missing ')' at the end of pathspec magic in '" + arg + "'";
                return parsed;
            }
            // For ":(top,icase)src" the magic is "top,icase" and the name "src"; the loop then
            // takes one word per comma.
            std::string_view magic = name.substr(2, close - 2);
            name = name.substr(close + 1);
            while (!magic.empty()) {
                size_t comma = magic.find(',');
                std::string_view word = magic.substr(0, comma);
                magic = comma == std::string_view::npos ? std::string_view() : magic.substr(comma + 1);
                if (word == "top") isTop = true;
                else if (word == "literal") isLiteral = true;
                else if (word == "glob") isGlob = true;
                else if (word == "icase") item.ignoresCase = true;
                else if (word == "exclude") item.isExclude = true;
                else if (word.starts_with("attr:")) {
                    parsed.failure = "pathspec magic 'attr' is not supported here, in '" + arg + "'";
                    return parsed;
                } else {
                    parsed.failure = "Invalid pathspec magic '" + std::string(word) + "' in '" + arg + "'";
                    return parsed;
                }
            }
        } else if (!allLiteral && name.starts_with(':')) {
            // The short form, whose signs may be combined: ":!/docs" excludes "docs" counted from
            // the top.
            name.remove_prefix(1);
            while (!name.empty() && (name.front() == '/' || name.front() == '!' || name.front() == '^')) {
                if (name.front() == '/') isTop = true;
                else item.isExclude = true;
                name.remove_prefix(1);
            }
            // A second ':' ends the signs, so a name can begin with one of them: ":!:!x" excludes
            // "!x".
            if (name.starts_with(':')) name.remove_prefix(1);
        }
        if (isLiteral && isGlob) {
            parsed.failure = "'literal' and 'glob' are incompatible in '" + arg + "'";
            return parsed;
        }
        item.isGlob = isGlob;
        const std::string base = isTop ? std::string() : prefix;
        if (!normalised(base + std::string(name), item.pattern)) {
            parsed.failure = "'" + arg + "' is outside the repository";
            return parsed;
        }
        // The directory given as the prefix is never a wildcard.
        std::string_view own = std::string_view(item.pattern);
        size_t fixed = 0;
        if (!isTop && !prefix.empty() && item.pattern.starts_with(prefix)) fixed = prefix.size();
        // A literal item's length covers the whole pattern, which keeps matchesItem from ever
        // reaching wildMatch.
        item.literalLength = isLiteral ? item.pattern.size() : fixed + firstWildcard(own.substr(fixed));
        hasPositive = hasPositive || !item.isExclude;
        parsed.pathspec.items.push_back(std::move(item));
    }
    // Only excludes: what they leave of the whole tree, as git takes them.
    if (!parsed.pathspec.items.empty() && !hasPositive) parsed.pathspec.items.push_back(PathspecItem{});
    return parsed;
}

bool matchesPathspec(const Pathspec& pathspec, std::string_view path) {
    if (pathspec.items.empty()) return true;
    bool isNamed = false;
    for (const PathspecItem& item : pathspec.items) {
        if (!matchesItem(item, path)) continue;
        // An exclude wins wherever it stands in the list, so a positive match is only noted and
        // the loop goes on: "src" with ":!src/gen" leaves out "src/gen/a.c" in either order.
        if (item.isExclude) return false;
        isNamed = true;
    }
    return isNamed;
}
