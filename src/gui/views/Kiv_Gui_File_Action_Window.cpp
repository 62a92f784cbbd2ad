// Sections: checklist rules - opening - actions - frame.
#include "gui/views/Kiv_Gui_File_Action_Window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "util/Kiv_File_System.h"
#include "workspace/Kiv_Conflict_Db.h"
#include "workspace/Kiv_Merge_Db.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

using Window = Kiv_Gui_File_Action_Window;

// Both parts must match, so two locators that share an index but differ in generation count as
// different files.
static bool same_locator(Flat_Array_Locator a, Flat_Array_Locator b) {
    return a.index == b.index && a.generation == b.generation;
}

// The window keeps a session id instead of a client pointer, and every use looks the client up
// again. The result is null without a GUI or when no client has that session, so callers check it
// first.
static Kiv_Client *window_client(const Window *w) {
    return app->gui ? kiv_gui_find_client(app->gui, w->client_window.client_session_id) : nullptr;
}

// ---- Checklist rules ----------------------------------------------------------------

s64 kiv_file_action_next_checked(const Array<bool> &checked, s64 from) {
    s64 n = (s64)checked.size();
    // An out-of-range start, such as -1 for no highlight or an index left over from a longer list,
    // means searching from the top.
    if (from < 0 || from >= n) {
        for (s64 i = 0; i < n; i++)
            if (checked[(size_t)i]) return i;
        return -1;
    }
    for (s64 k = 1; k <= n; k++) {
        s64 i = (from + k) % n;
        if (checked[(size_t)i]) return i;
    }
    return -1;
}

// Clicking a row's text can check it but not uncheck it. The count goes up only if the row was
// unchecked, so repeated clicks keep `num_selected` equal to the number of true flags.
void kiv_file_action_click_text(Window *w, s64 row) {
    if (!w->ws_files_selected[(size_t)row]) {
        w->ws_files_selected[(size_t)row] = true;
        w->num_selected++;
    }
    w->highlighted_index = row;
}

// Expects the row's flag to hold its new value already; this only brings the count and the
// highlight in line with it.
void kiv_file_action_checkbox_changed(Window *w, s64 row) {
    if (w->ws_files_selected[(size_t)row]) {
        // The first row checked in an otherwise unchecked list takes the highlight; later ones
        // leave it where it is.
        if (w->num_selected == 0) w->highlighted_index = row;
        w->num_selected++;
        return;
    }
    w->num_selected--;
    // Unchecking the highlighted row passes the highlight on. With rows 0, 1 and 3 checked and 1
    // highlighted, unchecking 1 highlights 3. Once nothing is checked the search yields -1.
    if (w->num_selected <= 0 || row == w->highlighted_index)
        w->highlighted_index = kiv_file_action_next_checked(w->ws_files_selected, w->highlighted_index);
}

void kiv_file_action_check_all(Window *w) {
    // A partly checked list becomes fully checked; only a fully checked one is cleared. This reads
    // the stored `selected`, which the frame refreshes after drawing the rows.
    bool check = w->selected != Kiv_Gui_File_Action_Selected::ALL;
    for (size_t i = 0; i < w->ws_files_selected.size(); i++) w->ws_files_selected[i] = check;
    w->num_selected = check ? (s64)w->ws_files_selected.size() : 0;
    // The search starts after the current highlight, so checking all of 4 rows with row 1
    // highlighted moves it to row 2. Clearing all gives -1.
    w->highlighted_index = kiv_file_action_next_checked(w->ws_files_selected, w->highlighted_index);
}

Kiv_Gui_File_Action_Selected kiv_file_action_selected(const Window *w) {
    // Zero is tested first so that an empty list reports NONE; otherwise 0 == 0 would report ALL.
    if (w->num_selected == 0) return Kiv_Gui_File_Action_Selected::NONE;
    if (w->num_selected == (s64)w->ws_files.size()) return Kiv_Gui_File_Action_Selected::ALL;
    return Kiv_Gui_File_Action_Selected::SOME;
}

