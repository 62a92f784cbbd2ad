// What the lock requests send for a workspace's files: which files pass each
// type's test, who may force, how long lists are split, and when asking a
// lock's holder goes out at all, first kept by the client, then between two
// users of a kiv server on loopback.
#include <functional>
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "repo/Kiv_Lock_Db.h"
#include "src/server/server_world.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

namespace {

namespace Lock = Kiv_Workspace_File_Lock_Flags;
using Type = Kiv_Lock_Request_Type;
using Role = Kiv_User_Role;

// SetUp gives the users ids by their place in its list, counting from 1, so these numbers must
// follow that order: "me" gets 1, "other" 2, "boss" 3 and "robot" 4.
constexpr u32 ME = 1, OTHER = 2, MANAGER = 3, BOT_ROLE = 4;

// A client on project 1, branch 1 with a reconciled file tree and no server answering. What it
// wants to send stays in c->requests, where sent() reads it, so the locks change only when a test
// calls hold().
struct Lock_Requests : ::testing::Test {
    std::string folder;
    Kiv_Client *c = nullptr;

    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        ASSERT_NE(c, nullptr);
        // The project and its branch come first: placing the workspace on 1, 1 and the helpers
        // project() and branch() rely on them.
        Array<Kiv_Admin_Action> setup = {project_add_action(), branch_add_action()};
        kiv_client_process_admin_actions(c, setup);
        kiv_workspace_set_place(c->workspace, 1, 1);
        c->workspace->current_cl_id = 1;
        ASSERT_TRUE(make_directory_recursive(folder + "ws/.kiv/1/1/"));
        const std::pair<const char *, Role> users[] = {
            {"me", Role::NORMAL}, {"other", Role::NORMAL}, {"boss", Role::MANAGER}, {"robot", Role::BOT}};
        for (auto [name, role] : users) {
            Kiv_User u;
            // The id is the place in the list plus one: with no user yet the first gets 1, with
            // three the fourth gets 4.
            u.data = {(u32)c->user_db.users.size() + 1, role, std::string(name) + "@example.com", name, 0};
            ASSERT_NE(kiv_user_db_add(&c->user_db, std::move(u)), nullptr);
        }
        // The bot has its own slot beside the user list, so the loop above does not cover it. The
        // case that acts as KIV_BOT_USER_ID needs its role set here.
        c->user_db.bot.data.id = KIV_BOT_USER_ID;
        c->user_db.bot.data.role = Role::BOT;
        c->user_db.bot.data.username = "bot";
        act_as(ME);
        for (const char *path : {"a.bin", "b.bin", "c.bin", "dir/"})
            track_path(project(), branch(), c->workspace, path);
        // new.bin is written but was not tracked above, so the reconcile finds a file the branch
        // does not know. The tests use it as the file no lock can be requested for.
        for (const char *path : {"a.bin", "b.bin", "c.bin", "new.bin"}) write_file(folder + "ws/" + path, path);
        ASSERT_TRUE(make_directory_recursive(folder + "ws/dir/"));
        c->ws.root_file_watcher = &no_watcher;
        kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Type::FULL, false, nullptr);
        // The result is kept and checked only after the watcher is detached, because a failing
        // ASSERT_TRUE returns from SetUp at once and would leave the pointer set.
        bool reconciled = finish_reconcile(&c->ws);
        c->ws.root_file_watcher = nullptr;
        ASSERT_TRUE(reconciled);
        // Drops whatever the setup queued, so that a test can expect exactly one entry after one
        // queued lock request.
        c->request_queue.requests.clear();
    }
    void TearDown() override {
        c->ws.root_file_watcher = nullptr;
        kiv_client_destroy(c, false);
    }
    File_Watcher no_watcher;  // stands for a watcher, so that the reconcile is recorded

    // The user id is held by both the connection and the workspace side, and both must change
    // together. Lock flags already set by hold() are not worked out again: they stay as the user
    // acting at that time saw them.
    void act_as(u32 user_id) {
        c->connection->user_id = user_id;
        c->ws.user_id = user_id;
    }
    Kiv_Project *project() { return kiv_client_get_project(c, 1); }
    Kiv_Branch *branch() { return kiv_client_get_branch(c).branch; }
    Kiv_Workspace_File *file(std::string_view path) { return kiv_workspace_get_with_relative_path(c->workspace, path); }
    // Gives the files' places in the workspace tree, not their asset ids, which is why new.bin can
    // be passed too. Each path must be in the tree, since the result of file() is used unchecked.
    Array<Flat_Array_Locator> files(std::initializer_list<const char *> paths) {
        Array<Flat_Array_Locator> out;
        for (const char *p : paths) out.push_back(file(p)->id);
        return out;
    }
    // Fakes a lock in both places the client keeps it: the branch's lock table and the flags on
    // the workspace file. The flags depend on who is acting, so call act_as() first. A second call
    // for the same path replaces the owner.
    void hold(const char *path, u32 owner) {
        Kiv_Lock l;
        l.asset_id = file(path)->asset_id;
        l.owner = owner;
        branch()->lock_db.locks.insert_or_assign(l.asset_id, l);
        file(path)->transient_data.lock_flags = kiv_ws_lock_flags(l, c->connection->user_id);
    }
    // The requests kept back, as "TYPE ids user type", then forgotten.
    std::string sent() {
        // One lock request for asset 1 to user 1 reads "lock 1 to 1 MANUAL", and several are
        // joined with "; ". The list is emptied at the end, so each call tells only what came
        // since the last one.
        std::string out;
        for (Kiv_Command_Request &r : c->requests.entries) {
            if (!out.empty()) out += "; ";
            if (r.type == Kiv_Command_Type::LOCK_ASSETS) {
                out += "lock";
                for (u32 id : r.data.lock_assets.asset_ids) out += sprint(" %", id);
                out += sprint(" to % %", r.data.lock_assets.user_id, enum_name(r.data.lock_assets.lock_request_type));
            } else if (r.type == Kiv_Command_Type::UNLOCK_ASSETS) {
                // Only the number of ids is written, since the split lists hold thousands of them.
                out += sprint("unlock % ids%", r.data.unlock_assets.asset_ids.size(),
                              r.data.unlock_assets.force_remove ? " force" : "");
            } else if (r.type == Kiv_Command_Type::ASK_LOCK) {
                out += sprint("ask %", r.data.ask_lock.asset_id);
            } else {
                // A request of another type still shows up by its name, so an unexpected one makes
                // the comparison fail instead of passing unseen.
                out += enum_name(r.type);
            }
        }
        c->requests.entries.clear();
        return out;
    }
};

