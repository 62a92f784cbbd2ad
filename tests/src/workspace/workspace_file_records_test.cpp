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
    memset((u8 *)&entries[1] + 42, 0x5A, 6);
    std::string bytes = encode(entries);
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
        EXPECT_EQ(ok, c.count == 0) << c.count;
    }
}
