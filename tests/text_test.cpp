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

struct TrimCase {
    std::string_view input;
    std::string_view expected;
};

class TrimSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimSpace, TrimsOnlyTheEndsOfTheWholeOutput) {
    EXPECT_EQ(trimSpace(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimSpace,
    ::testing::Values(TrimCase{"", ""}, TrimCase{" \t\n\v\f\r", ""}, TrimCase{"a.c\nb.c\n", "a.c\nb.c"},
                      // inner paths keep white space at their ends
                      TrimCase{"  a.c \n b.c \n", "a.c \n b.c"},
                      // Unicode spaces: NEL, NBSP, ogham, en quad, hair space,
                      // line and paragraph separators, narrow NBSP, medium
                      // mathematical space, ideographic space
                      TrimCase{"\xC2\x85\xC2\xA0\xE1\x9A\x80" "a" "\xE2\x80\x80\xE2\x80\x8A", "a"},
                      TrimCase{"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF" "a" "\xE2\x81\x9F\xE3\x80\x80", "a"},
                      // U+200B (zero width space) is not white space
                      TrimCase{"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
                      // an invalid byte ends the trimming at either end
                      TrimCase{" \xA0 a \xC2 ", "\xA0 a \xC2"},
                      // a lone continuation-byte tail is not a space
                      TrimCase{"a\x80\xA0", "a\x80\xA0"}));

}  // namespace