TEST_F(Lock_Requests, EachTypeSendsOnlyTheFilesThatPassItsTestAndOnlyManagersForce) {
    u32 a = file("a.bin")->asset_id, b = file("b.bin")->asset_id;
    // Both locks are laid while ME acts. No server answers, so they stay the same for all the
    // cases: c.bin is still held by OTHER after the case in which the manager takes it.
    hold("b.bin", ME);
    hold("c.bin", OTHER);
    struct Case {
        const char *what;
        u32 acting;
        // The array behind each list lives as long as the cases array it is written in. A copy of
        // a Case does not extend that life, so do not return one or store it elsewhere.
        std::initializer_list<const char *> paths;
        // Who is to get the lock. With 0 it is the acting user: the manual case passes 0 and
        // expects a request to ME.
        u32 user_id;
        Type type;
        std::string sent;
        const char *line;  // a line logged, or ""
    };
    // Each list mixes files that pass with files that do not. For the manager a.bin drops out
    // because nobody holds it, and c.bin goes out because OTHER does; naming OTHER as the receiver
    // then leaves nothing to change, so only the present holder is logged.
    const Case cases[] = {
        {"manual: new file, folder and own lock left out",
         ME,
         {"a.bin", "b.bin", "new.bin", "dir/"},
         0,
         Type::MANUAL,
         sprint("lock % to % MANUAL", a, ME),
         ""},
        {"give only one's own locks",
         ME,
         {"a.bin", "b.bin"},
         OTHER,
         Type::GIVE,
         sprint("lock % to % GIVE", b, OTHER),
         ""},
        {"a normal user does not force",
         ME,
         {"c.bin"},
         ME,
         Type::FORCE_GIVE,
         "",
         "You need to be at least Manager to be able to take a lock forcefully"},
        {"nor does a user with the bot role",
         BOT_ROLE,
         {"c.bin"},
         BOT_ROLE,
         Type::FORCE_GIVE,
         "",
         "You need to be at least Manager to be able to take a lock forcefully"},
        {"nor the bot",
         KIV_BOT_USER_ID,
         {"c.bin"},
         0,
         Type::FORCE_GIVE,
         "",
         "You need to be at least Manager to be able to take a lock forcefully"},
        {"a manager takes what is locked",
         MANAGER,
         {"a.bin", "c.bin"},
         MANAGER,
         Type::FORCE_GIVE,
         sprint("lock % to % FORCE_GIVE", file("c.bin")->asset_id, MANAGER),
         ""},
        {"forcing to the owner sends nothing",
         MANAGER,
         {"c.bin"},
         OTHER,
         Type::FORCE_GIVE,
         "",
         "c.bin locked by other"},
    };
    for (const Case &k : cases) {
        act_as(k.acting);
        // A fresh capture for each case, so that a line logged by an earlier one, such as the
        // repeated refusal to force, cannot satisfy this check.
        Log_Capture log;
        kiv_client_request_lock(c, files(k.paths), k.user_id, k.type);
        EXPECT_EQ(sent(), k.sent) << k.what;
        if (*k.line) {
            EXPECT_TRUE(log.contains(k.line)) << k.what;
        }
    }
}

