// kiv convert run as a user runs it, on hand-made databases: the exact text
// it writes beside each, and nothing beside a file it cannot decode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "protocol/Kiv_Admin_Log_File.h"

#include "kiv_run.h"
#include "record_bytes.h"
#include "test_support.h"

namespace {

// One process converts all the given paths, so a test can check how a failure on one file affects
// the others. args holds views into files, which stays alive until run_kiv returns. The app-data
// folder lies beside the test's databases, inside the folder the test owns.
Kiv_Run run_convert(const std::string &folder, const Array<std::string> &files) {
    Array<std::string_view> args = {"convert"};
    args.insert(args.end(), files.begin(), files.end());
    return run_kiv(folder + "appdata", args);
}

// A failed ASSERT_TRUE here leaves only put itself: the calling test is marked as failed but goes
// on to its next statement without the file.
void put(const std::string &path, std::string_view bytes) { ASSERT_TRUE(save_file_atomic(path, bytes)); }
// Only a successful read counts, so a file that is there but cannot be read gives false as well.
bool exists(const std::string &path) {
    std::string ignored;
    return read_entire_file(path, &ignored) == Read_Result::OK;
}

// One record of 24 bytes: five u32 and four single bytes. The base shelf gets revision 1 and the
// remote one revision 2, so that swapping them would show in the text. The braces build the string
// from a list of chars, which keeps its zero bytes; a string literal would end at the first of
// them.
std::string conflict(u32 asset, u32 base_cl, u32 remote_cl, u8 state, u8 deleted) {
    return le(asset) + le(base_cl) + le<u32>(1) + le(remote_cl) + le<u32>(2) +
           std::string{(char)state, (char)deleted, 0, 0};
}
// A record of 12 bytes: the type takes one byte and three zero bytes fill up the last u32.
std::string merge(u32 asset, u32 cl, u8 type) { return le(asset) + le(cl) + std::string{(char)type, 0, 0, 0}; }
// A record of 48 bytes with branch 1 and owner 3. The previous committed changelist is commit - 1,
// but commit 0 gives 0, because the subtraction would wrap to 4294967295 in a u32. edit_low is the
// first half of a 16-byte time, so 5 is printed as 5_0.
std::string cl_entry_v9(u32 id, u8 stable, u64 edit_low, u32 commit) {
    return le(id) + le<u32>(1) + le<u32>(3) + std::string{(char)stable, 0, 0, 0} + le(edit_low) + le<s64>(0) +
           le<u32>(commit ? commit - 1 : 0) + le(commit) + le<u32>(0) + le(commit);
}
// The version 8 record has 28 bytes, without a stable state or an edit time; the converted text
// has to show 0 and 0_0 for them.
std::string cl_entry_v8(u32 id, u32 commit) {
    return le(id) + le<u32>(2) + le<u32>(4) + le<u32>(0) + le(commit) + le<u32>(0) + le(commit);
}

}  // namespace

