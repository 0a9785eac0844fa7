// Output helpers shared by the run driver and the file resolver. Kept apart
// so that every message goes through the same unbuffered, whole-line writes.
#include "log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex logMutex;

// Writes all of text, retrying short writes and EINTR. A failure to write to
// a terminal or pipe has nowhere to be reported, so the rest is dropped.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

void logLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32];
    // localtime_r, unlike localtime, keeps no shared buffer; the run calls
    // tzset once at start so the zone is read before any worker exists.
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local) == 0) {
        std::strcpy(stamp, "0000/00/00 00:00:00 ");
    }
    std::string line(stamp);
    line.append(message);
    if (message.empty() || message.back() != '\n') line.push_back('\n');

    std::lock_guard<std::mutex> lock(logMutex);
    writeAll(STDERR_FILENO, line);
}

void printOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void printError(std::string_view text) {
    std::lock_guard<std::mutex> lock(logMutex);
    writeAll(STDERR_FILENO, text);
}

std::string describeErrno(int errnum) {
    // strerror may fill a static buffer for unknown values; strerrordesc_np
    // only returns the constant table entry, or null.
    const char* description = strerrordesc_np(errnum);
    if (description == nullptr) return "errno " + std::to_string(errnum);
    std::string text(description);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string quotedPath(const std::string& path) {
    auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    if (std::none_of(path.begin(), path.end(), [&](char c) { return isControl(static_cast<unsigned char>(c)); })) {
        return path;
    }
    // As git's quote_c_style with core.quotePath at its default.
    std::string quoted = "\"";
    for (char c : path) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\a': quoted += "\\a"; continue;
            case '\b': quoted += "\\b"; continue;
            case '\t': quoted += "\\t"; continue;
            case '\n': quoted += "\\n"; continue;
            case '\v': quoted += "\\v"; continue;
            case '\f': quoted += "\\f"; continue;
            case '\r': quoted += "\\r"; continue;
            case '"': quoted += "\\\""; continue;
            case '\\': quoted += "\\\\"; continue;
            default: break;
        }
        if (isControl(byte) || byte >= 0x80) {
            quoted += '\\';
            quoted += static_cast<char>('0' + (byte >> 6));
            quoted += static_cast<char>('0' + ((byte >> 3) & 7));
            quoted += static_cast<char>('0' + (byte & 7));
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}
