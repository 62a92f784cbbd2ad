// Binary forms of asset changes, renames, merges and asset paths: the packed
// member-by-member forms and the merge blocks inside them.
#include "repo/Kiv_Asset.h"

#include "repo_record_bytes.h"

namespace {

Kiv_Asset_Change change_of(u32 asset_id, s64 size, u64 checksum, Array<Kiv_Merge> merges = {}) {
    Kiv_Asset_Change c;
    c.asset_id = asset_id;
    c.type = Kiv_Asset_Change_Type::MOD;
    c.content = Kiv_Content_Type::BINARY;
    c.size = size;
    c.checksum = checksum;
    c.merges = std::move(merges);
    return c;
}

TEST(Asset_Records, ChangeIsPacked) {
    std::string bare = encode(change_of(7, 0x0102030405060708, 0x1112131415161718));
    EXPECT_EQ(to_hex(bare),
              to_hex(hex_bytes("07 00 00 00 02 01 08 07 06 05 04 03 02 01 18 17 16 15 14 13 12 11 00*8")));

    Kiv_Merge pick;
    memset((void *)&pick, 0x77, sizeof pick);
    pick.cl_id = 9;
    pick.type = Kiv_Merge_Type::CHERRY_PICK;
    std::string two = encode(change_of(7, 1, 2, {{40, Kiv_Merge_Type::FULL}, pick}));
    ASSERT_EQ(two.size(), 46u);
    EXPECT_EQ(to_hex(two.substr(22)), to_hex(hex_bytes("02 00*7 28 00 00 00 01 00 00 00 09 00 00 00 00 00 00 00")));

    // Merge images are copied as they lie: gap bytes and a type that names no
    // value arrive unchanged, and go out with the gap zeroed.
    std::string odd = two;
    odd[30 + 4] = 5;
    odd[30 + 6] = (char)0x99;
    Kiv_Asset_Change back = decode<Kiv_Asset_Change>(odd);
    EXPECT_EQ((u8)back.merges[0].type, 5);
    EXPECT_EQ(back.size, 1);
    EXPECT_EQ(back.checksum, 2u);
    odd[30 + 6] = 0;
    EXPECT_EQ(encode(back), odd);
}

TEST(Asset_Records, RenamesAndPaths) {
    EXPECT_EQ(to_hex(encode(Kiv_Asset_Rename{3, "abc.txt"})),
              to_hex(hex_bytes("03 00 00 00 07 00*7 61 62 63 2e 74 78 74")));
    EXPECT_EQ(to_hex(encode(Kiv_Asset_Path{5, 0, ""})), to_hex(hex_bytes("05 00 00 00 00*4 00*8")));
    Array<Kiv_Asset_Path> paths = {{1, 0, "assets/"}, {2, 1, "a:b"}};
    std::string bytes = encode(paths);
    EXPECT_EQ(to_hex(bytes), to_hex(hex_bytes("02 00*7 01 00 00 00 00 00 00 00 07 00*7") + "assets/" +
                                    hex_bytes("02 00 00 00 01 00 00 00 03 00*7") + "a:b"));
    Array<Kiv_Asset_Path> back = decode<Array<Kiv_Asset_Path>>(bytes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, "a:b");
    EXPECT_EQ(back[1].parent_asset_id, 1u);
    for (const auto &empty :
         {encode(Array<Kiv_Asset_Change>{}), encode(Array<Kiv_Asset_Rename>{}), encode(Array<Kiv_Merge>{})})
        EXPECT_EQ(empty, std::string(8, '\0'));
}

TEST(Asset_Records, ReadersFailWhereTheBytesEnd) {
    std::string one = encode(change_of(7, 1, 2, {{40, Kiv_Merge_Type::FULL}}));
    // cut inside checksum: merges never touched
    Kiv_Asset_Change c;
    c.merges.push_back({1, Kiv_Merge_Type::FULL});
    s64 offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(std::string_view(one).substr(0, 18)), &offset, &c));
    EXPECT_EQ(c.merges.size(), 1u);
    EXPECT_EQ(c.merges[0].cl_id, 1u);
    // cut inside the merge images
    Kiv_Asset_Change d;
    offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(std::string_view(one).substr(0, 34)), &offset, &d));
    EXPECT_EQ(d.asset_id, 7u);

    // a hostile change count against a short message
    std::string hostile = le<s64>((s64)1 << 50) + one;
    Array<Kiv_Asset_Change> changes;
    offset = 0;
    EXPECT_FALSE(read_binary(Dv_In(hostile), &offset, &changes));
    EXPECT_EQ(changes.capacity(), 0u);
}

TEST(Asset_Records, WriterStopsInsideTheThirdOfFiveChanges) {
    Array<Kiv_Asset_Change> five;
    for (u32 i = 0; i < 5; ++i) five.push_back(change_of(i + 1, i, i));
    std::string full = encode(five);
    ASSERT_EQ(full.size(), 8u + 5 * 30);
    std::string buffer(8 + 2 * 30 + 10, '\0');
    s64 offset = 0;
    EXPECT_FALSE(write_binary(Dv_Out(buffer), &offset, five));
    EXPECT_EQ(offset, 8 + 2 * 30 + 6);  // asset_id, type and content of the third
    EXPECT_EQ(buffer.substr(0, 8 + 60), full.substr(0, 8 + 60));
}

}  // namespace
