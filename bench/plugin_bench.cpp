// The editor link between two processes: a PING round trip and a FILE_STATE
// of 10,000 paths (several chunks each way), against a one-byte round trip
// through a pair of pipes between the same two processes; an editor
// restarted 100 times against one running program's end, each session
// timed from its connect to its first answer; a FILE_STATE of one path of
// 20 MB, refused where the client reads it; and the client's check of an
// editor's temporary folder, one as deep as a path may be and one of
// 100,000 bytes. The answering
// process is the program's end of the link polling as fast as it can, with
// the client's answers reduced to what they send (a PING's process id, one
// file record per path); a running client adds at most one tick of its main
// loop to each round trip.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Base/Base.h"
#include "Platform/Platform_File.h"
#include "Platform/Platform_Time.h"
#include "client/Kiv_Client_Plugin.h"
#include "plugin/Kiv_Plugin.h"
#include "plugin/Kiv_Plugin_Serialize.h"

namespace {

constexpr s64 PATHS = 10000;
// Both ends poll; they give the processor up only after this many empty
// polls in a row, as a blocked read would not be woken late either.
constexpr s64 SPINS_BEFORE_YIELD = 20000;

std::string workspace_name() { return "/bench/plugin/" + std::to_string(getpid()) + "/"; }

// The program's end: answers every request at once, until killed, and
// tells every editor that connects the workspace, as the client does.
[[noreturn]] void answer_forever(const std::string &workspace) {
    Kiv_Plugin program;
    program.connected_callback = {[](void *data) {
                                      Kiv_Plugin_Notification n = kiv_plugin_zeroed<Kiv_Plugin_Notification>();
                                      n.type = Kiv_Plugin_Notification_Type::WORKSPACE_INFO;
                                      n.workspace_info.project_id = 1;
                                      n.workspace_info.branch_id = 1;
                                      kiv_plugin_send((Kiv_Plugin *)data, kiv_plugin_serialize(n));
                                  },
                                  &program};
    program.request_callback = {[](Kiv_Plugin_Request *r, void *data) {
                                    Kiv_Plugin *p = (Kiv_Plugin *)data;
                                    Kiv_Plugin_Response response = kiv_plugin_zeroed<Kiv_Plugin_Response>();
                                    response.request_id = r->id;
                                    response.type = r->type;
                                    Array<Kiv_Plugin_File> files;
                                    // What the client refuses where it reads a request.
                                    if (!kiv_client_plugin_request_refusal_tprint(*r).empty()) {
                                        response.error = true;
                                    } else if (r->type == Kiv_Plugin_Request_Type::PING) {
                                        response.content.ping.process_id = getpid();
                                    } else {
                                        s64 n = r->content.file_state.relative_paths.count;
                                        files.assign((size_t)n, kiv_plugin_zeroed<Kiv_Plugin_File>());
                                        for (s64 i = 0; i < n; i++) files[(size_t)i].asset_id = (u32)i + 1;
                                        response.content.file_state.files = {n, files.data()};
                                    }
                                    (void)kiv_plugin_send_to_session(p, kiv_plugin_serialize(response), p->session);
                                    kiv_plugin_free_request(r);
                                },
                                &program};
    kiv_plugin_init(&program, workspace);
    for (s64 idle = 0;; idle++) {
        if (kiv_plugin_update(&program)) idle = 0;
        if (idle > SPINS_BEFORE_YIELD) sched_yield();
    }
}

struct Answerer {
    std::string workspace;
    pid_t pid = -1;
    Kiv_Plugin editor;
    Kiv_Plugin_Response last{};
    bool answered = false;
    s64 workspace_infos = 0;
    explicit Answerer(std::string workspace_path, bool open_editor = true) : workspace(std::move(workspace_path)) {
        pid = fork();
        if (pid == 0) answer_forever(workspace);
        // Its channel first, so that no update logs an absent program.
        while (!file_exists("/dev/shm" + shm_object_name("Kiv_Plugin_" + workspace))) sched_yield();
        if (open_editor) open();
    }
    // One editor session: its end opened, and connected at once.
    void open() {
        static Answerer *self;
        self = this;
        editor = Kiv_Plugin();
        editor.is_c_interface = true;
        editor.c_response_callback = [](Kiv_Plugin_Response *r) {
            self->last = *r;
            self->answered = true;
        };
        editor.c_notification_callback = [](Kiv_Plugin_Notification *n) {
            if (n->type == Kiv_Plugin_Notification_Type::WORKSPACE_INFO) self->workspace_infos++;
        };
        answered = false;
        workspace_infos = 0;
        kiv_plugin_init(&editor, workspace);
    }
    void close() { kiv_plugin_deinit(&editor); }
    ~Answerer() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close();
        // The killed end's channel is removed as a next open would.
        Shm_Channel leftover;
        if (shm_channel_create(&leftover, "Kiv_Plugin_" + workspace, 4096)) shm_channel_release(&leftover);
    }
    // Sends the request and updates until its answer came.
    void round_trip(const Kiv_Plugin_Request &request) {
        answered = false;
        kiv_plugin_send(&editor, kiv_plugin_serialize(request));
        wait_until([&] { return answered; });
    }
    template <class Done> void wait_until(Done done) {
        for (s64 idle = 0; !done(); idle++) {
            if (kiv_plugin_update(&editor)) idle = 0;
            if (idle > SPINS_BEFORE_YIELD) sched_yield();
            reset_temporary_storage();
        }
    }
};