TEST(Convert_Process, WritesTheTextOfEachKnownDatabase) {
    std::string dir = make_test_folder();
    // Asset 42 is stored before asset 7, but the expected text starts with 7: the output goes by
    // asset id, not by the place in the file.
    put(dir + "conflict.db", dv_binary_file(9, le<s64>(2) + conflict(42, 10, 11, 1, 0) + conflict(7, 0, 12, 4, 1)));
    // Stored as version 8 and printed as dv = 9. Assets 5, 3, 5 come out as 3, 5, 5, and the two
    // records of asset 5 keep their stored order, changelist 20 before 10, so a sort that swaps
    // equal ids would fail here.
    put(dir + "merge.db", dv_binary_file(8, le<s64>(3) + merge(5, 20, 1) + merge(3, 9, 0) + merge(5, 10, 0)));
    // The gaps between the fields are filled with 0x55 instead of zero: a reader that took a
    // padding byte into a field would print a wrong number. The time is two 64-bit halves, 12 and
    // -1, printed as 12_-1.
    std::string file = le<u32>(8) + std::string(4, '\x55') + le<u64>(12) + le<s64>(-1) + le<s64>(2048) + le<u64>(99) +
                       "\x02\x06" + std::string(6, '\x55');
    put(dir + "ws_files.db", dv_binary_file(9, le<s64>(1) + file));
    // Head id, 64-bit count, entries, last synced id. The second entry has commit 0 and so covers
    // the case without a previous changelist.
    put(dir + "cl.db",
        dv_binary_file(9, le<u32>(2) + le<s64>(2) + cl_entry_v9(1, 2, 5, 1) + cl_entry_v9(2, 0, 0, 0) + le<u32>(1)));
    // Asset and owner, then a 64-bit count of requests. Each request is an id and a flag byte
    // filled up to a u32, printed as 5:1: and 6:0:.
    std::string lock = le<u32>(17) + le<u32>(4) + le<s64>(2) + le<u32>(5) + std::string{1, 0, 0, 0} + le<u32>(6) +
                       std::string(4, '\0');
    put(dir + "lock.db", dv_binary_file(9, le<s64>(1) + lock));
    // The file name tells convert which kind of database it reads, so a second cl.db needs a
    // folder of its own.
    ASSERT_TRUE(make_directory_recursive(dir + "old/"));
    put(dir + "old/cl.db", dv_binary_file(8, le<u32>(9) + le<s64>(1) + cl_entry_v8(9, 3) + le<u32>(8)));

    Kiv_Run r = run_convert(dir, {dir + "conflict.db", dir + "merge.db", dir + "ws_files.db", dir + "cl.db",
                                  dir + "lock.db", dir + "old/cl.db"});
    // Checked apart from the exit code, because a process ended by a signal has not exited at all.
    EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.result.exit_code, 0);
    // old/cl.db is not in this list; its text and its unchanged bytes are checked further down.
    for (const char *name : {"conflict.db", "merge.db", "ws_files.db", "cl.db", "lock.db"})
        EXPECT_NE(r.out.find("Converted " + dir + name + " => " + dir + name + ".txt\n"), std::string::npos) << r.out;
    // An old cl.db is read through its upgrade, but the inspection leaves it as it is.
    EXPECT_EQ(r.out.find("upgraded"), std::string::npos) << r.out;

    struct Expected {
        const char *file;
        const char *text;
    } expected[] = {
        {"conflict.db.txt",
         "dv = 9\nconflicts = 2\n"
         " asset_id = 7\n base_shelf_id\n  cl_id = 0\n  cl_revision = 1\n remote_shelf_id\n  cl_id = 12\n  cl_revision "
         "= 2\n"
         " state = 4\n deleted = 1\n remote_deleted = 0\n-\n"
         " asset_id = 42\n base_shelf_id\n  cl_id = 10\n  cl_revision = 1\n remote_shelf_id\n  cl_id = 11\n  "
         "cl_revision = 2\n"
         " state = 1\n deleted = 0\n remote_deleted = 0\n-\n"},
        {"merge.db.txt",
         "dv = 9\nmerges = 3\n asset_id = 3\n merge\n  cl_id = 9\n  type = 0\n-\n asset_id = 5\n merge\n  cl_id = 20\n "
         " type = 1\n-\n"
         " asset_id = 5\n merge\n  cl_id = 10\n  type = 0\n-\n"},
        {"ws_files.db.txt",
         "dv = 9\nentries = 1\n asset_id = 8\n fs_data\n  time = 12_-1\n  size = 2048\n  checksum = 99\n  content = "
         "2\n  no_commit = 6\n-\n"},
        {"cl.db.txt",
         "dv = 9\ncl_db\n head_cl_id = 2\n cl_entries = 2\n"
         "  cl_id = 1\n  branch_id = 1\n  owner_id = 3\n  stable_state = 2\n  edit_time = 5_0\n  prev_committed_cl_id "
         "= 0\n"
         "  commit_id = 1\n  project_prev_committed_cl_id = 0\n  project_commit_id = 1\n -\n"
         "  cl_id = 2\n  branch_id = 1\n  owner_id = 3\n  stable_state = 0\n  edit_time = 0_0\n  prev_committed_cl_id "
         "= 0\n"
         "  commit_id = 0\n  project_prev_committed_cl_id = 0\n  project_commit_id = 0\n -\n"
         " last_synced_cl_id = 1\n"},
        {"lock.db.txt", "dv = 9\nlocks = 1\n asset_id = 17\n owner = 4\n requests = 2\n  5:1:\n  6:0:\n-\n"},
        {"old/cl.db.txt",
         "dv = 9\ncl_db\n head_cl_id = 9\n cl_entries = 1\n"
         "  cl_id = 9\n  branch_id = 2\n  owner_id = 4\n  stable_state = 0\n  edit_time = 0_0\n  prev_committed_cl_id "
         "= 0\n"
         "  commit_id = 3\n  project_prev_committed_cl_id = 0\n  project_commit_id = 3\n -\n"
         " last_synced_cl_id = 8\n"},
    };
    // The whole text is compared, so an extra line or a changed order fails too.
    for (const Expected &e : expected) EXPECT_EQ(file_text(dir + e.file), e.text) << e.file;
    // The source must still hold its version 8 bytes; an upgrade saved in place would show up
    // here.
    EXPECT_EQ(file_text(dir + "old/cl.db"),
              dv_binary_file(8, le<u32>(9) + le<s64>(1) + cl_entry_v8(9, 3) + le<u32>(8)));

    // Converting again gives the same text.
    std::string first = file_text(dir + "conflict.db.txt");
    // This run finds a conflict.db.txt already there and has to replace it: neither refusing nor
    // appending would pass.
    EXPECT_EQ(run_convert(dir, {dir + "conflict.db"}).result.exit_code, 0);
    EXPECT_EQ(file_text(dir + "conflict.db.txt"), first);
}

