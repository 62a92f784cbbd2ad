/*
 * Decides on each tick whether the main window needs a frame, and draws that frame. Window
 * callbacks, client work and the previous frame leave flags and times behind;
 * main_window_can_render gathers them into reasons, and kiv_gui_render_wanted turns those into a
 * yes or no. A frame first resets its own requests, then draws the host window with its layout,
 * and after that the popups and floating windows. Closing the window only sets a flag: the frame
 * opens the dialog, and its result becomes the return value of kiv_gui_main_window_render.
 */
#include "gui/Kiv_Gui_Main_Window.h"

#include <imgui_internal.h>

#include "Platform/Platform_File.h"
#include "Platform/Platform_Signals.h"
#include "Platform/Platform_Time.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Add_Tag_Popup.h"
#include "gui/Kiv_Gui_Client_View.h"
#include "gui/Kiv_Gui_Conflict_Popups.h"
#include "gui/Kiv_Gui_Connection.h"
#include "gui/Kiv_Gui_Create_Workspace.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Go_To_Popup.h"
#include "gui/Kiv_Gui_Header_Bar.h"
#include "gui/Kiv_Gui_Hooks.h"
#include "gui/Kiv_Gui_Layout.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/Kiv_Gui_Log_Panel.h"
#include "gui/Kiv_Gui_Menu_Bar.h"
#include "gui/Kiv_Gui_Preferences.h"
#include "gui/Kiv_Gui_Status_Bar.h"
#include "gui/Kiv_Gui_Window.h"
#include "gui/platform/Kiv_Glfw_Platform.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/platform/Kiv_Gui_Libraries.h"
#include "protocol/Kiv_Connection.h"

// Sections: Render on demand, Window callbacks, Creation, Frame.

// ---- Render on demand -----------------------------------------------------------

bool kiv_gui_render_wanted(const Kiv_Gui_Render_Reasons &reasons, Kiv_Gui_Render_State *state) {
    bool reason = !reasons.optimize_rendering || reasons.input || reasons.window_changed || reasons.clients_changed ||
                  reasons.client_working || reasons.popup_open || reasons.animation || reasons.requests_pending;
    if (reason) {
        // Each reason refills the counter. One reason on tick 1 draws ticks 1 to 4, and tick 5
        // draws nothing unless a time has come.
        state->settle_frames_left = KIV_GUI_SETTLE_FRAMES;
        return true;
    }
    if (state->settle_frames_left > 0) {
        state->settle_frames_left--;
        return true;
    }
    // A text that changed with time draws once: nothing of it needs to settle.
    return reasons.time_came;
}

// The stamp is only compared with the previous one, so its value has no meaning of its own.
// Anything else a frame shows of a client must be mixed in here or raise another reason, or its
// change stays undrawn until some other frame.
u64 kiv_gui_client_stamp(const Kiv_Client *c) {
    u64 h = 1469598103934665603ull;
    auto mix = [&](u64 v) { h = (h ^ v) * 1099511628211ull; };
    mix((u64)c->connection->state);
    mix((u64)c->ws.state);
    mix((u64)c->login_state);
    mix(c->last_request_id);
    mix((u64)c->new_actionable_notifications.size());
    mix((u64)c->actionable_notifications.size());
    if (c->logger_data.memory_buffer) {
        // The count alone is not enough, because a full ring can take a new line without its count
        // changing.
        mix((u64)c->logger_data.memory_buffer->count);
        mix((u64)c->logger_data.memory_buffer->last);
    }
    return h;
}

