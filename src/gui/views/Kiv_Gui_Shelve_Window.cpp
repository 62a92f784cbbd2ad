// Sections: finding, opening and closing - the window's parts - the window.
#include "gui/views/Kiv_Gui_Shelve_Window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_Changes_Panel.h"
#include "gui/views/Kiv_Gui_Item_Tooltips.h"
#include "gui/views/Kiv_Gui_Shelve_Window_Model.h"
#include "gui/views/Kiv_Gui_Ws_File.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Revision.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"
#include "workspace/Kiv_Ws_Shelf_Cache.h"

// ---- Finding, opening and closing -----------------------------------------------

static std::string_view window_id_tprint(s64 session_id, s64 ws_cl_id) {
    // ImGui takes the ID only from the ### part on, so the visible title can follow the mode and
    // the comment while the window keeps its position and focus.
    return tprint("###shelve-window-%-%", session_id, ws_cl_id);
}

// Null when there is no main window or no match. The ids are looked up in the entity manager, and
// the type test must come before the cast, since the main window's list can hold other kinds of
// window.
Kiv_Shelve_Window *kiv_gui_shelve_window_find(s64 client_session_id, s64 ws_cl_id) {
    if (!app->gui || !app->gui->main_window) return nullptr;
    for (Bucket_Locator id : app->gui->main_window->window_ids) {
        Kiv_Entity *e = kiv_entity_manager_find(&app->entity_manager, id);
        if (!e || e->type != kiv_entity_type<Kiv_Shelve_Window>()) continue;
        Kiv_Shelve_Window *w = reinterpret_cast<Kiv_Shelve_Window *>(e);
        if (w->ws_cl_id == ws_cl_id && w->client_window.client_session_id == client_session_id) return w;
    }
    return nullptr;
}

// A commit window stays through the shelve that comes first: the server may
// still refuse the commit, and the window is where that is told.
static void shelve_success(Kiv_Entity *entity, s32 ws_cl_id, u32) {
    Kiv_Shelve_Window *w = reinterpret_cast<Kiv_Shelve_Window *>(entity);
    // The event belongs to the workspace and tells of whichever changelist was shelved, so the id
    // has to be compared.
    if (w->ws_cl_id == ws_cl_id && !w->is_commit_window) kiv_gui_shelve_window_close(&w->client_window.window);
}

// Both handlers are registered for every window and look at the mode when the event arrives,
// because opening the window again can switch it between shelve and commit.
static void commit_success(Kiv_Entity *entity, s32 ws_cl_id, u32) {
    Kiv_Shelve_Window *w = reinterpret_cast<Kiv_Shelve_Window *>(entity);
    if (w->ws_cl_id == ws_cl_id && w->is_commit_window) kiv_gui_shelve_window_close(&w->client_window.window);
}

void kiv_gui_shelve_window_open(Kiv_Client *client, s64 ws_cl_id, bool commit_mode) {
    if (!client || !client->workspace || !app->gui || !app->gui->main_window) return;
    Kiv_Workspace_Changelist *cl = kiv_workspace_find_changelist(client->workspace, ws_cl_id);
    if (!cl) return;
    // One window per client and changelist: a second open switches the mode of the first and
    // brings it to the front, leaving its ticks and options as they are.
    if (Kiv_Shelve_Window *open = kiv_gui_shelve_window_find(client->session_id, ws_cl_id)) {
        open->is_commit_window = commit_mode;
        // Copied because ImGui needs a terminated string, which a string_view does not promise.
        std::string name(window_id_tprint(client->session_id, ws_cl_id));
        ImGui::SetWindowFocus(name.c_str());
        return;
    }
    Kiv_Shelve_Window *w = kiv_window_create<Kiv_Shelve_Window>(app->gui->main_window, "", false, client->session_id);
    w->client_window.window.render = kiv_gui_shelve_window_render;
    w->client_window.window.close = kiv_gui_shelve_window_close;
    w->ws_cl_id = ws_cl_id;
    w->is_commit_window = commit_mode;
    // Sized to the full capacity at once, since ImGui edits the text in place and is told this
    // size as its limit.
    w->comment_buffer.assign((size_t)KIV_SHELVE_COMMENT_CAPACITY, 0);
    // One flag per row, 1 for ticked, and num_selected must stay their sum. All files start
    // ticked; rows that exist only on the shelf are added by the render procedure as 0.
    w->ws_files_selected.assign(cl->files.size(), 1);
    w->num_selected = (s64)cl->files.size();
    // The handlers refer to this window's entity, so closing has to remove them before the window
    // is destroyed.
    kiv_event_add(&client->workspace->on_ws_changelist_shelve_success, &w->client_window.window.entity, shelve_success,
                  0);
    kiv_event_add(&client->workspace->on_ws_changelist_commit_success, &w->client_window.window.entity, commit_success,
                  0);
}