TEST(Convert_Process, FilesThatAreNotDatabasesOfTheirKind) {
    std::string dir = make_test_folder();
    // The name picks the decoder and several rows share one, hence a folder for each row. The
    // sizes sit on the edge: "short" announces 4 records of 24 bytes, 96 in all, and holds 95;
    // "cut" holds 47 of 48; "trailing" has one byte after its record. The count in "hostile" times
    // 48 bytes does not fit in 64 bits. A cl.db of version 7 is refused although version 8 is
    // still read.
    struct Bad {
        const char *folder;
        const char *name;
        // A std::string rather than a char pointer, since the database images contain zero bytes.
        std::string bytes;
    } bad[] = {
        {"text", "lock.db", "dv = 9\nlocks = 0\n"},
        {"junk", "lock.db", "not a database at all"},
        {"empty", "merge.db", ""},
        {"newer", "conflict.db", dv_binary_file(10, le<s64>(0))},
        {"short", "conflict.db", dv_binary_file(9, le<s64>(4) + std::string(95, '\0'))},
        {"hostile", "ws_files.db", dv_binary_file(9, le<s64>(INT64_MAX / 2) + std::string(48, '\0'))},
        {"trailing", "merge.db", dv_binary_file(9, le<s64>(1) + merge(1, 2, 0) + "x")},
        {"old", "cl.db", dv_binary_file(7, le<u32>(1) + le<s64>(0) + le<u32>(1))},
        {"cut", "cl.db", dv_binary_file(9, le<u32>(1) + le<s64>(1) + std::string(47, '\0'))},
        {"nolog", "admin_log.db", dv_binary_file(9, le<s64>(0))},
        {"emptylog", "admin_log.db", ""},
    };
    // Filled in the order of bad, so that paths[i] belongs to bad[i] in the last check.
    Array<std::string> paths;
    for (const Bad &b : bad) {
        ASSERT_TRUE(make_directory_recursive(dir + b.folder + "/"));
        std::string path = dir + b.folder + "/" + b.name;
        put(path, b.bytes);
        paths.push_back(path);
    }
    // All rows go into one run, which also shows that a refused file does not stop the ones after
    // it.
    Kiv_Run r = run_convert(dir, paths);
    EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.result.exit_code, 1);
    for (const std::string &path : paths) {
        EXPECT_NE(r.out.find("Failed to convert " + path + "\n"), std::string::npos) << path << "\n" << r.out;
        EXPECT_FALSE(exists(path + ".txt")) << path;
    }
    // The capital C matters: "Failed to convert" does not match.
    EXPECT_EQ(r.out.find("Converted"), std::string::npos) << r.out;
    for (size_t i = 0; i < std::size(bad); ++i) EXPECT_EQ(file_text(paths[i]), bad[i].bytes) << paths[i];
}

