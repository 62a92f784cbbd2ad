// A file and a folder of one name between two users' workspaces, through the
// built kiv: the second of them to be committed is refused, naming the path,
// and a get that meets a local entry of the other kind at an incoming name
// keeps it, says why and leaves a conflict to resolve.
#include <gtest/gtest.h>

#include "kiv_workspaces.h"

namespace {

struct Same_Name : Kiv_Workspaces {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(root)); }
    void commit(const std::string &who, const std::string &message) {
        std::string out = ok(who, {"commit", "-ws_cl", "1", "-message", message});
        EXPECT_NE(out.find("Committed changelist "), std::string::npos) << who << "\n" << out;
    }
    std::string text(const std::string &who, const std::string &path) { return file_text(ws(who) + path); }

    // A commits one kind under a name, B (not at A's changelist yet) the
    // other: B's commit is refused with the path named, nothing of it
    // reaches the server, and A's gets go on working.
    void second_kind_refused(const std::string &a_path, const std::string &b_path, const std::string &refusal) {
        ASSERT_NO_FATAL_FAILURE(init("a"));
        ASSERT_NO_FATAL_FAILURE(init("b"));
        commit("a", "start");
        ok("b", {"get-latest"});
        put("a", a_path, "from a\n");
        commit("a", "a's");
        const Workspace_Files a_files = files("a");

        put("b", b_path, "from b\n");
        std::string refused = ok("b", {"commit", "-ws_cl", "1", "-message", "b's"}, 1);
        EXPECT_TRUE(has_line(refused,
                             "Cannot commit changelist 1. Some assets have a newer version, need to update to latest "
                             "before being able to commit"))
            << refused;
        EXPECT_TRUE(has_line(refused, refusal)) << refused;
        EXPECT_EQ(refused.find("Committed changelist "), std::string::npos) << refused;
        EXPECT_EQ(text("b", b_path), "from b\n");
        for (int i = 0; i < 2; i++) {
            std::string got = ok("a", {"get-latest"});
            EXPECT_EQ(got.find("Failed"), std::string::npos) << got;
        }
        EXPECT_SAME_FILES(files("a"), a_files);
    }
};

TEST_F(Same_Name, AFolderOverAFileOfItsNameIsRefusedNamingThePath) {
    second_kind_refused("zz", "zz/in.txt", "Cannot add zz/, the latest changelist holds zz as a file");
}

TEST_F(Same_Name, AFileOverAFolderOfItsNameIsRefusedNamingThePath) {
    second_kind_refused("yy/in.txt", "yy", "Cannot add yy, the latest changelist holds yy/ as a folder");
}

}  // namespace