void BM_PipeRoundTrip(benchmark::State &state) {
    int there[2], back[2];
    if (pipe(there) != 0 || pipe(back) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(there[1]);
        close(back[0]);
        char byte;
        while (read(there[0], &byte, 1) == 1)
            if (write(back[1], &byte, 1) != 1) break;
        _exit(0);
    }
    close(there[0]);
    close(back[1]);
    char byte = 'x';
    for (auto _ : state) {
        if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) state.SkipWithError("pipe failed");
    }
    close(there[1]);
    waitpid(pid, nullptr, 0);
    close(back[0]);
}
BENCHMARK(BM_PipeRoundTrip)->UseRealTime();

void BM_PluginPing(benchmark::State &state) {
    std::string workspace = workspace_name();
    Answerer a(workspace);
    Kiv_Plugin_Request ping = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    ping.type = Kiv_Plugin_Request_Type::PING;
    a.round_trip(ping);  // connects both writers
    for (auto _ : state) {
        ping.id++;
        a.round_trip(ping);
    }
}
BENCHMARK(BM_PluginPing)->UseRealTime();

void BM_PluginFileState10000Paths(benchmark::State &state) {
    std::string workspace = workspace_name();
    Answerer a(workspace);
    Array<std::string> names((size_t)PATHS);
    Array<Kiv_Plugin_String> paths((size_t)PATHS);
    for (s64 i = 0; i < PATHS; i++) {
        names[(size_t)i] = "Content/Characters/Hero/Textures/T_Hero_" + std::to_string(i) + "_D.png";
        paths[(size_t)i] = kiv_plugin_string(names[(size_t)i]);
    }
    Kiv_Plugin_Request request = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    request.type = Kiv_Plugin_Request_Type::FILE_STATE;
    request.content.file_state.relative_paths = {PATHS, paths.data()};
    a.round_trip(request);
    for (auto _ : state) {
        request.id++;
        a.round_trip(request);
        if (a.last.content.file_state.files.count != PATHS) state.SkipWithError("short answer");
    }
    state.SetItemsProcessed(state.iterations() * PATHS);
}
BENCHMARK(BM_PluginFileState10000Paths)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each session numbers its requests from 1, as a restarted editor does; an
// answer with another id or type than its own request's would be an earlier
// session's.
void BM_PluginEditorRestarts(benchmark::State &state) {
    constexpr s64 SESSIONS = 100;
    std::string workspace = workspace_name();
    Answerer a(workspace, false);
    Array<f64> to_answer, to_info;
    s64 wrong = 0;
    for (auto _ : state) {
        to_answer.clear();
        to_info.clear();
        for (s64 session = 0; session < SESSIONS; session++) {
            u64 started = monotonic_nanoseconds();
            a.open();
            Kiv_Plugin_Request ping = kiv_plugin_zeroed<Kiv_Plugin_Request>();
            ping.type = Kiv_Plugin_Request_Type::PING;
            ping.id = ++a.editor.last_id;  // 1, as the exports number a session's first request
            kiv_plugin_send(&a.editor, kiv_plugin_serialize(ping));
            a.wait_until([&] { return a.answered; });
            to_answer.push_back((f64)(monotonic_nanoseconds() - started) * 1e-9);
            if (a.last.request_id != 1 || a.last.type != Kiv_Plugin_Request_Type::PING) wrong++;
            a.wait_until([&] { return a.workspace_infos > 0; });
            to_info.push_back((f64)(monotonic_nanoseconds() - started) * 1e-9);
            // Its own answer to a second request too.
            Kiv_Plugin_Request state_request = kiv_plugin_zeroed<Kiv_Plugin_Request>();
            Kiv_Plugin_String path = kiv_plugin_string("Content/Maps/Level01.umap");
            state_request.type = Kiv_Plugin_Request_Type::FILE_STATE;
            state_request.id = ++a.editor.last_id;
            state_request.content.file_state.relative_paths = {1, &path};
            a.round_trip(state_request);
            if (a.last.request_id != state_request.id || a.last.content.file_state.files.count != 1) wrong++;
            a.close();
        }
    }
    if (wrong != 0) state.SkipWithError("a session got an answer that was not its own");
    std::sort(to_answer.begin(), to_answer.end());
    std::sort(to_info.begin(), to_info.end());
    auto &k = state.counters;
    k["sessions"] = (f64)SESSIONS;
    k["wrong_answers"] = (f64)wrong;
    k["connect_to_first_answer_median_s"] = to_answer[to_answer.size() / 2];
    k["connect_to_first_answer_max_s"] = to_answer.back();
    k["connect_to_workspace_info_median_s"] = to_info[to_info.size() / 2];
    printf(
        "editor restarted %lld times: connect to first answer median %.1f us (max %.1f us), to workspace "
        "information median %.1f us, wrong answers %lld\n",
        (long long)SESSIONS, to_answer[to_answer.size() / 2] * 1e6, to_answer.back() * 1e6,
        to_info[to_info.size() / 2] * 1e6, (long long)wrong);
}
BENCHMARK(BM_PluginEditorRestarts)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The 20 MB path travels in some 300 chunks; the client refuses the request
// as soon as it is whole, before it is logged or queued.
void BM_PluginOverLongPathRefused(benchmark::State &state) {
    std::string workspace = workspace_name();
    Answerer a(workspace);
    std::string huge(20'000'000, 'a');
    Kiv_Plugin_String path = kiv_plugin_string(huge);
    Kiv_Plugin_Request request = kiv_plugin_zeroed<Kiv_Plugin_Request>();
    request.type = Kiv_Plugin_Request_Type::FILE_STATE;
    request.content.file_state.relative_paths = {1, &path};
    s64 refused = 0;
    for (auto _ : state) {
        request.id++;
        a.round_trip(request);
        refused += a.last.error ? 1 : 0;
    }
    if (refused != (s64)state.iterations()) state.SkipWithError("a path over the bound was not refused");
}
BENCHMARK(BM_PluginOverLongPathRefused)->UseRealTime()->Unit(benchmark::kMillisecond);

// An editor's temporary folder inside the workspace, resolved in one pass:
// the deepest a path may be (4,095 bytes of "a/a/..."), then one of 100,000
// bytes, refused by its length.
void BM_PluginTempFolderCheck(benchmark::State &state) {
    std::string root = std::string(KIV_BENCH_BINARY_DIR) + "/bench_tmp/plugin_temp_" + std::to_string(getpid()) + "/";
    (void)make_directory_recursive(root);
    const s64 length = state.range(0);
    std::string folder = root;
    while ((s64)folder.size() + 2 <= length) folder += "a/";
    bool allowed = false;
    for (auto _ : state) allowed = kiv_plugin_temp_path_is_allowed(root, folder);
    (void)delete_directory_recursive(root);
    if (allowed != (length <= 4095)) state.SkipWithError("the check's answer is not the bound's");
    state.counters["folder_bytes"] = (f64)folder.size();
}
BENCHMARK(BM_PluginTempFolderCheck)->Arg(4095)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
