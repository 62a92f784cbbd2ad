// Sections: the command table - help and disabled commands - running a command - entering and leaving - the run's
// update.
#include "cli/Kiv_Cli.h"

#include "Base/Base.h"
#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Signals.h"
#include "app/Kiv_App.h"
#include "cli/Kiv_Cli_Login.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Plugin.h"
#include "util/Kiv_Crash.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Log.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Workspace.h"
#include "workspace/Kiv_Ws_File_Db.h"

// ---- The command table ----------------------------------------------------------

static constexpr std::string_view HELP_WORDS[] = {"-h", "--h", "help", "-help", "--help"};

#ifdef KIV_TEST_COMMANDS
// Only in the test configuration: lets the process tests see a real crash
// report and exit code.
static Kiv_Cli_Result kiv_cli_handle_test_crash(const Kiv_Cli_Params &) {
    // Not null: the sanitizers would stop a null store before it faults.
    volatile int *nowhere = (volatile int *)(uintptr_t)16;
    *nowhere = 1;
    return {};
}

// A client that stays up for an editor, as the GUI's does: the workspace of
// the working folder with its editor link, until SIGTERM or SIGINT.
static Kiv_Cli_Result kiv_cli_handle_test_plugin_client(const Kiv_Cli_Params &) {
    install_stop_signal_handler();
    Kiv_Cli_Client_Result opened = kiv_cli_create_client_from_workspace(true, true, true);
    if (opened.error != Kiv_Cli_Error::NONE) return {opened.error, ""};
    kiv_client_open_plugin_link(opened.client);
    app->cli->keep_running = true;
    return {};
}
#endif

// Commands are added here as their handlers are built; any other word is an
// invalid command.
static const Kiv_Cli_Command COMMANDS[] = {
    {"convert", &kiv_cli_handle_convert},
    {"git-import", &kiv_cli_handle_git_import},
    {"git-import-list", &kiv_cli_handle_git_import_list},
    {"init", &kiv_cli_handle_init},
    {"init-bot", &kiv_cli_handle_init_bot},
    {"cl-list", &kiv_cli_handle_cl_list},
    {"branch-list", &kiv_cli_handle_branch_list},
    {"project-list", &kiv_cli_handle_project_list},
    {"user-list", &kiv_cli_handle_user_list},
    {"tag-list", &kiv_cli_handle_tag_list},
    {"print", &kiv_cli_handle_print},
    {"user-add", &kiv_cli_handle_user_add},
    {"user-edit", &kiv_cli_handle_user_edit},
    {"user-reset-password", &kiv_cli_handle_user_reset_password},
    {"branch-add", &kiv_cli_handle_branch_add},
    {"tag-add", &kiv_cli_handle_tag_add},
    {"tag-remove", &kiv_cli_handle_tag_remove},
    {"set-build-flag", &kiv_cli_handle_set_build_flag},
    {"get-build-flag", &kiv_cli_handle_get_build_flag},
    {"diff", &kiv_cli_handle_diff},
    {"conflict-list", &kiv_cli_handle_conflict_list},
    {"conflict-resolve", &kiv_cli_handle_conflict_resolve},
    {"conflict-reset", &kiv_cli_handle_conflict_reset},
    {"lock", &kiv_cli_handle_lock},
    {"unlock", &kiv_cli_handle_unlock},
    {"lock-list", &kiv_cli_handle_lock_list},
    {"revert", &kiv_cli_handle_revert},
    {"switch-branch", &kiv_cli_handle_switch_branch},
    {"changes", &kiv_cli_handle_changes},
    {"commit", &kiv_cli_handle_commit},
    {"get", &kiv_cli_handle_get},
    {"get-latest", &kiv_cli_handle_get_latest},
    {"get-stable", &kiv_cli_handle_get_stable},
#ifdef KIV_TEST_COMMANDS
    {"test-crash", &kiv_cli_handle_test_crash},
    {"test-plugin-client", &kiv_cli_handle_test_plugin_client},
#endif
};

Kiv_Cli_Handler kiv_cli_find_handler(std::string_view word) {
    for (const Kiv_Cli_Command &c : COMMANDS) {
        if (c.word == word) return c.handler;
    }
    return nullptr;
}

// ---- Help and disabled commands -------------------------------------------------

