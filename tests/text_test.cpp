/*
 * Checks that n newlines yield n + 1 lines, so that empty text gives one empty line rather than
 * none.
 */
#include <gtest/gtest.h>

#include "text.h"

namespace {

using Lines = std::vector<std::string_view>;

TEST(SplitLines, SplitsAtEveryNewlineAndKeepsCarriageReturns) {
    EXPECT_EQ(splitLines(""), Lines{""});
    EXPECT_EQ(splitLines("a"), Lines{"a"});
    EXPECT_EQ(splitLines("a\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitLines("\n\n"), (Lines{"", "", ""}));
    EXPECT_EQ(splitLines("a\r\nb"), (Lines{"a\r", "b"}));
}

}  // namespace
