// The client's end of a get: GET_BEGIN and GET_UPDATE move the get on, and
// DOWNLOAD_ASSETS answers (from a real server over loopback, or made here)
// are written into the revisions' chunk files and manifests, from which the
// content comes back byte for byte. Answers that do not fit the get cancel
// it; nothing they name is written outside the get's revisions.
#include <gtest/gtest.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Get.h"
#include "client/Kiv_Client_Get_Responses.h"
#include "src/server/server_world.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Manifest_Copy.h"

#include "chunk_fixture.h"
#include "client_fixture.h"
#include "test_support.h"

namespace {

using Get_State = Kiv_Changelist_Get_State;

struct Get_Responses : ::testing::Test {
    std::string folder;
    Kiv_Client *c = nullptr;
    Kiv_Project *project = nullptr;

    void SetUp() override {
        folder = make_test_folder(std::string("get_responses_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(use_test_app_data(folder));
        ASSERT_TRUE(make_directory_recursive(folder + "ws/"));
        c = kiv_client_create_from_workspace(folder + "ws/", Kiv_Logger_Output::NONE, false, false);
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
    }
    void TearDown() override { kiv_client_destroy(c, false); }

    Kiv_Changelist_Get *get() { return &c->get; }

    void start_get(Get_State state, std::initializer_list<Kiv_Asset_Transfer> transfers) {
        Kiv_Changelist_Get *g = get();
        g->state = state;
        g->project_id = 1;
        g->branch_id = 1;
        g->transfers.assign(transfers.begin(), transfers.end());
        c->ws.state = Kiv_Client_State::GETTING;
    }
    // Puts the request in the connection's ring as if it had been sent, and
    // hands the answer to the response dispatch.
    u64 waiting(Kiv_Command_Request r) {
        r.id = ++c->last_request_id;
        EXPECT_NE(push(&c->connection->requests, std::move(r)), nullptr);
        return c->last_request_id;
    }
    void answer(u64 request_id, Kiv_Command_Response response) {
        response.request_id = request_id;
        kiv_client_handle_response(c, &response);
    }
    s64 requests_waiting() const { return c->connection->requests.count; }
    // The DOWNLOAD_ASSETS a finished GET_UPDATE kept back (there is no
    // connection), moved into the ring as sent.
    u64 send_kept_download() {
        EXPECT_EQ(c->requests.entries.size(), 1u);
        if (c->requests.entries.size() != 1) return 0;
        EXPECT_EQ(c->requests.entries[0].type, Kiv_Command_Type::DOWNLOAD_ASSETS);
        Kiv_Command_Request r = std::move(c->requests.entries[0]);
        c->requests.entries.clear();
        return waiting(std::move(r));
    }
    std::string stored(const Array<u8> &content) { return chunk_stored_form(content, folder + "scratch/"); }
    std::string copy_out(u32 asset_id, Kiv_Shelf_Id shelf) {
        std::string out = folder + sprint("out_%_%_%", shelf.cl_id, shelf.cl_revision, asset_id);
        EXPECT_TRUE(kiv_copy_from_manifest_to_path(&c->ws, asset_id, shelf, out)) << asset_id;
        return read_text_file(out);
    }
};

Kiv_Command_Request request_of(Kiv_Command_Type type) {
    Kiv_Command_Request r;
    r.type = type;
    return r;
}
Kiv_Command_Response response_of(Kiv_Command_Type type) {
    Kiv_Command_Response r;
    r.type = type;
    return r;
}
Kiv_Asset_Transfer transfer(s64 id, u32 cl_id, u32 asset_id, s64 size = 0) {
    Kiv_Asset_Transfer t;
    t.transfer_id = id;
    t.project_id = 1;
    t.cl_id = cl_id;
    t.cl_revision = 1;
    t.asset_id = asset_id;
    t.size = size;
    return t;
}
Kiv_Command_Response download(Array<s64> ids, Array<s64> sizes, std::string_view bytes) {
    Kiv_Command_Response r = response_of(Kiv_Command_Type::DOWNLOAD_ASSETS);
    r.data.download_assets.transfer_ids = std::move(ids);
    r.data.download_assets.transfer_sizes = std::move(sizes);
    r.data.download_assets.bytes.assign(bytes.begin(), bytes.end());
    return r;
}

TEST_F(Get_Responses, BeginAndUpdateMoveTheGetOnToOneDownload) {
    Log_Capture log;
    answer(waiting(request_of(Kiv_Command_Type::GET_BEGIN)), response_of(Kiv_Command_Type::GET_BEGIN));
    EXPECT_TRUE(log.contains("No ongoing get, ignoring."));
    EXPECT_EQ(get()->state, Get_State::NONE);

    start_get(Get_State::BEGIN_GETTING, {});
    answer(waiting(request_of(Kiv_Command_Type::GET_BEGIN)), response_of(Kiv_Command_Type::GET_BEGIN));
    EXPECT_EQ(get()->state, Get_State::RESOLVING_CONFLICTS);  // nothing to download

    start_get(Get_State::BEGIN_GETTING, {transfer(1, 1, 2), transfer(2, 1, 3), transfer(3, 1, 4)});
    answer(waiting(request_of(Kiv_Command_Type::GET_BEGIN)), response_of(Kiv_Command_Type::GET_BEGIN));
    EXPECT_EQ(get()->state, Get_State::SENDING_ASSET_IDS);

    Kiv_Command_Request update = request_of(Kiv_Command_Type::GET_UPDATE);
    update.data.get_update.transfer_ids = {1, 2};
    Kiv_Command_Response sizes = response_of(Kiv_Command_Type::GET_UPDATE);
    sizes.data.get_update.transfer_sizes = {10, 20};
    answer(waiting(update), sizes);
    EXPECT_EQ(get()->index_ack, 2);
    EXPECT_EQ(get()->bytes_size, 30);
    EXPECT_TRUE(c->requests.entries.empty());
    update.data.get_update.transfer_ids = {3};
    sizes.data.get_update.transfer_sizes = {900};
    answer(waiting(update), sizes);
    EXPECT_EQ(get()->state, Get_State::DOWNLOADING);
    EXPECT_EQ(get()->index_ack, 0);
    EXPECT_EQ(get()->index_sent, 0);
    EXPECT_EQ(get()->transfers[2].size, 900);
    EXPECT_TRUE(log.contains("Downloading 3 assets (930 B)"));
    ASSERT_EQ(c->requests.entries.size(), 1u);  // kept back: there is no connection
    EXPECT_EQ(c->requests.entries[0].type, Kiv_Command_Type::DOWNLOAD_ASSETS);
    c->requests.entries.clear();
    EXPECT_EQ(requests_waiting(), 0);  // the answered ones are finished

    struct Case {
        const char *what;
        Array<s64> ids, sizes;
    };
    const Case cases[] = {
        {"fewer sizes than ids", {1, 2}, {5}},
        {"more sizes than transfers", {1, 2}, {5, 6}},
        {"a negative size", {1}, {-5}},
    };
    for (const Case &k : cases) {
        start_get(Get_State::SENDING_ASSET_IDS, {transfer(1, 1, 2)});
        update.data.get_update.transfer_ids = k.ids;
        sizes.data.get_update.transfer_sizes = k.sizes;
        answer(waiting(update), sizes);
        EXPECT_EQ(get()->state, Get_State::NONE) << k.what;
        EXPECT_EQ(c->ws.state, Kiv_Client_State::IDLE) << k.what;
    }
}

// Asset ids go out in GET_UPDATE requests of at most 3,264 transfers (65,280
// bytes of ids and assets), one request a call of the stage.
TEST_F(Get_Responses, AssetIdsGoOutInRequestsOfAtMost3264Transfers) {
    Kiv_Connection *conn = c->connection;
    const bool had_ring = !conn->socket.outgoing_buffer.buffer.empty();
    if (!had_ring) conn->socket.outgoing_buffer = kiv_network_buffer_alloc(8 << 20);
    conn->state = Kiv_Connection_State::AUTHENTICATED;
    struct Case {
        s64 transfers;
        Array<size_t> requests;  // transfers per GET_UPDATE, in the order sent
    };
    const Case cases[] = {{3264, {3264}}, {3265, {3264, 1}}, {1, {1}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.transfers);
        start_get(Get_State::SENDING_ASSET_IDS, {});
        for (s64 i = 0; i < k.transfers; i++) get()->transfers.push_back(transfer(i + 1, 1, (u32)i + 2));
        get()->index_sent = 0;
        Array<size_t> sent;
        for (int call = 0; call < 3; call++) {
            const s64 before = conn->requests.count;
            kiv_client_get_sending_asset_ids(c);
            ASSERT_LE(conn->requests.count, before + 1);  // never two requests in one call
            if (conn->requests.count == before) continue;
            const Kiv_Get_Update_Request &u = ::get(&conn->requests, conn->requests.count - 1)->data.get_update;
            EXPECT_EQ(u.transfer_ids.size(), u.shelve_assets.size());
            EXPECT_EQ(u.transfer_ids[0], (s64)get()->index_sent - (s64)u.transfer_ids.size() + 1);
            sent.push_back(u.transfer_ids.size());
        }
        EXPECT_EQ(sent, k.requests);
        EXPECT_EQ(get()->index_sent, k.transfers);
        kiv_connection_pop_all_requests(conn);
        conn->socket.outgoing_buffer.cursor = conn->socket.outgoing_buffer.length = 0;  // nothing is sent
    }
    conn->state = Kiv_Connection_State::DISCONNECTED;
    kiv_client_get_drop(c);
    if (!had_ring) kiv_network_buffer_free(&conn->socket.outgoing_buffer);
}

TEST_F(Get_Responses, ADownloadFromTheServerComesBackByteForByte) {
    World world;
    World_Server w;
    ASSERT_TRUE(w.start(world, {})) << w.server.out;
    kiv_repo_set_server_role(false);  // from here on this process is the client
    Kiv_Changelist committed = *kiv_project_get_cl(world.project, 1);
    Kiv_Changelist_Entry entry{};
    entry.cl_id = 1;
    entry.branch_id = 1;
    ASSERT_TRUE(kiv_project_add_cl_entry(project, entry));
    kiv_project_add_cl(project, std::move(committed));

    const Array<u32> assets = {2, 5, 3, 4};  // 4 lies in the server's second chunk
    start_get(Get_State::BEGIN_GETTING, {});
    Kiv_Command_Request begin = request_of(Kiv_Command_Type::GET_BEGIN);
    begin.data.get_begin = {1, 1, {1, 1}, (s64)assets.size()};
    Kiv_Command_Request update = request_of(Kiv_Command_Type::GET_UPDATE);
    for (size_t i = 0; i < assets.size(); i++) {
        get()->transfers.push_back(transfer((s64)i + 1, 1, assets[i]));
        update.data.get_update.transfer_ids.push_back((s64)i + 1);
        update.data.get_update.shelve_assets.push_back({1, 1, assets[i]});
    }
    Session &s = w.admin;
    answer(waiting(begin), s.send(begin));
    ASSERT_EQ(get()->state, Get_State::SENDING_ASSET_IDS);
    answer(waiting(update), s.send(update));
    ASSERT_EQ(get()->state, Get_State::DOWNLOADING);
    u64 download_id = send_kept_download();

    Kiv_Command_Response page = s.send(request_of(Kiv_Command_Type::DOWNLOAD_ASSETS));
    s64 pages = 0;
    for (; pages < 100; pages++) {
        ASSERT_EQ(page.error, Kiv_Command_Error::NONE);
        answer(download_id, std::move(page));
        if (get()->state != Get_State::DOWNLOADING) break;
        EXPECT_EQ(requests_waiting(), 1);  // one request collects every page
        page = s.next();
    }
    EXPECT_GE(pages, 2);
    ASSERT_EQ(get()->state, Get_State::RESOLVING_CONFLICTS);
    EXPECT_EQ(requests_waiting(), 0);
    EXPECT_EQ(get()->manifest_chunk, -1);
    ASSERT_EQ(get()->assets.size(), assets.size());
    for (size_t i = 0; i < assets.size(); i++) {
        EXPECT_EQ(get()->assets[i].action, Kiv_Get_Asset_Action::COPY);
        EXPECT_EQ(get()->assets[i].shelve_asset.asset_id, assets[i]);
    }
    // Chunk bytes as the server stores them, then the content out of them.
    EXPECT_TRUE(kiv_project_validate_manifest(project, 1, 1));
    for (u32 id : assets) {
        const Stored_Asset &want = world.stored[(u64)1 << 32 | id];
        const Kiv_Changelist_Manifest_Entry *e = kiv_project_get_manifest_entry(project, 1, 1, id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->chunk, 0);
        std::string chunk = read_text_file(std::string(kiv_project_get_manifest_chunk_path_talloc(project, 1, 1, 0)));
        EXPECT_TRUE(chunk.substr((size_t)e->offset, (size_t)e->size) == want.stored) << id;
        EXPECT_TRUE(copy_out(id, {1, 1}) == as_text(want.content)) << id;
    }
    EXPECT_EQ(w.server.stop().exit_code, 0);
}

TEST_F(Get_Responses, ChunksFillUpToFourGiBAndEachRevisionGoesOnAfterItsOwnEntries) {
    Chunk_Asset a{2, test_content(100000, 1)}, b{3, test_content(3000, 2)}, d{4, test_content(500, 3)};
    chunk_commit_cl(project, 1, {a});
    chunk_commit_cl(project, 2, {b, d});
    std::string sa = stored(a.content), sb = stored(b.content), sd = stored(d.content);
    // Each revision already holds one large asset in a sparse chunk: the first
    // leaves room for exactly a, the second one byte less than b needs.
    const s64 p1 = KIV_MAX_CHUNK_SIZE - (s64)sa.size(), p2 = KIV_MAX_CHUNK_SIZE - (s64)sb.size() + 1;
    for (auto [cl, size] : {std::pair<u32, s64>{1, p1}, {2, p2}}) {
        std::string revision(kiv_project_get_cl_revision_path_talloc(project, cl, 1, ""));
        ASSERT_TRUE(make_directory_recursive(revision));
        File chunk;
        ASSERT_TRUE(file_open(&chunk, revision + "0", File_Mode::WRITE));
        ASSERT_TRUE(file_truncate(chunk, size));
        file_close(&chunk);
        Kiv_Changelist_Manifest m;
        m.shelf_id = {cl, 1};
        m.entries.push_back({90 + cl, 0, 0, size, Kiv_Storage_Type::COMPRESSED});
        ASSERT_TRUE(kiv_project_add_manifest(project, std::move(m)));
    }
    start_get(Get_State::DOWNLOADING, {transfer(1, 1, 2, (s64)sa.size()), transfer(2, 2, 3, (s64)sb.size()),
                                       transfer(3, 2, 4, (s64)sd.size())});
    u64 id = waiting(request_of(Kiv_Command_Type::DOWNLOAD_ASSETS));
    // The first transfer is split over two answers.
    const size_t half = sa.size() / 2;
    answer(id, download({1}, {(s64)half}, sa.substr(0, half)));
    EXPECT_EQ(requests_waiting(), 1);
    EXPECT_TRUE(get()->assets.empty());
    EXPECT_EQ(kiv_project_get_manifest_entry(project, 1, 1, 2), nullptr);
    answer(id,
           download({1, 2, 3}, {(s64)(sa.size() - half), (s64)sb.size(), (s64)sd.size()}, sa.substr(half) + sb + sd));
    ASSERT_EQ(get()->state, Get_State::RESOLVING_CONFLICTS);
    EXPECT_EQ(requests_waiting(), 0);
    EXPECT_EQ(get()->assets.size(), 3u);

    struct Where {
        Kiv_Shelf_Id shelf;
        u32 asset;
        s32 chunk;
        s64 offset;
    };
    for (const Where &w : {Where{{1, 1}, 2, 0, p1}, Where{{2, 1}, 3, 1, 0}, Where{{2, 1}, 4, 1, (s64)sb.size()}}) {
        const Kiv_Changelist_Manifest_Entry *e =
            kiv_project_get_manifest_entry(project, w.shelf.cl_id, w.shelf.cl_revision, w.asset);
        ASSERT_NE(e, nullptr) << w.asset;
        EXPECT_EQ(e->chunk, w.chunk) << w.asset;
        EXPECT_EQ(e->offset, w.offset) << w.asset;
    }
    // Both manifests are saved once the chunks are flushed (with the get's
    // files, at its end) and match their chunk files.
    kiv_client_get_save_manifests(c);
    kiv_project_free_old_manifests(project, 1e9);
    EXPECT_TRUE(kiv_project_validate_manifest(project, 1, 1));
    EXPECT_TRUE(kiv_project_validate_manifest(project, 2, 1));
    EXPECT_TRUE(copy_out(2, {1, 1}) == as_text(a.content));
    EXPECT_TRUE(copy_out(3, {2, 1}) == as_text(b.content));
    EXPECT_TRUE(copy_out(4, {2, 1}) == as_text(d.content));
}

TEST_F(Get_Responses, AnswersThatDoNotFitTheGetCancelItAndAddNothing) {
    Chunk_Asset a{2, test_content(20000, 5)}, b{3, test_content(3, 6)};
    chunk_commit_cl(project, 1, {a, b});
    chunk_commit_cl(project, 2, {a});
    const std::string sa = stored(a.content);
    const s64 n = (s64)sa.size();
    struct Case {
        const char *what;
        Kiv_Command_Response answer;
        const char *line;
        u32 cl_id;  // the one whose transfer completes before the failure has its entry
    };
    Case cases[] = {
        {"more transfers than expected", download({1, 2}, {n, 5}, sa + "12345"),
         "Get received more assets than we expected", 2},
        {"a transfer out of order", download({9}, {n}, sa), "Expected transfer id 1 but received 9", 1},
        {"more bytes than the transfer's size", download({1}, {n + 1}, sa + "x"), "but received", 1},
        {"ids without sizes", download({1}, {n, 3}, sa), "transfer ids with", 1},
        {"a run past the answer's bytes", download({1}, {n}, sa.substr(0, 10)), "claims", 1},
        {"bytes beyond the runs", download({1}, {10}, sa), "but processed 10 bytes", 1},
    };
    for (Case &k : cases) {
        start_get(Get_State::DOWNLOADING, {transfer(1, k.cl_id, 2, n)});
        Log_Capture log;
        answer(waiting(request_of(Kiv_Command_Type::DOWNLOAD_ASSETS)), std::move(k.answer));
        // One line tells the failure; what follows from it is not an error.
        Array<std::string> errors = log.at_level(Kiv_Log_Level::ERROR);
        ASSERT_EQ(errors.size(), 1u) << k.what << "\n" << log.all();
        EXPECT_NE(errors[0].find(k.line), std::string::npos) << k.what << "\n" << log.all();
        EXPECT_EQ(log.count(Kiv_Log_Level::WARN), 0) << k.what << "\n" << log.all();
        // Every case leaves bytes of the answer unused.
        EXPECT_TRUE(log.contains("(expected if we had an error processing the downloads), aborting get")) << k.what;
        EXPECT_EQ(get()->state, Get_State::NONE) << k.what;
        EXPECT_EQ(c->ws.state, Kiv_Client_State::IDLE) << k.what;
        EXPECT_EQ(requests_waiting(), 0) << k.what;
        if (k.cl_id == 1) {
            EXPECT_EQ(kiv_project_get_manifest_entry(project, 1, 1, 2), nullptr) << k.what;
        }
    }
    // The last case left 10 bytes in the chunk that no entry names: the next
    // download into the revision, shorter than they are, replaces them and
    // its manifest matches the chunk.
    const std::string sb = stored(b.content);
    ASSERT_LT(sb.size(), 10u);
    start_get(Get_State::DOWNLOADING, {transfer(1, 1, 3, (s64)sb.size())});
    answer(waiting(request_of(Kiv_Command_Type::DOWNLOAD_ASSETS)), download({1}, {(s64)sb.size()}, sb));
    ASSERT_EQ(get()->state, Get_State::RESOLVING_CONFLICTS);
    EXPECT_TRUE(kiv_project_validate_manifest(project, 1, 1));
    EXPECT_TRUE(copy_out(3, {1, 1}) == as_text(b.content));
}

// The server goes on answering what a cancelled get had sent: a download
// cannot be stopped. Those answers are dropped without a line, and never
// reach a later get; an answer to anything else unknown still ends the
// connection.
TEST_F(Get_Responses, AnswersStillDueToACancelledGetAreDroppedAndOthersUnknownStillRefused) {
    Kiv_Connection *conn = c->connection;
    Chunk_Asset a{2, test_content(20000, 5)};
    chunk_commit_cl(project, 1, {a});
    const std::string sa = stored(a.content);
    const s64 n = (s64)sa.size();
    const size_t half = sa.size() / 2;
    auto connected = [&] { return conn->state == Kiv_Connection_State::AUTHENTICATED; };
    conn->state = Kiv_Connection_State::AUTHENTICATED;

    // A download that fails on its first page, with a request sent after it.
    start_get(Get_State::DOWNLOADING, {transfer(1, 1, 2, n)});
    u64 download_id = waiting(request_of(Kiv_Command_Type::DOWNLOAD_ASSETS));
    u64 later_id = waiting(request_of(Kiv_Command_Type::MAINTENANCE));
    {
        Log_Capture log;
        answer(download_id, download({9}, {(s64)half}, sa.substr(0, half)));
        ASSERT_EQ(get()->state, Get_State::NONE);
        answer(download_id, download({1}, {n - (s64)half}, sa.substr(half)));
        answer(download_id, download({1}, {0}, ""));
        EXPECT_TRUE(connected()) << log.all();
        EXPECT_EQ(log.at_level(Kiv_Log_Level::ERROR), (Array<std::string>{"Expected transfer id 1 but received 9"}))
            << log.all();
        EXPECT_EQ(log.count(Kiv_Log_Level::WARN), 0) << log.all();
        EXPECT_EQ(requests_waiting(), 1);
        Kiv_Command_Response maintenance = response_of(Kiv_Command_Type::MAINTENANCE);
        answer(later_id, std::move(maintenance));
        EXPECT_TRUE(connected()) << log.all();
        EXPECT_EQ(requests_waiting(), 0);
    }
    EXPECT_EQ(kiv_project_get_manifest_entry(project, 1, 1, 2), nullptr);

    // Sizes still due to a get that failed on its first GET_UPDATE, and one
    // kept back unsent; a new get has started before they come.
    start_get(Get_State::SENDING_ASSET_IDS,
              {transfer(1, 1, 2), transfer(2, 1, 3), transfer(3, 1, 4), transfer(4, 1, 5)});
    Kiv_Command_Request update = request_of(Kiv_Command_Type::GET_UPDATE);
    update.data.get_update.transfer_ids = {1};
    u64 first_update = waiting(update);
    update.data.get_update.transfer_ids = {2};
    u64 second_update = waiting(update);
    update.data.get_update.transfer_ids = {3};
    u64 third_update = waiting(update);
    update.data.get_update.transfer_ids = {4};
    c->requests.entries.push_back(update);
    Kiv_Command_Response sizes = response_of(Kiv_Command_Type::GET_UPDATE);
    sizes.data.get_update.transfer_sizes = {-1};
    answer(first_update, sizes);
    ASSERT_EQ(get()->state, Get_State::NONE);
    EXPECT_TRUE(c->requests.entries.empty());  // never sent
    start_get(Get_State::SENDING_ASSET_IDS, {transfer(7, 1, 2)});
    {
        Log_Capture log;
        sizes.data.get_update.transfer_sizes = {50};
        answer(second_update, sizes);
        Kiv_Command_Response refused = response_of(Kiv_Command_Type::GET_UPDATE);
        refused.error = Kiv_Command_Error::GET_NOT_IN_PROGRESS;
        answer(third_update, std::move(refused));
        EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 0) << log.all();
        EXPECT_TRUE(connected());
        EXPECT_EQ(requests_waiting(), 0);
        EXPECT_EQ(get()->index_ack, 0);
        EXPECT_EQ(get()->transfers[0].size, 0);
        EXPECT_EQ(c->ws.state, Kiv_Client_State::GETTING);
    }

    // Never sent, or no longer possible once a later request was answered.
    for (u64 stranger : {download_id, (u64)999}) {
        conn->state = Kiv_Connection_State::AUTHENTICATED;
        Log_Capture log;
        answer(stranger, download({1}, {0}, ""));
        EXPECT_FALSE(connected()) << stranger;
        EXPECT_TRUE(log.contains(sprint("couldn't find request with id %", stranger))) << log.all();
    }
}

TEST_F(Get_Responses, GetStableAsksForTheStableHead) {
    Array<std::pair<u32, bool>> started;
    static Array<std::pair<u32, bool>> *calls;
    calls = &started;
    c->start_get = [](Kiv_Client *, u32 cl_id, bool whole) { calls->push_back({cl_id, whole}); };
    Log_Capture log;
    kiv_client_get_stable(c);
    EXPECT_TRUE(log.contains("game:main does not have any stable changelist"));
    EXPECT_TRUE(started.empty());
    project->branch_db.branches[0].info.stable_head_cl_id = 5;
    kiv_client_get_stable(c);
    EXPECT_EQ(started, (Array<std::pair<u32, bool>>{{5, true}}));
    kiv_workspace_set_place(c->workspace, 0, 0);
    kiv_client_get_stable(c);
    EXPECT_EQ(started.size(), 1u);
}

// The get is the client's, not the connection's: the client's disconnect
// ends it with a line and frees what it held, and a connection lost in an
// update leaves it to the update's own handling.
TEST_F(Get_Responses, TheClientsDisconnectCancelsItsGetAndFreesItsBuffers) {
    start_get(Get_State::DOWNLOADING, {transfer(1, 1, 2)});
    get()->shelf_id = {12, 3};
    get()->manifest_chunk = 2;
    get()->file_buffer.resize(131072);
    c->connection->state = Kiv_Connection_State::AUTHENTICATED;
    Log_Capture log;
    kiv_client_disconnect(c);
    EXPECT_TRUE(log.contains("Cancelling get 0 for cl 12#3")) << log.all();
    EXPECT_TRUE(log.contains("Disconnected")) << log.all();
    EXPECT_EQ(c->connection->state, Kiv_Connection_State::DISCONNECTED);
    EXPECT_EQ(get()->state, Get_State::NONE);
    EXPECT_EQ(get()->manifest_chunk, -1);
    EXPECT_TRUE(get()->file_buffer.empty());
    EXPECT_TRUE(get()->transfers.empty());

    start_get(Get_State::DOWNLOADING, {transfer(1, 1, 2)});
    c->connection->state = Kiv_Connection_State::AUTHENTICATED;
    kiv_connection_disconnect(c->connection);
    EXPECT_EQ(get()->state, Get_State::DOWNLOADING);
    kiv_client_get_drop(c, Kiv_Log_Level::DEBUG);
    EXPECT_EQ(get()->state, Get_State::NONE);
}

// The shelves, shelf removals and syncs are the client's as well: its
// disconnect cancels and frees them, and the connection's own leaves them.
TEST_F(Get_Responses, TheClientsDisconnectCancelsItsShelvesRemovalsAndSyncs) {
    auto start_work = [&] {
        Kiv_Changelist_Shelve shelve;
        shelve.id = 11;
        shelve.cl_id = 300;
        shelve.transfers.resize(3);
        c->shelves_in_progress.push_back(std::move(shelve));
        Kiv_Shelf_Remove remove;
        remove.asset_ids = {1, 2, 3};
        c->shelf_removes_in_progress.push_back(std::move(remove));
        c->sync_cls_in_progress.push_back(Kiv_Sync_Changelist{1, 2, 3, true, 4, 5});
        c->connection->state = Kiv_Connection_State::AUTHENTICATED;
    };
    c->connection->id = 4;
    start_work();
    Log_Capture log;
    kiv_client_disconnect(c);
    EXPECT_TRUE(log.contains("[conn:4] Cancelling shelve 11 for cl 300")) << log.all();
    EXPECT_TRUE(log.contains("[conn:4] Disconnected")) << log.all();
    EXPECT_TRUE(c->shelves_in_progress.empty());
    EXPECT_TRUE(c->shelf_removes_in_progress.empty());
    EXPECT_TRUE(c->sync_cls_in_progress.empty());

    start_work();
    kiv_connection_disconnect(c->connection);
    EXPECT_EQ(c->shelves_in_progress.size(), 1u);
    EXPECT_EQ(c->shelf_removes_in_progress.size(), 1u);
    EXPECT_EQ(c->sync_cls_in_progress.size(), 1u);
    kiv_client_disconnect(c);
    EXPECT_TRUE(c->shelves_in_progress.empty());
}

}  // namespace
