// How git's configuration, attributes and object ids are read: as git
// itself reads them, since they decide what git wrote into the merged files.
#include <gtest/gtest.h>

#include "attributes.h"
#include "settings.h"
#include "sha1.h"
#include "support.h"

namespace {

// Checks the parsers for git's configuration and attributes with hand-built input, and the blob
// hashing against git itself. The settings and attributes tests feed strings laid out like git's
// NUL-separated listings to the parsers and compare the parsed fields. A configuration record is
// origin, NUL, key, then a newline and the value, then NUL; a key with no value has no newline at
// all, which keeps it distinct from an empty value. Parsed settings then feed the checks on merge
// kind and line-ending conversion, where configuration and attributes decide together.
std::string record(const std::string& key, const std::optional<std::string>& value) {
    return "file:.git/config" + std::string(1, '\0') + key + (value ? "\n" + *value : "") + '\0';
}

TEST(RepositorySettings, ReadsGitsBooleansAndMergeDrivers) {
    struct Case {
        std::string records;
        bool trustsFileMode;
        bool convertsLineEndings;
    };
    // The expected pair is file mode trust, then line-ending conversion. With no records the
    // defaults are true and false. An empty value reads as false while a missing one reads as
    // true, and "input" counts as converting although it is not a boolean.
    for (const Case& c : {
             Case{"", true, false},
             Case{record("core.filemode", "false"), false, false},
             Case{record("core.filemode", "Off"), false, false},
             Case{record("core.filemode", "0"), false, false},
             Case{record("core.filemode", ""), false, false},
             Case{record("core.filemode", std::nullopt), true, false},  // "filemode" alone is true
             Case{record("core.filemode", "false") + record("core.filemode", "yes"), true, false},  // the last wins
             Case{record("core.autocrlf", "true"), true, true},
             Case{record("core.autocrlf", "input"), true, true},
             Case{record("core.autocrlf", "false"), true, false},
         }) {
        RepositorySettings settings = parseRepositorySettings(c.records);
        EXPECT_EQ(settings.trustsFileMode, c.trustsFileMode) << c.records;
        EXPECT_EQ(settings.convertsLineEndings, c.convertsLineEndings) << c.records;
    }

    // Only a "driver" key registers a merge driver, so merge.union.name adds nothing to the set.
    // Driver names keep their case, as "Fancy" shows, and the command is kept only for
    // resolve-heuristic.
    RepositorySettings drivers = parseRepositorySettings(
        record("merge.Fancy.driver", "fancy %O %A %B") + record("merge.union.name", "not a driver") +
        record("merge.default", "Fancy") + record("merge.resolve-heuristic.driver", "/usr/bin/resolve_heuristic --merge-driver") +
        record("resolveheuristic.downstreamside", "ours"));
    EXPECT_EQ(drivers.mergeDrivers, (std::set<std::string, std::less<>>{"Fancy", "resolve-heuristic"}));
    EXPECT_EQ(drivers.defaultMergeDriver, "Fancy");
    EXPECT_EQ(drivers.ownDriverCommand, "/usr/bin/resolve_heuristic --merge-driver");
    EXPECT_EQ(drivers.policy.downstream, Policy::Downstream::Ours);
    // The refusal names the origin taken from the record, so a user can find the file holding the
    // bad value.
    EXPECT_EQ(parseRepositorySettings(record("resolveheuristic.downstreamside", "mine")).refusal,
              "resolveHeuristic.downstreamSide in file:.git/config: must be 'ours' or 'theirs', not 'mine'");
}

TEST(PathAttributes, MarkerSizesAreReadAsGitReadsThem) {
    struct Case {
        std::string value;
        size_t size;
    };
    // Leading space and a plus sign are accepted and reading stops at the first non-digit, so
    // "32x" gives 32. Zero, negative and non-numeric values fall back to 7.
    for (const Case& c : {Case{"9", 9}, Case{"+9", 9}, Case{" 12", 12}, Case{"32x", 32}, Case{"0", 7}, Case{"-9", 7},
                          Case{"set", 7}, Case{"unset", 7}, Case{"unspecified", 7}, Case{"", 7}}) {
        EXPECT_EQ(parseMarkerSize(c.value), c.size) << c.value;
    }
}

// Only git's own line merge writes the conflicts a marker-less file can
// be a resolution of; any other driver left whatever it left.
TEST(PathAttributes, TellWhichMergeGitRan) {
    RepositorySettings settings = parseRepositorySettings(record("merge.fancy.driver", "fancy %A") +
                                                          record("merge.resolve-heuristic.driver", "x --merge-driver"));
    struct Case {
        std::string merge;
        std::string defaultDriver;
        MergeKind kind;
    };
    for (const Case& c : {
             Case{"unspecified", "", MergeKind::Text},
             Case{"set", "", MergeKind::Text},
             Case{"text", "", MergeKind::Text},
             Case{"union", "", MergeKind::Text},
             Case{"unset", "", MergeKind::Binary},
             Case{"binary", "", MergeKind::Binary},
             Case{"fancy", "", MergeKind::Other},
             Case{"nosuchdriver", "", MergeKind::Text},  // git falls back to its line merge
             Case{"unspecified", "fancy", MergeKind::Other},
             Case{"unspecified", "binary", MergeKind::Binary},
             Case{"resolve-heuristic", "", MergeKind::Text},  // leaves git's own conflicts where it stops
         }) {
        // The settings object is shared by all cases, so the default driver is overwritten each
        // time, also with an empty one, lest the previous case's value carry over.
        settings.defaultMergeDriver = c.defaultDriver;
        PathAttributes attributes;
        attributes.merge = c.merge;
        EXPECT_EQ(mergeKindOf(attributes, settings), c.kind) << c.merge << " " << c.defaultDriver;
    }
}

TEST(PathAttributes, ConversionsComeFromAttributesAndAutocrlf) {
    const std::vector<UnmergedPath> paths = {{"a.txt", {}, {}, {}}, {"b.bin", {}, {}, {}}, {"c.c", {}, {}, {}}};
    // Appending '\0' as a char keeps it in the string; inside a literal it would end the text
    // early.
    auto triple = [](const std::string& path, const std::string& attribute, const std::string& info) {
        return path + '\0' + attribute + '\0' + info + '\0';
    };
    // Sized before parsing so that each element lines up with the path at the same index; both
    // records for c.c land in the third.
    std::vector<PathAttributes> attributes(paths.size());
    ASSERT_EQ(parseAttributes(paths,
                              triple("a.txt", "working-tree-encoding", "UTF-16") + triple("b.bin", "text", "unset") +
                                  triple("c.c", "text", "unspecified") + triple("c.c", "conflict-marker-size", "+9"),
                              attributes),
              "");
    RepositorySettings plain, autocrlf;
    autocrlf.convertsLineEndings = true;
    // A working-tree encoding means conversion even under plain settings. An unset text attribute
    // rules it out despite autocrlf, while an unspecified one leaves the decision to autocrlf.
    EXPECT_TRUE(attributes[0].hidesStoredText);
    EXPECT_TRUE(checkoutMayConvert(attributes[0], plain));
    EXPECT_FALSE(checkoutMayConvert(attributes[1], autocrlf));
    EXPECT_FALSE(checkoutMayConvert(attributes[2], plain));
    EXPECT_TRUE(checkoutMayConvert(attributes[2], autocrlf));
    EXPECT_EQ(attributes[2].markerSize, 9u);
}

// A file is compared with a stage by the id alone, so the id must be git's
// to the bit: at every length around SHA-1's 64-byte blocks and its 56-byte
// padding limit, whole and fed in uneven pieces.
TEST(BlobIds, AreGitsAtEveryBlockBoundary) {
    TempDir dir;
    // Git hashes a "blob <size>" header and a NUL before the content, which shifts the boundaries:
    // 56 bytes plus 8 of header fill exactly one block, 119 plus 9 exactly two.
    for (size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 70000}) {
        std::string bytes(size, '\0');
        // The multiplier is odd, so 256 consecutive bytes all differ, and a swapped or repeated
        // piece would change the id.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + size);
        writeFile(dir / "blob", bytes);
        const std::string expected = gitIn(dir.path(), "hash-object blob");
        EXPECT_EQ(Sha1::gitBlobId(bytes) + "\n", expected) << size;
        // The length is needed up front because the header that contains it is hashed first.
        Sha1 pieces = Sha1::forBlob(size);
        // Steps run 1, 4, 13, 40, 24, 73 and so on, staying between 1 and 97, so the loop always
        // advances. The position moves by the old step before the new one is computed, and substr
        // shortens the last piece. At size 0 nothing is added and only the header is hashed.
        for (size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 97 + 1) {
            pieces.add(std::string_view(bytes).substr(at, step));
        }
        EXPECT_EQ(Sha1::hex(pieces.finish()) + "\n", expected) << size;
    }
}

}  // namespace
