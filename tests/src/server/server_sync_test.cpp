// Syncs against a kiv server whose folder was filled beforehand with users,
// projects and committed changelists, as a server from before the admin log
// would hold them: the admin log it rebuilds, project and shelve syncs over
// several responses, changelist queries, the committed-changelist sync,
// tags on committed changelists and maintenance.
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "protocol/Kiv_Admin_Log_File.h"
#include "repo/Kiv_Revision.h"
#include "users/Kiv_User_Db.h"

#include "Kiv_Test_Server.h"
#include "repo_fixture.h"

namespace {

// The administrator logs in with this both at suite setup and after the restart in the admin log
// test, so the two logins must use the same value.
const Kiv_Auth_Hash PASSWORD = {3, 1, 4, 1};
// Changelist ids in project 1 follow from this: 1 to 30 are the plain commits, NUM_COMMITTED + 1
// is the wide one and NUM_COMMITTED + 2 the shelved one. The tests compute their ids the same way.
constexpr u32 NUM_COMMITTED = 30;
// Thirty comments of this size add up to 90000 bytes, which makes a full project sync run over
// several responses.
constexpr s64 COMMENT_SIZE = 3000;
constexpr s64 NUM_RENAMES = 3000;
constexpr s64 NUM_CHANGES = 1500;
constexpr s64 BIG_COMMENT = 100000;

Kiv_Command_Request request_of(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}

// Changelists 2, 3 and 4 of project 2: build flags that the server takes
// one at a time (each within its size limit) and that with the comment make
// a changelist larger than a response.
struct Big_Flags {
    s64 comment;
    u32 flags;
    s64 flag_size;
};
// Row i becomes changelist i + 2 of project 2, because changelist 1 there holds the large comment.
// The first row alone is 3 * 22000 = 66000 bytes of flags.
constexpr Big_Flags BIG_FLAGS[] = {
    {0, 3, 22000}, {0, 2, KIV_BUILD_FLAG_DATA_MAX_SIZE}, {32 * 1024, 1, KIV_BUILD_FLAG_DATA_MAX_SIZE}};

// Project 1 "seeded": 30 committed changelists with long comments, a 31st
// with many renames and changes, and a shelved 32nd with three revisions.
// Project 2 "big": one changelist with a comment larger than a response,
// then the three of BIG_FLAGS.
void seed(const std::string &folder) {
    // The role and the tick time hold while the folder is being filled; the end of this function
    // sets them back, since the same process then goes on as a client.
    kiv_repo_set_server_role(true);
    kiv_repo_set_tick_time(1000);
    Kiv_User_Db users;
    for (u32 id : {1u, 2u}) {
        Kiv_User u;
        u.data.id = id;
        // The administrator is deliberately not the first user: the rebuilt log must give
        // ownerless branches to user 2, which tells "first administrator" apart from "first user".
        u.data.role = id == 1 ? Kiv_User_Role::NORMAL : Kiv_User_Role::ADMIN;
        u.data.email = id == 1 ? "al@example.com" : "bea@example.com";
        (void)kiv_user_db_add(&users, u);
    }
    ASSERT_TRUE(kiv_user_db_save(&users, folder));
    Kiv_Vault nobody_logged_in;  // a server with users always has its vault
    ASSERT_TRUE(kiv_vault_save(&nobody_logged_in, folder));
    // And its admin log, here one that holds no action yet: the start fills it.
    Kiv_Admin_Log empty_log;
    ASSERT_TRUE(kiv_admin_log_open(&empty_log, folder));
    kiv_admin_log_close(&empty_log);

    Kiv_Project_Db db;
    for (std::string_view name : {"seeded", "big"}) {
        Kiv_Project p;
        // Ids follow the order of the names, so "seeded" is 1 and "big" is 2. The size has to be
        // read before the project is added.
        p.data.id = (u32)db.projects.size() + 1;
        p.data.name = std::string(name);
        p.path = sprint("%0%/", folder, p.data.id);
        ASSERT_TRUE(make_directory_recursive(p.path));
        Kiv_Project *project = kiv_project_db_add(&db, std::move(p));
        Kiv_Branch *dev = Repo_Fixture::add_branch(project, "dev");
        dev->data.owner_id = 0;  // from before branches had owners
        ASSERT_TRUE(kiv_project_save_branch_db(project));
    }
    // Pointers returned by kiv_project_db_add are used only inside the loop above; these are taken
    // once both projects are in the database.
    Kiv_Project *seeded = &db.projects[0];
    Kiv_Branch *dev = &seeded->branch_db.branches[0];
    for (u32 i = 0; i < NUM_COMMITTED; i++) {
        Kiv_Changelist *cl = commit_cl(seeded, dev, {}, {{1, Kiv_Asset_Change_Type::ADD, 10, 1}});
        // Each comment is one repeated letter picked from the index, so a piece joined to the
        // wrong changelist shows up. Changelist 1 is all 'a', 26 all 'z', and 27 starts again at
        // 'a'.
        cl->committed_revision.comment = std::string(COMMENT_SIZE, (char)('a' + i % 26));
        // Index 2 is changelist 3, the one the project sync test expects to carry a flag while its
        // neighbour 4 has none.
        if (i == 2) {
            Kiv_Build_Flag_Entry flag;
            flag.id = 1;
            flag.data = std::string(2000, 'f');
            cl->committed_revision.build_flags.push_back(flag);
        }
        // Saved after the edits, because the server is a process of its own and sees what is on
        // disk, not this object.
        ASSERT_TRUE(kiv_project_save_cl(seeded, *cl));
    }
    std::initializer_list<Test_Rename> none = {};
    Kiv_Changelist *wide = commit_cl(seeded, dev, none, {});
    // Renames use asset ids 1 to 3000 and the changes below 1 to 1500, so the highest id with a
    // path is 3000. The up-to-date sync passes that number as its last asset id.
    for (s64 i = 0; i < NUM_RENAMES; i++)
        wide->committed_revision.renames.push_back({(u32)i + 1, sprint("folder/name_%", 100000 + i)});
    for (s64 i = 0; i < NUM_CHANGES; i++) {
        Kiv_Asset_Change change;
        change.asset_id = (u32)i + 1;
        change.type = Kiv_Asset_Change_Type::ADD;
        wide->committed_revision.changes.push_back(change);
    }
    ASSERT_TRUE(kiv_project_save_cl(seeded, *wide));

    Kiv_Changelist *shelved = shelve_cl(seeded, dev);
    shelved->num_revisions = 3;
    ASSERT_TRUE(kiv_project_save_cl(seeded, *shelved));
    for (u32 n = 1; n <= 3; n++) {
        Kiv_Changelist_Revision r;
        r.revision = n;
        r.owner = 1;
        r.comment = sprint("revision %", n);
        // Only revision 2 is large. A shelve sync that starts after revision 1 therefore has to
        // send it and needs more than one response.
        if (n == 2)
            for (s64 i = 0; i < 2000; i++)
                r.renames.push_back({(u32)i + 1, sprint("a/rather/long/folder/file_%", 100000 + i)});
        ASSERT_TRUE(kiv_project_save_cl_revision(seeded, *shelved, r));
    }

    Kiv_Project *big = &db.projects[1];
    Kiv_Changelist *large = commit_cl(big, &big->branch_db.branches[0], {}, {});
    large->committed_revision.comment = std::string(BIG_COMMENT, 'x');
    Kiv_Build_Flag_Entry flag;
    flag.id = 1;
    flag.data = "passed";
    large->committed_revision.build_flags.push_back(flag);
    ASSERT_TRUE(kiv_project_save_cl(big, *large));
    for (const Big_Flags &b : BIG_FLAGS) {
        Kiv_Changelist *cl = commit_cl(big, &big->branch_db.branches[0], {}, {});
        cl->committed_revision.comment = std::string(b.comment, 'c');
        for (u32 n = 1; n <= b.flags; n++) {
            Kiv_Build_Flag_Entry f;
            f.id = n;
            f.state = Kiv_Build_Flag_State::FAIL;
            // Flag n is filled with the digit n, so swapped or mixed flags are noticed. This works
            // for up to nine flags per changelist.
            f.data = std::string(b.flag_size, (char)('0' + n));
            cl->committed_revision.build_flags.push_back(f);
        }
        ASSERT_TRUE(kiv_project_save_cl(big, *cl));
    }
    // Runs after all the renames are in place and before the project database is saved.
    give_paths_to_named_assets(seeded);
    ASSERT_TRUE(kiv_project_db_save(&db, folder));
    kiv_repo_set_server_role(false);
    kiv_repo_set_tick_time(0);
}

// One server and one logged-in administrator serve the whole suite, so each test sees what the
// earlier ones did. A test that restarts the server must put a connected client back into admin,
// and one that adds data must keep the seeded numbers valid for the others.
class Server_Sync : public ::testing::Test {
protected:
    static inline std::unique_ptr<Test_Server> server;
    static inline std::unique_ptr<Test_Client> admin;

