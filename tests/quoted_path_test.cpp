#include <gtest/gtest.h>

#include "log.h"

namespace {

// Each explanation stays one line, as editors read them: a path holding a
// control byte is quoted as git quotes it; any other path is left as it is.
TEST(QuotedPath, QuotesOnlyPathsWithControlBytes) {
    struct Case {
        std::string path;
        std::string line;
    };
    for (const Case& c : {
             Case{"lib/a.c", "lib/a.c"},
             Case{"odd/ quo\"te\\caf\xC3\xA9.c", "odd/ quo\"te\\caf\xC3\xA9.c"},
             Case{"lib/a\nb.c", "\"lib/a\\nb.c\""},
             Case{"tab\there \"q\" \\.c", "\"tab\\there \\\"q\\\" \\\\.c\""},
             Case{std::string("c\x01\x7f\xC3\xA9\r", 6), "\"c\\001\\177\\303\\251\\r\""},
         }) {
        EXPECT_EQ(quotedPath(c.path), c.line);
    }
}

}  // namespace
