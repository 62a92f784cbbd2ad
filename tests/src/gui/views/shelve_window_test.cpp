// What blocks the shelve and commit window's action, with its reason and red
// message, and the text of a shelve in progress.
#include "gui/views/Kiv_Gui_Shelve_Window_Model.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Ws_Bases.h"

#include "views_fixture.h"

namespace {

using Conn = Kiv_Connection_State;

struct Checks : ::testing::Test {
    Views_Fixture f;
    Kiv_Workspace_Changelist *cl = nullptr;
    void SetUp() override {
        // The bytes differ from the ones given to track(), so the reconcile sees an edit. It has
        // to run after both files are on disk and a.txt is tracked, because the changelist is then
        // found through the id the reconcile left on a.txt.
        f.put("a.txt", "changed");
        f.track("a.txt", "committed");
        f.put("b.txt", "new");
        ASSERT_TRUE(f.reconcile());
        // The pointer is looked up once and kept for the whole test, which holds because these
        // tests neither create nor delete a workspace changelist afterwards.
        cl = kiv_workspace_find_changelist(f.ws, f.file("a.txt")->transient_data.ws_cl_id);
        ASSERT_NE(cl, nullptr);
        ASSERT_EQ(cl->files.size(), 2u);
        f.c->connection->state = Conn::AUTHENTICATED;
    }
};

TEST_F(Checks, BlockingReasonsAsATable) {
    const std::string long_reason =
        "Before you can commit you need to move them to this workspace changelist, unshelve them or remove them from "
        "this shelf.";
    // The defaults describe a shelve that can go ahead: connected, idle, two files selected, no
    // comment. A row names only what differs from that, and designated initializers must follow
    // the order of the fields, so a new field's place decides where rows can name it.
    struct Case {
        const char *name;
        Conn connection = Conn::AUTHENTICATED;
        Kiv_Client_State client = Kiv_Client_State::IDLE;
        bool commit = false;
        // The count is passed to the checks on its own and is not taken from the changelist, so 0
        // here means nothing is ticked although the changelist still has two files.
        s64 selected = 2;
        std::string comment{};
        bool uploading = false, conflict = false, newer = false, shelved = false, switched = false;
        s64 missing = 0;
        bool blocked = false;
        std::string reason{}, message{};
    };
    // Some rows also pin the order of the checks. "nothing chosen" is disconnected too but expects
    // an empty reason, so the missing choice is found before the connection. The keyword replaces
    // a conflict's reason, while missing shelved assets keep that reason and only set the message.
    const Case cases[] = {
        {.name = "ready to shelve"},
        {.name = "ready to commit", .commit = true},
        {.name = "nothing chosen", .connection = Conn::DISCONNECTED, .selected = 0, .blocked = true},
        {.name = "a comment alone is a choice", .selected = 0, .comment = "wip"},
        {.name = "offline", .connection = Conn::DISCONNECTED, .blocked = true, .reason = "Not connected to the Server"},
        {.name = "busy", .client = Kiv_Client_State::GETTING, .blocked = true, .reason = "Client busy..."},
        {.name = "a file not idle", .uploading = true, .blocked = true},
        {.name = "a conflict only blocks a commit", .conflict = true},
        {.name = "a conflict",
         .commit = true,
         .conflict = true,
         .blocked = true,
         .reason = "a.txt has conflicts that need to be resolved before committing"},
        {.name = "a newer version",
         .commit = true,
         .newer = true,
         .blocked = true,
         .reason = "a.txt has a newer version, you need to get latest before committing"},
        // Edited over bytes of another branch's revision (a switch left them).
        {.name = "other bytes only block a commit", .switched = true},
        {.name = "other bytes",
         .commit = true,
         .switched = true,
         .blocked = true,
         .reason = "a.txt was changed over another branch's bytes, you need to get latest before committing"},
        {.name = "the keyword only blocks a commit", .comment = "wip nocommit"},
        {.name = "the keyword wins over the first reason",
         .commit = true,
         .comment = "wip nocommit",
         .conflict = true,
         .blocked = true,
         .reason = "No commit: In comment",
         .message = "No commit: In comment"},
        {.name = "missing shelved assets",
         .commit = true,
         .shelved = true,
         .missing = 2,
         .blocked = true,
         .reason = long_reason,
         .message = "2 shelved assets missing from workspace changelist."},
        {.name = "missing assets keep an earlier reason",
         .commit = true,
         .conflict = true,
         .shelved = true,
         .missing = 1,
         .blocked = true,
         .reason = "a.txt has conflicts that need to be resolved before committing",
         .message = "1 shelved assets missing from workspace changelist."},
        // Until the shelved revision is loaded the missing assets do not count.
        {.name = "missing but not loaded", .commit = true, .missing = 2},
    };
    Kiv_Workspace_File *a = f.file("a.txt");
    Kiv_Asset *asset = kiv_asset_db_get(&f.branch()->asset_db, a->asset_id);
    // This is a copy, not a pointer, because the loop overwrites the stored base. Starting each
    // row from it keeps the revision of a switched row out of the next one.
    const Kiv_Ws_File_Base got = *kiv_ws_base(f.ws, a->asset_id);
    for (const Case &k : cases) {
        // The rows share one client and one file, so each pass writes every input again, also
        // those at their default. A value left out here would leak from one row into the next.
        f.c->connection->state = k.connection;
        f.c->ws.state = k.client;
        cl->comment = k.comment;
        a->state = k.uploading ? Kiv_Workspace_File_State::UPLOADING : Kiv_Workspace_File_State::IDLE;
        // An empty conflict table drops the conflict of the row before; without it "a newer
        // version" would still report the conflict of "a conflict".
        f.ws->conflict_db = Kiv_Conflict_Db{};
        if (k.conflict) kiv_client_add_conflict(&f.c->ws, a, {1, 1}, false);
        Kiv_Ws_File_Base base = got;
        if (k.switched) base.revision = {9, 1};  // a changelist the branch does not hold
        kiv_ws_base_set(f.ws, base);
        // Takes away the revision that a newer row pushed, and the size test keeps the one made by
        // track(). After "a newer version" the list has 2 entries, and the next row brings it back
        // to 1.
        if (asset->revisions.size() > 1) asset->revisions.pop_back();
        // The added revision belongs to changelist 2 while the workspace is at changelist 1, which
        // makes a.txt out of date.
        if (k.newer) asset->revisions.push_back({2, 1, 5, 5, Kiv_Asset_Change_Type::MOD, Kiv_Content_Type::TEXT});
        // The last argument is the keyword looked for in the comment: "wip nocommit" contains it,
        // "wip" does not.
        Kiv_Shelve_Window_Checks c =
            kiv_shelve_window_checks(f.c, *cl, k.commit, k.selected, k.shelved, k.missing, "nocommit");
        EXPECT_EQ(c.blocked, k.blocked) << k.name;
        EXPECT_EQ(c.reason, k.reason) << k.name;
        EXPECT_EQ(c.message, k.message) << k.name;
        // No shelve is listed on the client in this test, so there is none to show, even for the
        // row whose file is uploading.
        EXPECT_EQ(c.progress, nullptr) << k.name;
    }
}

// The shelve of another changelist comes first in the list, so taking the first entry would fail;
// the right one is found by its ws_cl_id.
TEST_F(Checks, AShelveUnderWayBlocksAndShowsItsProgress) {
    Kiv_Changelist_Shelve other, mine;
    other.ws_cl_id = cl->id + 1;
    mine.ws_cl_id = cl->id;
    f.c->shelves_in_progress.push_back(other);
    f.c->shelves_in_progress.push_back(mine);
    cl->state = Kiv_Workspace_Changelist_State::SHELVING;
    Kiv_Shelve_Window_Checks c = kiv_shelve_window_checks(f.c, *cl, false, 2, false, 0, "");
    EXPECT_TRUE(c.blocked);
    EXPECT_EQ(c.reason, "");
    // This one is an ASSERT because the next line reads through the pointer.
    ASSERT_NE(c.progress, nullptr);
    EXPECT_EQ(c.progress->ws_cl_id, cl->id);

    // The commit request itself: blocked without a reason or a shelve to show.
    f.c->shelves_in_progress.clear();
    cl->state = Kiv_Workspace_Changelist_State::COMMITTING;
    c = kiv_shelve_window_checks(f.c, *cl, true, 2, false, 0, "");
    EXPECT_TRUE(c.blocked);
    EXPECT_EQ(c.reason, "");
    EXPECT_EQ(c.progress, nullptr);
    // The fixture destroys the client after this, with the changelist no longer marked as
    // committing.
    cl->state = Kiv_Workspace_Changelist_State::NONE;
    f.c->shelves_in_progress.clear();
}

TEST(Shelve_Progress, TextOfEachStep) {
    using State = Kiv_Changelist_Shelve_State;
    // One record serves all the steps and only its state changes between rows, so each text shows
    // which of the counters that step reads.
    Kiv_Changelist_Shelve s;
    // The text is asked for at 103.2, which is 3.2 seconds after the start and is shown as "(3s)".
    s.start_time = 100;
    // One acknowledged file out of 4 gives 25.00%, and so do 1024 of 4096 bytes, which the upload
    // step also prints as 1.00 KB / 4.00 KB.
    s.ws_files.resize(4);
    s.index_ack = 1;
    s.num_reverts = 0;
    s.bytes_ack = 1024;
    s.bytes_size = 4096;
    struct Case {
        State state;
        std::string text;
    };
    // END_SHELVING expects an empty text without even the elapsed seconds.
    const Case cases[] = {
        {State::BEGIN_SHELVING, "Requesting Permission... (3s)"},
        {State::REQUESTING_ASSET_IDS, "Requesting Asset Ids... 25.00% (3s)"},
        // No reverts asked for: no division by zero.
        {State::SENDING_REVERTS, "Requesting Reverts... 0.00% (3s)"},
        {State::SHELVING, "Preparing Upload... 25.00% (3s)"},
        {State::UPLOADING, "Uploading 25.00% (1.00 KB / 4.00 KB) (3s)"},
        {State::END_SHELVING, ""},
    };
    for (const Case &k : cases) {
        s.state = k.state;
        EXPECT_EQ(kiv_shelve_progress_tprint(s, 103.2), k.text);
    }
}

}  // namespace