// Drops files that no longer resolve in the workspace, since a checked row may have vanished after
// it was listed. Hands back locators rather than pointers, so callers resolve each one when they
// need it.
Array<Flat_Array_Locator> kiv_file_action_checked_files(const Window *w, Kiv_Workspace *workspace) {
    Array<Flat_Array_Locator> out;
    for (size_t i = 0; i < w->ws_files.size(); i++) {
        if (w->ws_files_selected[i] && kiv_ws_file_get(workspace, w->ws_files[i])) out.push_back(w->ws_files[i]);
    }
    return out;
}

// An empty result means the path could not be joined inside the workspace folder. The caller must
// treat that as a refusal and not pass it on to a deletion.
std::string_view kiv_file_action_delete_path_talloc(const Kiv_Workspace *workspace, std::string_view relative_path) {
    std::string_view out;
    if (!kiv_path_join_inside_talloc(workspace->path, relative_path, &out)) return {};
    return out;
}

// ---- Opening ------------------------------------------------------------------------

Window *kiv_gui_file_action_window_open(Kiv_Client *client, std::string_view title, Kiv_Gui_File_Action_Filter filter) {
    Kiv_Workspace *ws = client->workspace;
    // With nothing selected or no main window no window is made, so each opener checks for null
    // before setting the kind.
    if (!ws->ui || ws->ui->selected_ws_files.empty() || !app->gui || !app->gui->main_window) return nullptr;
    const Array<Flat_Array_Locator> &selection = ws->ui->selected_ws_files;
    // Keyed by client: a window never holds another workspace's files.
    // The session in the widget name: two workspaces' windows of a kind are two windows.
    std::string_view name = tprint("%##%", title, client->session_id);
    Window *w = kiv_window_create<Window>(app->gui->main_window, name, true, client->session_id);
    // False for a file that is gone. A live file is kept unless the filter sets the flag to false.
    auto keep = [&](Flat_Array_Locator id) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f) return false;
        bool k = true;
        if (filter) filter(client, f, &k);
        return k;
    };
    // An unset render callback marks a window that was just created: fill it from the selection
    // with every file checked. A window already open falls through to the merge below.
    if (!w->client_window.window.render) {
        w->client_window.window.render = kiv_gui_file_action_window_render;
        w->client_window.window.close = kiv_gui_file_action_window_close;
        w->selected = Kiv_Gui_File_Action_Selected::ALL;
        for (Flat_Array_Locator id : selection) {
            if (!filter || keep(id)) w->ws_files.push_back(id);
        }
        w->ws_files_selected.assign(w->ws_files.size(), true);
        w->num_selected = (s64)w->ws_files.size();
        return w;
    }
    // Adds to an open window without disturbing the user's choices. If it lists A and an unchecked
    // B, opening it with B and C selected leaves B unchecked and appends C checked.
    for (Flat_Array_Locator id : selection) {
        if (!keep(id)) continue;
        bool held = false;
        for (Flat_Array_Locator have : w->ws_files) held = held || same_locator(have, id);
        if (held) continue;
        w->ws_files.push_back(id);
        // The flags run parallel to `ws_files`, so both arrays must grow together, and the count
        // with them.
        w->ws_files_selected.push_back(true);
        w->num_selected++;
    }
    return w;
}

// Runs after each successful open, including on a window that was already showing, and leaves that
// window's list and `keep_locks` value alone. The strings are held by pointer, so they must
// outlive the window, as literals do.
static void set_kind(Window *w, const char *warning, const char *label, Kiv_Gui_File_Action_Proc proc, bool keep_locks,
                     bool needs_authentication) {
    w->warning_msg = warning;
    w->action_1 = {label, proc, false};
    w->show_keep_locks_checkbox = keep_locks;
    w->action_requires_authentication = needs_authentication;
}