    static void SetUpTestSuite() {
        server = std::make_unique<Test_Server>();
        server->folder = make_server_folder(make_test_folder("server_sync"));
        // The folder has to be filled before the start, since the start is what reads it and
        // rebuilds the admin log.
        seed(server->folder);
        ASSERT_TRUE(server->start({"-log_level", "error"})) << server->out;
        admin = std::make_unique<Test_Client>();
        ASSERT_TRUE(admin->connect("127.0.0.1", server->port));
        ASSERT_EQ(test_login(admin.get(), "bea@example.com", 9, PASSWORD), Kiv_Command_Error::NONE);
    }
    static void TearDownTestSuite() {
        admin.reset();
        server.reset();
    }
    // Every response of one request, up to the first that ends it.
    template <class Done> static Array<Kiv_Command_Response> all(Kiv_Command_Request request, Done done) {
        Array<Kiv_Command_Response> out;
        Kiv_Command_Response r;
        bool got = admin->send(std::move(request), &r);
        while (got) {
            out.push_back(std::move(r));
            // The error is checked first, so done never looks at the data of a failed response.
            // The response that ends the request is already in the list, and callers find its
            // error in back().
            if (out.back().error != Kiv_Command_Error::NONE || done(out.back())) break;
            // The previous response was moved away; a fresh one keeps its fields from leaking into
            // the next page.
            r = Kiv_Command_Response{};
            got = admin->wait_response(&r);
        }
        // False here means that sending or waiting failed before an ending response came, and the
        // list may then be short or empty.
        EXPECT_TRUE(got);
        return out;
    }
    // Reads a single response, so it suits requests that end with their first one; longer answers
    // go through all().
    static Kiv_Command_Response call(Kiv_Command_Request request) {
        Kiv_Command_Response r;
        EXPECT_TRUE(admin->send(std::move(request), &r));
        return r;
    }
};

// The three last ids say what the client already has, and zeros ask for everything. With 20 and
// 20, the answer starts at changelist 21.
Kiv_Command_Request project_sync(u32 project, u32 last_cl_id, u32 head_cl_id, u32 last_asset_id = 0) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::PROJECT_SYNC);
    r.data.project_sync.project_id = project;
    r.data.project_sync.last_cl_id = last_cl_id;
    r.data.project_sync.head_cl_id = head_cl_id;
    r.data.project_sync.last_asset_id = last_asset_id;
    return r;
}

