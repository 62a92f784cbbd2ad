/*
 * Shows the revisions of one asset in a window of its own: details of the selected revision, a
 * scrolling list, and a context menu for diffs, opening the changelist and getting the revision.
 * The window keeps a session id, an asset id and a selected index, and looks up client, branch and
 * asset again each frame, so it holds no pointer to data that may go away. Opening takes two
 * strings from the client's string cache and closing gives them back.
 */
#include "gui/views/Kiv_Gui_File_History_Window.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Get.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// Leaves out the last character when searching for a separator, so a folder's trailing slash is
// not taken for one: "art/rocks/" gives "rocks/", with the slash kept. A path without an inner
// separator comes back whole. The result is a view into path and lives no longer than it.
std::string_view kiv_file_history_name(std::string_view path) {
    std::string_view body = path.size() > 1 ? path.substr(0, path.size() - 1) : std::string_view();
    size_t at = body.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// Equal size and checksum count as equal content; no bytes are read.
static bool same_content(s64 size_a, u64 checksum_a, const Kiv_Asset_Revision &b) {
    return size_a == b.size && checksum_a == b.checksum;
}

std::string_view kiv_file_history_local_label_talloc(const Kiv_Workspace_File *ws_file,
                                                     const Kiv_Asset_Revision &revision) {
    // Without a local file the revision counts as the same when its size is 0, so an absent file
    // is treated as empty content.
    bool same = ws_file ? same_content(ws_file->fs_data.size, ws_file->fs_data.checksum, revision) : revision.size == 0;
    return tprint("Local%", same ? " (no differences)" : "");
}

// Newest first. index is the position in the revisions array while the label counts from 1, so
// index 4 reads "#5". The size is read before the push, which makes the eleventh entry the first
// older one. The selected revision stays in the list and is labelled as having no differences.
Array<Kiv_File_History_Diff_Item> kiv_file_history_diff_items(const Kiv_Asset &asset,
                                                              const Kiv_Asset_Revision &selected) {
    Array<Kiv_File_History_Diff_Item> out;
    for (s64 i = (s64)asset.revisions.size() - 1; i >= 0; i--) {
        const Kiv_Asset_Revision &r = asset.revisions[(size_t)i];
        bool same = same_content(selected.size, selected.checksum, r);
        std::string label = sprint(same ? "#% (cl %, no differences)" : "#% (cl %)", i + 1, r.cl_id);
        out.push_back({i, std::move(label), out.size() >= 10});
    }
    return out;
}

// Borrowed pointers for use within one call. They are filled in order, so a set asset implies that
// client and branch are set too.
struct Sources {
    Kiv_Client *client = nullptr;
    Kiv_Project *project = nullptr;
    Kiv_Branch *branch = nullptr;
    Kiv_Asset *asset = nullptr;
};

static Sources find_sources(s64 session_id, u32 asset_id) {
    Sources s;
    s.client = app->gui ? kiv_gui_find_client(app->gui, session_id) : nullptr;
    if (!s.client) return s;
    Kiv_Client_Branch b = kiv_client_get_branch(s.client);
    s.project = b.project;
    s.branch = b.branch;
    if (s.branch) s.asset = kiv_asset_db_get(&s.branch->asset_db, asset_id);
    return s;
}

// Keeps one window per asset and client session: an existing one gets the focus and no second one
// is made. Does nothing when the asset cannot be found.
void kiv_file_window_open(s64 client_session_id, u32 asset_id) {
    Sources s = find_sources(client_session_id, asset_id);
    // The asset test has to come first: a found asset proves that app->gui is set, because
    // find_sources reaches the client through it.
    if (!s.asset || !app->gui->main_window) return;
    Kiv_Gui_Main_Window *main = app->gui->main_window;
    for (Bucket_Locator id : main->window_ids) {
        Kiv_Entity *e = kiv_entity_manager_find(&app->entity_manager, id);
        // The type tag must match before the cast below, since the main window's list is not
        // limited to this kind of window.
        if (!e || e->type != kiv_entity_type<Kiv_File_Window>()) continue;
        Kiv_File_Window *w = reinterpret_cast<Kiv_File_Window *>(e);
        if (w->asset_id != asset_id || w->client_window.client_session_id != client_session_id) continue;
        if (ImGui::GetCurrentContext()) ImGui::SetWindowFocus(w->client_window.window.title.c_str());
        return;
    }
    // Kept in a string of its own, because name is a view into it and both are still used after
    // later calls that build temporary text.
    std::string path(kiv_build_true_relative_path_talloc(asset_id, s.project, s.branch, 0, 0));
    std::string_view name = kiv_file_history_name(path);
    // ImGui shows the text before ## but uses the whole title as the window's identity. Asset 12
    // in sessions 3 and 4 gives two titles that look the same and yet two separate windows.
    std::string_view title = tprint("File History : % (%)##%", name, asset_id, client_session_id);
    Kiv_File_Window *w = kiv_window_create<Kiv_File_Window>(main, title, false, client_session_id);
    w->client_window.window.render = kiv_file_window_render;
    w->client_window.window.close = kiv_file_window_close;
    w->asset_id = asset_id;
    // Starts on the newest revision. With no revisions this is -1, which the render function
    // treats as nothing selected.
    w->selected_revision_index = (s64)s.asset->revisions.size() - 1;
    w->c_true_name = string_cache_get(&s.client->string_cache, name);
    w->c_asset_path = string_cache_get(&s.client->string_cache, path);
}

// Without a newline find returns npos, and substr then takes the whole text.
static std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

void kiv_file_window_render(Kiv_Window *window) {
    Kiv_File_Window *w = reinterpret_cast<Kiv_File_Window *>(window);
    Sources s = find_sources(w->client_window.client_session_id, w->asset_id);
    Kiv_Asset_Revision *selected = nullptr;
    // The stored index is checked against this frame's revisions. When it is out of range or the
    // asset is gone, the window shows the asset path alone.
    if (s.asset && w->selected_revision_index >= 0 && w->selected_revision_index < (s64)s.asset->revisions.size())
        selected = &s.asset->revisions[(size_t)w->selected_revision_index];
    ImGui::PushID(w);
    bool open = true;
    gui_next_window_inside(window->title.c_str(), ImVec2(400 * gui_scale, 300 * gui_scale));
    if (ImGui::Begin(window->title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        gui_text_capture_start();
        ImGui::Text("Asset: %.*s", (int)w->c_asset_path.size(), w->c_asset_path.data());
        if (selected) {
            ImGui::Text("Revision: %lld", (long long)(w->selected_revision_index + 1));
            std::string cl(kiv_cl_id_tprint(selected->cl_id));
            ImGui::Text("Changelist: %s", cl.c_str());
            std::string size(kiv_size_tprint(selected->size));
            ImGui::Text("Size: %s", size.c_str());
            ImGui::Text("Checksum: %llu", (unsigned long long)selected->checksum);
            ImGui::BeginChild("rev-info", ImVec2(0, 0), true, ImGuiWindowFlags_AlwaysVerticalScrollbar);
            // Rows have to be exactly one row height apart for the scroll arithmetic below, so the
            // vertical spacing is set to 0.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
            f32 r = gui_row_height;
            s64 p = (s64)s.asset->revisions.size();
            // Only the rows in view are submitted, newest at the top. With 100 revisions, rows 20
            // high, a scroll of 200 and 300 of height available, top is 99 - 10 = 89 and bottom is
            // 89 - 15 - 1 = 73. Both are clamped at 0.
            s64 top = std::max<s64>(0, p - 1 - (s64)(ImGui::GetScrollY() / r));
            s64 bottom = std::max<s64>(0, top - (s64)(ImGui::GetContentRegionAvail().y / r) - 1);
            s64 hovered = -1;
            if (p > 0) {
                // Leaves room for the rows scrolled off above: (99 - 89) * 20 = 200 in that
                // example.
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (f32)(p - 1 - top) * r);
                for (s64 i = top; i >= bottom; i--) {
                    Kiv_Asset_Revision &rev = s.asset->revisions[(size_t)i];
                    ImGui::PushID(&rev);
                    std::string label = sprint("#%", i + 1);
                    f32 x = ImGui::GetCursorPosX();
                    // A click changes the index only. The details above are already drawn for this
                    // frame and follow in the next one.
                    if (ImGui::Selectable(label.c_str(), i == w->selected_revision_index, 0, ImVec2(0, r)))
                        w->selected_revision_index = i;
                    if (ImGui::IsItemHovered()) hovered = i;
                    ImGui::SameLine(x + 80 * gui_scale);
                    Kiv_Changelist *cl = kiv_project_get_cl(s.project, rev.cl_id);
                    std::string comment(cl ? first_line(cl->committed_revision.comment) : std::string_view());
                    std::string text = sprint("% - %", rev.cl_id, comment);
                    ImGui::TextUnformatted(text.c_str());
                    ImGui::PopID();
                }
                // Leaves room for the rows below, 73 * 20 = 1460 in the example, so the scrollbar
                // covers all 100 rows. The empty Dummy is needed because moving the cursor alone
                // does not reliably extend the content size in ImGui.
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (f32)bottom * r);
                ImGui::Dummy(ImVec2(0, 0));
            }
            ImGui::PopStyleVar();
            ImGui::EndChild();
            // hovered is collected inside the child but the popup is opened after EndChild. Popup
            // ids depend on the id stack, so OpenPopup has to run at the same level as the
            // BeginPopup in the menu function. The right-clicked row also becomes the selection,
            // and selected is updated so that the menu acts on it at once.
            if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && hovered >= 0) {
                w->selected_revision_index = hovered;
                selected = &s.asset->revisions[(size_t)hovered];
                ImGui::OpenPopup("file-history-context-menu");
            }
            kiv_file_history_context_menu_render(s.client, s.asset, selected);
        }
        gui_text_capture_stop();
    }
    // ImGui requires End whatever Begin returned, so it stands outside the block.
    ImGui::End();
    ImGui::PopID();
    // Has to come last, as it hands the window over for destruction and the code above still uses
    // it.
    if (!open) kiv_file_window_close(window);
}

