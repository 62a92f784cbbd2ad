#include <signal.h>
#include <sys/resource.h>

#include "test_support.h"

TEST(SaveFileAtomic, OldFileStaysWholeWhenTheSaveFails) {
    std::string dir = make_test_folder();
    std::string path = dir + "data.cfg";
    std::string old_content(10000, 'o');
    ASSERT_TRUE(save_file_atomic(path, old_content));

    // The write runs out of room halfway (as on a full disk).
    {
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto saved_handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool saved_ok = save_file_atomic(path, std::string(20000, 'n'));
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, saved_handler);
        EXPECT_FALSE(saved_ok);
    }
    // The temporary file cannot even be created.
    ASSERT_TRUE(make_directory(path + ".tmp"));
    EXPECT_FALSE(save_file_atomic(path, "new"));
    ASSERT_TRUE(delete_directory(path + ".tmp"));

    std::string got;
    ASSERT_EQ(read_entire_file(path, &got), Read_Result::OK);
    EXPECT_EQ(got, old_content);
    EXPECT_FALSE(file_exists(path + ".tmp"));

    // And a save that works replaces it whole, with the asked permissions.
    ASSERT_TRUE(save_file_atomic(path, "new", 0600));
    ASSERT_EQ(read_entire_file(path, &got), Read_Result::OK);
    EXPECT_EQ(got, "new");
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions, 0600u);
}

TEST(AtomicSave, LeftoverTemporaryFileDoesNotLeakItsOpenersAccess) {
    std::string folder = make_test_folder();
    std::string path = folder + "secret.db";
    // A crash left a world-readable .tmp that someone still holds open.
    ASSERT_TRUE(write_entire_file(path + ".tmp", "stale", 0644));
    set_file_permissions(path + ".tmp", 0644);
    File held;
    ASSERT_TRUE(file_open(&held, path + ".tmp", File_Mode::READ));
    ASSERT_TRUE(save_file_atomic(path, "new secret", 0600));
    std::string through_old_handle;
    ASSERT_TRUE(file_read_all(held, &through_old_handle));
    file_close(&held);
    EXPECT_EQ(through_old_handle, "stale");
    File_Info info;
    ASSERT_TRUE(get_file_info(path, &info));
    EXPECT_EQ(info.permissions, 0600u);
    EXPECT_EQ(file_text(path), "new secret");
}