void kiv_gui_shelve_window_close(Kiv_Window *window) {
    Kiv_Shelve_Window *w = reinterpret_cast<Kiv_Shelve_Window *>(window);
    Array<u8>().swap(w->ws_files_selected);
    Array<char>().swap(w->comment_buffer);
    // The client or its workspace may be gone before the window; there is then no event list to
    // remove the handlers from.
    if (Kiv_Client *client = kiv_gui_find_client(app->gui, w->client_window.client_session_id);
        client && client->workspace) {
        kiv_event_remove(&client->workspace->on_ws_changelist_shelve_success, window->entity.id);
        kiv_event_remove(&client->workspace->on_ws_changelist_commit_success, window->entity.id);
    }
    kiv_window_destroy(app->gui->main_window, window);
}

// ---- The window's parts ---------------------------------------------------------

static void comment_input(Kiv_Shelve_Window *w, Kiv_Workspace_Changelist *cl, bool escape) {
    // The buffer mirrors the comment; a longer comment shows cut.
    size_t n = std::min(cl->comment.size(), (size_t)KIV_SHELVE_COMMENT_CAPACITY - 1);
    // At most capacity - 1 bytes are copied, which leaves room for the terminator. This runs every
    // frame, so a comment changed elsewhere shows here too.
    memcpy(w->comment_buffer.data(), cl->comment.data(), n);
    w->comment_buffer[n] = 0;
    ImGui::CollapsingHeader("Comment", ImGuiTreeNodeFlags_Leaf);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    if (ImGui::InputTextMultiline("##comment", w->comment_buffer.data(), w->comment_buffer.size(),
                                  ImVec2(ImGui::GetContentRegionAvail().x, gui_multiline_input_height))) {
        // On Escape ImGui puts back the text from when the field became active and reports that as
        // an edit. Skipping the assignment keeps what was typed.
        if (!escape) cl->comment = w->comment_buffer.data();
        w->changed_comment = true;
    }
}

// What one frame works on, filled by the render procedure and passed to the parts. It lives for
// that frame only, so no pointer into the client, project or branch is kept while they may change.
struct Shelve_Frame {
    Kiv_Client *client = nullptr;
    Kiv_Workspace_Changelist *cl = nullptr;
    Kiv_Project *project = nullptr;
    Kiv_Branch *branch = nullptr;
    // The shelf revision named by the changelist's shelf id, while latest is the newest one of
    // that changelist. Both stay null without a shelf or a project.
    Kiv_Changelist_Revision *shelved = nullptr;
    Kiv_Changelist_Revision *latest = nullptr;
    // A view into the changelist's shelf cache, not a copy; empty without a shelf.
    std::span<const u32> missing;
    // The changelist's files plus the missing assets, in that order. The flags in
    // ws_files_selected use the same order.
    s64 rows = 0;
};

// Keeps num_selected in step with the flag: +1 when ticked, -1 when cleared. The mixed look is
// display only and does not alter the stored value.
static void mixed_checkbox(const char *label, u8 *flag, bool mixed, s64 *num_selected) {
    bool value = *flag != 0;
    if (mixed) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
    if (ImGui::Checkbox(label, &value)) {
        *flag = value;
        *num_selected += value ? 1 : -1;
    }
    if (mixed) ImGui::PopItemFlag();
}

static void missing_asset_row(Kiv_Shelve_Window *w, Shelve_Frame *f, u32 asset_id) {
    Kiv_Workspace *workspace = f->client->workspace;
    Kiv_Asset *asset = f->branch ? kiv_asset_db_get(&f->branch->asset_db, asset_id) : nullptr;
    Kiv_Asset_Revision_Found held =
        asset ? kiv_asset_get_revision_for_workspace(*asset, workspace->committed_cl_ids, workspace->current_cl_id)
              : Kiv_Asset_Revision_Found{};
    // An asset the workspace has at a revision that is not a deletion shows as modified. One it
    // has no revision of, or only a deleted one, shows as added.
    bool live = held.revision && held.revision->change_type != Kiv_Asset_Change_Type::DEL;
    Kiv_Asset_Change_Type type = live ? Kiv_Asset_Change_Type::MOD : Kiv_Asset_Change_Type::ADD;
    (void)kiv_gui_asset(asset_id, type, held.revision ? held.revision->cl_id : 0, f->branch, f->project, f->client,
                        true);
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(1)) {
        w->selected_asset_id_missing_ws_file = asset_id;
        ImGui::OpenPopup("ui-missing-ws-file-context-menu");
    }
}

