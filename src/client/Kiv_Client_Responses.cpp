// Every response goes to the oldest waiting request; its type picks the
// handler. The login, server-configuration and maintenance answers are
// handled here, the syncs in their own files.
#include "Platform/Platform_Time.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Get_Responses.h"
#include "repo/Kiv_Ids.h"
#include "users/Kiv_Firewall_Db.h"
#include "users/Kiv_Vault.h"
#include "util/Kiv_Utils.h"

// The dispatch names every type and has no default: a new answer type without its
// case fails to build (-Werror=switch).

static bool is_zero(const Kiv_Auth_Hash &h) { return h.a == 0 && h.b == 0 && h.c == 0 && h.d == 0; }

// Compares the server's uid with the workspace's before it stores anything from the answer, so a
// mismatched server leaves no user id behind. It only picks the next login step; the connection
// becomes AUTHENTICATED in handle_login.
static Kiv_Response_Outcome handle_login_start(Kiv_Client *c, Kiv_Command_Response *response) {
    const Kiv_Login_Start_Response &r = response->data.login_start;
    Kiv_Connection *conn = c->connection;
    if (Kiv_Workspace *ws = c->workspace) {
        // A uid of 0 means the workspace is not bound to a server yet, so the first server that
        // answers binds it. From then on another uid ends the connection: a workspace bound to 41
        // accepts 41 and disconnects on 42.
        if (ws->server_uid == 0) {
            ws->server_uid = r.server_uid;
            (void)kiv_client_save_workspace(c);  // logged; the uid is kept in memory
        } else if (ws->server_uid != r.server_uid) {
            kiv_connection_log(
                conn, Kiv_Log_Level::ERROR,
                "Your workspace was setup with a server with a unique id (%) that doesn't match the unique "
                "id of the server you connected to (%).\nThis is almost guaranteed to be an error, so we're "
                "disconnecting to avoid corruption of your workspace.",
                ws->server_uid, r.server_uid);
            kiv_client_disconnect(c);
            return Kiv_Response_Outcome::FINISHED;
        }
    }
    conn->user_id = r.user_id;
    // The user id is kept in the connection, in c->ws and, with a workspace open, in its file db.
    // All three must change together when another user logs in.
    c->ws.user_id = r.user_id;  // whose locks are this user's
    if (c->workspace) c->workspace->ws_file_db.user_id = r.user_id;
    // Reset first, so the cases that need no typed password (a saved token, a bot) leave the state
    // at NONE instead of one from an earlier attempt.
    c->login_state = Kiv_Login_State::NONE;
    switch (r.login_type) {
        case Kiv_Login_Type::PASSWORD_WITH_CONFIRMATION:
            c->login_state = Kiv_Login_State::INPUT_AND_CONFIRM_PASSWORD;
            break;
        case Kiv_Login_Type::PASSWORD: c->login_state = Kiv_Login_State::INPUT_PASSWORD; break;
        case Kiv_Login_Type::TOKEN: {
            Kiv_Login *saved = kiv_app_find_login(app, c->host, c->port, c->email);
            // A saved login with an all-zero token hash counts as having no token, so the user is
            // asked for the password as if nothing were saved.
            if (saved && !is_zero(saved->token_hash))
                kiv_client_login(c, "");
            else
                c->login_state = Kiv_Login_State::INPUT_PASSWORD;
            break;
        }
        case Kiv_Login_Type::BOT_TOKEN: break;  // the command line logs a bot in by itself
    }
    return Kiv_Response_Outcome::FINISHED;
}

