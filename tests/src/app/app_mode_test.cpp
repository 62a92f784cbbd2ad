// The run mode's effect on saves: a server's save is durable when it returns,
// so it always writes; a client leaves a file alone that holds the bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/Kiv_App.h"
#include "repo/Kiv_Repo_Files.h"

#include "test_support.h"

TEST(App_Mode, OnlyAServerRewritesAFileThatAlreadyHoldsTheSavedBytes) {
    // What the other tests of this process start from, however this one ends.
    struct Restore {
        ~Restore() {
            kiv_repo_set_server_role(false);
            set_save_guarantee(Save_Guarantee::DURABLE);
        }
    } restore;
    std::string path = make_test_folder() + "workspace.cfg";
    struct Case {
        Kiv_App_Mode mode;
        bool rewritten;
    } cases[] = {{Kiv_App_Mode::CLI, false}, {Kiv_App_Mode::GUI, false}, {Kiv_App_Mode::SERVER, true}};
    Kiv_App a;
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.mode);
        kiv_app_set_mode(&a, c.mode);
        ASSERT_TRUE(save_file_atomic(path, "dv = 9\n", 0600));
        struct stat before, after;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        ASSERT_TRUE(save_file_atomic(path, "dv = 9\n", 0600));
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten);
        ASSERT_TRUE(delete_file(path));
    }
}
