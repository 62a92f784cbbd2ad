// The GUI's settings file kiv_gui.ini: the saved members of Kiv_Gui as Dv
// text under "gui", in the app-data folder.
#include <imgui.h>
#include <imgui_internal.h>

#include "Platform/Platform_File.h"
#include "app/Kiv_App.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Main_Window.h"
#include "gui/platform/Kiv_Gui_Libraries.h"
#include "repo/Kiv_Repo_Files.h"

static constexpr std::string_view GUI_SETTINGS_FILE = "kiv_gui.ini";
static constexpr s32 MIN_WINDOW_W = 800;
static constexpr s32 MIN_WINDOW_H = 600;

// The saved members back at their defaults; the rest of the record stays.
static void reset_saved_members(Kiv_Gui *gui) {
    Kiv_Gui defaults;
    gui->current_client_index = defaults.current_client_index;
    gui->current_connection_index = defaults.current_connection_index;
    gui->connection_defs = defaults.connection_defs;
    gui->window_properties = defaults.window_properties;
    gui->panels = defaults.panels;
    gui->imgui = defaults.imgui;
}

void kiv_gui_load_settings(Kiv_Gui *gui) {
    std::string path(kiv_app_data_path_talloc(GUI_SETTINGS_FILE));
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read && file.missing) {
        gui->is_first_launch = true;
        return;
    }
    if (!file.read || file.format != Dv_Format::TEXT || !kiv_repo_read_text(file, gui)) {
        // The user's settings may still be in there: kept aside, never overwritten.
        reset_saved_members(gui);
        gui->is_first_launch = true;
        std::string aside = path + ".bad";
        if (move_file(path, aside, true)) {
            log_warn("Failed to read %, kept it as % and started with the default settings", path, aside);
        } else {
            log_warn("Failed to read % and to keep it aside; starting with the default settings", path);
        }
        return;
    }

    bool upgraded = file.data_version < CURRENT_DATA_VERSION;
    bool changed = upgraded;
    Kiv_Gui_Window_Properties &w = gui->window_properties;
    if (w.x < 0) w.x = 0, changed = true;
    if (w.y < 0) w.y = 0, changed = true;
    if (w.w < MIN_WINDOW_W) w.w = MIN_WINDOW_W, changed = true;
    if (w.h < MIN_WINDOW_H) w.h = MIN_WINDOW_H, changed = true;
    if (!changed) return;
    if (upgraded) {
        log_info("Loaded file % and automatically upgraded it from data version % to data version %", path,
                 file.data_version, CURRENT_DATA_VERSION);
    }
    (void)kiv_gui_save_settings(gui);  // best effort: logged, and saved again at the end
}

// The main window's widget context; null before it exists.
static ImGuiContext *widget_context(Kiv_Gui *gui) {
    if (!gui->main_window) return nullptr;
    if (gui->main_window->window.imgui_context) return gui->main_window->window.imgui_context;
    return ImGui::GetCurrentContext();  // a frame drawn without a window system
}

bool kiv_gui_save_settings(Kiv_Gui *gui) {
    if (Kiv_Gui_Main_Window *main = gui->main_window) {
        if (GLFWwindow *window = main->window.glfw_window) {
            Kiv_Gui_Window_Properties &p = gui->window_properties;
            p.is_fullscreen = glfwGetWindowAttrib(window, GLFW_MAXIMIZED) != 0;
            // Asked of the window system: a move or resize whose event is not
            // read yet (a stop by signal ends the loop before it) still counts.
            if (!p.is_fullscreen && !glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
                glfwGetWindowPos(window, &p.x, &p.y);
                glfwGetWindowSize(window, &p.w, &p.h);
            }
        }
    }
    if (ImGuiContext *context = widget_context(gui)) {
        ImGuiContext *previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO &io = ImGui::GetIO();
        if (io.WantSaveIniSettings) {
            io.WantSaveIniSettings = false;
            gui->imgui = ImGui::SaveIniSettingsToMemory();
        }
        ImGui::SetCurrentContext(previous);
    }
    return kiv_repo_save_text(kiv_app_data_path_talloc(GUI_SETTINGS_FILE), *gui, "gui");
}

void gui_clear_window_settings(const char *name) {
    ImGuiContext &g = *ImGui::GetCurrentContext();
    ImGuiID id = ImHashStr(name);
    // The stored entry goes: the store is copied without it.
    ImChunkStream<ImGuiWindowSettings> kept;
    for (ImGuiWindowSettings *s = g.SettingsWindows.begin(); s; s = g.SettingsWindows.next_chunk(s)) {
        if (s->ID == id) continue;
        size_t name_size = strlen(s->GetName()) + 1;
        ImGuiWindowSettings *copy = kept.alloc_chunk(sizeof(ImGuiWindowSettings) + name_size);
        IM_PLACEMENT_NEW(copy) ImGuiWindowSettings(*s);
        memcpy(copy->GetName(), s->GetName(), name_size);
    }
    g.SettingsWindows.swap(kept);
    for (ImGuiWindow *w : g.Windows) w->SettingsOffset = -1;  // offsets into the old store
    // A live window takes its next place and size as a new window would.
    if (ImGuiWindow *w = ImGui::FindWindowByID(id)) {
        w->SetWindowPosAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
        w->SetWindowSizeAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
        w->SetWindowCollapsedAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
        w->Collapsed = false;
    }
}

void kiv_gui_reset_settings(Kiv_Gui *gui) {
    static const char *const WINDOWS[] = {"Preferences",
                                          "Files",
                                          "Changes",
                                          "History",
                                          "Changelist Details",
                                          "Log",
                                          "Style Editor",
                                          "Stats",
                                          "Diff",
                                          "Tags",
                                          "Ignore Inspector",
                                          "Server Configuration",
                                          "Server Integrity Check",
                                          "Admin Log",
                                          "Firewall",
                                          "Projects / Branches",
                                          "Users"};
    gui->imgui.clear();
    gui->panels = Kiv_Gui_Panels{};
    kiv_gui_reset_layout(&gui->layout);
    gui->projects_open = false;
    if (ImGuiContext *context = widget_context(gui)) {
        ImGuiContext *previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context);
        ImGui::ClearIniSettings();
        for (const char *name : WINDOWS) gui_clear_window_settings(name);
        ImGui::GetIO().WantSaveIniSettings = true;
        ImGui::SetCurrentContext(previous);
    }
    (void)kiv_gui_save_settings(gui);  // best effort: logged, and saved again at the end
}
