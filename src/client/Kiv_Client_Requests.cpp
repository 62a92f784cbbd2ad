// Every request leaves through kiv_client_push_request: numbered, tied to its
// queued operation, and written at once or kept back until the connection can
// take it. Error answers are undone here.
#include "Dv_Serialization/Dv_File.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Get.h"
#include "client/Kiv_Client_Get_Responses.h"
#include "repo/Kiv_Project_Db.h"

bool kiv_client_send_gate_open(const Kiv_Client *c) { return kiv_connection_can_push_request(c->connection); }

static void hand_over(Kiv_Client *c, Kiv_Command_Request *request) {
    // A request the connection refuses is logged by it and lost: the work it
    // asked for is not done, and the run says so.
    if (!kiv_connection_push_request(c->connection, request)) {
        kiv_command_reset(request);
        kiv_client_queue_note_failure(c);
    }
}

u64 kiv_client_push_request(Kiv_Client *c, Kiv_Command_Request request) {
    c->ws.is_working = true;
    request.id = ++c->last_request_id;
    request.client_request_id = c->request_queue.current_request_id;
    request.time_created = seconds_since_init();
    u64 id = request.id;
    if (kiv_client_send_gate_open(c))
        hand_over(c, &request);
    else
        c->requests.entries.push_back(std::move(request));
    return id;
}

bool kiv_client_request_outstanding(Kiv_Client *c, u64 request_id) {
    Kiv_Client_Kept_Requests &kept = c->requests;
    for (size_t i = (size_t)kept.current_index; i < kept.entries.size(); i++)
        if (kept.entries[i].id == request_id) return true;
    Queue<Kiv_Command_Request> *sent = &c->connection->requests;
    for (s64 i = 0; i < sent->count; i++)
        if (get(sent, i)->id == request_id) return true;
    return false;
}

void kiv_client_handle_requests(Kiv_Client *c) {
    Kiv_Client_Kept_Requests &kept = c->requests;
    while (kept.current_index < (s64)kept.entries.size() && kiv_client_send_gate_open(c)) {
        c->ws.is_working = true;
        hand_over(c, &kept.entries[(size_t)kept.current_index]);
        kept.current_index += 1;
        if (kept.current_index == (s64)kept.entries.size()) {
            kept.entries.clear();
            kept.current_index = 0;
            break;
        }
    }
}

// The highest client version of each older network protocol.
static App_Version upper_version_of_net(u32 net_version, bool *known) {
    *known = true;
    switch (net_version) {
        case 1: return make_app_version(0, 11, 0);
        case 2: return make_app_version(0, 12, 0);
        case 3: return make_app_version(0, 13, 1);
        case 4: return make_app_version(0, 13, 7);
        default: *known = false; return {};
    }
}

static void explain_network_version(const Kiv_Login_Start_Response &r) {
    log_error(
        "Tried connecting to a server running version % (network protocol %) with a client running version % "
        "(network protocol %), which is not compatible.",
        app_version_tprint(r.app_version), r.net_version, app_version_tprint(app->version),
        kiv_get_net_version(app->version));
    if (r.min_app_version.full == 0) return;
    App_Version upper = r.max_app_version;
    bool known = upper.full != 0;
    if (!known) upper = upper_version_of_net(r.net_version, &known);
    if (known)
        log_error("To be able to connect to this server you need to be using from version % up to version %.",
                  app_version_tprint(r.min_app_version), app_version_tprint(upper));
    else
        log_error("To be able to connect to this server you need to be at least on version %.",
                  app_version_tprint(r.min_app_version));
}

// A refused login is retried with a fresh connection (the prompt comes back),
// but only a few times: with nobody to answer it would loop for ever.
static void connect_again_after_refusal(Kiv_Client *c) {
    c->times_login_refused += 1;
    if (c->times_login_refused >= KIV_MAX_LOGIN_REFUSALS) {
        log_error("Giving up logging in to %:% after % refused attempts", c->host, c->port, c->times_login_refused);
        return;
    }
    kiv_client_connect(c);
}

// A login the server refuses for who is logging in, said in one line that
// names what is wrong, which the client keeps for its window until a login
// passes; false for any other failure.
static bool explain_login_refusal(Kiv_Client *c, Kiv_Command_Type type, Kiv_Command_Error error) {
    using E = Kiv_Command_Error;
    if (type != Kiv_Command_Type::LOGIN_START && type != Kiv_Command_Type::LOGIN) return false;
    std::string_view line;
    switch (error) {
        // The server answers so for an e-mail it does not know and for a
        // deactivated user alike.
        case E::USER_UNKNOWN:
            line = tprint("Login refused: %:% has no active user with the e-mail % (unknown or deactivated)", c->host,
                          c->port, c->email);
            break;
        case E::BOT_USER_DISABLED:
            line = tprint("Login refused: the bot user is disabled on %:%", c->host, c->port);
            break;
        case E::INVALID_BOT_TOKEN:
            line = tprint("Login refused: the bot token is not valid on %:%", c->host, c->port);
            break;
        case E::LOGIN_INVALID_PASSWORD:
            // The GUI asks again; the command line ends with this line.
            line = tprint("Login refused: wrong password for % on %:%", c->email, c->host, c->port);
            break;
        default: return false;
    }
    log_error("%", line);
    c->login_refusal = std::string(line);
    return true;
}