static const char HELP_TEXT[] =
    "Kiv Version: %1 (%2)\n"
    "\n"
    "Command-Line Arguments:\n"
    "  help           Prints this (also -h, --h, -help, --help)\n"
    "  gui            Launches a Client with graphical user interface (not present in the cli executable) [*]\n"
    "  server         Launches a Server\n"
    "  init           Initializes a workspace in the current directory\n"
    "\n"
    "\n"
    "All the following commands are meant to be ran in a workspace:\n"
    "  user-list          Lists all the users in the current server [*]\n"
    "  user-add           Add a new user\n"
    "  user-edit          Edit an existing user\n"
    "  project-list       Lists all the projects in current server [*]\n"
    "  branch-list        Lists all the branches of a specific project\n"
    "  branch-add         Add a new branch to a project\n"
    "  switch-branch      Switch this workspace to another branch\n"
    "  get                Gets a changelist id (you can also pass it latest)\n"
    "  changes            Prints information about workspace changelists [*]\n"
    "  commit             Commits a specific workspace changelist\n"
    "  cl-list            Outputs to a file a list of committed changelists\n"
    "  print              Prints information of a user, changelist or asset\n"
    "\n"
    "[*] Commands that execute immediately as they don't require additional arguments.\n"
    "\n"
    "All commands that require arguments will give you more information if you call them.\n"
    "\n"
    "If you're not sure where to start, try running one of these:\n"
    "  %3 gui\n"
    "  %3 server\n"
    "  %3 init\n"
    "\n"
    "Keep in mind that all commands should be executed in the directory where you have / want to have an kiv "
    "workspace!\n"
    "\n"
    "Also please note that currently the focus hasn't been on Command-Line Interface, so expect it to be expanded "
    "on.\n"
    "\n";

void kiv_cli_print_help() {
    print(HELP_TEXT, app_version_tprint(app->version), kiv_date_tprint(kiv_build_time()), KIV_PROGRAM_NAME);
}

Kiv_Cli_Result kiv_cli_handle_git_import(const Kiv_Cli_Params &) {
    log_info(
        "Currently the git-import cli command has been disabled for now. Please try using the importer via GUI, "
        "it's much better and easier to use.");
    return {};
}

Kiv_Cli_Result kiv_cli_handle_git_import_list(const Kiv_Cli_Params &) {
    log_info(
        "Currently the git-import-list cli command has been disabled for now. Please try using the importer via "
        "GUI, it's much better and easier to use.");
    return {};
}

// ---- Running a command ----------------------------------------------------------

static std::string ascii_lower(std::string_view text) {
    std::string s(text);
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    }
    return s;
}

// A failed command ends the process with exit code 1 so scripts and bots can
// tell failure from success.
static bool fail(Kiv_Cli_Error error, std::string_view usage, std::string_view detail = {}) {
    kiv_cli_print_error(error, detail);
    kiv_log(Kiv_Log_Level::INFO, usage, KIV_PROGRAM_NAME);
    app->exit_code = 1;
    return true;
}

// Commands that make a workspace or need none; every other one opens its
// client only in a workspace folder (kiv_cli_create_client_from_workspace),
// so that none leaves a .kiv/ where the workspace above would publish it.
static constexpr std::string_view RUN_WITHOUT_WORKSPACE[] = {"init",       "init-bot",        "convert",
                                                             "git-import", "git-import-list", "test-crash"};

static bool runs_without_workspace(std::string_view word) {
    for (std::string_view w : RUN_WITHOUT_WORKSPACE)
        if (word == w) return true;
    return false;
}

bool kiv_cli_handle_command(const Array<std::string_view> &args) {
    context.logger = &cli_logger;
    context.logger_data = nullptr;

    // Started without arguments the program never opens the GUI by itself:
    // desktop launchers run "kiv gui".
    if (args.size() < 2) {
        kiv_cli_print_error(Kiv_Cli_Error::NO_ARGUMENTS);
        app->exit_code = 1;
        return true;
    }
    std::string word = ascii_lower(args[1]);
    Kiv_Cli_Params params(args.begin() + 2, args.end());

    for (std::string_view h : HELP_WORDS) {
        if (word == h) {
            kiv_cli_print_help();
            return true;
        }
    }

    Kiv_Cli_Handler handler = nullptr;
    if (word == "server") {
        // The server keeps its own folder: no app-data folder, no saved logins.
        kiv_app_set_mode(app, Kiv_App_Mode::SERVER);
        handler = &kiv_cli_handle_server;
    } else {
        kiv_app_set_mode(app, word == "gui" ? Kiv_App_Mode::GUI : Kiv_App_Mode::CLI);
        std::string_view folder;
        for (size_t i = 0; i < args.size(); i++) {
            if (args[i] == "-app_folder") {
                if (i + 1 < args.size()) folder = args[i + 1];
                break;
            }
        }
        // A name inside the app-data root, never a way out of it.
        if (!folder.empty() &&
            (!kiv_is_safe_relative_path(folder) || folder.find_first_of("/\\") != std::string_view::npos)) {
            log_error("The -app_folder value must be one folder name: %", folder);
            app->exit_code = 1;
            return true;
        }
        kiv_app_init_preferences(app, folder);
        kiv_crash_set_dump_folder(app->app_data_path + "crashdumps/");
        if (word != "gui") {
            kiv_cli_enter(app);
            app->cli->runs_without_workspace = runs_without_workspace(word);
            kiv_app_load_login_db(app);
            handler = kiv_cli_find_handler(word);
        } else {
            handler = &kiv_cli_handle_gui;
        }
    }
    if (!handler) return fail(Kiv_Cli_Error::INVALID_COMMAND, "");

    Kiv_Cli_Result r = handler(params);
    if (r.error == Kiv_Cli_Error::NONE) return false;
    fail(r.error, r.usage, r.detail);
    // A commit without a changelist id lists the workspace changelists to
    // choose from; the run goes on to print them and still fails. A folder
    // that is no workspace is not made one for a listing.
    if (r.error == Kiv_Cli_Error::NO_WS_CHANGELIST_WITH_ID && kiv_is_workspace(kiv_cli_workspace_folder()))
        return kiv_cli_handle_changes(Kiv_Cli_Params{}).error != Kiv_Cli_Error::NONE;
    return true;
}

