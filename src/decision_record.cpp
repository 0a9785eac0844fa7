// Frames are "RHR1 LENGTH CHECKSUM\n" and LENGTH bytes of fields, each field
// "KEY SIZE\n" and SIZE bytes and "\n", so any byte of a path or a line
// passes unescaped. A frame is written with one append; the checksum tells a
// frame cut short, or overwritten, from a whole one.
#include "decision_record.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "log.h"
#include "text.h"
#include "tree_path.h"

namespace {

// Turns the rules' decisions into bytes and back, and keeps them in one file of the git directory.
// On the way out encodeEntry lays an entry out as fields and frame seals them; on the way in
// decodeRecord checks each frame, splitFields cuts it up and decodeEntry fills the entry. The keys
// are plain strings repeated on both sides, so a key changed in one place must be changed in the
// other. The first readable frame has to be the header, since its attempt decides whether
// appendToRecord adds to the file or replaces it.
constexpr std::string_view frameTag = "RHR1 ";
constexpr std::string_view formatVersion = "1";
constexpr std::string_view recordName = "resolve_heuristic-record";

// The sum finds accidental damage only; it proves nothing about who wrote the bytes. Changing it
// makes existing records unreadable, because decodeRecord computes it again and compares.
uint64_t checksumOf(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
    // Unsigned, so that a byte above 127 is not sign-extended into the upper bits of the hash.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Fixed at 16 lowercase digits with leading zeros, because decodeRecord compares the checksum as
// text: 255 becomes 00000000000000ff.
std::string hex(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 15];
    return text;
}

// Key "path" with value "a b" gives "path 3\na b\n", 11 bytes. The key must hold no space or
// newline, since splitFields ends it at the first space; the value may hold both.
void addField(std::string& out, std::string_view key, std::string_view value) {
    out.append(key);
    out.push_back(' ');
    out.append(std::to_string(value.size()));
    out.push_back('\n');
    out.append(value);
    out.push_back('\n');
}

std::string frame(std::string_view payload) {
    // The length counts the payload alone, without this first line: the 11-byte payload above
    // starts its frame with "RHR1 11 ".
    return std::string(frameTag) + std::to_string(payload.size()) + " " + hex(checksumOf(payload)) + "\n" +
           std::string(payload);
}

// Both views point into the payload they were split from and are valid only as long as its bytes
// are; decodeEntry copies what it keeps.
struct Field {
    std::string_view key;
    std::string_view value;
};

// The fields of one payload; false when it is not made of whole fields.
bool splitFields(std::string_view payload, std::vector<Field>& fields) {
    while (!payload.empty()) {
        size_t space = payload.find(' ');
        size_t newline = payload.find('\n');
        // A space found after the newline belongs to the value or a later field, so this field's
        // first line has no size.
        if (space == std::string_view::npos || newline == std::string_view::npos || space > newline) return false;
        std::string_view size = payload.substr(space + 1, newline - space - 1);
        // The limit of 12 digits keeps the conversion from overflowing and the sums with length
        // below from wrapping around.
        if (size.empty() || size.size() > 12 || size.find_first_not_of("0123456789") != std::string_view::npos) return false;
        size_t length = std::strtoull(std::string(size).c_str(), nullptr, 10);
        // The size test comes first so that the index stays inside the payload. For "path 3\na
        // b\n" the newline is at 6, leaving 4 bytes for the value's 3 and the closing newline at
        // 10.
        if (payload.size() - newline - 1 < length + 1 || payload[newline + 1 + length] != '\n') return false;
        fields.push_back({payload.substr(0, space), payload.substr(newline + 1, length)});
        payload.remove_prefix(newline + 2 + length);
    }
    return true;
}

// Copies the text because strtoull needs a terminating NUL. It stops at the first character after
// the digits, which readRecordHeader relies on; text without digits gives 0, and a number too
// large gives the maximum.
size_t number(std::string_view text) { return static_cast<size_t>(std::strtoull(std::string(text).c_str(), nullptr, 10)); }

void appendConflict(std::string& out, const RecordedConflict& conflict) {
    // Has to come first: on reading, this key opens a new conflict and the "c." fields after it go
    // to the latest one.
    addField(out, "conflict", std::to_string(conflict.line));
    addField(out, "c.fileline", std::to_string(conflict.fileLine));
    addField(out, "c.rule", conflict.rule);
    addField(out, "c.because", conflict.because);
    addField(out, "c.kept-side", conflict.keptIncoming ? "incoming" : "head");
    // Flags are written only when set; a missing one leaves the field's default of false.
    if (conflict.isMirrored) addField(out, "c.mirrored", "1");
    addField(out, "c.kept", std::to_string(conflict.keptLines) + " " + conflict.kept);
    addField(out, "c.dropped", std::to_string(conflict.droppedLines) + " " + conflict.dropped);
    if (conflict.hasBase) addField(out, "c.base", std::to_string(conflict.baseLines) + " " + conflict.base);
    if (conflict.keptLacksFinalNewline) addField(out, "c.kept-no-eol", "1");
    if (conflict.droppedLacksFinalNewline) addField(out, "c.dropped-no-eol", "1");
}

// "COUNT TEXT" -> count and text.
void readLinesField(std::string_view value, size_t& count, std::string& text) {
    size_t space = value.find(' ');
    // "2 a\nb" gives count 2 and text "a\nb". Without a space the whole value is read as the count
    // and the text is empty.
    count = number(value.substr(0, space));
    text = space == std::string_view::npos ? std::string() : std::string(value.substr(space + 1));
}

bool decodeEntry(const std::vector<Field>& fields, RecordEntry& entry) {
    for (const Field& field : fields) {
        std::string value(field.value);
        // Taken anew for each field, since emplace_back below can move the conflicts and leave an
        // older pointer dangling.
        RecordedConflict* conflict = entry.conflicts.empty() ? nullptr : &entry.conflicts.back();
        if (field.key == "writer") entry.writer = value;
        else if (field.key == "commit") entry.commit = value;
        else if (field.key == "path") entry.path = value;
        else if (field.key == "base") entry.baseId = value;
        else if (field.key == "ours") entry.oursId = value;
        else if (field.key == "theirs") entry.theirsId = value;
        else if (field.key == "outcome") entry.outcome = value;
        else if (field.key == "note") entry.note = value;
        else if (field.key == "result") entry.resultId = value;
        else if (field.key == "suggestion") entry.suggestion = value;
        else if (field.key == "build") entry.build = value;
        else if (field.key == "build-note") entry.buildNote = value;
        else if (field.key == "conflict") {
            entry.conflicts.emplace_back();
            entry.conflicts.back().line = number(value);
        }
        else if (conflict == nullptr) return false;
        else if (field.key == "c.fileline") conflict->fileLine = number(value);
        else if (field.key == "c.rule") conflict->rule = value;
        else if (field.key == "c.because") conflict->because = value;
        else if (field.key == "c.kept-side") conflict->keptIncoming = value == "incoming";
        else if (field.key == "c.mirrored") conflict->isMirrored = true;
        else if (field.key == "c.kept-no-eol") conflict->keptLacksFinalNewline = true;
        else if (field.key == "c.dropped-no-eol") conflict->droppedLacksFinalNewline = true;
        else if (field.key == "c.kept") readLinesField(value, conflict->keptLines, conflict->kept);
        else if (field.key == "c.dropped") readLinesField(value, conflict->droppedLines, conflict->dropped);
        else if (field.key == "c.base") {
            readLinesField(value, conflict->baseLines, conflict->base);
            conflict->hasBase = true;
        }
        // Fields of a later version are passed over.
    }
    // The path is the one field an entry cannot do without: standingEntries and driverRuns both
    // build their keys from it.
    return !entry.path.empty();
}

}  // namespace

