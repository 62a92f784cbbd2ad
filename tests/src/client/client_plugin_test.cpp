// The client's side of the editor link, with an editor's end in the same
// process: the file records an editor sees, answers that wait for the work
// they started, lock notifications forwarded under the number the editor
// dismisses, and the temporary folders an editor may choose.
#include <cstring>
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Plugin.h"
#include "plugin/Kiv_Plugin.h"
#include "plugin/Kiv_Plugin_Serialize.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "util/Kiv_File_System.h"

#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

namespace {

constexpr u32 USER_A = 2;

// What the editor's callbacks have received so far, oldest first. The lists inside a response are
// valid only during the callback, so they are put into words there, and only the plain fields of
// responses may be read later.
struct Seen {
    Array<Kiv_Plugin_Response> responses;  // their lists are gone after the callback
    Array<std::string> answers;            // what the lists held, in words
    Array<std::string> notifications;      // "TYPE id path by"
};

// Must run inside the callback, while the lists exist. Two paths, the first with two revisions and
// the second with none, read "ok [ADD MOD] []".
std::string answer_text(const Kiv_Plugin_Response &r) {
    std::string out = r.error ? "error" : "ok";
    if (r.type == Kiv_Plugin_Request_Type::FILE_HISTORY) {
        for (s64 i = 0; i < r.content.file_history.histories.count; i++) {
            Kiv_Plugin_File_History h = r.content.file_history.histories.data[i];
            out += " [";
            for (s64 k = 0; k < h.revisions.count; k++) {
                Kiv_Plugin_File_Revision rev;
                // Copied out by bytes, so it does not matter how the entry is aligned within the
                // message.
                std::memcpy((void *)&rev, (const u8 *)h.revisions.data + k * (s64)sizeof rev, sizeof rev);
                out += sprint("%0%", k ? " " : "", enum_name(rev.status));
            }
            out += "]";
        }
    }
    // The default changelist 5 reads "ok 5 default"; any other leaves the space after its number.
    if (r.type == Kiv_Plugin_Request_Type::WS_CL_CREATE)
        out += sprint(" % %", r.content.ws_cl_create.ws_cl_id, r.content.ws_cl_create.is_default ? "default" : "");
    return out;
}
// Global because the callbacks capture nothing and so have no other way to the test. It outlives
// each test, which is why SetUp empties it.
Seen seen;

// A client on project 1, branch 1 with its file tree built, its link open,
// and an editor's end connected to it.
struct Client_Plugin : ::testing::Test {
    std::string folder = make_test_folder();
    Kiv_Client *c = nullptr;
    Kiv_Plugin editor;
    File_Watcher no_watcher;

