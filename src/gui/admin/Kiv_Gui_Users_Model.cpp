/*
 * Decides who may edit which user and whether the form's texts are acceptable, without drawing or
 * changing anything. The checks answer with a bool or with the message to show, where an empty
 * text means there is no objection. Rank checks rely on the order of the role values, so a new
 * role has to be placed with care.
 */
#include "gui/admin/Kiv_Gui_Users_Model.h"

#include "users/Kiv_User_Db.h"

std::string_view kiv_gui_email_local_part(std::string_view email) {
    if (email.empty() || email[0] == '@') return {};
    return email.substr(0, email.find('@'));
}

bool kiv_gui_email_is_valid(std::string_view email) {
    if (email.empty() || email[0] == '@' || email.back() == '@') return false;
    return std::count(email.begin(), email.end(), '@') == 1;
}

bool kiv_gui_users_role_sufficient(const Kiv_User *requester) {
    return requester && requester->data.role >= Kiv_User_Role::MANAGER;
}

std::string_view kiv_gui_users_status(bool connected, bool role_sufficient, bool waiting) {
    if (!connected) return "Not connected to the server.";
    if (!role_sufficient) return "You do not have permission to add / edit users, you need to be at least Manager.";
    if (waiting) return "Waiting for the previous request to be handled...";
    return {};
}

bool kiv_gui_users_may_edit(Kiv_User_Role requester_role, const Kiv_User_Data &user) {
    // The bot is settled by id before any ranks are compared, so its own role has no say.
    if (user.id == KIV_BOT_USER_ID) return requester_role == Kiv_User_Role::ADMIN;
    return requester_role >= user.role;
}

bool kiv_gui_users_role_allowed(Kiv_User_Role requester_role, Kiv_User_Role role) {
    // A manager may hand out every role but ADMIN, his own included.
    if (role == Kiv_User_Role::ADMIN) return requester_role == Kiv_User_Role::ADMIN;
    return requester_role >= Kiv_User_Role::MANAGER;
}

std::string_view kiv_gui_users_email_error_tprint(Kiv_User_Db *db, const Kiv_User_Data &form, bool is_adding) {
    if (kiv_gui_email_is_valid(form.email)) {
        Kiv_User *found = kiv_user_db_get_by_email(db, form.email);
        // While adding, any match is a clash. While editing user 5, finding user 5 is fine and
        // finding user 7 is an error.
        if (found && (is_adding || found->data.id != form.id))
            return tprint("Email already assigned to user % (id %).", found->data.username, found->data.id);
        return {};
    }
    if (!form.email.empty()) return "Invalid Email.";
    // The bot alone may go without an e-mail; a malformed one is refused for it too.
    return form.id == KIV_BOT_USER_ID ? std::string_view() : "Email is required.";
}

std::string_view kiv_gui_users_username_error_tprint(Kiv_User_Db *db, const Kiv_User_Data &form, bool is_adding) {
    if (form.username.empty()) return "Username is required.";
    Kiv_User *found = kiv_user_db_get_by_username(db, form.username);
    if (found && (is_adding || found->data.id != form.id))
        return tprint("Username already assigned to user with email % (id %).", found->data.email, found->data.id);
    return {};
}

bool kiv_gui_users_form_unchanged(const Kiv_User_Data &form, const Kiv_User_Data &stored) {
    return form.email == stored.email && form.username == stored.username && form.id == stored.id &&
           form.role == stored.role && form.permissions == stored.permissions;
}
