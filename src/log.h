// Messages to the user: progress on standard output, timestamped log lines on
// standard error. Both are written straight to the descriptor, unbuffered, so
// that each message reaches the terminal the moment it is produced.
#pragma once

#include <string>
#include <string_view>

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error as one
// write under one lock, so lines from different threads never interleave. No
// newline is added when the message already ends with one.
void logLine(std::string_view message);

// Writes text to standard output at once, with no buffering.
void printOut(std::string_view text);

// Writes text to standard error as it is, without a log prefix.
void printError(std::string_view text);

// The C library's description of an errno value in lower case ("permission
// denied"), or "errno N" where it has none. Safe to call from any thread.
std::string describeErrno(int errnum);

// path as git quotes it ("lib/a\nb.c") when it holds a control byte, else as
// it is, so that a file name can neither break nor forge a line.
std::string quotedPath(const std::string& path);
