// Deleting a workspace file or folder tree while collecting the paths the
// reconcile must read again: children before their folder, untracked content
// going with the folder, files already gone counting as deleted, and a file
// deleted once left alone afterwards.
#include <gtest/gtest.h>

#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Ws_File_Delete.h"

#include "ws_fixture.h"

namespace {

// Gives the full paths in the order they were collected, so that callers check the order too, and
// expects every entry to be a removal.
Array<std::string> paths_of(const Array<Kiv_Reconcile_Path> &removed) {
    Array<std::string> out;
    for (const Kiv_Reconcile_Path &p : removed) {
        EXPECT_EQ(p.events, File_Change_Events::REMOVED) << p.full_path;
        out.push_back(p.full_path);
    }
    return out;
}

TEST(Ws_File_Delete, AFolderGoesWithEverythingInItAndEachPathIsCollected) {
    Ws_Fixture f;
    // Only a.txt is tracked; sub/b.txt is known from the scan alone, and both must go.
    f.track_file("art/a.txt", "a");
    f.put("art/a.txt", "a");
    f.put("art/sub/b.txt", "b");
    f.put("keep.txt", "k");
    ASSERT_TRUE(f.reconcile_full());
    f.put("art/sub/made_later.tmp", "not in the tree");  // unknown to the workspace
    // Folders are looked up with their trailing "/".
    Kiv_Workspace_File *art = kiv_workspace_get_with_relative_path(&f.workspace, "art/");
    ASSERT_NE(art, nullptr);

    Array<Kiv_Reconcile_Path> removed;
    // made_later.tmp has no node and so is not collected, yet it must be removed as well, or
    // art/sub/ could not go.
    EXPECT_TRUE(kiv_delete_ws_file_recursive(art, &f.workspace, &removed));
    // Folders sort first among children.
    EXPECT_EQ(paths_of(removed), (Array<std::string>{f.root + "art/sub/b.txt", f.root + "art/sub/",
                                                     f.root + "art/a.txt", f.root + "art/"}));
    EXPECT_FALSE(file_exists(f.root + "art"));
    EXPECT_TRUE(file_exists(f.root + "keep.txt"));
    // The nodes stay in the tree after the deletion and are only marked.
    for (std::string_view p : {"art/", "art/a.txt", "art/sub/", "art/sub/b.txt"}) {
        Kiv_Workspace_File *node = kiv_workspace_get_with_relative_path(&f.workspace, p);
        ASSERT_NE(node, nullptr) << p;
        EXPECT_TRUE(node->was_deleted) << p;
    }

    // Deleted once: nothing is tried or collected again.
    f.put("art/a.txt", "back again");
    removed.clear();
    // The mark on art decides, not the disk: the call succeeds without touching the file that has
    // come back.
    EXPECT_TRUE(kiv_delete_ws_file_recursive(art, &f.workspace, &removed));
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(file_exists(f.root + "art/a.txt"));

    // No list: the deletion alone.
    Kiv_Workspace_File *keep = kiv_workspace_get_with_relative_path(&f.workspace, "keep.txt");
    ASSERT_NE(keep, nullptr);
    EXPECT_TRUE(kiv_delete_ws_file_recursive(keep, &f.workspace));
    EXPECT_FALSE(file_exists(f.root + "keep.txt"));
}

TEST(Ws_File_Delete, AFileAlreadyGoneCountsAsDeletedAndIsStillCollected) {
    Ws_Fixture f;
    f.put("gone.txt", "g");
    ASSERT_TRUE(f.reconcile_full());
    // Removed on disk without another reconcile, so the node is still in the tree.
    ASSERT_TRUE(delete_file(f.root + "gone.txt"));
    Kiv_Workspace_File *gone = kiv_workspace_get_with_relative_path(&f.workspace, "gone.txt");
    ASSERT_NE(gone, nullptr);
    Array<Kiv_Reconcile_Path> removed;
    // The goal is that the file is gone, so its absence is a success, and the path is still handed
    // on to be read again.
    EXPECT_TRUE(kiv_delete_ws_file_recursive(gone, &f.workspace, &removed));
    EXPECT_TRUE(gone->was_deleted);
    EXPECT_EQ(paths_of(removed), (Array<std::string>{f.root + "gone.txt"}));
}

TEST(Ws_File_Delete, ANameThatWouldLeaveTheWorkspaceIsNotDeleted) {
    Ws_Fixture f;
    std::string outside_folder = make_test_folder("ws_delete_outside");
    write_file(outside_folder + "victim.txt", "v");
    // With the slash kept, the pieces join to "../", the folder's name with its "/", and
    // "victim.txt".
    std::string outside_name(kiv_path_file_name_noalloc(outside_folder));  // keeps its "/"
    // Three forms are refused: a path climbing out with "..", one inside the workspace's own .kiv/
    // folder, and an absolute path.
    for (std::string name :
         {"../" + outside_name + "victim.txt", std::string(".kiv/workspace.cfg"), outside_folder + "victim.txt"}) {
        // The node is made by hand and never joins the tree; the relative path is all it is given.
        Kiv_Workspace_File file;
        file.relative_path = name;
        Array<Kiv_Reconcile_Path> removed;
        // A refusal returns false and leaves no trace: the node is not marked and no path is
        // collected, unlike a file already gone.
        EXPECT_FALSE(kiv_delete_ws_file_recursive(&file, &f.workspace, &removed)) << name;
        EXPECT_FALSE(file.was_deleted) << name;
        EXPECT_TRUE(removed.empty()) << name;
    }
    // The return value alone would not show that the disk was left untouched.
    EXPECT_TRUE(file_exists(outside_folder + "victim.txt"));
}

}  // namespace
