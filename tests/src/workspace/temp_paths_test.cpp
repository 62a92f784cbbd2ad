// Names of the temporary copies for diff and merge tools, and the empty
// placeholder file. Names come from the server (asset names) or the disk;
// any that could reach outside the temporary folder gives no path.
#include <gtest/gtest.h>

#include "workspace/Kiv_Temp_Paths.h"

#include "test_support.h"

namespace {

// An asset id of 0 makes the file untracked, and such a file gets no temporary path.
Kiv_Workspace_File ws_file(std::string_view relative_path, u32 asset_id) {
    Kiv_Workspace_File f;
    f.relative_path = relative_path;
    f.asset_id = asset_id;
    return f;
}

// Each name is paired with the changelist from which the asset bears it; the tests list them
// oldest first.
Kiv_Asset asset_named(u32 id, std::initializer_list<Kiv_Asset_Name> names) {
    Kiv_Asset a;
    a.id = id;
    a.names.assign(names.begin(), names.end());
    return a;
}

TEST(Temp_Paths, CopiesAreNamedAfterTheFileItsSideShelfAndAsset) {
    Kiv_Workspace ws;
    // Keep the slash at the end: the expected paths are the folder and the file name simply
    // joined.
    ws.temp_path = "/ws/.kiv/1/1/temp/";
    const Kiv_Shelf_Id shelf{987, 2};
    struct Case {
        const char *name;
        const char *remote, *base, *local, *local_merge;
    };
    // The tags go in before the last extension only, so "a.tar.gz" splits into "a.tar" and ".gz".
    // README has no extension and takes them at its end, as does ".kiv_ignore", whose leading dot
    // does not start an extension.
    const Case cases[] = {
        {"Rock.psd", "Rock_[remote][987_2][1234].psd", "Rock_[base][987_2][1234].psd", "Rock_[local][1234].psd",
         "Rock_[local_merge][1234].psd"},
        {"README", "README_[remote][987_2][1234]", "README_[base][987_2][1234]", "README_[local][1234]",
         "README_[local_merge][1234]"},
        {".kiv_ignore", ".kiv_ignore_[remote][987_2][1234]", ".kiv_ignore_[base][987_2][1234]",
         ".kiv_ignore_[local][1234]", ".kiv_ignore_[local_merge][1234]"},
        {"a.tar.gz", "a.tar_[remote][987_2][1234].gz", "a.tar_[base][987_2][1234].gz", "a.tar_[local][1234].gz",
         "a.tar_[local_merge][1234].gz"},
    };
    for (const Case &c : cases) {
        Kiv_Workspace_File f = ws_file(c.name, 1234);
        std::string folder = ws.temp_path;
        // The bool chooses base instead of remote here, and local_merge instead of local in the
        // calls below. The shelf is part of the remote and base names only, as "987_2", so copies
        // from two shelves of one asset do not collide.
        EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &f, shelf, false, ""), folder + c.remote) << c.name;
        EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &f, shelf, true, ""), folder + c.base) << c.name;
        EXPECT_EQ(kiv_workspace_get_temp_local_path_talloc(&ws, &f, false, ""), folder + c.local) << c.name;
        EXPECT_EQ(kiv_workspace_get_temp_local_path_talloc(&ws, &f, true, ""), folder + c.local_merge) << c.name;
        // The asset form names the copy the same, and a given folder takes the place of temp_path.
        Kiv_Asset a = asset_named(1234, {{1, c.name}});
        // A folder passed in wins over temp_path, while the "" in the calls above falls back to
        // it.
        EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &a, shelf, false, "/tools/"),
                  std::string("/tools/") + c.remote);
    }
}