// Covers both forms of the unlock call: one takes asset ids and sends them as given, the other
// takes workspace files and first picks out those whose lock may be released.
TEST_F(Lock_Requests, UnlockingSplitsLongListsAndForceNeedsAManager) {
    Array<u32> many(40000);
    for (size_t i = 0; i < many.size(); i++) many[i] = (u32)i + 1;
    kiv_client_request_unlock(c, many, false);
    // 40000 ids need three requests: two full ones of 16323 make 32646, and the last carries the
    // remaining 7354. The ids need not belong to known files here.
    EXPECT_EQ(sent(), "unlock 16323 ids; unlock 16323 ids; unlock 7354 ids");
    // An empty list means different things by the flag: with force a request with no ids still
    // goes out, without it nothing is sent and the reason is logged.
    kiv_client_request_unlock(c, Array<u32>{}, true);
    EXPECT_EQ(sent(), "unlock 0 ids force");
    Log_Capture log;
    kiv_client_request_unlock(c, Array<u32>{}, false);
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(log.contains("No valid asset ids to ask an unlock for, ignoring"));

    hold("c.bin", OTHER);
    act_as(BOT_ROLE);
    kiv_client_request_unlock(c, files({"c.bin"}), true);
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(log.contains("You need to be at least Manager to be able to remove all locks"));
    act_as(MANAGER);
    // Nobody holds a.bin, so even with force only c.bin is left and the request carries one id.
    kiv_client_request_unlock(c, files({"a.bin", "c.bin"}), true);
    EXPECT_EQ(sent(), "unlock 1 ids force");
    // Without force only what this workspace holds or asked for.
    act_as(ME);
    // Must come after act_as(ME): hold() works out the flags for the acting user, and b.bin would
    // otherwise be marked as someone else's.
    hold("b.bin", ME);
    kiv_client_request_unlock(c, files({"a.bin", "b.bin", "c.bin"}), false);
    EXPECT_EQ(sent(), "unlock 1 ids");
}

// The three files stand for the three states: a.bin is free, b.bin is one's own and c.bin is held
// by another. Only the last leaves somebody to ask, so three calls make one request.
TEST_F(Lock_Requests, OnlyALockSomeoneElseHoldsIsAskedFor) {
    u32 a = file("a.bin")->asset_id, b = file("b.bin")->asset_id, c_id = file("c.bin")->asset_id;
    hold("b.bin", ME);
    hold("c.bin", OTHER);
    kiv_client_ask_lock(c, a);
    kiv_client_ask_lock(c, b);
    kiv_client_ask_lock(c, c_id);
    EXPECT_EQ(sent(), sprint("ask %", c_id));
}

