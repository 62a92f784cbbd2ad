/*
 * Checks how a version packs into one 64-bit number, how it prints and how versions compare. A
 * release candidate left out of make_app_version is zero, which marks a release. The text and
 * order tests print into temporary storage and reset it once they are done with the strings.
 */
#include <gtest/gtest.h>

#include "App_Version/App_Version.h"
#include "Base/Temporary_Storage.h"

namespace {

TEST(App_Version, FullOverlaysTheFields) {
    App_Version v = make_app_version(1, 0, 5);
    // Major sits in the lowest 16 bits, then minor, patch and rc, so 1.0.5 is 5 * 2^32 + 1. Patch
    // outweighs major there, so full alone can't give the order of versions.
    EXPECT_EQ(v.full, 21474836481ull);
    App_Version w;
    w.full = 0x0004000300020001ull;
    EXPECT_EQ(w.major, 1);
    EXPECT_EQ(w.minor, 2);
    EXPECT_EQ(w.patch, 3);
    EXPECT_EQ(w.rc, 4);
    EXPECT_TRUE(w == make_app_version(1, 2, 3, 4));
    EXPECT_FALSE(w == make_app_version(1, 2, 3, 5));
}

struct Text_Case {
    App_Version version;
    std::string_view text;
};

TEST(App_Version, Text) {
    const Text_Case cases[] = {
        {make_app_version(1, 0, 5), "1.0.5"},
        {make_app_version(1, 0, 0, 12), "1.0.0.rc-12"},
        {make_app_version(1, 0, 0, 2), "1.0.0.rc-2"},
        {make_app_version(0, 13, 10), "0.13.10"},
        {make_app_version(0, 0, 0), "0.0.0"},
        {make_app_version(65535, 65535, 65535, 65535), "65535.65535.65535.rc-65535"},
    };
    for (const Text_Case &c : cases) EXPECT_EQ(app_version_tprint(c.version), c.text);
    reset_temporary_storage();
}

// Some entries catch a wrong kind of comparison: 0.13.10 ranks above 0.13.3.rc-1, which text order
// would reverse, and a major of 32768 would turn negative in a signed 16-bit field.
TEST(App_Version, OrderOverEveryPair) {
    // Ascending; a release ranks above all of its candidates.
    const App_Version ordered[] = {
        make_app_version(0, 13, 2, 1), make_app_version(0, 13, 2, 2), make_app_version(0, 13, 2),
        make_app_version(0, 13, 3, 1), make_app_version(0, 13, 10),   make_app_version(1, 0, 0, 1),
        make_app_version(1, 0, 0, 2),  make_app_version(1, 0, 0, 9),  make_app_version(1, 0, 0, 65535),
        make_app_version(1, 0, 0),     make_app_version(1, 0, 5),     make_app_version(1, 1, 0, 1),
        make_app_version(1, 5, 9),     make_app_version(2, 0, 0),     make_app_version(32768, 0, 0),
    };
    const int n = (int)(sizeof ordered / sizeof ordered[0]);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            App_Version a = ordered[i], b = ordered[j];
            SCOPED_TRACE(testing::Message() << app_version_tprint(a) << " vs " << app_version_tprint(b));
            EXPECT_EQ(app_version_greater_or_equal(a, b), i >= j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a == b, i == j);
        }
    }
    reset_temporary_storage();
}

}  // namespace
