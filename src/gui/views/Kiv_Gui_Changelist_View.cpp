// Sections: decisions and texts - the panel - the window.
#include "gui/views/Kiv_Gui_Changelist_View.h"

#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Get.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Library.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_Item_Tooltips.h"
#include "gui/views/Kiv_Gui_Ws_File.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"
#include "repo/Kiv_Tag_Db.h"
#include "users/Kiv_User_Db.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_File_Tree.h"

// ---- Decisions and texts --------------------------------------------------------

bool kiv_gui_request_pending(const Kiv_Client *client, u64 request_id) {
    // A request can wait in three places: the connection's ring, the client's kept requests and
    // its queue of unsent commands. It counts as pending while any of them holds its id.
    const Queue<Kiv_Command_Request> &ring = client->connection->requests;
    for (s64 i = 0; i < ring.count; i++) {
        // The ring wraps at the end of its storage: with first 6 and 8 slots, the entry at i = 3
        // is in slot 9 % 8 = 1.
        s64 at = (ring.first + i) % (s64)ring.entries.size();
        if (ring.entries[(size_t)at].id == request_id) return true;
    }
    const Kiv_Client_Kept_Requests &kept = client->requests;
    // Entries before current_index are passed over and do not count as pending.
    for (size_t i = (size_t)kept.current_index; i < kept.entries.size(); i++)
        if (kept.entries[i].id == request_id) return true;
    for (const Kiv_Queued_Request &q : client->request_queue.requests)
        if (q.id == request_id) return true;
    return false;
}

// linked_id points in opposite directions: a committed changelist names the working one it came
// from, while one committed later names the changelist it ended up in. For COMMITTED, 0 means
// there is no link.
std::string_view kiv_changelist_state_tprint(const Kiv_Changelist &cl) {
    switch (cl.state) {
        case Kiv_Changelist_State::CREATED: return "Created";
        case Kiv_Changelist_State::SHELVED: return "Shelved";
        case Kiv_Changelist_State::COMMITTED:
            return cl.linked_id != 0 ? tprint("Committed (working CL %)", kiv_cl_id_tprint(cl.linked_id)) : "Committed";
        case Kiv_Changelist_State::COMMITTED_LATER: return tprint("Committed on CL %", kiv_cl_id_tprint(cl.linked_id));
        case Kiv_Changelist_State::DELETED: return "Deleted";
        default: return "Unknown";
    }
}

std::string_view kiv_merges_tprint(std::span<const Kiv_Merge> merges) {
    std::string t;
    for (size_t i = 0; i < merges.size(); i++) {
        if (i) t += ", ";
        t += kiv_cl_id_tprint(merges[i].cl_id);
        if (merges[i].type == Kiv_Merge_Type::CHERRY_PICK) t += "(Cherry Picked)";
    }
    // The text is built in a local string, so it must be copied to temporary storage before a view
    // of it can be returned.
    return tcopy(t);
}

// ---- The panel ------------------------------------------------------------------

// A value that copies itself (or the given text) when clicked.
static bool copy_selectable(std::string_view text, ImVec2 size = ImVec2(0, 0), std::string_view copy = {}) {
    // The text doubles as the ImGui id. Callers push an id of their own around it, so that equal
    // values, such as the same user in two rows, do not clash.
    std::string label(text);
    bool clicked = ImGui::Selectable(label.c_str(), false, 0, size);
    // The value goes through "%" so that it is never read as a format itself. An empty copy
    // argument falls back to the visible text.
    if (clicked) gui_set_clipboard("%", copy.empty() ? text : copy);
    return clicked;
}

static void row_label(const char *label) {
    ImGui::TextUnformatted(label);
    // Puts the value column 125 units in. The Id row computes its widths from the same number in
    // value_x, so the two must change together.
    ImGui::SameLine(125 * gui_scale);
}