// Sums up one changelist over all the responses it appears in; pieces counts those appearances.
struct Synced_Cl {
    s64 pieces = 0;
    std::string comment;
    s64 renames = 0;
    s64 changes = 0;
    s64 build_flags = 0;
};

TEST_F(Server_Sync, TheStartRebuildsTheEmptyAdminLogOnce) {
    auto sync_all = [&] {
        Kiv_Command_Request r = request_of(Kiv_Command_Type::ADMIN_LOG_SYNC);
        // The predicate is true for any response, so exactly one page is read and the whole log is
        // expected to fit in it.
        Array<Kiv_Command_Response> pages = all(r, [](const Kiv_Command_Response &) { return true; });
        return pages.empty() ? Kiv_Command_Response{} : std::move(pages[0]);
    };
    Kiv_Command_Response page = sync_all();
    const Kiv_Admin_Log_Sync_Response &s = page.data.admin_log_sync;
    // Two users, plus a project and a branch for each of the two projects.
    ASSERT_EQ(s.num_actions, 6);
    std::string bytes(s.action_bytes.begin(), s.action_bytes.end());
    Array<Kiv_Admin_Action> actions;
    s64 offset = 0;
    // The actions lie back to back without a count, and read_binary moves the offset past each
    // one. A failed read ends the test, so the loop cannot hang on bad bytes.
    while (offset < (s64)bytes.size()) {
        Kiv_Admin_Action a;
        ASSERT_TRUE(read_binary(Dv_In(bytes), &offset, &a));
        actions.push_back(std::move(a));
    }
    using T = Kiv_Admin_Action_Type;
    Array<T> types;
    for (const Kiv_Admin_Action &a : actions) {
        types.push_back(a.type);
        // All rebuilt actions are credited to user 1, even though the branches are given to user
        // 2.
        EXPECT_EQ(a.user_id, 1u);
    }
    EXPECT_EQ(types,
              (Array<T>{T::USER_ADD, T::USER_ADD, T::PROJECT_ADD, T::BRANCH_ADD, T::PROJECT_ADD, T::BRANCH_ADD}));
    EXPECT_EQ(actions[0].data.user_add.email, "al@example.com");
    EXPECT_EQ(actions[3].data.branch_add.branch_data.owner_id, 2u);  // the first administrator
    EXPECT_EQ(actions[5].data.branch_add.project_id, 2u);
    // The new owner must also reach the branch file of the project, which was seeded with owner 0,
    // and not just the log.
    EXPECT_NE(read_text_file(server->folder + "1/branch.db").find("owner_id = 2"), std::string::npos);

    // The second start finds six actions and must add none, so the count at the end is still 6.
    // The old connection ended with the server, hence the new client, which the remaining tests go
    // on using.
    EXPECT_EQ(server->stop().exit_code, 0);
    ASSERT_TRUE(server->start({"-log_level", "error"})) << server->out;
    admin = std::make_unique<Test_Client>();
    ASSERT_TRUE(admin->connect("127.0.0.1", server->port));
    ASSERT_EQ(test_login(admin.get(), "bea@example.com", 9, PASSWORD), Kiv_Command_Error::NONE);
    EXPECT_EQ(sync_all().data.admin_log_sync.server_index_count, 6);
}