// Completes the login by choosing the hash the connection will carry: the bot token itself, a
// token hash newly issued by the server, or the one saved from an earlier login.
static Kiv_Response_Outcome handle_login(Kiv_Client *c, Kiv_Command_Request *request, Kiv_Command_Response *response) {
    const Kiv_Login_Response &r = response->data.login;
    Kiv_Connection *conn = c->connection;
    Kiv_Auth_Hash hash;
    if (request->data.login.hash_type == Kiv_Login_Hash_Type::BOT_TOKEN) {
        // The bot token fills the first word, the other three are 0, and it skips the
        // kiv_server_rehash that the other logins go through.
        hash = {c->token, 0, 0, 0};
    } else {
        // An all-zero new hash means the server issued none with this answer, so the saved login
        // for the same host, port and email supplies it.
        if (is_zero(r.new_token_hash)) {
            if (Kiv_Login *saved = kiv_app_find_login(app, c->host, c->port, c->email)) hash = saved->token_hash;
        } else {
            Kiv_Login login{c->host, c->port, c->email, r.new_token_hash};
            if (kiv_app_add_login(app, login)) (void)kiv_app_save_login_db(app);  // logged; kept in memory
            hash = r.new_token_hash;
        }
        // Only the connection gets the rehashed value. The saved login keeps the hash as the
        // server sent it, so a later login that loads it goes through this same single rehash.
        hash = kiv_server_rehash(hash);
    }
    conn->auth_token = {app->machine_id, hash, r.time_expires};
    // The token and the state are set before the admin log sync below is requested, so that
    // request starts on a connection already marked as authenticated.
    conn->state = Kiv_Connection_State::AUTHENTICATED;
    c->times_login_refused = 0;
    c->login_refused = false;
    c->login_refusal.clear();
    kiv_connection_log(conn, Kiv_Log_Level::INFO, "Connected");
    if (c->workspace && c->workspace->auto_sync) kiv_client_sync_admin_log(c, true, 0, "", 0);
    return Kiv_Response_Outcome::FINISHED;
}

// Serves both reading and updating: the answer brings the resulting config either way, and only
// the request's is_reading tells which message to log.
static Kiv_Response_Outcome handle_server_config(Kiv_Client *c, Kiv_Command_Request *request,
                                                 Kiv_Command_Response *response) {
    c->server_config = std::move(response->data.server_config.config);
    // The move leaves the old config in an unspecified state. A fresh one gives the
    // kiv_command_reset in kiv_client_handle_response a well-defined value to work on.
    response->data.server_config.config = Kiv_Server_Config{};
    log_info(request->data.server_config.is_reading ? "Server config:\n%" : "Server config updated:\n%",
             kiv_server_config_tprint(c->server_config));
    // The port is also part of what the login handlers pass to kiv_app_find_login, so after a
    // change here they search for saved logins under the new port.
    if (c->server_config.port != c->port) {
        c->port = c->server_config.port;
        if (c->workspace) (void)kiv_client_save_workspace(c);  // logged
    }
    return Kiv_Response_Outcome::FINISHED;
}

static Kiv_Response_Outcome handle_maintenance(Kiv_Client *c, Kiv_Command_Request *request,
                                               Kiv_Command_Response *response) {
    // The project id is read from the request. If the client doesn't know that project, the log
    // shows the bare number, so id 7 reads "project 7".
    u32 id = request->data.maintenance.project_id;
    Kiv_Project *p = kiv_client_get_project(c, id);
    std::string project = p ? p->data.name : std::to_string(id);
    kiv_connection_log(c->connection, Kiv_Log_Level::INFO, "Freed % cls and % manifests for project %",
                       response->data.maintenance.num_freed_cls, response->data.maintenance.num_freed_manifests,
                       project);
    return Kiv_Response_Outcome::FINISHED;
}