// Draws only the rows that fall inside the clip rectangle, so a changelist with thousands of
// assets costs no more per frame than a screenful.
static void asset_rows(Kiv_Client *client, Kiv_Project *project, Kiv_Branch *branch, Kiv_Changelist *cl,
                       const Kiv_Changelist_Revision *shown, u32 shown_number) {
    Kiv_Workspace *workspace = client->workspace;
    const Array<Kiv_Asset_Change> &changes = shown->changes;
    f32 h = gui_row_height;
    // The top is taken twice: in screen coordinates to compare with the clip rectangle, and in
    // window coordinates to place the rows.
    ImVec2 top = ImGui::GetCursorScreenPos();
    f32 top_y = ImGui::GetCursorPosY();
    const ImRect &clip = ImGui::GetCurrentWindow()->ClipRect;
    // With rows 20 high, the top at 100 and the clip from 250 to 400, first is floor(7.5) = 7 and
    // last is ceil(15) = 15. An empty list makes last -1, so the loop does not run.
    s64 first = std::max<s64>(0, (s64)std::floor((clip.Min.y - top.y) / h));
    s64 last = std::min<s64>((s64)changes.size() - 1, (s64)std::ceil((clip.Max.y - top.y) / h));
    // Looked up once for all rows, and only for a shelved changelist, where each row receives both
    // the shown and the newest revision.
    const Kiv_Changelist_Revision *latest = cl->state == Kiv_Changelist_State::SHELVED
                                                ? kiv_project_get_cl_revision(project, cl, cl->num_revisions)
                                                : nullptr;
    for (s64 i = first; i <= last; i++) {
        const Kiv_Asset_Change &change = changes[(size_t)i];
        std::string_view path = kiv_gui_asset_cached_path(project, change.asset_id);
        // A row without a path is left blank but keeps its slot, because positions come from the
        // index and not from the rows drawn so far.
        if (path.empty()) continue;
        ImGui::SetCursorPosY(top_y + (f32)i * h);
        ImGui::PushID((int)i);
        if (Kiv_Workspace_File *file = kiv_workspace_get_with_relative_path(workspace, path)) {
            Kiv_Gui_Ws_File_Options options;
            options.show_relative_path = true;
            // The cast relies on the change types and the file statuses using the same numbers.
            options.status_override = (Kiv_Workspace_File_Status)(u8)change.type;
            options.always_closed_folder_icon = true;
            options.shelf_id = {cl->id, shown_number};
            if (cl->state == Kiv_Changelist_State::SHELVED) {
                options.revision = shown;
                options.latest_revision = latest;
            }
            kiv_gui_ws_file(file, client, options);
        } else if (kiv_gui_asset(change.asset_id, change.type, cl->id, branch, project, client, true) &&
                   workspace->ui) {
            // The workspace has no record for this path, so one kept in its UI state is filled in.
            // It must outlive this call because its address is handed on as the hovered file.
            Kiv_Workspace_File &stand_in = workspace->ui->hovered_ws_file_not_available_locally;
            // Reset first, so nothing remains from the asset that used the record before.
            stand_in = Kiv_Workspace_File{};
            std::string_view own = change.asset_id <= project->asset_path_db.asset_paths.size()
                                       ? std::string_view(project->asset_path_db.asset_paths[change.asset_id - 1].name)
                                       : std::string_view();
            // A trailing slash in the stored asset name marks a directory: "textures/" is one,
            // "logo.png" is not.
            stand_in.is_directory = !own.empty() && own.back() == '/';
            stand_in.relative_path = path;
            stand_in.relative_path_norm = path;
            stand_in.asset_id = change.asset_id;
            kiv_workspace_set_hovered_ws_file(&client->ws, &stand_in, {cl->id, shown_number}, nullptr);
        }
        ImGui::PopID();
    }
    // Moves the cursor past the full list, drawn or not, so the scroll range fits every row: 1000
    // rows of 20 give 20000. The empty item makes ImGui count that position.
    ImGui::SetCursorPosY(top_y + (f32)changes.size() * h);
    ImGui::Dummy(ImVec2(0, 0));
}

