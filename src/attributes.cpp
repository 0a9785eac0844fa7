// Attributes are asked for all paths in one run, fed on standard input, so
// that a merge of thousands of paths costs one git run and no argument list
// limit applies. HEAD's attributes cost a temporary index, made only when
// the merge changed a .gitattributes file.
#include "attributes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "conflict.h"
#include "git.h"
#include "log.h"
#include "scratch_dir.h"

namespace {

constexpr std::string_view markerSizeAttribute = "conflict-marker-size";
constexpr std::string_view mergeAttribute = "merge";
bool isNamed(std::string_view info) { return info != "unspecified" && info != "unset" && info != "set"; }

void applyAttribute(PathAttributes& attributes, std::string_view attribute, std::string_view info) {
    if (attribute == markerSizeAttribute) {
        attributes.markerSize = attributes.currentMarkerSize = parseMarkerSize(info);
    } else if (attribute == mergeAttribute) {
        attributes.merge = std::string(info);
    } else if (attribute == "text") {
        attributes.hasConversion = attributes.hasConversion || (info != "unspecified" && info != "unset");
        attributes.isTextUnset = attributes.isTextUnset || info == "unset";
    } else if (attribute == "eol") {
        attributes.hasConversion = attributes.hasConversion || isNamed(info);
    } else if (attribute == "crlf") {  // the old spelling of text and eol
        attributes.hasConversion = attributes.hasConversion || info == "set" || info == "input";
        attributes.isTextUnset = attributes.isTextUnset || info == "unset";
    } else if (attribute == "ident") {
        attributes.hasConversion = attributes.hasConversion || info == "set";
    } else if (attribute == "filter" || attribute == "working-tree-encoding") {
        if (isNamed(info)) attributes.hasConversion = attributes.hidesStoredText = true;
    }
}

std::string pathsInput(const std::vector<UnmergedPath>& paths) {
    std::string input;
    for (const UnmergedPath& entry : paths) {
        input += entry.path;
        input.push_back('\0');
    }
    return input;
}

// Whether this merge changed a .gitattributes file: the index, which the
// merge updated, differs from HEAD there. Without a HEAD nothing can differ.
bool mergeChangedAttributeFiles() {
    GitOutput changed = runGitOutput(
        {"diff-index", "--cached", "-z", "--name-only", "HEAD", "--", ":(glob)**/.gitattributes"});
    return changed.result.ok() && !changed.output.empty();
}

// Sets markerSize and merge from the attributes of HEAD's tree: a temporary
// index of it in the git directory, read by check-attr --cached, so that
// neither the work tree nor the real index is touched.
std::string readMergeTimeAttributes(const std::vector<UnmergedPath>& paths, const std::string& input,
                                    std::vector<PathAttributes>& attributes) {
    GitDirectory gitDir = findGitDirectory();
    if (!gitDir.failure.empty()) return gitDir.failure;
    std::string dir;
    if (std::string made = makeScratchDirectory(gitDir.path, "attributes", dir); !made.empty()) return made;
    const std::string index = dir + "/index";
    const std::vector<std::string> environment = {"GIT_INDEX_FILE=" + index};

    std::string failure;
    GitResult read = runGitStreaming({{"read-tree", "HEAD"}, nullptr, environment, {}});
    std::string records;
    if (read.ok()) {
        read = runGitStreaming({{"check-attr", "--cached", "-z", "--stdin", std::string(markerSizeAttribute),
                                 std::string(mergeAttribute)},
                                &input,
                                environment,
                                [&records](std::string_view piece) { records.append(piece); }});
    }
    if (!read.ok()) failure = read.failure;
    ::unlink(index.c_str());
    ::unlink((index + ".lock").c_str());
    ::rmdir(dir.c_str());
    if (!failure.empty()) return failure;

    std::vector<PathAttributes> then(paths.size());
    if (failure = parseAttributes(paths, records, then); !failure.empty()) return failure;
    for (size_t i = 0; i < paths.size(); ++i) {
        attributes[i].markerSize = then[i].markerSize;
        attributes[i].merge = then[i].merge;
    }
    return {};
}

}  // namespace

size_t parseMarkerSize(std::string_view value) {
    size_t at = 0;
    while (at < value.size() && (value[at] == ' ' || (value[at] >= '\t' && value[at] <= '\r'))) ++at;
    bool isNegative = at < value.size() && value[at] == '-';
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) ++at;
    size_t size = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        size = std::min(size * 10 + static_cast<size_t>(value[at] - '0'), largestMarkerSize);
    }
    return size == 0 || isNegative ? defaultMarkerSize : size;
}

AttributeLookup readPathAttributes(const std::vector<UnmergedPath>& paths) {
    if (paths.empty()) return {};
    AttributeLookup lookup;
    lookup.attributes.resize(paths.size());
    const std::string input = pathsInput(paths);
    GitOutput checked = runGitOutput({"check-attr", "-z", "--stdin", std::string(markerSizeAttribute),
                                      std::string(mergeAttribute), "text", "eol", "crlf", "ident", "filter",
                                      "working-tree-encoding"},
                                     input);
    if (!checked.result.ok()) return {{}, checked.result.failure};
    if (std::string failure = parseAttributes(paths, checked.output, lookup.attributes); !failure.empty()) {
        return {{}, failure};
    }
    if (mergeChangedAttributeFiles()) {
        if (std::string failure = readMergeTimeAttributes(paths, input, lookup.attributes); !failure.empty()) {
            return {{}, failure};
        }
    }
    return lookup;
}

std::string parseAttributes(const std::vector<UnmergedPath>& paths, std::string_view records,
                            std::vector<PathAttributes>& attributes) {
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
        if (!nextField(path) || !nextField(attribute) || !nextField(info)) return "unexpected check-attr output";
        while (current < paths.size() && paths[current].path != path) ++current;
        if (current == paths.size()) return "check-attr named an unlisted path \"" + std::string(path) + "\"";
        applyAttribute(attributes[current], attribute, info);
    }
    return {};
}

MergeKind mergeKindOf(const PathAttributes& attributes, const RepositorySettings& settings) {
    std::string_view name = attributes.merge;
    if (name == "set") return MergeKind::Text;
    if (name == "unset") return MergeKind::Binary;
    if (name == "unspecified") {
        if (settings.defaultMergeDriver.empty()) return MergeKind::Text;
        name = settings.defaultMergeDriver;
    }
    // A driver of the user's outranks a built-in one of the same name. This
    // tool's own driver writes git's conflicts where it leaves any.
    if (name != ownDriverName && settings.mergeDrivers.contains(name)) return MergeKind::Other;
    if (name == "binary") return MergeKind::Binary;
    // text, union, and a name with no driver: git falls back to its line merge.
    return MergeKind::Text;
}

bool mergesWithOwnDriver(const PathAttributes& attributes, const RepositorySettings& settings) {
    std::string_view name = attributes.merge;
    if (name == "unspecified") name = settings.defaultMergeDriver;
    return name == ownDriverName && !settings.ownDriverCommand.empty();
}

bool checkoutMayConvert(const PathAttributes& attributes, const RepositorySettings& settings) {
    return attributes.hasConversion || (settings.convertsLineEndings && !attributes.isTextUnset);
}
