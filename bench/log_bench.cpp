// The logs under a build farm's loop, through the built kiv as a farm runs
// it: a committer commits a change, and a bot gets the latest changelist,
// marks its build flag running, then done with the build's log, and reads it
// back. The figures are the bytes the server's and the bot's logs grow by per
// command, and what the bot's log folder holds after all its runs (one log
// per run, kept within its bounds).
#include <benchmark/benchmark.h>

#include "Platform/Platform_File.h"
#include "users/Kiv_Vault.h"

#include "Bench_Server.h"
#include "Bench_Workload.h"

namespace {

using namespace bench;
using bench_workload::run_shell;

struct Folder_Size {
    s64 files = 0;
    s64 bytes = 0;
};
Folder_Size folder_size(const std::string &folder) {
    Folder_Size size;
    Array<Directory_Entry_Info> entries;
    if (!list_directory_with_info(folder, &entries)) return size;
    for (const Directory_Entry_Info &e : entries) {
        if (!e.is_file) continue;
        size.files++;
        size.bytes += e.size;
    }
    return size;
}

bool send(Kiv_Connection *c, Kiv_Command_Request request, Kiv_Command_Response *response) {
    return exchange(c, std::move(request), response) && response->error == Kiv_Command_Error::NONE;
}

// The server's first user (its administrator) gives project 1 the flag
// "ci", adds the committer and hands out the bot's token.
u64 prepare_server(const std::string &port) {
    Kiv_Connection *c = kiv_connection_create();
    u64 token = 0;
    Kiv_Command_Response r;
    if (handshake(c, port) &&
        (r = login(c, Kiv_Login_Hash_Type::PASSWORD, PASSWORD)).error == Kiv_Command_Error::NONE) {
        c->state = Kiv_Connection_State::AUTHENTICATED;
        c->auth_token = {MACHINE, kiv_server_rehash(r.data.login.new_token_hash), r.data.login.time_expires};
        Kiv_Command_Request edit;
        edit.type = Kiv_Command_Type::PROJECT_EDIT;
        edit.data.project_edit.project.id = 1;
        edit.data.project_edit.project.name = "alpha";
        Kiv_Build_Flag ci;
        ci.id = 1;
        ci.name = "ci";
        ci.icon = "server";
        edit.data.project_edit.project.build_flags.push_back(ci);
        Kiv_Command_Request user;
        user.type = Kiv_Command_Type::USER_ADD;
        user.data.user_add.user_data = {0, Kiv_User_Role::NORMAL, "dev@example.com", "dev", 0};
        Kiv_Command_Request bot;
        bot.type = Kiv_Command_Type::BOT_TOKEN_GET;
        bot.data.bot_token_get.generate = true;
        if (send(c, edit, &r) && send(c, user, &r) && send(c, bot, &r)) token = r.data.bot_token_get.bot_token;
    }
    kiv_connection_destroy(c);
    return token;
}

struct Farm_Workspace {
    std::string ws, app;
    // environment: "NAME=value " entries for the run.
    std::string run(const std::string &command, const std::string &environment = {}) const {
        return sprint("cd '%' && % LOCALAPPDATA='%' '%/src/kiv' % > /dev/null 2>&1", ws, environment, app,
                      KIV_BENCH_BINARY_DIR, command);
    }
};

// ROUNDS rounds of one commit and four bot commands; one iteration.
void BM_LogBytesPerCommandOfABuildFarm(benchmark::State &state) {
    const s64 rounds = state.range(0);
    Bench_Server own("bench_server_farm_log");
    const std::string root = std::string(KIV_BENCH_BINARY_DIR) + "/bench_farm_log/";
    delete_directory_recursive(root);
    Farm_Workspace dev{root + "dev/", root + "dev_app/"}, bot{root + "bot/", root + "bot_app/"};
    for (const std::string &f : {dev.ws, dev.app, bot.ws, bot.app}) make_directory_recursive(f);
    u64 token = prepare_server(own.port);
    const std::string host = "127.0.0.1:" + own.port;
    const char *failed = token == 0 ? "the server's flag, user and bot token" : nullptr;
    if (!failed && !(write_entire_file(root + "password", "password123\npassword123\n") &&
                     run_shell(dev.run(sprint("init -email dev@example.com -host % < '%password'", host, root)))))
        failed = "the committer's init";
    if (!failed &&
        !run_shell(bot.run("init-bot -host " + host, sprint("KIV_BOT_TOKEN=%", kiv_bot_token_tprint(token)))))
        failed = "the bot's init-bot";
    // On a server of one project and one branch, the init places the workspace there already.
    for (const Farm_Workspace *w : {&dev, &bot}) {
        std::string cfg;
        const std::string unplaced = " project_id = 0\n branch_id = 0\n", placed = " project_id = 1\n branch_id = 1\n";
        if (failed) break;
        if (read_entire_file(w->ws + ".kiv/workspace.cfg", &cfg) != Read_Result::OK) {
            failed = "reading a workspace's settings";
        } else if (size_t at = cfg.find(unplaced); at != std::string::npos) {
            if (!write_entire_file(w->ws + ".kiv/workspace.cfg", cfg.replace(at, unplaced.size(), placed), 0600))
                failed = "placing a workspace on the project";
        } else if (cfg.find(placed) == std::string::npos) {
            failed = "a workspace placed on another project";
        }
    }
    if (failed) {
        state.SkipWithError(sprint("could not set up %", failed).c_str());
        return;
    }
    bool ok = true;
    const std::string build_log = std::string(20000, 'l');
    for (auto _ : state) {
        Folder_Size server_before = folder_size(own.folder + "logs/");
        s64 commands = 0, bot_commands = 0;
        // Each run of the bot writes its own log.txt (the earlier one goes
        // aside, and the oldest beyond the bounds away).
        s64 bot_bytes = 0;
        auto bot_run = [&](const std::string &command) {
            bool done = run_shell(bot.run(command));
            File_Info log;
            if (get_file_info(bot.ws + ".kiv/logs/log.txt", &log)) bot_bytes += log.size;
            bot_commands++;
            return done;
        };
        for (s64 i = 1; i <= rounds && ok; i++) {
            ok = write_entire_file(dev.ws + "source.txt", sprint("change %\n", i));
            ok = ok && run_shell(dev.run(sprint("commit -ws_cl 1 -message 'change %'", i)));
            ok = ok && bot_run("get -cl latest");
            ok = ok && bot_run(sprint("set-build-flag -cl % -flag ci -state running", i));
            ok = ok && bot_run(sprint("set-build-flag -cl % -flag ci -state ok -data %", i, build_log));
            ok = ok && bot_run(sprint("get-build-flag -cl % -flag ci", i));
            commands += 5;
        }
        if (!ok) {
            state.SkipWithError("a command of the loop failed");
            return;
        }
        // The server's log folder grows by what it wrote (none of it is pruned
        // at this size); the bot's holds one log per run within its bounds.
        Folder_Size server_after = folder_size(own.folder + "logs/");
        Folder_Size bot_after = folder_size(bot.ws + ".kiv/logs/");
        state.counters["server_log_bytes_per_command"] =
            (f64)(server_after.bytes - server_before.bytes) / (f64)commands;
        state.counters["bot_log_bytes_per_command"] = (f64)bot_bytes / (f64)bot_commands;
        state.counters["bot_log_files_after"] = (f64)bot_after.files;
        state.counters["bot_log_kib_after"] = (f64)bot_after.bytes / 1024.0;
        state.counters["commands"] = (f64)commands;
    }
}
// 30 rounds: 120 runs of the bot, past the hundred logs it keeps.
BENCHMARK(BM_LogBytesPerCommandOfABuildFarm)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