static bool main_window_can_render(Kiv_Platform_Window *window) {
    // The cast relies on window being the first member of Kiv_Gui_Main_Window.
    Kiv_Gui_Main_Window *main = (Kiv_Gui_Main_Window *)window;
    Kiv_Gui *gui = app->gui;
    ImGuiContext *previous = ImGui::GetCurrentContext();
    // This runs outside a frame, so the window's own context is made current for the test and the
    // caller's is put back before returning.
    ImGui::SetCurrentContext(window->imgui_context);
    ImGuiContext &g = *window->imgui_context;

    Kiv_Gui_Render_Reasons r;
    r.optimize_rendering = app->preferences.optimize_rendering;
    r.input = imgui_glfw_platform_take_input_arrived();
    r.window_changed = main->window_changed;
    // Reading a flag uses it up, so this test should run once per tick and its answer be followed:
    // a second call would no longer see the change.
    main->window_changed = false;
    u64 stamp = 0;
    r.client_working = main->clients_worked;
    main->clients_worked = false;
    for (Kiv_Client *c : gui->clients) {
        // The factor makes the order of the clients count: stamps 5 and 7 give 5 * 31 + 7 = 162,
        // the other way round 222.
        stamp = stamp * 31 + kiv_gui_client_stamp(c);
        r.client_working = r.client_working || c->ws.is_working;
    }
    // The first frames count as a change whatever the stamp is, so a new window is drawn even when
    // there are no clients and the stamp stays 0.
    r.clients_changed = stamp != main->clients_stamp || g.FrameCount < KIV_GUI_SETTLE_FRAMES;
    main->clients_stamp = stamp;
    r.popup_open = g.OpenPopupStack.Size > 0;
    r.animation = gui_frames_requested;
    // A negative time means that nothing waits for one. The frame that is drawn sets it back to
    // -1, so a time that has come does not fire again by itself.
    r.time_came = gui_frame_time >= 0 && seconds_since_init() >= gui_frame_time;
    // These are carried out only inside a frame, so without this reason they would wait until
    // something else caused one.
    r.requests_pending = main->wants_to_quit || main->reset_layout || !main->request_open_popup.empty();
    ImGui::SetCurrentContext(previous);

    bool draw = kiv_gui_render_wanted(r, &main->render_state);
    if (draw) main->frames_drawn++;
    return draw;
}

// ---- Window callbacks -----------------------------------------------------------

bool main_window_close(Kiv_Platform_Window *window) {
    ((Kiv_Gui_Main_Window *)window)->wants_to_quit = true;
    return false;
}

// The argument is not needed, as there is one main window. The result can be null, because the
// callbacks are installed before kiv_gui_main_window_create has returned the window.
static Kiv_Gui_Main_Window *main_of(GLFWwindow *) { return app->gui->main_window; }

// The saved geometry is always that of the last window that was not maximised.
static void window_moved(GLFWwindow *window, int x, int y) {
    if (Kiv_Gui_Main_Window *m = main_of(window)) m->window_changed = true;
    if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) return;
    app->gui->window_properties.x = x;
    app->gui->window_properties.y = y;
}

static void window_resized(GLFWwindow *window, int w, int h) {
    // Set before the maximised test, so maximising still causes a redraw although its size is not
    // saved.
    if (Kiv_Gui_Main_Window *m = main_of(window)) m->window_changed = true;
    if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) return;
    app->gui->window_properties.w = w;
    app->gui->window_properties.h = h;
}

// The system asks for the contents again, for example after the window was uncovered, although
// nothing in the GUI has changed.
static void window_exposed(GLFWwindow *window) {
    if (Kiv_Gui_Main_Window *m = main_of(window)) m->window_changed = true;
}

// ---- Creation -------------------------------------------------------------------

