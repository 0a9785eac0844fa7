#include <gtest/gtest.h>

#include "listing.h"

namespace {

using namespace std::string_literals;

TEST(ParseUnmergedListing, GroupsStagesByPathAndKeepsPathsByteForByte) {
    const std::string head(40, 'b'), wsl(40, 'c'), base(40, 'a');
    const std::string records =
        "100644 " + base + " 1\tmd.c\0"s + "100644 " + wsl + " 3\tmd.c\0"s +             // deleted on HEAD
        "100644 " + base + " 1\tren.c\0"s +                                                // both deleted
        "100755 " + base + " 1\t tab\there \"quoted\" \xC3\xA9\n.c\0"s +                  // any byte but NUL
        "100755 " + head + " 2\t tab\there \"quoted\" \xC3\xA9\n.c\0"s +
        "100755 " + wsl + " 3\t tab\there \"quoted\" \xC3\xA9\n.c\0"s;
    Listing listing = parseUnmergedListing(records);
    ASSERT_EQ(listing.failure, "");
    ASSERT_EQ(listing.paths.size(), 3u);
    EXPECT_EQ(listing.paths[0].path, "md.c");
    EXPECT_EQ(listing.paths[0].headOid, "");
    EXPECT_EQ(listing.paths[0].wslOid, wsl);
    EXPECT_EQ(listing.paths[1].path, "ren.c");
    EXPECT_EQ(listing.paths[1].headOid + listing.paths[1].wslOid, "");
    EXPECT_EQ(listing.paths[2].path, " tab\there \"quoted\" \xC3\xA9\n.c");
    EXPECT_EQ(listing.paths[2].headOid, head);
    EXPECT_EQ(listing.paths[2].wslOid, wsl);

    EXPECT_TRUE(parseUnmergedListing("").paths.empty());
    EXPECT_NE(parseUnmergedListing("garbage\0"s).failure, "");
    EXPECT_NE(parseUnmergedListing("100644 abc 2\t\0"s).failure, "");
}

}  // namespace