TEST_F(Server_Sync, AProjectArrivesWholeOverSeveralResponses) {
    Array<Kiv_Command_Response> pages =
        all(project_sync(1, 0, 0), [](const Kiv_Command_Response &r) { return r.data.project_sync.finished; });
    ASSERT_FALSE(pages.empty());
    ASSERT_EQ(pages.back().error, Kiv_Command_Error::NONE);
    EXPECT_GE(pages.size(), 4u);
    s64 entries = 0;
    // Keyed by changelist id, because one changelist may be spread over several responses and its
    // parts have to be added up.
    std::map<u32, Synced_Cl> cls;
    for (const Kiv_Command_Response &p : pages) {
        const Kiv_Project_Sync_Response &s = p.data.project_sync;
        entries += (s64)s.cl_entries.size();
        for (const Kiv_Changelist &cl : s.cls) {
            Synced_Cl &c = cls[cl.id];
            // A comment may go on in the next piece (the join below is
            // whole); the merges, which recording the commit reads, never do.
            if (c.pieces++ > 0) {
                EXPECT_TRUE(cl.committed_revision.merges.empty());
            }
            c.comment += cl.committed_revision.comment;
            c.renames += (s64)cl.committed_revision.renames.size();
            c.changes += (s64)cl.committed_revision.changes.size();
            c.build_flags += (s64)cl.committed_revision.build_flags.size();
        }
        if (&p != &pages.back()) {
            EXPECT_FALSE(s.finished);
        }
    }
    const Kiv_Project_Sync_Response &last = pages.back().data.project_sync;
    EXPECT_TRUE(last.finished);
    // The shelved changelist 32 counts as an entry and as the last id, but the head stays at 31,
    // the last committed one. That is why there are 32 entries but only 31 changelists.
    EXPECT_EQ(last.last_cl_id, NUM_COMMITTED + 2);
    EXPECT_EQ(last.head_cl_id, NUM_COMMITTED + 1);
    EXPECT_EQ(entries, NUM_COMMITTED + 2);
    ASSERT_EQ(cls.size(), NUM_COMMITTED + 1u);  // the shelved one is not sent
    for (u32 id = 1; id <= NUM_COMMITTED; id++)
        EXPECT_EQ(cls[id].comment, std::string(COMMENT_SIZE, (char)('a' + (id - 1) % 26)));
    EXPECT_EQ(cls[3].build_flags, 1);
    EXPECT_EQ(cls[4].build_flags, 0);
    // With 3000 renames and 1500 changes this changelist is expected in at least three parts,
    // whose counts must still add up exactly.
    EXPECT_GE(cls[NUM_COMMITTED + 1].pieces, 3);
    EXPECT_EQ(cls[NUM_COMMITTED + 1].renames, NUM_RENAMES);
    EXPECT_EQ(cls[NUM_COMMITTED + 1].changes, NUM_CHANGES);

    Array<Kiv_Command_Response> rest =
        all(project_sync(1, 20, 20), [](const Kiv_Command_Response &r) { return r.data.project_sync.finished; });
    s64 rest_entries = 0, rest_first_cl = 0;
    for (const Kiv_Command_Response &p : rest) {
        rest_entries += (s64)p.data.project_sync.cl_entries.size();
        // Ids start at 1, so 0 can stand for "none seen yet" and only the first changelist is
        // recorded.
        if (!rest_first_cl && !p.data.project_sync.cls.empty()) rest_first_cl = p.data.project_sync.cls[0].id;
    }
    // Entries 21 to 32, twelve in all, the shelved one included.
    EXPECT_EQ(rest_entries, NUM_COMMITTED + 2 - 20);
    EXPECT_EQ(rest_first_cl, 21);

    // Up to date with the changelists and with the paths of their assets.
    const u32 paths = (u32)std::max(NUM_RENAMES, NUM_CHANGES);
    Array<Kiv_Command_Response> same = all(project_sync(1, NUM_COMMITTED + 2, NUM_COMMITTED + 1, paths),
                                           [](const Kiv_Command_Response &r) { return r.data.project_sync.finished; });
    ASSERT_EQ(same.size(), 1u);
    EXPECT_TRUE(same[0].data.project_sync.cls.empty());
    EXPECT_EQ(call(project_sync(1, 0, 99)).error, Kiv_Command_Error::INTERNAL_ERROR);  // ahead of the server
    EXPECT_EQ(call(project_sync(7, 0, 0)).error, Kiv_Command_Error::PROJECT_UNKNOWN_ID);
}

