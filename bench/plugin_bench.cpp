// The editor link between two processes: a PING round trip and a FILE_STATE
// of 10,000 paths (several chunks each way), against a one-byte round trip
// through a pair of pipes between the same two processes. The answering
// process is the program's end of the link polling as fast as it can, with
// the client's answers reduced to what they send (a PING's process id, one
// file record per path); a running client adds at most one tick of its main
// loop to each round trip.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Base/Base.h"
#include "Platform/Platform_File.h"
#include "plugin/Kiv_Plugin.h"
#include "plugin/Kiv_Plugin_Serialize.h"

namespace {

constexpr s64 PATHS = 10000;
// Both ends poll; they give the processor up only after this many empty
// polls in a row, as a blocked read would not be woken late either.
constexpr s64 SPINS_BEFORE_YIELD = 20000;

std::string workspace_name() { return "/bench/plugin/" + std::to_string(getpid()) + "/"; }

// The program's end: answers every request at once, until killed.
[[noreturn]] void answer_forever(const std::string &workspace) {
    Kiv_Plugin program;
    program.request_callback = {[](Kiv_Plugin_Request *r, void *data) {
                                    Kiv_Plugin *p = (Kiv_Plugin *)data;
                                    Kiv_Plugin_Response response = kiv_plugin_zeroed<Kiv_Plugin_Response>();
                                    response.request_id = r->id;
                                    response.type = r->type;
                                    Array<Kiv_Plugin_File> files;
                                    if (r->type == Kiv_Plugin_Request_Type::PING) {
                                        response.content.ping.process_id = getpid();
                                    } else {
                                        s64 n = r->content.file_state.relative_paths.count;
                                        files.assign((size_t)n, kiv_plugin_zeroed<Kiv_Plugin_File>());
                                        for (s64 i = 0; i < n; i++) files[(size_t)i].asset_id = (u32)i + 1;
                                        response.content.file_state.files = {n, files.data()};
                                    }
                                    kiv_plugin_send(p, kiv_plugin_serialize(response));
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
    explicit Answerer(std::string workspace_path) : workspace(std::move(workspace_path)) {
        pid = fork();
        if (pid == 0) answer_forever(workspace);
        // Its channel first, so that no update logs an absent program.
        while (!file_exists("/dev/shm" + shm_object_name("Kiv_Plugin_" + workspace))) sched_yield();
        static Answerer *self;
        self = this;
        editor.is_c_interface = true;
        editor.c_response_callback = [](Kiv_Plugin_Response *r) {
            self->last = *r;
            self->answered = true;
        };
        kiv_plugin_init(&editor, workspace);
    }
    ~Answerer() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        kiv_plugin_deinit(&editor);
        // The killed end's channel is removed as a next open would.
        Shm_Channel leftover;
        if (shm_channel_create(&leftover, "Kiv_Plugin_" + workspace, 4096)) shm_channel_release(&leftover);
    }
    // Sends the request and updates until its answer came.
    void round_trip(const Kiv_Plugin_Request &request) {
        answered = false;
        kiv_plugin_send(&editor, kiv_plugin_serialize(request));
        for (s64 idle = 0; !answered; idle++) {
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

}  // namespace