Kiv_Changelist_Render_Result kiv_gui_changelist_render(Kiv_Client *client, Kiv_Changelist *cl, u32 revision,
                                                       f32 assets_height) {
    // Starts as the revision asked for, not drawn. Every early return leaves drawn false, which
    // the window takes as a sign that the revision must be fetched.
    Kiv_Changelist_Render_Result result{revision, false};
    Kiv_Project *project = kiv_client_get_project(client);
    if (!project || !client->workspace) return result;
    // An unknown branch does not stop the drawing: its name shows as a placeholder and the asset
    // rows receive null.
    Kiv_Branch *branch = cl->branch_id >= 1 && cl->branch_id <= project->branch_db.branches.size()
                             ? &project->branch_db.branches[cl->branch_id - 1]
                             : nullptr;
    const f32 value_x = 125 * gui_scale;
    ImGui::PushID((int)cl->id);

    row_label("Id");
    std::string_view branch_name = branch ? std::string_view(branch->data.name) : std::string_view("<unknown branch>");
    f32 branch_w = ImGui::CalcTextSize(branch_name.data(), branch_name.data() + branch_name.size()).x;
    // The available width is measured from the value column, so value_x is added back to reach the
    // right edge. With 400 left that is 525, and a branch name 60 wide starts at 465.
    f32 avail = ImGui::GetContentRegionAvail().x + value_x;
    ImGui::PushID("id");
    // The id stops short of the branch name so that both can be clicked. The minimum of 1 matters
    // because ImGui takes a width of 0 as a request to fill the row.
    copy_selectable(kiv_cl_id_tprint(cl->id),
                    ImVec2(std::max(1.0f, avail - value_x - branch_w - gui_item_spacing.x), 0));
    ImGui::PopID();
    ImGui::SameLine(avail - branch_w);
    ImGui::PushID("branch");
    copy_selectable(branch_name);
    ImGui::PopID();

    row_label("User");
    ImGui::PushID("user");
    copy_selectable(kiv_user_db_get_username_or_email_to_print(&client->user_db, cl->owner));
    ImGui::PopID();

    row_label("State");
    std::string_view state = kiv_changelist_state_tprint(*cl);
    bool linked = (cl->state == Kiv_Changelist_State::COMMITTED && cl->linked_id != 0) ||
                  cl->state == Kiv_Changelist_State::COMMITTED_LATER;
    if (linked) {
        std::string label(state);
        // A linked state opens the other changelist instead of copying its text. Revision 0 asks
        // for the newest one.
        if (ImGui::Selectable(label.c_str())) kiv_gui_changelist_window_open(client, cl->linked_id, 0);
    } else {
        ImGui::TextUnformatted(state.data(), state.data() + state.size());
    }

    row_label("Revision");
    ImGui::SetNextItemWidth(80 * gui_scale);
    if (cl->num_revisions < 2) ImGui::BeginDisabled();
    if (ImGui::BeginCombo("##revisions", sprint("%/%", revision, cl->num_revisions).c_str())) {
        // The pick goes into the result only. The rest of this frame still shows the old revision,
        // and the caller passes in the new one next time.
        for (u32 r = cl->num_revisions; r >= 1; r--)
            if (ImGui::Selectable(sprint("%/%", r, cl->num_revisions).c_str(), false)) result.revision = r;
        ImGui::EndCombo();
    }
    if (cl->num_revisions < 2) ImGui::EndDisabled();

    const Kiv_Changelist_Revision *shown = nullptr;
    Dideri_Time time{};
    bool committed_time = false;
    // The newest revision of a committed changelist is stored in the changelist itself and dated
    // by its commit. Any other revision is looked up and dated by its shelving.
    if (revision == cl->num_revisions && cl->state == Kiv_Changelist_State::COMMITTED) {
        shown = &cl->committed_revision;
        time = cl->commit_time;
        committed_time = true;
    } else if (const Kiv_Changelist_Revision *r = kiv_project_get_cl_revision(project, cl, revision)) {
        shown = r;
        time = r->shelve_time;
    }
    if (!shown) {
        // The id pushed for the whole changelist has to be popped on this exit too, or every later
        // widget id would shift.
        ImGui::PopID();
        return result;
    }
    // Shown only when someone other than the changelist's owner made this revision.
    if (shown->owner != cl->owner) {
        row_label("Shelved by");
        ImGui::PushID("shelved-by");
        copy_selectable(kiv_user_db_get_username_or_email_to_print(&client->user_db, shown->owner));
        ImGui::PopID();
    }
    row_label("Date");
    // A time of all zeros means none was recorded.
    if (time == Dideri_Time{}) {
        ImGui::TextUnformatted("N/A");
    } else {
        std::string_view text = kiv_time_tprint(time, Kiv_Time_Zone::LOCAL, true, false);
        // For a commit, the clipboard gets a different form of the date from the one on screen. A
        // shelved revision copies exactly what is shown.
        std::string full(committed_time ? kiv_time_tprint(time, Kiv_Time_Zone::LOCAL, true, true) : text);
        ImGui::PushID("date");
        copy_selectable(text, ImVec2(0, 0), full);
        ImGui::PopID();
    }
    if (!shown->merges.empty()) {
        row_label("Merges");
        ImGui::PushID("merges");
        copy_selectable(kiv_merges_tprint(shown->merges));
        ImGui::PopID();
    }
    row_label("Comment");
    // ImGui wants a writable buffer, but the read-only flag keeps it from changing the text.
    // Dropping that flag would let typing write into the revision's own string. The added 1 counts
    // the terminator.
    ImGui::InputTextMultiline("###cl-comment", const_cast<char *>(shown->comment.c_str()), shown->comment.size() + 1,
                              ImVec2(ImGui::GetContentRegionAvail().x + 10, gui_multiline_input_height),
                              ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
    if (cl->state == Kiv_Changelist_State::COMMITTED) {
        row_label("Tags");
        std::span<const std::string_view> tags = kiv_project_get_cl_tags(project, cl->id);
        if (!tags.empty()) {
            std::string joined;
            for (size_t i = 0; i < tags.size(); i++) {
                if (i) joined += ", ";
                joined += tags[i];
            }
            ImGui::PushID("tags");
            copy_selectable(joined);
            ImGui::PopID();
        } else {
            // Ends the row when there are no tags, as the label leaves the cursor on the same
            // line.
            ImGui::NewLine();
        }
    }

    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + gui_item_spacing.y);
    ImGui::CollapsingHeader("Assets", ImGuiTreeNodeFlags_Leaf);
    // A height of 0 fits all rows and the scrollbar: 10 rows of 20 and a bar of 14 give 214. A
    // negative height, as the window passes, tells ImGui to leave that much room below.
    f32 height = assets_height != 0 ? assets_height : (f32)shown->changes.size() * gui_row_height + gui_scrollbar_size;
    ImGui::BeginChild("cl-assets", ImVec2(0, height), false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, gui_row_item_spacing);
    // The committed revision is numbered by the changelist's revision count, while a shelved one
    // carries its own number.
    u32 shown_number = shown == &cl->committed_revision ? cl->num_revisions : shown->revision;
    asset_rows(client, project, branch, cl, shown, shown_number);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopID();
    result.drawn = true;
    return result;
}