// What a set-build-flag accepts never makes its changelist unsyncable: a
// changelist larger than a response arrives over several, its comment and
// flags whole, and the sync ends.
TEST_F(Server_Sync, AChangelistWithFlagsAndACommentLargerThanAResponseArrivesWhole) {
    Array<Kiv_Command_Response> pages =
        all(project_sync(2, 0, 0), [](const Kiv_Command_Response &r) { return r.data.project_sync.finished; });
    ASSERT_FALSE(pages.empty());
    ASSERT_EQ(pages.back().error, Kiv_Command_Error::NONE);
    ASSERT_TRUE(pages.back().data.project_sync.finished);
    std::map<u32, std::string> comments;
    std::map<u32, Array<Kiv_Build_Flag_Entry>> flags;
    for (const Kiv_Command_Response &p : pages)
        for (const Kiv_Changelist &cl : p.data.project_sync.cls) {
            // Pieces are joined in the order of arrival, so a lost, repeated or swapped piece
            // changes the result.
            comments[cl.id] += cl.committed_revision.comment;
            for (const Kiv_Build_Flag_Entry &f : cl.committed_revision.build_flags) flags[cl.id].push_back(f);
        }
    EXPECT_EQ(comments[1], std::string(BIG_COMMENT, 'x'));
    ASSERT_EQ(flags[1].size(), 1u);
    EXPECT_EQ(flags[1][0].data, "passed");
    for (u32 i = 0; i < std::size(BIG_FLAGS); i++) {
        const Big_Flags &b = BIG_FLAGS[i];
        u32 id = i + 2;
        EXPECT_EQ(comments[id], std::string(b.comment, 'c')) << id;
        // The exact count also shows that no flag is split: a flag sent in two parts would appear
        // as two entries.
        ASSERT_EQ(flags[id].size(), b.flags) << id;
        for (u32 n = 1; n <= b.flags; n++) {
            EXPECT_EQ(flags[id][n - 1].id, n) << id;
            EXPECT_EQ(flags[id][n - 1].state, Kiv_Build_Flag_State::FAIL) << id;
            EXPECT_EQ(flags[id][n - 1].data, std::string(b.flag_size, (char)('0' + n))) << id;
        }
    }
}

