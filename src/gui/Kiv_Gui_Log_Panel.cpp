/*
 * Turns the scroll position into a range of line numbers, draws just those lines and hands the
 * same range to the context menu, so that copying matches the view. Lines are read through the
 * entry function of the Kiv_Gui_Log_Lines passed in, so the drawing does not depend on the ring's
 * capacity. The menu looks up the current client for itself: its file, level and clear items act
 * on that client's log, while the lines shown are whatever the caller passed. The global app and
 * its gui must exist before the panel is called.
 */
#include "gui/Kiv_Gui_Log_Panel.h"

#include <cmath>

#include "app/Kiv_App.h"
#include "app/Kiv_File_Explorer.h"
#include "app/Kiv_Open_With.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/platform/Kiv_Gui_Compat.h"

// Without lines or a usable line height the default range 0..-1 comes back, which loops over
// first..last skip. Only last is held to the ring: a scroll position beyond the end gives first >
// last, which is empty too.
Kiv_Gui_Log_Range kiv_gui_log_visible_range(f32 scroll_y, f32 view_height, f32 line_height, s64 count) {
    Kiv_Gui_Log_Range r;
    if (line_height <= 0 || count <= 0) return r;
    r.first = (s64)(scroll_y > 0 ? scroll_y / line_height : 0);
    s64 fit = (s64)(view_height > 0 ? view_height / line_height : 0);
    r.last = r.first + fit + 1;
    if (r.last > count - 1) r.last = count - 1;
    return r;
}

std::string_view kiv_gui_log_level_name(Kiv_Log_Level level) {
    switch (level) {
        case Kiv_Log_Level::DEBUG: return "DEBUG";
        case Kiv_Log_Level::INFO: return "INFO";
        case Kiv_Log_Level::WARN: return "WARN";
        case Kiv_Log_Level::ERROR: return "ERROR";
    }
    return "INFO";
}

std::string kiv_gui_log_copy_text(const Kiv_Gui_Log_Lines &lines, Kiv_Gui_Log_Range range) {
    std::string text;
    for (s64 i = range.first; i <= range.last && i < lines.count; i++) {
        const Kiv_Log_Entry *e = lines.entry(lines.ring, i);
        text += sprint("[%] %\n", kiv_gui_log_level_name(e->level), e->msg);
    }
    return text;
}

// False means the level has no colour of its own and *colour was left unwritten, so the caller
// must test the result before it reads the colour.
static bool level_colour(Kiv_Log_Level level, ImVec4 *colour) {
    switch (level) {
        case Kiv_Log_Level::ERROR: *colour = ImVec4(0.8f, 0.2f, 0.2f, 1.0f); return true;
        case Kiv_Log_Level::WARN: *colour = ImVec4(0.8f, 0.8f, 0.2f, 1.0f); return true;
        case Kiv_Log_Level::DEBUG: *colour = ImVec4(0.5f, 0.5f, 0.5f, 1.0f); return true;
        case Kiv_Log_Level::INFO: return false;
    }
    return false;
}

// "Open Log With" for one log file: the open-with entries that have a program, then "Configure...".
static void open_with_menu(std::string_view file_path) {
    if (!ImGui::BeginMenu("Open Log With")) return;
    bool any = false;
    for (s64 i = 0; i < (s64)app->preferences.open_with_entries.size(); i++) {
        const Kiv_App_Open_With &entry = app->preferences.open_with_entries[(size_t)i];
        if (entry.path.empty()) continue;
        any = true;
        // The index keeps two entries with the same label apart for ImGui. Entries without a
        // program are skipped before this push, so each push meets its pop.
        ImGui::PushID((int)i);
        if (ImGui::MenuItem(std::string(kiv_app_open_with_tprint(entry)).c_str()))
            (void)kiv_launch_open_with(entry, file_path);
        ImGui::PopID();
    }
    if (any) ImGui::Separator();
    if (ImGui::MenuItem("Configure...")) app->gui->panels.preferences_open = true;
    ImGui::EndMenu();
}

static void show_in_explorer_item(std::string_view file_path) {
    std::string label = sprint("Show In %", kiv_os_navigator(app->preferences));
    if (ImGui::MenuItem(label.c_str())) (void)kiv_open_os_navigator(app->preferences, file_path);  // logs its failure
}