    void SetUp() override {
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        Array<Kiv_Admin_Action> setup = {project_add_action(1, "game"), branch_add_action(1, 1, "main"),
                                         branch_add_action(1, 2, "dev")};
        kiv_client_process_admin_actions(c, setup);
        kiv_workspace_set_place(c->workspace, 1, 1);
        c->workspace->current_cl_id = 1;
        ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv/1/1/"));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/art/"));
        branch()->load_state = Kiv_Branch_Load_State::LOADED;  // as its first use would have left it
        c->connection->user_id = USER_A;
        c->ws.user_id = USER_A;
        c->ws.root_file_watcher = &no_watcher;
        c->request_queue.requests.clear();
        // Clears what the previous test left, before the new editor can receive anything.
        seen = {};
        kiv_client_open_plugin_link(c);
        editor.is_c_interface = true;
        // Both callbacks are set before the editor's end is started, so the first message already
        // finds them.
        editor.c_response_callback = [](Kiv_Plugin_Response *r) {
            seen.responses.push_back(*r);
            seen.answers.push_back(answer_text(*r));
        };
        // A lock request is written with its number, path and requester; other types give only
        // their name, which is all the connection check below compares.
        editor.c_notification_callback = [](Kiv_Plugin_Notification *n) {
            std::string text(enum_name(n->type));
            if (n->type == Kiv_Plugin_Notification_Type::LOCK_REQUEST)
                text += sprint(" % % %", n->id, kiv_plugin_view(n->lock_request.relative_path),
                               kiv_plugin_view(n->lock_request.requester));
            seen.notifications.push_back(text);
        };
        // The workspace path is what brings the two ends together: the editor is given the same
        // one the client was opened on.
        kiv_plugin_init(&editor, c->workspace->path);
        // The client's end connects back when the editor's first message comes.
        EXPECT_FALSE(kiv_client_plugin_is_connected(c));
        // Any message will do to make the client connect back. A dismissal with a zeroed number is
        // used because no notification is kept yet, so it changes nothing.
        Kiv_Plugin_Notification hello = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
        hello.type = Kiv_Plugin_Notification_Type::DISMISS;
        kiv_plugin_send(&editor, kiv_plugin_serialize(hello));
        pump();
        ASSERT_TRUE(kiv_client_plugin_is_connected(c));
        ASSERT_EQ(seen.notifications, Array<std::string>{"WORKSPACE_INFO"});
        seen = {};  // the workspace information of the connection
    }
    // The editor's end goes first, then the client, and the temporary storage last, when neither
    // end can still use it. The watcher is a member of the fixture, so the client must let go of
    // it before it is destroyed.
    void TearDown() override {
        kiv_plugin_deinit(&editor);
        c->ws.root_file_watcher = nullptr;
        kiv_client_destroy(c, false);
        reset_temporary_storage();
    }
    Kiv_Project *project() { return kiv_client_get_project(c, 1); }
    Kiv_Branch *branch() { return kiv_client_get_branch(c).branch; }
    // Both ends live on this thread and move only when updated, so they take turns. The number of
    // turns is fixed instead of waiting for a message, so a test that expects none ends as well.
    void pump() {
        for (int i = 0; i < 6; i++) {
            (void)kiv_plugin_update(c->plugin);
            (void)kiv_plugin_update(&editor);
        }
    }
};

TEST_F(Client_Plugin, FileRecordsTellTheEditorWhatThePathIs) {
    u32 kept = track_path(project(), branch(), c->workspace, "art/kept.png");
    u32 gone = track_path(project(), branch(), c->workspace, "art/gone.png");
    // The empty content counts as unchanged, which gives this file the status NONE. gone.png is
    // tracked but never written, so the reconcile sees it as deleted.
    write_file(folder + "ws/art/kept.png", "");
    write_file(folder + "ws/fresh.txt", "new");
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
    ASSERT_TRUE(finish_reconcile(&c->ws));
    // Makes sure gone.png really is a known asset; otherwise its DEL below would say nothing about
    // tracked files.
    ASSERT_NE(gone, 0u);
    struct Case {
        const char *path;
        Kiv_Plugin_File_Status status;
        u32 asset_id;
        u32 head_cl_id;
        // False where only the status is checked and the two ids are left open.
        bool ids_known = true;
    };
    const Case cases[] = {
        {"art/kept.png", Kiv_Plugin_File_Status::NONE, kept, 1},
        {"ART/Kept.PNG", Kiv_Plugin_File_Status::NONE, kept, 1},     // the path table ignores case
        {"art/gone.png", Kiv_Plugin_File_Status::DEL, 0, 0, false},  // known to the project, not on disk
        {"fresh.txt", Kiv_Plugin_File_Status::ADD, 0, 0},
        {"never/was.txt", Kiv_Plugin_File_Status::NONE, 0, 0},
        {".kiv/workspace.cfg", Kiv_Plugin_File_Status::IGNORED, 0, 0},
    };
    for (const Case &k : cases) {
        Kiv_Plugin_File f = kiv_client_plugin_file(c, k.path);
        EXPECT_EQ(f.status, k.status) << k.path;
        if (!k.ids_known) continue;
        EXPECT_EQ(f.asset_id, k.asset_id) << k.path;
        EXPECT_EQ(f.head_cl_id, k.head_cl_id) << k.path;
    }
}

