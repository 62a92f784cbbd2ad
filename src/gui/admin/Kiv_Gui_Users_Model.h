#pragma once
// The rules of the "Users" window: who may add and edit which user with
// which role, and what the form's e-mail and username must be. The server
// applies the same rank rules to what it is sent.
#include "Base/Base.h"
#include "users/Kiv_User.h"

struct Kiv_User;
struct Kiv_User_Db;
enum class Kiv_Connection_State : u8;

// The text before the first "@" (all of it without one); empty when the
// e-mail is empty or starts with "@".
std::string_view kiv_gui_email_local_part(std::string_view email);
// Not empty, not starting with "@", exactly one "@" and not as its last character.
bool kiv_gui_email_is_valid(std::string_view email);

// A requester may add and edit users from MANAGER up; a missing one never.
bool kiv_gui_users_role_sufficient(const Kiv_User *requester);
// The first reason the form is closed, or empty.
std::string_view kiv_gui_users_status(bool connected, bool role_sufficient, bool waiting);
// The requester ranks at least as high as the user; only an admin edits the bot.
bool kiv_gui_users_may_edit(Kiv_User_Role requester_role, const Kiv_User_Data &user);
constexpr std::string_view KIV_GUI_USERS_NO_PERMISSION =
    "You don't have enough permissions to edit this user, you need to be Admin.";
// The role combo's items and whether the requester may choose each.
inline constexpr Kiv_User_Role KIV_GUI_USER_ROLE_CHOICES[] = {Kiv_User_Role::INACTIVE, Kiv_User_Role::NORMAL,
                                                              Kiv_User_Role::MANAGER, Kiv_User_Role::ADMIN};
bool kiv_gui_users_role_allowed(Kiv_User_Role requester_role, Kiv_User_Role role);

// The errors of the form's e-mail and username; empty when fine. A user
// found with the same value is no clash when the form edits that user.
std::string_view kiv_gui_users_email_error_tprint(Kiv_User_Db *db, const Kiv_User_Data &form, bool is_adding);
std::string_view kiv_gui_users_username_error_tprint(Kiv_User_Db *db, const Kiv_User_Data &form, bool is_adding);

// The form holds the stored record: e-mail and username byte for byte, id, role and permissions.
bool kiv_gui_users_form_unchanged(const Kiv_User_Data &form, const Kiv_User_Data &stored);