// Removes unchanged files from the workspace's own selection, not just from the window's list. If
// nothing with changes is left, the open call returns null and no window appears.
void kiv_gui_revert_window_open(Kiv_Client *client) {
    Kiv_Workspace *ws = client->workspace;
    if (!ws->ui) return;
    // Backwards: a removal moves the last entry into the removed place.
    Array<Flat_Array_Locator> &selection = ws->ui->selected_ws_files;
    for (s64 i = (s64)selection.size() - 1; i >= 0; i--) {
        // The size is read afresh each round, so the index stays valid even if one removal shrinks
        // the selection by more than one entry.
        if (i >= (s64)selection.size()) continue;
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, selection[(size_t)i]);
        if (f && !kiv_gui_ws_file_has_changes(client, f)) kiv_workspace_select(ws, f, KIV_SELECT_REMOVE, 0);
    }
    if (Window *w = kiv_gui_file_action_window_open(client, "Revert Changes...", nullptr)) {
        set_kind(
            w,
            "Are you sure you want to revert the following changes? This action cannot be undone (added Files will "
            "be moved out of the Workspace, to .kiv/reverted/<date>_<time>/)!",
            "Revert", kiv_gui_revert_window_action, true, true);
    }
}

void kiv_gui_lock_window_open(Kiv_Client *client) {
    if (Window *w = kiv_gui_file_action_window_open(client, "Lock Assets...", nullptr))
        set_kind(w, "Are you sure you want to lock for the following assets?", "Lock", kiv_gui_lock_window_action,
                 false, false);
}

void kiv_gui_unlock_window_open(Kiv_Client *client) {
    if (Window *w = kiv_gui_file_action_window_open(client, "Unlock Assets...", nullptr))
        set_kind(w, "Are you sure you want to unlock for the following assets?", "Unlock", kiv_gui_unlock_window_action,
                 false, false);
}

void kiv_gui_delete_window_open(Kiv_Client *client) {
    if (Window *w = kiv_gui_file_action_window_open(client, "Delete Files...", nullptr))
        set_kind(w, "Are you sure you want to delete the following files? This action cannot be undone!", "Delete",
                 kiv_gui_delete_window_action, false, false);
}

// ---- Actions ------------------------------------------------------------------------

void kiv_gui_revert_window_action(Window *w, bool *close) {
    *close = true;
    // The close flag is set before this lookup, so the window also goes away when the client is
    // gone or no checked file is left.
    Kiv_Client *client = window_client(w);
    if (!client) return;
    Array<Flat_Array_Locator> files = kiv_file_action_checked_files(w, client->workspace);
    if (!files.empty()) kiv_client_revert(client, files, w->keep_locks);
}

void kiv_gui_lock_window_action(Window *w, bool *close) {
    *close = true;
    Kiv_Client *client = window_client(w);
    if (!client) return;
    Array<Flat_Array_Locator> files = kiv_file_action_checked_files(w, client->workspace);
    if (!files.empty()) kiv_client_request_lock(client, files, 0, Kiv_Lock_Request_Type::MANUAL);
}

void kiv_gui_unlock_window_action(Window *w, bool *close) {
    *close = true;
    Kiv_Client *client = window_client(w);
    if (!client) return;
    Array<Flat_Array_Locator> files = kiv_file_action_checked_files(w, client->workspace);
    if (!files.empty()) kiv_client_request_unlock(client, files, false);
}

void kiv_gui_delete_window_action(Window *w, bool *close) {
    *close = true;
    Kiv_Client *client = window_client(w);
    if (!client) return;
    Kiv_Workspace *ws = client->workspace;
    for (Flat_Array_Locator id : kiv_file_action_checked_files(w, ws)) {
        Kiv_Workspace_File *f = kiv_ws_file_get(ws, id);
        if (!f) continue;  // an earlier folder's deletion took it along
        // Copied into a string of its own before the deletion call, so the path no longer depends
        // on the temporary result.
        std::string path(kiv_file_action_delete_path_talloc(ws, f->relative_path));
        if (path.empty()) {
            log_error("Refusing to delete %: it is not inside the workspace", f->relative_path);
            continue;
        }
        if (!kiv_delete_ws_file_recursive(f, path, client) && f->is_directory) log_error("Failed to delete %", path);
    }
}

