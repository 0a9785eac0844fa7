// Attributes are asked for all paths in one run, fed on standard input, so
// that a merge of thousands of paths costs one git run and no argument list
// limit applies.
#include "attributes.h"

#include "git.h"

namespace {

constexpr std::string_view markerSizeAttribute = "conflict-marker-size";
constexpr std::string_view mergeAttribute = "merge";
// A larger size is as good as none: no line holds such a run.
constexpr size_t largestMarkerSize = 1 << 16;

// As git reads the value: its leading digits; anything else, or 0, is the
// default.
size_t parseMarkerSize(std::string_view value) {
    size_t size = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        size = std::min(size * 10 + static_cast<size_t>(c - '0'), largestMarkerSize);
    }
    return size == 0 ? PathAttributes{}.markerSize : size;
}

}  // namespace

AttributeLookup readPathAttributes(const std::vector<UnmergedPath>& paths) {
    if (paths.empty()) return {};
    std::string input;
    for (const UnmergedPath& entry : paths) {
        input += entry.path;
        input.push_back('\0');
    }
    GitOutput checked = runGitOutput({"check-attr", "-z", "--stdin", std::string(markerSizeAttribute),
                                      std::string(mergeAttribute)},
                                     input);
    if (!checked.result.ok()) return {{}, checked.result.failure};
    return parseAttributes(paths, checked.output);
}

AttributeLookup parseAttributes(const std::vector<UnmergedPath>& paths, std::string_view records) {
    AttributeLookup lookup;
    lookup.attributes.resize(paths.size());
    size_t current = 0;  // git answers in the order it was asked
    auto nextField = [&records](std::string_view& field) {
        size_t end = records.find('\0');
        if (end == std::string_view::npos) return false;
        field = records.substr(0, end);
        records.remove_prefix(end + 1);
        return true;
    };
    while (!records.empty()) {
        std::string_view path, attribute, info;
        if (!nextField(path) || !nextField(attribute) || !nextField(info)) {
            return {{}, "unexpected check-attr output"};
        }
        while (current < paths.size() && paths[current].path != path) ++current;
        if (current == paths.size()) return {{}, "check-attr named an unlisted path \"" + std::string(path) + "\""};
        PathAttributes& attributes = lookup.attributes[current];
        if (attribute == markerSizeAttribute) {
            attributes.markerSize = parseMarkerSize(info);
        } else if (attribute == mergeAttribute) {
            attributes.mergesAsText = info != "unset" && info != "binary";
        }
    }
    return lookup;
}