static void file_list(Kiv_Shelve_Window *w, Shelve_Frame *f) {
    // Leaves two padded frame heights and one plain one below the list for the options and
    // buttons.
    f32 height = ImGui::GetContentRegionAvail().y - (2 * gui_frame_height_padded + gui_frame_height);
    ImGui::BeginChild("AssetsContainer", ImVec2(0, height), false, 0);
    if (f->rows >= 1) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, gui_row_item_spacing);
        f32 h = gui_row_height;
        s64 file_count = (s64)f->cl->files.size();
        s64 first = (s64)(ImGui::GetScrollY() / h);
        s64 shown = (s64)(ImGui::GetWindowHeight() / h);
        // Only rows in view are drawn. With a row height of 20, a scroll of 100 and a window
        // height of 200, rows 5 to 5 + 10 + 1 = 16 are drawn, or up to the last row.
        s64 last = std::min(first + shown + 1, f->rows - 1);
        f32 top = ImGui::GetCursorPosY();
        f32 separator = 3;
        Kiv_Gui_Ws_File_Options options;
        options.show_relative_path = true;
        options.show_unchanged_in_grey = true;
        options.always_closed_folder_icon = true;
        options.anchor_from_previous_selection = true;
        options.rows = f->cl->files;
        options.shelf_id = {f->cl->shelf_id.cl_id, f->shelved ? f->shelved->revision : 0};
        options.revision = f->shelved;
        options.latest_revision = f->latest;
        options.ws_cl = f->cl;
        for (s64 i = first; i <= last; i++) {
            // Rows are placed by absolute position because those above first are never submitted.
            // With 4 files and a row height of 20, row 3 is at top + 60, the separator at top + 80
            // and the first shelf-only row at top + 83.
            f32 y = top + (f32)i * h + (i >= file_count ? separator : 0);
            if (i == file_count) {
                ImGui::SetCursorPosY(y - separator);
                ImGui::Separator();
            }
            ImGui::SetCursorPosY(y);
            ImGui::PushID((int)i);
            Kiv_Workspace_File *file = nullptr;
            u32 asset_id = 0;
            if (i < file_count) {
                file = kiv_ws_file_get(f->client->workspace, f->cl->files[(size_t)i]);
            } else {
                asset_id = f->missing[(size_t)(i - file_count)];
                std::string_view path = kiv_gui_asset_cached_path(f->project, asset_id);
                // An asset absent from the changelist may still have a file in the workspace; it
                // then gets the ordinary file row.
                if (!path.empty()) file = kiv_workspace_get_with_relative_path(f->client->workspace, path);
            }
            if (!w->is_commit_window) {
                // As high as the row, so that the row beside it keeps its line.
                ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(gui_frame_padding.x, 0));
                mixed_checkbox("##selected", &w->ws_files_selected[(size_t)i], i >= file_count, &w->num_selected);
                ImGui::PopStyleVar();
                ImGui::SameLine();
            }
            // A locator that no longer resolves has no asset id either, so its line stays empty
            // and the rows below keep their places.
            if (file) {
                options.row_index = i;
                kiv_gui_ws_file(file, f->client, options);
            } else if (asset_id != 0) {
                missing_asset_row(w, f, asset_id);
            }
            ImGui::PopID();
        }
        // Moves to the end of all rows, drawn or not. The empty item after it makes ImGui count
        // that height, so the scroll bar covers the whole list.
        ImGui::SetCursorPosY(top + (f32)f->rows * h + (f->rows > file_count ? separator : 0));
        ImGui::Dummy(ImVec2(0, 0));
        ImGui::PopStyleVar();
    }
    if (ImGui::BeginPopup("ui-missing-ws-file-context-menu")) {
        u32 a = w->selected_asset_id_missing_ws_file;
        if (ImGui::MenuItem("Unshelve")) {
            kiv_client_unshelve(f->client, f->cl->shelf_id, {}, std::span<const u32>(&a, 1));
            w->selected_asset_id_missing_ws_file = 0;
        }
        if (ImGui::MenuItem("Remove From Shelf")) {
            kiv_client_queue_shelf_remove(f->client, tprint("%", f->project ? f->project->data.id : 0),
                                          f->cl->shelf_id.cl_id, std::span<const u32>(&a, 1));
            w->selected_asset_id_missing_ws_file = 0;
        }
        ImGui::EndPopup();
    }
    ImGui::EndChild();
}

