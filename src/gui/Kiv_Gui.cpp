// Sections: the record and the current client - clients - start - tick and end.
#include "gui/Kiv_Gui.h"

#include "Platform/Platform_File.h"
#include "Platform/Platform_Save_Writer.h"
#include "Platform/Platform_Signals.h"
#include "app/Kiv_App.h"
#include "app/Kiv_Main_Loop.h"
#include "client/Kiv_Client.h"
#include "git_import/Kiv_Import_Git.h"
#include "gui/Kiv_Gui_Conflict_Popups.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/platform/Kiv_Gui_Libraries.h"
#include "gui/platform/Kiv_Platform_Window.h"
#include "protocol/Kiv_Connection.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Workspace.h"
#include "workspace/Kiv_Workspace_Ui.h"

// ---- The record and the current client ------------------------------------------

DV_INSTANTIATE_TEXT(Kiv_Gui)

Kiv_Gui_View_Hooks gui_view_hooks;

Kiv_Client *kiv_gui_current_client(const Kiv_Gui *gui) {
    if (gui->current_client_index < 0 || gui->current_client_index >= (s64)gui->clients.size()) return nullptr;
    return gui->clients[(size_t)gui->current_client_index];
}

// Work for one client logs into that client's log; the GUI's own lines go to
// the current client's log, or to the GUI's while there is none.
void kiv_gui_use_current_log(Kiv_Gui *gui) {
    if (Kiv_Client *c = kiv_gui_current_client(gui)) {
        context.logger = &Kiv_Client_Logger_Data::logger;
        context.logger_data = &c->logger_data;
    } else {
        context.logger = &Kiv_Gui_Logger_Data::logger;
        context.logger_data = &gui->logger_data;
    }
}

// ---- Clients --------------------------------------------------------------------

static bool same_connection(const Kiv_Connection_Def &a, const Kiv_Connection_Def &b) {
    return a.host == b.host && a.port == b.port && a.email == b.email;
}

Kiv_Client *kiv_gui_create_client(Kiv_Gui *gui, std::string_view folder, const Kiv_Connection_Def &connection,
                                  bool connect) {
    bool connect_now = connect && connection.host.empty();
    Kiv_Client *client = kiv_client_create_from_workspace(folder, Kiv_Logger_Output::MEMORY, connect_now, true, true,
                                                          kiv_client_window_options());
    if (!client) return nullptr;
    kiv_log_add_target(&Kiv_Client_Logger_Data::logger, &client->logger_data);
    client->open_popup = &kiv_gui_client_open_popup;
    kiv_workspace_ui_create(client->workspace);
    (void)kiv_client_start_watchers(client);  // logged; without them the workspace is never reconciled
    client->show_tray_notification = [](std::string_view title, std::string_view text) {
        (void)os_notification_show(title, text);  // without a desktop to show it, nothing is lost
    };
    if (!connection.host.empty()) {
        bool known = false;
        for (const Kiv_Connection_Def &d : gui->connection_defs) known = known || same_connection(d, connection);
        if (!known) {
            gui->connection_defs.push_back(connection);
            (void)kiv_gui_save_settings(gui);  // best effort: logged, and saved again at the end
        }
        bool changed =
            client->host != connection.host || client->port != connection.port || client->email != connection.email;
        client->host = connection.host;
        client->port = connection.port;
        client->email = connection.email;
        if (changed) (void)kiv_client_save_workspace(client);  // best effort: logged; the client connects anyway
        if (connect) kiv_client_connect(client);
    }
    gui->clients.push_back(client);
    kiv_gui_use_current_log(gui);
    return client;
}

void kiv_gui_init_clients(Kiv_Gui *gui, std::string_view folder, const Kiv_Connection_Def &connection, bool connect) {
    bool list_changed = false;
    for (size_t i = 0; i < gui->local_folders.size();) {
        const std::string &f = gui->local_folders[i];
        bool has_client = false;
        for (Kiv_Client *c : gui->clients) has_client = has_client || c->workspace->path == f;
        if (has_client) {
            i++;
            continue;
        }
        Kiv_Connection_Def given = f == folder ? connection : Kiv_Connection_Def{};
        if (kiv_is_workspace(f) && kiv_gui_create_client(gui, f, given, connect)) {
            i++;
            continue;
        }
        // The order of the list is not kept: the last folder takes this place.
        gui->local_folders[i] = std::move(gui->local_folders.back());
        gui->local_folders.pop_back();
        list_changed = true;
    }
    if (gui->current_client_index >= (s64)gui->clients.size()) gui->current_client_index = (s64)gui->clients.size() - 1;
    if (list_changed) (void)kiv_workspaces_save(gui->local_folders, app->app_data_path);  // best effort: logged
    kiv_gui_use_current_log(gui);
}

Kiv_Client *kiv_gui_find_client(const Kiv_Gui *gui, s64 session_id) {
    for (Kiv_Client *c : gui->clients) {
        if (c->session_id == session_id) return c;
    }
    return nullptr;
}

