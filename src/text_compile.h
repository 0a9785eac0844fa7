// Another text of a C or assembler source compiled by the command kbuild
// saved for its object: the same compiler and flags, the text read from a
// file of its own (named with the source's extension, so that the compiler
// takes it in the same language), quoted includes found in the source's
// directory first, as they are for the source itself, and the object and
// dependency list written where the caller says. The proof compiles a
// file's other choices this way while make goes on, without writing them
// into the work tree one at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct TextCompile {
    // A shell command reading "$2" (the source's directory), "$3" (the text
    // to compile), "$4" (where the dependency list goes) and "$5" (where
    // the object goes).
    std::string command;
    // Whether the compiler's run is all the saved command holds: a text it
    // compiles then builds. Else programs kbuild runs on the object after
    // it (objtool, genksyms) still judge the object.
    bool isAllOfTheRule = true;
    bool operator==(const TextCompile&) const = default;
};

// command: the saved command as the shell runs it; target: "dir/file.o";
// namesSource: whether a word of the command is the source. nullopt where
// the command is not of the shape kbuild gives an object it compiles.
std::optional<TextCompile> textCompileOf(std::string_view command, std::string_view target,
                                         const std::function<bool(std::string_view)>& namesSource);