std::string encodeHeader(const std::string& attempt) {
    std::string payload;
    addField(payload, "format", formatVersion);
    addField(payload, "attempt", attempt);
    return frame(payload);
}

namespace {

// The first frame of the record at path: its header, which names the
// attempt. Returns 0, or the errno.
int readRecordHeader(const std::string& path, std::string& header) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // The caller tells ENOENT, meaning no record yet, from a real failure to read.
    if (fd < 0) return errno;
    constexpr size_t headerBytes = 4096;  // a header is a few hundred bytes
    header.resize(headerBytes);
    size_t got = 0;
    int err = 0;
    // One read may return fewer bytes than asked for, so it goes on until the buffer is full or
    // the file ends.
    while (got < headerBytes) {
        ssize_t n = ::read(fd, header.data() + got, headerBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    header.resize(got);
    // Only the first frame.
    size_t newline = header.find('\n');
    // Entries behind the header are cut off, or decodeRecord would take the last of them, ending
    // at the buffer's edge, for a damaged frame. Bytes that do not start like a frame stay as they
    // are, for decodeRecord to judge.
    if (newline != std::string::npos && header.starts_with(frameTag)) {
        size_t length = number(std::string_view(header).substr(frameTag.size()));
        if (newline + 1 + length <= header.size()) header.resize(newline + 1 + length);
    }
    return err;
}

}  // namespace

std::string recordPathIn(const std::string& gitDir) { return gitDir + "/" + std::string(recordName); }

std::string encodeEntry(const RecordEntry& entry) {
    std::string payload;
    addField(payload, "writer", entry.writer);
    // Optional fields are left out when empty and read back as empty strings. The three version
    // ids are written even when empty.
    if (!entry.commit.empty()) addField(payload, "commit", entry.commit);
    addField(payload, "path", entry.path);
    addField(payload, "base", entry.baseId);
    addField(payload, "ours", entry.oursId);
    addField(payload, "theirs", entry.theirsId);
    addField(payload, "outcome", entry.outcome);
    if (!entry.note.empty()) addField(payload, "note", entry.note);
    if (!entry.resultId.empty()) addField(payload, "result", entry.resultId);
    if (!entry.suggestion.empty()) addField(payload, "suggestion", entry.suggestion);
    if (!entry.build.empty()) addField(payload, "build", entry.build);
    if (!entry.buildNote.empty()) addField(payload, "build-note", entry.buildNote);
    for (const RecordedConflict& conflict : entry.conflicts) appendConflict(payload, conflict);
    return frame(payload);
}

// Does not fail as a whole: whatever could be read is returned, and damage tells whether something
// could not.
Record decodeRecord(std::string_view bytes) {
    Record record;
    record.exists = true;
    bool hasHeader = false;
    size_t offset = 0;
    // A damaged stretch is named (the first one), and reading goes on at
    // the next frame after it: a run cut off while writing leaves one
    // broken frame, and later runs append whole ones behind it.
    auto damaged = [&](const std::string& why) {
        // Names the current offset, so it has to be called before resync moves on.
        if (record.damage.empty()) record.damage = "bytes from byte " + std::to_string(offset) + " cannot be read: " + why;
    };
    auto resync = [&] {
        // Without a header the attempt is unknown, and entries found further on could not be
        // assigned to one.
        if (!hasHeader) return false;
        // The newline in front limits matches to the start of a line. A match inside a field's
        // text still has to pass the same checks as any other frame.
        size_t next = bytes.find("\n" + std::string(frameTag), offset + 1);
        if (next == std::string_view::npos) return false;
        offset = next + 1;
        return true;
    };
    // Each pass either moves offset forward or leaves the loop, so damaged input cannot keep it
    // running.
    while (offset < bytes.size()) {
        std::string_view rest = bytes.substr(offset);
        size_t newline = rest.find('\n');
        if (!rest.starts_with(frameTag) || newline == std::string_view::npos) {
            damaged("not a frame of this record");
            if (resync()) continue;
            break;
        }
        std::string_view head = rest.substr(frameTag.size(), newline - frameTag.size());
        size_t space = head.find(' ');
        // Checked here because number would silently stop at a character that is not a digit.
        if (space == std::string_view::npos || head.substr(0, space).find_first_not_of("0123456789") != std::string_view::npos ||
            space == 0) {
            damaged("not a frame of this record");
            if (resync()) continue;
            break;
        }
        size_t length = number(head.substr(0, space));
        // Written as a subtraction so that an absurdly large length cannot wrap around and pass.
        if (rest.size() - newline - 1 < length) {
            damaged("cut short (a run was stopped while writing it)");
            if (resync()) continue;
            break;
        }
        std::string_view payload = rest.substr(newline + 1, length);
        if (hex(checksumOf(payload)) != head.substr(space + 1)) {
            damaged("its checksum does not match (the file was changed or damaged)");
            if (resync()) continue;
            break;
        }
        std::vector<Field> fields;
        if (!splitFields(payload, fields)) {
            damaged("its fields cannot be read");
            if (resync()) continue;
            break;
        }
        if (!hasHeader) {
            std::string format, attempt;
            for (const Field& field : fields) {
                if (field.key == "format") format = field.value;
                if (field.key == "attempt") attempt = field.value;
            }
            // No resync here: the frames behind this header may use fields that mean something
            // else.
            if (format != formatVersion) {
                damaged("written by another version of resolve_heuristic (format '" + format + "')");
                break;
            }
            record.attempt = attempt;
            record.hasHeader = hasHeader = true;
        } else {
            RecordEntry entry;
            if (!decodeEntry(fields, entry)) {
                damaged("an entry without a path");
                break;
            }
            record.entries.push_back(std::move(entry));
        }
        // Moves past the first line, its newline and the payload: with the newline at 24 and a
        // length of 11, by 36 bytes.
        offset += newline + 1 + length;
    }
    return record;
}

Record readRecord(const std::string& gitDir) {
    std::string bytes;
    int err = readStateFile(recordPathIn(gitDir), bytes);
    // No file is the ordinary case of nothing recorded, and not damage.
    if (err == ENOENT) return {};
    if (err != 0) {
        Record record;
        // Marked as existing, so that a caller can tell an unreadable record from none.
        record.exists = true;
        record.damage = "cannot read " + recordPathIn(gitDir) + ": " + describeErrno(err);
        return record;
    }
    return decodeRecord(bytes);
}

std::string appendToRecord(const std::string& gitDir, const std::string& attempt,
                           const std::vector<RecordEntry>& entries) {
    const std::string path = recordPathIn(gitDir);
    // Only the header is read: the driver appends once per file of a long
    // rebase, and must not read the whole record each time.
    std::string header;
    int readError = readRecordHeader(path, header);
    if (readError != 0 && readError != ENOENT) return "read " + path + ": " + describeErrno(readError);
    Record existing = readError == 0 ? decodeRecord(header) : Record{};
    std::string frames;
    // Joined beforehand so that all entries go out in one writeAll call.
    for (const RecordEntry& entry : entries) frames += encodeEntry(entry);

    // An existing file is extended only when its header is readable and names this same attempt;
    // anything else falls through to the replacement below, even when entries is empty.
    if (readError == 0 && existing.hasHeader && existing.attempt == attempt) {
        int fd;
        do {
            // O_APPEND puts each write at the current end of the file, even if it grew after the
            // header was read.
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return "open " + path + ": " + describeErrno(errno);
        std::string failure = writeAll(fd, frames);
        // Closing can be the first to report a failed write. An earlier failure is kept, and EINTR
        // is not counted as one.
        if (::close(fd) != 0 && failure.empty() && errno != EINTR) failure = describeErrno(errno);
        return failure.empty() ? failure : "write " + path + ": " + failure;
    }
    // Another attempt's record (or one whose header is damaged) is replaced
    // whole: the new one is written beside it and renamed over it.
    return replaceStateFile(path, encodeHeader(attempt) + frames);
}

// Entries already in the record are lost unless the caller passes them in again.
std::string replaceRecord(const std::string& gitDir, const std::string& attempt, const std::vector<RecordEntry>& entries) {
    std::string bytes = encodeHeader(attempt);
    for (const RecordEntry& entry : entries) bytes += encodeEntry(entry);
    return replaceStateFile(recordPathIn(gitDir), bytes);
}

// "ab12 Fix x" gives "ab12"; without a space, find returns npos and the whole text is taken.
std::string commitIdOf(const RecordEntry& entry) { return entry.commit.substr(0, entry.commit.find(' ')); }

std::vector<RecordEntry> standingEntries(const std::vector<RecordEntry>& entries) {
    std::vector<RecordEntry> standing;
    // Holds positions in standing and not pointers, which would dangle when the vector grows.
    std::map<std::pair<std::string, std::string>, size_t> at;
    for (const RecordEntry& entry : entries) {
        const auto key = std::make_pair(commitIdOf(entry), entry.path);
        auto found = at.find(key);
        if (found == at.end()) {
            at.emplace(key, standing.size());
            standing.push_back(entry);
            continue;
        }
        // Overwritten in place, so an entry keeps the position of its first appearance: A, B, then
        // a newer A gives the newer A, B.
        standing[found->second] = entry;
    }
    return standing;
}

std::string driverRunKey(const std::string& path, const std::string& baseId, const std::string& oursId,
                         const std::string& theirsId) {
    std::string key = path;
    for (const std::string* id : {&baseId, &oursId, &theirsId}) {
        // A NUL cannot occur in a path, so the parts cannot run together. An empty id still gets
        // its separator, which keeps a missing base apart from a missing ours.
        key.push_back('\0');
        key += *id;
    }
    return key;
}

std::set<std::string> driverRuns(const Record& record, const std::string& attempt) {
    std::set<std::string> runs;
    if (record.attempt != attempt) return runs;
    for (const RecordEntry& entry : record.entries) {
        // Goes through all entries and not only the standing ones: a later entry by the run for
        // the same path would hide the driver's, though the driver did run.
        if (entry.writer == "driver") runs.insert(driverRunKey(entry.path, entry.baseId, entry.oursId, entry.theirsId));
    }
    return runs;
}
