/*
 * Draws the window that starts an integrity check of one project and shows the results held in the
 * client's copy of it. Each frame the client's request queue and connection are condensed into a
 * view, the list of pending checks is walked against that view, and the outcome decides whether
 * Run may be pressed. Pressing Run clears the old results, queues a request and records it as
 * pending, which is what keeps the button closed on the following frames. The chosen project and
 * the pending list are globals, so they outlast the window being closed.
 */
#include "gui/admin/Kiv_Gui_Server_Integrity_Check_Panel.h"

#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Project_Combo.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "protocol/Kiv_Connection.h"
#include "repo/Kiv_Ids.h"

u32 integrity_check_project_id = 1;
Array<Kiv_Pending_Integrity_Check> pending_integrity_checks;

bool kiv_gui_integrity_pending_walk(Array<Kiv_Pending_Integrity_Check> *pending, u32 project_id,
                                    const Kiv_Gui_Integrity_Queue_View &view) {
    bool busy = false;
    // The index moves on only when an entry is kept: a dropped entry is overwritten by the last
    // one, which then has to be looked at in the same slot. With {A, B, C} and A over, C moves to
    // slot 0, the size becomes 2 and the next pass tests C. The order of the list is therefore not
    // kept.
    for (size_t i = 0; i < pending->size();) {
        const Kiv_Pending_Integrity_Check &p = (*pending)[i];
        // Noted before the entry may be dropped, so the project opens for a new check on the frame
        // after its last entry went.
        if (p.project_id == project_id) busy = true;
        bool queued = std::find(view.queued_request_ids.begin(), view.queued_request_ids.end(), p.request_id) !=
                      view.queued_request_ids.end();
        // Matched by project and not by request id, so two pending checks of one project both stay
        // until the connection awaits none for it.
        bool awaited = std::find(view.awaited_check_projects.begin(), view.awaited_check_projects.end(),
                                 p.project_id) != view.awaited_check_projects.end();
        if (queued || awaited) {
            i++;
            continue;
        }
        (*pending)[i] = pending->back();
        // The reference p must not be read from here on: its slot now holds another entry or is
        // gone.
        pending->pop_back();
    }
    return busy;
}

Kiv_Gui_Integrity_Queue_View kiv_gui_integrity_queue_view(Kiv_Client *client) {
    Kiv_Gui_Integrity_Queue_View view;
    for (const Kiv_Queued_Request &q : client->request_queue.requests) view.queued_request_ids.push_back(q.id);
    for (const Kiv_Queued_Request &q : client->request_queue.requests_waiting_add)
        view.queued_request_ids.push_back(q.id);
    // Without a connection nothing can be awaited, and only the queued ids keep a check pending.
    if (const Kiv_Connection *c = client->connection) {
        const Queue<Kiv_Command_Request> &q = c->requests;
        s64 size = (s64)q.entries.size();
        for (s64 i = 0; i < q.count; i++) {
            // The queue is a ring, so positions wrap at the end of its storage: with 8 slots,
            // first 6 and count 4, the slots read are 6, 7, 0 and 1. An empty queue never reaches
            // the modulo, even when its storage has size 0.
            const Kiv_Command_Request &r = q.entries[(size_t)((q.first + i) % size)];
            if (r.type == Kiv_Command_Type::CHECK_INTEGRITY)
                view.awaited_check_projects.push_back(r.data.check_integrity.project_id);
        }
    }
    return view;
}

// Needs project->integrity to be set and cl_id to lie between 1 and the number of cells, since ids
// count from 1 and cells from 0. A result of 2 is a failure, with or without an asset to name.
std::string_view kiv_gui_integrity_row_note_tprint(Kiv_Project *project, u32 cl_id) {
    const Kiv_Cl_Integrity_Cell &cell = project->integrity->cls_integrity[cl_id - 1];
    if (cell.integrity == 2) {
        if (cell.asset_id_with_error)
            return tprint("Failed integrity check on %", kiv_asset_id_tprint(cell.asset_id_with_error));
        return "Failed integrity check before starting (i.e. couldn't find / open changelist / changelist revision / "
               "manifest)";
    }
    // The size is tested first because there may be more cells than changelist entries; such a row
    // gets no note.
    if (cell.integrity == 0 && cl_id <= project->cl_db.cl_entries.size() &&
        project->cl_db.cl_entries[cl_id - 1].commit_id == 0)
        return "(not committed)";
    return {};
}

std::string_view kiv_gui_integrity_summary_tprint(const Kiv_Project *project) {
    if (!project->integrity) return "Integrity Check Result: N/A";
    return tprint("Integrity Check Result: %/% Passed", project->integrity->num_passed,
                  project->integrity->num_checked);
}

