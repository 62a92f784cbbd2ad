// The texts of the workspace file, asset and asset id tooltips, and the
// asset row's label.
#include "gui/Kiv_Gui_Library.h"
#include "gui/views/Kiv_Gui_Item_Tooltips.h"
#include "repo/Kiv_Lock_Db.h"

#include "views_fixture.h"

namespace {

// The optional arguments pick the view. With none it is the workspace's own file, with cl_id alone
// the file as of a committed changelist, and with a revision the file in a shelf, compared with
// the latest one if that is given.
std::string tooltip(Views_Fixture &f, Kiv_Workspace_File *file, u32 cl_id = 0,
                    const Kiv_Changelist_Revision *revision = nullptr,
                    const Kiv_Changelist_Revision *latest = nullptr) {
    return kiv_gui_ws_file_tooltip_text(&f.c->ws, &f.c->user_db, *file, cl_id, revision, latest);
}

// The file is on disk but was never tracked, so there is no asset to take an id, revision or
// changelist from. Size and checksum come from the local bytes: "hello" is 5 bytes, hence "5 B".
TEST(Tooltips, ANewFileHasNoIdNorRevision) {
    Views_Fixture f;
    f.put("new.txt", "hello");
    ASSERT_TRUE(f.reconcile());
    Kiv_Workspace_File *file = f.file("new.txt");
    std::string t = tooltip(f, file);
    // The whole text is compared, so a line added anywhere in the tooltip shows up here.
    EXPECT_EQ(t, sprint("Name: new.txt\nId: N/A\nRevision: N/A\nChangelist: N/A\nSize: 5 B\nChecksum: %\nContent: Text",
                        content_checksum("hello")));
    // The reasons are bits that can be set together, and the casts are needed to combine the
    // enum's values. With both set, one line names both.
    file->fs_data.no_commit = (Kiv_No_Commit)((u8)Kiv_No_Commit::MANUAL | (u8)Kiv_No_Commit::IN_FILE);
    EXPECT_NE(tooltip(f, file).find("\nNo commit: In file and explicit"), std::string::npos);
}

// Only the file is put on disk; the reconcile adds the entry for its folder, which is looked up
// with a trailing slash.
TEST(Tooltips, AFolderShowsNoChecksumNorContent) {
    Views_Fixture f;
    f.put("art/a.txt", "hello");
    ASSERT_TRUE(f.reconcile());
    Kiv_Workspace_File *folder = f.file("art/");
    ASSERT_NE(folder, nullptr);
    std::string t = tooltip(f, folder);
    // The comparison stops after "Size: ", which leaves the folder's size open.
    EXPECT_TRUE(t.starts_with("Name: art/\nId: N/A\nRevision: N/A\nChangelist: N/A\nSize: ")) << t;
    EXPECT_EQ(t.find("Checksum"), std::string::npos) << t;
    EXPECT_EQ(t.find("Content"), std::string::npos) << t;
    EXPECT_NE(tooltip(f, f.file("art/a.txt")).find("\nContent: Text"), std::string::npos);
}

TEST(Tooltips, AFileOfACommittedChangelistShowsThatRevision) {
    Views_Fixture f;
    f.put("a.txt", "local bytes");
    u32 id = f.track("a.txt", "v1");
    ASSERT_TRUE(f.reconcile());
    Kiv_Asset *asset = kiv_asset_db_get(&f.branch()->asset_db, id);
    // Pushed after the reconcile, so the asset has two revisions while the workspace still holds
    // the first. The size of 2048 is printed as 2.00 KB, and 77 is a checksum that is easy to find
    // in the text.
    asset->revisions.push_back({2, 1, 2048, 77, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT});
    // Changelist 1 has to be added before 2, because the entry for 2 reads its commit number from
    // the one named as its predecessor.
    f.add_committed_cl(1, 1, 0, 0, "one");
    f.add_committed_cl(2, 1, 1, 1, "two");
    Kiv_Workspace_File *file = f.file("a.txt");
    // Asking for changelist 2 shows the size and checksum stored in that revision, not those of
    // the 11 bytes on disk.
    EXPECT_NE(
        tooltip(f, file, 2).find(sprint("\nId: %\nRevision: 2/2\nChangelist: 2\nSize: 2.00 KB\nChecksum: 77\n", id)),
        std::string::npos)
        << tooltip(f, file, 2);
    // The workspace's own view: the revision it holds (changelist 1), the local size and checksum.
    EXPECT_NE(tooltip(f, file).find(
                  sprint("\nRevision: 1/2\nChangelist: 1\nSize: 11 B\nChecksum: %\n", content_checksum("local bytes"))),
              std::string::npos)
        << tooltip(f, file);
}

// Two comparisons make up the ending. The local file against the shown revision gives "local
// changes", and the shown revision against the latest gives "remote changes".
TEST(Tooltips, ShelfStateComparesLocalShelvedAndNewest) {
    Views_Fixture f;
    f.put("a.txt", "local");
    u32 id = f.track("a.txt", "v1");
    ASSERT_TRUE(f.reconcile());
    Kiv_Workspace_File *file = f.file("a.txt");
    // Size and checksum are taken from the reconciled file, so that a shelved change can be built
    // to match it exactly.
    s64 size = file->fs_data.size;
    u64 sum = file->fs_data.checksum;
    auto revision = [&](s64 s, u64 k) {
        Kiv_Changelist_Revision r;
        r.changes.push_back({id, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT, s, k, {}});
        return r;
    };
    // The second revision keeps the size and differs by one in the checksum, so a comparison by
    // size alone would call them equal. The third has no change for this asset, which is what "Not
    // Shelved" means.
    Kiv_Changelist_Revision like_local = revision(size, sum), other = revision(size, sum + 1), none;
    // Equal copies at other addresses: a comparison of pointers instead of contents would report
    // remote changes for them.
    Kiv_Changelist_Revision like_local_too = like_local, other_too = other;
    struct Case {
        const Kiv_Changelist_Revision *shown, *latest;
        std::string ending;
    };
    // Take the row with other shown and like_local as the latest: the local checksum differs from
    // the shown one, and the shown one from the latest, so both changes are named. Without a
    // latest revision there is nothing to call remote, and without a shelved change there is
    // nothing to hold the local file against.
    const Case cases[] = {
        {&like_local, nullptr, "\nShelved"},
        {&like_local, &like_local_too, "\nShelved"},
        {&like_local, &other, "\nShelved, remote changes"},
        {&other, &other_too, "\nShelved, local changes"},
        {&other, nullptr, "\nShelved, local changes"},
        {&other, &like_local, "\nShelved, local and remote changes"},
        {&none, nullptr, "\nNot Shelved"},
        {&none, &other, "\nNot Shelved, remote changes"},
    };
    // Shown under its own changelist's shelf: no warning.
    Kiv_Workspace_Changelist *ws_cl = kiv_workspace_find_changelist(f.ws, file->transient_data.ws_cl_id);
    ASSERT_NE(ws_cl, nullptr);
    // The warning depends on this id matching the changelist asked about: 9 matches and gives
    // none, while 8 further down does not.
    ws_cl->shelf_id = {9, 1};
    for (const Case &k : cases) {
        std::string t = tooltip(f, file, 9, k.shown, k.latest);
        EXPECT_TRUE(t.ends_with(k.ending)) << k.ending << " in\n" << t;
    }
    std::string t = tooltip(f, file, 8, &like_local, nullptr);
    EXPECT_TRUE(t.ends_with("\nShelved\nWarning: Not in shelf's workspace changelist!")) << t;
    // The progress is a fraction, so 0.5 is shown as 50.00%, on a line after the shelf state.
    file->state = Kiv_Workspace_File_State::UPLOADING;
    file->state_progress = 0.5f;
    EXPECT_TRUE(tooltip(f, file, 9, &like_local, nullptr).ends_with("\nShelved\nUploading: 50.00%"));
}

TEST(Tooltips, LockLineNamesOwnerAndWaitingUsers) {
    Views_Fixture f;
    f.put("a.txt", "a");
    u32 id = f.track("a.txt", "a");
    ASSERT_TRUE(f.reconcile());
    for (const char *name : {"ada", "bob"}) {
        Kiv_User u;
        // Ids count up from 1 in the order of adding, so ada is 1 and bob is 2, the ids the locks
        // below are taken with.
        u.data.id = (u32)f.c->user_db.users.size() + 1;
        u.data.username = name;
        kiv_user_db_add(&f.c->user_db, u);
    }
    kiv_branch_lock(f.branch(), id, 1, 1, Kiv_Lock_Request_Type::MANUAL);
    // The second request for the same asset does not replace the first. Its user waits, and
    // waiting users are printed in brackets after the owner.
    kiv_branch_lock(f.branch(), id, 2, 2, Kiv_Lock_Request_Type::MANUAL);
    Kiv_Workspace_File *file = f.file("a.txt");
    EXPECT_EQ(tooltip(f, file).find("\nLocks:"), std::string::npos);  // no lock flag on the file
    // The flag is set by hand, since locking on the branch alone leaves the file's flags as they
    // were. The line appears only once the file carries a flag.
    file->transient_data.lock_flags = Kiv_Workspace_File_Lock_Flags::LOCK_REMOTE;
    EXPECT_NE(tooltip(f, file).find("\nLocks: ada [bob]"), std::string::npos) << tooltip(f, file);
}

TEST(Tooltips, AssetAndAssetIdTexts) {
    Kiv_Asset asset;
    asset.id = 4;
    // Each name counts from its changelist on. At changelist 3 the asset is still Old.png, because
    // New.png begins at 5.
    asset.names = {{1, "Old.png"}, {5, "New.png"}};
    asset.revisions = {{1, 1, 100, 11, Kiv_Asset_Change_Type::ADD, Kiv_Content_Type::BINARY},
                       {5, 1, 2048, 22, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::BINARY}};
    EXPECT_EQ(kiv_gui_asset_tooltip_text(asset, 3),
              "Name: Old.png\nId: 4\nRevision: 1/2\nChangelist: 3\nSize: 100 B\nChecksum: 11\n");
    // Changelist 0 gives the newest name and revision 0 of 2, with no size or checksum line.
    EXPECT_EQ(kiv_gui_asset_tooltip_text(asset, 0), "Name: New.png\nId: 4\nRevision: 0/2\nChangelist: 0\n");

    Kiv_Project project;
    project.asset_path_db.last_asset_id = 1;
    project.asset_path_db.asset_paths.push_back({1, 0, "tree.png"});
    // This tail is the same for a known and an unknown id; only the name and id lines change.
    const std::string fixed = "Revision: N/A\nChangelist: N/A\nSize: 0\nChecksum: 0\n";
    EXPECT_EQ(kiv_gui_asset_id_tooltip_text(1, &project), "Name: tree.png\nId: 1\n" + fixed);
    // Ids outside the table have no name, and nothing outside it is read.
    EXPECT_EQ(kiv_gui_asset_id_tooltip_text(0, &project), "Name: \nId: 0\n" + fixed);
    // With a single path in the table, 0 lies just below the valid ids and 9 well above them.
    EXPECT_EQ(kiv_gui_asset_id_tooltip_text(9, &project), "Name: \nId: 9\n" + fixed);
}

TEST(Tooltips, AssetRowLabelPathAndMarks) {
    Views_Fixture f;
    u32 id = f.track("art/hero.png", "x");
    f.add_committed_cl(1, 1, 0, 0, "one");
    // The stored name stays lower case and only the true name gets the capital, so the label shows
    // which of the two was used.
    kiv_asset_db_get(&f.branch()->asset_db, id)->names[0].true_name = "Hero.png";
    u32 folder = kiv_project_get_asset_id(f.project(), "art/", true);
    u32 me = 3;
    Kiv_Gui_Asset_Label l = kiv_gui_asset_label_talloc(id, 1, f.branch(), f.project(), me, false);
    EXPECT_EQ(l.text, "art/Hero.png");  // the true names at that changelist
    EXPECT_FALSE(l.missing);
    EXPECT_FALSE(l.is_folder);
    EXPECT_TRUE(kiv_gui_asset_label_talloc(folder, 1, f.branch(), f.project(), me, false).is_folder);

    // The owner is another user than me. Each mark follows the path after a space, and the last
    // argument of the label call adds the shelf mark behind the lock mark.
    kiv_branch_lock(f.branch(), id, 5, 5, Kiv_Lock_Request_Type::MANUAL);
    EXPECT_EQ(kiv_gui_asset_label_talloc(id, 1, f.branch(), f.project(), me, true).text,
              "art/Hero.png " KIV_ICON_LOCK_ONLY_REMOTE " " KIV_ICON_SHELF_DOWNLOAD);
    kiv_branch_lock(f.branch(), id, me, me, Kiv_Lock_Request_Type::MANUAL);  // waiting behind user 5
    EXPECT_EQ(kiv_gui_asset_label_talloc(id, 1, f.branch(), f.project(), me, false).text,
              "art/Hero.png " KIV_ICON_LOCK_REMOTE);
    // The next in the queue gets the lock when its owner lets go, so the mark turns from waiting
    // to owner without a new request.
    kiv_branch_unlock(f.branch(), id, 5, false);  // handed on to me
    EXPECT_EQ(kiv_gui_asset_label_talloc(id, 1, f.branch(), f.project(), me, false).text,
              "art/Hero.png " KIV_ICON_LOCK_OWNER);

    // Not on the branch: the project's path, marked missing; an unknown id gives an empty text.
    Kiv_Branch other;
    // An empty branch knows nothing of the asset, so the label falls back to the project's path.
    // That path has the lower case name and carries no lock mark, although the lock on the first
    // branch is still held.
    Kiv_Gui_Asset_Label gone = kiv_gui_asset_label_talloc(id, 1, &other, f.project(), me, false);
    EXPECT_TRUE(gone.missing);
    EXPECT_EQ(gone.text, "art/hero.png");
    EXPECT_EQ(kiv_gui_asset_label_talloc(999, 1, &other, f.project(), me, false).text, "");
}

}  // namespace
