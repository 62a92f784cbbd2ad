// Keys of the file tree and the names a scan accepts: the word-at-a-time
// paths must agree with the character-at-a-time rules at every position.
#include <gtest/gtest.h>

#include "Utf8/Unicode_Case_Unique.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Scan.h"

#include "test_support.h"

namespace {

TEST(Ws_Path_Norm, LowersLikeTheUnicodeMappingAtEveryPosition) {
    // The bytes either side of both letter ranges, and a non-ASCII letter.
    const char *pieces[] = {"@", "A", "Z", "[", "`", "a", "z", "{", "/", "\x7f", "\xc3\x89"};
    for (size_t length = 0; length <= 19; length++) {
        for (const char *piece : pieces) {
            for (size_t at = 0; at <= length; at++) {
                std::string path(length, 'q');
                path.insert(at, piece);
                std::string want(utf8_to_lower_unique(path));
                std::string got = "prefix/";
                bool changed = kiv_ws_path_norm_append(&got, path);
                ASSERT_EQ(got, "prefix/" + want) << path;
                ASSERT_EQ(changed, want != path) << path;
            }
        }
    }
}

TEST(Ws_Path_Norm, NamesWithAnUnusableByteAnywhereAreRefused) {
    Kiv_Workspace workspace;
    Log_Capture log;  // each refusal is reported once
    for (size_t length = 1; length <= 17; length++) {
        for (size_t at = 0; at < length; at++) {
            for (char bad : {'\x01', '\x1f', '\x7f', '\\'}) {
                std::string name(length, 'n');
                name[at] = bad;
                EXPECT_FALSE(kiv_ws_name_is_usable(&workspace, name, name)) << length << " " << at << " " << (int)bad;
            }
            std::string good(length, ' ');
            good[at] = '~';
            EXPECT_TRUE(kiv_ws_name_is_usable(&workspace, good, good)) << length << " " << at;
        }
    }
}

}  // namespace