// One check may be answered in several parts. Each part adds to the project's record, and the
// request stays at the front of the ring until a part arrives with finished set.
static Kiv_Response_Outcome handle_check_integrity(Kiv_Client *c, Kiv_Command_Request *request,
                                                   Kiv_Command_Response *response) {
    const Kiv_Check_Integrity_Response &r = response->data.check_integrity;
    Kiv_Project *p = kiv_client_get_project(c, request->data.check_integrity.project_id);
    Kiv_Project_Integrity *record = nullptr;
    if (p) {
        // Created on the first result and then reused. The project holds it by raw pointer, and
        // this handler only adds to its counters, it never resets them.
        if (!p->integrity) p->integrity = new Kiv_Project_Integrity;
        record = p->integrity;
        // One slot per changelist entry. The list may have changed size since the last part, so
        // the slots are fitted before any result is stored.
        if (record->cls_integrity.size() != p->cl_db.cl_entries.size())
            record->cls_integrity.resize(p->cl_db.cl_entries.size());
        record->num_checked += (s64)r.cls_checked.size();
    }
    for (const Kiv_Changelist_Integrity_Result &e : r.cls_checked) {
        // Changelist ids start at 1 and slots at 0: with 5 slots, id 5 goes to slot 4, while ids 0
        // and 6 are not stored. Those are still logged and counted.
        if (record && e.cl_id >= 1 && e.cl_id <= record->cls_integrity.size())
            record->cls_integrity[e.cl_id - 1] = {e.asset_id_with_error, (u8)e.integrity};
        std::string_view cl = kiv_shelf_id_tprint(e.cl_id, 0);
        if (e.integrity == Kiv_Changelist_Integrity::PASSED) {
            if (record) record->num_passed += 1;
            log_info("[  OK  ] % passed integrity check", cl);
        } else {
            std::string where = e.asset_id_with_error != 0
                                    ? std::string(tprint("on %", kiv_asset_id_tprint(e.asset_id_with_error)))
                                    : std::string(
                                          "before starting (i.e. couldn't find / open changelist / changelist "
                                          "revision / manifest)");
            log_error("[FAILED] % failed integrity check %", cl, where);
        }
    }
    // With parts of 100 and 20 changelists, the first returns WAITING and prints no summary; the
    // second, marked finished, reports on all 120.
    if (!r.finished) return Kiv_Response_Outcome::WAITING;
    if (record) {
        log_info("Integrity check finished: %/% passed", record->num_passed, record->num_checked);
        if (record->num_passed != record->num_checked)
            log_warn(
                "A project that didn't pass all integrity checks most likely means that it is corrupted! Please check "
                "your server logs and restore your latest working backup");
    }
    return Kiv_Response_Outcome::FINISHED;
}

// The edit is replayed on the client's own lists from the request, since the answer has nothing
// that is read here. It therefore has to run only on success, which the error test before dispatch
// ensures.
static Kiv_Response_Outcome handle_firewall_edit(Kiv_Client *c, Kiv_Command_Request *request) {
    const Kiv_Firewall_Edit_Request &edit = request->data.firewall_edit;
    kiv_firewall_update(c->firewall, edit.ip, edit.is_adding, edit.to_whitelist);
    kiv_client_queue_admin_log_sync(c, false, 0, "", 0);
    return Kiv_Response_Outcome::FINISHED;
}

static Kiv_Response_Outcome handle_firewall_get(Kiv_Client *c, Kiv_Command_Response *response) {
    // Not const, because the three lists are handed over to c->firewall. Without one they stay in
    // the response and are left to its reset.
    Kiv_Firewall_Get_Response &r = response->data.firewall_get;
    if (c->firewall) {
        kiv_firewall_append_taking_memory_ownership(c->firewall, r.whitelist);
        kiv_firewall_append_taking_memory_ownership(c->firewall, r.blacklist);
        kiv_firewall_append_taking_memory_ownership(c->firewall, r.failed_logins);
    }
    return r.finished ? Kiv_Response_Outcome::FINISHED : Kiv_Response_Outcome::WAITING;
}