TEST(Temp_Paths, AnAssetIsNamedAsItWasAtTheChangelist) {
    Kiv_Workspace ws;
    ws.temp_path = "/t/";
    Kiv_Asset a = asset_named(7, {{10, "a.txt"}, {50, "b.txt"}});
    // The asset is a.txt from changelist 10 and b.txt from 50. At 40 the newest name not later
    // than that is still a.txt.
    EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &a, {40, 1}, false, ""), "/t/a_[remote][40_1][7].txt");
    // The changelist that renames already counts, so at exactly 50 the new name holds.
    EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &a, {50, 1}, false, ""), "/t/b_[remote][50_1][7].txt");
    // Changelist 0 sets no limit and gives the latest name.
    EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &a, {0, 0}, false, ""), "/t/b_[remote][0_0][7].txt");
    EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &a, {9, 1}, false, ""), "");  // none old enough
    // The local form takes no shelf, so it looks the name up at the workspace's current
    // changelist: 20 lies between 10 and 50 and gives a.txt.
    ws.current_cl_id = 20;
    EXPECT_EQ(kiv_workspace_get_temp_local_path_talloc(&ws, &a, false, ""), "/t/a_[local][7].txt");
    Kiv_Asset nameless = asset_named(8, {});
    EXPECT_EQ(kiv_workspace_get_temp_local_path_talloc(&ws, &nameless, false, ""), "");
}

TEST(Temp_Paths, NamesThatCouldLeaveTheFolderGiveNoPath) {
    Kiv_Workspace ws;
    ws.temp_path = "/ws/.kiv/1/1/temp/";
    for (const char *name :
         {"..", "../evil.txt", "a/../../evil.txt", "/etc/passwd", "..\\..\\evil.txt", "", "bad\x01name.txt", "art/"}) {
        // The asset id and the changelist are both usable here, so the name alone must be what
        // leads to the empty path.
        Kiv_Asset a = asset_named(5, {{1, name}});
        EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &a, {1, 1}, false, ""), "") << name;
        EXPECT_EQ(kiv_workspace_get_temp_local_path_talloc(&ws, &a, true, ""), "") << name;
    }
    // A file is named by its path's last part, nested or not.
    for (const char *path : {"..", "dir/..", "", "bad\x01name.txt", "dir/bad\x01name.txt", "art/", "dir/art/"}) {
        Kiv_Workspace_File f = ws_file(path, 5);
        EXPECT_EQ(kiv_workspace_get_temp_remote_path_talloc(&ws, &f, {1, 1}, true, ""), "") << path;
    }
    // A folder path in an asset name is fine: the copy takes its last part.
    Kiv_Asset nested = asset_named(5, {{1, "art/tex/Rock.psd"}});
    // The folders art and tex are dropped, so the copy lands directly in the temporary folder and
    // needs no subfolders there.
    EXPECT_EQ(kiv_workspace_get_temp_local_path_talloc(&ws, &nested, false, ""), ws.temp_path + "Rock_[local][5].psd");
    // The name is fine; the asset id of 0 is what refuses it.
    Kiv_Workspace_File untracked = ws_file("a.txt", 0);
    EXPECT_EQ(kiv_workspace_get_temp_local_path_talloc(&ws, &untracked, false, ""), "");
}

TEST(Temp_Paths, TheEmptyFileIsCreatedOrEmptiedButItsFolderIsNot) {
    std::string root = make_test_folder();
    Kiv_Workspace ws;
    ws.temp_path = root + "temp/";
    // With the folder missing the call reports failure as an empty path, and the next check shows
    // that it did not create the folder along the way.
    EXPECT_EQ(kiv_workspace_create_temp_empty_file(&ws), "");
    EXPECT_FALSE(file_exists(ws.temp_path));
    ASSERT_TRUE(make_directory(ws.temp_path));
    // Old content is put there so that the last check proves the file was emptied, not merely
    // found.
    ASSERT_TRUE(write_entire_file(ws.temp_path + "empty", "left over"));
    EXPECT_EQ(kiv_workspace_create_temp_empty_file(&ws), ws.temp_path + "empty");
    EXPECT_EQ(file_text(ws.temp_path + "empty"), "");
}

}  // namespace