Kiv_Cli_Result kiv_cli_check_command(const Kiv_Cli_Params &params, std::span<const Kiv_Cli_Option> options,
                                     std::string_view usage, bool takes_paths) {
    Kiv_Cli_Check check = kiv_cli_check_params(params, options, takes_paths);
    if (check.error == Kiv_Cli_Error::NONE) return {};
    return Kiv_Cli_Result{check.error, std::string(usage), std::move(check.detail)};
}

// ---- Entering and leaving -------------------------------------------------------

void kiv_cli_enter(Kiv_App *a) {
    if (!a->cli) a->cli = new Kiv_Cli_State{};
    a->set_role_log_level = [](Kiv_App *app_, Kiv_Log_Level level) {
        if (app_->cli && app_->cli->client) kiv_client_set_log_level(app_->cli->client, level);
    };
}

#if defined(__SANITIZE_ADDRESS__)
static constexpr bool LEAKS_CHECKED = true;
#else
static constexpr bool LEAKS_CHECKED = false;
#endif

void kiv_cli_leave(Kiv_App *a, bool process_ending) {
    // The run is over and nothing reads a change any more. At the process's
    // end the watches stay for its helper to free with the rest of it
    // (main); else they go before the waits below, so that the system frees
    // them meanwhile.
    if (a->cli && a->cli->client && !a->cli->watches_dropped) {
        kiv_ws_client_join_watchers_ahead(&a->cli->client->ws);
        if (process_ending)
            kiv_ws_client_leave_watches_to_exit(&a->cli->client->ws);
        else
            kiv_ws_client_drop_watches(&a->cli->client->ws);
        a->cli->watches_dropped = true;
    }
    // What the run saved is on the disk before the connection closes, so
    // that nothing sent after a save is held back and lost. What the file
    // database's load kept for its save goes meanwhile: a millisecond of
    // threads joined and memory given back.
    if (a->mode == Kiv_App_Mode::CLI) {
        kiv_workspace_drop_fs_data_read_ahead();
        save_writer_wait_all();
    }
    // Freeing a large workspace's tree, file by file, takes longer than the
    // command's own work; the exit gives it all back at once. A leak-checked
    // build destroys whole, so that its checks stay meaningful.
    std::string closing_text = a->cli && a->cli->client ? std::move(a->cli->client->closing_text) : std::string();
    if (a->cli && a->cli->client) kiv_client_destroy(a->cli->client, process_ending && !LEAKS_CHECKED);
    if (!closing_text.empty()) {
        context.logger = &cli_logger;  // the client's logger went with it
        context.logger_data = nullptr;
        log_info("%", closing_text);
    }
    if (a->mode == Kiv_App_Mode::CLI && save_writer_running()) {
        context.logger = &cli_logger;  // the client's logger went with it
        context.logger_data = nullptr;
        (void)save_writer_stop();
        for (const std::string &text : save_writer_take_failure_texts()) log_error("Failed to flush %", text);
    }
    // A failed init leaves the folder as it found it, so that the next one
    // starts afresh. The run fails as main will judge it.
    if (a->cli && !a->cli->made_workspace.empty() && (a->exit_code != 0 || kiv_cli_logger_printed_error())) {
        context.logger = &cli_logger;  // the client's logger went with it
        context.logger_data = nullptr;
        const std::string &folder = a->cli->made_workspace;
        if (!delete_directory_recursive(folder + ".kiv/")) log_error("Failed to remove %.kiv/", folder);
        if (a->cli->made_server_folder && !delete_directory_recursive(folder + ".kiv_server/"))
            log_error("Failed to remove %.kiv_server/", folder);
    }
    delete a->cli;
    a->cli = nullptr;
    a->set_role_log_level = nullptr;
}

