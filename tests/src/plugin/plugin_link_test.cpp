// The link between two ends in one process: chunking at its boundary sizes,
// joining interleaved chunks by message id, what the joiner refuses, start-up
// in either order, editors that come back one session after another, the
// messages left unfinished, and the channels' objects in /dev/shm (mode,
// squatters, dead owners).
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plugin/Kiv_Plugin.h"
#include "plugin/Kiv_Plugin_Serialize.h"

#include "test_support.h"

namespace {

std::string shm_path(std::string_view channel) { return "/dev/shm" + shm_object_name(channel); }

Kiv_Plugin_Data block_of(s64 size, Kiv_Plugin_Data_Type type) {
    Kiv_Plugin_Data d{};
    d.count = size;
    d.type = type;
    d.bytes = (u8 *)allocate(size);
    for (s64 i = 0; i < size; i++) d.bytes[i] = (u8)(i * 7 + 3);
    return d;
}

// An end that keeps what reaches its delegates.
struct End {
    Kiv_Plugin plugin;
    s64 connected = 0;
    Array<Kiv_Plugin_Request *> requests;
    Array<Kiv_Plugin_Notification_Type> notifications;

    End(std::string_view workspace, bool editor) {
        plugin.is_c_interface = editor;
        plugin.connected_callback = {[](void *data) { ((End *)data)->connected++; }, this};
        plugin.request_callback = {[](Kiv_Plugin_Request *r, void *data) { ((End *)data)->requests.push_back(r); },
                                   this};
        plugin.notification_callback = {
            [](Kiv_Plugin_Notification *n, void *data) { ((End *)data)->notifications.push_back(n->type); }, this};
        kiv_plugin_init(&plugin, workspace);
    }
    ~End() {
        for (Kiv_Plugin_Request *r : requests) kiv_plugin_free_request(r);
        kiv_plugin_deinit(&plugin);
    }
};

struct Plugin_Link : ::testing::Test {
    std::string workspace = make_test_folder();
    void TearDown() override {
        // Whatever a test did, it leaves no object behind.
        EXPECT_FALSE(file_exists(shm_path("Kiv_Plugin_" + workspace)));
        EXPECT_FALSE(file_exists(shm_path("Kiv_Plugin_C_" + workspace)));
    }
};

TEST_F(Plugin_Link, MessagesTravelInChunksOfAtMostTheLargestPayload) {
    struct Case {
        s64 size;
        Array<s64> chunks;  // sizes on the channel, header included
    };
    const Case cases[] = {
        {1, {33}}, {65231, {65263}}, {65232, {65263, 33}}, {130462, {65263, 65263}}, {130463, {65263, 65263, 33}}};
    Shm_Channel program;
    ASSERT_TRUE(shm_channel_create(&program, "Kiv_Plugin_" + workspace, KIV_PLUGIN_CHANNEL_CAPACITY));
    {
        End editor(workspace, true);
        ASSERT_TRUE(kiv_plugin_is_connected(&editor.plugin));
        for (const Case &c : cases) {
            Kiv_Plugin_Data sent = block_of(c.size, Kiv_Plugin_Data_Type::REQUEST);
            std::string expected((const char *)sent.bytes, (size_t)c.size);
            kiv_plugin_send(&editor.plugin, sent);
            Array<s64> seen;
            std::string joined;
            for (int step = 0; step < 10 && !editor.plugin.outgoing.empty(); step++) {
                EXPECT_TRUE(kiv_plugin_update(&editor.plugin));
                Shm_Message m;
                while (shm_channel_poll(&program, &m) == Shm_Poll::MESSAGE) {
                    seen.push_back(m.size);
                    s64 total, length;
                    std::memcpy(&total, m.data + 8, 8);
                    std::memcpy(&length, m.data + 16, 8);
                    EXPECT_EQ(total, c.size);
                    EXPECT_EQ(length, m.size - 32);
                    EXPECT_EQ(m.data[24], (u8)Kiv_Plugin_Data_Type::REQUEST);
                    joined.append((const char *)m.data + 32, (size_t)length);
                    shm_channel_done(&program, m);
                }
            }
            EXPECT_EQ(seen, c.chunks) << c.size;
            EXPECT_TRUE(joined == expected) << c.size;
        }
        // Nothing to send and nothing received: no work.
        EXPECT_FALSE(kiv_plugin_update(&editor.plugin));
    }
    shm_channel_release(&program);
}

TEST_F(Plugin_Link, InterleavedChunksOfTwoMessagesAreJoinedById) {
    End program(workspace, false);
    End editor(workspace, true);
    std::string names[2][3000];
    Kiv_Plugin_String paths[2][3000];
    for (int m = 0; m < 2; m++) {
        for (int i = 0; i < 3000; i++) {
            names[m][i] = sprint("message%/folder/file_number_%.png", m, i);
            paths[m][i] = kiv_plugin_string(names[m][i]);
        }
        Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
        r.id = 100 + m;
        r.type = Kiv_Plugin_Request_Type::FILE_STATE;
        r.content.file_state.relative_paths = {3000, paths[m]};
        kiv_plugin_send(&editor.plugin, kiv_plugin_serialize(r));
    }
    ASSERT_GT(editor.plugin.outgoing[0].count, KIV_PLUGIN_CHUNK_PAYLOAD);  // two chunks or more each
    for (int step = 0; step < 40 && program.requests.size() < 2; step++) {
        (void)kiv_plugin_update(&editor.plugin);
        (void)kiv_plugin_update(&program.plugin);
    }
    ASSERT_EQ(program.requests.size(), 2u);
    for (int m = 0; m < 2; m++) {
        const Kiv_Plugin_Request &r = *program.requests[(size_t)m];
        EXPECT_EQ(r.id, 100u + (u64)m);
        ASSERT_EQ(r.content.file_state.relative_paths.count, 3000);
        for (int i = 0; i < 3000; i += 499)
            EXPECT_EQ(kiv_plugin_view(r.content.file_state.relative_paths.data[i]), names[m][i]);
    }
    // The first chunk received connected the program's writer once.
    EXPECT_EQ(program.connected, 1);
}

void put_chunk(Kiv_Plugin *p, u64 id, s64 total, s64 length, Kiv_Plugin_Data_Type type, const u8 *payload,
               s64 claimed_length = -1) {
    std::string chunk(32 + (size_t)length, '\0');
    s64 header_length = claimed_length >= 0 ? claimed_length : length;
    std::memcpy(chunk.data(), &id, 8);
    std::memcpy(chunk.data() + 8, &total, 8);
    std::memcpy(chunk.data() + 16, &header_length, 8);
    chunk[24] = (char)type;
    if (length > 0) std::memcpy(chunk.data() + 32, payload, (size_t)length);
    kiv_plugin_receive_chunk(p, (const u8 *)chunk.data(), (s64)chunk.size());
    kiv_plugin_dispatch_complete(p);
}

TEST_F(Plugin_Link, ChunksThatDoNotFitTheirMessageAreRefused) {
    Kiv_Plugin_Request ping = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    ping.id = 42;
    ping.type = Kiv_Plugin_Request_Type::PING;
    Kiv_Plugin_Data block = kiv_plugin_serialize(ping);
    Array<u8> source(256, 0);  // room for the chunks that claim more than the block
    std::memcpy(source.data(), block.bytes, (size_t)block.count);
    const u8 *bytes = source.data();
    const auto R = Kiv_Plugin_Data_Type::REQUEST;
    struct Case {
        const char *name;
        std::function<void(Kiv_Plugin *)> feed;
        size_t incomplete;  // messages still being joined afterwards
    };
    const Case cases[] = {
        {"payload size other than the chunk's", [&](Kiv_Plugin *p) { put_chunk(p, 1, 56, 20, R, bytes, 21); }, 0},
        {"total below the fixed record", [&](Kiv_Plugin *p) { put_chunk(p, 1, 55, 20, R, bytes); }, 0},
        {"total above the bound", [&](Kiv_Plugin *p) { put_chunk(p, 1, KIV_PLUGIN_MAX_MESSAGE + 1, 20, R, bytes); }, 0},
        {"a later chunk with another total",
         [&](Kiv_Plugin *p) {
             put_chunk(p, 1, 56, 20, R, bytes);
             put_chunk(p, 1, 57, 20, R, bytes + 20);
         },
         0},
        {"a later chunk of another kind",
         [&](Kiv_Plugin *p) {
             put_chunk(p, 1, 56, 20, R, bytes);
             put_chunk(p, 1, 56, 20, Kiv_Plugin_Data_Type::RESPONSE, bytes + 20);
         },
         0},
        {"a later chunk past the total",
         [&](Kiv_Plugin *p) {
             put_chunk(p, 1, 56, 40, R, bytes);
             put_chunk(p, 1, 56, 17, R, bytes + 40);
         },
         0},
        {"more incomplete messages than are kept",
         [&](Kiv_Plugin *p) {
             for (u64 id = 1; id <= (u64)KIV_PLUGIN_MAX_INCOMPLETE + 2; id++) put_chunk(p, id, 56, 8, R, bytes);
         },
         (size_t)KIV_PLUGIN_MAX_INCOMPLETE},
    };
    for (const Case &c : cases) {
        End program(workspace, false);
        c.feed(&program.plugin);
        EXPECT_EQ(program.plugin.incoming.size(), c.incomplete) << c.name;
        EXPECT_TRUE(program.requests.empty()) << c.name;
    }
    // The same bytes in two fitting chunks make the request.
    End program(workspace, false);
    put_chunk(&program.plugin, 9, 56, 30, R, bytes);
    EXPECT_TRUE(program.requests.empty());
    put_chunk(&program.plugin, 9, 56, 26, R, bytes + 30);
    ASSERT_EQ(program.requests.size(), 1u);
    EXPECT_EQ(program.requests[0]->id, 42u);
    kiv_plugin_data_free(&block);
}

TEST_F(Plugin_Link, EitherEndMayStartFirstAndTheEditorMayComeBack) {
    auto send_ping = [](End *editor) {
        Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
        r.id = ++editor->plugin.last_id;
        r.type = Kiv_Plugin_Request_Type::PING;
        kiv_plugin_send(&editor->plugin, kiv_plugin_serialize(r));
    };
    auto notify = [](End *program) {
        Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
        n.type = Kiv_Plugin_Notification_Type::WORKSPACE_INFO;
        kiv_plugin_send(&program->plugin, kiv_plugin_serialize(n));
    };
    auto pump = [](End *a, End *b) {
        for (int i = 0; i < 4; i++) {
            (void)kiv_plugin_update(&a->plugin);
            (void)kiv_plugin_update(&b->plugin);
        }
    };
    {
        // Editor first: its request waits until the program is there.
        End editor(workspace, true);
        EXPECT_FALSE(kiv_plugin_is_connected(&editor.plugin));
        send_ping(&editor);
        EXPECT_TRUE(kiv_plugin_update(&editor.plugin));  // logs the failed connection, keeps the request
        EXPECT_EQ(editor.plugin.outgoing.size(), 1u);
        End program(workspace, false);
        EXPECT_EQ(program.connected, 1);  // the editor's channel was there
        pump(&editor, &program);
        EXPECT_EQ(program.requests.size(), 1u);
    }
    End program(workspace, false);
    EXPECT_EQ(program.connected, 0);
    {
        End editor(workspace, true);
        send_ping(&editor);
        pump(&editor, &program);
        ASSERT_EQ(program.requests.size(), 1u);
        EXPECT_EQ(program.connected, 1);
        notify(&program);
        pump(&program, &editor);
        EXPECT_EQ(editor.notifications.size(), 1u);
    }
    // A new editor on the same workspace is a new session: the program's end
    // connects to it afresh (so the client tells it the workspace), and what
    // it had queued for the one before is not handed to it.
    {
        End editor(workspace, true);
        notify(&program);
        pump(&program, &editor);
        EXPECT_TRUE(editor.notifications.empty());
        EXPECT_EQ(program.connected, 2);
        EXPECT_TRUE(kiv_plugin_is_connected(&program.plugin));
        notify(&program);
        pump(&program, &editor);
        EXPECT_EQ(editor.notifications.size(), 1u);
    }
    // The editor closed: the program's end lets it go and sends nothing.
    (void)kiv_plugin_update(&program.plugin);
    EXPECT_FALSE(kiv_plugin_is_connected(&program.plugin));
    // An editor killed without closing leaves its object; the next one
    // takes the name over, and the program reaches it.
    pid_t child = fork();
    if (child == 0) {
        End editor(workspace, true);
        _exit(file_exists(shm_path("Kiv_Plugin_C_" + workspace)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(file_exists(shm_path("Kiv_Plugin_C_" + workspace)));
    // With no live editor, nothing waits to be sent to the next one.
    (void)kiv_plugin_update(&program.plugin);
    EXPECT_FALSE(kiv_plugin_is_connected(&program.plugin));
    EXPECT_TRUE(program.plugin.outgoing.empty());
    {
        End editor(workspace, true);
        EXPECT_TRUE(shm_channel_is_open(editor.plugin.shm_reader));
        (void)kiv_plugin_update(&program.plugin);
        EXPECT_EQ(program.connected, 3);  // the killed one was never reached
        notify(&program);
        pump(&program, &editor);
        EXPECT_EQ(editor.notifications.size(), 1u);
    }
}

Kiv_Plugin_Request ping_of(u64 id) {
    Kiv_Plugin_Request r = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    r.id = id;
    r.type = Kiv_Plugin_Request_Type::PING;
    return r;
}

// An editor's end that keeps the request ids of the responses it receives.
struct Editor {
    static inline Array<u64> *answered = nullptr;
    Array<u64> ids;
    Kiv_Plugin plugin;
    explicit Editor(std::string_view workspace) {
        plugin.is_c_interface = true;
        plugin.c_response_callback = [](Kiv_Plugin_Response *r) { answered->push_back(r->request_id); };
        kiv_plugin_init(&plugin, workspace);
    }
    ~Editor() { kiv_plugin_deinit(&plugin); }
    void ask(u64 id) { kiv_plugin_send(&plugin, kiv_plugin_serialize(ping_of(id))); }
};

void answer(End *program, u64 session, u64 request_id) {
    Kiv_Plugin_Response r = kiv_plugin_zeroed<Kiv_Plugin_Response>();
    r.request_id = request_id;
    r.type = Kiv_Plugin_Request_Type::PING;
    (void)kiv_plugin_send_to_session(&program->plugin, kiv_plugin_serialize(r), session);
}

TEST_F(Plugin_Link, EachEditorSessionGetsItsOwnAnswersOnly) {
    End program(workspace, false);
    Array<u64> first_answers, second_answers;
    u64 first_session = 0;
    {
        Editor::answered = &first_answers;
        Editor first(workspace);
        first.ask(1);
        for (int i = 0; i < 4; i++) {
            (void)kiv_plugin_update(&first.plugin);
            (void)kiv_plugin_update(&program.plugin);
        }
        ASSERT_EQ(program.requests.size(), 1u);
        first_session = program.plugin.session;
        EXPECT_NE(first_session, 0u);
        // A second request is in the channel, unread, when the editor goes.
        first.ask(2);
        (void)kiv_plugin_update(&first.plugin);
    }
    Editor::answered = &second_answers;
    Editor second(workspace);
    second.ask(1);
    (void)kiv_plugin_update(&second.plugin);
    // The answer to the first editor's request 1 is ready only now.
    answer(&program, first_session, 1);
    for (int i = 0; i < 6; i++) {
        (void)kiv_plugin_update(&program.plugin);
        (void)kiv_plugin_update(&second.plugin);
    }
    // Only the second editor's own request reached the program after the first.
    ASSERT_EQ(program.requests.size(), 2u);
    EXPECT_NE(program.plugin.session, first_session);
    answer(&program, program.plugin.session, program.requests[1]->id);
    for (int i = 0; i < 4; i++) {
        (void)kiv_plugin_update(&program.plugin);
        (void)kiv_plugin_update(&second.plugin);
    }
    EXPECT_TRUE(first_answers.empty());
    EXPECT_EQ(second_answers, Array<u64>{1});
    EXPECT_EQ(program.connected, 2);  // once per session
}

TEST_F(Plugin_Link, UnfinishedMessagesDoNotOutliveTheirChance) {
    Kiv_Plugin_Data block = kiv_plugin_serialize(ping_of(7));
    const u8 *bytes = block.bytes;
    const auto R = Kiv_Plugin_Data_Type::REQUEST;
    auto first_half = [&](End *program, u64 id, f64 now) {
        std::string chunk(32 + 20, '\0');
        s64 total = 56, length = 20;
        std::memcpy(chunk.data(), &id, 8);
        std::memcpy(chunk.data() + 8, &total, 8);
        std::memcpy(chunk.data() + 16, &length, 8);
        chunk[24] = (char)R;
        std::memcpy(chunk.data() + 32, bytes, 20);
        kiv_plugin_receive_chunk(&program->plugin, (const u8 *)chunk.data(), (s64)chunk.size(), now);
    };
    {
        // More first chunks than are kept: the newest stay, and a whole request still gets through.
        End program(workspace, false);
        for (u64 id = 1; id <= 300; id++) first_half(&program, id, (f64)id);
        ASSERT_EQ(program.plugin.incoming.size(), (size_t)KIV_PLUGIN_MAX_INCOMPLETE);
        EXPECT_EQ(program.plugin.incoming.back().data.id, 300u);
        put_chunk(&program.plugin, 1000, 56, 56, R, bytes);
        EXPECT_EQ(program.requests.size(), 1u);
        // Those that wait too long for their next chunk are dropped.
        kiv_plugin_drop_incomplete_before(&program.plugin, 299.5);
        ASSERT_EQ(program.plugin.incoming.size(), 1u);
        EXPECT_EQ(program.plugin.incoming[0].data.id, 300u);
    }
    {
        // The update drops them after the time-out.
        End program(workspace, false);
        Editor::answered = nullptr;
        Editor editor(workspace);
        (void)kiv_plugin_update(&program.plugin, 10);  // meets the editor's session
        first_half(&program, 5, 10);
        EXPECT_TRUE(kiv_plugin_update(&program.plugin, 10 + KIV_PLUGIN_INCOMPLETE_TIMEOUT_SECONDS / 2));
        EXPECT_EQ(program.plugin.incoming.size(), 1u);
        (void)kiv_plugin_update(&program.plugin, 11 + KIV_PLUGIN_INCOMPLETE_TIMEOUT_SECONDS);
        EXPECT_TRUE(program.plugin.incoming.empty());
        // A channel reset as damaged drops them too.
        first_half(&program, 6, 50);
        Shm_Reservation room;
        ASSERT_TRUE(shm_channel_reserve(&editor.plugin.shm_writer, 40, &room));
        u32 bad_kind = 77;
        std::memcpy(room.data - 12, &bad_kind, 4);  // the message header's kind
        shm_channel_commit(&editor.plugin.shm_writer, room);
        EXPECT_TRUE(kiv_plugin_update(&program.plugin, 50));
        EXPECT_TRUE(program.plugin.incoming.empty());
        // And so does the editor's going.
        (void)kiv_plugin_update(&program.plugin, 51);
        first_half(&program, 7, 51);
        kiv_plugin_deinit(&editor.plugin);
        (void)kiv_plugin_update(&program.plugin, 52);
        EXPECT_TRUE(program.plugin.incoming.empty());
        EXPECT_FALSE(kiv_plugin_is_connected(&program.plugin));
    }
    kiv_plugin_data_free(&block);
}

TEST_F(Plugin_Link, ARefusedChannelIsTriedAgainAndTheRefusalLoggedOnce) {
    // Another user's object under the name, as far as the check can tell.
    std::string name = "Kiv_Plugin_" + workspace;
    int fd = shm_open(shm_object_name(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
    Log_Capture log;
    End program(workspace, false);
    EXPECT_FALSE(shm_channel_is_open(program.plugin.shm_reader));
    // Times well after the start, whenever this runs.
    const f64 t = 1e6;
    for (int i = 1; i <= 5; i++) EXPECT_FALSE(kiv_plugin_update(&program.plugin, t + 100.0 * i));
    EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 1) << log.lines.size();
    ASSERT_EQ(shm_unlink(shm_object_name(name).c_str()), 0);
    // Not before its time, then once the name is free.
    EXPECT_FALSE(kiv_plugin_update(&program.plugin, t + 500.0 + KIV_PLUGIN_CHANNEL_RETRY_SECONDS / 2));
    EXPECT_FALSE(shm_channel_is_open(program.plugin.shm_reader));
    (void)kiv_plugin_update(&program.plugin, t + 501.0 + KIV_PLUGIN_CHANNEL_RETRY_SECONDS);
    ASSERT_TRUE(shm_channel_is_open(program.plugin.shm_reader));
    Editor::answered = nullptr;
    Editor editor(workspace);
    editor.ask(1);
    for (int i = 0; i < 4; i++) {
        (void)kiv_plugin_update(&editor.plugin);
        (void)kiv_plugin_update(&program.plugin, t + 600);
    }
    EXPECT_EQ(program.requests.size(), 1u);
    EXPECT_EQ(log.count(Kiv_Log_Level::ERROR), 1);
}

TEST_F(Plugin_Link, ChannelObjectsArePrivateAndNeverShared) {
    std::string name = "Kiv_Plugin_" + workspace;
    Shm_Channel reader;
    ASSERT_TRUE(shm_channel_create(&reader, name, 4096));
    struct stat st {};
    ASSERT_EQ(stat(shm_path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    // A name whose reader runs is not taken over.
    Shm_Channel second;
    EXPECT_FALSE(shm_channel_create(&second, name, 4096));
    // An object that is not a private channel is refused by both sides.
    ASSERT_EQ(chmod(shm_path(name).c_str(), 0644), 0);
    Shm_Channel writer;
    EXPECT_FALSE(shm_channel_connect(&writer, name, true));
    EXPECT_FALSE(shm_channel_create(&second, name, 4096));
    ASSERT_EQ(chmod(shm_path(name).c_str(), 0600), 0);
    ASSERT_TRUE(shm_channel_connect(&writer, name, true));
    // A full channel refuses at once; its reader frees the room.
    Shm_Reservation room;
    s64 written = 0;
    while (shm_channel_reserve(&writer, 1000, &room)) {
        shm_channel_commit(&writer, room);
        written++;
    }
    EXPECT_EQ(written, 4);
    Shm_Message m;
    ASSERT_EQ(shm_channel_poll(&reader, &m), Shm_Poll::MESSAGE);
    EXPECT_EQ(m.size, 1000);
    shm_channel_done(&reader, m);
    EXPECT_TRUE(shm_channel_reserve(&writer, 1000, &room));
    shm_channel_commit(&writer, room);
    shm_channel_disconnect(&writer);
    shm_channel_release(&reader);
    EXPECT_FALSE(file_exists(shm_path(name)));
}

}  // namespace
