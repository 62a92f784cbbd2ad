// Server start-up and stop: the log and folder lock, kiv_server.cfg with its
// data-version gate and overrides, the server's databases, key and
// certificate, and listening.
//
// Sections: refusals and databases - the folder's rights - start-up - stop.
#include <cstdio>
#include <cstdlib>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Signals.h"
#include "Ssl_Certificate/Ssl_Certificate.h"
#include "Ssl_Certificate/Ssl_Error.h"
#include "app/Kiv_App.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Repo_Paths.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Handshakes.h"
#include "server/Kiv_Server_Shelve.h"
#include "server/Kiv_Server_Stored_Files.h"
#include "server/Kiv_Server_Unanswered_Shelves.h"
#include "users/Kiv_Firewall_Check.h"
#include "util/Kiv_Crash.h"
#include "util/Kiv_Utils.h"

// ---- Refusals and databases -----------------------------------------------------

[[noreturn]] static void exit_now() {
    std::fflush(nullptr);
    exit_process_now(1);
}

static void close_listener_after_crash() {
    if (app && app->server) socket_close(&app->server->socket.handle);
}

static u64 fnv1a(std::string_view text) {
    u64 hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= (u8)c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// D6: a file of the server that exists but does not read is never started over.
static bool refuse_unreadable(const Kiv_Server *server, std::string_view name) {
    log_error(
        "Refusing to start the server at %: % exists but could not be read. Restore it from a backup or move it "
        "away to start without it.",
        server->path, kiv_server_get_path_talloc(server, name));
    return false;
}

// A file that was written is never empty: an empty one lost its content.
static bool is_empty_file(std::string_view path) {
    File_Info info;
    return get_file_info(path, &info) && info.is_regular && info.size == 0;
}

static bool refuse_missing(const Kiv_Server *server, std::string_view missing, std::string_view because) {
    log_error("Refusing to start the server at %: % is missing while %. Restore % from a backup.", server->path,
              missing, because, missing);
    return false;
}

// Whether kiv_server.cfg held the server's uid: a start without one makes one.
enum class Kiv_Config_Uid : u8 { HELD, NONE, FILE_MISSING };

static bool load_databases(Kiv_Server *server, Kiv_Config_Uid uid_state) {
    if (kiv_firewall_load(&server->firewall, server->path) == Kiv_Firewall_Load::UNREADABLE)
        return refuse_unreadable(server, KIV_FIREWALL_FILE);
    Kiv_User_Db_Load_Result users = kiv_user_db_load(&server->user_db, server->path, true);
    if (users.load == Kiv_User_Db_Load::UNREADABLE) return refuse_unreadable(server, KIV_USER_DB_FILE);
    Kiv_Vault_Load vault = kiv_vault_load(&server->vault, server->path);
    if (vault == Kiv_Vault_Load::UNREADABLE) return refuse_unreadable(server, KIV_VAULT_FILE);
    // The vault's passwords and bot token are salted with the uid that
    // kiv_server.cfg held: with a new one every account would be refused.
    const bool vault_salted = !server->vault.user_auths.empty() || server->vault.bot_token != 0;
    if (vault_salted && uid_state == Kiv_Config_Uid::FILE_MISSING)
        return refuse_missing(server, KIV_SERVER_CONFIG_FILE,
                              tprint("% holds passwords salted with the uid it held", KIV_VAULT_FILE));
    if (vault_salted && uid_state == Kiv_Config_Uid::NONE) {
        log_error(
            "Refusing to start the server at %: % holds no uid while % holds passwords salted with it. Restore it "
            "from a backup.",
            server->path, KIV_SERVER_CONFIG_FILE, KIV_VAULT_FILE);
        return false;
    }
    // Without its users a server would hand ADMIN to the first peer that logs
    // in; without its vault every account would take any password as its first.
    bool has_credentials = vault_salted || !server->admin_log.index.empty();
    if (users.load == Kiv_User_Db_Load::MISSING && has_credentials)
        return refuse_missing(server, KIV_USER_DB_FILE, tprint("% or % hold data", KIV_VAULT_FILE, KIV_ADMIN_LOG_FILE));
    if (vault == Kiv_Vault_Load::MISSING && !server->user_db.users.empty())
        return refuse_missing(server, KIV_VAULT_FILE, tprint("% holds users", KIV_USER_DB_FILE));
    (void)kiv_project_db_load(&server->project_db, server->path);  // a file that did not read whole is refused next
    if (!kiv_server_check_stored_files(server)) return false;
    // A note lost would keep its shelf for ever: the file is the
    // administrator's to restore or to move away.
    if (!kiv_server_load_unanswered_shelves(server)) return refuse_unreadable(server, KIV_UNANSWERED_SHELVES_FILE);
    // Data from before the admin log gets one that describes it; the bot a
    // version-8 user.db lacked is recorded after that, so it cannot keep
    // the log from being rebuilt.
    kiv_admin_log_build_from_dv_upgrade(&server->admin_log, server->user_db.users, server->project_db.projects);
    if (users.bot_created) {
        Kiv_Admin_Action action = kiv_admin_action(users.bot_author_id, Kiv_Admin_Action_Type::USER_ADD);
        action.data.user_add = server->user_db.bot.data;
        (void)kiv_admin_log_write(&server->admin_log, std::span<const Kiv_Admin_Action>(&action, 1));  // logged
    }
    return true;
}

// ---- The folder's rights --------------------------------------------------------

// The folder holds the databases, the assets and a log with hook command
// lines: everything the server creates is its owner's alone (D17), and a
// folder taken over for a new server is made so too. One that others can
// still read is the administrator's to close, so it is only said.
static void make_folder_private(const Kiv_Server *server) {
    (void)set_file_creation_mask(077);
    if (!kiv_is_server(server->path)) (void)set_file_permissions(server->path, 0700);
}

static void warn_if_folder_open(const Kiv_Server *server) {
    File_Info info;
    if (!get_file_info(server->path, &info, true) || (info.permissions & 077) == 0) return;
    char mode[8];
    snprintf(mode, sizeof mode, "%03o", (unsigned)(info.permissions & 0777));
    log_warn(
        "The server folder % can be read by other users of this machine (mode %): its databases, assets and logs "
        "should be the owner's alone (chmod 700 %)",
        server->path, std::string_view(mode), server->path);
}

// ---- Start-up -------------------------------------------------------------------

static Kiv_Log_Bounds server_log_bounds() {
    Kiv_Log_Bounds bounds = KIV_SERVER_LOG_BOUNDS;
#ifdef KIV_TEST_COMMANDS
    // KIV_TEST_SERVER_LOG_ROTATE_BYTES: a test cannot write 64 MB of lines.
    if (const char *value = ::getenv("KIV_TEST_SERVER_LOG_ROTATE_BYTES")) bounds.rotate_at_bytes = std::atoll(value);
#endif
    return bounds;
}

bool kiv_server_init(std::string_view port, std::string_view folder, std::optional<bool> use_ipv6,
                     std::optional<bool> firewall_enabled, std::optional<Kiv_Log_Level> log_level,
                     bool allow_dv_upgrade, Kiv_Logger_Output output, bool loopback_only) {
    // A stop asked for during start-up takes effect at the first tick.
    install_stop_signal_handler();
    Kiv_Server *server = new Kiv_Server{};
    app->server = server;
    app->set_role_log_level = [](Kiv_App *a, Kiv_Log_Level level) {
        if (a->server) kiv_server_set_log_level(a->server, level);
    };
    server->path = std::string(folder);
    make_folder_private(server);
    make_directory(sprint("%0%", server->path, "crashdumps/"));
    kiv_crash_set_dump_folder(sprint("%0%", server->path, "crashdumps/"));

    kiv_log_init(&server->logger_data, output, Kiv_Log_Level::DEBUG);
    context.logger = &Kiv_Server_Logger_Data::logger;
    context.logger_data = &server->logger_data;
    server->logger_data.bounds = server_log_bounds();
    if (!kiv_log_open_file(&server->logger_data, server->path)) {
        log_error("Are you sure you don't have another server already on this folder?");
        exit_now();
    }
    log_info("Kiv Version: % (%)", app_version_tprint(app->version), kiv_date_tprint(kiv_build_time()));
    warn_if_folder_open(server);
    // Saves of a server killed half way left their temporaries behind.
    if (s64 removed = remove_dead_replacement_leftovers_below(server->path); removed > 0)
        log_info("Removed % leftover(s) of earlier saves from %", removed, server->path);

    std::string config_path = sprint("%0%", server->path, KIV_SERVER_CONFIG_FILE);
    std::string text;
    Read_Result read = read_entire_file(config_path, &text);
    if (read == Read_Result::FAILED) {
        log_error("Failed to open %, maybe there is another server instance running on this path? Aborting launch.",
                  config_path);
        exit_now();
    }
    // Only a missing file is a new server: an empty one would get a new uid
    // and lose its hooks and settings. (A missing one beside a vault salted
    // with its uid is refused with the databases.)
    if (read == Read_Result::OK && text.empty()) return refuse_unreadable(server, KIV_SERVER_CONFIG_FILE);
    Kiv_Server_Config &config = server->config;
    bool changed = false;
    u32 data_version = CURRENT_DATA_VERSION;
    s64 offset = 0;
    if (text.empty()) {
        config.version = app->version;
        config.port = port.empty() ? std::string("9000") : std::string(port);
        changed = true;
    } else {
        Dv_Header header = read_dv(text, &offset);
        data_version = header.data_version;
        if (header.data_version == 0 || header.format != Dv_Format::TEXT) {
            log_error("Failed to deserialize %, aborting server initialization", config_path);
            return false;
        }
    }
    if (data_version > CURRENT_DATA_VERSION) {
        log_error(
            "Aborting server initialization since it has data version % which is newer than current Kiv trying to "
            "open it (data version %), which could cause corruption. If you want to go back to an older version of "
            "Kiv, you need to delete the workspace (i.e. delete .kiv/ folder) and recreate it.",
            data_version, CURRENT_DATA_VERSION);
        return false;
    }
    if (data_version <= 7) {
        log_error(
            "Aborting the launch of the server at % which has data version %, which Kiv % cannot upgrade from. Please "
            "launch the server with an earlier version before launching with this version:",
            server->path, data_version, app_version_tprint(app->version));
        kiv_log_upgrade_releases(Kiv_Log_Level::DEBUG);
        log_error(
            "Sorry for the inconvenience but we don't want to keep legacy data formats poluting the core for too "
            "long.");
        return false;
    }
    if (data_version == 8) {
        changed = true;
        if (!allow_dv_upgrade) {
            log_debug(
                "Kiv with data version %1 trying to startup a server on folder %2 which has data version %3.\nIn order "
                "for this executable to be able to startup the server on this folder, you need to give it permission "
                "to upgrade.\nUpgrading will go through your whole repository and upgrade everything to the newer data "
                "version %1.\nTo allow Kiv to do this upgrade, please pass -allow_dv_upgrade argument, e.g.:\n\t%4 "
                "server -allow_dv_upgrade true\n\t%4 server -path <path> -allow_dv_upgrade true\n",
                CURRENT_DATA_VERSION, server->path, 8, "kiv");
            return false;
        }
    }
    if (!text.empty() && !(read_text(text, &offset, &config, 0) && dv_text_rest_is_blank(text, offset))) {
        log_error("Failed to deserialize %, aborting server initialization", config_path);
        return false;
    }
    // The reader takes what a cut file still holds, a number's first digits
    // and a lost line's member at its default: what this build saved must
    // read back to the same text. (An older build's file is written anew.)
    const bool saved_by_this_build = data_version == CURRENT_DATA_VERSION && config.version.full == app->version.full;
    if (!text.empty() && (!text.ends_with('\n') || (saved_by_this_build && kiv_server_config_text(config) != text))) {
        log_error("Refusing to start the server at %: % does not read whole. Restore it from a backup.", server->path,
                  config_path);
        return false;
    }
    const Kiv_Config_Uid uid_state =
        text.empty() ? Kiv_Config_Uid::FILE_MISSING : (config.uid == 0 ? Kiv_Config_Uid::NONE : Kiv_Config_Uid::HELD);

    if (config.uid == 0) {
        Dideri_Time now = current_time();
        config.uid =
            fnv1a(sprint("%|%|%", get_host_name(), server->path, (s64)(dideri_value(now) / FEMTOSECONDS_PER_SECOND)));
        changed = true;
    }
    if (use_ipv6 && *use_ipv6 != config.use_ipv6) {
        config.use_ipv6 = *use_ipv6;
        changed = true;
    }
    if (firewall_enabled && *firewall_enabled != config.firewall_enabled) {
        config.firewall_enabled = *firewall_enabled;
        changed = true;
    }
    if (log_level && *log_level != config.log_level) {
        config.log_level = *log_level;
        changed = true;
    }
    server->logger_data.filter_level = config.log_level;
    if (!port.empty() && port != config.port) {
        config.port = std::string(port);
        changed = true;
    }
    bool upgraded = false;
    if (config.version < app->version) {
        log_debug("Server upgrading version from % to %", app_version_tprint(config.version),
                  app_version_tprint(app->version));
        config.version = app->version;
        changed = true;
        upgraded = true;
    } else if (app->version < config.version) {
        log_error(
            "Server launched with version % but the repo is already on a newer version (%). Aborting server launch to "
            "prevent data corruption.",
            app_version_tprint(app->version), app_version_tprint(config.version));
        return false;
    }

    // Refused before the settings are written, so a refused start changes no file.
    std::string key_path = sprint("%0%", server->path, KIV_SSL_PRIVATE_KEY_FILE);
    std::string certificate_path = sprint("%0%", server->path, KIV_SSL_CERTIFICATE_FILE);
    if (!file_exists(key_path) && file_exists(certificate_path)) {
        kiv_ssl_prepare_server_files(server->path);  // logs the refusal
        exit_now();
    }
    // The port is taken before any database, setting or key is written: a
    // start that cannot listen (the port in use) leaves the folder's data as
    // it found it, so the next start on it is not refused for a half-made
    // folder. Listening is said only once the databases loaded, so a refused
    // start never said it was listening.
    int r = loopback_only ? kiv_network_listen_at(&server->socket, config.use_ipv6 ? "::1" : "127.0.0.1", config.port)
                          : kiv_network_listen(&server->socket, config.port, config.use_ipv6);
    if (r != 0) {
        log_error("Failed to listen on port '%' (error: %), aborting...", config.port, ssl_error_tprint(r));
        exit_now();
    }
    string_cache_init(&server->string_cache, 4096);
    if (is_empty_file(kiv_server_get_path_talloc(server, KIV_ADMIN_LOG_FILE)))
        return refuse_unreadable(server, KIV_ADMIN_LOG_FILE);
    // A log made anew would hold fewer actions than clients have synced, who
    // would then miss the next ones, and it would lose the times that open a
    // first password. Only a folder from before the log gets one built.
    if (data_version >= CURRENT_DATA_VERSION && !file_exists(kiv_server_get_path_talloc(server, KIV_ADMIN_LOG_FILE)) &&
        file_exists(kiv_server_get_path_talloc(server, KIV_USER_DB_FILE)))
        return refuse_missing(server, KIV_ADMIN_LOG_FILE, tprint("% holds users", KIV_USER_DB_FILE));
    if (!kiv_admin_log_open(&server->admin_log, server->path)) {
        log_error("Failed to open admin log, aborting");
        exit_now();
    }
    if (!load_databases(server, uid_state)) return false;

    if (changed && !kiv_server_save_config(server)) {
        log_debug("Failed to save %, aborting server launch", config_path);
        return false;
    }
    log_info("Kiv Server Initializing @ '%' (process id: %)", server->path, get_process_id());

    if (!kiv_ssl_prepare_server_files(server->path)) exit_now();
    if (!kiv_network_init("kiv_server", key_path, certificate_path)) exit_now();
    log_info("Listening on port '%' (IPv%)", config.port, config.use_ipv6 ? 6 : 4);
    kiv_crash_set_close_listener_proc(&close_listener_after_crash);
    kiv_server_remove_abandoned_uploads(server);
    kiv_firewall_check_use(&server->firewall);

    if (!server->project_db.projects.empty()) {
        log_info("Branches:");
        for (const Kiv_Project &p : server->project_db.projects)
            for (const Kiv_Branch &b : p.branch_db.branches)
                log_info("  %:% - head changelist: %", kiv_log_escape(p.data.name), kiv_log_escape(b.data.name),
                         b.info.head_cl_id);
    }
    if (upgraded && config.check_integrity == Kiv_Check_Integrity_Condition::ON_VERSION_UPGRADE)
        kiv_server_check_integrity(server, 0);
    // From here the tick's saves are flushed by a thread of their own.
    if (!save_writer_start())
        log_warn("Failed to start the thread that flushes saves: each save waits for its own flush");
    return true;
}

// ---- Stop -----------------------------------------------------------------------

void kiv_server_deinit() {
    log_debug("Kiv Server shutting down...");
    Kiv_Server *server = app->server;
    if (!server) return;
    kiv_admin_log_close(&server->admin_log);
    kiv_network_close(&server->socket);
    kiv_crash_set_close_listener_proc(nullptr);
}

void kiv_server_stop(Kiv_Server *server) {
    if (server->stopped) return;
    server->stopped = true;
    log_info("Stopping the server, closing % connections", server->connections.size());
    log_info("Longest server update: % ms", server->longest_update_seconds * 1000.0);
    // Every save is on the disk (or said not to be) before the server ends.
    kiv_server_save_waiting_branches(server, true);
    (void)save_writer_stop();
    for (const std::string &text : save_writer_take_failure_texts()) log_error("Failed to flush %", text);
    Save_Writer_Counts counts = save_writer_counts();
    log_info("Saves flushed by the writer: % in % flushes, % looks at a path waited for one", counts.saves,
             counts.flushes, counts.waits);
    for (Kiv_Connection *c : server->connections) kiv_server_destroy_client_connection(server, c);
    server->connections.clear();
    kiv_server_upload_workers_stop(server);
    kiv_server_handshakes_stop(server);
    kiv_firewall_check_use(nullptr);
    kiv_server_deinit();
}
