/*
 * Applies two kinds of reported change, a changelist's stable state and a revision's build flag,
 * to the client's in-memory project records and logs the outcome. The stable state path updates
 * the entry, lets the branch follow, then saves. The build flag path resolves its target first and
 * changes the revision in memory only.
 */
#include "client/Kiv_Build_Flag_Appliers.h"

#include "protocol/Kiv_Build_Flag_Target.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "util/Kiv_Log.h"

// Id 0 skips the lookup; an id 7 with no record gives "[unknown user (7)]".
static std::string_view username_tprint(const Kiv_User_Lookup &users, u32 user_id) {
    if (const Kiv_User_Data *user = user_id != 0 ? kiv_user_lookup(users, user_id) : nullptr) return user->username;
    return tprint("[unknown user (%)]", user_id);
}

bool kiv_project_apply_cl_stable_state(Kiv_Project *project, Kiv_Branch *branch, Kiv_Changelist_Entry *entry,
                                       Kiv_Stable_State state, u32 user_id, u32 own_user_id,
                                       const Kiv_User_Lookup &users) {
    // A repeated report ends here as a success, with no log line and no save.
    if (entry->stable_state == state) return true;
    // Kept before the overwrite: the branch step and the log line both need the former state.
    const Kiv_Stable_State old_state = entry->stable_state;
    entry->stable_state = state;
    bool saved = kiv_branch_follow_stable_state(project, branch, *entry, old_state);

    // Read after the branch step, which may have moved the head.
    const u32 head = branch->info.stable_head_cl_id;
    std::string_view head_text = head == 0              ? std::string_view("no stable head changelist")
                                 : head == entry->cl_id ? std::string_view("current stable head changelist")
                                                        : tprint("stable head changelist %", kiv_cl_id_tprint(head));
    std::string_view cl_text = kiv_cl_id_tprint(entry->cl_id);
    // With own id 7, a change by 0 or 7 is logged without a name, one by 9 with it.
    if (user_id != 0 && user_id != own_user_id)
        log_info("%:% changelist % stability changed from % to % by % (%)", project->data.name, branch->data.name,
                 cl_text, kiv_stable_state_word(old_state), kiv_stable_state_word(state),
                 username_tprint(users, user_id), head_text);
    else
        log_info("%:% changelist % stability changed from % to % (%)", project->data.name, branch->data.name, cl_text,
                 kiv_stable_state_word(old_state), kiv_stable_state_word(state), head_text);
    // cl.db is saved even when the branch step failed; either failure makes the result false.
    saved &= kiv_project_save_cl_db(project);
    return saved;
}

void kiv_project_db_apply_build_flag(Kiv_Project_Db *db, Kiv_Build_Flag_Change_Request *request) {
    const u32 project_id = request->project_id;
    const Kiv_Shelf_Id shelf_id = request->shelf_id;
    Kiv_Build_Flag_Entry *flag = &request->build_flag;
    const bool ignore_flag_data = request->ignore_flag_data;
    Kiv_Build_Flag_Target t;
    // A change whose target is not found is dropped, leaving the records as they were.
    if (kiv_build_flag_target_find(db, 0, project_id, shelf_id, flag->id, true, &t) != Kiv_Command_Error::NONE) return;
    std::string_view flag_name = kiv_build_flag_display_name(*t.definition);
    std::string_view shelf = kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision);
    if (kiv_cl_revision_set_build_flag(t.revision, flag, ignore_flag_data)) {
        // Follows the revision's change, and only for a committed one.
        if (t.is_committed_revision) kiv_cl_sync_committed_build_flags(t.cl);
        log_info("Changed build flag % for %:%", flag_name, t.project->data.name, shelf);
    } else {
        log_info("Ignoring change to build flag % for %:%, no logically difference", flag_name, t.project->data.name,
                 shelf);
    }
}
