#pragma once
// The "Users" window: every user of the shown client's server, a form to add
// one or edit the selected one within the rules of role rank, password
// resets and the bot's token. It sends straight to the connection; the
// table follows the client's user list, which the admin-log sync keeps.
// One state for the whole GUI, made by opening and freed by closing.
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "users/Kiv_User.h"

struct Kiv_Client;

struct Kiv_Gui_Users_Window {
    Kiv_User_Data user;        // the form: e-mail and username follow the buffers
    bool auto_fill = true;     // the username is the e-mail's local part
    u32 selected_user_id = 0;  // 0 none, KIV_BOT_USER_ID the bot
    u64 request_id = 0;        // the last add or edit sent, while awaited
    bool is_adding = false;
    char username_buffer[129] = {};
    char email_buffer[129] = {};
    Kiv_Gui_Unsaved_Guard guard;
};
extern Kiv_Gui_Users_Window *gui_users_window;

void kiv_gui_users_window_open();
void kiv_gui_users_window(Kiv_Client *client);