void kiv_gui_remove_current_client(Kiv_Gui *gui) {
    Kiv_Client *client = kiv_gui_current_client(gui);
    if (!client) return;
    for (size_t i = 0; i < gui->local_folders.size(); i++) {
        if (gui->local_folders[i] == client->workspace->path) {
            gui->local_folders.erase(gui->local_folders.begin() + (ptrdiff_t)i);
            break;
        }
    }
    gui->clients.erase(gui->clients.begin() + (ptrdiff_t)gui->current_client_index);
    if (context.logger_data == &client->logger_data) kiv_gui_use_current_log(gui);
    kiv_log_remove_target(&client->logger_data);
    kiv_client_destroy(client, false);
    if (gui->current_client_index >= (s64)gui->clients.size()) gui->current_client_index = (s64)gui->clients.size() - 1;
    kiv_gui_use_current_log(gui);
    (void)kiv_workspaces_save(gui->local_folders, app->app_data_path);  // best effort: logged
}

void kiv_gui_connect_to_server(Kiv_Gui *gui) {
    Kiv_Client *client = kiv_gui_current_client(gui);
    if (!client) return;
    if (!client->host.empty() && !client->port.empty() && !client->email.empty()) {
        kiv_client_connect(client);
    } else if (gui->main_window) {
        gui->main_window->request_open_popup = "Connect To Server";
    }
}

// ---- Start ----------------------------------------------------------------------

void kiv_gui_init(std::string_view folder, const Kiv_Connection_Def &connection, bool connect) {
    // Without a display the window system cannot start; say so plainly.
    if (get_environment_variable("DISPLAY").empty()) {
        write_stdout("kiv gui needs a graphical display: DISPLAY is not set\n");
        exit_process_now(1);
    }
    install_stop_signal_handler();

    Kiv_Gui *gui = new Kiv_Gui{};
    app->gui = gui;
    kiv_log_init(&gui->logger_data, Kiv_Logger_Output::MEMORY, Kiv_Log_Level::INFO);
    context.logger = &Kiv_Gui_Logger_Data::logger;
    context.logger_data = &gui->logger_data;
    kiv_log_add_target(&Kiv_Gui_Logger_Data::logger, &gui->logger_data);
    // The log panel's level is the current client's, kept in its workspace.cfg.
    app->set_role_log_level = [](Kiv_App *a, Kiv_Log_Level level) {
        if (Kiv_Client *c = a->gui ? kiv_gui_current_client(a->gui) : nullptr) kiv_client_set_log_level(c, level);
    };
    log_info("Kiv Version: % (%)", kiv_version_talloc(), kiv_date_tprint(kiv_build_time()));
    // The window's saves are flushed by a thread of their own, so that a
    // client's work (a commit, an import) never waits for the disk; what a
    // client sends after a save still waits for its flush.
    if (!save_writer_start())
        log_warn("Failed to start the thread that flushes saves: each save waits for its own flush");

    kiv_gui_load_settings(gui);
    kiv_workspaces_load(&gui->local_folders, app->app_data_path);

    // Folders are told apart by their exact bytes: two may differ only in case.
    std::string normalized(kiv_get_normalized_directory_path_talloc(folder));
    if (!normalized.empty()) {
        s64 found = -1;
        for (size_t i = 0; i < gui->local_folders.size() && found < 0; i++) {
            if (gui->local_folders[i] == normalized) found = (s64)i;
        }
        if (found >= 0) {
            gui->current_client_index = found;
        } else {
            gui->current_client_index = (s64)gui->local_folders.size();
            gui->local_folders.push_back(normalized);
            (void)kiv_workspaces_save(gui->local_folders, app->app_data_path);  // best effort: logged
        }
    }
    kiv_gui_init_clients(gui, normalized, connection, connect);

    log_debug("Known Workspaces: %", gui->local_folders.size());
    for (const std::string &f : gui->local_folders) log_debug("\t%", f);

    gui->primary_monitor_framerate = 60.0;
    gui->main_window = kiv_gui_main_window_create();
    if (GLFWmonitor *monitor = glfwGetPrimaryMonitor()) {
        const GLFWvidmode *mode = glfwGetVideoMode(monitor);
        // Virtual displays report 0 Hz: that is no rate at all.
        if (mode && mode->refreshRate > 0) gui->primary_monitor_framerate = mode->refreshRate;
    }
    kiv_app_set_monitor_frame_rate(gui->primary_monitor_framerate);
    kiv_app_set_frame_rate(kiv_app_get_target_frame_rate());
}

// ---- Tick and end ---------------------------------------------------------------

