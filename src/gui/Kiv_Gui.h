#pragma once
// The graphical client's root record. Its serialized members are the GUI's
// settings file kiv_gui.ini (text, under "gui"); the rest lives for the run.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "app/Kiv_Main_Loop.h"
#include "gui/Kiv_Gui_Layout.h"
#include "util/Kiv_Log.h"

struct Kiv_Client;
struct Kiv_Gui_Main_Window;

// clang-format off
DV_RECORD(Kiv_Connection_Def,
    (std::string, name, "dv"),  // may be empty
    (std::string, host, "dv"),
    (std::string, port, "dv"),  // decimal text
    (std::string, email, "dv"))
// clang-format on

// Declared in place in the GUI record, so both have no name of their own in
// the text readers' messages and their members need no notes.
// clang-format off
DV_ANON_RECORD(Kiv_Gui_Window_Properties,
    (s32, x, (), = 50),
    (s32, y, (), = 50),
    (s32, w, (), = 1200),
    (s32, h, (), = 720),
    (Bool8, is_fullscreen, ()))  // maximized when last saved
// clang-format on

// clang-format off
DV_ANON_RECORD(Kiv_Gui_Panels,
    (Bool8, log_open, (), = true),
    (Bool8, files_open, (), = true),
    (Bool8, changes_open, (), = true),
    (Bool8, history_open, (), = true),
    (Bool8, history_cl_open, (), = true),
    (Bool8, stats_open, (), = true),
    (Bool8, preferences_open, ()),
    (Bool8, style_editor_open, ()),
    (Bool8, ignore_open, ()),
    (Bool8, diff_open, ()),
    (Bool8, locks_open, ()),
    (Bool8, admin_log_open, ()),
    (Bool8, tags_open, ()),
    (Bool8, server_config_open, ()),
    (Bool8, server_integrity_check_open, ()),
    (Bool8, server_firewall_open, ()))
// clang-format on

using Kiv_Gui_Clients = Array<Kiv_Client *>;

DV_ENUM(Kiv_Gui_Notification_Decision, u8, (NONE, 0), (REJECT_CONFIRM, 1), (ACCEPT_CONFIRM, 2), (REJECT, 3),
        (ACCEPT, 4))

// The state of the notifications list.
// clang-format off
DV_ANON_RECORD(Kiv_Gui_Notifications,
    (Bool8, open, ()),
    (s64, notification_index, (), = -1),  // -1: none chosen
    (Kiv_Gui_Notification_Decision, notification_decision, ()))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Gui,
    (Array<std::string>, local_folders, ()),  // the order of workspaces.db
    (Kiv_Gui_Clients, clients, ()),           // one per folder that is a workspace
    (Kiv_Gui_Main_Window *, main_window, ()),
    (f64, primary_monitor_framerate, ()),
    (f64, last_frame_time, (), = -1),  // tick clock when the window last drew; -1: never
    (f64, last_drawing_time, ()),      // the seconds that frame took
    (Kiv_Gui_Logger_Data, logger_data, ()),
    (bool, is_creating_workspace, ()),
    (s64, current_client_index, "dv"),             // outside clients: no current client
    (s64, current_connection_index, "dv", = -1),  // -1: none
    (Array<Kiv_Connection_Def>, connection_defs, "dv"),
    (Kiv_Gui_Window_Properties, window_properties, "dv"),
    (Kiv_Gui_Panels, panels, "dv"),
    (std::string, imgui, "dv"),  // the widget library's layout text
    // The regions' fractions and which panel is in which region.
    (Kiv_Gui_Layout, layout, "dv", = kiv_gui_default_layout()),
    (bool, import_panel_open, ()),
    (bool, is_first_launch, ()),
    (bool, projects_open, ()),
    (Kiv_Gui_Notifications, notifications, ()))
// clang-format on

// ---- Start, tick and end (Kiv_Gui.cpp) --------------------------------------------

// Turns the process into the graphical client: the GUI object on the
// application object, its log, its settings and workspaces, one client per
// workspace and the main window. Ends the process (exit code 1) when there is
// no display or no window can be made.
void kiv_gui_init(std::string_view folder, const Kiv_Connection_Def &connection, bool connect);
// One tick of the main loop: the window's frame, then every client.
Kiv_Role_Update_Result kiv_gui_update(f32 delta_time);
// Whether a tick starting at now draws the window, the last frame drawn at
// last_frame_time (-1: none yet), with frames interval seconds apart
// (kiv_gui_frame_interval).
bool kiv_gui_frame_is_due(f64 last_frame_time, f64 now, f64 interval);
// The seconds from one frame's start to the next: a tick, or while a client
// is busy, enough for the clients to have KIV_GUI_BUSY_SHARE times the last
// frame's drawing time, at most KIV_GUI_BUSY_SLICE_LIMIT.
f64 kiv_gui_frame_interval(f64 tick, f64 last_drawing_time, bool clients_busy);
// The end of the clients' slice of a tick whose window drew from frame_start
// to frame_end, the tick's own deadline being tick_deadline; clients_busy
// when one of them is in the middle of long work (kiv_gui_client_is_busy).
f64 kiv_gui_clients_deadline(f64 tick_deadline, f64 frame_start, f64 frame_end, bool clients_busy);
// The client is getting, shelving, reconciling or importing from git.
bool kiv_gui_client_is_busy(const Kiv_Client *c);
// While a client is busy: its slice of a tick over the frame's drawing time,
// and the longest slice between two frames.
constexpr f64 KIV_GUI_BUSY_SHARE = 8.0;
constexpr f64 KIV_GUI_BUSY_SLICE_LIMIT = 0.25;
// Saves the settings and ends the window system.
void kiv_gui_deinit();
// Forgets the current workspace (its folder stays as it is).
void kiv_gui_remove_current_client(Kiv_Gui *gui);
// Connects the current client, or asks for the connection's data when it lacks some.
void kiv_gui_connect_to_server(Kiv_Gui *gui);
// The client of that session, or null when none has it (its window lost its client).
Kiv_Client *kiv_gui_find_client(const Kiv_Gui *gui, s64 session_id);

void kiv_gui_init_clients(Kiv_Gui *gui, std::string_view folder, const Kiv_Connection_Def &connection, bool connect);
Kiv_Client *kiv_gui_create_client(Kiv_Gui *gui, std::string_view folder, const Kiv_Connection_Def &connection,
                                  bool connect);
// The GUI's own log lines go to the current client's log, or to the GUI's
// while there is none.
void kiv_gui_use_current_log(Kiv_Gui *gui);
// The client at current_client_index, or null when the index is outside the clients.
Kiv_Client *kiv_gui_current_client(const Kiv_Gui *gui);

// ---- Settings file kiv_gui.ini (Kiv_Gui_Settings.cpp) ------------------------------

// Fills the saved members from the app-data folder's kiv_gui.ini and sets
// is_first_launch when there was none to read.
void kiv_gui_load_settings(Kiv_Gui *gui);
// Writes the saved members atomically; false, logged, when it could not.
[[nodiscard]] bool kiv_gui_save_settings(Kiv_Gui *gui);
// Forgets the widget layout text and the panel choices, restores the default
// layout and saves.
void kiv_gui_reset_settings(Kiv_Gui *gui);
// The library's stored settings of one window forgotten: its next frame
// places it as a new window.
void gui_clear_window_settings(const char *name);
