// User administration: editing a user (the bot included) and resetting
// passwords. Adding a user lives with the login's needs (Kiv_Server_Admin).
#include "server/Kiv_Server.h"

// Handles two requests of a connected user: replacing a user's whole record, and resetting the
// passwords of a list of users. Both look the requester up by the connection's user id, settle
// every check first, then write admin log actions through the helper below, and only then change
// memory and save to disk. If the log write fails, the request ends with INTERNAL_ERROR and
// nothing changed. A failed save comes later, so it is reported as DISK_SAVE_FAIL while the change
// stays in memory.
static bool write_actions(Kiv_Server *server, const Kiv_Connection *c, std::span<const Kiv_Admin_Action> actions) {
    if (kiv_admin_log_write(&server->admin_log, actions)) return true;
    kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to write % user actions to the admin log, nothing was changed",
                       actions.size());
    return false;
}

// Each refusal sets its own error and returns before the log or the record is touched, so the
// first failing check decides what the client sees.
void kiv_server_edit_user(Kiv_Server *server, Kiv_Connection *c, const Kiv_User_Edit_Request &request,
                          Kiv_Command_Error *error) {
    const Kiv_User_Data &d = request.user_data;
    Kiv_User_Db *db = &server->user_db;
    const Kiv_User *requester = kiv_user_db_get_by_id(db, c->user_id);
    // Id 0 means no user here and is never looked up.
    Kiv_User *target = d.id == 0 ? nullptr : kiv_user_db_get_by_id(db, d.id);
    if (!target || !requester) {
        *error = Kiv_Command_Error::USER_UNKNOWN;
        return;
    }
    bool is_bot = d.id == KIV_BOT_USER_ID;
    // A BOT-role account is the ADMIN's as much as the bot itself: a MANAGER
    // who could change its e-mail could take it over.
    if (requester->data.role != Kiv_User_Role::ADMIN &&
        (target->data.role > requester->data.role || is_bot || target->data.role == Kiv_User_Role::BOT)) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
        return;
    }
    // An empty e-mail is accepted for the bot alone; a non-empty one must be valid, for the bot
    // too.
    if (d.email.empty() ? !is_bot : !kiv_email_is_valid(d.email).valid) {
        *error = Kiv_Command_Error::USER_INVALID_EMAIL;
        return;
    }
    if (!kiv_username_is_valid(d.username)) {
        *error = Kiv_Command_Error::USER_INVALID_USERNAME;
        return;
    }
    // Comparing with the current e-mail first matters: the lookup would find the target itself and
    // refuse an edit that leaves the address alone.
    if (d.email != target->data.email && kiv_user_db_get_by_email(db, d.email)) {
        *error = Kiv_Command_Error::USER_EMAIL_ALREADY_EXISTS;
        return;
    }
    // An empty username skips the lookup, so it never counts as taken.
    if (!d.username.empty() && d.username != target->data.username && kiv_user_db_get_by_username(db, d.username)) {
        *error = Kiv_Command_Error::USER_USERNAME_ALREADY_EXISTS;
        return;
    }
    if (target->data.role == Kiv_User_Role::ADMIN && d.role != Kiv_User_Role::ADMIN) {
        s64 admins = 0;
        for (const Kiv_User &u : db->users) admins += u.data.role == Kiv_User_Role::ADMIN;
        // The target is an ADMIN here, so a count of 1 means the target is the last one. With two,
        // demoting one passes and leaves one.
        if (admins == 1) {
            *error = Kiv_Command_Error::USER_REQUIRE_ONE_ADMIN;
            return;
        }
    }
    Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::USER_EDIT);
    action.data.user_edit = d;
    if (!write_actions(server, c, std::span<const Kiv_Admin_Action>(&action, 1))) {
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    // Copied because the next line overwrites the record, and the log line below prints both
    // states.
    Kiv_User_Data before = target->data;
    // The request replaces the record as a whole, so a field the client left at its default
    // overwrites the old value.
    target->data = d;
    bool saved = kiv_user_db_save(db, server->path);  // logged
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Edited % to %", kiv_user_data_tprint(before),
                       kiv_user_data_tprint(target->data));
    kiv_server_send_admin_log_changed_notification(server, c);
    *error = saved ? Kiv_Command_Error::NONE : Kiv_Command_Error::DISK_SAVE_FAIL;
}

