// The two-step login (LOGIN_START names the user, LOGIN proves it) and the
// administrator's fetch of the bot token.
#include <algorithm>

#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "server/Kiv_Server.h"
#include "util/Kiv_Utils.h"

// Binds a connection to a user and then checks that user's token, password or bot proof against
// the vault. The first step stores the user id in the connection and answers which proof is
// wanted; the second reads the user from the connection, not from its request, so it depends on
// the first having run. Failed passwords are remembered per account in server->account_failures,
// from which the time of the next attempt follows. A successful login marks the connection
// AUTHENTICATED and counts it once for its user through the session, and the same count is taken
// back by kiv_server_uncount_logged_in.
static bool is_bot_email(std::string_view email) { return email == "bot"; }

static constexpr f64 FIRST_FAILURE_DELAY_SECONDS = 0.5;
static constexpr f64 LONGEST_FAILURE_DELAY_SECONDS = 30.0;

// Gives the time at which a password that arrived at the given moment is due. With next_attempt at
// 103, an arrival at 100 is due at 103 and one at 105 is due at once. The wait never exceeds 30
// seconds. The arrival time must come from kiv_tick_clock, as next_attempt does.
f64 kiv_server_password_due(const Kiv_Server *server, u32 user_id, f64 arrived) {
    for (const Kiv_Account_Failures &f : server->account_failures)
        if (f.user_id == user_id) return std::clamp(f.next_attempt, arrived, arrived + LONGEST_FAILURE_DELAY_SECONDS);
    return arrived;
}

// Guessing is slow from any address, and an owner elsewhere is never locked
// out: the delay only spaces the attempts, and a success forgets it.
static void note_password_attempt(Kiv_Server *server, u32 user_id, bool accepted) {
    Array<Kiv_Account_Failures> &list = server->account_failures;
    auto at =
        std::find_if(list.begin(), list.end(), [&](const Kiv_Account_Failures &f) { return f.user_id == user_id; });
    if (accepted) {
        // The last entry takes the place of the removed one. This is cheap, but the list keeps no
        // order, so entries have to be found by user_id.
        if (at != list.end()) {
            *at = list.back();
            list.pop_back();
        }
        return;
    }
    if (at == list.end()) {
        list.push_back(Kiv_Account_Failures{user_id, 0, 0});
        // push_back may move the storage, so the iterator is taken anew.
        at = list.end() - 1;
    }
    // The cap stops the counter from growing without end; the delay reaches its limit long before
    // 64.
    at->count = std::min(at->count + 1, 64);
    f64 delay = FIRST_FAILURE_DELAY_SECONDS;
    // Doubles once for each failure after the first: 0.5, 1, 2, 4, 8 and 16 seconds for failures
    // one to six. The seventh gives 32, which the min below cuts to 30. Stopping at the limit also
    // keeps the value small for high counts.
    for (s32 i = 1; i < at->count && delay < LONGEST_FAILURE_DELAY_SECONDS; i++) delay *= 2;
    at->next_attempt = kiv_tick_clock() + std::min(delay, LONGEST_FAILURE_DELAY_SECONDS);
}

// An account without a password is claimed by whoever logs in first, so a
// first password is taken only for a while after the account was added or
// its password reset (the admin log's newest such action for the user).
static bool first_password_is_open(const Kiv_Admin_Log &log, u32 user_id, f64 window_seconds) {
    // Walks from the newest action to the oldest. index[k] holds the end of action k in
    // action_bytes and the entry before it the start: with ends 40 and 90, action 1 covers bytes
    // 40 to 89.
    for (s64 k = (s64)log.index.size() - 1; k >= 0; k--) {
        u32 start = k == 0 ? 0 : log.index[k - 1];
        std::string_view bytes((const char *)log.action_bytes.data() + start, log.index[k] - start);
        Kiv_Admin_Action action;
        s64 offset = 0;
        // A record that cannot be read is skipped, and the search goes on with older ones.
        if (!read_binary(Dv_In(bytes), &offset, &action)) continue;
        bool opens =
            (action.type == Kiv_Admin_Action_Type::USER_ADD && action.data.user_add.id == user_id) ||
            (action.type == Kiv_Admin_Action_Type::USER_RESET_PASSWORD && action.data.user_reset_password == user_id);
        // The newest matching action decides alone, so an older one cannot reopen the window.
        if (opens) return current_time() < dideri_add_seconds(action.time, window_seconds);
    }
    // Without an add or reset in the log, no first password is accepted.
    return false;
}

