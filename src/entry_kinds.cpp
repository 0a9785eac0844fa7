// A path Q = P~LABEL is an aside name when P is listed too or is a directory
// in the work tree, and the sides' kinds at P differ. The kinds come from the
// stages of Q and P; a side with no stage at either holds the directory.
#include "entry_kinds.h"

#include <sys/stat.h>
#include <unordered_map>

#include "log.h"

namespace {

std::string kindOf(const StageEntry& stage) {
    if (!stage.exists()) return {};
    if (stage.isLink()) return "link";
    if (stage.mode == 0160000) return "submodule";
    return "file";
}

bool isTreeDirectory(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<KindConflict> findKindConflicts(const std::vector<UnmergedPath>& paths) {
    std::vector<KindConflict> conflicts(paths.size());
    std::unordered_map<std::string_view, size_t> listed;
    for (size_t i = 0; i < paths.size(); ++i) listed.emplace(paths[i].path, i);

    for (size_t i = 0; i < paths.size(); ++i) {
        const UnmergedPath& entry = paths[i];
        // Both sides at this very name, of different kinds.
        std::string head = kindOf(entry.head), wsl = kindOf(entry.wsl);
        if (!head.empty() && !wsl.empty() && head != wsl) conflicts[i] = {head, wsl, entry.path};
        if (!conflicts[i].exists() && (head == "submodule" || wsl == "submodule")) conflicts[i].isSubmodule = true;

        size_t nameStart = entry.path.rfind('/') == std::string::npos ? 0 : entry.path.rfind('/') + 1;
        for (size_t tilde = entry.path.find('~', nameStart + 1); tilde != std::string::npos;
             tilde = entry.path.find('~', tilde + 1)) {
            std::string name = entry.path.substr(0, tilde);
            auto other = listed.find(name);
            bool isOtherListed = other != listed.end();
            bool isDirectory = !isOtherListed && isTreeDirectory(name);
            if (!isOtherListed && !isDirectory) continue;
            auto sideKind = [&](const StageEntry UnmergedPath::*side) {
                std::string kind = kindOf(entry.*side);
                if (kind.empty() && isOtherListed) kind = kindOf(paths[other->second].*side);
                if (kind.empty() && isDirectory) kind = "directory";
                return kind;
            };
            head = sideKind(&UnmergedPath::head);
            wsl = sideKind(&UnmergedPath::wsl);
            if (head.empty() || wsl.empty() || head == wsl) continue;
            conflicts[i] = {head, wsl, name};
            if (isOtherListed) conflicts[other->second] = {head, wsl, name};
            break;
        }
    }
    return conflicts;
}

std::string describeKindConflict(const std::string& path, const KindConflict& conflict) {
    if (conflict.isSubmodule) return "Left " + quotedPath(path) + " unmerged: a submodule's commit is yours to choose";
    return "Left " + quotedPath(path) + " unmerged: the sides hold a " + conflict.headKind + " and a " + conflict.wslKind +
           " at " + quotedPath(conflict.at);
}
