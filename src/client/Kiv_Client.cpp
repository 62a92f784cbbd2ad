// The client's life: creation, opening a workspace with its local databases,
// destruction, and the lookups the rest of the client uses.
//
// Sections: life - paths - lookups.
#include "client/Kiv_Client.h"

#include <thread>

#include "Base/Format.h"
#include "Platform/Platform_Sleep.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client_Get.h"
#include "client/Kiv_Client_Get_Decode.h"
#include "client/Kiv_Client_Plugin.h"
#include "net/Kiv_Network.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Manifest_Db.h"
#include "repo/Kiv_Repo_Paths.h"
#include "users/Kiv_Firewall_Db.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Icons.h"
#include "util/Kiv_Secret.h"
#include "workspace/Kiv_Reconcile.h"
#include "workspace/Kiv_Watcher.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Assets.h"
#include "workspace/Kiv_Ws_File_Db.h"
#include "workspace/Kiv_Ws_Patterns.h"

// ---- Life -----------------------------------------------------------------------

static s64 last_session_id = 0;

static constexpr s64 CLIENT_STRING_CACHE_SIZE = 4096;
static constexpr s32 LOG_OPEN_RETRIES = 8;
static constexpr s64 LOG_OPEN_RETRY_MS = 200;

Kiv_Client *kiv_client_create(std::string_view host, std::string_view port, std::string_view email,
                              Kiv_Logger_Output output, const Kiv_Client_Options &options) {
    Kiv_Client *c = new Kiv_Client;
    c->session_id = ++last_session_id;
    c->options = options;
    if (!host.empty()) c->host = std::string(host);
    if (!port.empty()) c->port = std::string(port);
    if (!email.empty()) c->email = std::string(email);
    kiv_log_init(&c->logger_data, output, Kiv_Log_Level::INFO);
    string_cache_init(&c->string_cache, CLIENT_STRING_CACHE_SIZE);
    kiv_user_db_init(&c->user_db);
    c->connection = kiv_connection_create();
    c->time_can_free_cls = seconds_since_init() + KIV_FREE_CLS_INTERVAL;
    return c;
}

Kiv_Workspace_Login kiv_client_workspace_login(const Kiv_Client *c) { return {c->host, c->port, c->email, c->token}; }

bool kiv_client_save_workspace(Kiv_Client *c) {
    if (!c->workspace) return false;
    return kiv_workspace_save(c->workspace, kiv_client_workspace_login(c));
}

bool kiv_client_own_commit_not_synced(Kiv_Client *c) {
    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!ws || !place.branch) return false;
    for (u32 id : ws->committed_cl_ids) {
        const Kiv_Changelist *cl = kiv_project_get_cl(place.project, id);
        if (!cl || cl->state != Kiv_Changelist_State::COMMITTED) return true;
        for (const Kiv_Asset_Change &change : cl->committed_revision.changes) {
            const Kiv_Asset *asset = kiv_asset_db_get(&place.branch->asset_db, change.asset_id);
            if (!asset) return true;
            bool found = false;
            for (const Kiv_Asset_Revision &rev : asset->revisions) found |= rev.cl_id == id;
            if (!found) return true;
        }
    }
    return false;
}

// The TLS library's set-up for the connect (its configuration file, the
// context's algorithms) takes milliseconds that need nothing of the
// workspace: made while the databases are read on their threads, which the
// loads below wait for anyway. What it logs is logged at the connect, where
// a set-up there would log it; one that failed is left to the connect, which
// tries again and reports it.
struct Network_Ahead {
    Thread_Log log;
    bool ok = false;
};

static void set_up_network_ahead(Network_Ahead *n) {
    thread_log_begin(&n->log);
    n->ok = kiv_network_init("kiv_client", "", "");
    thread_log_end();
}

static void take_network_ahead(const Network_Ahead &n) {
    if (n.ok) thread_log_replay(n.log);
}

// Saves of a process killed half way left their temporaries behind. Their
// walk lists every folder of .kiv/, one or two for each changelist the
// workspace knows: on a thread beside the opening, which reads only the
// files' own names (our own temporaries carry a living process's id). The
// log folder holds no saves, and one more earlier log each run.
struct Leftover_Sweep {
    s64 removed = 0;
    std::thread thread;
    ~Leftover_Sweep() {
        if (thread.joinable()) thread.join();
    }
};