TEST_F(Client_Plugin, AnAnswerWaitsForTheServerToAnswerFirst) {
    Kiv_Plugin_String paths[] = {kiv_plugin_string("a.txt"), kiv_plugin_string("b.txt")};
    Kiv_Plugin_Request request = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    request.id = 41;
    request.type = Kiv_Plugin_Request_Type::FILE_STATE;
    request.content.file_state.relative_paths = {2, paths};
    // The request goes through the message form and back, as if it had come from an editor. This
    // gives the queue a request with lists of its own, which it can free, instead of one pointing
    // at the arrays on this stack.
    Kiv_Plugin_Data block = kiv_plugin_serialize(request);
    kiv_client_queue_plugin_request(c, kiv_plugin_deserialize_request(&block));
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    // A reference into the queue's array, good only as long as nothing is added to the queue or
    // removed from it.
    Kiv_Queued_Request &q = c->request_queue.requests[0];
    EXPECT_EQ(q.type, Kiv_Queued_Request_Type::PLUGIN_REQUEST);

    // Something is still awaited from the server: no answer yet.
    Kiv_Command_Request awaited;
    awaited.id = 1;
    awaited.type = Kiv_Command_Type::LOCK_ASSETS;
    ASSERT_NE(push(&c->connection->requests, std::move(awaited)), nullptr);
    // False means not yet: the entry stays queued and nothing is put in the outgoing list. The
    // same call returns true once the awaited request has been popped.
    EXPECT_FALSE(kiv_queued_plugin_request_proc(c, &q));
    EXPECT_TRUE(c->plugin->outgoing.empty());
    kiv_command_reset(front(&c->connection->requests));
    pop(&c->connection->requests);

    EXPECT_TRUE(kiv_queued_plugin_request_proc(c, &q));
    pump();
    ASSERT_EQ(seen.responses.size(), 1u);
    // The editor matches answers to requests by this number, so it must come back unchanged.
    EXPECT_EQ(seen.responses[0].request_id, 41u);
    EXPECT_EQ(seen.responses[0].type, Kiv_Plugin_Request_Type::FILE_STATE);
    EXPECT_FALSE(seen.responses[0].error);
    kiv_queued_request_reset(&q);  // frees the request with its lists
    // The entry stays in the queue until the client is destroyed, so its pointer must not be left
    // on the freed request.
    EXPECT_EQ(q.data.plugin.request, nullptr);
}

TEST_F(Client_Plugin, LockNotificationsReachTheEditorUnderTheNumberItDismisses) {
    u32 asset = track_path(project(), branch(), c->workspace, "art/hero.png");
    // Its name is read from the committed changelist 1.
    Kiv_Changelist_Entry entry{};
    entry.cl_id = 1;
    entry.branch_id = 1;
    entry.edit_time = {1, 0};
    ASSERT_TRUE(kiv_project_add_cl_entry(project(), entry));
    Kiv_Changelist committed;
    committed.id = 1;
    committed.branch_id = 1;
    committed.state = Kiv_Changelist_State::COMMITTED;
    committed.num_revisions = 1;
    committed.committed_revision.revision = 1;
    // Put among the loaded changelists by hand, so that the lookup of the asset's name finds it
    // without a server.
    project()->cl_db.cls_loaded.try_emplace(1, committed);
    c->options.keeps_notifications = true;
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::LOCK_REQUEST;
    // The second number is the branch. The workspace is on branch 1, so this one is forwarded and
    // the one for branch 2 below is not.
    n.data.lock_request = {1, 1, asset, 0};
    kiv_client_push_actionable_notification(c, n);
    n.data.lock_request = {1, 2, asset, 0};  // another branch: kept, not forwarded
    kiv_client_push_actionable_notification(c, n);
    c->options.keeps_notifications = false;
    pump();
    ASSERT_EQ(seen.notifications.size(), 1u);
    // Only the start is compared, so whatever name is given for the requester is left open.
    EXPECT_TRUE(seen.notifications[0].starts_with("LOCK_REQUEST 1 art/hero.png ")) << seen.notifications[0];
    // Both are kept and numbered 1 and 2, though only the first reached the editor.
    ASSERT_EQ(c->new_actionable_notifications.size(), 2u);

    Kiv_Plugin_Notification dismiss = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
    dismiss.type = Kiv_Plugin_Notification_Type::DISMISS;
    // The editor sends back the number it was shown, which is the client's own id for the
    // notification. So number 1 goes and number 2 stays.
    dismiss.dismiss.notification_id = 1;
    kiv_plugin_send(&editor, kiv_plugin_serialize(dismiss));
    pump();
    ASSERT_EQ(c->new_actionable_notifications.size(), 1u);
    EXPECT_EQ(c->new_actionable_notifications[0].id, 2u);
}

