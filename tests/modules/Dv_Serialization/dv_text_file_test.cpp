// Text Dv files of one property: saved with their header, loaded by data
// version, refused when they hold more than their property.
#include <gtest/gtest.h>

#include "dv_text_records.h"
#include "test_support.h"

// The current layout and the one of data version 8, which has the string first and calls the id
// cl. Because both name and order changed, the upgrade assigns each member by hand.
DV_RECORD(Tf_Note, (u32, cl_id, "dv"), (std::string, note, "dv"))
DV_OLD_RECORD(Tf_Note__dv8, 8, (std::string, note, "dv"), (u32, cl, "dv"))
inline bool dv_upgrade(Tf_Note__dv8 &old, Tf_Note *out) {
    out->cl_id = old.cl;
    // The string is moved out, so old.note must not be relied on afterwards.
    out->note = std::move(old.note);
    return true;
}
DV_UPGRADES(Tf_Note, Tf_Note__dv8)

namespace {

TEST(Dv_Text_File, SavesAndLoadsOneProperty) {
    std::string dir = make_test_folder();
    Tx_Workspace w{make_app_version(1, 0, 5), Tx_Log_Level::WARN, Tx_Get_Type::GET_STABLE, 7, 1, 2, -1, 3, {4, 5}, ""};
    ASSERT_TRUE(kiv_write_dv(dir + "workspace.cfg", w, "workspace"));
    // The data version header comes first, then the property name at the margin and its members
    // one space deeper. The csv array puts its count on the member's line and its elements on the
    // next, each closed by a colon.
    EXPECT_EQ(
        file_text(dir + "workspace.cfg"),
        "dv = 9\nworkspace\n version = 21474836481\n log_level = 2\n get_type = 1\n server_uid = 7\n project_id = 1\n"
        " branch_id = 2\n default_ws_cl_id = -1\n current_cl_id = 3\n committed_cl_ids = 2\n  4:5:\n");
    Tx_Workspace back;
    EXPECT_EQ(kiv_load_dv_text(dir + "workspace.cfg", &back), Dv_Load_Result::LOADED);
    EXPECT_EQ(back.committed_cl_ids, (Array<u32>{4, 5}));
    EXPECT_EQ(back.log_level, Tx_Log_Level::WARN);

    // A leaf as the one property.
    ASSERT_TRUE(kiv_write_dv(dir + "n.db", (u32)12, "head"));
    // Starts at a value other than the 12 in the file, so a load that leaves n untouched fails
    // below.
    u32 n = 0;
    EXPECT_EQ(kiv_load_dv_text(dir + "n.db", &n), Dv_Load_Result::LOADED);
    EXPECT_EQ(n, 12u);
}

TEST(Dv_Text_File, RefusesWhatItCannotTakeWhole) {
    std::string dir = make_test_folder();
    struct Case {
        const char *what;
        // A std::string built with an explicit length, because the binary case holds zero bytes: 7
        // + 12 gives 19 bytes, where a plain C string would end at the first zero.
        std::string bytes;
        Dv_Load_Result result;
    } cases[] = {
        {"text after the property", "dv = 9\nnote\n cl_id = 1\nnote\n cl_id = 2\n", Dv_Load_Result::DECODE_FAILED},
        {"a member that does not read", "dv = 9\nnote\n cl_id = x\n", Dv_Load_Result::DECODE_FAILED},
        {"no header", "note\n cl_id = 1\n", Dv_Load_Result::NO_HEADER},
        {"a binary file", std::string("dvb\x09\0\0\0", 7) + std::string(12, '\0'), Dv_Load_Result::WRONG_FORMAT},
        {"a newer data version", "dv = 10\nnote\n", Dv_Load_Result::TOO_NEW},
        {"an old data version without a layout", "dv = 7\nnote\n", Dv_Load_Result::TOO_OLD},
        {"blank lines after the property are fine", "dv = 9\nnote\n cl_id = 1\n\n  \n", Dv_Load_Result::LOADED},
    };
    for (const Case &c : cases) {
        Log_Capture logs;
        ASSERT_TRUE(write_entire_file(dir + "note.db", c.bytes));
        Tf_Note note;
        EXPECT_EQ(kiv_load_dv_text(dir + "note.db", &note), c.result) << c.what;
    }
    // The absent file is checked outside the table, since the loop writes a file before each load.
    Tf_Note note;
    EXPECT_EQ(kiv_load_dv_text(dir + "none.db", &note), Dv_Load_Result::MISSING);
}

TEST(Dv_Text_File, UpgradesAnOlderLayout) {
    std::string dir = make_test_folder();
    // Uses the names and order of the old layout. The 2 before the colon is the byte count of
    // "hi".
    ASSERT_TRUE(write_entire_file(dir + "note.db", "dv = 8\nnote\n note = 2:hi\n cl = 4\n"));
    Log_Capture logs;
    Tf_Note note;
    EXPECT_EQ(kiv_load_dv_text(dir + "note.db", &note), Dv_Load_Result::UPGRADED);
    EXPECT_EQ(note.cl_id, 4u);
    EXPECT_EQ(note.note, "hi");
    // Comparing the whole vector also fails the test if anything besides the upgrade line is
    // logged.
    EXPECT_EQ(logs.lines,
              std::vector<std::string>{"Loaded file " + dir +
                                       "note.db and automatically upgraded it from data version 8 to data version 9"});
}

}  // namespace
