// The file context menu's entries over fixture states (changes, new files,
// folders, the config files, locks by role, the shelve window's shelf), its
// ignore lines, and the popup drawn in order for a changed file.
#include "gui/views/Kiv_Gui_File_Context_Menu.h"

#include "Kiv_Gui_Harness.h"
#include "views_gui_fixture.h"

namespace {

namespace L = Kiv_Workspace_File_Lock_Flags;

// The expected lines come in a fixed order: the path itself, the path with a trailing star, a star
// before the name, a star before the extension. So "art/tex.png" gives four lines, while a folder
// gets just its path and the starred name. "notes." has its dot last, so like ".hidden" it gets no
// extension line.
TEST(File_Menu_Ignore, LinesOfferedForAName) {
    struct Case {
        const char *relative, *name;
        bool folder;
        std::vector<std::string> lines;
    } cases[] = {
        {"art/tex.png", "tex.png", false, {"art/tex.png", "art/tex.png*", "*tex.png", "*.png"}},
        {"art/", "art/", true, {"art/", "*art/"}},
        {".hidden", ".hidden", false, {".hidden", ".hidden*", "*.hidden"}},  // its only '.' is first: no extension item
        {"notes.", "notes.", false, {"notes.", "notes.*", "*notes."}},
        {"bad\nname.txt", "bad\nname.txt", false, {}},  // a line feed would write two lines
        {"cr\r.txt", "cr\r.txt", false, {}},
    };
    for (const Case &c : cases) {
        Kiv_Workspace_File f;
        f.relative_path = c.relative;
        // The name is checked before the folder flag is set, so "art/" must keep its slash from
        // the path alone.
        EXPECT_EQ(kiv_ws_file_name(f), c.name) << c.relative;
        f.is_directory = c.folder;
        Array<std::string> got = kiv_file_menu_ignore_lines(f);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.relative;
    }
}

struct File_Menu : Views {
    Kiv_Connection connection;
    void SetUp() override {
        Views::SetUp();
        u32 mod = track("mod.txt"), plain = track("plain.txt"), dir = track("dir/"), inner = track("dir/in.txt");
        commit(1, {{mod, text_bytes("m\n")}, {plain, text_bytes("p\n")}, {inner, text_bytes("i\n")}});
        (void)dir;
        put("mod.txt", "m changed\n");
        put("plain.txt", "p\n");
        put("dir/in.txt", "i\n");
        put("new.txt", "n\n");
        put(".kiv_ignore", "");
        ASSERT_TRUE(reconcile());
        // Own user 1, and one other active user.
        for (u32 id : {1u, 2u}) {
            // The order of adding matters: role() and the lock test reach the own user as users[0]
            // and the other one as users[1].
            Kiv_User u;
            u.data.id = id;
            u.data.username = id == 1 ? "me" : "other";
            kiv_user_db_add(&c->user_db, u);
        }
        c->connection->user_id = 1;
    }
    void role(Kiv_User_Role r) { c->user_db.users[0].data.role = r; }
    // The path must already be known to the workspace, since the result of file() is dereferenced
    // unchecked.
    Kiv_File_Menu_State state(std::string_view path, s64 ws_cl_id = 0) {
        return kiv_file_context_menu_state(c, *file(path), true, ws_cl_id);
    }
};

// The show_ fields say whether an entry appears, the _enabled ones whether it can be used.
// "Resolve Conflicts" is thus still drawn for mod.txt, whose conflict_enabled is false here.
TEST_F(File_Menu, EntriesFollowTheFile) {
    struct Case {
        const char *path;
        bool commit, shelf, revert, conflict, no_asset, folder, lock, ignore;
    } cases[] = {
        {"mod.txt", true, false, true, false, false, false, true, true},
        {"plain.txt", false, false, false, false, false, false, true, true},  // nothing to commit or revert
        {"new.txt", true, false, true, false, true, false, true, true},  // never committed: no shelf, locks disabled
        {"dir/", false, false, false, false, false, true, false, true},  // a folder has no lock entries
        {".kiv_ignore", true, false, true, false, true, false, true, false},  // the ignore file cannot ignore itself
    };
    for (const Case &k : cases) {
        Kiv_File_Menu_State m = state(k.path);
        SCOPED_TRACE(k.path);
        EXPECT_EQ(m.show_commit, k.commit);
        EXPECT_EQ(m.show_shelf, k.shelf);
        EXPECT_EQ(m.show_revert, k.revert);
        EXPECT_EQ(m.conflict_enabled, k.conflict);
        EXPECT_EQ(m.no_asset, k.no_asset);
        EXPECT_EQ(m.is_folder, k.folder);
        EXPECT_EQ(m.show_lock, k.lock);
        EXPECT_EQ(m.ignore_enabled, k.ignore);
        EXPECT_TRUE(m.offline);  // no server: the lock entries are disabled
    }
    // plain.txt had neither entry in the table above, so both results come from the conflict
    // alone. It is added after the loop because it would change that file's row.
    kiv_client_add_conflict(&c->ws, file("plain.txt"), {2, 1}, false);
    EXPECT_TRUE(state("plain.txt").conflict_enabled);
    EXPECT_TRUE(state("plain.txt").show_revert);  // a conflict is something to revert
}

// Unlock follows LOCK_LOCAL and Lock its absence. Asking for the lock needs LOCK_LOCAL without
// LOCK_OWNER, giving it away needs both. Taking a lock and removing all locks need LOCK_REMOTE and
// the role MANAGER or ADMIN, so a BOT gets neither. give_enabled depends on another active user
// alone, and is therefore true even in rows where the give entry is hidden.
TEST_F(File_Menu, LockEntriesByFlagsAndRole) {
    struct Case {
        u8 flags;
        Kiv_User_Role role;
        bool others;
        bool unlock, ask, lock, give, give_enabled, take, remove_all;
    } cases[] = {
        {0, Kiv_User_Role::NORMAL, true, false, false, true, false, true, false, false},
        {L::LOCK_LOCAL, Kiv_User_Role::NORMAL, true, true, true, false, false, true, false, false},  // asked, not held
        {L::LOCK_LOCAL | L::LOCK_OWNER, Kiv_User_Role::NORMAL, true, true, false, false, true, true, false, false},
        {L::LOCK_LOCAL | L::LOCK_OWNER, Kiv_User_Role::NORMAL, false, true, false, false, true, false, false, false},
        {L::LOCK_REMOTE, Kiv_User_Role::NORMAL, true, false, false, true, false, true, false, false},
        {L::LOCK_REMOTE, Kiv_User_Role::MANAGER, true, false, false, true, false, true, true, true},
        {L::LOCK_REMOTE, Kiv_User_Role::ADMIN, true, false, false, true, false, true, true, true},
        {L::LOCK_REMOTE, Kiv_User_Role::BOT, true, false, false, true, false, true, false, false},
    };
    for (const Case &k : cases) {
        role(k.role);
        // Making the other user inactive leaves nobody to give the lock to: the owner's entry
        // stays visible but is disabled.
        c->user_db.users[1].data.role = k.others ? Kiv_User_Role::NORMAL : Kiv_User_Role::INACTIVE;
        // The flags are replaced whole, so no case inherits bits from the one before.
        file("mod.txt")->transient_data.lock_flags = k.flags;
        Kiv_File_Menu_State m = state("mod.txt");
        // The cast prints the flags as a number; a u8 would be streamed as a character.
        SCOPED_TRACE(testing::Message() << (int)k.flags << " " << enum_name(k.role));
        EXPECT_EQ(m.show_unlock, k.unlock);
        EXPECT_EQ(m.show_request_lock, k.ask);
        EXPECT_EQ(m.show_lock, k.lock);
        EXPECT_EQ(m.show_give_lock, k.give);
        EXPECT_EQ(m.give_lock_enabled, k.give_enabled);
        EXPECT_EQ(m.show_take_lock, k.take);
        EXPECT_EQ(m.show_remove_locks, k.remove_all);
    }
}

TEST_F(File_Menu, TheShelveWindowsShelfOffersUnshelveOnlyForFilesNotChangedHere) {
    Kiv_Workspace_Changelist *cl = kiv_workspace_create_changelist(c->workspace, false);
    s64 id = cl->id;
    ui()->hovered_ws_cl = cl;  // the row is listed under the window's changelist
    // Changelist 0 keeps plain.txt out of the local changes, so it counts as present in the shelf
    // alone.
    file("plain.txt")->transient_data.ws_cl_id = 0;
    Kiv_File_Menu_State shelf_only = state("plain.txt", id);
    EXPECT_TRUE(shelf_only.show_shelf);
    EXPECT_TRUE(shelf_only.can_unshelve);
    EXPECT_TRUE(shelf_only.in_shelf);
    Kiv_File_Menu_State changed = state("mod.txt", id);  // among the local changes
    EXPECT_TRUE(changed.show_shelf);
    EXPECT_FALSE(changed.can_unshelve);
    EXPECT_TRUE(changed.in_shelf);
    // Cleared so that the UI state keeps no pointer to this test's changelist.
    ui()->hovered_ws_cl = nullptr;
}

// new.txt starts out as MANUAL and mod.txt does not. The click must leave both MANUAL, so an
// action that toggled each file by itself would clear new.txt and fail here.
TEST_F(File_Menu, SetNoCommitAppliesToTheWholeSelection) {
    select({"mod.txt", "new.txt"});
    ui()->hovered_ws_file = file("mod.txt")->id;
    file("new.txt")->fs_data.no_commit = Kiv_No_Commit::MANUAL;  // the hovered file decides the label
    observe_named_items();
    Kiv_Gui_Harness h;
    auto draw = [&] {
        gui_style_update();
        kiv_gui_file_context_menu_render(c, true, 0);
    };
    // The popup is opened in this one frame only. Opening it in draw would bring it back after the
    // click, and the check that the menu closed would fail.
    h.frame([&] {
        ImGui::OpenPopup("ui-file-context-menu");
        draw();
    });
    h.frames(2, draw);
    EXPECT_TRUE(h.shows("Set No Commit"));
    // The entries in their order for a committed, changed file.
    std::vector<std::string> order = {
        "Commit...", "Revert...", "Resolve Conflicts", "Set No Commit", "Move To",  "Lock", "History", "Diff",
        "Copy",      "Ignore",    "Open With",         "Show In Files", "Delete..."};
    // Each search starts behind the previous match, so an entry drawn too early is not found. A
    // missing entry leaves the position as it was, and the rest are still checked.
    size_t at = 0;
    for (const std::string &e : order) {
        size_t found = h.text.find(e, at);
        EXPECT_NE(found, std::string::npos) << e << " in\n" << h.text;
        if (found != std::string::npos) at = found + e.size();
    }
    EXPECT_EQ(h.text.find("Shelf"), std::string::npos);
    EXPECT_EQ(h.text.find("Unlock"), std::string::npos);

    h.click(named_item("Set No Commit"));
    h.frames(3, draw);
    EXPECT_FALSE(h.shows("Set No Commit"));  // the click closed the menu
    for (const char *p : {"mod.txt", "new.txt"}) EXPECT_EQ(file(p)->fs_data.no_commit, Kiv_No_Commit::MANUAL) << p;
}

}  // namespace
