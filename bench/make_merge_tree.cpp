// Writes one side of a synthetic kernel-scale tree for the whole-run
// benchmark: `make_merge_tree DIR base|head|wsl FILES CONFLICTS`. Run for base,
// then for each branch, it yields a merge that stops on CONFLICTS paths in a
// realistic mix: critical paths, keyword-decided and plain conflicts, several
// conflicts in one file, a few multi-megabyte files, deletions on either side,
// rename/rename and binary conflicts. Output is deterministic for the same
// arguments.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 16> ordinaryDirs = {
    "arch/x86/kernel", "block", "crypto", "drivers/net/ethernet/intel", "drivers/gpu/drm/amd/display",
    "drivers/usb/core", "drivers/scsi", "fs/ext4", "fs/btrfs", "include/linux", "kernel/sched", "mm",
    "net/ipv4", "security/selinux", "sound/soc/codecs", "tools/perf/util",
};
constexpr std::array<std::string_view, 4> criticalDirs = {
    "drivers/hv", "fs/9p", "Microsoft", "drivers/gpu/drm/dxgkrnl",
};

enum class Kind { None, Critical, Keyword, Plain, AtEnd, Several, ModifyDelete, DeleteModify, RenameRename, Binary, Big };

struct Layout {
    long files;
    long conflicts;
};

// Every (files / conflicts)-th file is conflicted; its kind cycles through a
// fixed mix of twenty: 2 critical, 6 keyword, 4 plain, 1 plain at the end
// of the file, 2 several-conflict, 1 deleted on HEAD, 1 deleted on the
// branch, 1 renamed differently on each side, 1 binary, 1 plain (the first
// four of those are big).
Kind kindOf(const Layout& layout, long file, long& conflictIndex) {
    long stride = layout.files / layout.conflicts;
    if (stride == 0 || file % stride != 0 || file / stride >= layout.conflicts) return Kind::None;
    conflictIndex = file / stride;
    switch (conflictIndex % 20) {
        case 0: case 1: return Kind::Critical;
        case 2: case 3: case 4: case 5: case 6: case 7: return Kind::Keyword;
        case 12: return Kind::AtEnd;
        case 13: return Kind::DeleteModify;
        case 14: return Kind::RenameRename;
        case 15: case 16: return Kind::Several;
        case 17: return Kind::ModifyDelete;
        case 18: return Kind::Binary;
        case 19: return conflictIndex / 20 < 4 ? Kind::Big : Kind::Plain;
        default: return Kind::Plain;
    }
}

std::string pathOf(Kind kind, long file) {
    std::string_view dir = kind == Kind::Critical ? criticalDirs[static_cast<size_t>(file) % criticalDirs.size()]
                                                  : ordinaryDirs[static_cast<size_t>(file) % ordinaryDirs.size()];
    return std::string(dir) + "/sub" + std::to_string(file / 16 % 128) + "/file" + std::to_string(file) +
           (kind == Kind::Binary ? ".bin" : ".c");
}

// The text one side puts on a conflicted line.
std::string changedLine(std::string_view side, Kind kind, long file, int region) {
    std::string tag = std::to_string(file) + "_" + std::to_string(region);
    if (side == "head") return "\tret = head_path_" + tag + "(dev);";
    bool mentionsKeyword = kind == Kind::Keyword || (kind == Kind::Several && region % 2 == 0);
    return mentionsKeyword ? "\tret = hyperv_vmbus_setup_" + tag + "(dev);" : "\tret = incoming_path_" + tag + "(dev);";
}

std::string content(std::string_view side, Kind kind, long file) {
    if (kind == Kind::RenameRename) side = "base";
    int lineCount = kind == Kind::Big ? 100'000 : 24;
    std::string text;
    text.reserve(static_cast<size_t>(lineCount) * 48);
    if (kind == Kind::Binary) text.append("\x7f" "ELF\0\0\0", 7);
    for (int line = 0; line < lineCount; ++line) {
        bool isConflicted = false;
        int region = 0;
        if (side != "base") {
            if (kind == Kind::Several || kind == Kind::Big) {
                isConflicted = line % 6 == 3 && (kind != Kind::Big || line % 6000 == 3);
                region = line / 6;
            } else if (kind == Kind::ModifyDelete) {
                isConflicted = line == 12 && side == "wsl";
            } else if (kind == Kind::DeleteModify) {
                isConflicted = line == 12 && side == "head";
            } else if (kind == Kind::AtEnd) {
                isConflicted = line == lineCount - 1;
            } else if (kind != Kind::None && kind != Kind::RenameRename) {
                isConflicted = line == 12;
            }
        }
        if (isConflicted) {
            text.append(changedLine(side, kind, file, region));
        } else {
            text.append("static int fn_" + std::to_string(file) + "_" + std::to_string(line) + "(void) { return " +
                        std::to_string(line * 7) + "; }");
        }
        text.push_back('\n');
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_merge_tree DIR base|head|wsl FILES CONFLICTS\n");
        return 2;
    }
    fs::path root = argv[1];
    std::string_view side = argv[2];
    Layout layout{std::atol(argv[3]), std::atol(argv[4])};
    if (layout.files <= 0 || layout.conflicts <= 0 || layout.conflicts > layout.files ||
        (side != "base" && side != "head" && side != "wsl")) {
        std::fprintf(stderr, "make_merge_tree: bad arguments\n");
        return 2;
    }
    for (long file = 0; file < layout.files; ++file) {
        long conflictIndex = 0;
        Kind kind = kindOf(layout, file, conflictIndex);
        // Only conflicted files differ between sides; base writes everything.
        if (side != "base" && kind == Kind::None) continue;
        fs::path path = root / pathOf(kind, file);
        if ((side == "head" && kind == Kind::ModifyDelete) || (side == "wsl" && kind == Kind::DeleteModify)) {
            fs::remove(path);
            continue;
        }
        if (kind == Kind::RenameRename && side != "base") {
            // The same text under a new name on each side: git pairs them.
            fs::remove(path);
            path.replace_extension(side == "head" ? ".head-name.c" : ".wsl-name.c");
        }
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string text = content(side, kind, file);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) {
            std::fprintf(stderr, "make_merge_tree: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