TEST_F(Client_Plugin, AnswersFollowTheWorkspace) {
    u32 asset = track_path(project(), branch(), c->workspace, "art/hero.png");
    // Added, changed, deleted and added again; its changelists are not held here.
    auto &revisions = kiv_asset_db_get(&branch()->asset_db, asset)->revisions;
    // track_path has already made the first ADD, so these three make a history of four. The
    // deletion in changelist 3 does not end it: the answer lists all four in stored order.
    for (auto [cl, type] : {std::pair{2u, Kiv_Asset_Change_Type::MOD},
                            {3u, Kiv_Asset_Change_Type::DEL},
                            {4u, Kiv_Asset_Change_Type::ADD}})
        revisions.push_back({cl, 1, 0, 0, type, Kiv_Content_Type::TEXT});
    write_file(folder + "ws/art/hero.png", "changed");
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
    ASSERT_TRUE(finish_reconcile(&c->ws));
    Kiv_Plugin_String paths[] = {kiv_plugin_string("art/hero.png"), kiv_plugin_string("none.txt")};
    // Sends one request straight to the handler, past the queue, and returns the answer in words.
    // The request is on this stack and is never handed to the queue, so nothing tries to free it.
    auto ask = [&](Kiv_Plugin_Request_Type type, auto fill) {
        Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
        r.id = 100;
        r.type = type;
        fill(r.content);
        Kiv_Queued_Plugin_Request queued;
        queued.request = &r;
        queued.session = c->plugin->session;
        // Marked as already set off, so the handler reports how the work ended; for CL_GET that
        // means comparing where the workspace stands with the changelist asked for.
        queued.started = true;
        EXPECT_TRUE(kiv_client_handle_plugin_request(c, queued, false));
        pump();
        return seen.answers.empty() ? std::string("none") : seen.answers.back();
    };
    using T = Kiv_Plugin_Request_Type;
    // none.txt is unknown, yet it keeps its place with an empty history, so the answer's lists
    // line up with the paths asked for.
    EXPECT_EQ(ask(T::FILE_HISTORY,
                  [&](auto &k) {
                      k.file_history.relative_paths = {2, paths};
                  }),
              "ok [ADD MOD DEL ADD] []");
    std::string created = ask(T::WS_CL_CREATE, [&](auto &k) {
        k.ws_cl_create.comment = kiv_plugin_string("from the editor");
        k.ws_cl_create.relative_paths = {2, paths};
    });
    // Read after the creation, because the answer is expected to name the default changelist.
    s64 id = c->workspace->default_ws_cl_id;
    EXPECT_EQ(created, sprint("ok % default", id));
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(c->workspace, id);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->comment, "from the editor");
    EXPECT_EQ(cl->files.size(), 1u);  // none.txt has no file
    // The default changelist is not deleted on request, and the refusal must leave it in place, as
    // the next line checks.
    EXPECT_EQ(ask(T::WS_CL_DELETE, [&](auto &k) { k.ws_cl_delete.ws_cl_id = id; }), "error");
    EXPECT_NE(kiv_workspace_find_changelist(c->workspace, id), nullptr);
    // No changelist has the number id + 7, so there is nothing to edit.
    EXPECT_EQ(ask(T::WS_CL_EDIT, [&](auto &k) { k.ws_cl_edit.ws_cl_id = id + 7; }), "error");
    EXPECT_EQ(ask(T::WS_CL_COMMIT, [&](auto &k) { k.ws_cl_commit.ws_cl_id = id; }), "error");  // still holds its file
    // The branch's head is 1 and so is the workspace: a get of the head went through, one of 4 did not.
    branch()->info.head_cl_id = 1;
    // Changelist 0 asks for the branch's head, here 1, which is where the workspace stands; 4 is
    // not.
    EXPECT_EQ(ask(T::CL_GET, [&](auto &k) { k.cl_get.cl_id = 0; }), "ok");
    EXPECT_EQ(ask(T::CL_GET, [&](auto &k) { k.cl_get.cl_id = 4; }), "error");
    // Place 0, 0 is no project and no branch. The history is then answered without any lists, not
    // even empty ones, while a get is an error.
    kiv_workspace_set_place(c->workspace, 0, 0);
    EXPECT_EQ(ask(T::FILE_HISTORY, [&](auto &k) { k.file_history.relative_paths = {2, paths}; }), "ok");
    EXPECT_EQ(ask(T::CL_GET, [&](auto &k) { k.cl_get.cl_id = 0; }), "error");  // no branch
}