// As the admin log's open does everywhere: where there is none it makes an
// empty one, and that is what is written out. Without the folder nothing is made.
TEST(Convert_Process, AMissingAdminLogIsCreatedAndWrittenAsAnEmptyLog) {
    std::string dir = make_test_folder();
    ASSERT_TRUE(make_directory_recursive(dir + "d/"));
    const std::string log = dir + "d/admin_log.db", nowhere = dir + "nowhere/admin_log.db";
    // One path can be converted and the other cannot. The single failure decides the exit code,
    // yet the good file is still written.
    Kiv_Run r = run_convert(dir, {log, nowhere});
    EXPECT_EQ(r.result.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Converted " + log + " => " + log + ".txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Failed to convert " + nowhere + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(log));
    // The index row is written even when it has no entries, which leaves a line with just its
    // leading space.
    EXPECT_EQ(file_text(log + ".txt"), "dv = 9\nindex = 0\n \nactions = 0\n");
    EXPECT_FALSE(file_exists(dir + "nowhere"));

    // The log made there is a real one: a second convert reads it the same.
    EXPECT_EQ(run_convert(dir, {log}).result.exit_code, 0);
    EXPECT_EQ(file_text(log + ".txt"), "dv = 9\nindex = 0\n \nactions = 0\n");
}

// What is not a regular file is never read: a FIFO would never end, a link
// to a device would read until the memory runs out.
TEST(Convert_Process, OnlyRegularFilesOfADatabasesSizeAreRead) {
    std::string dir = make_test_folder();
    for (const char *folder : {"fifo", "zero", "huge"}) ASSERT_TRUE(make_directory(dir + folder));
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here,
    // so a plain open would hang the run.
    ASSERT_EQ(mkfifo((dir + "fifo/lock.db").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "zero/lock.db").c_str()), 0);
    File f;
    ASSERT_TRUE(file_open(&f, dir + "huge/cl.db", File_Mode::WRITE));
    ASSERT_TRUE(file_write(f, dv_binary_file(9, "")));
    // One byte over the limit, behind a proper version 9 header.
    ASSERT_TRUE(file_truncate(f, KIV_DV_FILE_MAX_BYTES + 1));  // sparse: costs no disk
    file_close(&f);
    Array<std::string> paths = {dir + "fifo/lock.db", dir + "zero/lock.db", dir + "huge/cl.db"};
    Kiv_Run r = run_convert(dir, paths);
    EXPECT_EQ(r.result.type, Process_Result_Type::EXITED);
    EXPECT_EQ(r.result.exit_code, 1);
    for (const std::string &path : paths) {
        EXPECT_NE(r.out.find("Failed to convert " + path + "\n"), std::string::npos) << path << "\n" << r.out;
        EXPECT_FALSE(exists(path + ".txt")) << path;
    }
}

// The global option names the app-data folder, no file to convert.
TEST(Convert_Process, TheAppFolderOptionIsNoFile) {
    std::string dir = make_test_folder();
    put(dir + "merge.db", dv_binary_file(9, le<s64>(0)));
    // With last set, -app_folder ends the command line without a value and the default folder name
    // is used; otherwise "Other" is its value.
    for (bool last : {false, true}) {
        // args keeps a view of db, so the string has to be a named variable that outlives the run.
        std::string db = dir + "merge.db";
        Array<std::string_view> args = {"convert", db, "-app_folder"};
        if (!last) args.push_back("Other");
        Kiv_Run r = run_kiv(dir + "appdata", args);
        EXPECT_EQ(r.result.exit_code, 0) << r.out;
        // Compared in full: had the option or its value been taken for a file, a "not supported"
        // line would follow.
        EXPECT_EQ(r.out, "Converted " + dir + "merge.db => " + dir + "merge.db.txt\n");
        EXPECT_TRUE(is_directory(dir + "appdata/" + (last ? "Daz-Uvi" : "Other")));
    }
}

