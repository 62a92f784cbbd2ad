// Workspace changelists as text: the block `changes` prints for a
// changelist, the file line with its mark columns, and the short texts.
#include "repo/Kiv_Changelist_Db.h"
#include "workspace/Kiv_Ws_Cl_Text.h"

#include "ws_fixture.h"

namespace {

namespace Lock = Kiv_Workspace_File_Lock_Flags;

// Five files at the root of a workspace, b.txt tracked, and changelist 12
// of the project with three revisions.
struct Text_Fixture : Ws_Fixture {
    Array<Flat_Array_Locator> ids;
    Text_Fixture() {
        // Tracked with the content "old", then put on disk with other content, so the reconcile
        // leaves b.txt modified. That is where its "[*]" in the expected blocks comes from.
        track_file("b.txt", "old");
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) put(name, name);
        EXPECT_TRUE(reconcile_full());
        // Nodes exist only after the reconcile, so the locators are taken here. ids follows the
        // order of the names: ids[0] is a.txt and ids[3] is d.txt.
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) ids.push_back(node(name)->id);
        project()->cl_db.cl_entries.resize(12);
        Kiv_Changelist cl;
        cl.id = 12;
        cl.state = Kiv_Changelist_State::SHELVED;
        // The revision count decides what is outdated: shelf {12, 2} is behind 3 and gets the
        // mark, {12, 3} is not.
        cl.num_revisions = 3;
        kiv_project_add_cl(project(), std::move(cl));
    }
};

TEST(Ws_Cl_Text, ChangelistBlocks) {
    Text_Fixture f;
    Flat_Array_Locator stale = f.ids[2];
    // The same slot with another generation no longer names c.txt, so the locator resolves to no
    // file.
    stale.generation += 1;
    const struct {
        s32 id;
        Kiv_Shelf_Id shelf;
        // Leading newlines are skipped when the title is picked, and a comment of newlines alone
        // falls back to "<Changes 4>", or plain "<Changes>" for id 1. A newline after the title is
        // enough for "(+)", even with no text behind it.
        const char *comment;
        Array<Flat_Array_Locator> files;
        // -1 sets no limit, and 0 leaves out the files and the "+N" line as well. With 2 of five
        // files the rest shows as "+3". A stale locator prints nothing but uses up a place: a.txt
        // and the stale one fill the limit of 2, so d.txt is left as "+1".
        s64 max_files;
        const char *text;
    } cases[] = {
        {1, {}, "", {}, -1, "1: <Changes>\n   (empty)\n"},
        {4, {}, "\n\n", {}, -1, "4: <Changes 4>\n   (empty)\n"},
        {4, {}, "\n\nsecond try\n", {}, -1, "4: second try(+)\n   (empty)\n"},
        {2, {12, 2}, "Fix shaders\nand the fog", {}, -1, "2: [cl:12#2] (outdated) Fix shaders(+)\n   (empty)\n"},
        {2, {12, 3}, "Fix shaders", {}, -1, "2: [cl:12#3] Fix shaders\n   (empty)\n"},
        {2, {40, 1}, "Not here", {}, -1, "2: [cl:40#1] Not here\n   (empty)\n"},  // unknown to the project
        {3, {}, "all", f.ids, -1, "3: all\n    a.txt\n   [*] b.txt\n    c.txt\n    d.txt\n    e.txt\n"},
        {3, {}, "two", f.ids, 2, "3: two\n    a.txt\n   [*] b.txt\n   +3\n"},
        {3, {}, "none", f.ids, 0, "3: none\n"},
        {3, {}, "stale", {f.ids[0], stale, f.ids[3]}, 2, "3: stale\n    a.txt\n   +1\n"},
    };
    // Statuses are not what is under test here: all but b.txt show none.
    for (Flat_Array_Locator id : f.ids)
        if (Kiv_Workspace_File *file = kiv_ws_file_get(&f.workspace, id); file->asset_id == 0)
            file->transient_data.status = Kiv_Workspace_File_Status::NONE;
    for (const auto &c : cases) {
        Kiv_Workspace_Changelist cl;
        cl.id = c.id;
        cl.shelf_id = c.shelf;
        cl.comment = c.comment;
        cl.files = c.files;
        std::string text;
        // The client gives access to the project, whose changelist 12 the shelf's revision is
        // compared with.
        kiv_ws_cl_print(&f.client, cl, &text, c.max_files);
        EXPECT_EQ(text, c.text) << c.comment;
    }
}