void kiv_gui_changelist_panel(Kiv_Client *client) {
    Kiv_Project *project = kiv_client_get_project(client);
    if (!project || !client->workspace || !client->workspace->ui) return;
    // A reference into the workspace's UI state, so the revision picked in the combo is still
    // selected on the next frame.
    Kiv_Shelf_Id &shelf = client->workspace->ui->history_selected_shelf_id;
    Kiv_Changelist *cl = kiv_project_get_cl(project, shelf.cl_id);
    if (!cl) return;
    // Revision 0 means none chosen yet and becomes the newest.
    if (shelf.cl_revision == 0) shelf.cl_revision = cl->num_revisions;
    shelf.cl_revision = kiv_gui_changelist_render(client, cl, shelf.cl_revision, 0).revision;
}

// ---- The window ----------------------------------------------------------------

static std::string_view window_name_tprint(s64 session_id, u32 cl_id) {
    // ImGui takes the identity only from "###" onwards. Session 3 and changelist 42 end in
    // "changelist-window-3-42", so each client gets its own window for the same changelist.
    return tprint("Changelist %###changelist-window-%-%", cl_id, session_id, cl_id);
}

// True when the changelist is unknown here, when it is shelved, or when it was committed later and
// no revision of it is present locally.
static bool needs_sync(const Kiv_Changelist *cl) {
    return !cl || cl->state == Kiv_Changelist_State::SHELVED ||
           (cl->state == Kiv_Changelist_State::COMMITTED_LATER && cl->num_revisions == 0);
}

