// The block arrays of the workspace's binary databases: each file is the
// header, a count and one block of element images.
#include "repo/Kiv_Merge.h"
#include "workspace/Kiv_Workspace_File.h"

#include "repo_record_bytes.h"
#include "test_support.h"

namespace {

// Every file starts with 15 bytes, a 7-byte header and an s64 count, so record i starts at 15 + i
// * record size.
TEST(Workspace_Db_Arrays, ElementsStandAtFixedFileOffsets) {
    std::string dir = make_test_folder();

    Array<Kiv_Merge_Entry> merges = {{3, {10, Kiv_Merge_Type::FULL}}, {4, {11, Kiv_Merge_Type::CHERRY_PICK}}};
    ASSERT_TRUE(kiv_write_dv_binary(dir + "merge.db", merges));
    std::string m = file_text(dir + "merge.db");
    ASSERT_EQ(m.size(), 15u + 2 * 12);
    EXPECT_EQ(read_at<s64>(m, 7), 2);
    // The second record is read, at 15 + 12 = 27, so that a wrong record size would show.
    EXPECT_EQ(read_at<u32>(m, 15 + 12), 4u);
    EXPECT_EQ(read_at<u32>(m, 15 + 12 + 4), 11u);
    // The type takes four bytes, lowest first.
    EXPECT_EQ(to_hex(m.substr(15 + 8, 4)), "01 00 00 00");

    Array<Kiv_Workspace_File_Db_Fs_Data> files(2);
    files[1].asset_id = 8;
    files[1].fs_data.time = Dideri_Time{1, 2};
    files[1].fs_data.size = 3;
    files[1].fs_data.checksum = 4;
    files[1].fs_data.content = Kiv_Content_Type::BINARY;
    files[1].fs_data.no_commit = (Kiv_No_Commit)6;
    ASSERT_TRUE(kiv_write_dv_binary(dir + "ws_files.db", files));
    std::string w = file_text(dir + "ws_files.db");
    ASSERT_EQ(w.size(), 15u + 2 * 48);
    const size_t at = 15 + 48;
    EXPECT_EQ(read_at<u32>(w, at), 8u);
    // The time starts at 8, not 4, leaving a gap of four bytes after the asset id.
    EXPECT_EQ(read_at<u64>(w, at + 8), 1u);
    EXPECT_EQ(read_at<s64>(w, at + 16), 2);
    EXPECT_EQ(read_at<s64>(w, at + 24), 3);
    EXPECT_EQ(read_at<u64>(w, at + 32), 4u);
    // Content and no_commit take one byte each, and six zero bytes fill the record up to 48.
    EXPECT_EQ(to_hex(w.substr(at + 40, 8)), "01 06 00 00 00 00 00 00");

    for (const char *name : {"empty_merge.db", "empty_ws_files.db"}) {
        // The two calls differ only in element type. An empty array still writes the header and a
        // zero count, so both files are equal.
        bool ok = std::string(name) == "empty_merge.db"
                      ? kiv_write_dv_binary(dir + name, Array<Kiv_Merge_Entry>{})
                      : kiv_write_dv_binary(dir + name, Array<Kiv_Workspace_File_Db_Fs_Data>{});
        ASSERT_TRUE(ok);
        EXPECT_EQ(file_text(dir + name), dv_binary_file(9, std::string(8, '\0'))) << name;
    }
}

}  // namespace