// Runs only for an answer without an error whose type and id match the request, so a handler may
// read the record of its own type on both sides. WAITING keeps the request for further parts;
// FINISHED lets the caller remove it.
static Kiv_Response_Outcome dispatch(Kiv_Client *c, Kiv_Command_Request *request, Kiv_Command_Response *response) {
    switch (response->type) {
        case Kiv_Command_Type::LOGIN_START: return handle_login_start(c, response);
        case Kiv_Command_Type::LOGIN: return handle_login(c, request, response);
        case Kiv_Command_Type::SERVER_CONFIG: return handle_server_config(c, request, response);
        case Kiv_Command_Type::MAINTENANCE: return handle_maintenance(c, request, response);
        case Kiv_Command_Type::CHECK_INTEGRITY: return handle_check_integrity(c, request, response);
        case Kiv_Command_Type::ADMIN_LOG_SYNC: return kiv_client_handle_admin_log_sync(c, request, response);
        case Kiv_Command_Type::FIREWALL_EDIT: return handle_firewall_edit(c, request);
        case Kiv_Command_Type::FIREWALL_GET: return handle_firewall_get(c, response);
        case Kiv_Command_Type::BOT_TOKEN_GET:
            // The token is delivered only through this callback; with none set, it is dropped and
            // the request still finishes.
            if (c->bot_token_received) {
                c->bot_token_received(c, response->data.bot_token_get.bot_token);
                log_info("Bot token received and copied to clipboard");
            }
            return Kiv_Response_Outcome::FINISHED;
        case Kiv_Command_Type::PROJECT_SYNC: return kiv_client_handle_project_sync(c, request, response);
        case Kiv_Command_Type::SHELVE_BEGIN: return kiv_client_handle_shelve_begin(c, request, response);
        case Kiv_Command_Type::SHELVE_RENAMES: return kiv_client_handle_shelve_renames(c, request, response);
        case Kiv_Command_Type::SHELVE_REVERTS: return kiv_client_handle_shelve_reverts(c, request);
        case Kiv_Command_Type::SHELVE: return kiv_client_handle_shelve(c, request, response);
        case Kiv_Command_Type::UPLOAD_ASSET: return kiv_client_handle_upload_asset(c, request);
        case Kiv_Command_Type::SHELVE_END: return kiv_client_handle_shelve_end(c, request, response);
        case Kiv_Command_Type::SHELF_REMOVE: return kiv_client_handle_shelf_remove(c, request, response);
        case Kiv_Command_Type::COMMIT: return kiv_client_handle_commit(c, request, response);
        case Kiv_Command_Type::LOCK_ASSETS: return kiv_client_handle_lock_assets(c, request, response);
        case Kiv_Command_Type::UNLOCK_ASSETS: return kiv_client_handle_unlock_assets(c, request, response);
        case Kiv_Command_Type::ASK_LOCK: return kiv_client_handle_ask_lock(c, request, response);
        case Kiv_Command_Type::GIVE_LOCK: return kiv_client_handle_give_lock(c, response);
        case Kiv_Command_Type::HOOK_FORCE_TRIGGER: return kiv_client_handle_hook_force_trigger(c, request, response);
        case Kiv_Command_Type::USER_ADD:
        case Kiv_Command_Type::USER_EDIT:
        case Kiv_Command_Type::USER_RESET_PASSWORD:
        case Kiv_Command_Type::PROJECT_ADD:
        case Kiv_Command_Type::PROJECT_EDIT:
        case Kiv_Command_Type::BRANCH_ADD:
        case Kiv_Command_Type::BRANCH_EDIT:
        case Kiv_Command_Type::TAG_ADD:
        case Kiv_Command_Type::TAG_REMOVE:
        case Kiv_Command_Type::STABLE_STATE_CHANGE:
        case Kiv_Command_Type::BUILD_FLAG_CHANGE: return kiv_client_handle_admin_response(c, request, response);
        case Kiv_Command_Type::SYNC_COMMITTED_CL:
            return kiv_client_handle_sync_committed_cl(c, &request->data.sync_committed_cl,
                                                       &response->data.sync_committed_cl);
        case Kiv_Command_Type::QUERY_CLS: return kiv_client_handle_query_cls(c, request, response);
        case Kiv_Command_Type::SHELVE_SYNC: return kiv_client_handle_shelve_sync(c, request, response);
        case Kiv_Command_Type::GET_BEGIN: return kiv_client_handle_get_begin(c, request, response);
        case Kiv_Command_Type::GET_UPDATE: return kiv_client_handle_get_update(c, request, response);
        case Kiv_Command_Type::DOWNLOAD_ASSETS: return kiv_client_handle_download_assets(c, request, response);
        // Answers that carry nothing for the client to take in.
        case Kiv_Command_Type::LOGOUT:
        case Kiv_Command_Type::SHUTDOWN:
        case Kiv_Command_Type::SHELVE_ABORT: return Kiv_Response_Outcome::FINISHED;
    }
    // A number that names no type.
    return Kiv_Response_Outcome::FINISHED;
}

// Answers are paired with requests by order, so after one mismatch the following ones can't be
// paired reliably either, and the connection is given up. The log line comes first because it
// reads fields the reset may clear.
static void refuse_unmatched(Kiv_Client *c, Kiv_Command_Response *response) {
    log_error("Couldn't process response % because it couldn't find request with id %", response->type,
              response->request_id);
    kiv_command_reset(response);
    kiv_client_disconnect(c);
}