static void start_leftover_sweep(Leftover_Sweep *s, std::string folder) {
    try {
        s->thread = std::thread([s, folder] { s->removed = remove_dead_replacement_leftovers_below(folder, "logs"); });
    } catch (...) {
        s->removed = remove_dead_replacement_leftovers_below(folder, "logs");  // no thread to be had: here and now
    }
}

static void finish_leftover_sweep(Leftover_Sweep *s, std::string_view folder) {
    if (s->thread.joinable()) s->thread.join();
    if (s->removed > 0) log_debug("Removed % leftover(s) of earlier saves from %", s->removed, folder);
    s->removed = 0;
}

// A branch folder holds revisions the server let the client cache for a while.
static void clean_cached_revisions(Kiv_Project *project) {
    (void)kiv_project_expire_cached_revisions(project, current_time());
}

Kiv_Client *kiv_client_create_from_workspace(std::string_view folder, Kiv_Logger_Output output, bool connect,
                                             bool auto_sync, bool watch_files, const Kiv_Client_Options &options) {
    Kiv_Client *c = kiv_client_create("", "", "", output, options);
    // Until this returns the new client's log gets every line.
    Push_Logger swap(&Kiv_Client_Logger_Data::logger, &c->logger_data);
    // A bot workspace's token is sealed under this user's key in the app-data folder.
    if (!app->app_data_path.empty()) kiv_secret_set_key_path(kiv_app_data_path_talloc("kiv_secret.key"));
    if (!kiv_client_init_workspace(c, folder)) {
        kiv_client_destroy(c, false);
        return nullptr;
    }
    std::string_view kiv_folder = kiv_client_get_path_talloc(c, "");
    Leftover_Sweep sweep;
    start_leftover_sweep(&sweep, std::string(kiv_folder));
    // The two largest texts read here, the project's asset paths and the
    // branch's asset database, decode without each other: each on a thread
    // from as soon as their folders are known, the longest waits of the open.
    if (c->workspace->project_id != 0 && c->workspace->branch_id != 0) {
        kiv_asset_path_db_read_ahead(kiv_project_folder(kiv_folder, c->workspace->project_id));
        kiv_asset_db_read_ahead(kiv_client_get_path_talloc(c, c->workspace->project_id, c->workspace->branch_id));
    }
    const bool connects = connect && !c->host.empty() && !c->port.empty() && !c->email.empty();
    kiv_ws_client_init(&c->ws, c->workspace, &c->project_db, &c->string_cache);
    // The pattern files steer the first scan already: the watchers report
    // only later changes of them.
    (void)kiv_workspace_load_ignore(c->workspace);
    if (watch_files) {
        // What the first reconcile needs beside the databases above, made meanwhile.
        kiv_ws_client_start_watchers_ahead(&c->ws);
        if (c->workspace->project_id != 0 && c->workspace->branch_id != 0)
            kiv_workspace_read_fs_data_ahead(c->workspace);
    }
    // Only the GUI draws them.
    kiv_icons_init();
    // The owner's connect may first start the built-in server: set up there as before.
    Network_Ahead network_ahead;
    if (connects && !kiv_client_has_built_in_server(c)) set_up_network_ahead(&network_ahead);
    if (!kiv_admin_log_open(&c->admin_log, kiv_folder)) {
        log_error("Failed to open admin log, aborting");
        kiv_asset_path_db_drop_read_ahead();
        kiv_asset_db_drop_read_ahead();
        kiv_client_destroy(c, false);
        return nullptr;
    }
    // A copy that is there but does not load is never replaced by an empty one.
    if (kiv_user_db_load(&c->user_db, kiv_folder, false).load == Kiv_User_Db_Load::UNREADABLE ||
        !kiv_project_db_load(&c->project_db, kiv_folder)) {
        log_error("Workspace % failed to load its copy of the server's users or projects", c->workspace->path);
        kiv_asset_path_db_drop_read_ahead();
        kiv_asset_db_drop_read_ahead();
        kiv_client_destroy(c, false);
        return nullptr;
    }

    kiv_asset_path_db_drop_read_ahead();  // not taken: the project is not there
    kiv_ws_file_db_load_locks(c->workspace);
    c->ws.procs.data = c;
    kiv_client_set_workspace_procs(c);
    kiv_client_set_lock_user_before_login(c);
    kiv_client_set_lock_and_revert_procs(c);
    kiv_client_set_shelve_procs(c);
    c->start_get = &kiv_client_get;
    c->get_assets = &kiv_client_get_assets;
    // Changelist operations and a branch switch save workspace.cfg themselves.
    c->workspace->save_config = [](Kiv_Workspace *w) { return kiv_client_save_workspace(w->owner); };

    Kiv_Workspace *ws = c->workspace;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (place.project && place.branch) {
        (void)kiv_branch_init(place.branch, place.project,
                              kiv_client_get_path_talloc(c, ws->project_id, ws->branch_id));
        if (ws->current_cl_id != 0 && place.project->cl_db.cl_entries.size() < ws->current_cl_id) {
            log_error(
                "Workspace should be on changelist %, however this changelist does not exit. This workspace has "
                "been tampered with or belonged to another server, so clearing our current changelist.",
                kiv_cl_id_tprint(ws->current_cl_id));
            ws->current_cl_id = 0;
            ws->committed_cl_ids.clear();
            (void)kiv_client_save_workspace(c);  // logged; the open goes on
        }
    } else if (ws->project_id != 0 || ws->branch_id != 0 || ws->current_cl_id != 0) {
        kiv_workspace_set_place(ws, 0, 0);
        (void)kiv_client_save_workspace(c);  // logged; the open goes on
    }
    kiv_asset_db_drop_read_ahead();  // not taken: the branch was loaded already or is not there
    if (place.project) clean_cached_revisions(place.project);
    kiv_workspace_update_assets(&c->ws, false);
    c->own_commit_not_synced = kiv_client_own_commit_not_synced(c);

    if (c->options.links_editor) kiv_client_open_plugin_link(c);
    // Certificates seen at the first connection to a server are checked at
    // every later one, across runs.
    if (!app->app_data_path.empty()) kiv_network_set_pin_file(kiv_app_data_path_talloc("server_pins.txt"));
    finish_leftover_sweep(&sweep, kiv_folder);
    if (connects) {
        ws->auto_sync = auto_sync;
        take_network_ahead(network_ahead);
        kiv_client_connect(c);
    }
    return c;
}