// The strings go back to the cache only while the client still exists, because the cache belongs
// to the client. They are released before the window that holds them is destroyed.
void kiv_file_window_close(Kiv_Window *window) {
    Kiv_File_Window *w = reinterpret_cast<Kiv_File_Window *>(window);
    if (Kiv_Client *c = app->gui ? kiv_gui_find_client(app->gui, w->client_window.client_session_id) : nullptr) {
        string_cache_release(&c->string_cache, &w->c_true_name);
        string_cache_release(&c->string_cache, &w->c_asset_path);
    }
    if (app->gui && app->gui->main_window) kiv_window_destroy(app->gui->main_window, window);
}

// asset and revision must not be null; the render function calls this only with a selected
// revision.
void kiv_file_history_context_menu_render(Kiv_Client *client, Kiv_Asset *asset, Kiv_Asset_Revision *revision) {
    if (!ImGui::BeginPopup("file-history-context-menu")) return;
    gui_text_capture_start();
    // This pair names the revision both in the history panel and as one side of the diffs below.
    Kiv_Shelf_Id shelf{revision->cl_id, revision->cl_revision};
    if (kiv_gui_begin_menu("Open Changelist")) {
        if (kiv_gui_menu_item("In History") && app->gui) {
            app->gui->panels.history_open = true;
            if (client->workspace->ui) client->workspace->ui->history_selected_shelf_id = shelf;
        }
        if (kiv_gui_menu_item("In New Window") && gui_view_links.open_changelist_window)
            gui_view_links.open_changelist_window(client, revision->cl_id, 0);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (kiv_gui_begin_menu("Diff")) {
        Kiv_Project *project = kiv_client_get_project(client);
        // Null when the project or the local file is missing; the label function allows for that.
        Kiv_Workspace_File *local =
            project ? kiv_workspace_get_with_asset_id(client->workspace, project, asset->id) : nullptr;
        std::string local_label(kiv_file_history_local_label_talloc(local, *revision));
        if (kiv_gui_menu_item(local_label.c_str()) && asset->id)
            kiv_client_queue_diff(client, asset->id, shelf, Kiv_Shelf_Id{}, Kiv_Diff_Type::FROM_EXTERNAL_APP);
        Array<Kiv_File_History_Diff_Item> items = kiv_file_history_diff_items(*asset, *revision);
        bool older_open = false, older_begun = false;
        for (const Kiv_File_History_Diff_Item &item : items) {
            // The older items are the tail of the list, so one nested menu holds them, and the
            // loop can stop when that menu is closed.
            if (item.older && !older_begun) {
                older_begun = true;
                older_open = kiv_gui_begin_menu("Older");
            }
            if (item.older && !older_open) break;
            const Kiv_Asset_Revision &r = asset->revisions[(size_t)item.index];
            if (kiv_gui_menu_item(item.label.c_str()) && asset->id)
                kiv_client_queue_diff(client, asset->id, Kiv_Shelf_Id{r.cl_id, r.cl_revision}, shelf,
                                      Kiv_Diff_Type::FROM_EXTERNAL_APP);
        }
        if (older_open) ImGui::EndMenu();
        ImGui::EndMenu();
    }
    if (kiv_gui_menu_item("Get Revision")) {
        // The call takes a list, so the single asset is passed as a span of length 1 over this
        // local variable.
        Kiv_Shelve_Asset a{revision->cl_id, revision->cl_revision, asset->id};
        kiv_client_get_assets(client, std::span<const Kiv_Shelve_Asset>(&a, 1), Kiv_Changelist_Get_Type::GET_ASSETS);
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
}