// Ids are judged one by one: a refused id lands in failed_user_ids and the rest go on, so the
// error can be NONE although some ids failed.
void kiv_server_reset_user_passwords(Kiv_Server *server, Kiv_Connection *c,
                                     const Kiv_User_Reset_Password_Request &request,
                                     Kiv_User_Reset_Password_Response *response, Kiv_Command_Error *error) {
    Kiv_User_Db *db = &server->user_db;
    const Kiv_User *requester = kiv_user_db_get_by_id(db, c->user_id);
    if (!requester) {
        *error = Kiv_Command_Error::USER_UNKNOWN;
        return;
    }
    if (requester->data.role < Kiv_User_Role::MANAGER) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
        return;
    }
    // Which entries to reset is settled first, so that the admin log is
    // written before any of them changes.
    Array<Kiv_User_Auth *> resets;
    Array<Kiv_Admin_Action> actions;
    for (u32 id : request.user_ids) {
        const Kiv_User *user = id == 0 ? nullptr : kiv_user_db_get_by_id(db, id);
        if (!user) {
            response->failed_user_ids.push_back(id);
            kiv_connection_log(c, Kiv_Log_Level::ERROR, "Asked to reset password for %, but this user doesn't exist",
                               kiv_user_id_tprint(id));
            continue;
        }
        // A reset BOT-role account takes the next first password, so only an
        // ADMIN resets one (the bot itself logs in by its token alone).
        bool bot_role_account = user->data.role == Kiv_User_Role::BOT && id != KIV_BOT_USER_ID;
        // The role comparison is strict, so a MANAGER may reset another MANAGER.
        if (requester->data.role != Kiv_User_Role::ADMIN &&
            (requester->data.role < user->data.role || bot_role_account)) {
            response->failed_user_ids.push_back(id);
            kiv_connection_log(c, Kiv_Log_Level::DEBUG,
                               "Asked to reset password for %, but this user has role % and the requester has %",
                               kiv_user_id_tprint(id), kiv_user_role_name(user->data.role),
                               kiv_user_role_name(requester->data.role));
            continue;
        }
        Kiv_User_Auth *auth = kiv_vault_get(&server->vault, id);
        // Such an id is not reported as failed either.
        if (!auth) continue;  // never logged in: nothing to reset
        // resets and actions grow together, one entry each per accepted id; the loop below relies
        // on the shared index to name the user.
        resets.push_back(auth);
        Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::USER_RESET_PASSWORD);
        action.data.user_reset_password = id;
        actions.push_back(std::move(action));
    }
    *error = Kiv_Command_Error::NONE;
    // With nothing to reset, no log write, save or notification happens.
    if (resets.empty()) return;
    if (!write_actions(server, c, actions)) {
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    for (size_t i = 0; i < resets.size(); i++) {
        // Dropping the tokens along with the hash keeps earlier logins from outliving the old
        // password.
        resets[i]->tokens.clear();
        resets[i]->password_hash = Kiv_Auth_Hash{};
        kiv_connection_log(c, Kiv_Log_Level::INFO, "Reset password for %",
                           kiv_user_id_tprint(actions[i].data.user_reset_password));
    }
    // One save covers the whole batch.
    bool saved = kiv_vault_save(&server->vault, server->path);  // logged
    kiv_server_send_admin_log_changed_notification(server, c);
    if (!saved) *error = Kiv_Command_Error::DISK_SAVE_FAIL;
}
