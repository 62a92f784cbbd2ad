// Request dispatch: every request at the front of a connection's queue is
// authenticated again, checked for the rights its type needs, handed to its
// handler and answered with exactly one response per pass.
//
// Sections: authentication - rights and events - the first user - the cases - dispatch.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Platform_Socket.h"
#include "app/Kiv_Main_Loop.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Build_Flags.h"
#include "server/Kiv_Build_Flag_Handlers.h"
#include "server/Kiv_Server.h"
#include "server/Kiv_Server_Hooks.h"
#include "server/Kiv_Server_Shelve.h"
#include "server/Kiv_Server_Unanswered_Shelves.h"
#include "util/Kiv_Utils.h"

// The dispatch names every type and has no default: a new request type without its
// case fails to build (-Werror=switch).

// ---- Authentication -------------------------------------------------------------

namespace {

// The requester's record: the bot for its id, else the user of the id.
const Kiv_User *requester(Kiv_Server *server, const Kiv_Connection *c) {
    // The record is looked up anew on each call, so a role that changes between two passes counts
    // from the next check on. The result is null when no record has the id, and callers have to
    // handle that.
    return kiv_user_db_get_by_id(&server->user_db, c->user_id);
}

#ifdef KIV_TEST_COMMANDS
// KIV_TEST_DROP_ANSWER=<request type>[@<n>]: the first (or n-th) answer of
// that type is never sent and its connection closes, as when the network
// fails at that moment.
bool drops_answer_once(const Kiv_Command_Request &request) {
    // One count for the whole process: answers of the type are counted across all connections, not
    // per connection.
    static s64 seen = 0;
    const char *value = ::getenv("KIV_TEST_DROP_ANSWER");
    if (!value) return false;
    std::string_view type = value;
    s64 nth = 1;
    if (size_t at = type.find('@'); at != std::string_view::npos) {
        // The number is read from the whole value, not from the shortened type, so the order of
        // these two lines does not matter. "X@3" gives nth 3 and type "X"; without an "@" nth
        // stays 1.
        nth = std::atoll(value + at + 1);
        type = type.substr(0, at);
    }
    // Another type returns before the count moves. With nth 3 the matching answers count 1, 2, 3
    // and only the third is dropped; later ones count past it and are sent.
    if (tprint("%", request.type) != type) return false;
    return ++seen == nth;
}
#endif

}  // namespace

// Runs on every pass of a request, not only on its first, so a request answered over several
// passes stops as soon as its token expires or its user is disabled. The account comes from the
// connection's user_id; the request supplies only the machine id and the hash.
Kiv_Command_Error kiv_server_authenticate(Kiv_Server *server, Kiv_Connection *c, const Kiv_Command_Request &request) {
    // Before login there is no token to check, so just the two login requests get through. They
    // also get through later with a valid token, and run_case then answers them with
    // ALREADY_LOGGED_IN.
    if (c->state == Kiv_Connection_State::AUTHENTICATING) {
        bool login = request.type == Kiv_Command_Type::LOGIN_START || request.type == Kiv_Command_Type::LOGIN;
        return login ? Kiv_Command_Error::NONE : Kiv_Command_Error::NOT_LOGGED_IN;
    }
    const Kiv_Auth_Token &presented = request.auth_token;
    // The bot has no token looked up by user and machine: the vault checks its proof directly, and
    // no expiry is compared on this path.
    if (c->user_id == KIV_BOT_USER_ID) {
        if (!kiv_vault_bot_proof_holds(server->vault, presented.machine_id, presented.hash))
            return Kiv_Command_Error::INVALID_BOT_TOKEN;
    } else {
        Kiv_Auth_Token *token = kiv_vault_get_token(&server->vault, c->user_id, presented.machine_id);
        // The presented hash is first brought into the form the vault keeps; comparing it as sent
        // would compare two different forms.
        if (!token || !kiv_auth_hash_equal(token->hash, kiv_vault_token_form(presented.hash)))
            return Kiv_Command_Error::INVALID_AUTH_TOKEN;
        // Checked after the hash, so only a peer that presented the right hash learns that its
        // token has expired. A token whose expiry equals the current time still holds.
        if (token->time_expires < current_time()) return Kiv_Command_Error::EXPIRED_AUTH_TOKEN;
    }
    // A disabled user (or bot) loses the sessions it has.
    const Kiv_User *user = requester(server, c);
    if (!user || user->data.role == Kiv_User_Role::INACTIVE) return Kiv_Command_Error::INVALID_AUTH_TOKEN;
    return Kiv_Command_Error::NONE;
}