Kiv_Gui_Main_Window *kiv_gui_main_window_create() {
    Kiv_Gui *gui = app->gui;
    kiv_platform_window_system_init();

    const Kiv_Gui_Window_Properties &p = gui->window_properties;
    ImVec2 position((f32)p.x, (f32)p.y);
    ImVec2 size((f32)p.w, (f32)p.h);
    // Only the defaults of a first launch are scaled; later geometry was stored by the callbacks
    // as the window really had it. At a content scale of 1.5, a size of 1200 x 800 becomes 1800 x
    // 1200.
    if (gui->is_first_launch && kiv_platform_window_system_started()) {
        f32 sx = 1, sy = 1;
        if (GLFWmonitor *monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &sx, &sy);
        // Written as a negation so that a NaN falls back to 1 as well.
        if (!(sx > 0)) sx = 1;
        if (!(sy > 0)) sy = 1;
        position = ImVec2(position.x * sx, position.y * sy);
        size = ImVec2(size.x * sx, size.y * sy);
    }

    Kiv_Gui_Main_Window *main = kiv_platform_window_create<Kiv_Gui_Main_Window>("Kiv", position, size, p.is_fullscreen);
    if (!main) {
        write_stdout("Failed to create window, aborting..\n");
        // Flushed by hand so that the message is out before the process ends.
        fflush(stdout);
        fflush(stderr);
        exit_process_now(1);
    }
    main->window.render = kiv_gui_main_window_render;
    main->window.close = main_window_close;
    main->window.can_render = main_window_can_render;
    main->window.font_scale = app->preferences.font_scale;
    glfwSetWindowPosCallback(main->window.glfw_window, window_moved);
    glfwSetWindowSizeCallback(main->window.glfw_window, window_resized);
    glfwSetWindowRefreshCallback(main->window.glfw_window, window_exposed);

    ImGuiContext *previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(main->window.imgui_context);
    // Loaded before the first frame, because ImGui applies saved settings to a window when that
    // window is first created.
    if (!gui->imgui.empty()) ImGui::LoadIniSettingsFromMemory(gui->imgui.data(), gui->imgui.size());
    // The fonts are made by the window's first frame, at the scale it draws at.
    ImGui::SetCurrentContext(previous);
    return main;
}

// ---- Frame ----------------------------------------------------------------------

bool kiv_gui_quit_dialog() {
    bool quit = false;
    // The title is also the popup's id, so it must match the text given to OpenPopup in the frame.
    if (ImGui::BeginPopupModal("Quit Kiv?", nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize)) {
        gui_text_capture_start();
        ImGui::TextUnformatted("Are you sure you want to quit Kiv?");
        if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
        ImGui::SameLine();
        if (ImGui::Button("Quit")) quit = true;
        gui_text_capture_stop();
        ImGui::EndPopup();
    }
    return quit;
}

