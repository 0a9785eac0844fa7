// One reading of git config's records for the policy, the settings and the
// driver's installation alike.
#include "config_records.h"

// Takes entries off the front of records, cutting at each NUL and copying no text, so the buffer
// behind records must outlive out. On false, the entries read before the broken one stay in out.
bool splitConfigRecords(std::string_view records, bool hasOrigins, std::vector<ConfigRecord>& out) {
    while (!records.empty()) {
        ConfigRecord record;
        if (hasOrigins) {
            size_t originEnd = records.find('\0');
            if (originEnd == std::string_view::npos) return false;
            record.origin = records.substr(0, originEnd);
            records.remove_prefix(originEnd + 1);
        }
        size_t entryEnd = records.find('\0');
        if (entryEnd == std::string_view::npos) return false;
        std::string_view entry = records.substr(0, entryEnd);
        records.remove_prefix(entryEnd + 1);
        size_t newline = entry.find('\n');
        // Only the first newline splits, so a value may hold more; with none, npos makes the whole
        // entry the key.
        record.key = entry.substr(0, newline);
        record.hasValue = newline != std::string_view::npos;
        if (record.hasValue) record.value = entry.substr(newline + 1);
        out.push_back(record);
    }
    return true;
}