void kiv_gui_server_integrity_check_panel(Kiv_Client *client) {
    // The window never starts below 800 by 600: a scale of 0.75 counts as 1 here, while 1.5 gives
    // 1200 by 900.
    f32 s = gui_scale > 1 ? gui_scale : 1;
    gui_next_window_inside("Server Integrity Check", ImVec2(800 * s, 600 * s));
    bool open = true;
    if (ImGui::Begin("Server Integrity Check", &open, ImGuiWindowFlags_NoCollapse)) {
        gui_text_capture_start();
        f32 avail = ImGui::GetContentRegionAvail().x;
        bool connected = kiv_gui_admin_connected(client);
        Kiv_User *user = kiv_gui_admin_user(client, true);
        // Walked before the button is drawn, so finished checks are cleared on each visible frame
        // and not only when Run is pressed.
        bool busy = kiv_gui_integrity_pending_walk(&pending_integrity_checks, integrity_check_project_id,
                                                   kiv_gui_integrity_queue_view(client));
        bool is_admin = kiv_gui_admin_is_admin(connected, user);
        ImGui::TextWrapped(
            "Integrity check will open a project's committed changelists and check deserialize all "
            "files in their manifest to make sure that the data is correct.");
        ImGui::NewLine();
        ImGui::TextWrapped(
            "If a changelist failed to pass the integrity check, that project is most likely "
            "corrupted, and you should check server logs and most likely revert to a backup of the "
            "server.");
        ImGui::NewLine();
        Kiv_Project *project = kiv_gui_project_combo(client, integrity_check_project_id, false).project;
        if (project) {
            integrity_check_project_id = project->data.id;
            std::string_view summary = kiv_gui_integrity_summary_tprint(project);
            ImGui::TextUnformatted(summary.data(), summary.data() + summary.size());
            ImGui::SameLine(avail - 120 * gui_scale);
            bool enabled = is_admin && !busy;
            ImGui::BeginDisabled(!enabled);
            bool run = ImGui::Button("Run", ImVec2(120 * gui_scale, 0));
            gui_admin_mark("integrity/run");
            if (run) {
                if (Kiv_Project_Integrity *in = project->integrity) {
                    // The cells are blanked but not removed, so the rows stay in place without a
                    // status and the summary reads 0/0 until new results come in.
                    for (Kiv_Cl_Integrity_Cell &cell : in->cls_integrity) cell = {};
                    in->num_checked = 0;
                    in->num_passed = 0;
                }
                // By id: a project named like a number would be read as that id.
                u64 id = kiv_client_queue_check_integrity(client, tprint("%", project->data.id), 1,
                                                          (s64)project->cl_db.cl_entries.size());
                // Recording the request makes the next frame's walk report the project as busy.
                pending_integrity_checks.push_back({project->data.id, id});
            }
            ImGui::EndDisabled();
            // The first matching reason wins: a pending check is named even when the connection is
            // lost as well.
            kiv_gui_admin_tooltip(enabled ? "Keep in mind that this may take quite some time depending on the size of "
                                            "your project since all committed data needs to be read and parsed!"
                                  : busy  ? "Integrity check already running or queued to run."
                                  : connected ? "Only an Admin can run the integrity check."
                                              : "You need to be connected to the server to run an integrity check.");
            if (project->integrity) {
                if (ImGui::BeginChild("##list-cl-integrity", ImVec2(0, 0), false,
                                      ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
                    s64 count = (s64)project->integrity->cls_integrity.size();
                    f32 h = gui_text_line_height + gui_item_spacing.y;
                    // Only the rows in sight are drawn, with blank space standing in for the
                    // others so that the scrollbar fits the full list. With rows 20 high, a scroll
                    // of 400 and a view of 300, first is 20 and last is 20 + 15 + 1 = 36, or the
                    // final row if that comes earlier. With no cells last is -1 and nothing is
                    // drawn.
                    s64 first = (s64)(ImGui::GetScrollY() / h);
                    s64 last = std::min<s64>(first + (s64)(ImGui::GetContentRegionAvail().y / h) + 1, count - 1);
                    if (first > 0) ImGui::Dummy(ImVec2(0, first * h));
                    static const char *texts[] = {"      ", "  OK  ", "FAILED"};
                    for (s64 k = first; k <= last; k++) {
                        u8 result = project->integrity->cls_integrity[(size_t)k].integrity;
                        ImGui::TextUnformatted("[");
                        ImGui::SameLine(0, 0);
                        // A result outside the three texts is shown as blank instead of reading
                        // past the array.
                        ImGui::TextColored(result == 2 ? ImVec4(1, 0.2f, 0.2f, 0.8f) : ImVec4(0.2f, 1, 0.2f, 0.8f),
                                           "%s", texts[result < 3 ? result : 0]);
                        ImGui::SameLine(0, 0);
                        ImGui::TextUnformatted(sprint("] %", kiv_shelf_id_tprint((u32)k + 1, 0)).c_str());
                        std::string_view note = kiv_gui_integrity_row_note_tprint(project, (u32)k + 1);
                        if (!note.empty()) {
                            ImGui::SameLine();
                            ImGui::TextUnformatted(note.data(), note.data() + note.size());
                        }
                    }
                    if (last < count - 1) ImGui::Dummy(ImVec2(0, (count - 1 - last) * h));
                }
                // ImGui wants EndChild whatever BeginChild returned, so it stands outside the
                // condition; the same holds for End below.
                ImGui::EndChild();
            }
        }
        gui_text_capture_stop();
    }
    ImGui::End();
    if (!open && app->gui) app->gui->panels.server_integrity_check_open = false;
}