f64 kiv_gui_clients_deadline(f64 tick_deadline, f64 frame_start, f64 frame_end, bool clients_busy) {
    // A frame that leaves the clients less than twice its own drawing time
    // gives them that much (a millisecond at least): where drawing is slow
    // (a loaded machine, software rendering) the clients still run two
    // thirds of the time, and the window draws on at a lower rate. Clients
    // with nothing to do end their update early, so an idle window loses
    // nothing. While a client works through a get, a shelve, a reconcile or
    // an import, whose every step waits on this thread, the window takes a
    // ninth of the time, drawing at least a few times a second.
    const f64 drawing = frame_end - frame_start;
    const f64 slice = clients_busy ? std::min(KIV_GUI_BUSY_SLICE_LIMIT, std::max(0.001, KIV_GUI_BUSY_SHARE * drawing))
                                   : std::max(0.001, 2 * drawing);
    return tick_deadline - frame_end < slice ? frame_end + slice : tick_deadline;
}

bool kiv_gui_client_is_busy(const Kiv_Client *c) {
    if (c->ws.state != Kiv_Client_State::IDLE) return true;
    if (c->connection && (c->get.state != Kiv_Changelist_Get_State::NONE || !c->shelves_in_progress.empty()))
        return true;
    if (!c->import) return false;
    Kiv_Import_Git_State s = c->import->state;
    return s == Kiv_Import_Git_State::IMPORTING_USERS || s == Kiv_Import_Git_State::IMPORTING_COMMITS ||
           s == Kiv_Import_Git_State::IMPORTING_TAGS;
}

bool kiv_gui_frame_is_due(f64 last_frame_time, f64 now, f64 interval) {
    // A wake-up a little before the tick's end still draws: the loop's own
    // ticks must never skip a frame.
    return last_frame_time < 0 || now - last_frame_time >= interval * 0.75;
}

f64 kiv_gui_frame_interval(f64 tick, f64 last_drawing_time, bool clients_busy) {
    // A busy client stops often to wait for its workers or the server, and
    // every wake-up could draw: the frames are spaced by time, not by the
    // clients' slices.
    if (!clients_busy) return tick;
    return std::max(tick, std::min(KIV_GUI_BUSY_SLICE_LIMIT, (1 + KIV_GUI_BUSY_SHARE) * last_drawing_time));
}

Kiv_Role_Update_Result kiv_gui_update(f32 delta_time) {
    Kiv_Gui *gui = app->gui;
    Kiv_Role_Update_Result r;
    f64 t0 = kiv_tick_clock();
    Kiv_Platform_Window *window = &gui->main_window->window;
    window->font_scale = app->preferences.font_scale;
    // The window draws once a tick's length at most: a tick woken early by the
    // server's bytes runs the clients alone, so that a download is not held
    // to one answer per frame drawn.
    bool quit = false;
    // Whichever way the current workspace changed, the GUI's own lines follow it.
    kiv_gui_use_current_log(gui);
    bool busy = false;
    for (const Kiv_Client *c : gui->clients) busy = busy || kiv_gui_client_is_busy(c);
    if (kiv_gui_frame_is_due(gui->last_frame_time, t0,
                             kiv_gui_frame_interval(app->tick, gui->last_drawing_time, busy))) {
        gui->last_frame_time = t0;
        quit = kiv_platform_window_update(window);
        gui->last_drawing_time = kiv_tick_clock() - t0;
    }
    // SIGTERM and SIGINT end the GUI as its window would: settings saved, exit 0.
    if (stop_signals_received() > 0) quit = true;

    f64 t1 = kiv_tick_clock();
    app->tick_deadline = kiv_gui_clients_deadline(app->tick_deadline, t0, t1, busy);
    f64 t2 = kiv_tick_clock();

    for (size_t i = 0; i < gui->clients.size(); i++) {
        Kiv_Client *c = gui->clients[i];
        {
            Push_Logger log(&Kiv_Client_Logger_Data::logger, &c->logger_data);
            r.update_time += kiv_client_update(c, delta_time).seconds;
        }
        if (c->ws.is_working) gui->main_window->clients_worked = true;
        if ((s64)i != gui->current_client_index) continue;
        Kiv_Connection_State state = c->connection->state;
        if (state == Kiv_Connection_State::DISCONNECTED && kiv_tick_clock() > c->time_can_reconnect) {
            kiv_client_connect(c);
        } else if (state == Kiv_Connection_State::AUTHENTICATING && c->login_state != Kiv_Login_State::NONE) {
            gui->main_window->request_open_popup = "Login";
        }
    }
    // The saves of this tick go to the disk as one group.
    save_writer_go();
    for (const std::string &text : save_writer_take_failure_texts()) log_error("Failed to flush %", text);
    if (quit) kiv_gui_deinit();
    r.render_time = t2 - t0;
    r.quit = quit;
    return r;
}

void kiv_gui_deinit() {
    Kiv_Gui *gui = app->gui;
    if (!gui) return;
    (void)kiv_gui_save_settings(gui);  // best effort: logged
    // Only what must not outlive the process: connections, the editor links' channels.
    for (Kiv_Client *c : gui->clients) kiv_client_destroy(c, true);
    if (save_writer_running()) {
        (void)save_writer_stop();
        for (const std::string &text : save_writer_take_failure_texts()) log_error("Failed to flush %", text);
    }
    kiv_platform_window_system_deinit();
}
