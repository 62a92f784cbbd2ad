#pragma once
// Saved logins: per server address and e-mail, the token the server issued at
// the last successful login, so the password is asked for once per machine.
// Kept in kiv_login.db in the app-data folder, readable by its owner only.
#include "Dv_Serialization/Dv_Serialization.h"
#include "users/Kiv_Auth.h"

// An entry is named by its three strings together, compared byte for byte.
// clang-format off
DV_RECORD(Kiv_Login,
    (std::string, host, "dv"),  // as the user gave it
    (std::string, port, "dv"),  // as text: "09000" is not "9000"
    (std::string, email, "dv"),
    (Kiv_Auth_Hash, token_hash, "dv"))
// clang-format on

DV_RECORD(Kiv_Login_Db, (Array<Kiv_Login>, logins, "dv"))

struct Kiv_App;

// Fills app->login_db from the file. A missing file is a first start. A file
// that exists but cannot be taken is logged and left as it is, and saving
// over it is refused for the rest of the run.
void kiv_app_load_login_db(Kiv_App *a);
// Writes the list whole; false (and logged) when it could not.
[[nodiscard]] bool kiv_app_save_login_db(Kiv_App *a);
// The first entry with these three strings, or null.
Kiv_Login *kiv_app_find_login(Kiv_App *a, std::string_view host, std::string_view port, std::string_view email);
// Adds the login or replaces the token of its entry in place; true when the
// list changed. Does not save.
bool kiv_app_add_login(Kiv_App *a, const Kiv_Login &login);
// Removes the matching entry; the last entry takes its place. Does not save.
void kiv_app_forget_login(Kiv_App *a, std::string_view host, std::string_view port, std::string_view email);
// Removes every entry. Does not save.
void kiv_app_forget_logins(Kiv_App *a);
