/*
 * Builds the right-click menu for the changelist hovered in the history. On each frame the popup
 * is open, rendering looks up the hovered id, gathers the lane branches through a view link, and
 * has kiv_changelist_context_menu_state decide what to show and enable before any item is drawn.
 * Clicks turn into queued gets, merges, tag and flag requests or workspace branch switches on the
 * client. The Copy submenu gets its text from kiv_changelist_copy_text. Items that need the server
 * sit inside one disabled block, so they go grey together when the client is not authenticated.
 */
#include "gui/views/Kiv_Gui_Changelist_Context_Menu.h"

#include <imgui.h>

#include "app/Kiv_App.h"
#include "client/Kiv_Client_Get.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "gui/views/Kiv_Gui_Branch_Window.h"
#include "gui/views/Kiv_Gui_View_Links.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Tag_Db.h"
#include "util/Kiv_Icons.h"
#include "util/Kiv_Utils.h"
#include "workspace/Kiv_Workspace_Ui.h"
#include "workspace/Kiv_Ws_Branch_Switch.h"

// Changelist ids are positions counted from 1: id 1 is entry 0. Id 0 and ids past the end give
// null.
static const Kiv_Changelist_Entry *entry_of(Kiv_Project *project, u32 cl_id) {
    const Array<Kiv_Changelist_Entry> &entries = project->cl_db.cl_entries;
    return cl_id >= 1 && cl_id <= entries.size() ? &entries[cl_id - 1] : nullptr;
}

// Follows the same counting from 1 as entry_of, and gives null for an id the project does not
// have.
static Kiv_Branch *branch_at(Kiv_Project *project, u32 branch_id) {
    Array<Kiv_Branch> &branches = project->branch_db.branches;
    return branch_id >= 1 && branch_id <= branches.size() ? &branches[branch_id - 1] : nullptr;
}

// Makes every decision without drawing, so the menu's rules can be read and called apart from
// ImGui.
Kiv_Cl_Menu_State kiv_changelist_context_menu_state(Kiv_Client *client, const Kiv_Changelist &cl,
                                                    std::span<const u32> lane_branch_ids) {
    Kiv_Cl_Menu_State m;
    Kiv_Client_Branch place = kiv_client_get_branch(client);
    m.offline = !kiv_gui_authenticated(client);
    // Without a project only the offline flag is filled in. The other flags stay false and no
    // switches are offered.
    if (!place.project) return m;
    Kiv_Project *project = place.project;
    u32 ws_branch = client->workspace->branch_id;
    const Kiv_Changelist_Entry *entry = entry_of(project, cl.id);
    // The entry's branch takes precedence, and the changelist's own field is used when there is no
    // entry for its id.
    u32 entry_branch = entry ? entry->branch_id : cl.branch_id;
    // The root of the workspace's branch can lie on another branch, yet it can still be fetched
    // from here, hence the second test.
    m.show_get = cl.branch_id == ws_branch || (place.branch && place.branch->data.root_cl_id == cl.id);
    m.show_merge = entry_branch != ws_branch;
    m.show_flags = cl.state == Kiv_Changelist_State::COMMITTED;
    m.build_flags_enabled = !project->data.build_flags.empty();
    m.remove_tag_enabled = !kiv_project_get_cl_tags(project, cl.id).empty();
    // With the workspace on branch 2 and the changelist on branch 1, branch 1 is offered. It gets
    // the triangle marker if this changelist is also its root.
    if (entry_branch != ws_branch && branch_at(project, entry_branch)) {
        m.switches.push_back({entry_branch, branch_at(project, entry_branch)->data.root_cl_id == cl.id});
    }
    for (u32 id : lane_branch_ids) {
        Kiv_Branch *b = branch_at(project, id);
        // Drops lanes with an unknown id, the branch the workspace is already on, and branches
        // that start at some other changelist.
        if (!b || id == ws_branch || b->data.root_cl_id != cl.id) continue;
        m.switches.push_back({id, true});
    }
    return m;
}

// "STABLE" shown as "Stable".
static std::string state_label(std::string_view name) {
    std::string lower(name);
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char can hold.
    for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
    return std::string(capitalize(lower));
}

// Flags without a name go by their icon text. The result views one of the two arguments, so those
// strings must outlive it.
static std::string_view flag_name(const std::string &name, const std::string &icon) {
    return name.empty() ? icon : name;
}

