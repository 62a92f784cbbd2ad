// The copy stage of a get, on a client without a server: content comes out
// of the local chunks over as many ticks as it needs, and until a file is
// whole and proved its old bytes stay; a get stopped half way is finished
// by the next one, and content that does not match its checksum is never
// put in place, the get reporting the failure.
#include <functional>
#include <gtest/gtest.h>

#include "Platform/Platform_Time.h"
#include "Platform/Platform_Wait.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Get.h"
#include "client/Kiv_Client_Get_Decode.h"
#include "client/Kiv_Client_Get_Responses.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Ws_File_Tree.h"

#include "chunk_fixture.h"
#include "client_fixture.h"
#include "test_support.h"
#include "ws_fixture.h"

namespace {

using Get_State = Kiv_Changelist_Get_State;

struct Get_Copy : ::testing::Test {
    std::string folder, ws;
    Kiv_Client *c = nullptr;
    Kiv_Project *project = nullptr;
    // big holds binary bytes, small only text.
    Array<u8> big = test_content(3000000, 7), small = test_content(4000, 8);

    void SetUp() override {
        folder = make_test_folder();
        ASSERT_TRUE(use_test_app_data(folder));
        ws = folder + "ws/";
        ASSERT_TRUE(make_directory_recursive(ws));
        c = kiv_client_create_from_workspace(ws, Kiv_Logger_Output::NONE, false, false);
        ASSERT_NE(c, nullptr);
        Kiv_Project p;
        p.data.id = 1;
        p.data.name = "game";
        p.path = c->workspace->path + ".kiv/1/";
        Kiv_Branch b;
        b.data.id = 1;
        b.data.name = "main";
        p.branch_db.branches.push_back(std::move(b));
        c->project_db.projects.push_back(std::move(p));
        project = &c->project_db.projects[0];
        kiv_workspace_set_place(c->workspace, 1, 1);
        ASSERT_TRUE(kiv_project_set_asset_path(project, {1, 0, "big.bin"}));
        ASSERT_TRUE(kiv_project_set_asset_path(project, {2, 0, "small.txt"}));
        Kiv_Changelist *cl = chunk_commit_cl(project, 1, {{1, big}, {2, small}});
        ASSERT_NE(cl, nullptr);
        cl->committed_revision.renames = {{1, "big.bin"}, {2, "small.txt"}};
        Kiv_Branch *branch = &project->branch_db.branches[0];
        ASSERT_TRUE(kiv_asset_db_update_from_cl(&branch->asset_db, *cl));
        branch->load_state = Kiv_Branch_Load_State::LOADED;
        ASSERT_NE(chunk_store(project, {1, 1}, {{1, big}, {2, small}}), nullptr);
        ASSERT_TRUE(write_entire_file(ws + "big.bin", "old big"));
    }
    void TearDown() override {
        app->tick_deadline = 0;
        kiv_ws_client_stop_watchers(&c->ws);
        kiv_client_destroy(c, false);
    }

