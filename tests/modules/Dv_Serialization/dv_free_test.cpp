// Freeing what reading allocated.
#include <gtest/gtest.h>

#include "dv_test_records.h"

namespace {

Fx_Admin_Action decoded(const Fx_Admin_Action &a) {
    std::string bytes((size_t)binary_size(a), '\0');
    s64 off = 0;
    EXPECT_TRUE(write_binary(Dv_Out(bytes), &off, a));
    Fx_Admin_Action back;
    off = 0;
    EXPECT_TRUE(read_binary(Dv_In(bytes), &off, &back));
    return back;
}

TEST(Dv_Free, ReleasesOnlyTheSelectedAlternative) {
    Fx_Admin_Action a;
    a.type = Fx_Admin_Action_Type::USER_ADD;
    a.data.user_add = {3, Fx_User_Role::ADMIN, "mail@x", "user", 9, 0};
    Fx_Admin_Action d = decoded(a);
    d.data.project_add.name = "other alternative";
    d.data.user_add.cached_index = 12;
    dv_free(&d);
    EXPECT_TRUE(d.data.user_add.email.empty());
    EXPECT_EQ(d.data.user_add.email.capacity(), std::string().capacity());
    EXPECT_TRUE(d.data.user_add.username.empty());
    EXPECT_EQ(d.data.user_add.id, 3u);
    EXPECT_EQ(d.data.user_add.role, Fx_User_Role::ADMIN);
    EXPECT_EQ(d.data.user_add.permissions, 9u);
    EXPECT_EQ(d.data.user_add.cached_index, 12);  // not serialized: not touched
    EXPECT_EQ(d.data.project_add.name, "other alternative");
}

TEST(Dv_Free, ProjectBuildFlagsAndNothingElse) {
    Fx_Admin_Action a;
    a.type = Fx_Admin_Action_Type::PROJECT_ADD;
    a.data.project_add.name = "p";
    a.data.project_add.build_flags = {{"one", "i1", 1, false, false}, {"two", "i2", 2, true, true}};
    Fx_Admin_Action d = decoded(a);
    dv_free(&d);
    EXPECT_TRUE(d.data.project_add.name.empty());
    EXPECT_EQ(d.data.project_add.build_flags.capacity(), 0u);

    for (u8 type : {(u8)2, (u8)9, (u8)14, (u8)200}) {
        Fx_Admin_Action n;
        n.type = (Fx_Admin_Action_Type)type;
        n.data.user_add.email = "kept";
        n.data.cl_edited = {1, 2};
        dv_free(&n);
        EXPECT_EQ(n.data.user_add.email, "kept");
        EXPECT_EQ(n.data.cl_edited.cl_id, 2u);
    }
}

TEST(Dv_Free, FailedReadsAreReleasedWhole) {
    Fx_Revision rev;
    rev.comment = std::string(100, 'c');
    rev.renames = {{1, std::string(50, 'r'), 0}};
    rev.paths = {std::string(70, 'p'), std::string(70, 'q')};
    std::string bytes((size_t)binary_size(rev), '\0');
    s64 off = 0;
    ASSERT_TRUE(write_binary(Dv_Out(bytes), &off, rev));
    Fx_Revision partial;
    off = 0;
    ASSERT_FALSE(read_binary(Dv_In(bytes.data(), (s64)bytes.size() - 30), &off, &partial));
    EXPECT_EQ(partial.comment.size(), 100u);
    EXPECT_EQ(partial.paths.size(), 2u);  // the second path was cut short
    EXPECT_TRUE(partial.paths[1].empty());
    dv_free(&partial);
    EXPECT_EQ(partial.comment.capacity(), std::string().capacity());
    EXPECT_EQ(partial.renames.capacity(), 0u);
    EXPECT_EQ(partial.paths.capacity(), 0u);
    std::string empty;
    dv_free(&empty);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
