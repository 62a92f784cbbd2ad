// The "Hooks" section of the "Server Configuration" window: the global
// switch, the table of hooks with a template row, the per-hook menu (dry
// run, forced trigger, delete) and its own Discard and Save.
#include "client/Kiv_Client.h"
#include "gui/Kiv_Gui_Elements.h"
#include "gui/Kiv_Gui_Shell.h"
#include "gui/admin/Kiv_Gui_Admin_Common.h"
#include "gui/admin/Kiv_Gui_Server_Config_Model.h"
#include "gui/admin/Kiv_Gui_Server_Config_Panel.h"
#include "gui/platform/Kiv_Gui_Compat.h"
#include "protocol/Kiv_Hook_Parser.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"

namespace {

// One text column: the shared buffer is refilled from the field before the
// input is drawn, and the field changes only when the input is left after an edit.
void text_cell(Kiv_Gui_Server_Config_Panel *p, const char *id, const char *hint, std::string *field,
               std::string_view tooltip, bool error, std::string_view mark) {
    // Refilling while the user types loses nothing: ImGui keeps its own copy of an active input's
    // text and writes that to the buffer. This is what lets every cell share one buffer.
    kiv_gui_copy_to_buffer(p->text_buffer, sizeof p->text_buffer, *field);
    if (error) ImGui::PushStyleColor(ImGuiCol_Text, KIV_GUI_ERROR_COLOR);
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint(id, hint, p->text_buffer, sizeof p->text_buffer);
    gui_admin_mark(mark);
    if (error) ImGui::PopStyleColor();
    // The item queries here and below ask about the last item submitted, so no other widget may be
    // drawn between the input and them.
    if (ImGui::IsItemDeactivatedAfterEdit()) *field = p->text_buffer;
    // Not while typing: the help would lie over the cells beside it.
    if (!ImGui::IsItemActive()) kiv_gui_admin_tooltip(tooltip);
}

// Columns 1 to 5 of a hook row or of the template row.
void hook_cells(Kiv_Gui_Server_Config_Panel *p, Kiv_Hook *hook, std::string_view row) {
    // The caller must have started the table row and pushed an ID for it: the widget ids below are
    // the same in every row and would collide otherwise. `row` only goes into the marks, as in
    // "hooks/0/command".
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##hook-type", std::string(kiv_hook_type_name(hook->type)).c_str())) {
        for (Kiv_Hook_Type t : KIV_GUI_HOOK_TYPE_CHOICES)
            if (ImGui::MenuItem(std::string(kiv_hook_type_name(t)).c_str(), nullptr, t == hook->type)) hook->type = t;
        ImGui::EndCombo();
    }
    // Parsed anew on each frame from the stored field, not from the text being typed, so the error
    // colour follows an edit only once the input has been left.
    bool conditions_ok = kiv_hook_conditions_parse(hook->conditions).ok;
    ImGui::TableNextColumn();
    text_cell(p, "##hook-conditions", "Conditions to check in order to trigger", &hook->conditions,
              kiv_gui_hook_conditions_tooltip(hook->conditions), !conditions_ok, tprint("hooks/%/conditions", row));
    ImGui::TableNextColumn();
    text_cell(p, "##hook-command", "Command to run", &hook->command, KIV_GUI_HOOK_COMMAND_HELP, false,
              tprint("hooks/%/command", row));
    ImGui::TableNextColumn();
    text_cell(p, "##hook-command-working-directory", "Working directory", &hook->working_directory,
              KIV_GUI_HOOK_WORKING_DIRECTORY_HELP, false, tprint("hooks/%/working-directory", row));
    ImGui::TableNextColumn();
    ImGui::Checkbox("##hook-enabled", &hook->enabled);
}

// Builds the arguments the hook would get for the head changelist of the current branch and logs
// the resulting line. The hook is taken as it stands in the panel, unsaved edits included.
// `current.branch` and `current.project` are dereferenced unchecked, so the caller must have found
// a branch first.
void dry_run(Kiv_Client *client, const Kiv_Hook &hook, Kiv_Client_Branch current) {
    u32 head = current.branch->info.head_cl_id;
    Kiv_Gui_Hook_Dry_Run run;
    run.project = current.project;
    run.branch = current.branch;
    run.changelist = kiv_project_get_cl(current.project, head);
    if (!run.changelist) {
        log_error("Dry-run: changelist % of the current branch is not known to this client yet",
                  kiv_cl_id_tprint(head));
        return;
    }
    run.user_id = client->connection ? client->connection->user_id : 0;
    // The bot has its own record and is tested before the range check. Other ids are one more than
    // their position: with 2 users, id 2 reads users[1], while id 3, or 0 without a connection,
    // gives a null user.
    run.user = run.user_id == KIV_BOT_USER_ID ? &client->user_db.bot
               : run.user_id == 0 || run.user_id > client->user_db.users.size()
                   ? nullptr
                   : &client->user_db.users[run.user_id - 1];
    run.user_db = &client->user_db;
    log_info("%", kiv_gui_hook_dry_run_line(kiv_gui_hook_dry_run_args(hook, run)));
}