bool kiv_client_init_workspace(Kiv_Client *c, std::string_view folder) {
    std::string_view refusal = kiv_workspace_folder_refusal_talloc(folder);
    if (!refusal.empty()) {
        log_error("%", refusal);
        return false;
    }
    Kiv_Workspace *ws = new Kiv_Workspace;
    ws->path = std::string(folder);
    ws->owner = c;
    c->workspace = ws;

    // The log's lock is the folder's single-instance lock: taken before any
    // database of the workspace is read.
    std::string kiv_folder = ws->path + std::string(KIV_WORKSPACE_FOLDER);
    bool opened = kiv_log_open_file(&c->logger_data, kiv_folder);
    if (!opened && c->options.waits_for_workspace_lock) {
        log_info("Will retry to open log for a bit...");
        for (s32 i = 0; i < LOG_OPEN_RETRIES && !opened; i++) {
            sleep_nanoseconds(LOG_OPEN_RETRY_MS * 1000000);
            opened = kiv_log_open_file(&c->logger_data, kiv_folder);
        }
    }
    if (!opened) {
        log_error("Are you sure you don't have another Kiv client running on %?", folder);
        return false;
    }
    Kiv_Workspace_Login login;
    Kiv_Workspace_Opener opener{app->version, c->options.refuses_bot_workspace};
    if (!kiv_workspace_load(ws, &login, opener)) return false;
    c->host = std::move(login.host);
    c->port = std::move(login.port);
    c->email = std::move(login.email);
    c->token = login.token;
    c->logger_data.filter_level = ws->log_level;
    return true;
}