TEST(Convert_Process, NamesAndParameters) {
    std::string dir = make_test_folder();
    std::string one = dv_binary_file(9, le<s64>(1) + merge(1, 2, 1));
    // On Linux the backslash is an ordinary character, so this makes one file called sub\merge.db
    // in dir and no folder.
    put(dir + "sub\\merge.db", one);  // a backslash ends the folder too
    // The content is a valid empty cl.db, so the refusal below comes from the name in capitals
    // alone.
    put(dir + "CL.DB", dv_binary_file(9, le<u32>(0) + le<s64>(0) + le<u32>(0)));

    Kiv_Run r = run_convert(dir, {dir + "sub\\merge.db", dir + "CL.DB", "", dir + "readme.txt"});
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_NE(r.out.find("Converted " + dir + "sub\\merge.db => " + dir + "sub\\merge.db.txt\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(file_text(dir + "sub\\merge.db.txt"),
              "dv = 9\nmerges = 1\n asset_id = 1\n merge\n  cl_id = 2\n  type = 1\n-\n");
    EXPECT_NE(r.out.find("Converting " + dir + "CL.DB is not supported\n"), std::string::npos) << r.out;
    // The empty parameter leaves nothing between the two spaces.
    EXPECT_NE(r.out.find("Converting  is not supported\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Converting " + dir + "readme.txt is not supported\n"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir + "CL.DB.txt"));

    // Without files there is nothing to do.
    Kiv_Run none = run_convert(dir, {});
    EXPECT_EQ(none.result.exit_code, 0);
    EXPECT_EQ(none.out, "");
}

// The export of an admin log: its index as csv and each action with the
// data of its type.
TEST(Convert_Process, AnAdminLogIsWrittenAsItsIndexAndItsActions) {
    std::string dir = make_test_folder();
    {
        // The block ends with the log closed, before another process opens the same file.
        Kiv_Admin_Log log;
        ASSERT_TRUE(kiv_admin_log_open(&log, dir));
        Array<Kiv_Admin_Action> actions(3);
        // Role, permissions and time are not set here; the text shows their defaults, such as role
        // = 2 and time = 0_0.
        actions[0].type = Kiv_Admin_Action_Type::USER_ADD;
        actions[0].user_id = 1;
        actions[0].data.user_add.id = 2;
        actions[0].data.user_add.email = "bea@example.com";
        actions[0].data.user_add.username = "bea";
        actions[1].type = Kiv_Admin_Action_Type::WHITELIST_ADD;
        actions[1].user_id = 2;
        actions[1].data.whitelist_add.ip = "10.0.*.*";
        actions[2].type = Kiv_Admin_Action_Type::TAG_ADD;
        // The largest u32, which must be printed as 4294967295 and not as -1.
        actions[2].user_id = 0xFFFFFFFF;
        actions[2].time = dideri_from_unix(1700000000, 0);
        actions[2].data.tag_add = {1, "v1.0", 7, 5};
        ASSERT_TRUE(kiv_admin_log_write(&log, actions));
        kiv_admin_log_close(&log);
    }
    // Read before the convert, to show at the end that exporting a log leaves its bytes alone.
    std::string stored = file_text(dir + "admin_log.db");
    Kiv_Run r = run_convert(dir, {dir + "admin_log.db"});
    EXPECT_EQ(r.result.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Converted " + dir + "admin_log.db => " + dir + "admin_log.db.txt\n"), std::string::npos)
        << r.out;
    // The index is a running total: 68 after the first action, 37 more make 105, 45 more make 150.
    // Strings are written with their length in front, as in 3:bea.
    EXPECT_EQ(file_text(dir + "admin_log.db.txt"),
              "dv = 9\n"
              "index = 3\n"
              " 68:105:150:\n"
              "actions = 3\n"
              " time = 0_0\n user_id = 1\n type = 0\n data\n  id = 2\n  role = 2\n  email = 15:bea@example.com\n"
              "  username = 3:bea\n  permissions = 0\n-\n"
              " time = 0_0\n user_id = 2\n type = 10\n data\n  ip = 8:10.0.*.*\n-\n"
              " time = 801206466206531584_92926\n user_id = 4294967295\n type = 7\n data\n  project_id = 1\n"
              "  tag_name = 4:v1.0\n  cl_id_has_tag = 7\n  cl_id_lost_tag = 5\n-\n");
    EXPECT_EQ(file_text(dir + "admin_log.db"), stored);
}