// Finds the user by email, assigns them to the connection and picks the login type. Nothing is
// proved yet, and the connection's state is left alone.
void kiv_server_login_start(Kiv_Server *server, Kiv_Connection *c, const Kiv_Login_Start_Request &request,
                            Kiv_Login_Start_Response *response, Kiv_Command_Error *error) {
    // Filled in before the checks, so the version fields are set in the response even when the
    // login is refused.
    response->server_uid = server->config.uid;
    response->app_version = app->version;
    response->net_version = KIV_NET_VERSION;
    response->min_app_version = KIV_MIN_APP_VERSION;
    response->max_app_version = KIV_MAX_APP_VERSION;

    Kiv_User *user = nullptr;
    if (is_bot_email(request.email)) {
        user = &server->user_db.bot;
        if (user->data.id != KIV_BOT_USER_ID || user->data.role == Kiv_User_Role::INACTIVE) {
            *error = Kiv_Command_Error::BOT_USER_DISABLED;
            return;
        }
    } else {
        user = kiv_user_db_get_by_email(&server->user_db, request.email);
        if (!user || user->data.role == Kiv_User_Role::INACTIVE) {
            *error = Kiv_Command_Error::USER_UNKNOWN;
            return;
        }
    }
    // Tested before the id is stored, so a client with another network version does not get a user
    // assigned.
    if (kiv_get_net_version(request.app_version) != KIV_NET_VERSION) {
        *error = Kiv_Command_Error::INCOMPATIBLE_NETWORK_VERSION;
        return;
    }
    c->user_id = user->data.id;
    response->user_id = user->data.id;
    kiv_connection_log(c, Kiv_Log_Level::INFO, "% assigned to connection", user->data.username);

    if (user->data.id == KIV_BOT_USER_ID) {
        response->login_type = Kiv_Login_Type::BOT_TOKEN;
    } else if (!kiv_vault_get(&server->vault, user->data.id)) {
        // Creates the entry now because kiv_server_login refuses a password or token login for a
        // user without one.
        kiv_vault_add(&server->vault, user->data.id);
        (void)kiv_vault_save(&server->vault, server->path);  // logged; the entry stays in memory
        response->login_type = Kiv_Login_Type::PASSWORD_WITH_CONFIRMATION;
    } else if (kiv_auth_hash_is_zero(kiv_vault_get(&server->vault, user->data.id)->password_hash)) {
        response->login_type = Kiv_Login_Type::PASSWORD_WITH_CONFIRMATION;
    } else if (Kiv_Auth_Token *t = kiv_vault_get_token(&server->vault, user->data.id, request.machine_id)) {
        // A known machine whose token has expired is asked for the password. The comparison
        // matches the one in kiv_server_login: a token is still good at the exact moment of
        // time_expires.
        response->login_type = current_time() > t->time_expires ? Kiv_Login_Type::PASSWORD : Kiv_Login_Type::TOKEN;
    } else {
        response->login_type = Kiv_Login_Type::PASSWORD;
    }
    *error = Kiv_Command_Error::NONE;
}