// ---- Rights and events ----------------------------------------------------------

namespace {

// Relies on the order of Kiv_User_Role: a role includes the rights of those below it, so asking
// for NORMAL also lets an ADMIN through. A value inserted in the enum changes what these
// comparisons grant. The caller picks the refusal; a missing record gives USER_UNKNOWN whatever
// was asked.
Kiv_Command_Error require_role(Kiv_Server *server, const Kiv_Connection *c, Kiv_User_Role role,
                               Kiv_Command_Error refusal) {
    const Kiv_User *user = requester(server, c);
    if (!user) return Kiv_Command_Error::USER_UNKNOWN;
    return user->data.role >= role ? Kiv_Command_Error::NONE : refusal;
}

Kiv_Command_Error require_admin(Kiv_Server *server, const Kiv_Connection *c) {
    return require_role(server, c, Kiv_User_Role::ADMIN, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN);
}

// A GUEST reads only.
Kiv_Command_Error require_writer(Kiv_Server *server, const Kiv_Connection *c) {
    return require_role(server, c, Kiv_User_Role::NORMAL, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER);
}

// Copies the values rather than keeping a pointer to the record. Without a record the role stays
// at the default of Kiv_Requester.
Kiv_Requester as_requester(Kiv_Server *server, const Kiv_Connection *c) {
    Kiv_Requester r;
    r.connection_id = c->id;
    r.user_id = c->user_id;
    if (const Kiv_User *u = requester(server, c)) r.role = u->data.role;
    return r;
}

// A flag or stable state set by one user reaches every other connection of
// the project and runs its hooks, as a commit does.
struct Cl_Change_Events {
    // Both pointers are borrowed. The struct lives on the stack of the case that makes it and is
    // good only for events raised during that call.
    Kiv_Server *server;
    const Kiv_Connection *c;
};

// The callbacks capture nothing and get their context back through e.data, so *to must outlive
// every use of the returned events. A temporary passed here would dangle.
Kiv_Repo_Events cl_change_events(Cl_Change_Events *to) {
    Kiv_Repo_Events e;
    e.data = to;
    e.cl_changed = [](void *data, Kiv_Project *project, const Kiv_Changelist_Entry &entry, const Kiv_Requester &) {
        const Cl_Change_Events *to = (const Cl_Change_Events *)data;
        // The connection that made the change is passed along, so that the notification can leave
        // it out.
        kiv_server_send_committed_cl_changed_notification(to->server, *project, entry, to->c);
    };
    e.trigger_hooks = [](void *data, const Kiv_Hook_Trigger &trigger) {
        kiv_server_trigger_hooks(((const Cl_Change_Events *)data)->server, trigger);
    };
    return e;
}

// ---- The first user -------------------------------------------------------------

// 127.0.0.0/8, ::1 and the IPv4-mapped form of the first.
bool is_loopback_peer(std::string_view host) {
    Socket_Address a;
    // Text that does not parse as an address counts as remote, so the first login is refused in
    // doubt.
    if (!socket_address_from_text(host, &a)) return false;
    if (a.length == 4) return a.bytes[0] == 127;
    // Has to come before the comparisons below, which read 16 bytes.
    if (a.length != 16) return false;
    static const u8 one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const u8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(a.bytes, one, 16) == 0 || (memcmp(a.bytes, mapped, 12) == 0 && a.bytes[12] == 127);
}

// The first LOGIN_START of a server without users makes that user the
// administrator and gives the server its default project. Only someone on
// the server's own machine may do that: anyone else who reached its port
// first would own it.
Kiv_Command_Error add_first_user(Kiv_Server *server, Kiv_Connection *c, const Kiv_Login_Start_Request &request) {
    // Comes before anything is changed, so a refused peer leaves the server without users and the
    // next local login can still become the first.
    if (!is_loopback_peer(c->socket.host)) {
        kiv_connection_log(c, Kiv_Log_Level::WARN,
                           "Refusing the first login from %: the server has no users yet, and its first user, who "
                           "becomes its administrator, has to log in from the server's own machine",
                           c->socket.host);
        return Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
    }
    c->untold_lines = nullptr;  // who became the administrator is always written
    Kiv_Email_Check email = kiv_email_is_valid(request.email);
    if (!email.valid) return Kiv_Command_Error::USER_INVALID_EMAIL;
    Kiv_User_Add_Request add;
    add.user_data.role = Kiv_User_Role::ADMIN;
    add.user_data.email = request.email;
    add.user_data.username = std::string(email.name);
    // Set before the add, so that kiv_server_add_user and kiv_server_create_project both work with
    // a connection that already has a user id. A bad email has returned before this point and
    // leaves the id untouched.
    c->user_id = 1;
    kiv_connection_log(c, Kiv_Log_Level::INFO, "No users yet, adding % and promoting to Admin",
                       tprint("[email:%]", request.email));
    Kiv_User_Add_Response added;
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
    kiv_server_add_user(server, c, add, &added, &error);
    if (error != Kiv_Command_Error::NONE) return error;
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Creating default project '%' for convenience", "alpha");
    Kiv_Project_Data project;
    project.name = "alpha";
    u32 project_id = 0;
    // The outcome of the project creation becomes that of the login, so run_case goes on to
    // kiv_server_login_start only when both the user and the project were made. The project's id
    // is not needed here.
    return kiv_server_create_project(server, c, project, &project_id);
}

// ---- The cases ------------------------------------------------------------------

struct Case_Result {
    // The defaults describe a request finished in one pass without error, so a case sets only what
    // differs.
    Kiv_Command_Error error = Kiv_Command_Error::NONE;
    // False means that this pass's answer is sent but the request stays at the front of the queue,
    // and the next pass continues it. Unlike held, which sends nothing, it gives the client one
    // response per pass.
    bool done = true;
    bool shutdown = false;
    bool held = false;  // not answered yet: a later pass takes it up again
};

// Runs the handler for an authenticated request. Handlers report in two ways, by returning the
// error or by writing it through &r.error; those that may need several passes return whether they
// are done. The rights checks made here come before the handler is called.
Case_Result run_case(Kiv_Server *server, Kiv_Connection *c, Kiv_Command_Request &request,
                     Kiv_Command_Response &response) {
    Case_Result r;
    // A reference into the queued request: what a handler changes through a pointer to it is still
    // there on the next pass, as the request is only cleared once it is done.
    Kiv_Command_Request_Data &in = request.data;
    Kiv_Command_Response_Data &out = response.data;
    bool authenticating = c->state == Kiv_Connection_State::AUTHENTICATING;
    switch (request.type) {
        case Kiv_Command_Type::LOGIN_START:
            if (!authenticating) {
                r.error = Kiv_Command_Error::ALREADY_LOGGED_IN;
                break;
            }
            // On a server without users the first user is added and then goes through the ordinary
            // login start in the same pass, so its client sees no difference from a later login.
            if (server->user_db.users.empty()) r.error = add_first_user(server, c, in.login_start);
            if (r.error == Kiv_Command_Error::NONE)
                kiv_server_login_start(server, c, in.login_start, &out.login_start, &r.error);
            if (r.error == Kiv_Command_Error::USER_UNKNOWN) kiv_server_register_unknown_email(server, c);
            break;
        case Kiv_Command_Type::LOGIN:
            if (!authenticating) {
                r.error = Kiv_Command_Error::ALREADY_LOGGED_IN;
                break;
            }
            // The account's failures in a row space its password attempts;
            // an attempt's turn is set when it comes, and all whose turn
            // has come are taken up, so the owner's waits for none of a
            // guesser's.
            if (in.login.hash_type == Kiv_Login_Hash_Type::PASSWORD) {
                // Zero stands for "no turn set yet", so the turn is worked out once and later
                // passes keep it, even if further failures are registered meanwhile. A due time of
                // zero would look unset and be worked out again on every pass; the smallest
                // positive double replaces it.
                if (c->hold_until == 0)
                    c->hold_until =
                        std::max(kiv_server_password_due(server, c->user_id, request.time_started_processing),
                                 std::nextafter(0.0, 1.0));
                // While held, nothing is answered and the request stays at the front. With a turn
                // at 12.0, a pass at 11.5 is held and the first pass at 12.0 or later tries the
                // password.
                if (kiv_tick_clock() < c->hold_until) {
                    r.held = true;
                    break;
                }
            }
            kiv_server_login(server, c, in.login, &out.login, &r.error);
            if (r.error != Kiv_Command_Error::NONE) {
                // Any login error counts as a failure and marks the connection here, since
                // kiv_server_handle_request does so for three token and session errors only.
                kiv_server_register_failed_login(server, c);
                kiv_connection_mark_as_untrusted(c);
            } else {
                // Stored before the notification, which is given the connection and may read it
                // from there.
                c->full_cl_id = in.login.full_cl_id;
                kiv_server_send_locks_notification(server, c);
            }
            break;
        case Kiv_Command_Type::LOGOUT: break;
        case Kiv_Command_Type::BOT_TOKEN_GET:
            kiv_server_get_bot_token(server, c, in.bot_token_get, &out.bot_token_get, &r.error);
            break;
        case Kiv_Command_Type::STABLE_STATE_CHANGE: {
            // A named local, not a temporary, because the events keep a pointer to it while the
            // call runs.
            Cl_Change_Events to{server, c};
            r.error =
                kiv_project_db_set_cl_stable_state(&server->project_db, as_requester(server, c), in.stable_state_change,
                                                   cl_change_events(&to), &out.stable_state_change);
            break;
        }
        case Kiv_Command_Type::BUILD_FLAG_CHANGE: {
            Cl_Change_Events to{server, c};
            r.error = kiv_project_db_set_build_flag(&server->project_db, as_requester(server, c), &in.build_flag_change,
                                                    cl_change_events(&to));
            break;
        }

        // The flag does not stop anything here: kiv_server_handle_request first queues the answer
        // and then returns it to its caller.
        case Kiv_Command_Type::SHUTDOWN: r.shutdown = kiv_server_shutdown(server, c, &r.error); break;
        case Kiv_Command_Type::SERVER_CONFIG:
            kiv_server_server_config(server, c, in.server_config, &out.server_config, &r.error);
            break;
        case Kiv_Command_Type::MAINTENANCE:
            kiv_server_maintenance(server, c, in.maintenance, &out.maintenance, &r.error);
            break;
        case Kiv_Command_Type::FIREWALL_EDIT:
            r.error = require_admin(server, c);
            if (r.error == Kiv_Command_Error::NONE) r.error = kiv_server_edit_firewall(server, c, in.firewall_edit);
            break;
        case Kiv_Command_Type::FIREWALL_GET:
            // A refusal leaves done at true, so the request ends with that one answer. Only a
            // handler that ran can ask for further passes.
            r.error = require_admin(server, c);
            if (r.error == Kiv_Command_Error::NONE)
                r.done = kiv_server_get_firewall(server, c, &in.firewall_get, &out.firewall_get, &r.error);
            break;
        case Kiv_Command_Type::PROJECT_ADD:
            r.error = require_admin(server, c);
            if (r.error == Kiv_Command_Error::NONE)
                r.error = kiv_server_add_project(server, c, in.project_add, &out.project_add);
            break;
        case Kiv_Command_Type::PROJECT_EDIT:
            r.error = require_admin(server, c);
            if (r.error == Kiv_Command_Error::NONE) r.error = kiv_server_edit_project(server, c, in.project_edit);
            break;
        case Kiv_Command_Type::BRANCH_EDIT:
            r.error = require_admin(server, c);
            if (r.error == Kiv_Command_Error::NONE) r.error = kiv_server_edit_branch(server, c, in.branch_edit);
            break;
        case Kiv_Command_Type::BRANCH_ADD:
            r.error = require_writer(server, c);
            if (r.error == Kiv_Command_Error::NONE)
                r.error = kiv_server_add_branch(server, c, in.branch_add, &out.branch_add);
            break;
        case Kiv_Command_Type::TAG_ADD:
            r.error = require_writer(server, c);
            if (r.error == Kiv_Command_Error::NONE) r.error = kiv_server_add_tag(server, c, in.tag_add, &out.tag_add);
            break;
        case Kiv_Command_Type::TAG_REMOVE:
            r.error = require_writer(server, c);
            if (r.error == Kiv_Command_Error::NONE)
                r.error = kiv_server_remove_tag(server, c, in.tag_remove, &out.tag_remove);
            break;
        case Kiv_Command_Type::USER_RESET_PASSWORD:
            kiv_server_reset_user_passwords(server, c, in.user_reset_password, &out.user_reset_password, &r.error);
            break;
        case Kiv_Command_Type::ADMIN_LOG_SYNC:
            // False from the handler keeps the request queued, and the next pass calls it again
            // with the same request, after a new authentication. The other cases that assign
            // r.done work alike.
            r.done = kiv_server_admin_log_sync(server, c, &in.admin_log_sync, &out.admin_log_sync, &r.error);
            break;
        case Kiv_Command_Type::PROJECT_SYNC:
            r.done = kiv_server_project_sync(server, c, &in.project_sync, &out.project_sync, &r.error);
            break;
        case Kiv_Command_Type::SHELVE_SYNC:
            r.done = kiv_server_shelve_sync(server, c, in.shelve_sync, &out.shelve_sync, &r.error);
            break;
        case Kiv_Command_Type::QUERY_CLS:
            r.error = kiv_server_query_cls(server, c, in.query_cls, &out.query_cls);
            break;
        case Kiv_Command_Type::SYNC_COMMITTED_CL:
            r.done = kiv_server_sync_committed_cl(server, c, &in.sync_committed_cl, &out.sync_committed_cl, &r.error);
            break;
        case Kiv_Command_Type::USER_ADD:
        case Kiv_Command_Type::USER_EDIT: {
            r.error =
                require_role(server, c, Kiv_User_Role::MANAGER, Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER);
            // The two requests carry their user data in different members, so the type decides
            // which one is read; the role check below then serves both.
            const Kiv_User_Data &d =
                request.type == Kiv_Command_Type::USER_ADD ? in.user_add.user_data : in.user_edit.user_data;
            // May be null, but require_role has then set USER_UNKNOWN, and the test of r.error in
            // front keeps user from being dereferenced. Keep that test first.
            const Kiv_User *user = requester(server, c);
            // A BOT may commit as anyone, which a MANAGER may not: only an ADMIN makes one.
            if (r.error == Kiv_Command_Error::NONE && user->data.role != Kiv_User_Role::ADMIN &&
                (d.role > user->data.role || d.role == Kiv_User_Role::BOT))
                r.error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
            // The role check above may have replaced NONE with a refusal, so the error is tested
            // again before anything is changed. A MANAGER may thus add another MANAGER, but not an
            // ADMIN or a BOT.
            if (r.error == Kiv_Command_Error::NONE && request.type == Kiv_Command_Type::USER_ADD) {
                // Whatever id the client sent is dropped, so a client cannot choose the id of a
                // new user.
                in.user_add.user_data.id = 0;
                kiv_server_add_user(server, c, in.user_add, &out.user_add, &r.error);
            } else if (r.error == Kiv_Command_Error::NONE) {
                kiv_server_edit_user(server, c, in.user_edit, &r.error);
            }
            break;
        }
        case Kiv_Command_Type::SHELVE_BEGIN:
            kiv_server_handle_shelve_begin(server, c, in.shelve_begin, &out.shelve_begin, &r.error);
            break;
        case Kiv_Command_Type::SHELVE_RENAMES:
            kiv_server_handle_shelve_renames(server, c, in.shelve_renames, &out.shelve_renames, &r.error);
            break;
        case Kiv_Command_Type::SHELVE_REVERTS:
            kiv_server_handle_shelve_reverts(server, c, in.shelve_reverts, &r.error);
            break;
        case Kiv_Command_Type::SHELVE: kiv_server_handle_shelve(server, c, &in.shelve, &out.shelve, &r.error); break;
        case Kiv_Command_Type::SHELVE_END:
            kiv_server_handle_shelve_end(server, c, in.shelve_end, &out.shelve_end, &r.error);
            break;
        case Kiv_Command_Type::SHELVE_ABORT:
            kiv_server_shelve_abort(server, c, in.shelve_abort.shelve_id, &r.error);
            break;
        case Kiv_Command_Type::UPLOAD_ASSET:
            // Takes the whole request, not just its data. False from the handler means there is no
            // answer yet: the request is held and tried again on a later pass.
            r.held = !kiv_server_upload_asset(server, c, request, &out.upload_asset, &r.error);
            break;
        case Kiv_Command_Type::HOOK_FORCE_TRIGGER:
            r.error = kiv_server_force_trigger_hook(server, c, in.hook_force_trigger, &out.hook_force_trigger);
            break;
        case Kiv_Command_Type::COMMIT:
            kiv_server_handle_commit(server, c, in.commit, &out.commit, &r.error);
            // Called after a failed commit as well as a successful one, and after the commit
            // because the last argument tells which it was.
            kiv_server_settle_shelve_hooks(server, c, in.commit.project_id, in.commit.cl_id,
                                           r.error == Kiv_Command_Error::NONE);
            break;
        case Kiv_Command_Type::LOCK_ASSETS:
            r.done = kiv_server_handle_lock_assets(server, c, &in.lock_assets, &out.lock_assets, &r.error);
            break;
        case Kiv_Command_Type::UNLOCK_ASSETS:
            r.done = kiv_server_handle_unlock_assets(server, c, &in.unlock_assets, &out.unlock_assets, &r.error);
            break;
        case Kiv_Command_Type::ASK_LOCK:
            kiv_server_handle_ask_lock(server, c, in.ask_lock, &out.ask_lock, &r.error);
            break;
        case Kiv_Command_Type::GIVE_LOCK:
            kiv_server_handle_give_lock(server, c, in.give_lock, &out.give_lock, &r.error);
            break;
        case Kiv_Command_Type::SHELF_REMOVE:
            kiv_server_handle_shelf_remove(server, c, &in.shelf_remove, &out.shelf_remove, &r.error);
            break;
        case Kiv_Command_Type::CHECK_INTEGRITY:
            r.done = kiv_server_handle_check_integrity(server, c, in.check_integrity, &out.check_integrity, &r.error);
            break;
        case Kiv_Command_Type::GET_BEGIN: kiv_server_get_begin(server, c, in.get_begin, &r.error); break;
        case Kiv_Command_Type::GET_UPDATE:
            kiv_server_get_update(server, c, in.get_update, &out.get_update, &r.error);
            break;
        case Kiv_Command_Type::DOWNLOAD_ASSETS:
            // No request data is handed over, so what to send has to be known from the connection
            // or the server.
            r.done = kiv_server_download_assets(server, c, &out.download_assets, &r.error);
            break;
    }
    // A number that names no type fell through every case: an empty answer.
    return r;
}

}  // namespace

