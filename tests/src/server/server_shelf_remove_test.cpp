// Removing assets from a shelf over loopback: ids over several requests, the
// new revision's content copied chunk to chunk, and failures that leave no
// file of the revision they could not write.
#include <gtest/gtest.h>

#include "server_world.h"

namespace {

Kiv_Command_Request remove_request(u64 uid, u32 cl_id, s64 total, Array<u32> ids) {
    Kiv_Command_Request r = world_request(Kiv_Command_Type::SHELF_REMOVE);
    r.data.shelf_remove.uid = uid;
    r.data.shelf_remove.project_id = 1;
    r.data.shelf_remove.cl_id = cl_id;
    r.data.shelf_remove.total_num_asset_ids = total;
    r.data.shelf_remove.asset_ids = std::move(ids);
    return r;
}

Kiv_Command_Request commit_request(u32 cl_id, u32 revision) {
    Kiv_Command_Request r = world_request(Kiv_Command_Type::COMMIT);
    r.data.commit = {1, 1, cl_id, revision, 0, KIV_NO_TIME};
    return r;
}

TEST(Server_Shelf_Remove, CollectsIdsCopiesTheRestAndLeavesNothingBehindWhenItFails) {
    World world;
    Array<World_Asset> assets;
    assets.push_back({2, world_content(300000, 12), 0});
    assets.push_back({3, world_content(5000, 13), 0});
    assets.push_back({4, world_content(100000, 14), 1});
    u32 bobs = world.shelve(2, assets, {{5, "docs/notes.txt"}});
    Array<World_Asset> one;
    one.push_back({2, world_content(1000, 22), 0});
    u32 carls = world.shelve(3, one);
    World_Server w;
    ASSERT_TRUE(w.start(world, {{"bob@example.com", Kiv_User_Role::NORMAL},
                                {"carl@example.com", Kiv_User_Role::NORMAL},
                                {"gus@example.com", Kiv_User_Role::GUEST}}))
        << w.server.out;
    Session &bob = w.user(0), &gus = w.user(2);
    auto carl = &w.user(1);
    const std::string cl_folder = world.root + "1/cls/000/" + std::to_string(bobs) + "/";

    EXPECT_EQ(carl->send(remove_request(1, bobs, 1, {3})).error, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER);
    EXPECT_EQ(gus.send(remove_request(1, bobs, 1, {3})).error, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER);

    // Two requests of one removal: the first waits, and meanwhile the shelf is not committed.
    Kiv_Command_Response &first = bob.send(remove_request(7, bobs, 2, {3}));
    EXPECT_EQ(first.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(first.data.shelf_remove.cl_revision, 0u);
    EXPECT_EQ(bob.send(commit_request(bobs, 1)).error, Kiv_Command_Error::CHANGELIST_BEING_SHELVED);
    Kiv_Command_Response &second = bob.send(remove_request(7, 0, 2, {5}));  // the rename only
    EXPECT_EQ(second.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(second.data.shelf_remove.cl_revision, 2u);
    Array<Kiv_Notification> heard = carl->take_notifications();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].type, Kiv_Notification_Type::CL_SHELVED);
    EXPECT_EQ(heard[0].data.cl_shelved.cl_id, bobs);
    const Stored_Asset &a2 = world.stored[(u64)bobs << 32 | 2], &a4 = world.stored[(u64)bobs << 32 | 4];
    EXPECT_EQ(read_text_file(cl_folder + "2/0"), a2.stored + a4.stored);  // both kept assets in chunk 0, back to back
    EXPECT_FALSE(file_exists(cl_folder + "2/1"));

    // Nothing named is in the latest revision: refused, and revision 3 leaves no file.
    EXPECT_EQ(bob.send(remove_request(8, bobs, 1, {1})).error, Kiv_Command_Error::SHELF_REMOVE_NO_CHANGES);
    EXPECT_FALSE(file_exists(cl_folder + "3"));
    // A chunk that cannot be read fails the copy, again without leftovers.
    std::string chunk = read_text_file(cl_folder + "2/0");
    ASSERT_TRUE(delete_file(cl_folder + "2/0"));
    EXPECT_EQ(bob.send(remove_request(9, bobs, 1, {4})).error, Kiv_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST);
    EXPECT_FALSE(file_exists(cl_folder + "3"));
    // A chunk shorter than its manifest is as broken.
    ASSERT_TRUE(write_entire_file(cl_folder + "2/0", chunk.substr(0, a2.stored.size() - 10)));
    EXPECT_EQ(bob.send(remove_request(10, bobs, 1, {4})).error, Kiv_Command_Error::SHELF_REMOVE_FAILED_COPY_MANIFEST);
    EXPECT_FALSE(file_exists(cl_folder + "3"));
    // Restored, the same revision number is written whole and new.
    ASSERT_TRUE(write_entire_file(cl_folder + "2/0", chunk));
    Kiv_Command_Response &third = bob.send(remove_request(11, bobs, 1, {4}));
    EXPECT_EQ(third.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(third.data.shelf_remove.cl_revision, 3u);
    EXPECT_EQ(read_text_file(cl_folder + "3/0"), a2.stored);
    // More ids than announced end the removal rather than leave the shelf locked.
    EXPECT_EQ(bob.send(remove_request(12, bobs, 1, {2, 3})).error, Kiv_Command_Error::INTERNAL_ERROR);

    // A removal whose owner goes away half way is aborted; an administrator may then remove from it.
    EXPECT_EQ(carl->send(remove_request(1, carls, 2, {2})).error, Kiv_Command_Error::NONE);
    w.users[1].reset();
    EXPECT_TRUE(wait_until([&] {
        process_read_available(&w.server.process, &w.server.out, &w.server.err);
        return w.server.out.find(sprint("Aborting removal of assets from shelf %", carls)) != std::string::npos;
    })) << w.server.out;
    Kiv_Command_Response &admins = w.admin.send(remove_request(3, carls, 1, {2}));
    EXPECT_EQ(admins.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(admins.data.shelf_remove.cl_revision, 2u);
    EXPECT_EQ(bob.send(commit_request(bobs, 3)).error, Kiv_Command_Error::NONE);
    EXPECT_EQ(w.server.stop().exit_code, 0);

    // What the server saved reads back: revision 3 without assets 3, 4 and the rename, its manifest in order.
    Kiv_Project_Db fresh;
    ASSERT_TRUE(kiv_project_db_load(&fresh, world.root));
    Kiv_Project *p = &fresh.projects[0];
    Kiv_Changelist *cl = kiv_project_get_cl(p, bobs);
    ASSERT_TRUE(cl);
    EXPECT_EQ(cl->num_revisions, 3u);
    const Kiv_Changelist_Revision *r3 = kiv_project_get_cl_revision(p, cl, 3);
    ASSERT_TRUE(r3);
    ASSERT_EQ(r3->changes.size(), 1u);
    EXPECT_EQ(r3->changes[0].asset_id, 2u);
    EXPECT_TRUE(r3->renames.empty());
    const Kiv_Changelist_Manifest *m2 = kiv_project_load_manifest(p, bobs, 2);
    ASSERT_TRUE(m2);
    ASSERT_EQ(m2->entries.size(), 2u);
    EXPECT_EQ(m2->entries[1].asset_id, 4u);
    EXPECT_EQ(m2->entries[1].chunk, 0);
    EXPECT_EQ(m2->entries[1].offset, (s64)a2.stored.size());
}

}  // namespace