static void log_integrity_ongoing(Kiv_Client *c, u32 project_id, const Kiv_Command_Response &response) {
    Kiv_Project *p = kiv_client_get_project(c, project_id);
    std::string project = p ? p->data.name : std::string(tprint("id %", project_id));
    u32 who_id = response.data.check_integrity.user_id_performing_check;
    std::string who = who_id == 0 ? std::string("the server")
                      : who_id == c->connection->user_id
                          ? std::string("you")
                          : std::string(kiv_user_db_get_username_or_email_to_print(&c->user_db, who_id));
    log_error(
        "Integrity check for project % is already ongoing by %. There can only be 1 ongoing integrity check for "
        "each project.",
        project, who);
}

using T = Kiv_Command_Type;

void kiv_client_handle_request_error(Kiv_Client *c, Kiv_Command_Request *request, Kiv_Command_Response *response) {
    using E = Kiv_Command_Error;
    Kiv_Connection *conn = c->connection;
    // The server answers so the requests already sent for a shelve it has
    // ended, once the client has ended it too: the failure was reported.
    if (response->error == E::SHELVE_NOT_FOUND &&
        (request->type == T::SHELVE_ABORT ||
         (request->type == T::UPLOAD_ASSET && !kiv_client_find_shelve(c, kiv_shelve_id_of_request(*request))))) {
        if (c->options.failure_fails_run) app->exit_code = 1;
        return;
    }
    if (request->type == T::SHELVE_BEGIN && response->error == E::CHANGELIST_ALREADY_DELETED &&
        kiv_client_shelve_anew_after_deleted_shelf(c, request->data.shelve_begin.shelve_id))
        return;
    if (explain_login_refusal(c, request->type, response->error)) {
        c->login_refused = true;
    } else {
        log_error("[FAIL] %: %", request->type, kiv_command_error_to_string(response->error));
    }
    kiv_client_queue_mark_current_failed(c);
    // A disconnect below frees the waiting requests, this one included.
    const T type = request->type;
    const u64 shelf_remove_uid = type == T::SHELF_REMOVE ? request->data.shelf_remove.uid : 0;
    const u32 integrity_project_id = type == T::CHECK_INTEGRITY ? request->data.check_integrity.project_id : 0;
    const u64 shelve_id = kiv_shelve_id_of_request(*request);
    const u32 commit_cl_id = type == T::COMMIT ? request->data.commit.cl_id : 0;
    bool token_refused = response->error == E::EXPIRED_AUTH_TOKEN || response->error == E::INVALID_AUTH_TOKEN;
    // A command line has nobody to ask again: a wrong password ends it.
    bool retried = token_refused || (type == T::LOGIN && response->error == E::LOGIN_INVALID_PASSWORD &&
                                     c->options.password_asked_again);
    // A refused login is tried again; any other failure fails a command-line run.
    if (c->options.failure_fails_run && !retried) app->exit_code = 1;
    if (token_refused) {
        kiv_app_forget_login(app, c->host, c->port, c->email);
        kiv_client_disconnect(c);
    }
    if (conn->state == Kiv_Connection_State::AUTHENTICATING) kiv_client_disconnect(c);

    switch (type) {
        case T::LOGIN_START:
            if (response->error == E::INCOMPATIBLE_NETWORK_VERSION) explain_network_version(response->data.login_start);
            // The one refusal of this kind a login can get: a server without users.
            if (response->error == E::INSUFICIENT_PERMISSIONS_ADMIN)
                log_error(
                    "This server has no users yet. Its first user becomes its administrator and has to log in "
                    "on the server's own machine (127.0.0.1 or ::1).");
            break;
        case T::LOGIN:
            if (response->error == E::LOGIN_INVALID_PASSWORD) {
                kiv_app_forget_login(app, c->host, c->port, c->email);
                if (retried) connect_again_after_refusal(c);
            }
            break;
        case T::CHECK_INTEGRITY:
            if (response->error == E::INTEGRITY_CHECK_ONGOING)
                log_integrity_ongoing(c, integrity_project_id, *response);
            break;
        case T::GET_BEGIN:
        case T::GET_UPDATE:
        case T::DOWNLOAD_ASSETS:
            if (c->ws.state == Kiv_Client_State::GETTING) {
                c->ws.is_working = true;
                c->ws.state = Kiv_Client_State::IDLE;
                kiv_client_get_abandon_requests(c);
                kiv_client_get_drop(c, Kiv_Log_Level::DEBUG);  // the failure is the line above
            }
            break;
        case T::SHELVE_BEGIN:
        case T::SHELVE_RENAMES:
        case T::SHELVE_REVERTS:
        case T::SHELVE:
        case T::SHELVE_END:
        case T::UPLOAD_ASSET: kiv_client_shelve_request_failed(c, shelve_id, type, response->error); break;
        case T::COMMIT: kiv_client_commit_failed(c, commit_cl_id, response->error); break;
        case T::SHELF_REMOVE: {
            Array<Kiv_Shelf_Remove> &removes = c->shelf_removes_in_progress;
            for (size_t i = 0; i < removes.size();) {
                if (removes[i].uid != shelf_remove_uid) {
                    i++;
                    continue;
                }
                if (i + 1 != removes.size()) removes[i] = std::move(removes.back());
                removes.pop_back();
            }
            break;
        }
        default: break;
    }
    if (token_refused) connect_again_after_refusal(c);
}
