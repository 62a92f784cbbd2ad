// Workspace changelists and the two files that keep the workspace's state:
// ws_changelists.db and ws_files.db.
#include "ws_fixture.h"

namespace {

// An id belongs to a changelist only while it exists, and the default id must name one that does.
// The test walks both rules through create, destroy and a default that points at nothing.
TEST(Ws_Changelists, IdsDefaultAndDestroy) {
    Ws_Fixture f;
    Kiv_Workspace &w = f.workspace;
    for (int i = 0; i < 4; i++) kiv_workspace_create_changelist(&w, false);
    kiv_workspace_destroy_changelist(&w, kiv_workspace_find_changelist(&w, 3));
    // The freed id 3 is handed out again, so an id kept from before a destroy may later name a
    // different changelist.
    EXPECT_EQ(kiv_workspace_create_changelist(&w, false)->id, 3);
    EXPECT_EQ(w.default_ws_cl_id, 1);
    Kiv_Workspace_Changelist *one = kiv_workspace_find_changelist(&w, 1);
    one->comment = "kept?";
    kiv_workspace_destroy_changelist(&w, one);  // the default stays, reset, while others exist
    // Looked up afresh because the changelists sit by value in an array, where a pointer taken
    // before a destroy may not hold.
    ASSERT_NE(kiv_workspace_find_changelist(&w, 1), nullptr);
    EXPECT_EQ(kiv_workspace_find_changelist(&w, 1)->comment, "");
    w.default_ws_cl_id = 99;  // names none: repaired to the last one
    EXPECT_EQ(kiv_workspace_get_default_changelist(&w, false)->id, w.ws_changelists.back().id);
    EXPECT_EQ(w.default_ws_cl_id, w.ws_changelists.back().id);
}

// The keyword is matched as plain text, not as a word, and goes together with one blank after it:
// "fix DNC now" loses "DNC " and gives "fix now", while "xDNCy" has no blank to lose and gives
// "xy". Repeats go in the same call.
TEST(Ws_Changelists, NoCommitKeywordIsClearedWithItsBlank) {
    const struct {
        const char *before, *after;
    } cases[] = {{"fix DNC now", "fix now"}, {"DNC fix", "fix"}, {"xDNCy", "xy"}, {"DNC", ""}, {"a DNC DNC b", "a b"}};
    for (const auto &c : cases) {
        Kiv_Workspace_Changelist cl;
        cl.comment = c.before;
        EXPECT_EQ(kiv_ws_cl_get_no_commit(cl, "DNC"), Kiv_No_Commit::IN_FILE);
        kiv_ws_cl_clear_no_commit(&cl, "DNC");
        EXPECT_EQ(cl.comment, c.after) << c.before;
        kiv_ws_cl_clear_no_commit(&cl, "");
        EXPECT_EQ(kiv_ws_cl_get_no_commit(cl, ""), Kiv_No_Commit::NONE);
    }
    Kiv_Workspace_Changelist cl;
    // Set writes the keyword with the blank that clear takes away, so the two undo each other.
    kiv_ws_cl_set_no_commit(&cl, "DNC");
    EXPECT_EQ(cl.comment, "DNC ");
}

// The first fixture is gone before the second opens the same folder, so the memberships and the
// mark can only come from disk. The tracked asset is set up again by hand.
TEST(Ws_Changelists, FileMembershipsAndManualNoCommitMarksComeBackFromTheFile) {
    std::string folder = make_test_folder();
    {
        Ws_Fixture f(folder);
        f.track_file("art/a.png", "old");
        f.put("art/a.png", "new");
        f.put("notes/todo.txt", "draft");
        ASSERT_TRUE(f.reconcile_full());
        Kiv_Workspace_Changelist *second = kiv_workspace_create_changelist(&f.workspace, false);
        second->comment = "line one\nline two";
        s32 second_id = second->id;
        Kiv_Workspace_File *todo = f.node("notes/todo.txt");
        todo->fs_data.no_commit = Kiv_No_Commit::MANUAL;
        kiv_workspace_move_to_changelist(&f.workspace, kiv_workspace_find_changelist(&f.workspace, second_id), todo,
                                         false);
        ASSERT_TRUE(kiv_workspace_save_changelists(&f.client));
        std::string text = file_text(f.workspace.branch_path + "ws_changelists.db");
        // A manual mark is stored as "!" in front of the path in the changelists file.
        EXPECT_NE(text.find("!notes/todo.txt"), std::string::npos) << text;
        // The length in front counts the newline too (8 + 1 + 8 = 17), so a comment of several
        // lines reads back whole.
        EXPECT_NE(text.find("comment = 17:line one\nline two"), std::string::npos) << text;
    }
    Ws_Fixture g(folder);
    g.track_file("art/a.png", "old");
    g.workspace.default_ws_cl_id = 1;
    ASSERT_TRUE(g.reconcile_full());
    EXPECT_EQ(g.changes(), "1: art/a.png MOD\n1: notes/ ADD\n2: notes/todo.txt ADD\n");
    EXPECT_EQ(g.node("notes/todo.txt")->fs_data.no_commit, Kiv_No_Commit::MANUAL);
    EXPECT_EQ(kiv_workspace_find_changelist(&g.workspace, 2)->comment, "line one\nline two");
}

TEST(Ws_Changelists, AFileThatDoesNotParseIsNeverWrittenOver) {
    Ws_Fixture f;
    std::string path = f.workspace.branch_path + "ws_changelists.db";
    // The comment claims 99 bytes but only 10 follow, so the parse fails inside the changelist.
    write_file(path, "dv = 9\nws_cls = 1\n id = 1\n comment = 99:cut short\n");
    Log_Capture log;
    Array<Kiv_Workspace_Changelist_Save> loaded;
    kiv_ws_cl_db_load(&loaded, f.workspace.branch_path);
    // Nothing half read is handed out, not even the changelist whose id did parse.
    EXPECT_TRUE(loaded.empty());
    EXPECT_TRUE(log.contains("Failed to load workspace changelists"));
    EXPECT_EQ(file_text(path), "dv = 9\nws_cls = 1\n id = 1\n comment = 99:cut short\n");
}

TEST(Ws_Files_Db, OnlyTrackedFilesAreStoredAndDamagedFilesLoadNothing) {
    Ws_Fixture f;
    f.track_file("a.txt", "aaa");
    f.put("a.txt", "aaa");
    f.put("untracked.txt", "u");
    std::string path = f.root + ".kiv/ws_files.db";
    ASSERT_TRUE(f.reconcile_full());
    std::string bytes = file_text(path);
    // A header of 15 bytes (3 of tag, 4 of version, 8 of count) and one record of 48:
    // untracked.txt has none.
    ASSERT_EQ(bytes.size(), 15u + 48u);
    // Calling the save again writes nothing (the flag is clear).
    delete_file(path);
    // Having nothing to save counts as success.
    EXPECT_TRUE(kiv_workspace_save_fs_data(&f.workspace));
    EXPECT_FALSE(file_exists(path));

    const struct {
        const char *what;
        std::string bytes;
    } damaged[] = {
        {"truncated", bytes.substr(0, bytes.size() - 1)},
        {"count beyond the bytes",
         [&] {
             std::string b = bytes;
             // The count starts at byte 7, after tag and version, so this raises one of its high
             // bytes far beyond the single record present.
             b[7 + 5] = 0x10;  // a count of about 2^40
             return b;
         }()},
        {"text form", "dv = 9\nentries = 0\n"},
    };
    for (const auto &d : damaged) {
        write_file(path, d.bytes);
        // Emptied first, so an entry found after the load could only have come from the damaged
        // bytes.
        f.workspace.ws_file_db.cl_assets_data.clear();
        kiv_workspace_load_fs_data(&f.workspace);
        EXPECT_TRUE(f.workspace.ws_file_db.cl_assets_data.empty()) << d.what;
    }
    write_file(path, bytes);
    f.workspace.ws_file_db.cl_assets_data.clear();
    // Indexing makes the entry for asset 1 (a.txt), so the load meets one already there and has to
    // merge into it.
    f.workspace.ws_file_db.cl_assets_data[1].transient_data.ws_cl_id = 5;
    kiv_workspace_load_fs_data(&f.workspace);
    EXPECT_EQ(f.workspace.ws_file_db.cl_assets_data[1].transient_data.ws_cl_id, 5);  // kept, fs data replaced
    EXPECT_EQ(f.workspace.ws_file_db.cl_assets_data[1].fs_data.checksum, content_checksum("aaa"));
}

// The files saved hold, byte for byte, the tree's records and stamps in
// its order, whatever the folders and untracked files among them.
TEST(Ws_Files_Db, TheSavedFilesHoldTheTreesRecordsAndStamps) {
    // Files are tracked in turn across four folders, so asset order differs from tree order and a
    // save in the wrong order shows. Each third file is changed, giving both edited and unedited
    // records.
    Ws_Fixture f;
    for (int i = 0; i < 30; i++) {
        std::string path = sprint("dir%/sub/f%.txt", i % 4, i);
        f.track_file(path, "committed");
        f.put(path, i % 3 ? std::string("committed") : sprint("changed %", i));
    }
    f.track_file("gone.txt", "gone");
    f.put("loose.txt", "untracked");
    ASSERT_TRUE(f.reconcile_full());
    // What the records were made from before: every tracked file the disk
    // still holds, in the tree's order (not the untracked or missing one).
    Array<Kiv_Workspace_File_Db_Fs_Data> records;
    Array<Kiv_Workspace_File_Stamp> stamps;
    std::string tree = f.tree();
    // Lines of the tree text end with a newline, so the search finds one each time and the loop
    // stops exactly at the end of the text.
    for (size_t at = 0, end; at < tree.size(); at = end + 1) {
        end = tree.find('\n', at);
        std::string path = tree.substr(at, end - at);
        if (path.ends_with("/") || path == "gone.txt" || path == "loose.txt") continue;
        const Kiv_Workspace_File *node = f.node(path);
        ASSERT_NE(node, nullptr) << path;
        records.push_back(kiv_ws_file_db_fs_data(*node));
        // A zero stamp is not stored, so there may be fewer stamps than records.
        if (node->change_stamp != 0) stamps.push_back({node->asset_id, node->change_stamp});
    }
    ASSERT_EQ(records.size(), 30u);
    // Guards the comparison below from passing on two empty lists.
    EXPECT_FALSE(stamps.empty());
    // Compared inside EXPECT_TRUE so that a failure does not print the binary bytes.
    EXPECT_TRUE(file_text(kiv_workspace_fs_data_path(&f.workspace)) == kiv_dv_binary_bytes(records));
    EXPECT_TRUE(file_text(kiv_workspace_file_stamps_path(&f.workspace)) == kiv_dv_binary_bytes(stamps));
}

TEST(Ws_File_Tree, ChildrenOrderAndSizes) {
    Ws_Fixture f(make_test_folder(), false);
    for (const char *p : {"b.txt", "A.txt"}) f.put(p, "1234567890");
    for (const char *p : {"B/", "a/"}) make_directory_recursive(f.root + p);
    f.put("a/b/ten.bin", "0123456789");
    ASSERT_TRUE(f.reconcile_full());
    // Folders come before files, and capitals sort first within each group: B/ precedes a/, which
    // an order blind to case would turn round.
    EXPECT_EQ(f.tree(), "B/\na/\na/b/\na/b/ten.bin\nA.txt\nb.txt\n");
    Kiv_Workspace_File *ten = f.node("a/b/ten.bin");
    Kiv_Workspace_File *b = f.node("a/b/");
    // Removing a child only detaches it, so ten stays usable. Its 10 bytes leave the folders above
    // it as well: the root drops from 30 to 20, and adding it back restores 30.
    kiv_workspace_remove_child(&f.workspace, b, ten);
    EXPECT_EQ(f.node("a/")->fs_data.size, 0);
    EXPECT_EQ(kiv_ws_file_root(&f.workspace)->fs_data.size, 20);
    kiv_workspace_add_child(&f.workspace, b, ten);
    EXPECT_EQ(kiv_ws_file_root(&f.workspace)->fs_data.size, 30);
    // Lookup by full path ignores case below the root.
    EXPECT_EQ(kiv_workspace_get_with_full_path(&f.workspace, f.root + "A/B/TEN.BIN"), ten);
}

}  // namespace

namespace {

TEST(Ws_File_Tree, StaleLocatorsDropOutOfLists) {
    Ws_Fixture f(make_test_folder(), false);
    f.put("a.txt", "a");
    f.put("b.txt", "b");
    ASSERT_TRUE(f.reconcile_full());
    // The null entry is skipped when ids are made, so three pointers give two ids.
    Array<Kiv_Workspace_File *> files = {f.node("a.txt"), nullptr, f.node("b.txt")};
    std::span<Flat_Array_Locator> ids = get_ws_file_ids_talloc(files);
    ASSERT_EQ(ids.size(), 2u);
    // The span does not own its ids, so they are copied to outlast the calls that follow.
    Array<Flat_Array_Locator> kept(ids.begin(), ids.end());
    delete_file(f.root + "a.txt");
    ASSERT_TRUE(f.reconcile_paths({{"a.txt", File_Change_Events::REMOVED}}));
    // The untracked a.txt lost its node with the file, so its locator resolves to nothing and is
    // left out of the result instead of appearing as null.
    std::span<Kiv_Workspace_File *> live = get_ws_files_talloc(&f.workspace, kept);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->relative_path, "b.txt");
}

}  // namespace
