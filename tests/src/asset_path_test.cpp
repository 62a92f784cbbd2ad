/*
 * Pins down which strings pass as asset paths and which as single names. A path is relative, split
 * by forward slashes, and may end in one slash to mean a folder; a name follows the same rules
 * with no slash inside it.
 */
#include <gtest/gtest.h>

#include "Kiv_Asset_Path.h"

TEST(Asset_Path, ValidationWhereIdsAreGivenOut) {
    struct Case {
        // A std::string keeps its length, so the case with a zero byte is tested as three bytes; a
        // plain literal would end after "a".
        std::string path;
        bool valid;
    };
    const Case cases[] = {
        {"assets/textures/stone.png", true},
        {"assets/textures/", true},
        {"a", true},
        {"c:d/e", true},  // a colon inside a name is fine on Linux
        {"name with spaces/and:colons", true},
        {"\xc3\xa9t\xc3\xa9/", true},
        {"", false},
        {"/", false},
        {"/etc/passwd", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/./b", false},
        {"./a", false},
        {"a//b", false},
        {"a/b//", false},
        {"a\\b", false},
        {"..\\x", false},
        {"c:/x", false},
        {"C:", false},
        {std::string("a\0b", 3), false},
        {"a\nb", false},
        {"a\rb", false},
        {"a\x7f", false},
        {std::string(255, 'x'), true},
        {std::string(256, 'x'), false},
        {std::string(255, 'x') + "/", true},
    };
    for (const Case &c : cases) EXPECT_EQ(kiv_asset_path_is_valid(c.path), c.valid) << c.path;

    // 16 * 255 bytes and 15 slashes make 4095. One closing slash, fine on shorter paths, makes
    // 4096 and is refused.
    std::string longest;  // 16 components of 255 bytes: 4095 bytes
    for (int i = 0; i < 16; ++i) longest += (i ? "/" : "") + std::string(255, (char)('a' + i));
    ASSERT_EQ(longest.size(), 4095u);
    EXPECT_TRUE(kiv_asset_path_is_valid(longest));
    EXPECT_FALSE(kiv_asset_path_is_valid(longest + "/"));
}

TEST(Asset_Path, NameValidation) {
    EXPECT_TRUE(kiv_asset_path_name_is_valid("stone.png"));
    EXPECT_TRUE(kiv_asset_path_name_is_valid("textures/"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("a/b"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("/"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid(""));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("../"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("a\\"));
    EXPECT_FALSE(kiv_asset_path_name_is_valid("tab\there"));
}
