/*
 * Feeds hand-built index records, each "mode id stage", a tab, the path and a NUL, to
 * parseUnmergedListing and checks the grouped result. Records that share a path become one entry,
 * with stages 1, 2 and 3 filling base, head and wsl; a stage without a record does not exist.
 * Malformed input is told by a non-empty failure, so that is checked before the paths are read.
 */
#include <gtest/gtest.h>

#include "listing.h"

namespace {

using namespace std::string_literals;

TEST(ParseUnmergedListing, GroupsStagesByPathAndKeepsPathsByteForByte) {
    const std::string head(40, 'b'), wsl(40, 'c'), base(40, 'a');
    // The s suffix keeps each literal's trailing NUL, which a plain C string would lose.
    const std::string records =
        "100644 " + base + " 1\tmd.c\0"s + "100644 " + wsl + " 3\tmd.c\0"s +             // deleted on HEAD
        "100644 " + base + " 1\tren.c\0"s +                                                // both deleted
        "100755 " + base + " 1\t tab\there \"quoted\" \xC3\xA9\n.c\0"s +                  // any byte but NUL
        "100755 " + head + " 2\t tab\there \"quoted\" \xC3\xA9\n.c\0"s +
        "100755 " + wsl + " 3\t tab\there \"quoted\" \xC3\xA9\n.c\0"s +
        "100644 " + head + " 2\tln\0"s + "120000 " + wsl + " 3\tln\0"s;                  // a file against a link
    Listing listing = parseUnmergedListing(records);
    ASSERT_EQ(listing.failure, "");
    ASSERT_EQ(listing.paths.size(), 4u);
    EXPECT_EQ(listing.paths[0].path, "md.c");
    EXPECT_EQ(listing.paths[0].base, (StageEntry{0100644, base}));
    EXPECT_FALSE(listing.paths[0].head.exists());
    EXPECT_EQ(listing.paths[0].wsl, (StageEntry{0100644, wsl}));
    EXPECT_EQ(listing.paths[1].path, "ren.c");
    EXPECT_FALSE(listing.paths[1].head.exists() || listing.paths[1].wsl.exists());
    // Only the first tab ends the record's header; later ones belong to the path.
    EXPECT_EQ(listing.paths[2].path, " tab\there \"quoted\" \xC3\xA9\n.c");
    EXPECT_EQ(listing.paths[2].head, (StageEntry{0100755, head}));
    EXPECT_EQ(listing.paths[2].wsl, (StageEntry{0100755, wsl}));
    EXPECT_TRUE(listing.paths[3].head.isRegularFile());
    EXPECT_TRUE(listing.paths[3].wsl.isLink());
    EXPECT_TRUE(listing.paths[3].hasLinkStage());

    // No records means no unmerged paths.
    EXPECT_TRUE(parseUnmergedListing("").paths.empty());
    EXPECT_NE(parseUnmergedListing("garbage\0"s).failure, "");
    EXPECT_NE(parseUnmergedListing("100644 abc 2\t\0"s).failure, "");
}

}  // namespace
