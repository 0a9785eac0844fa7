// A cheap check of another text of a C source, made from the command kbuild
// saved for its object: the compiler's own run, cut to its front end
// (-fsyntax-only in place of "-c -o OBJECT"), reading the text from a file
// of its own while quoted includes are found in the source's directory
// first, as they are for the source itself. The front end runs with the same
// flags in the whole compile, so a text it refuses does not build; one it
// takes may still fail later (an optimizer's -Werror, objtool) and must be
// compiled whole before it is taken.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// command: the saved command as the shell runs it; target: "dir/file.o";
// namesSource: whether a word of the command is the source. Returns a shell
// command that reads "$2" (the source's directory), "$3" (the text to check)
// and "$4" (where the compiler may write its dependency list), or nullopt
// where the command is not of the shape kbuild gives a C object.
std::optional<std::string> frontEndCheckOf(std::string_view command, std::string_view target,
                                           const std::function<bool(std::string_view)>& namesSource);