void kiv_client_destroy(Kiv_Client *c, bool process_ending) {
    if (!c) return;
    log_debug("Destroying Client...");
    kiv_workspace_drop_fs_data_read_ahead();
    kiv_ws_client_join_watchers_ahead(&c->ws);
    // The watches go first, also on the way out: the system frees them in
    // the background while the rest closes. A watcher closed (or left to the
    // exit) with its watches waits for that freeing once of its own.
    kiv_ws_client_drop_watches(&c->ws);
    if (!process_ending && kiv_client_is_built_in_server_running(c)) kiv_client_stop_built_in_server(c);
    if (c->connection) {
        kiv_client_disconnect(c);
        kiv_network_close(&c->connection->socket);
    }
    kiv_admin_log_close(&c->admin_log);
    // Also on the way out: the link's channel must not outlive the process.
    kiv_client_close_plugin_link(c);
    process_let_go(&c->merge_in_progress.process);  // the user's merge tool outlives the client
    kiv_log_deinit(&c->logger_data, process_ending);
    if (context.logger_data == &c->logger_data) {
        context.logger = &cli_logger;
        context.logger_data = nullptr;
    }
    // Also on the way out: a get cut short must not leave its temporaries
    // beside the user's files, where the next run would list them.
    kiv_client_get_abandon_copies(c);
    kiv_get_decoder_destroy(c->get_decoder);
    c->get_decoder = nullptr;
    if (process_ending) return;
    if (c->import && c->free_import) c->free_import(c);
    kiv_ws_client_stop_watchers(&c->ws);
    kiv_ws_client_deinit(&c->ws);
    string_cache_deinit(&c->string_cache);
    kiv_user_db_deinit(&c->user_db);
    kiv_connection_destroy(c->connection);
    for (Kiv_Command_Request &r : c->requests.entries) kiv_command_reset(&r);
    for (Kiv_Project &p : c->project_db.projects) delete p.integrity;
    if (c->firewall) kiv_firewall_free(c->firewall);
    delete c->firewall;
    if (c->workspace) kiv_workspace_ui_destroy(c->workspace);
    delete c->workspace;
    delete c;
}

// ---- Paths ----------------------------------------------------------------------

std::string_view kiv_client_get_path_talloc(const Kiv_Client *c, std::string_view name) {
    return tprint("%0%0%", c->workspace->path, KIV_WORKSPACE_FOLDER, name);
}

std::string_view kiv_client_get_path_talloc(const Kiv_Client *c, u32 project_id) {
    return tprint("%0%0%/", c->workspace->path, KIV_WORKSPACE_FOLDER, project_id);
}

std::string_view kiv_client_get_path_talloc(const Kiv_Client *c, u32 project_id, u32 branch_id) {
    return tprint("%0%0%/%/", c->workspace->path, KIV_WORKSPACE_FOLDER, project_id, branch_id);
}

// ---- Lookups --------------------------------------------------------------------

Kiv_Project *kiv_client_get_project(Kiv_Client *c, u32 project_id) {
    Array<Kiv_Project> &projects = c->project_db.projects;
    if (project_id == 0 || project_id > projects.size()) return nullptr;
    return &projects[project_id - 1];
}

Kiv_Project *kiv_client_get_project(Kiv_Client *c) {
    return c->workspace ? kiv_client_get_project(c, c->workspace->project_id) : nullptr;
}

Kiv_Client_Branch kiv_client_get_branch(Kiv_Client *c, u32 project_id, u32 branch_id) {
    Kiv_Client_Branch r;
    r.project = kiv_client_get_project(c, project_id);
    if (!r.project) return r;
    Array<Kiv_Branch> &branches = r.project->branch_db.branches;
    if (branch_id != 0 && branch_id <= branches.size()) r.branch = &branches[branch_id - 1];
    return r;
}

Kiv_Client_Branch kiv_client_get_branch(Kiv_Client *c) {
    if (!c->workspace) return {};
    return kiv_client_get_branch(c, c->workspace->project_id, c->workspace->branch_id);
}

Kiv_Project *kiv_client_get_project_by_id_or_name(Kiv_Client *c, std::string_view text) {
    Kiv_Project *p = kiv_client_find_project(c, text);
    if (p) return p;
    if (u32 id = kiv_string_to_project_id(text); id != 0)
        log_error("No project with id %", id);
    else
        log_error("No project with name %", text);
    return nullptr;
}

Kiv_User *kiv_client_get_user(Kiv_Client *c, u32 user_id) {
    if (user_id == KIV_BOT_USER_ID) return &c->user_db.bot;
    if (user_id == 0) {
        user_id = c->connection->user_id;
        if (user_id == KIV_BOT_USER_ID) return &c->user_db.bot;
        if (user_id == 0) return kiv_user_db_get_by_email(&c->user_db, c->email);
    }
    if (user_id > c->user_db.users.size()) return nullptr;
    return &c->user_db.users[user_id - 1];
}

void kiv_client_set_log_level(Kiv_Client *c, Kiv_Log_Level level) {
    c->logger_data.filter_level = level;
    if (!c->workspace) return;
    c->workspace->log_level = level;
    (void)kiv_client_save_workspace(c);  // logged
}