static void context_menu(const Kiv_Gui_Log_Lines &lines, Kiv_Gui_Log_Range range) {
    if (!ImGui::BeginPopup("log-panel-context-menu")) return;
    gui_text_capture_start();
    Kiv_Client *client = kiv_gui_current_client(app->gui);
    // With no current client, or one without a workspace, the popup opens with no items, since
    // every item below needs the client.
    if (client && client->workspace) {
        std::string log_path(kiv_client_get_path_talloc(client, "logs/log.txt"));
        open_with_menu(log_path);
        show_in_explorer_item(log_path);
        // This is the range the list was drawn with in this same frame, so lines cut off at the
        // edges of the view are copied whole.
        if (ImGui::MenuItem("Copy Visible")) ImGui::SetClipboardText(kiv_gui_log_copy_text(lines, range).c_str());
        ImGui::Separator();
        if (ImGui::BeginMenu("Logging Level")) {
            // The numbers 0 to 3 are cast straight to Kiv_Log_Level, so a level outside them would
            // get no item here.
            for (int level = 0; level < 4; level++) {
                bool checked = (int)client->logger_data.filter_level == level;
                std::string label(kiv_log_level_display_name((Kiv_Log_Level)level));
                if (ImGui::MenuItem(label.c_str(), nullptr, checked)) kiv_app_set_log_level(app, (Kiv_Log_Level)level);
            }
            ImGui::EndMenu();
        }
        if (ImGui::MenuItem("Print Separator")) log_info("--------");
        if (ImGui::MenuItem("Clear")) kiv_log_clear_memory_logger(&client->logger_data);
        if (kiv_client_has_built_in_server(client)) {
            ImGui::Separator();
            if (ImGui::BeginMenu("Built-In Server")) {
                std::string server_log =
                    sprint("%0%0logs/log.txt", client->workspace->path, KIV_BUILT_IN_SERVER_FOLDER);
                open_with_menu(server_log);
                show_in_explorer_item(server_log);
                ImGui::EndMenu();
            }
        }
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
}

void kiv_gui_log_panel(const Kiv_Gui_Log_Lines &lines) {
    Kiv_Gui *gui = app->gui;
    if (!gui->panels.log_open) return;
    bool open = true;
    // Stays empty when the child draws nothing, and "Copy Visible" then yields an empty text.
    Kiv_Gui_Log_Range range;
    if (gui_panel_begin(&gui->layout, "Log", &open, ImGuiWindowFlags_NoCollapse)) {
        if (ImGui::BeginChild("log-panel", ImVec2(0, 0), false,
                              ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar)) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, gui_row_item_spacing);
            f32 h = gui_text_line_height;
            s64 n = lines.count;
            // Measured before the cursor moves down, while the space left is still the height of
            // the view. Each drawn line has to advance by h, or the drawn lines and the skipped
            // space no longer add up.
            range = kiv_gui_log_visible_range(ImGui::GetScrollY(), ImGui::GetContentRegionAvail().y, h, n);
            // Only the lines in view are drawn; the space of the others is made by moving the cursor.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (f32)range.first * h);
            ImGui::Dummy(ImVec2(0, 0));
            for (s64 i = range.first; i <= range.last; i++) {
                const Kiv_Log_Entry *e = lines.entry(lines.ring, i);
                ImVec4 colour;
                bool coloured = level_colour(e->level, &colour);
                if (coloured) ImGui::PushStyleColor(ImGuiCol_Text, colour);
                gui_label(tprint("[%] %", kiv_gui_log_level_name(e->level), e->msg));
                if (coloured) ImGui::PopStyleColor();
            }
            // With 100 lines and last at 34, the space of 65 lines is added below, so the
            // scrollbar spans the whole log.
            s64 below = n - range.last - 1;
            if (below > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (f32)below * h);
            // At the bottom the view follows new lines; scrolled up it stays put. The
            // end is asked for as a position past it, which the next frame holds to
            // the end: a view new this frame does not know its height yet.
            if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollY(ImGui::GetCursorPosY());
            // ImGui wants a cursor move that extends the content to be followed by an item; this
            // empty one makes the space count.
            ImGui::Dummy(ImVec2(0, 0));
            ImGui::PopStyleVar();
        }
        ImGui::EndChild();
        // After EndChild the child itself is the last item, so a right click anywhere in the list
        // opens the menu.
        if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
            ImGui::OpenPopup("log-panel-context-menu");
        context_menu(lines, range);
    }
    gui_panel_end();
    gui->panels.log_open = open;
}