// Work that cannot be done is answered as not done, and leaves nothing: no
// changelist for a commit of paths that name no changed file, no resolve
// without a conflict, no lock asked for or given that nobody can take; a path
// over the bound is answered at once and never queued.
TEST_F(Client_Plugin, RequestsWhoseWorkCannotBeDoneAnswerSoAndLeaveNothing) {
    track_path(project(), branch(), c->workspace, "art/kept.png");
    write_file(folder + "ws/art/kept.png", "");
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
    ASSERT_TRUE(finish_reconcile(&c->ws));
    // Taken before the cases run. Each must leave the same number, which shows that a failed
    // commit did not leave its changelist behind.
    const size_t changelists = c->workspace->ws_changelists.size();
    // One byte over the bound, the shortest path that must be refused.
    std::string long_path(KIV_MAX_RELATIVE_PATH_BYTES + 1, 'a');
    using T = Kiv_Plugin_Request_Type;
    struct Case {
        T type;
        std::vector<std::string> paths;
        bool queued;
    } cases[] = {
        {T::FILE_COMMIT, {"missing.txt"}, true},   {T::FILE_COMMIT, {"../outside/x", "/etc/passwd"}, true},
        {T::FILE_COMMIT, {"art/kept.png"}, true},                                          // unchanged
        {T::FILE_RESOLVE, {"art/kept.png"}, true},                                         // no conflict
        {T::FILE_RESOLVE, {"missing.txt"}, true},  {T::LOCK_ASK, {"art/kept.png"}, true},  // nobody holds it
        {T::LOCK_GIVE, {"missing.txt"}, true},     {T::FILE_STATE, {long_path}, false},    // refused where it is read
        {T::LOCK_ASK, {long_path}, false},
    };
    u64 id = 50;
    for (const Case &k : cases) {
        // Names the case in a failure message. The path is cut to 20 characters, so the overlong
        // one does not fill the output.
        SCOPED_TRACE(sprint("% %", enum_name(k.type), k.paths[0].substr(0, 20)));
        Array<Kiv_Plugin_String> paths;
        for (const std::string &p : k.paths) paths.push_back(kiv_plugin_string(p));
        Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
        // A new number for each case, from 51 on, so the last answer cannot be one left over from
        // the case before.
        r.id = ++id;
        r.type = k.type;
        Kiv_Plugin_Array<Kiv_Plugin_String> list = {(s64)paths.size(), paths.data()};
        if (k.type == T::FILE_COMMIT) {
            r.content.file_commit.comment = kiv_plugin_string("nothing");
            r.content.file_commit.relative_paths = list;
        } else if (k.type == T::LOCK_ASK) {
            r.content.lock_ask.relative_path = paths[0];
        } else if (k.type == T::LOCK_GIVE) {
            r.content.lock_give.relative_path = paths[0];
            r.content.lock_give.user = kiv_plugin_string("nobody");
            r.content.lock_give.give = true;
        } else {
            r.content.file_state.relative_paths = list;
        }
        Kiv_Plugin_Data block = kiv_plugin_serialize(r);
        kiv_client_queue_plugin_request(c, kiv_plugin_deserialize_request(&block));
        // Tells the two ways apart: a path over the bound has been answered by now and left no
        // entry, while the others wait here as one entry.
        EXPECT_EQ(c->request_queue.requests.size(), k.queued ? 1u : 0u);
        // Runs once for a queued case and not at all for a refused one. Nothing is awaited from a
        // server, so the work must finish on the first call. The entry is reset, which frees its
        // request, before it is erased; q is not valid after that.
        while (!c->request_queue.requests.empty()) {
            Kiv_Queued_Request &q = c->request_queue.requests.front();
            ASSERT_TRUE(kiv_queued_plugin_request_proc(c, &q));
            kiv_queued_request_reset(&q);
            c->request_queue.requests.erase(c->request_queue.requests.begin());
        }
        pump();
        ASSERT_FALSE(seen.responses.empty());
        EXPECT_EQ(seen.responses.back().request_id, id);
        EXPECT_TRUE(seen.responses.back().error);
        EXPECT_EQ(c->workspace->ws_changelists.size(), changelists);
        reset_temporary_storage();
    }
}