TEST_F(Lock_Requests, TheReconcileAsksAtOnceOrQueuesWhileOffline) {
    ASSERT_NE(c->ws.procs.request_lock, nullptr);
    ASSERT_NE(c->ws.procs.revert_local_changes, nullptr);
    // With true the request goes to the queue instead of out. new.bin is dropped before that, so
    // the queued entry names a.bin alone.
    c->ws.procs.request_lock(c, files({"a.bin", "new.bin"}), true);
    EXPECT_EQ(sent(), "");
    ASSERT_EQ(c->request_queue.requests.size(), 1u);
    EXPECT_EQ(c->request_queue.requests[0].type, Kiv_Queued_Request_Type::LOCK_ASSETS);
    EXPECT_EQ(c->request_queue.requests[0].data.lock_assets.asset_ids, Array<u32>{file("a.bin")->asset_id});
    // With false it is sent at once as AUTOMATIC, for the acting user.
    c->ws.procs.request_lock(c, files({"a.bin"}), false);
    EXPECT_EQ(sent(), sprint("lock % to % AUTOMATIC", file("a.bin")->asset_id, ME));
}

}  // namespace

namespace {

// Two users' clients whose requests travel to a kiv server over their own
// sessions; the answers come back through each client's response handling.
struct User_Client {
    std::string folder;
    Kiv_Client *c = nullptr;
    // Not owned: the session belongs to the server helper and must outlive this client.
    Session *session = nullptr;

    User_Client(Session *s, u32 user_id) : folder(make_test_folder()), session(s) {
        // EXPECT rather than ASSERT, because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, true);
        Array<Kiv_Admin_Action> setup = {project_add_action(), branch_add_action()};
        kiv_client_process_admin_actions(c, setup);
        kiv_workspace_set_place(c->workspace, 1, 1);
        EXPECT_TRUE(make_directory_recursive(folder + "ws/.kiv/1/1/"));
        // The world's paths, in the order that gives them the server's ids.
        Kiv_Branch *branch = kiv_client_get_branch(c).branch;
        for (const char *path : {"art/", "art/a.bin", "art/b.txt", "level.map", "notes.txt"})
            track_path(kiv_client_get_project(c, 1), branch, c->workspace, path);
        // ada is there to take id 1, so that bob and carl get 2 and 3, the ids the test asserts
        // for their sessions.
        for (const char *name : {"ada", "bob", "carl"}) {
            Kiv_User u;
            u.data = {(u32)c->user_db.users.size() + 1, Role::NORMAL, std::string(name) + "@example.com", name, 0};
            kiv_user_db_add(&c->user_db, std::move(u));
        }
        c->connection->user_id = user_id;
        c->ws.user_id = user_id;
        c->request_queue.requests.clear();
    }
    ~User_Client() { kiv_client_destroy(c, false); }
    // The destructor destroys c, so a copy would destroy the same client twice.
    User_Client(const User_Client &) = delete;
    User_Client &operator=(const User_Client &) = delete;