    Kiv_Changelist_Get *get() { return &c->get; }
    // The revision's one chunk file, for a test to spoil.
    std::string chunk_path() { return std::string(kiv_project_get_manifest_chunk_path_talloc(project, 1, 1, 0)); }
    // A workspace and client made afresh, and the chunk's bytes as stored.
    std::string fresh_chunk_bytes() {
        TearDown();
        SetUp();
        return read_text_file(chunk_path());
    }
    void start_copy() {
        Kiv_Changelist_Get *g = get();
        g->type = Kiv_Changelist_Get_Type::GET_ASSETS;
        g->state = Get_State::COPYING;
        g->project_id = 1;
        g->branch_id = 1;
        g->assets = {{Kiv_Get_Asset_Action::COPY, {1, 1, 1}}, {Kiv_Get_Asset_Action::COPY, {1, 1, 2}}};
        c->ws.state = Kiv_Client_State::GETTING;
    }
    // One tick of a few hundred microseconds; true while the get goes on.
    bool tick() {
        app->tick_deadline = seconds_since_init() + 0.0002;
        kiv_client_get_copy(c);
        return get()->state != Get_State::NONE;
    }
    // Begun (decoded ahead, perhaps with the ones after it) and not yet in place.
    bool big_under_way() { return get()->index_sent >= 1 && get()->index_ack == 0; }
    Array<std::string> leftovers() {
        Array<std::string> out;
        Array<Directory_Entry_Info> entries;
        list_directory_with_info(ws, &entries);
        for (const Directory_Entry_Info &e : entries)
            if (e.name.find(".tmp.") != std::string::npos) out.push_back(e.name);
        return out;
    }
};

TEST_F(Get_Copy, ALargeFileIsWrittenOverTicksAndReplacesTheOldOneOnlyWhenWhole) {
    start_copy();
    s64 ticks = 0, seen_under_way = 0;
    while (tick() && ticks < 1000000) {
        ticks++;
        if (big_under_way()) {
            seen_under_way++;
            ASSERT_EQ(read_text_file(ws + "big.bin"), "old big");  // never half written
        }
    }
    EXPECT_GT(ticks, 1);
    EXPECT_GT(seen_under_way, 0);
    EXPECT_EQ(c->ws.state, Kiv_Client_State::IDLE);
    EXPECT_TRUE(read_text_file(ws + "big.bin") == as_text(big));
    EXPECT_TRUE(read_text_file(ws + "small.txt") == as_text(small));
    EXPECT_EQ(leftovers(), Array<std::string>{});
    EXPECT_EQ(c->request_queue.num_failed, 0);
}

// The client's update stops its passes while the copy waits for a decode
// worker, long before its tick is over, instead of going round until the
// worker is done; each finished job wakes the loop, and the get goes on.
TEST_F(Get_Copy, ACopyWaitingForItsWorkersEndsTheUpdateAndEachFinishedJobWakesTheLoop) {
    start_copy();
    // As far as the update can tell, logged in: no socket, nothing arrives.
    c->connection->state = Kiv_Connection_State::AUTHENTICATED;
    // Workers that have not taken the jobs yet.
    Kiv_Get_Decoder *not_started = new Kiv_Get_Decoder;
    c->get_decoder = not_started;
    app->tick_deadline = seconds_since_init() + 20;
    (void)kiv_client_update(c, 1.0f / 60);
    EXPECT_TRUE(kiv_has_time_left_in_tick());
    EXPECT_TRUE(c->get_copy_waits);
    EXPECT_EQ(get()->state, Get_State::COPYING);
    ASSERT_EQ(not_started->jobs.size(), 2u);
    EXPECT_EQ(read_text_file(ws + "big.bin"), "old big");

    // Real workers take the jobs over.
    std::deque<Kiv_Get_Decode_Job *> jobs;
    jobs.swap(not_started->jobs);
    delete not_started;
    c->get_decoder = kiv_get_decoder_create();
    Wake_Signal wake = process_wake_signal();
    ASSERT_GE(wake.fd, 0);
    (void)wake_signal_clear(wake);
    for (Kiv_Get_Decode_Job *job : jobs) kiv_get_decoder_queue(c->get_decoder, job);
    const Wait_Descriptor woken_by[] = {wake_signal_descriptor(wake)};
    for (s64 wakes = 0; get()->state != Get_State::NONE && wakes < 10; wakes++) {
        ASSERT_TRUE(wait_for_descriptors(woken_by, monotonic_nanoseconds() + 20000000000ull));
        (void)wake_signal_clear(wake);
        app->tick_deadline = seconds_since_init() + 20;
        (void)kiv_client_update(c, 1.0f / 60);
        EXPECT_TRUE(kiv_has_time_left_in_tick());
    }
    EXPECT_EQ(get()->state, Get_State::NONE);
    EXPECT_TRUE(read_text_file(ws + "big.bin") == as_text(big));
    EXPECT_TRUE(read_text_file(ws + "small.txt") == as_text(small));
    EXPECT_EQ(c->request_queue.num_failed, 0);
    c->connection->state = Kiv_Connection_State::DISCONNECTED;
}

TEST_F(Get_Copy, AGetCancelledHalfWayLeavesTheOldFileAndTheNextOneFinishes) {
    start_copy();
    for (s64 i = 0; i < 1000000 && !big_under_way(); i++) tick();
    ASSERT_TRUE(big_under_way());
    kiv_client_get_cancel(c);
    EXPECT_EQ(get()->state, Get_State::NONE);
    EXPECT_EQ(read_text_file(ws + "big.bin"), "old big");
    EXPECT_FALSE(file_exists(ws + "small.txt"));
    EXPECT_EQ(leftovers(), Array<std::string>{});  // nor of the copies decoded ahead

    start_copy();
    for (s64 i = 0; i < 1000000 && tick(); i++) {}
    EXPECT_TRUE(read_text_file(ws + "big.bin") == as_text(big));
    EXPECT_TRUE(read_text_file(ws + "small.txt") == as_text(small));
    EXPECT_EQ(leftovers(), Array<std::string>{});
}

TEST_F(Get_Copy, ContentThatFailsItsChecksumIsNotPutInPlaceAndTheGetFails) {
    // The revision records other content than the chunk holds.
    Kiv_Asset *asset = kiv_asset_db_get(&project->branch_db.branches[0].asset_db, 1);
    ASSERT_NE(asset, nullptr);
    asset->revisions.back().checksum ^= 1;
    start_copy();
    for (s64 i = 0; i < 1000000 && tick(); i++) {}
    EXPECT_EQ(read_text_file(ws + "big.bin"), "old big");
    EXPECT_TRUE(read_text_file(ws + "small.txt") == as_text(small));
    EXPECT_EQ(leftovers(), Array<std::string>{});
    EXPECT_EQ(c->request_queue.num_failed, 1);
    EXPECT_EQ(c->ws.state, Kiv_Client_State::IDLE);
}

// The local chunks are a cache the get does not flush: what a crash took of
// them (bytes cut off the end, or spoiled ones) is found when they are read,
// and the revision is downloaded again instead of failing every later get.
TEST_F(Get_Copy, LocalChunksThatLostBytesAreDownloadedAgain) {
    const struct {
        const char *what;
        bool cut;  // else a byte inside the big file's blocks changes
    } cases[] = {{"cut short", true}, {"spoiled", false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = fresh_chunk_bytes();
        const std::string chunk = chunk_path();
        const Kiv_Changelist_Manifest_Entry *entry = kiv_project_get_manifest_entry(project, 1, 1, 1);
        ASSERT_NE(entry, nullptr);
        ASSERT_GT(bytes.size(), (size_t)(entry->offset + entry->size / 2));
        if (k.cut)
            bytes.resize(bytes.size() - 10);
        else
            bytes[(size_t)(entry->offset + entry->size / 2)] ^= 0x5a;
        ASSERT_TRUE(write_entire_file(chunk, bytes));
        if (!k.cut) {
            // Only a copy finds it: it fails and keeps the old bytes.
            ASSERT_NE(kiv_client_get_local_entry(c, project, {1, 1, 1}), nullptr);
            start_copy();
            for (s64 i = 0; i < 1000000 && tick(); i++) {}
            EXPECT_EQ(read_text_file(ws + "big.bin"), "old big");
            EXPECT_EQ(c->request_queue.num_failed, 1);
            EXPECT_EQ(c->ws.state, Kiv_Client_State::IDLE);
        }
        // The next plan fetches both assets of the revision, also after a restart.
        for (bool restarted : {false, true}) {
            if (restarted) kiv_project_free_old_manifests(project, 1e9);
            EXPECT_EQ(kiv_client_get_local_entry(c, project, {1, 1, 1}), nullptr) << restarted;
            EXPECT_EQ(kiv_client_get_local_entry(c, project, {1, 1, 2}), nullptr) << restarted;
        }
    }
}

// A local chunk spoiled in the blocks of an asset: the copy fails with the
// reason the damage gives, writes nothing in the file's place and the get
// reports the failure.
TEST_F(Get_Copy, ABlockThatCannotBeReadFailsTheCopyWithItsReason) {
    auto put_size = [](std::string *bytes, s64 at, u32 value) {
        for (int k = 0; k < 4; k++) (*bytes)[(size_t)at + k] = (char)(value >> (8 * k));
    };
    auto size_at = [](const std::string &bytes, s64 at) {
        u32 v = 0;
        for (int k = 0; k < 4; k++) v |= (u32)(u8)bytes[(size_t)at + k] << (8 * k);
        return (s64)v;
    };
    // Each spoils the chunk's bytes or the asset's manifest entry and gives
    // the reason; the small file is the last asset of the chunk, in one block.
    using Spoil = std::function<std::string(std::string *, Kiv_Changelist_Manifest_Entry *)>;
    const struct {
        const char *what;
        Spoil spoil;
    } cases[] = {
        {"cut in the size field",
         [](std::string *bytes, Kiv_Changelist_Manifest_Entry *e) {
             bytes->resize((size_t)e->offset + 2);
             return std::string("couldn't read the compressed block size");
         }},
        {"fewer stored bytes than a size field",
         [](std::string *, Kiv_Changelist_Manifest_Entry *e) {
             e->size = 3;
             return std::string(
                 "read more bytes than was expecting when reading compressed block size (bytes left 3, read 4)");
         }},
        {"a negative size",
         [&](std::string *bytes, Kiv_Changelist_Manifest_Entry *e) {
             put_size(bytes, e->offset, 0xFFFFFFF0u);
             return std::string("read an invalid compressed block size (-16 bytes)");
         }},
        {"a size past the stored bytes",
         [&](std::string *bytes, Kiv_Changelist_Manifest_Entry *e) {
             put_size(bytes, e->offset, (u32)e->size);
             return sprint("couldn't read the compressed block (expected to read % but block size was %)", e->size - 4,
                           e->size);
         }},
        {"cut in the block",
         [&](std::string *bytes, Kiv_Changelist_Manifest_Entry *e) {
             s64 n = size_at(*bytes, e->offset);
             bytes->resize((size_t)e->offset + 4 + 10);
             return sprint("couldn't read the compressed block (expected % bytes and only read 10)", n);
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = fresh_chunk_bytes();
        const std::string chunk = chunk_path();
        auto *entry = const_cast<Kiv_Changelist_Manifest_Entry *>(kiv_project_get_manifest_entry(project, 1, 1, 2));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ((size_t)(entry->offset + entry->size), bytes.size());
        const std::string reason = k.spoil(&bytes, entry);
        ASSERT_TRUE(write_entire_file(chunk, bytes));
        Log_Capture log;
        start_copy();
        get()->assets = {{Kiv_Get_Asset_Action::COPY, {1, 1, 2}}};
        for (s64 i = 0; i < 1000000 && tick(); i++) {}
        EXPECT_TRUE(log.contains(
            sprint("Failed to copy % from %, %", kiv_asset_id_tprint(2), kiv_shelf_id_tprint(1, 1), reason)))
            << log.all();
        EXPECT_FALSE(file_exists(ws + "small.txt"));
        EXPECT_EQ(leftovers(), Array<std::string>{});
        EXPECT_EQ(c->request_queue.num_failed, 1);
        EXPECT_EQ(c->ws.state, Kiv_Client_State::IDLE);
    }
}

// Many files are decoded side by side: one among them that fails its
// checksum keeps its old bytes, every other one is put in place, and the
// get fails with that one error and leaves nothing behind.
TEST_F(Get_Copy, OneBadFileAmongManyDecodedTogetherFailsAloneAndLeavesNothingBehind) {
    Array<Chunk_Asset> many;
    for (u32 id = 3; id < 23; id++) {
        ASSERT_TRUE(kiv_project_set_asset_path(project, {id, 0, sprint("file%.bin", id)}));
        many.push_back({id, test_content(20000 + id * 1000, id)});
    }
    Kiv_Changelist *cl = chunk_commit_cl(project, 2, many);
    ASSERT_NE(cl, nullptr);
    for (const Chunk_Asset &a : many)
        cl->committed_revision.renames.push_back({a.asset_id, sprint("file%.bin", a.asset_id)});
    Kiv_Branch *branch = &project->branch_db.branches[0];
    ASSERT_TRUE(kiv_asset_db_update_from_cl(&branch->asset_db, *cl));
    ASSERT_NE(chunk_store(project, {2, 1}, many), nullptr);
    const u32 bad = 11;
    kiv_asset_db_get(&branch->asset_db, bad)->revisions.back().checksum ^= 1;
    ASSERT_TRUE(write_entire_file(ws + sprint("file%.bin", bad), "old bytes"));

    start_copy();
    get()->assets.clear();
    for (const Chunk_Asset &a : many) get()->assets.push_back({Kiv_Get_Asset_Action::COPY, {2, 1, a.asset_id}});
    for (s64 i = 0; i < 1000000 && tick(); i++) {}
    EXPECT_EQ(c->ws.state, Kiv_Client_State::IDLE);
    for (const Chunk_Asset &a : many) {
        std::string path = ws + sprint("file%.bin", a.asset_id);
        if (a.asset_id == bad)
            EXPECT_EQ(read_text_file(path), "old bytes");
        else
            EXPECT_TRUE(read_text_file(path) == as_text(a.content)) << path;
    }
    EXPECT_EQ(leftovers(), Array<std::string>{});
    EXPECT_EQ(c->request_queue.num_failed, 1);
}

// Bytes on disk that the workspace does not know of are local work: a get
// of a changelist's changes leaves them, a get of chosen assets (a revert)
// writes over them as asked.
TEST_F(Get_Copy, UnknownLocalBytesAreKeptUnlessTheCallerChoseToWriteOverThem) {
    struct Case {
        const char *what;
        Kiv_Shelf_Id get_shelf;
        Kiv_Get_Asset_Action big_action;
    };
    const Case cases[] = {
        {"download of changes", {1, 1}, Kiv_Get_Asset_Action::IGNORE},
        {"chosen assets", {0, 0}, Kiv_Get_Asset_Action::COPY},
    };
    for (const Case &k : cases) {
        start_copy();
        get()->shelf_id = k.get_shelf;
        c->workspace->conflict_db.conflicts.clear();
        kiv_client_get_resolve_conflicts(c);
        ASSERT_EQ(get()->state, Get_State::COPYING) << k.what;
        EXPECT_EQ(get()->assets[0].action, k.big_action) << k.what;
        // Bytes kept are a conflict with the revision that arrived, so that
        // a commit of them cannot pass for an edit of it.
        const Kiv_Conflict *kept = kiv_client_get_conflict(&c->ws, 1);
        EXPECT_EQ(kept != nullptr, k.big_action == Kiv_Get_Asset_Action::IGNORE) << k.what;
        if (kept) {
            EXPECT_EQ(kept->remote_shelf_id, (Kiv_Shelf_Id{1, 1})) << k.what;
        }
        EXPECT_EQ(get()->assets[1].action, Kiv_Get_Asset_Action::COPY) << k.what;  // nothing at its path
        for (s64 i = 0; i < 1000000 && tick(); i++) {}
        EXPECT_EQ(read_text_file(ws + "big.bin") == "old big", k.big_action == Kiv_Get_Asset_Action::IGNORE) << k.what;
        ASSERT_TRUE(write_entire_file(ws + "big.bin", "old big"));
        ASSERT_TRUE(delete_file(ws + "small.txt"));
    }
}

s64 files_hashed = 0;

// The get records each file it writes as a reading of it would, so the
// reconcile its renames bring reads none of them again, with or without a
// tree before the get; a reading from scratch finds the same records.
TEST_F(Get_Copy, TheReconcileAfterAGetReadsNoneOfTheFilesItWrote) {
    for (bool tree_before : {true, false}) {
        SCOPED_TRACE(tree_before ? "tree before the get" : "no tree before the get");
        TearDown();
        SetUp();
        c->workspace->current_cl_id = 1;
        ASSERT_TRUE(make_directory_recursive(c->workspace->branch_path));
        c->ws.no_commit_keyword = "asset text";
        ASSERT_TRUE(kiv_ws_client_start_watchers(&c->ws));
        c->ws.procs.files_changed = [](void *, const Flat_Array_Locator *, s64 count) { files_hashed += count; };
        if (tree_before) {
            c->ws.reconcile_request.type = Kiv_Reconcile_Type::FULL;
            ASSERT_TRUE(finish_reconcile(&c->ws));
            ASSERT_NE(kiv_workspace_get_with_relative_path(c->workspace, "big.bin"), nullptr);
        }
        files_hashed = 0;
        start_copy();
        for (s64 i = 0; i < 1000000 && tick(); i++) {}
        ASSERT_EQ(c->request_queue.num_failed, 0);
        EXPECT_FALSE(c->workspace->ws_file_db.has_unflushed_files);
        // The watchers bring the get's own changes; the update reconciles them.
        app->tick_deadline = seconds_since_init() + 10;
        for (int i = 0; i < 100; i++) {
            c->ws.time_can_reconcile = 0;
            bool working = kiv_ws_client_update(&c->ws);
            if (!working && c->ws.state == Kiv_Client_State::IDLE &&
                c->ws.reconcile_request.type == Kiv_Reconcile_Type::NONE)
                break;
        }
        ASSERT_EQ(c->ws.state, Kiv_Client_State::IDLE);
        EXPECT_EQ(files_hashed, 0);
        struct Recorded {
            const char *path;
            Kiv_Content_Type content;
            Kiv_No_Commit no_commit;
            Kiv_Workspace_File_Fs_Data fs_data;
            u32 change_stamp = 0;
        } recorded[] = {{"big.bin", Kiv_Content_Type::BINARY, Kiv_No_Commit::NONE, {}},
                        {"small.txt", Kiv_Content_Type::TEXT, Kiv_No_Commit::IN_FILE, {}}};
        for (Recorded &r : recorded) {
            const Kiv_Workspace_File *file = kiv_workspace_get_with_relative_path(c->workspace, r.path);
            ASSERT_NE(file, nullptr) << r.path;
            EXPECT_EQ(file->transient_data.status, Kiv_Workspace_File_Status::NONE) << r.path;
            EXPECT_EQ(file->fs_data.content, r.content) << r.path;
            EXPECT_EQ(file->fs_data.no_commit, r.no_commit) << r.path;
            r.fs_data = file->fs_data;
            r.change_stamp = file->change_stamp;
        }
        c->ws.reconcile_request.type = Kiv_Reconcile_Type::FULL_DISCARD_CACHED;
        ASSERT_TRUE(finish_reconcile(&c->ws));
        EXPECT_EQ(files_hashed, 2);
        for (const Recorded &r : recorded) {
            const Kiv_Workspace_File *file = kiv_workspace_get_with_relative_path(c->workspace, r.path);
            ASSERT_NE(file, nullptr) << r.path;
            EXPECT_EQ(file->fs_data.checksum, r.fs_data.checksum) << r.path;
            EXPECT_EQ(file->fs_data.size, r.fs_data.size) << r.path;
            EXPECT_TRUE(file->fs_data.time == r.fs_data.time) << r.path;
            EXPECT_EQ(file->fs_data.content, r.fs_data.content) << r.path;
            EXPECT_EQ(file->fs_data.no_commit, r.fs_data.no_commit) << r.path;
            EXPECT_EQ(file->change_stamp, r.change_stamp) << r.path;
        }
    }
}

// A file the get brought where the tree had no node waits for the reconcile
// of its own path (the rename the watcher reports). A reconcile of other
// paths that runs first must not take it for a file deleted here: it would
// join the default changelist, and a commit would delete another user's file.
TEST_F(Get_Copy, AReconcileOfOtherPathsLeavesAFileTheGetBroughtAsItIs) {
    Array<u8> fresh = test_content(3000, 9);
    c->workspace->current_cl_id = 1;
    ASSERT_TRUE(make_directory_recursive(c->workspace->branch_path));
    c->ws.root_file_watcher = new File_Watcher{};  // takes requests; reports nothing by itself
    c->ws.reconcile_request.type = Kiv_Reconcile_Type::FULL;
    ASSERT_TRUE(finish_reconcile(&c->ws));

    // Changelist 2 adds new.txt; the get to it finds no node there.
    ASSERT_TRUE(kiv_project_set_asset_path(project, {3, 0, "new.txt"}));
    Kiv_Changelist *cl = chunk_commit_cl(project, 2, {{3, fresh}});
    ASSERT_NE(cl, nullptr);
    cl->committed_revision.renames = {{3, "new.txt"}};
    ASSERT_TRUE(kiv_asset_db_update_from_cl(&project->branch_db.branches[0].asset_db, *cl));
    ASSERT_NE(chunk_store(project, {2, 1}, {{3, fresh}}), nullptr);
    ASSERT_EQ(kiv_workspace_get_with_relative_path(c->workspace, "new.txt"), nullptr);
    Kiv_Changelist_Get *g = get();
    g->type = Kiv_Changelist_Get_Type::GET_CL;
    g->state = Get_State::COPYING;
    g->project_id = 1;
    g->branch_id = 1;
    g->shelf_id = {2, 1};
    g->assets = {{Kiv_Get_Asset_Action::COPY, {2, 1, 3}}};
    c->ws.state = Kiv_Client_State::GETTING;
    for (s64 i = 0; i < 1000000 && tick(); i++) {}
    ASSERT_EQ(c->request_queue.num_failed, 0);
    ASSERT_EQ(c->workspace->current_cl_id, 2u);
    ASSERT_EQ(read_text_file(ws + "new.txt").size(), fresh.size());

    // An edit of another file is reconciled before the get's rename is.
    app->tick_deadline = seconds_since_init() + 10;
    ASSERT_TRUE(write_entire_file(ws + "big.bin", "edited big"));
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{ws + "big.bin", File_Change_Events::MODIFIED});
    ASSERT_TRUE(finish_reconcile(&c->ws));
    const Kiv_Workspace_File *brought = kiv_workspace_get_with_relative_path(c->workspace, "new.txt");
    if (brought) {
        EXPECT_EQ(brought->transient_data.status, Kiv_Workspace_File_Status::NONE);
        EXPECT_EQ(brought->transient_data.ws_cl_id, 0);
    }
    const Kiv_Workspace_File *edited = kiv_workspace_get_with_relative_path(c->workspace, "big.bin");
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->transient_data.status, Kiv_Workspace_File_Status::MOD);

    // The rename's own reconcile makes the node from what the get recorded.
    files_hashed = 0;
    c->ws.procs.files_changed = [](void *, const Flat_Array_Locator *, s64 count) { files_hashed += count; };
    kiv_client_request_reconcile(&c->ws, Kiv_Reconcile_Path{ws + "new.txt", File_Change_Events::MOVED_TO});
    ASSERT_TRUE(finish_reconcile(&c->ws));
    brought = kiv_workspace_get_with_relative_path(c->workspace, "new.txt");
    ASSERT_NE(brought, nullptr);
    EXPECT_EQ(brought->transient_data.status, Kiv_Workspace_File_Status::NONE);
    EXPECT_EQ(brought->transient_data.ws_cl_id, 0);
    EXPECT_EQ(files_hashed, 0);
}

// A committed changelist whose branch holds no revision of one of its assets
// should not be: the size comes from the changelist's own change, with a
// warning on the way.
TEST_F(Get_Copy, TheSizeOfAnAssetTheBranchDoesNotHoldComesFromItsChangelist) {
    Kiv_Changelist *cl = kiv_project_get_cl(project, 1);
    ASSERT_NE(cl, nullptr);
    Kiv_Asset_Change change;
    change.asset_id = 3;
    change.type = Kiv_Asset_Change_Type::ADD;
    change.size = 10;
    cl->committed_revision.changes.push_back(change);
    Kiv_Changelist_Get *g = get();
    g->type = Kiv_Changelist_Get_Type::GET_CL;
    g->project_id = 1;
    g->branch_id = 1;
    g->assets = {{Kiv_Get_Asset_Action::COPY, {1, 1, 3}}};
    Log_Capture log;
    kiv_client_get_resolve_conflicts(c);
    EXPECT_EQ(g->assets[0].action, Kiv_Get_Asset_Action::COPY);
    EXPECT_EQ(g->bytes_size, 10);
    ASSERT_EQ(log.count(Kiv_Log_Level::WARN), 1) << log.all();
    EXPECT_TRUE(
        log.contains("While trying to get the size for [asset:3] found that [cl:1#1] is not shelved, which in "
                     "theory shouldn't happen. Will keep going to try to find its size..."))
        << log.all();
    g->state = Get_State::NONE;
}

}  // namespace