// ---- Dispatch -------------------------------------------------------------------

bool kiv_server_handle_request(Kiv_Server *server, Kiv_Connection *c) {
    // Needs a queue that is not empty: the front is dereferenced unchecked. Returns true only when
    // the request asked for a shutdown; false says nothing about whether it was finished, held or
    // refused.
    Kiv_Command_Request &request = *front(&c->requests);
    Kiv_Command_Response response;
    // Copied on every pass, so all the answers to a request that takes several carry its id and
    // type.
    response.request_id = request.id;
    response.type = request.type;

    // Zero marks a request not yet taken up. The stamp is set once, so the processing time logged
    // at the end spans all passes and a password's turn is reckoned from the first one.
    if (request.time_started_processing == 0) {
        request.time_started_processing = kiv_tick_clock();
        kiv_connection_log(c, Kiv_Log_Level::DEBUG, "Started processing % (%) - time waiting: %", request.id,
                           request.type, kiv_time_tprint(request.time_started_processing - request.time_created));
    }
    Case_Result r;
    r.error = kiv_server_authenticate(server, c, request);
    if (r.error == Kiv_Command_Error::NONE) {
        // Done before the handler runs, and only for a request that passed authentication. A
        // refused upload goes to kiv_server_upload_refused instead, since its handler will not see
        // it.
        kiv_server_note_shelf_named(server, c, request);
        r = run_case(server, c, request, response);
    } else if (request.type == Kiv_Command_Type::UPLOAD_ASSET)
        kiv_server_upload_refused(server, c, request);
    // Leaves before anything is pushed or popped, so the same request comes up again on the next
    // call with its start time kept.
    if (r.held) return false;
    response.error = r.error;
    if (r.error != Kiv_Command_Error::NONE) {
        kiv_connection_log(c, Kiv_Log_Level::DEBUG, "[FAIL] %: %", request.type, kiv_command_error_to_string(r.error));
        // These errors mean that the peer has no valid session. Others, such as a missing right,
        // leave the connection's standing as it is.
        if (r.error == Kiv_Command_Error::EXPIRED_AUTH_TOKEN || r.error == Kiv_Command_Error::INVALID_AUTH_TOKEN ||
            r.error == Kiv_Command_Error::NOT_LOGGED_IN)
            kiv_connection_mark_as_untrusted(c);
    }
#ifdef KIV_TEST_COMMANDS
    if (drops_answer_once(request)) {
        // The request's work is done; its peer is cut off before it hears so.
        kiv_connection_log(c, Kiv_Log_Level::WARN, "Test: dropping the answer to % and the connection", request.type);
        // On this path the response is never pushed, so it is reset here. The request stays in the
        // queue of the connection now marked disconnected.
        kiv_command_reset(&response);
        c->state = Kiv_Connection_State::DISCONNECTED;
        return r.shutdown;
    }
#endif
    // Also reached when the request is not done: a partial answer goes out on each pass.
    kiv_connection_push_response(c, &response);
    if (r.done) {
        kiv_connection_log(c, Kiv_Log_Level::DEBUG, "Finished processing % (%) - time processing: %", request.id,
                           request.type, kiv_time_tprint(kiv_tick_clock() - request.time_started_processing));
        // request refers to the queue's own slot, so the log above, which reads its id and times,
        // must come before the reset, and the pop must come last.
        kiv_command_reset(&request);
        // Leaves nothing of the old request in the slot, whatever pop does with it; a leftover
        // start time would make a later request there look already taken up.
        request = Kiv_Command_Request{};
        pop(&c->requests);
    }
    return r.shutdown;
}