    // Sends what the client kept back; the number of requests sent.
    s64 relay() {
        // The list is taken out before the loop: a request that handling an answer adds goes to
        // the client's own list, not the one being walked, and waits for the next relay().
        Array<Kiv_Command_Request> kept = std::move(c->requests.entries);
        c->requests.entries.clear();
        for (Kiv_Command_Request &r : kept) {
            // Sent before it is pushed, because the push moves r away.
            Kiv_Command_Response response = session->send(r);
            EXPECT_NE(push(&c->connection->requests, std::move(r)), nullptr);
            // The answer must carry the id of the request it belongs to. That is read from the
            // queue's entry, as r has been moved from.
            response.request_id = front(&c->connection->requests)->id;
            kiv_client_handle_response(c, &response);
            // Leaves the queue empty, so that on the next turn front() is again the request just
            // pushed and not an older one.
            while (c->connection->requests.count > 0) {
                kiv_command_reset(front(&c->connection->requests));
                pop(&c->connection->requests);
            }
        }
        return (s64)kept.size();
    }
    // The lock as this client's copy has it, not as the server does: the owner, then each waiting
    // user in brackets. "2 [3]" is held by user 2 with user 3 waiting.
    std::string lock_text(u32 asset_id) {
        Kiv_Lock *l = kiv_branch_get_lock(kiv_client_get_branch(c).branch, asset_id);
        if (!l) return "none";
        std::string out = sprint("%", l->owner);
        for (const Kiv_Lock_Request &r : l->requests) out += sprint(" [%]", r.user_id);
        return out;
    }
};

TEST(Lock_Requests_Server, TakeQueueAskAndGiveBetweenTwoUsers) {
    // The app is global and may already have been made by another test, so it is set up only once.
    // The mode is set each time, whatever was left in it.
    if (!app) {
        app = new Kiv_App{};
        kiv_app_init(app, KIV_VERSION);
    }
    app->mode = Kiv_App_Mode::CLI;
    World world;
    // Each path is an id, its parent's id and a name: {2, 1, "a.bin"} is art/a.bin, and parent 0
    // is the root. The ids must match the order in which User_Client tracks the same paths, which
    // makes level.map number 4.
    for (Kiv_Asset_Path path :
         {Kiv_Asset_Path{1, 0, "art/"}, Kiv_Asset_Path{2, 1, "a.bin"}, Kiv_Asset_Path{3, 1, "b.txt"},
          Kiv_Asset_Path{4, 0, "level.map"}, Kiv_Asset_Path{5, 0, "notes.txt"}})
        ASSERT_TRUE(kiv_project_set_asset_path(world.project, std::move(path)));
    World_Server w;
    ASSERT_TRUE(w.start(world, {{"bob@example.com", Role::NORMAL}, {"carl@example.com", Role::NORMAL}}));
    // Declared after the server, so both clients are destroyed before the sessions they point to.
    User_Client bob(&w.user(0), w.user(0).user_id);
    User_Client carl(&w.user(1), w.user(1).user_id);
    const u32 BOB = w.user(0).user_id, CARL = w.user(1).user_id, LEVEL = 4;
    // The steps write the owners as plain numbers in their texts, so the ids are pinned down
    // first.
    ASSERT_EQ(BOB, 2u);
    ASSERT_EQ(CARL, 3u);

    struct Step {
        const char *what;
        User_Client *actor;
        std::function<void(Kiv_Client *)> act;
        s64 sent;
        std::string lock_after;  // in the actor's copy
        const char *line;
    };
    // The steps build on each other and cannot be reordered. A client's copy changes only with its
    // own answers: bob still sees "2" after carl has queued, while carl sees "2 [3]". When carl
    // releases the lock, his copy has not yet been told of bob's gift.
    const Step steps[] = {
        {"bob takes it", &bob, [&](Kiv_Client *c) { kiv_client_request_lock(c, Array<u32>{LEVEL}, 0, Type::MANUAL); },
         1, "2", "level.map locked by bob"},
        {"carl waits behind bob", &carl,
         [&](Kiv_Client *c) { kiv_client_request_lock(c, Array<u32>{LEVEL}, 0, Type::MANUAL); }, 1, "2 [3]",
         "level.map locked by bob [carl]"},
        {"carl asks bob for it", &carl, [&](Kiv_Client *c) { kiv_client_ask_lock(c, LEVEL); }, 1, "2 [3]",
         "Lock ownership for level.map requested, bob is online and has been notified"},
        {"bob holds it: nothing to ask", &bob, [&](Kiv_Client *c) { kiv_client_ask_lock(c, LEVEL); }, 0, "2", ""},
        {"carl cannot force", &carl,
         [&](Kiv_Client *c) { kiv_client_request_lock(c, Array<u32>{LEVEL}, 0, Type::FORCE_GIVE); }, 0, "2 [3]",
         "You need to be at least Manager to be able to take a lock forcefully"},
        {"bob gives it to carl", &bob, [&](Kiv_Client *c) { kiv_client_request_give_lock(c, LEVEL, CARL, true); }, 1,
         "3", ""},
        {"carl releases it", &carl, [&](Kiv_Client *c) { kiv_client_request_unlock(c, Array<u32>{LEVEL}, false); }, 1,
         "none", "level.map not locked"},
    };
    for (const Step &s : steps) {
        // Opened before the action and kept through relay(), since the line may come from the
        // client's own check, as with the refused force, or from handling the server's answer.
        Log_Capture log;
        s.act(s.actor->c);
        EXPECT_EQ(s.actor->relay(), s.sent) << s.what;
        EXPECT_EQ(s.actor->lock_text(LEVEL), s.lock_after) << s.what;
        if (*s.line) {
            EXPECT_TRUE(log.contains(s.line)) << s.what;
        }
    }
}

}  // namespace