TEST_F(Server_Sync, AShelveSyncSendsTheMissingRevisions) {
    Kiv_Command_Request r = request_of(Kiv_Command_Type::SHELVE_SYNC);
    r.data.shelve_sync.project_id = 1;
    r.data.shelve_sync.cl_id = NUM_COMMITTED + 2;
    r.data.shelve_sync.synced_revision = 1;
    r.data.shelve_sync.uid = 42;
    Array<Kiv_Command_Response> pages =
        all(r, [](const Kiv_Command_Response &p) { return p.data.shelve_sync.finished; });
    ASSERT_GE(pages.size(), 2u);
    ASSERT_EQ(pages.back().error, Kiv_Command_Error::NONE);
    std::map<u32, std::string> comments;
    s64 renames = 0;
    for (const Kiv_Command_Response &p : pages) {
        // The total is repeated in every response, not just in the last one.
        EXPECT_EQ(p.data.shelve_sync.num_revisions, 3u);
        for (const Kiv_Changelist_Revision &rev : p.data.shelve_sync.cl_revisions) {
            // Appending rather than assigning catches a comment that is sent again with a later
            // piece of the same revision, since "revision 2" would then appear twice.
            comments[rev.revision] += rev.comment;
            renames += (s64)rev.renames.size();
        }
    }
    // Comparing whole maps also proves that revision 1, which the client already has, was not
    // sent.
    EXPECT_EQ(comments, (std::map<u32, std::string>{{2, "revision 2"}, {3, "revision 3"}}));
    EXPECT_EQ(renames, 2000);

    r.data.shelve_sync.synced_revision = 3;
    Kiv_Command_Response done = call(r);
    EXPECT_TRUE(done.data.shelve_sync.finished);
    EXPECT_TRUE(done.data.shelve_sync.cl_revisions.empty());
    r.data.shelve_sync.cl_id = 999;
    EXPECT_EQ(call(r).error, Kiv_Command_Error::CHANGELIST_UNKNOWN_ID);
}

TEST_F(Server_Sync, QueriesAndTheCommittedChangelistSync) {
    Kiv_Command_Request q = request_of(Kiv_Command_Type::QUERY_CLS);
    q.data.query_cls.project_id = 1;
    // Ids 0 and 1000000 do not exist. Each still gets an entry at its own position, with a
    // changelist id of 0, so answers can be matched to questions by index.
    q.data.query_cls.cls = {{Dideri_Time{}, 0}, {Dideri_Time{}, 1}, {Dideri_Time{}, 1000000}};
    Kiv_Command_Response first = call(q);
    ASSERT_EQ(first.error, Kiv_Command_Error::NONE);
    ASSERT_EQ(first.data.query_cls.entries.size(), 3u);
    EXPECT_EQ(first.data.query_cls.entries[0].cl_id, 0u);
    EXPECT_EQ(first.data.query_cls.entries[1].cl_id, 1u);
    EXPECT_EQ(first.data.query_cls.entries[2].cl_id, 0u);

    Kiv_Command_Request s = request_of(Kiv_Command_Type::SYNC_COMMITTED_CL);
    s.data.sync_committed_cl.project_id = 1;
    s.data.sync_committed_cl.cl_id = 1;
    Kiv_Command_Response one = call(s);
    ASSERT_EQ(one.error, Kiv_Command_Error::NONE);
    EXPECT_TRUE(one.data.sync_committed_cl.finished);
    // Asking again with the edit time just received must report no edit.
    q.data.query_cls.cls = {{one.data.sync_committed_cl.edit_time, 1}};
    EXPECT_FALSE(call(q).data.query_cls.entries[0].was_edited);

    s.data.sync_committed_cl.project_id = 2;
    Array<Kiv_Command_Response> pages =
        all(s, [](const Kiv_Command_Response &p) { return p.data.sync_committed_cl.finished; });
    ASSERT_EQ(pages.size(), 2u);
    // The 100000 bytes split into 65292 here and 34708 on the second page, which has room left for
    // the flag.
    EXPECT_EQ(pages[0].data.sync_committed_cl.comment.size(), 65292u);
    EXPECT_FALSE(pages[0].data.sync_committed_cl.finished);
    EXPECT_EQ(pages[1].data.sync_committed_cl.comment.size(), (size_t)BIG_COMMENT - 65292);
    EXPECT_TRUE(pages[1].data.sync_committed_cl.finished);
    ASSERT_EQ(pages[1].data.sync_committed_cl.build_flags.size(), 1u);  // after the comment, within the page
    EXPECT_EQ(pages[1].data.sync_committed_cl.build_flags[0].data, "passed");

    s.data.sync_committed_cl.project_id = 1;
    s.data.sync_committed_cl.cl_id = NUM_COMMITTED + 2;
    EXPECT_EQ(call(s).error, Kiv_Command_Error::CHANGELIST_NOT_COMMITTED);
}