// Brings an open window for the same client and changelist to the front, keeping the revision it
// shows. Otherwise it makes a new one, even if the changelist itself is still unknown locally.
void kiv_gui_changelist_window_open(Kiv_Client *client, u32 cl_id, u32 revision) {
    if (!app->gui || !app->gui->main_window || !client) return;
    Kiv_Client_Branch here = kiv_client_get_branch(client);
    if (!here.branch || cl_id > here.project->cl_db.cl_entries.size()) return;
    for (Bucket_Locator id : app->gui->main_window->window_ids) {
        Kiv_Entity *e = kiv_entity_manager_find(&app->entity_manager, id);
        if (!e || e->type != kiv_entity_type<Kiv_Gui_Changelist_Window>()) continue;
        Kiv_Gui_Changelist_Window *w = reinterpret_cast<Kiv_Gui_Changelist_Window *>(e);
        if (w->cl_id == cl_id && w->client_window.client_session_id == client->session_id) {
            ImGui::SetWindowFocus(std::string(window_name_tprint(client->session_id, cl_id)).c_str());
            return;
        }
    }
    Kiv_Gui_Changelist_Window *w = kiv_window_create<Kiv_Gui_Changelist_Window>(
        app->gui->main_window, window_name_tprint(client->session_id, cl_id), false, client->session_id);
    Kiv_Changelist *cl = kiv_project_get_cl(here.project, cl_id);
    // The request id is stored in the window, whose contents show a syncing line until the
    // changelist appears or the request ends.
    if (needs_sync(cl)) w->sync_shelve_request_id = kiv_client_shelve_sync(client, cl_id, Kiv_Post_Shelve_Options{});
    w->cl_id = cl_id;
    // For an unknown changelist the revision stays as given, and the window corrects it once the
    // changelist arrives.
    w->revision = revision == 0 && cl ? cl->num_revisions : revision;
    w->client_window.window.render = kiv_gui_changelist_window_render;
    w->client_window.window.close = kiv_gui_changelist_window_close;
}

// Expects app->gui and its main window to exist.
void kiv_gui_changelist_window_close(Kiv_Window *window) { kiv_window_destroy(app->gui->main_window, window); }