// ---- Frame --------------------------------------------------------------------------

static bool request_pending(Kiv_Client *client, u64 id) {
    // A request counts as pending both while it is still queued and while its answer is awaited.
    return kiv_gui_request_awaited(client, id) || kiv_gui_request_queued(client, id);
}

void kiv_gui_file_action_window_render(Kiv_Window *window) {
    // The cast relies on the `Kiv_Window` sitting at the very start of the window struct.
    Window *w = reinterpret_cast<Window *>(window);
    Kiv_Client *client = window_client(w);
    if (!client) {
        // Return straight after closing: the window has been handed over for destruction and must
        // not be touched again.
        kiv_gui_file_action_window_close(window);
        return;
    }
    Kiv_Workspace *ws = client->workspace;
    bool open = true;
    bool close = false;
    gui_next_window_inside(window->title.c_str(), ImVec2(600 * gui_scale, 400 * gui_scale));
    bool shown = ImGui::Begin(window->title.c_str(), &open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
    if (shown) {
        gui_text_capture_start();
        s64 rows = (s64)w->ws_files.size();
        // The list may have shrunk since the highlight was set; -1 restarts the search at the
        // first checked row.
        if (w->highlighted_index >= rows) w->highlighted_index = kiv_file_action_next_checked(w->ws_files_selected, -1);
        if (w->warning_msg[0]) ImGui::TextWrapped("%s", w->warning_msg);
        bool waiting = false;
        if (w->request_id != 0) {
            waiting = request_pending(client, w->request_id);
            if (!waiting) {
                // Cleared before the callback runs, so the callback can store the id of a
                // follow-up request without it being wiped.
                w->request_id = 0;
                if (w->request_finished_proc) w->request_finished_proc(w);
            }
        }
        // Greys out the checklist and the lock option during a request. The matching end comes
        // before Cancel, which therefore stays usable while waiting.
        ImGui::BeginDisabled(waiting);
        ImGui::Dummy(ImVec2(0, gui_item_spacing.y));
        // The box shows as set for SOME too, with the mixed flag drawing the in-between state. The
        // value it writes back is ignored; a click goes by `selected` instead.
        bool all = w->selected != Kiv_Gui_File_Action_Selected::NONE;
        bool mixed = w->selected == Kiv_Gui_File_Action_Selected::SOME;
        if (mixed) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
        if (ImGui::Checkbox("##checkbox", &all)) kiv_file_action_check_all(w);
        if (mixed) ImGui::PopItemFlag();
        if (waiting) {
            ImGui::SameLine(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(w->request_waiting_str).x -
                            ImGui::GetStyle().FramePadding.x);
            ImGui::TextUnformatted(w->request_waiting_str);
        }
        // Height held back below the list for the buttons, doubled when the lock option needs its
        // own row. A frame height of 20 with padding 4 reserves 28, or 56 with the option.
        f32 footer = gui_frame_height + 2 * gui_frame_padding.y;
        if (w->show_keep_locks_checkbox) footer *= 2;
        ImGui::BeginChild("window-files", ImVec2(0, ImGui::GetContentRegionAvail().y - footer), true,
                          ImGuiWindowFlags_HorizontalScrollbar);
        f32 line = ImGui::GetTextLineHeightWithSpacing();
        rows = (s64)w->ws_files.size();
        // Only rows near the visible part are submitted, with blank space standing in for the
        // others. At line height 20, scroll 100 and height 200, rows 5 to 16 are drawn; an empty
        // list gives `last` = -1 and the loop is skipped.
        s64 first = (s64)(ImGui::GetScrollY() / line);
        s64 visible = (s64)(ImGui::GetWindowHeight() / line);
        s64 last = std::min(first + visible + 1, rows - 1);
        if (first > 0) ImGui::Dummy(ImVec2(0, (f32)first * line));
        bool prune = false;
        for (s64 i = first; i <= last; i++) {
            Kiv_Workspace_File *f = kiv_ws_file_get(ws, w->ws_files[(size_t)i]);
            if (!f) {
                // Only noted here, because removing entries now would shift the indices the loop
                // is still using.
                prune = true;
                continue;
            }
            // Every row uses the same checkbox label, so the file pointer is what tells their
            // ImGui ids apart.
            ImGui::PushID(f);
            bool checked = w->ws_files_selected[(size_t)i];
            if (ImGui::Checkbox("##ws-file-checkbox", &checked)) {
                w->ws_files_selected[(size_t)i] = checked;
                kiv_file_action_checkbox_changed(w, i);
            }
            ImGui::SameLine();
            std::string label(f->relative_path);
            if (ImGui::Selectable(label.c_str(), i == w->highlighted_index)) kiv_file_action_click_text(w, i);
            ImGui::PopID();
        }
        if (last >= 0 && last < rows - 1) ImGui::Dummy(ImVec2(0, (f32)(rows - last - 1) * line));
        ImGui::EndChild();
        // Rebuilds both arrays in step and drops every dead entry, not just the drawn ones, then
        // recounts the checks. Dead rows outside the drawn range do not trigger this, but the
        // actions skip them anyway.
        if (prune) {
            Array<Flat_Array_Locator> files;
            Array<bool> checked;
            for (size_t i = 0; i < w->ws_files.size(); i++) {
                if (!kiv_ws_file_get(ws, w->ws_files[i])) continue;
                files.push_back(w->ws_files[i]);
                checked.push_back(w->ws_files_selected[i]);
            }
            w->ws_files = std::move(files);
            w->ws_files_selected = std::move(checked);
            w->num_selected = 0;
            for (bool b : w->ws_files_selected) w->num_selected += b ? 1 : 0;
        }
        // Recomputed after all row clicks and pruning, ready for the header checkbox of the next
        // frame.
        w->selected = kiv_file_action_selected(w);
        if (w->show_keep_locks_checkbox) {
            ImGui::Checkbox(" Keep Locks", &w->keep_locks);
            kiv_gui_item_tooltip("Keep locks on the reverted files");
        }
        ImGui::EndDisabled();
        if (ImGui::Button("Cancel")) close = true;
        kiv_gui_views_name_last_item("Cancel");
        bool actions_off =
            waiting || w->num_selected == 0 || (w->action_requires_authentication && !kiv_gui_authenticated(client));
        // Number of the hovered button, counted from 1, with 0 for none; handed to `post_render`.
        s64 hovered = 0;
        Window::Action_Type *actions[3] = {&w->action_1, &w->action_2, &w->action_3};
        for (s64 a = 0; a < 3; a++) {
            Window::Action_Type *act = actions[a];
            // Unused slots have no label and take up no space; `set_kind` fills just the first.
            if (!act->label || !act->label[0]) continue;
            ImGui::SameLine();
            ImGui::BeginDisabled(actions_off || act->is_disabled);
            // The action merely asks for closing through the flag. Destroying the window here
            // would pull it away while the rest of the frame still reads it.
            if (ImGui::Button(act->label) && act->proc) act->proc(w, &close);
            ImGui::EndDisabled();
            kiv_gui_views_name_last_item(act->label);
            // Disabled buttons count as hovered too, so `post_render` can react to an action that
            // is currently unavailable.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) hovered = a + 1;
        }
        if (w->post_render) w->post_render(w, hovered);
        gui_text_capture_stop();
    }
    // ImGui requires this call even when `Begin` returned false, so it stays outside the `shown`
    // block.
    ImGui::End();
    if (!open || close) kiv_gui_file_action_window_close(window);
}

// Serves as the window's close callback and is also called by the frame itself. Callers must not
// use the window afterwards.
void kiv_gui_file_action_window_close(Kiv_Window *window) {
    Window *w = reinterpret_cast<Window *>(window);
    w->ws_files.clear();
    w->ws_files_selected.clear();
    if (app->gui && app->gui->main_window) kiv_window_destroy(app->gui->main_window, window);
}