TEST_F(Server_Sync, TagsGoOnCommittedChangelistsAndMove) {
    auto tag = [](u32 cl, std::string_view name, bool allow_move) {
        Kiv_Command_Request r = request_of(Kiv_Command_Type::TAG_ADD);
        r.data.tag_add.project_id = 1;
        r.data.tag_add.cl_id = cl;
        r.data.tag_add.tag_name = std::string(name);
        r.data.tag_add.allow_move = allow_move;
        return r;
    };
    Kiv_Command_Response r = call(tag(5, "v1", false));
    EXPECT_EQ(r.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(r.data.tag_add.cl_id_has_tag, 5u);
    // Names are compared without regard to case, so "V1" collides with the "v1" on changelist 5.
    EXPECT_EQ(call(tag(7, "V1", false)).error, Kiv_Command_Error::TAG_EXISTING_NAME);
    // With moving allowed the same request succeeds, and the answer names both the changelist that
    // gained the tag and the one that lost it.
    r = call(tag(7, "V1", true));
    EXPECT_EQ(r.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(r.data.tag_add.cl_id_has_tag, 7u);
    EXPECT_EQ(r.data.tag_add.cl_id_lost_tag, 5u);
    EXPECT_EQ(call(tag(NUM_COMMITTED + 2, "v2", false)).error, Kiv_Command_Error::CHANGELIST_NOT_COMMITTED);
    EXPECT_EQ(call(tag(7, "head", false)).error, Kiv_Command_Error::TAG_INVALID_NAME);
    std::string tags = read_text_file(server->folder + "1/tag.db");
    // The move takes over the new spelling as well: the file holds "V1" and no longer "v1".
    EXPECT_NE(tags.find("2:V1"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("2:v1"), std::string::npos) << tags;

    Kiv_Command_Request remove = request_of(Kiv_Command_Type::TAG_REMOVE);
    remove.data.tag_remove.project_id = 1;
    // Removal ignores case too, finding the tag now stored as "V1". It also leaves the shared
    // server without tags.
    remove.data.tag_remove.tag_name = "v1";
    r = call(remove);
    EXPECT_EQ(r.error, Kiv_Command_Error::NONE);
    EXPECT_EQ(r.data.tag_remove.cl_id_lost_tag, 7u);
    EXPECT_EQ(read_text_file(server->folder + "1/tag.db").find("V1"), std::string::npos);
}

TEST_F(Server_Sync, MaintenanceFreesTheLoadedChangelists) {
    (void)all(project_sync(1, 0, 0), [](const Kiv_Command_Response &r) { return r.data.project_sync.finished; });
    Kiv_Command_Request m = request_of(Kiv_Command_Type::MAINTENANCE);
    m.data.maintenance.project_id = 1;
    m.data.maintenance.free_cls = true;
    Kiv_Command_Response r = call(m);
    ASSERT_EQ(r.error, Kiv_Command_Error::NONE);
    // A lower bound, since more than the thirty plain commits may be loaded; the second call then
    // has nothing left to free.
    EXPECT_GE(r.data.maintenance.num_freed_cls, (s64)NUM_COMMITTED);
    EXPECT_EQ(call(m).data.maintenance.num_freed_cls, 0);
    // What was freed loads again.
    Array<Kiv_Command_Response> again =
        all(project_sync(1, 0, 0), [](const Kiv_Command_Response &p) { return p.data.project_sync.finished; });
    EXPECT_EQ(again.back().error, Kiv_Command_Error::NONE);
}

}  // namespace