// ---- The run's update -----------------------------------------------------------

// Ends the run with exit code 1 after printing the error.
static void fail_run(Kiv_Role_Update_Result *r, Kiv_Cli_Error error) {
    kiv_cli_print_error(error);
    app->exit_code = 1;
    r->quit = true;
}

// The run's last queued operation is a commit, and it has asked the server
// to commit.
static bool ends_with_a_commit_asked(const Kiv_Client *c) {
    const Kiv_Client_Request_Queue &queue = c->request_queue;
    if (queue.requests.size() != 1 || !queue.requests_waiting_add.empty() ||
        queue.requests.front().type != Kiv_Queued_Request_Type::COMMIT)
        return false;
    for (s64 i = 0; i < c->connection->requests.count; i++)
        if (get(&c->connection->requests, i)->type == Kiv_Command_Type::COMMIT) return true;
    return false;
}

Kiv_Role_Update_Result kiv_cli_update(f32 delta_time) {
    Kiv_Cli_State *state = app->cli;
    Kiv_Role_Update_Result r;
    if (!state || !state->client) {
        r.quit = true;
        return r;
    }
    Kiv_Client *c = state->client;
    Kiv_Connection *conn = c->connection;
    Kiv_Client_Update_Result u = kiv_client_update(c, delta_time);
    // The pass's saves go to the disk as one group. What waits for a save
    // whose flush failed may never leave: the connection closes, and the
    // run ends as for any lost connection.
    save_writer_go();
    for (const std::string &text : save_writer_take_failure_texts()) log_error("Failed to flush %", text);
    if (const u64 failures = save_writer_failures(); failures != state->save_failures_seen) {
        state->save_failures_seen = failures;
        if (conn->state != Kiv_Connection_State::DISCONNECTED && kiv_connection_waits_for_saves(conn)) {
            kiv_connection_log(conn, Kiv_Log_Level::ERROR,
                               "Disconnecting: what it was to be sent waits for a save that failed");
            kiv_client_disconnect(c);
        }
    }
    r.update_time = u.seconds;
    if (!state->keep_running) r.wake_at = u.wake_at;
    if (!state->keep_running && !state->watches_dropped && ends_with_a_commit_asked(c)) {
        // Nothing the run does from here reads a change (the next command
        // scans the workspace anew): the watches go now, so that the system
        // frees them while the commit runs; at the exit it would wait for
        // that, once for each watcher.
        kiv_ws_client_drop_watches(&c->ws);
        state->watches_dropped = true;
    }
    if (conn->state == Kiv_Connection_State::AUTHENTICATED) {
        state->was_authenticated = true;
        if (!state->settings_line.empty()) {
            log_info("%", state->settings_line);
            state->settings_line.clear();
        }
    }
    // A refused operation fails the run, whatever comes after it.
    if (c->request_queue.num_failed > 0) app->exit_code = 1;

    // A lost, refused or never made connection ends a command that needed it
    // with an error: the command line never reconnects.
    if (state->expects_connection && conn->state == Kiv_Connection_State::DISCONNECTED) {
        if (c->login_refused) {
            // The refusal said what is wrong; the connection was fine.
            app->exit_code = 1;
            r.quit = true;
        } else if (!state->was_authenticated) {
            fail_run(&r, Kiv_Cli_Error::COULD_NOT_CONNECT);
        } else {
            log_error("The connection to the server was lost before the command was done");
            app->exit_code = 1;
            r.quit = true;
        }
        return r;
    }
    if (state->keep_running) {
        r.quit = stop_signals_received() > 0;
        if (conn->state == Kiv_Connection_State::AUTHENTICATING && conn->requests.count == 0 && conn->user_id != 0) {
            Kiv_Cli_Error error = kiv_cli_login(state);
            if (error != Kiv_Cli_Error::NONE) fail_run(&r, error);
        }
        return r;
    }
    if (u.done) {
        r.quit = true;
        return r;
    }
    if (conn->state == Kiv_Connection_State::AUTHENTICATING && conn->requests.count == 0 && conn->user_id != 0) {
        Kiv_Cli_Error error = kiv_cli_login(state);
        if (error != Kiv_Cli_Error::NONE) {
            // Nothing more can come of this run's login.
            fail_run(&r, error);
            return r;
        }
    }
    bool connecting =
        conn->state == Kiv_Connection_State::CONNECTING || conn->state == Kiv_Connection_State::AUTHENTICATING;
    // Bytes held behind a save leave once it is flushed, before the run ends.
    if (!connecting && kiv_client_has_nothing_left(c) && !kiv_connection_waits_for_saves(conn)) r.quit = true;
    return r;
}