static void window_contents(Kiv_Gui_Changelist_Window *w, Kiv_Client *client, bool *open) {
    Kiv_Client_Branch here = kiv_client_get_branch(client);
    Kiv_Changelist *cl = here.project ? kiv_project_get_cl(here.project, w->cl_id) : nullptr;
    if (w->sync_shelve_request_id != 0) {
        // A finished request is cleared and drawing goes on in the same frame, showing either what
        // arrived or the retry text. While it is pending, a changelist already known is still
        // drawn.
        if (!kiv_gui_request_pending(client, w->sync_shelve_request_id)) {
            w->sync_shelve_request_id = 0;
        } else if (!cl) {
            ImGui::Text("Syncing shelf %u...", w->cl_id);
            return;
        }
    }
    bool connected = client->connection->state == Kiv_Connection_State::AUTHENTICATED;
    if (!cl) {
        ImGui::Text("Failed to sync shelf %u. Retry?", w->cl_id);
        if (ImGui::Button("Retry Sync Shelf")) w->sync_shelve_request_id = kiv_client_shelve_sync(client, w->cl_id, {});
        return;
    }
    // Both 0 and a number past the end become the newest: revision 5 of 3 turns into 3.
    if (w->revision == 0 || w->revision > cl->num_revisions) w->revision = cl->num_revisions;
    // The negative height keeps one row free beneath the assets for the buttons.
    Kiv_Changelist_Render_Result r = kiv_gui_changelist_render(client, cl, w->revision, -gui_frame_height_padded);
    w->revision = r.revision;
    if (cl->num_revisions > 0 && !r.drawn) {
        if (connected) {
            ImGui::Text("Fetching revision %u information from server...", w->revision);
            // Sent only when no request is outstanding, or every frame would send another. Once
            // one ends without bringing the revision, the next is sent.
            if (w->sync_shelve_request_id == 0)
                w->sync_shelve_request_id = kiv_client_shelve_sync(client, w->cl_id, {});
        } else {
            ImGui::TextWrapped(
                "Revision %u information not available locally. Need connection to server to retrieve it.",
                w->revision);
        }
    }
    // Drawn before the disabled block, so it works offline. It only clears the flag, and the
    // render function destroys the window after End.
    if (ImGui::Button("Close")) *open = false;
    if (!connected) ImGui::BeginDisabled();
    // Both buttons take the size of the longer label, "Unshelve", so Get is just as wide.
    ImVec2 size = ImGui::CalcTextSize("Unshelve");
    size = ImVec2(size.x + 2 * gui_frame_padding.x, size.y + 2 * gui_frame_padding.y);
    // The actions are offered only for a changelist on the branch the workspace is on.
    if (here.branch && cl->branch_id == here.branch->data.id) {
        if (cl->state == Kiv_Changelist_State::SHELVED) {
            ImGui::SameLine();
            if (ImGui::Button("Unshelve", size)) kiv_client_unshelve(client, {cl->id, w->revision}, {}, {});
        } else if (cl->state == Kiv_Changelist_State::COMMITTED || cl->state == Kiv_Changelist_State::COMMITTED_LATER) {
            ImGui::SameLine();
            // The command line's get: queued, and the whole workspace goes to that changelist.
            if (ImGui::Button("Get", size))
                kiv_client_queue_get(client, here.project->data.id, here.branch->data.id, cl->id);
        }
    }
    // The connection state was read once into a local, so this matches the BeginDisabled above
    // even if the state changes while drawing.
    if (!connected) {
        ImGui::EndDisabled();
        if (gui_item_hovered_for_tooltip()) gui_set_tooltip("Not connected to server");
    }
}

void kiv_gui_changelist_window_render(Kiv_Window *window) {
    Kiv_Gui_Changelist_Window *w = reinterpret_cast<Kiv_Gui_Changelist_Window *>(window);
    Kiv_Client *client = kiv_gui_find_client(app->gui, w->client_window.client_session_id);
    if (!client || !client->workspace) {
        kiv_gui_changelist_window_close(window);
        return;
    }
    ImVec2 size(600, 500);
    // The size grows with the scale but never shrinks: scale 2 gives 1200 by 1000, while 0.75
    // keeps 600 by 500.
    if (gui_scale > 1) size = ImVec2(size.x * gui_scale, size.y * gui_scale);
    gui_next_window_inside(window->title.c_str(), size, ImGuiCond_Once);
    bool open = true;
    if (ImGui::Begin(window->title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        gui_text_capture_start();
        window_contents(w, client, &open);
        gui_text_capture_stop();
    }
    // ImGui needs End even when Begin returned false. The window is destroyed only after that,
    // since its title and record are in use until then.
    ImGui::End();
    if (!open) kiv_gui_changelist_window_close(window);
}