// Draws one menu item per changelist id. The queued request gets the hook's row index and none of
// its edited text, which is why the menu warns about unsaved settings.
void force_trigger_items(Kiv_Client *client, Kiv_Gui_Server_Config_Panel *p, const Kiv_Project *project,
                         const Array<u32> &ids) {
    for (u32 id : ids) {
        if (ImGui::MenuItem(tprint("Cl %", kiv_cl_id_tprint(id)).data()))
            kiv_client_queue_force_trigger_hook(client, project->data.id, id, p->menu_hook_index);
    }
}

// Draws the menu of the row in `menu_hook_index`, where -1 means no row. Delete only raises
// `*remove`; the caller erases the hook once the table is finished. The index is checked against
// the list again because the list may have become shorter while the popup was open, and EndPopup
// is still due on that path since BeginPopup returned true.
void hook_menu(Kiv_Client *client, Kiv_Gui_Server_Config_Panel *p, bool has_changes, bool *remove) {
    if (p->menu_hook_index < 0 || !ImGui::BeginPopup("##hook-context-menu")) return;
    if (p->menu_hook_index >= (s64)p->config.hooks.size()) {
        ImGui::EndPopup();
        return;
    }
    Kiv_Client_Branch current = kiv_client_get_branch(client);
    u32 head = current.branch ? current.branch->info.head_cl_id : 0;
    // A head of 0 means there is no changelist to run the hook on, so both the dry run and the
    // forced trigger are greyed out.
    bool can = current.branch && head != 0;
    if (ImGui::MenuItem("Dry-Run", nullptr, false, can)) {
        dry_run(client, p->config.hooks[(size_t)p->menu_hook_index], current);
        p->menu_hook_index = -1;
    }
    gui_admin_mark("hooks/dry-run");
    kiv_gui_admin_tooltip(KIV_GUI_HOOK_DRY_RUN_HELP);
    // A disabled BeginMenu returns false, so `current.project` is dereferenced only when a branch
    // with a head was found.
    if (ImGui::BeginMenu("Force Trigger On", can)) {
        if (has_changes) ImGui::TextUnformatted("Warning: Settings not saved!");
        Kiv_Gui_Force_Trigger_Cls cls = kiv_gui_force_trigger_cls(*current.project, head);
        force_trigger_items(client, p, current.project, cls.newest);
        if (!cls.older.empty() && ImGui::BeginMenu("Older")) {
            force_trigger_items(client, p, current.project, cls.older);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    kiv_gui_admin_tooltip("Force triggers this hook on the server using a changelist from your current branch.");
    ImGui::Separator();
    if (ImGui::MenuItem("Delete")) {
        *remove = true;
        p->menu_hook_index = -1;
    }
    ImGui::EndPopup();
}

}  // namespace

// Edits in the rows go straight into `p->config`, the panel's working copy. Adding and deleting
// are only noted while the table is drawn and carried out after it, so the list never changes size
// under the loop or under a reference to one of its hooks. Save queues the whole configuration,
// not just the hooks.
void kiv_gui_hooks_editor(Kiv_Client *client, Kiv_Gui_Server_Config_Panel *p, bool has_changes) {
    Kiv_Server_Config &c = p->config;
    ImGui::CollapsingHeader("Hooks", ImGuiTreeNodeFlags_Leaf);
    ImGui::TextUnformatted("Global Enable");
    kiv_gui_admin_tooltip("Global switch to enable / disable all hooks");
    ImGui::SameLine(200 * gui_scale);
    ImGui::Checkbox("##hooks-enabled", &c.hooks_enabled);
    kiv_gui_admin_tooltip("Global switch to enable / disable all hooks");
    ImGui::SameLine();
    f32 button_width = ImGui::CalcTextSize("Open Hooks Docs").x + 50 * gui_scale;
    // Aligns the button to the right edge: with a content edge at 800 and a button 160 wide, the
    // cursor goes to 640.
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - button_width);
    if (ImGui::Button("Open Hooks Docs", ImVec2(button_width, 0))) (void)kiv_open_url(KIV_GUI_HOOKS_DOCS_URL);
    kiv_gui_admin_tooltip(tprint("Open %", KIV_GUI_HOOKS_DOCS_URL));

    // The server keeps its hooks from anyone but an administrator: an empty
    // table would say there are none.
    std::string_view withheld =
        kiv_gui_hooks_notice_tprint(kiv_gui_admin_connected(client), kiv_gui_admin_user(client, true));
    // Returning here also skips Discard and Save. The separator and blank line are the ones that
    // end the full section, so what follows looks the same either way.
    if (!withheld.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        // The end pointer is passed because a string view need not be null-terminated.
        ImGui::TextUnformatted(withheld.data(), withheld.data() + withheld.size());
        ImGui::PopTextWrapPos();
        ImGui::Separator();
        ImGui::NewLine();
        return;
    }

    bool add = false;
    bool remove = false;
    s64 remove_index = -1;
    if (ImGui::BeginTable("##hooks-table", 6, ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings)) {
        ImGui::TableSetupColumn("Hook Type", ImGuiTableColumnFlags_WidthFixed, 120 * gui_scale);
        ImGui::TableSetupColumn("Conditions", ImGuiTableColumnFlags_WidthStretch, 3);
        ImGui::TableSetupColumn("Command", ImGuiTableColumnFlags_WidthStretch, 4);
        ImGui::TableSetupColumn("Working Directory", ImGuiTableColumnFlags_WidthStretch, 1.5f);
        ImGui::TableSetupColumn("Enabled", ImGuiTableColumnFlags_WidthFixed, 70 * gui_scale);
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 70 * gui_scale);
        // Only the header row is dimmed while hooks are globally off; the style is popped before
        // the rows, which stay fully visible and editable.
        if (!c.hooks_enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
        ImGui::TableHeadersRow();
        if (!c.hooks_enabled) ImGui::PopStyleVar();
        bool open_menu = false;
        for (size_t i = 0; i < c.hooks.size(); i++) {
            ImGui::PushID((int)i);
            ImGui::TableNextRow();
            hook_cells(p, &c.hooks[i], tprint("%", i));
            ImGui::TableNextColumn();
            if (ImGui::Button("...", ImVec2(-FLT_MIN, 0))) {
                p->menu_hook_index = (s64)i;
                open_menu = true;
            }
            gui_admin_mark(tprint("hooks/%/menu", i));
            ImGui::PopID();
        }
        // Opened after PopID on purpose. A popup's id includes the current ID stack, so opening it
        // inside the row would give an id that the BeginPopup in hook_menu does not look for.
        if (open_menu) ImGui::OpenPopup("##hook-context-menu");
        // Taken before the menu runs, because choosing Delete sets the field to -1. Deleting row 2
        // leaves `menu_index` at 2, which becomes `remove_index`.
        s64 menu_index = p->menu_hook_index;
        hook_menu(client, p, has_changes, &remove);
        if (remove) remove_index = menu_index;

        // A text ID keeps the template row's widgets apart from those of the numbered rows.
        ImGui::PushID("new-hook");
        ImGui::TableNextRow();
        hook_cells(p, &p->new_hook, "new");
        ImGui::TableNextColumn();
        add = ImGui::Button("Add", ImVec2(-FLT_MIN, 0));
        gui_admin_mark("hooks/add");
        ImGui::PopID();
        ImGui::EndTable();
    }
    if (add) {
        c.hooks.push_back(std::move(p->new_hook));
        // The moved-from hook has unspecified contents, so the template is replaced with a fresh
        // one.
        p->new_hook = kiv_gui_new_hook();
    }
    // Appending first is harmless: it does not shift the earlier positions, so `remove_index`
    // still names the same hook.
    if (remove_index >= 0 && remove_index < (s64)c.hooks.size()) c.hooks.erase(c.hooks.begin() + remove_index);

    // `has_changes` was worked out before this call, so an edit made in the table above enables
    // the buttons on the next frame.
    ImGui::BeginDisabled(!has_changes);
    if (ImGui::Button("Discard##discard-hooks")) kiv_gui_server_config_discard(client, p);
    ImGui::SameLine();
    if (ImGui::Button("Save##Save-hooks")) kiv_client_queue_set_server_config(client, p->config);
    gui_admin_mark("hooks/save");
    ImGui::EndDisabled();
    ImGui::Separator();
    ImGui::NewLine();
}
