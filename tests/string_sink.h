// Collects a rewrite's output as one string, as a file would hold it.
#pragma once

#include <string>
#include <string_view>

#include "conflict.h"

struct StringSink final : LineRunSink {
    std::string text;
    bool hasRuns = false;
    void appendRun(std::string_view run) override {
        if (hasRuns) text += '\n';
        text += run;
        hasRuns = true;
    }
};
