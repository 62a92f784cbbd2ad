#pragma once
// What the administration views share: who the shown client's user is and
// whether the views let him change things (the server judges again), the
// requests the connection still awaits, and the tooltip form they all use.
#include <imgui.h>

#include "Base/Base.h"
#include "gui/Kiv_Gui_Project_Combo.h"  // kiv_gui_state_name
#include "users/Kiv_User.h"

struct Kiv_Client;
struct Kiv_Connection;
struct Kiv_Command_Request;
struct Kiv_User;
struct Kiv_User_Db;

// The logged-in user of a connection in a user list: the bot for
// KIV_BOT_USER_ID, element id - 1 for an id inside the list, else none. With
// zero_by_email an id of 0 (before the login's answer named the user) is
// looked up by the client's e-mail.
Kiv_User *kiv_gui_admin_user(Kiv_Client *client, bool zero_by_email);

// Connected means logged in: the connection is AUTHENTICATED.
bool kiv_gui_admin_connected(const Kiv_Client *client);
// The views that only an administrator may use: connected and the role
// ADMIN (MANAGER is not enough).
bool kiv_gui_admin_is_admin(bool connected, const Kiv_User *user);

// The request with that id among those the connection sent and still awaits an answer for.
const Kiv_Command_Request *kiv_gui_awaited_request(const Kiv_Connection *connection, u64 request_id);

// The item's tooltip once it has been hovered long enough (disabled items too).
void kiv_gui_admin_tooltip(std::string_view text);

inline const ImVec4 KIV_GUI_WARNING_COLOR = ImVec4(1.0f, 0.9f, 0.2f, 0.8f);
inline const ImVec4 KIV_GUI_CURRENT_COLOR = ImVec4(0.135f, 0.689f, 1.0f, 1.0f);

// Unsaved edits of a window are asked about before they are lost: when its
// close button is pressed, and when the GUI shows another client than the one
// whose copies they were made from (the window's state is shared by all
// clients, so they would otherwise be compared with, and saved to, the other
// server). The window calls the guard once a frame, inside itself, and does
// what the answer says.
struct Kiv_Gui_Unsaved_Guard {
    s64 session_id = -1;  // the client the edits belong to; -1 none yet
    bool asking = false;
    bool for_close = false;
};
enum class Kiv_Gui_Unsaved_Step : u8 {
    NONE = 0,
    CLOSE = 1,       // close the window
    DROP_EDITS = 2,  // forget the edits: they belong to a client no longer shown
};
// The client the edits belong to: the shown one until the guard learnt
// another, or null when that client is gone.
Kiv_Client *kiv_gui_unsaved_source(const Kiv_Gui_Unsaved_Guard &guard, Kiv_Client *shown);
Kiv_Gui_Unsaved_Step kiv_gui_unsaved_guard(Kiv_Gui_Unsaved_Guard *guard, Kiv_Client *shown, bool dirty,
                                           bool close_pressed);

// Headless tests find widgets by a name of their own: gui_admin_mark after
// an item records where it was drawn in gui_admin_marks while that is set.
// Otherwise it does nothing.
extern Table<std::string, ImVec2> *gui_admin_marks;
void gui_admin_mark(std::string_view name);

// Copies at most capacity - 1 bytes of text into the buffer, cut at a UTF-8
// character boundary, and ends it with a zero byte.
void kiv_gui_copy_to_buffer(char *buffer, s64 capacity, std::string_view text);