// Takes over the response: every path either resets it here or hands it to the abandoned-answer or
// unmatched handling, so the caller must not use its contents afterwards.
void kiv_client_handle_response(Kiv_Client *c, Kiv_Command_Response *response) {
    Kiv_Connection *conn = c->connection;
    // What the server still sends for a get this client cancelled is expected.
    if (kiv_connection_is_abandoned(conn, response->request_id)) {
        // This comes before the matching below, where an answer to a cancelled get could be taken
        // for a mismatch and cost the connection.
        kiv_connection_drop_abandoned_answer(conn, response);
        return;
    }
    if (conn->requests.count == 0) {
        refuse_unmatched(c, response);
        return;
    }
    Kiv_Command_Request *request = front(&conn->requests);
    // Saved so that the id is put back on each way out below; a new early return has to restore it
    // too.
    u64 saved_current = c->request_queue.current_request_id;
    c->request_queue.current_request_id = request->client_request_id;
    // Only the request's own type may read its record.
    if (request->id != response->request_id || request->type != response->type) {
        refuse_unmatched(c, response);
        c->request_queue.current_request_id = saved_current;
        return;
    }
    kiv_connection_forget_answered_abandoned(conn);
    Kiv_Connection_State state_before = conn->state;
    Kiv_Response_Outcome outcome = Kiv_Response_Outcome::FINISHED;
    // An error leaves the outcome at FINISHED, so a failed request is removed even if earlier
    // parts of its answer returned WAITING.
    if (response->error != Kiv_Command_Error::NONE)
        kiv_client_handle_request_error(c, request, response);
    else
        outcome = dispatch(c, request, response);
    // Copied out before the reset, as the search for the answered request below still needs it.
    u64 answered_id = response->request_id;
    kiv_command_reset(response);

    // Handlers may push requests, which can move the ring's storage: the
    // answered request is found again. One that disconnected emptied the ring.
    request = front(&conn->requests);
    // The id test guards the pop: if the handler's work emptied the ring or put another request in
    // front, nothing is removed. Given requests 12 and 13, a finished answer to 12 pops 12 and
    // leaves 13 to match the next one.
    if (outcome == Kiv_Response_Outcome::FINISHED && request && request->id == answered_id) {
        kiv_connection_log(conn, Kiv_Log_Level::DEBUG, "Finished processing % (%) - time processing: %", request->id,
                           request->type, kiv_time_tprint(seconds_since_init() - request->time_started_processing));
        kiv_command_reset(request);
        pop(&conn->requests);
    }
    // Only a disconnect that happened during this response clears the requests here; a connection
    // that was already down beforehand is left as it is.
    if (state_before != Kiv_Connection_State::DISCONNECTED && conn->state == Kiv_Connection_State::DISCONNECTED)
        kiv_connection_pop_all_requests(conn);
    c->request_queue.current_request_id = saved_current;
}

// Notifications answer no request, so the ring is not touched. The contents are reset on return,
// and a handler has to copy or move out what it wants to keep.
void kiv_client_handle_notification(Kiv_Client *c, Kiv_Notification *notification) {
    switch (notification->type) {
        case Kiv_Notification_Type::ADMIN_LOG_CHANGED: kiv_client_handle_server_notification(c, notification); break;
        // The others are handled with the operations they concern.
        default: kiv_client_handle_server_notification(c, notification); break;
    }
    kiv_notification_reset(notification);
}

// The outcome is only logged, by handle_maintenance, which takes the project id back from this
// request; the value returned by the push is not passed on.
void kiv_client_maintenance(Kiv_Client *c, u32 project_id, bool free_cls, bool free_manifests) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::MAINTENANCE;
    r.data.maintenance = {project_id, free_cls, free_manifests};
    kiv_client_push_request(c, std::move(r));
}

// Returns what the push returns, not the token. That arrives later through c->bot_token_received,
// which must be set by the time the answer is handled.
u64 kiv_client_get_bot_token(Kiv_Client *c, bool generate) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::BOT_TOKEN_GET;
    r.data.bot_token_get.generate = generate;
    return kiv_client_push_request(c, std::move(r));
}