TEST(Ws_Cl_Text, FileLineMarks) {
    Text_Fixture f;
    Kiv_Workspace_File *b = f.node("b.txt");
    u32 asset = b->asset_id;
    using Status = Kiv_Workspace_File_Status;
    const struct {
        Status status;
        // The owner flag gives "[lo]", a local lock without it "[lq]", with or without a remote
        // lock, and a remote lock alone "[lr]".
        u8 lock_flags;
        Kiv_Conflict_State conflict;
        // Marks stand in the order status, lock, conflict, and one that is not set takes no room.
        // A line without marks starts with four spaces; otherwise three spaces come before the
        // marks and one after them.
        const char *line;
    } cases[] = {
        {Status::NONE, 0, Kiv_Conflict_State::NONE, "    b.txt\n"},
        {Status::ADD, Lock::LOCK_LOCAL | Lock::LOCK_OWNER, Kiv_Conflict_State::RESOLVED_THEIRS,
         "   [+][lo][!t] b.txt\n"},
        {Status::MOD, Lock::LOCK_LOCAL, Kiv_Conflict_State::NEEDS_RESOLVING, "   [*][lq][!?] b.txt\n"},
        {Status::DEL, Lock::LOCK_REMOTE, Kiv_Conflict_State::RESOLVED_OURS, "   [-][lr][!o] b.txt\n"},
        {Status::NONE, Lock::LOCK_LOCAL | Lock::LOCK_REMOTE, Kiv_Conflict_State::RESOLVED_MANUAL,
         "   [lq][!m] b.txt\n"},
    };
    for (const auto &c : cases) {
        b->transient_data.status = c.status;
        b->transient_data.lock_flags = c.lock_flags;
        // Conflicts are keyed by asset id, so each row overwrites the conflict of the row before,
        // as the two lines above do with status and lock flags.
        f.workspace.conflict_db.conflicts[asset] = Kiv_Conflict{asset, {}, {}, c.conflict};
        std::string text;
        kiv_print_ws_file_to_builder(&text, &f.workspace, b);
        EXPECT_EQ(text, c.line);
    }
}

TEST(Ws_Cl_Text, OneLineCommentsAndShortTexts) {
    Kiv_Workspace_Changelist cl;
    cl.id = 7;
    cl.shelf_id = {12, 2};
    cl.comment = "\nFirst\nSecond";
    Kiv_Ws_Cl_Comment_Line line = kiv_ws_cl_get_comment_one_line_talloc(cl, true);
    // The leading newline is skipped, and the shelf is named without "(outdated)" although
    // revision 2 is behind: this call is given no project to compare with.
    EXPECT_EQ(line.text, "[cl:12#2] First");
    EXPECT_TRUE(line.continued);
    cl.comment = "Only\n";
    // A trailing newline alone counts as a continuation.
    EXPECT_TRUE(kiv_ws_cl_get_comment_one_line_talloc(cl, false).continued);
    cl.comment = "\n";
    line = kiv_ws_cl_get_comment_one_line_talloc(cl, true);
    EXPECT_EQ(line.text, "[cl:12#2] <Changes 7>");
    // The fallback title is not a cut comment, so the newline that was skipped does not count as
    // more text.
    EXPECT_FALSE(line.continued);

    const struct {
        // The values combine as bits: 6 has no name of its own and gives both reasons, joined with
        // "and".
        Kiv_No_Commit value;
        const char *comment, *file;
    } no_commits[] = {
        {Kiv_No_Commit::NONE, "", ""},
        {Kiv_No_Commit::MANUAL, "No commit: Explicit", "No commit: Explicit"},
        {Kiv_No_Commit::IN_FILE, "No commit: In comment", "No commit: In file"},
        {(Kiv_No_Commit)6, "No commit: In comment and explicit", "No commit: In file and explicit"},
    };
    for (const auto &c : no_commits) {
        EXPECT_EQ(kiv_no_commit_text(c.value, true), c.comment);
        EXPECT_EQ(kiv_no_commit_text(c.value, false), c.file);
    }
    // The owner flag wins over a remote lock too.
    EXPECT_EQ(kiv_lock_flags_text(Lock::LOCK_REMOTE | Lock::LOCK_OWNER), "[lo]");
    EXPECT_EQ(kiv_lock_flags_text(0), "");
}

}  // namespace