// A refusal by the server, or by the client on the work's way, marks the
// queued operation the work was set off for, and only that one.
TEST_F(Client_Plugin, ARefusalMarksTheOperationWhoseWorkItWas) {
    Kiv_Queued_Request *a = kiv_queued_request_create(c, Kiv_Queued_Request_Type::PLUGIN_REQUEST, 0, 0);
    // The id is copied before the next entry is created, because adding to the queue may move its
    // entries and leave the pointer a dangling.
    const u64 first = a->id;
    Kiv_Queued_Request *b = kiv_queued_request_create(c, Kiv_Queued_Request_Type::PLUGIN_REQUEST, 0, 0);
    const u64 second = b->id;
    // Stands in for the second operation being at work. A failure is charged to whichever entry
    // this number names, and 0 means that none is running.
    c->request_queue.current_request_id = second;
    kiv_client_queue_note_failure(c);
    c->request_queue.current_request_id = 0;
    kiv_client_queue_mark_current_failed(c);  // nothing runs: nothing is marked
    // Checks both entries at once: the second must be marked and the first must not.
    for (const Kiv_Queued_Request &q : c->request_queue.requests) EXPECT_EQ(q.failed, q.id == second) << q.id;
    // If both had the same id, the loop above could not tell them apart and would prove nothing.
    EXPECT_NE(first, second);
    // These entries were never given a plugin request, so they are dropped here and not left for
    // the client to work on.
    c->request_queue.requests.clear();
}

// Needs no client, since the check takes only two strings. None of these folders is created, so
// the answer does not depend on what is on disk.
TEST(Client_Plugin_Temp_Path, OnlyFoldersInsideTheWorkspaceAreTaken) {
    struct Case {
        const char *folder;
        bool allowed;
    };
    // The workspace path ends in a slash, which keeps /wsx/tmp/ from passing as inside /ws/. The
    // parts of a path are judged as written: /ws/a/./b/ is refused although it would lead to a
    // place inside.
    const Case cases[] = {
        {"", true},
        {"/ws/editor_tmp/", true},
        {"/ws/.kiv/1/1/temp/", true},
        {"/ws/", false},            // the workspace itself
        {"/ws/editor_tmp", false},  // not a folder path
        {"/ws/../home/", false},
        {"/ws/a/./b/", false},
        {"/ws/a//b/", false},
        {"/wsx/tmp/", false},  // beside it, not inside
        {"/tmp/", false},
        {"relative/", false},
        {"/ws/a\nb/", false},
    };
    for (const Case &k : cases) EXPECT_EQ(kiv_plugin_temp_path_is_allowed("/ws/", k.folder), k.allowed) << k.folder;
}

}  // namespace
