// Measures the nesting check on the kernel's own Kconfig and make files:
// `kernel_nesting DIR` walks a kernel source tree and reports how many files
// of each kind the check counts as balanced (every one does balance in
// reality, or the kernel would not build), and how many of their endif
// directives, each dropped in turn, the check catches.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "nesting.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The first word of a line, past blanks.
std::string_view firstWord(std::string_view line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) return {};
    size_t end = line.find_first_of(" \t\r", at);
    return line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

struct Tally {
    size_t files = 0;
    size_t balanced = 0;
    size_t endifs = 0;  // endif lines whose removal the check could see (directives)
    size_t caught = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kernel_nesting KERNEL_SOURCE_DIR\n");
        return 2;
    }
    std::map<std::string, Tally> tallies;
    std::vector<std::string> unbalanced, missed;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        NestingSyntax syntax = nestingSyntaxOf(path);
        if (syntax != NestingSyntax::Kconfig && syntax != NestingSyntax::Makefile) continue;
        Tally& tally = tallies[syntax == NestingSyntax::Kconfig ? "Kconfig" : "make"];
        const std::string text = readAll(entry.path());
        ++tally.files;
        NestingFault fault = findNestingFault(syntax, text);
        if (fault.exists()) {
            unbalanced.push_back(path + ": " + fault.kind + " (" + std::to_string(fault.line) + ")");
            continue;
        }
        ++tally.balanced;
        // Drop each endif line in turn: the check must see every one that is
        // a directive. One inside help text or a define block is text, and
        // dropping it changes nothing.
        std::vector<std::string_view> lines = splitLines(text);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (firstWord(lines[i]) != "endif") continue;
            std::string without;
            for (size_t j = 0; j < lines.size(); ++j) {
                if (j == i) continue;
                without.append(lines[j]);
                if (j + 1 < lines.size()) without.push_back('\n');
            }
            ++tally.endifs;
            if (findNestingFault(syntax, without).exists()) {
                ++tally.caught;
            } else {
                missed.push_back(path + ":" + std::to_string(i + 1) + ": " + std::string(lines[i]));
            }
        }
    }
    for (const auto& [kind, tally] : tallies) {
        std::printf("%s: %zu files, %zu counted as balanced; %zu endif lines dropped one at a time, %zu caught\n",
                    kind.c_str(), tally.files, tally.balanced, tally.endifs, tally.caught);
    }
    for (const std::string& line : unbalanced) std::printf("not balanced: %s\n", line.c_str());
    for (const std::string& line : missed) std::printf("dropped endif not caught: %s\n", line.c_str());
    return unbalanced.empty() && missed.empty() ? 0 : 1;
}
