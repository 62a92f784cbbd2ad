// ws_files.db: 48-byte images of the cached file data.
#include <gtest/gtest.h>

#include "workspace/Kiv_Workspace_File.h"

#include "record_bytes.h"
#include "test_support.h"

namespace {

Kiv_Workspace_File_Db_Fs_Data entry(u32 asset_id, u64 checksum, Kiv_No_Commit no_commit) {
    Kiv_Workspace_File_Db_Fs_Data e;
    e.asset_id = asset_id;
    e.fs_data.time = Dideri_Time{0x1111, -2};
    e.fs_data.size = 4096;
    e.fs_data.checksum = checksum;
    e.fs_data.content = Kiv_Content_Type::TEXT;
    e.fs_data.no_commit = no_commit;
    return e;
}
// The expected image, put together by hand and not from the struct, so that a changed layout
// shows: 4 bytes of id, 4 of gap, 16 of time, 8 of size, 8 of checksum, two single bytes and 6 of
// gap make 48.
std::string entry_bytes(u32 asset_id, u64 checksum, u8 no_commit) {
    return le(asset_id) + std::string(4, '\0') + le<u64>(0x1111) + le<s64>(-2) + le<s64>(4096) + le(checksum) + "\x02" +
           std::string(1, (char)no_commit) + std::string(6, '\0');
}

}  // namespace

TEST(Workspace_File_Records, ImagesWithZeroedGaps) {
    Array<Kiv_Workspace_File_Db_Fs_Data> entries = {entry(9, 77, Kiv_No_Commit::NONE),
                                                    entry(3, 0xABCDEF, (Kiv_No_Commit)6)};
    // Garbage in the gaps of the records in memory must not reach the file.
    memset((u8 *)&entries[0] + 4, 0x5A, 4);
    // Content is at byte 40 and no_commit at 41, so 42 to 47 belong to no field, like 4 to 7
    // above.
    memset((u8 *)&entries[1] + 42, 0x5A, 6);
    std::string bytes = encode(entries);
    // 8 bytes of count and two records of 48.
    EXPECT_EQ(bytes.size(), 104u);
    EXPECT_EQ(hex(bytes), hex(le<s64>(2) + entry_bytes(9, 77, 0) + entry_bytes(3, 0xABCDEF, 6)));
    EXPECT_EQ(hex(encode(Array<Kiv_Workspace_File_Db_Fs_Data>{})), hex(le<s64>(0)));

    auto back = decode<Array<Kiv_Workspace_File_Db_Fs_Data>>(bytes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].fs_data.checksum, 0xABCDEFu);
    EXPECT_EQ((u8)back[1].fs_data.no_commit, 6);
    EXPECT_EQ(back[0].fs_data.time, (Dideri_Time{0x1111, -2}));
}

TEST(Workspace_File_Records, CountsThatTheBytesCannotHold) {
    std::string one = entry_bytes(1, 1, 0);
    // A count of 2 with one record behind it is simply too short. 2^58 times 48 is 3 * 2^62,
    // beyond an s64, so the size must be checked without relying on that product.
    struct Case {
        s64 count;
        size_t images;
    } cases[] = {{2, 1}, {s64(1) << 58, 1}, {INT64_MAX, 0}, {-5, 0}};
    for (const Case &c : cases) {
        std::string payload = le<s64>(c.count);
        for (size_t i = 0; i < c.images; ++i) payload += one;
        Array<Kiv_Workspace_File_Db_Fs_Data> out = {entry(5, 5, Kiv_No_Commit::NONE)};
        s64 offset = 0;
        bool ok = read_binary(Dv_In(payload), &offset, &out);
        // No count in the table is 0, so every one of these reads must fail.
        EXPECT_EQ(ok, c.count == 0) << c.count;
    }
}

// A folder's children keep their order through inserts anywhere (past the
// room of their block), erases and copies; a copy and a moved-from list are
// lists of their own.
TEST(Workspace_File_Records, ChildrenKeepTheirOrderThroughInsertsErasesAndCopies) {
    auto id = [](s32 i) { return Flat_Array_Locator{i, 1}; };
    auto indexes = [](const Kiv_Ws_Children &c) {
        std::vector<s32> out;
        for (Flat_Array_Locator l : c) out.push_back(l.index);
        return out;
    };
    Kiv_Ws_Children children;
    EXPECT_TRUE(children.empty());
    EXPECT_EQ(children.begin(), children.end());
    std::vector<s32> reference;
    // At the end, the front and the middle, by turns, well past a block's first room.
    for (s32 i = 0; i < 40; i++) {
        // Starting from nothing, 0 goes to the end, 1 to the front and 2 to the middle, which
        // gives 1, 2, 0.
        size_t at = i % 3 == 0 ? children.size() : i % 3 == 1 ? 0 : children.size() / 2;
        children.insert(at, id(i));
        reference.insert(reference.begin() + (s64)at, i);
        ASSERT_EQ(indexes(children), reference) << i;
    }
    for (size_t at : {size_t{0}, size_t{17}, size_t{99}}) {
        // Two erases have left 38 children by then, so 99 becomes 37.
        at = std::min(at, children.size() - 1);  // 99: the last
        children.erase(at);
        reference.erase(reference.begin() + (s64)at);
        ASSERT_EQ(indexes(children), reference) << at;
    }
    Kiv_Ws_Children copy = children;
    copy.erase(0);
    EXPECT_EQ(indexes(children), reference);
    EXPECT_EQ(copy.size(), reference.size() - 1);
    Kiv_Ws_Children moved = std::move(children);
    // The standard leaves a moved-from object's value open for many types; this list promises to
    // be empty.
    EXPECT_TRUE(children.empty());
    EXPECT_EQ(indexes(moved), reference);
    // A null pointer is accepted with a count of 0, and the earlier children are replaced, not
    // added to.
    moved.assign(nullptr, 0);
    EXPECT_TRUE(moved.empty());
    const Flat_Array_Locator two[] = {id(5), id(6)};
    moved.assign(two, 2);
    EXPECT_EQ(indexes(moved), (std::vector<s32>{5, 6}));
    moved.reset();
    EXPECT_TRUE(moved.empty());
}