// Collects the files to act on and does nothing when there are none. A commit takes in every file
// whatever its flag, and uses the collection only for that test, since the request names the
// changelist. A shelve passes just the ticked files; flags past the changelist's files are not
// read.
static void act(Kiv_Shelve_Window *w, Shelve_Frame *f) {
    Array<Flat_Array_Locator> files;
    for (size_t i = 0; i < f->cl->files.size(); i++)
        if (w->is_commit_window || (i < w->ws_files_selected.size() && w->ws_files_selected[i]))
            files.push_back(f->cl->files[i]);
    if (files.empty()) return;
    if (w->is_commit_window) {
        // The command line's commit: queued, the comment as the changelist holds it.
        kiv_client_queue_commit(f->client, f->cl->id, "", !w->commit_keep_lock, 0, KIV_NO_TIME);
        return;
    }
    Kiv_Post_Shelve_Options options;
    options.unlock = w->unlock;
    options.revert = w->revert;
    kiv_client_shelve(f->client, f->cl, files, {}, options);
}

// ---- The window -----------------------------------------------------------------

void kiv_gui_shelve_window_render(Kiv_Window *window) {
    Kiv_Shelve_Window *w = reinterpret_cast<Kiv_Shelve_Window *>(window);
    Shelve_Frame f;
    f.client = kiv_gui_find_client(app->gui, w->client_window.client_session_id);
    // Looked up again every frame because the client, its workspace or the changelist can go while
    // the window is open. The window then closes itself before any ImGui call is made.
    f.cl = f.client && f.client->workspace ? kiv_workspace_find_changelist(f.client->workspace, w->ws_cl_id) : nullptr;
    if (!f.cl) {
        kiv_gui_shelve_window_close(window);
        return;
    }
    std::string_view first_line = kiv_get_first_line_noalloc(f.cl->comment);
    std::string_view id = window_id_tprint(f.client->session_id, w->ws_cl_id);
    std::string_view mode = w->is_commit_window ? "Commit" : "Shelve";
    std::string name(f.cl->shelf_id.cl_id != 0
                         ? tprint("% Changelist [%] %0%", mode, f.cl->shelf_id.cl_id, first_line, id)
                         : tprint("% Changelist %0%", mode, first_line, id));
    ImVec2 size(800, 600);
    if (gui_scale > 1) size = ImVec2(size.x * gui_scale, size.y * gui_scale);
    gui_next_window_inside(name.c_str(), size);
    bool open = true;
    if (ImGui::Begin(name.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        gui_text_capture_start();
        Kiv_Client_Branch here = kiv_client_get_branch(f.client);
        f.project = here.project;
        f.branch = here.branch;
        f.rows = (s64)f.cl->files.size();
        if (f.cl->shelf_id.cl_id != 0) {
            if (Kiv_Changelist *cl = f.project ? kiv_project_get_cl(f.project, f.cl->shelf_id.cl_id) : nullptr) {
                f.shelved = kiv_project_get_cl_revision(f.project, cl, f.cl->shelf_id.cl_revision);
                f.latest = kiv_project_get_cl_revision(f.project, cl, cl->num_revisions);
            }
            // The rebuild runs when there is no cache or the number of files differs from the one
            // noted at the last rebuild. It must come before the missing ids are read, as the span
            // points into the cache.
            if (!f.cl->ui.shelf_cache || (s64)f.cl->files.size() != w->num_files_changed) {
                kiv_workspace_rebuild_shelf_cache(&f.client->ws, f.cl);
                w->num_files_changed = (s64)f.cl->files.size();
            }
            if (f.cl->ui.shelf_cache) f.missing = f.cl->ui.shelf_cache->missing_asset_ids;
            f.rows += (s64)f.missing.size();
        }
        // Fits the flags to the rows before anything indexes them. Flags keep their position and
        // new rows start unticked: 3 files opened with 2 shelf-only assets give 1 1 1 0 0, and the
        // recount gives 3.
        if ((s64)w->ws_files_selected.size() != f.rows) {
            w->ws_files_selected.resize((size_t)f.rows, 0);
            w->num_selected = 0;
            for (u8 s : w->ws_files_selected) w->num_selected += s;
        }
        // Needs the row count and selection settled above. The result holds for the whole frame,
        // so a box ticked further down counts from the next one.
        Kiv_Shelve_Window_Checks checks =
            kiv_shelve_window_checks(f.client, *f.cl, w->is_commit_window, w->num_selected, f.shelved != nullptr,
                                     (s64)f.missing.size(), app->preferences.no_commit);

        // Read once, ahead of the widgets, because both the comment field and the Close button
        // depend on it.
        bool escape = gui_key_pressed(GLFW_KEY_ESCAPE, true);
        comment_input(w, f.cl, escape);
        ImGui::CollapsingHeader("Assets", ImGuiTreeNodeFlags_Leaf);
        if (!w->is_commit_window) {
            u8 all = w->num_selected >= 1;
            // The box above the list works on local copies. The counter serves only to tell that
            // it was clicked, as it is then no longer 0.
            s64 ignored = 0;
            mixed_checkbox("##checkbox", &all, w->num_selected > 0 && w->num_selected < f.rows, &ignored);
            if (ignored != 0) {
                // Anything short of a full selection becomes a full one: with 5 rows, 0 or 3
                // ticked go to 5, and 5 go to 0.
                bool select = w->num_selected != f.rows;
                for (u8 &s : w->ws_files_selected) s = select;
                w->num_selected = select ? f.rows : 0;
            }
        }
        file_list(w, &f);

        if (w->is_commit_window) {
            ImGui::TextUnformatted("Keep Locks After Commit");
            ImGui::SameLine();
            ImGui::Checkbox("##keep-lock", &w->commit_keep_lock);
            // What blocks the commit, or else why the server refused the last one.
            std::string_view message = checks.message.empty() ? std::string_view(f.cl->commit_refusal) : checks.message;
            if (message.empty()) {
                ImGui::NewLine();
            } else {
                ImGui::PushTextWrapPos(0);
                ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
                ImGui::TextUnformatted(message.data(), message.data() + message.size());
                ImGui::PopStyleColor();
                ImGui::PopTextWrapPos();
            }
        } else {
            ImGui::TextUnformatted("Revert After Shelving");
            ImGui::SameLine();
            ImGui::Checkbox("##revert", &w->revert);
            if (gui_item_hovered_for_tooltip())
                gui_set_tooltip("Select if you want to revert local changes after shelving.");
            ImGui::TextUnformatted("Unlock After Shelving");
            ImGui::SameLine();
            ImGui::Checkbox("##unlock", &w->unlock);
            if (gui_item_hovered_for_tooltip()) gui_set_tooltip("Select if you want to unlock after shelving.");
        }

        // Without flags this is true for the window itself but not for its child windows, so
        // Escape or Ctrl+Enter has no effect here while the asset list has the focus.
        bool focused = ImGui::IsWindowFocused();
        if (ImGui::Button("Close") || (escape && focused)) open = false;
        ImGui::SameLine();
        if (checks.blocked) ImGui::BeginDisabled();
        bool fire = ImGui::Button(w->is_commit_window ? "Commit" : "Shelve");
        bool enter = gui_key_pressed(GLFW_KEY_ENTER, false) || gui_key_pressed(GLFW_KEY_KP_ENTER, false);
        // The shortcut needs Ctrl because Enter alone starts a new line in the comment. It tests
        // blocked itself, as disabling the button does not stop keys read directly.
        if (!checks.blocked && focused && ImGui::GetIO().KeyCtrl && enter) fire = true;
        if (checks.blocked) {
            ImGui::EndDisabled();
            if (!checks.reason.empty() && gui_item_hovered_for_tooltip()) gui_set_tooltip(checks.reason);
        }
        if (fire && !checks.blocked) act(w, &f);
        if (checks.progress) {
            ImGui::SameLine();
            std::string_view text = kiv_shelve_progress_tprint(*checks.progress, seconds_since_init());
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
        }
        gui_text_capture_stop();
    }
    ImGui::End();
    if (open) return;
    // Edits reach the changelist in memory as they are typed and are saved once, on closing here.
    // The client is known to exist, since the changelist was found through it.
    if (w->changed_comment) (void)kiv_workspace_save_changelists(&f.client->ws);  // logged; the comment stays in memory
    // Has to be last: it destroys the window that w points to.
    kiv_gui_shelve_window_close(window);
}