// Each case returns on a failed proof and breaks on a good one, so the code after the switch runs
// only for a proven user.
void kiv_server_login(Kiv_Server *server, Kiv_Connection *c, const Kiv_Login_Request &request,
                      Kiv_Login_Response *response, Kiv_Command_Error *error) {
    Kiv_User_Auth *entry = kiv_vault_get(&server->vault, c->user_id);
    // The bot is checked against the vault's own bot token and needs no entry here.
    if (!entry && request.hash_type != Kiv_Login_Hash_Type::BOT_TOKEN) {
        *error = Kiv_Command_Error::USER_UNKNOWN;
        return;
    }
    switch (request.hash_type) {
        case Kiv_Login_Hash_Type::TOKEN: {
            Kiv_Auth_Token *token = kiv_vault_get_token(&server->vault, c->user_id, request.machine_id);
            // The vault keeps a transformed hash, so the one sent goes through the same two steps
            // before the comparison.
            if (!token || !kiv_auth_hash_equal(token->hash, kiv_vault_token_form(kiv_server_rehash(request.hash)))) {
                *error = Kiv_Command_Error::INVALID_AUTH_TOKEN;
                return;
            }
            // An expired token would otherwise still reach AUTHENTICATED.
            if (token->time_expires < current_time()) {
                *error = Kiv_Command_Error::EXPIRED_AUTH_TOKEN;
                return;
            }
            // A token login issues no new token and does not extend the old one: the empty hash
            // goes out with the existing expiry.
            response->new_token_hash = Kiv_Auth_Hash{};
            response->time_expires = token->time_expires;
            break;
        }
        case Kiv_Login_Hash_Type::PASSWORD: {
            Kiv_Auth_Hash stored = kiv_vault_password_form(request.hash, server->config.uid, c->user_id);
            bool first_password = kiv_auth_hash_is_zero(entry->password_hash);
            if (!first_password && !kiv_auth_hash_equal(stored, entry->password_hash)) {
                note_password_attempt(server, c->user_id, false);
                *error = Kiv_Command_Error::LOGIN_INVALID_PASSWORD;
                return;
            }
            // Too late for a first password. The client gets the same error as for a wrong
            // password and only the log tells the reason. The attempt also counts as a failure.
            if (first_password &&
                !first_password_is_open(server->admin_log, c->user_id, server->first_password_window_seconds)) {
                kiv_connection_log(c, Kiv_Log_Level::WARN,
                                   "% has no password and was not added or reset within the last %, refusing to set "
                                   "one from %",
                                   kiv_user_id_tprint(c->user_id),
                                   kiv_time_tprint(server->first_password_window_seconds), c->socket.host);
                note_password_attempt(server, c->user_id, false);
                *error = Kiv_Command_Error::LOGIN_INVALID_PASSWORD;
                return;
            }
            note_password_attempt(server, c->user_id, true);
            if (first_password) {
                // Sets the password in memory; the vault save after the token is added writes both
                // together.
                entry->password_hash = stored;
                kiv_connection_log(c, Kiv_Log_Level::INFO, "% set its password from %", kiv_user_id_tprint(c->user_id),
                                   c->socket.host);
            }
            Kiv_Auth_Token raw = kiv_vault_generate_token(request.machine_id);
            // Two copies on purpose: the client receives raw.hash, while the vault keeps only the
            // transformed one. Swapping them would make the next token login fail, since the
            // transformation is applied again there.
            Kiv_Auth_Token kept = raw;
            kept.hash = kiv_vault_token_form(kiv_server_rehash(raw.hash));
            kiv_user_auth_add_or_replace_token(entry, kept);
            (void)kiv_vault_save(&server->vault, server->path);  // logged; the vault in memory holds the token
            response->new_token_hash = raw.hash;
            response->time_expires = raw.time_expires;
            break;
        }
        case Kiv_Login_Hash_Type::BOT_TOKEN:
            // The proof counts only for a connection assigned to the bot user, because the code
            // below authenticates whichever user c->user_id names.
            if (c->user_id != KIV_BOT_USER_ID ||
                !kiv_vault_bot_proof_holds(server->vault, request.machine_id, request.hash)) {
                *error = Kiv_Command_Error::INVALID_BOT_TOKEN;
                return;
            }
            break;
        default: *error = Kiv_Command_Error::INVALID_AUTH_TOKEN; return;
    }
    Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
    if (!user) {
        *error = Kiv_Command_Error::USER_UNKNOWN;
        return;
    }
    c->state = Kiv_Connection_State::AUTHENTICATED;
    c->was_authenticated = true;
    // Counted once, for the user it logged in as last.
    kiv_server_uncount_logged_in(server, c);
    // The previous count was taken back just above, so a second LOGIN on the same connection does
    // not count twice. counted_user_id records whom to subtract later, even if c->user_id changes
    // in between.
    user->num_connections_logged_in += 1;
    kiv_server_session(server, c)->counted_user_id = user->data.id;
    c->untold_lines = nullptr;  // a logged-in user's lines are all written
    kiv_connection_log(c, Kiv_Log_Level::INFO, "% authenticated", user->data.username);
    *error = Kiv_Command_Error::NONE;
}

// Can be called repeatedly: a counted_user_id of 0 means nothing is counted, and it is reset even
// when the user no longer exists.
void kiv_server_uncount_logged_in(Kiv_Server *server, const Kiv_Connection *c) {
    auto it = server->sessions.find(c->id);
    if (it == server->sessions.end() || it->second.counted_user_id == 0) return;
    if (Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, it->second.counted_user_id))
        user->num_connections_logged_in -= 1;
    it->second.counted_user_id = 0;
}

void kiv_server_get_bot_token(Kiv_Server *server, Kiv_Connection *c, const Kiv_Bot_Token_Get_Request &request,
                              Kiv_Bot_Token_Get_Response *response, Kiv_Command_Error *error) {
    Kiv_User *user = kiv_user_db_get_by_id(&server->user_db, c->user_id);
    if (!user || user->data.role != Kiv_User_Role::ADMIN) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_ADMIN;
        return;
    }
    // Returns the existing token unless a new one is asked for. A value of 0 means that none was
    // made yet.
    if (request.generate || server->vault.bot_token == 0) {
        // Cleared first so the loop runs at least once, and repeated on 0 because that value is
        // reserved for a missing token.
        server->vault.bot_token = 0;
        while (server->vault.bot_token == 0) server->vault.bot_token = kiv_vault_generate_bot_token();
        (void)kiv_vault_save(&server->vault, server->path);  // logged
    }
    response->bot_token = server->vault.bot_token;
    *error = Kiv_Command_Error::NONE;
}
