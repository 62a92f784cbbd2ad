// admin_log.db: a new file, appends that read back after reopening, and
// growth past 4096 actions behind its backup.
#include <gtest/gtest.h>

#include "protocol/Kiv_Admin_Log_File.h"

#include "test_support.h"

namespace {

// The project id and the tag name both come from i, so entries that get mixed up on reading show
// as a mismatch: tag_action(4095) is user 7 removing "t4095" from project 4095.
Kiv_Admin_Action tag_action(u32 i) {
    Kiv_Admin_Action a = kiv_admin_action(7, Kiv_Admin_Action_Type::TAG_REMOVE);
    a.data.tag_remove.project_id = i;
    a.data.tag_remove.tag_name = "t" + std::to_string(i);
    return a;
}

// EXPECT_TRUE is needed here because gtest's fatal ASSERT macros only work in functions that
// return void. A failed lookup marks the test as failed, but the caller still goes on with
// info.size.
s64 size_of(const std::string &path) {
    File_Info info;
    EXPECT_TRUE(get_file_info(path, &info));
    return info.size;
}

TEST(Admin_Log_File, GrowsBehindItsBackupAndReadsBackWhole) {
    std::string folder = make_test_folder();
    std::string path = folder + "admin_log.db";
    Kiv_Admin_Log log;
    ASSERT_TRUE(kiv_admin_log_open(&log, folder));
    // 7 leading bytes, an 8-byte count and 4096 index slots of 4 bytes each: 7 + 8 + 16384 =
    // 16399. The index has its full size from the start, so action bytes begin at 16399.
    EXPECT_EQ(size_of(path), 16399);
    EXPECT_TRUE(kiv_admin_log_write(&log, {}));

    Array<Kiv_Admin_Action> actions;
    // 4095 actions leave one index slot unused, so there is no backup yet. The single action
    // written next brings the count to 4096, and that write doubles the capacity to 8192.
    for (u32 i = 0; i < 4095; i++) actions.push_back(tag_action(i));
    ASSERT_TRUE(kiv_admin_log_write(&log, actions));
    EXPECT_FALSE(file_exists(path + ".bak"));
    s64 before_growth = size_of(path);
    // Taken just before the growing write, as the only copy the backup can be compared with.
    std::string before;
    read_entire_file(path, &before);

    Kiv_Admin_Action last = tag_action(4095);
    ASSERT_TRUE(kiv_admin_log_write(&log, std::span<const Kiv_Admin_Action>(&last, 1)));
    std::string backup;
    ASSERT_EQ(read_entire_file(path + ".bak", &backup), Read_Result::OK);
    EXPECT_EQ(backup, before);  // the whole file as it was before it grew
    EXPECT_EQ(kiv_admin_log_capacity(&log), 8192);
    s64 action_bytes = (s64)log.action_bytes.size();
    EXPECT_EQ(size_of(path), 7 + 8 + 4 * 8192 + action_bytes);
    // The same size, reached from the old one: 4096 more slots add 16384 bytes, and before_growth
    // - 16399 is what the earlier actions took, so the bracket is the size of the last action
    // alone.
    EXPECT_EQ(before_growth + 16384 + (action_bytes - (before_growth - 16399)), size_of(path));

    // An action too big for the 4096-byte buffer fails and leaves nothing behind.
    Kiv_Admin_Action big = tag_action(1);
    big.data.tag_remove.tag_name.assign(5000, 'x');
    EXPECT_FALSE(kiv_admin_log_write(&log, std::span<const Kiv_Admin_Action>(&big, 1)));
    EXPECT_EQ((s64)log.action_bytes.size(), action_bytes);
    kiv_admin_log_close(&log);

    Kiv_Admin_Log reopened;
    ASSERT_TRUE(kiv_admin_log_open(&reopened, folder));
    EXPECT_EQ(reopened.index.size(), 4096u);
    // log was closed above, so this comparison relies on kiv_admin_log_close leaving action_bytes
    // in memory.
    EXPECT_EQ(reopened.action_bytes, log.action_bytes);
    Array<Kiv_Admin_Action> read = kiv_admin_log_create_actions_from_bytes(&reopened);
    ASSERT_EQ(read.size(), 4096u);
    EXPECT_EQ(read[4095].data.tag_remove.tag_name, "t4095");
    EXPECT_EQ(read[17].user_id, 7u);
    for (Kiv_Admin_Action &a : read) dv_free(&a);
    for (Kiv_Admin_Action &a : actions) dv_free(&a);
    kiv_admin_log_close(&reopened);
}

TEST(Admin_Log_File, ACountBeyondTheFileIsRefused) {
    std::string folder = make_test_folder();
    std::string path = folder + "admin_log.db";
    Kiv_Admin_Log log;
    ASSERT_TRUE(kiv_admin_log_open(&log, folder));
    kiv_admin_log_close(&log);
    std::string bytes;
    read_entire_file(path, &bytes);
    s64 huge = (s64)1 << 40;
    // The count sits right behind the first 7 bytes. With 2^40 entries the index alone would need
    // 4 * 2^40 bytes, far more than the file has.
    memcpy(bytes.data() + 7, &huge, 8);
    ASSERT_TRUE(write_entire_file(path, bytes));
    Kiv_Admin_Log broken;
    EXPECT_FALSE(kiv_admin_log_open(&broken, folder));
}

}  // namespace

// The diagnostic print: the index as each action's start and end, then the
// actions, with the record of the kinds that add something.
TEST(Admin_Log_File, PrintShowsTheIndexAndTheDecodedActionsAtDebug) {
    std::string folder = make_test_folder();
    Kiv_Admin_Log log;
    ASSERT_TRUE(kiv_admin_log_open(&log, folder));
    Kiv_Admin_Action added = kiv_admin_action(1, Kiv_Admin_Action_Type::USER_ADD);
    added.data.user_add.email = "ada@example.com";
    Kiv_Admin_Action actions[] = {added, tag_action(3)};
    ASSERT_TRUE(kiv_admin_log_write(&log, actions));
    {
        // The inner block ends the capture before the log is closed, so only lines from the print
        // are counted.
        Log_Capture capture;
        kiv_admin_log_print(&log);
        // The count line, two index lines and the actions count make four; at least one more must
        // come from the decoded actions.
        ASSERT_GE(capture.lines.size(), 5u);
        EXPECT_EQ(capture.count(Kiv_Log_Level::DEBUG), (s64)capture.lines.size());
        EXPECT_TRUE(capture.contains("Index count: 2"));
        // An index entry holds where its action ends; the start is the previous entry, or 0 for
        // the first action. The second action, tagged "t3", takes 21 + 4 + 8 + 2 = 35 bytes, so
        // index[1] is index[0] + 35.
        EXPECT_TRUE(capture.contains(sprint("  0: (0, %)", log.index[0])));
        EXPECT_TRUE(capture.contains(sprint("  1: (%, %)", log.index[0], log.index[1])));
        EXPECT_TRUE(capture.contains("Actions count: 2"));
        EXPECT_TRUE(capture.contains("ada@example.com"));
    }
    kiv_admin_log_close(&log);

    // An empty log prints its count and nothing else.
    std::string empty_folder = make_test_folder("empty_admin_log");
    Kiv_Admin_Log empty;
    ASSERT_TRUE(kiv_admin_log_open(&empty, empty_folder));
    Log_Capture capture;
    kiv_admin_log_print(&empty);
    // Comparing the whole list also rules out an "Actions count: 0" line.
    EXPECT_EQ(capture.lines, Array<std::string>{"Index count: 0"});
    kiv_admin_log_close(&empty);
}
