// "resolve_heuristic-KIND-PID-XXXXXX": the pid is asked whether it lives with
// kill(PID, 0); only ESRCH says it is gone, so a run of another user, or one
// that cannot be asked, is never swept.
#include "scratch_dir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "log.h"

namespace {

constexpr std::string_view scratchPrefix = "resolve_heuristic-";
constexpr size_t randomPart = 6;  // mkdtemp's XXXXXX

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What name says of the run that made it: its pid, or 0 for an earlier
// version's name without one; -1 when the name is not the tool's.
long ownerOf(std::string_view name) {
    if (!name.starts_with(scratchPrefix)) return -1;
    std::string_view rest = name.substr(scratchPrefix.size());
    if (rest == "record" || rest == "settings") return -1;  // the record of decisions and the settings snapshot stay
    if (rest.size() == randomPart) return 0;  // resolve_heuristic-XXXXXX
    if (rest.size() < randomPart + 2 || rest[rest.size() - randomPart - 1] != '-') return -1;
    rest.remove_suffix(randomPart + 1);
    size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return rest == "attributes" ? 0 : -1;  // resolve_heuristic-attributes-XXXXXX
    std::string_view pid = rest.substr(dash + 1);
    if (!isDigits(pid) || pid.size() > 9) return -1;
    return std::strtol(std::string(pid).c_str(), nullptr, 10);
}

}  // namespace

std::string makeScratchDirectory(const std::string& parent, std::string_view kind, std::string& path) {
    std::string name = parent + "/" + std::string(scratchPrefix) + std::string(kind) + "-" + std::to_string(::getpid()) +
                       "-" + std::string(randomPart, 'X');
    if (::mkdtemp(name.data()) == nullptr) return "mkdtemp " + name + ": " + describeErrno(errno);
    path = std::move(name);
    return {};
}

void removeAbandonedScratch(const std::string& parent, bool holdsRunLock) {
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(stream)) {
        long owner = ownerOf(entry->d_name);
        if (owner < 0 || (owner == 0 && !holdsRunLock)) continue;
        if (owner > 0 && (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH)) continue;
        if (entry->d_type == DT_REG) {
            ::unlinkat(::dirfd(stream), entry->d_name, 0);  // a record cut off before its rename
        } else if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
            abandoned.emplace_back(entry->d_name);
        }
    }
    for (const std::string& name : abandoned) removeTree(::dirfd(stream), name);
    ::closedir(stream);
}

void removeTree(int at, const std::string& name) {
    int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* stream = ::fdopendir(fd);
        if (stream == nullptr) {
            ::close(fd);
        } else {
            std::vector<std::string> entries;
            while (const dirent* entry = ::readdir(stream)) {
                std::string_view entryName = entry->d_name;
                if (entryName != "." && entryName != "..") entries.emplace_back(entryName);
            }
            for (const std::string& entry : entries) {
                if (::unlinkat(::dirfd(stream), entry.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM)) {
                    removeTree(::dirfd(stream), entry);
                }
            }
            ::closedir(stream);
        }
    }
    ::unlinkat(at, name.c_str(), AT_REMOVEDIR);
}