// Null when the project has no flag with that id. The copy text then falls back to the bare
// number.
static const Kiv_Build_Flag *project_flag(const Kiv_Project *project, u8 id) {
    for (const Kiv_Build_Flag &f : project->data.build_flags)
        if (f.id == id) return &f;
    return nullptr;
}

static std::string joined(const Array<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

// The single facts return directly. The three list kinds collect parts and leave through the join
// at the end, so an empty list yields an empty string.
std::string kiv_changelist_copy_text(Kiv_Client *client, const Kiv_Changelist &cl, Kiv_Cl_Copy what) {
    Kiv_Project *project = kiv_client_get_project(client);
    Array<std::string> parts;
    switch (what) {
        case Kiv_Cl_Copy::ID: return sprint("%", cl.id);
        case Kiv_Cl_Copy::COMMENT: return cl.committed_revision.comment;
        case Kiv_Cl_Copy::USER: {
            Kiv_User *u = kiv_user_db_get_by_id(&client->user_db, cl.owner);
            return u ? u->data.username : std::string();
        }
        case Kiv_Cl_Copy::DATE: return std::string(kiv_time_tprint(cl.commit_time, Kiv_Time_Zone::LOCAL, true, false));
        case Kiv_Cl_Copy::TAGS:
            if (project)
                for (std::string_view t : kiv_project_get_cl_tags(project, cl.id)) parts.push_back(std::string(t));
            break;
        case Kiv_Cl_Copy::CONTENT_FLAGS:
            // A mask of 5 has bits 0 and 2 set and so selects flags 1 and 3. They are listed in
            // the order of the workspace's flag table, not in bit order.
            for (const Kiv_Content_Flag &f : client->workspace->ws_file_db.content_flags) {
                // The mask has one bit per flag id 1 to 16.
                if (f.id >= 1 && f.id <= 16 && (cl.content_flag_mask & (1u << (f.id - 1))))
                    parts.push_back(std::string(flag_name(f.name, f.icon)));
            }
            break;
        case Kiv_Cl_Copy::BUILD_FLAGS:
            // Lists which build flags are recorded, without their states.
            for (const Kiv_Build_Flag_Entry &e : cl.committed_revision.build_flags) {
                const Kiv_Build_Flag *f = project ? project_flag(project, e.id) : nullptr;
                parts.push_back(f ? std::string(flag_name(f->name, f->icon)) : sprint("%", e.id));
            }
            break;
    }
    return joined(parts);
}

static void switch_submenu(Kiv_Client *client, Kiv_Project *project, Kiv_Branch *target, const Kiv_Changelist &cl,
                           bool starts_here) {
    std::string label = sprint("Switch To % ", target->data.name);
    f32 s = gui_scale, k = 4 * s;
    // Draw lists work in screen coordinates, so the window position is added to the cursor. This
    // has to happen before the menu entry is submitted, since that moves the cursor.
    ImVec2 w = ImGui::GetWindowPos(), c = ImGui::GetCursorPos();
    // At scale 1, k is 4, so the marker's centre lies 6 pixels left of the label's measured end.
    // The integer cast drops the half pixel: a line height of 17 gives 8.
    ImVec2 p(w.x + c.x + ImGui::CalcTextSize(label.c_str()).x - 1.5f * k,
             w.y + c.y + (f32)(s64)(gui_text_line_height / 2));
    ImDrawList *draw = ImGui::GetWindowDrawList();
    if (starts_here)
        draw->AddTriangleFilled({p.x - k, p.y + k}, {p.x + k, p.y + k}, {p.x, p.y - k}, target->data.color);
    else
        draw->AddCircleFilled(p, k, target->data.color);
    ImGui::PushID(target);
    if (kiv_gui_begin_menu(label.c_str())) {
        Kiv_Workspace *ws = client->workspace;
        u32 pid = project->data.id, bid = target->data.id;
        // The common root is searched from the changelist the workspace is on now, not from the
        // one the menu was opened for.
        u32 root = kiv_project_find_closest_cl_id(project, ws->current_cl_id, bid);
        // The first three revert local changes; each version they discard
        // is kept below .kiv/reverted/, and the log says where.
        std::string at = sprint("Changelist %", kiv_cl_id_tprint(cl.id));
        std::string common = sprint("Changelist % (Common Root)", kiv_cl_id_tprint(root));
        std::string keep = sprint("Changelist % (Common Root, Keep Local Changes)", kiv_cl_id_tprint(root));
        // The get is queued only after the switch reports success, so a failed switch does not
        // fetch another branch's files. Changelist 0 stands for the latest.
        if (kiv_gui_menu_item("Latest") && kiv_workspace_switch_branch(&client->ws, pid, bid, true))
            kiv_client_queue_get(client, pid, bid, 0u);
        if (kiv_gui_menu_item(at.c_str()) && kiv_workspace_switch_branch(&client->ws, pid, bid, true))
            kiv_client_queue_get(client, pid, bid, cl.id);
        // The two common root items queue no get afterwards, so the switch's result is not needed.
        if (kiv_gui_menu_item(common.c_str())) (void)kiv_workspace_switch_branch(&client->ws, pid, bid, true);
        if (kiv_gui_menu_item(keep.c_str())) (void)kiv_workspace_switch_branch(&client->ws, pid, bid, false);
        ImGui::EndMenu();
    }
    ImGui::PopID();
}

void kiv_gui_changelist_context_menu_render(Kiv_Client *client) {
    // When BeginPopup returns false the popup is closed, and ImGui then forbids calling EndPopup.
    if (!ImGui::BeginPopup("ui-changelist-context-menu")) return;
    gui_text_capture_start();
    Kiv_Workspace *ws = client->workspace;
    Kiv_Project *project = kiv_client_get_project(client);
    u32 hovered = ws->ui ? ws->ui->hovered_cl_id : 0;
    Kiv_Changelist *cl = hovered && project ? kiv_project_get_cl(project, hovered) : nullptr;
    // Nothing hovered, no project or an unknown id ends the popup empty. This exit must undo both
    // the text capture and the popup, like the normal one.
    if (!cl) {
        gui_text_capture_stop();
        ImGui::EndPopup();
        return;
    }
    // The link may be unset. The span then stays empty and only the changelist's own branch can be
    // offered for switching.
    std::span<const u32> lanes;
    if (gui_view_links.history_lane_branch_ids) lanes = gui_view_links.history_lane_branch_ids(client);
    const Kiv_Cl_Menu_State m = kiv_changelist_context_menu_state(client, *cl, lanes);
    const u32 id = cl->id;
    std::string id_text(kiv_cl_id_tprint(id));

    if (kiv_gui_menu_item("Open in New Window") && gui_view_links.open_changelist_window)
        gui_view_links.open_changelist_window(client, id, 0);
    // Covers everything down to the matching EndDisabled after the switch entries. Opening in a
    // new window comes before it and Copy after it, so both stay usable offline.
    ImGui::BeginDisabled(m.offline);
    // The get names the workspace's branch, not the changelist's, which matters when the item is
    // shown for the root on a parent branch.
    if (m.show_get && kiv_gui_menu_item("Get Changelist"))
        kiv_client_queue_get(client, ws->project_id, ws->branch_id, id);
    if (kiv_gui_menu_item("Download Changes")) kiv_client_queue_get(client, ws->project_id, ws->branch_id, id, false);
    kiv_gui_item_tooltip("Downloads the changelist changes to the workspace,\ndoes not switch the current changelist");
    ImGui::Separator();
    if (m.show_merge && kiv_gui_begin_menu("Merge")) {
        std::string all = sprint("All Up To %", id_text);
        std::string pick = sprint("Cherry Pick Only %", id_text);
        if (kiv_gui_menu_item(all.c_str())) kiv_client_merge(client, id, false);
        if (kiv_gui_menu_item(pick.c_str())) kiv_client_merge(client, id, true);
        ImGui::EndMenu();
    }
    if (kiv_gui_menu_item("Branch...")) kiv_gui_branch_window_open(client, project->data.id, ws->branch_id, id);
    if (kiv_gui_menu_item("Add Tag...") && gui_view_links.open_add_tag_popup)
        gui_view_links.open_add_tag_popup(project->data.id, id);
    if (kiv_gui_begin_menu("Remove Tag", m.remove_tag_enabled)) {
        // The names are copied into strings because the menu needs terminated text, which a
        // string_view does not promise.
        Array<std::string> tags;
        for (std::string_view t : kiv_project_get_cl_tags(project, id)) tags.push_back(std::string(t));
        for (size_t i = 0; i < tags.size(); i++) {
            ImGui::PushID((int)i);
            if (kiv_gui_menu_item(tags[i].c_str()))
                kiv_client_queue_tag_remove(client, tprint("%", project->data.id), tags[i]);
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    if (m.show_flags) {
        if (kiv_gui_begin_menu("Stable Flag")) {
            // The stable state is kept in the project's entry, not in the changelist. Without an
            // entry, Unknown gets the tick.
            const Kiv_Changelist_Entry *entry = entry_of(project, id);
            Kiv_Stable_State current = entry ? entry->stable_state : Kiv_Stable_State::UNKNOWN;
            const Kiv_Stable_State states[] = {Kiv_Stable_State::UNKNOWN, Kiv_Stable_State::UNSTABLE,
                                               Kiv_Stable_State::STABLE};
            for (Kiv_Stable_State st : states) {
                std::string label = state_label(enum_name(st));
                if (kiv_gui_menu_item(label.c_str(), nullptr, st == current))
                    kiv_client_request_set_cl_stable_state(client, project, id, st);
            }
            ImGui::EndMenu();
        }
        if (kiv_gui_begin_menu("Build Flags", m.build_flags_enabled)) {
            ImGui::Separator();
            for (const Kiv_Build_Flag &flag : project->data.build_flags) {
                // A flag with no record on this changelist counts as NONE, so that state is
                // ticked.
                Kiv_Build_Flag_State current = Kiv_Build_Flag_State::NONE;
                for (const Kiv_Build_Flag_Entry &e : cl->committed_revision.build_flags)
                    if (e.id == flag.id) current = e.state;
                std::string label =
                    sprint("% %", kiv_get_icon_string(flag.icon, flag.icon), flag_name(flag.name, flag.icon));
                // The flag's address is the id, so two flags with the same label still open
                // separate submenus.
                ImGui::PushID(&flag);
                if (kiv_gui_begin_menu(label.c_str())) {
                    const Kiv_Build_Flag_State states[] = {Kiv_Build_Flag_State::NONE, Kiv_Build_Flag_State::RUNNING,
                                                           Kiv_Build_Flag_State::OK, Kiv_Build_Flag_State::FAIL};
                    for (Kiv_Build_Flag_State st : states) {
                        std::string item = state_label(enum_name(st));
                        if (kiv_gui_menu_item(item.c_str(), nullptr, st == current))
                            kiv_client_queue_set_build_flag(client, project->data.name, tprint("%", id),
                                                            flag_name(flag.name, flag.icon), st, "", false);
                    }
                    ImGui::EndMenu();
                }
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        // Must directly follow the Build Flags entry, because the hover test refers to the item
        // drawn last.
        if (!m.build_flags_enabled && gui_item_hovered_for_tooltip())
            gui_set_tooltip(
                "% project doesn't have any build flags set up, go to Server -> Projects / Branches to set them up.",
                project->data.name);
    }
    ImGui::Separator();
    // No range check is needed: the state function lists only ids that branch_at found.
    for (const Kiv_Cl_Menu_Switch &sw : m.switches)
        switch_submenu(client, project, &project->branch_db.branches[sw.branch_id - 1], *cl, sw.starts_here);
    ImGui::EndDisabled();
    // Without switch entries the separator above is enough, and a second one would sit right
    // beneath it.
    if (!m.switches.empty()) ImGui::Separator();
    if (kiv_gui_begin_menu("Copy")) {
        // Tags reuses the remove flag, since both need the changelist to carry at least one tag.
        struct Item {
            const char *label;
            Kiv_Cl_Copy what;
            bool enabled;
        } items[] = {
            {"Id", Kiv_Cl_Copy::ID, true},
            {"Comment", Kiv_Cl_Copy::COMMENT, true},
            {"User", Kiv_Cl_Copy::USER, true},
            {"Date", Kiv_Cl_Copy::DATE, true},
            {"Tags", Kiv_Cl_Copy::TAGS, m.remove_tag_enabled},
            {"Content Flags", Kiv_Cl_Copy::CONTENT_FLAGS, cl->content_flag_mask != 0},
            {"Build Flags", Kiv_Cl_Copy::BUILD_FLAGS, !cl->committed_revision.build_flags.empty()},
        };
        for (const Item &item : items) {
            if (kiv_gui_menu_item(item.label, nullptr, false, item.enabled))
                ImGui::SetClipboardText(kiv_changelist_copy_text(client, *cl, item.what).c_str());
        }
        ImGui::EndMenu();
    }
    gui_text_capture_stop();
    ImGui::EndPopup();
}