static void remove_workspace_modal(Kiv_Gui *gui) {
    if (!ImGui::BeginPopupModal("Remove Current Workspace?", nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    gui_text_capture_start();
    ImGui::NewLine();
    ImGui::TextUnformatted(
        "By removing it will no longer be available in the File->Switch Workspace menu.\n\nPlease note "
        "that this operation does not delete your workspace.\n");
    ImGui::NewLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("Remove")) {
        kiv_gui_remove_current_client(gui);
        ImGui::CloseCurrentPopup();
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
}

void kiv_gui_create_workspace() {
    Kiv_Gui *gui = app->gui;
    // Required by the call but not read afterwards, so this page cannot be closed through it.
    bool open = true;
    // Its region's host draws the frame around it.
    if (gui_panel_begin(&gui->layout, "Create Workspace##create-workspace", &open, ImGuiWindowFlags_NoBackground)) {
        kiv_gui_create_workspace_page(gui);
    }
    gui_panel_end();
}

// Ctrl + wheel: the font scale in steps of 0.04, saved at once.
void kiv_gui_zoom(f32 wheel, f32 auto_scale) {
    f32 &scale = app->preferences.font_scale;
    // Zero or less stands for the automatic scale, and the first notch turns it into a fixed one.
    // With an automatic scale of 1.5, one notch up stores 1.54; from 3.98 it stops at 4.0.
    if (scale <= 0) scale = auto_scale;
    scale = ImClamp(scale + wheel * 0.04f, 0.5f, 4.0f);
    (void)kiv_app_save_preferences(app);  // best effort: logged, and the scale holds for this run
}

bool kiv_gui_main_window_render(Kiv_Platform_Window *window) {
    Kiv_Gui_Main_Window *main = (Kiv_Gui_Main_Window *)window;
    Kiv_Gui *gui = app->gui;
    // Both requests are cleared before anything draws, so what is drawn now has to ask again. The
    // next can_render test reads the result.
    gui_frames_requested = false;
    gui_frame_time = -1;
    gui_style_update();

    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // Room for two rows of widgets with the spacing between them: padding 8, frame height 20 and
    // spacing 4 give 16 + 40 + 4 = 60.
    f32 header_height = 2 * gui_window_padding.y + 2 * gui_frame_height + gui_item_spacing.y;
    f32 status_height = 2 * gui_window_padding.y + gui_text_line_height;
    // Begin reads the padding, so the override is popped soon after it and does not reach the
    // panels inside.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_MenuBar |
                             ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;
    ImGui::Begin("MainWindow", nullptr, flags);
    // Handled before the client is looked up and the layout is placed, so this same frame already
    // uses the reset settings.
    if (main->reset_layout) {
        main->reset_layout = false;
        kiv_gui_reset_settings(gui);  // the layout with them
    }
    ImGui::PopStyleVar();
    kiv_gui_menu_bar();

    Kiv_Client *client = kiv_gui_current_client(gui);
    bool client_view = client && !gui->is_creating_workspace;
    kiv_gui_header_bar_frame(gui, client, header_height);
    // The regions of the layout stand where a dock space would.
    ImVec2 area_pos = ImGui::GetCursorScreenPos();
    ImVec2 area_size = ImGui::GetContentRegionAvail();
    area_size.y -= status_height;
    // A very low window can leave less than the status bar needs: 15 available minus 20 would give
    // -5.
    if (area_size.y < 0) area_size.y = 0;
    gui_layout_frame(&gui->layout, area_pos, area_size);
    if (client_view) {
        kiv_gui_client(client, main);
        // Inside the host window, where the client view opens and draws its menus.
        if (gui_view_hooks.test_frame) gui_view_hooks.test_frame(client);
    } else {
        kiv_gui_create_workspace();
        kiv_gui_log_panel(&gui->logger_data);
    }
    // The views may leave the cursor anywhere. Going back to the start and reserving the whole
    // area puts the status bar right below it.
    ImGui::SetCursorScreenPos(area_pos);
    ImGui::Dummy(area_size);
    kiv_gui_status_bar_frame(gui, client);
    kiv_gui_preferences_panel();
    kiv_gui_style_editor_panel(gui);
    kiv_gui_notifications_frame(gui, client);
    ImGui::End();

    // ImGui derives a popup's id from the current id stack, so the request is opened here, after
    // End, at the level where the popups below are begun.
    if (!main->request_open_popup.empty()) {
        ImGui::OpenPopup(main->request_open_popup.c_str());
        main->request_open_popup.clear();
    }
    kiv_gui_connection_popups(gui);
    kiv_gui_add_tag_popup();
    // This frame only opens the dialog and ends early with false; the dialog is first drawn by the
    // next frame.
    if (main->wants_to_quit) {
        ImGui::OpenPopup("Quit Kiv?");
        main->wants_to_quit = false;
        return false;
    }
    bool quit = kiv_gui_quit_dialog();
    kiv_gui_render_windows(main);
    if (client) {
        kiv_gui_go_to_changelist_popup(client);
        kiv_gui_resolve_manual_conflict_popup(client);
    }

    ImGuiIO &io = ImGui::GetIO();
    if (io.KeyCtrl && io.MouseWheel != 0) kiv_gui_zoom(io.MouseWheel, kiv_gui_get_auto_scale());
    // Comes after the last use of client, since its "Remove" button takes the current client away.
    remove_workspace_modal(gui);
    if (io.WantTextInput) gui_frames_requested = true;  // the caret blinks
    return quit;
}
