#pragma once
// Choosing a server: the widgets every page that asks for a server and an
// e-mail shares (the dropdown of saved connections, the server field that
// splits host and port, the e-mail field), the connection editor popup
// ("Add Connection" / "Edit Connection") and the "Connect To Server" popup
// that points the current workspace's client at a server.
#include "String_Fixed/String_Fixed.h"
#include "gui/Kiv_Gui.h"

// Capacities of the text fields, their terminating zero included.
constexpr s64 KIV_GUI_EMAIL_CAPACITY = 128;
constexpr s64 KIV_GUI_SERVER_CAPACITY = 134;  // host, a colon and port
constexpr s64 KIV_GUI_NAME_CAPACITY = 64;
constexpr s64 KIV_GUI_HOST_CAPACITY = 128;
constexpr s64 KIV_GUI_PORT_TEXT_CAPACITY = 6;

constexpr std::string_view KIV_GUI_DEFAULT_HOST = "localhost";
constexpr std::string_view KIV_GUI_DEFAULT_PORT = "9000";
constexpr const char *KIV_GUI_CONNECT_POPUP = "Connect To Server";

// The fields of one connection as the widgets edit them.
struct Kiv_Gui_Connection_Fields {
    String_Fixed<KIV_GUI_EMAIL_CAPACITY> email;
    String_Fixed<KIV_GUI_SERVER_CAPACITY> server;
    String_Fixed<KIV_GUI_NAME_CAPACITY> name;
    String_Fixed<KIV_GUI_HOST_CAPACITY> host;
    String_Fixed<KIV_GUI_PORT_TEXT_CAPACITY> port;
};

// The connection editor's state; one at a time.
struct Kiv_Gui_Connection_Popup {
    std::string title;  // "Add Connection##..." or "Edit Connection##..."
    Kiv_Gui_Connection_Fields fields;
    s64 edit_index = -1;  // below 0: a new connection
};
extern Kiv_Gui_Connection_Popup *gui_connection_popup;

// ---- Decisions ------------------------------------------------------------------

// The text up to the field's capacity (a longer text is cut there).
template <s64 N> void gui_fixed_set(String_Fixed<N> *fixed, std::string_view text) {
    copy_string_noalloc(fixed, text.substr(0, (size_t)N - 1));
}
template <s64 N> std::string_view gui_fixed_view(const String_Fixed<N> &fixed) {
    return std::string_view(fixed.data, (size_t)fixed.count);
}

struct Kiv_Gui_Server_Split {
    std::string_view host;
    std::string_view port;  // empty when none or not usable
    bool usable = true;
};
// "srv:9000" -> srv, 9000; "srv" -> srv, no port; "[::1]:9000" -> [::1], 9000;
// a port must be 1024..65535 with at most five digits; a host must fit its field.
Kiv_Gui_Server_Split kiv_gui_split_server_text(std::string_view text);
// Why an e-mail and a server text cannot make a connection; empty when they can.
std::string_view kiv_gui_email_problem(std::string_view email);
std::string_view kiv_gui_server_problem(std::string_view server_text);
// Not empty, not starting with '@', exactly one '@' and not as the last character.
bool kiv_gui_email_valid(std::string_view text);
// "email|name (host:port)", or "email|host:port" without a name.
std::string kiv_gui_connection_def_text(const Kiv_Connection_Def &def);
// Clamps current_connection_index into the list (-1 for an empty one) and
// stores it back; the index it answers.
s64 kiv_gui_clamp_connection_index(Kiv_Gui *gui);
// The definition at index, or for a negative index the current one (clamped
// first); null for an empty list.
Kiv_Connection_Def *kiv_gui_get_connection_def(Kiv_Gui *gui, s64 index);
// The display text of the definition at index (negative: the current one);
// empty with no definitions.
std::string kiv_gui_get_connection_def_str(Kiv_Gui *gui, s64 index);
// A definition from the fields, with "localhost" and "9000" for an empty host or port.
Kiv_Connection_Def kiv_gui_connection_from_fields(std::string_view name, std::string_view host, std::string_view port,
                                                  std::string_view email);

// ---- Widgets --------------------------------------------------------------------
// Each draws its label, then its field at label_offset with the given width,
// and answers whether the field's content is usable.

bool kiv_gui_email_input(String_Fixed<KIV_GUI_EMAIL_CAPACITY> *email, f32 label_offset, f32 width);
bool kiv_gui_server_input(Kiv_Gui_Connection_Fields *fields, f32 label_offset, f32 width);
// With saved connections, a combo of them (New, Edit and Delete entries
// below) whose choice is copied into the fields every frame; without, the
// e-mail and server rows.
bool kiv_gui_connection_dropdown(Kiv_Gui *gui, Kiv_Gui_Connection_Fields *fields, f32 label_offset, f32 width);

// A remark drawn dimmed (alpha 0.6).
void kiv_gui_note_text(std::string_view text);

// ---- Popups ---------------------------------------------------------------------

// The editor for the definition at index, or for a new one when index is
// negative; nothing while an editor is open.
void kiv_gui_connections_popup_open(Kiv_Gui *gui, s64 index);
// The editor, while it exists; drawn by whoever can open it, in its window.
void kiv_gui_connections_popup(Kiv_Gui *gui);
// "Connect To Server", while open (main frame, after the requested popup).
void kiv_gui_connect_to_server_popup(Kiv_Gui *gui);
// The main frame's popups of getting connected: "Login", "Connect To Server"
// and the path dialog, after the requested popup was opened.
void kiv_gui_connection_popups(Kiv_Gui *gui);
