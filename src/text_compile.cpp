// kbuild's C rule saves "CC FLAGS -c -o OBJECT SOURCE" and, after a ';',
// the programs it runs on the object (objtool, genksyms): only the first
// part is the compiler's. The flags are shell words in their own quotes
// (-DKBUILD_MODNAME='"x"'), kept as they are.
#include "text_compile.h"

namespace {

// Whether text holds, outside quotes, a character that ends or joins a
// shell command: then it is not one compiler run.
bool isOneCommand(std::string_view text) {
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"') ++i;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        else if (c == '\\') ++i;
        else if (c == ';' || c == '&' || c == '|' || c == '`' || c == '\n' || c == '<' || c == '>') return false;
        else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') return false;
    }
    return quote == 0;
}

}  // namespace

std::optional<TextCompile> textCompileOf(std::string_view command, std::string_view target,
                                         const std::function<bool(std::string_view)>& namesSource) {
    const std::string output = " -c -o " + std::string(target) + " ";
    size_t at = command.find(output);
    if (at == std::string_view::npos || command.find(output, at + 1) != std::string_view::npos) return std::nullopt;
    std::string_view prefix = command.substr(0, at);
    std::string_view rest = command.substr(at + output.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    size_t end = rest.find(' ');
    std::string_view source = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (source.empty() || !namesSource(source) || !(rest.empty() || rest.starts_with(';'))) return std::nullopt;
    // Another -iquote would come before the one that stands for the
    // source's directory, which the compiler searches first.
    // A language named for the source (-x) would be named for the includes
    // too; the text's file takes the source's extension instead.
    if (!isOneCommand(prefix) || prefix.find(" -iquote") != std::string_view::npos || prefix.find(" -x ") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string compile;
    // The dependency list goes where the caller says, not over kbuild's.
    for (size_t start = 0; start < prefix.size();) {
        size_t space = prefix.find(' ', start);
        std::string_view word = prefix.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (!compile.empty()) compile += ' ';
        if (word.starts_with("-Wp,-MMD,") || word.starts_with("-Wp,-MD,")) {
            compile += std::string(word.substr(0, word.find(',', 4) + 1)) + "\"$4\"";
        } else {
            compile += word;
        }
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    compile += " -iquote \"$2\" -c -o \"$5\" \"$3\"";
    return TextCompile{.command = std::move(compile), .isAllOfTheRule = rest.empty()};
}
