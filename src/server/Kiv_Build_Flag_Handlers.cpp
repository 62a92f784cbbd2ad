/*
 * Carries out two requests that change how a changelist is rated: setting a build flag on a
 * revision, and setting the stable state of a committed changelist directly. Both check the role
 * first, then find their target, change it in memory, let the branch's stable head follow, and
 * save the files concerned. After that they report the changed entry through Kiv_Repo_Events, and
 * only when every save succeeded do they go on to the hooks. A request that would change nothing
 * returns NONE early, without saving or reporting.
 */
#include "server/Kiv_Build_Flag_Handlers.h"

#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Project_Db.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_Log.h"

namespace {

// Compares the numeric values of the roles, so the order of Kiv_User_Role matters: GUEST itself
// and whatever lies below it are refused.
bool may_change_flags(Kiv_User_Role role) { return (s8)role > (s8)Kiv_User_Role::GUEST; }

// Wording for the log line; a head of 0 means that the branch has no stable changelist.
std::string_view head_text_tprint(u32 head) {
    if (head == 0) return "no stable changelist";
    return tprint("latest stable changelist is %", kiv_cl_id_tprint(head));
}

}  // namespace

Kiv_Command_Error kiv_project_db_set_build_flag(Kiv_Project_Db *db, const Kiv_Requester &requester,
                                                Kiv_Build_Flag_Change_Request *request, const Kiv_Repo_Events &events) {
    const u64 conn = requester.connection_id;
    const u32 project_id = request->project_id;
    const Kiv_Shelf_Id shelf_id = request->shelf_id;
    Kiv_Build_Flag_Entry *flag = &request->build_flag;
    const bool ignore_flag_data = request->ignore_flag_data;
    std::string_view shelf = kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision);
    // Comes before any lookup, so a refused user gets the same error whether or not the project or
    // changelist exists.
    if (!may_change_flags(requester.role)) {
        kiv_log_conn(conn, Kiv_Log_Level::ERROR,
                     "Refused to change build flag % for % of project id %: role % cannot change build flags", flag->id,
                     shelf, project_id, requester.role);
        return Kiv_Command_Error::NO_PERMISSION;
    }
    Kiv_Build_Flag_Target t;
    // Fills t with the project, changelist, entry, revision and flag definition that the rest of
    // the handler works on. Its error goes back to the caller unchanged, and t is used only after
    // NONE.
    Kiv_Command_Error error = kiv_build_flag_target_find(db, conn, project_id, shelf_id, flag->id, false, &t);
    if (error != Kiv_Command_Error::NONE) return error;
    Kiv_Project *project = t.project;
    std::string_view flag_name = kiv_build_flag_display_name(*t.definition);
    // Id and state are copied now because the hook trigger needs them at the end, after the
    // request's entry has been handed over for storing.
    const u8 flag_id = flag->id;
    const Kiv_Build_Flag_State flag_state = flag->state;

    // False means that the revision already held an equal flag. Nothing has changed then, so edit
    // time, files, clients and hooks are all left alone.
    if (!kiv_cl_revision_set_build_flag(t.revision, flag, ignore_flag_data)) {
        kiv_log_conn(conn, Kiv_Log_Level::INFO, "Ignoring change to build flag % for %:%, no logically difference",
                     flag_name, project->data.name, shelf);
        return Kiv_Command_Error::NONE;
    }
    bool saved = true;
    const bool committed = t.cl->state == Kiv_Changelist_State::COMMITTED;
    // Has to come before the changelist is saved below, so that its file is written with the new
    // flags.
    if (t.is_committed_revision) kiv_cl_sync_committed_build_flags(t.cl);
    if (committed) {
        // Changes made without a user (id 0) or by the bot leave the last editor as it was.
        if (requester.user_id != 0 && requester.user_id != KIV_BOT_USER_ID) t.cl->edit_user_id = requester.user_id;
        // &= does not short-circuit, so every save is attempted even after an earlier one failed,
        // and a single failure is enough to leave saved false.
        saved &= kiv_project_save_cl(project, *t.cl);
    }

    // The old state is an input to the derivation, and kiv_branch_follow_stable_state needs it as
    // well once the entry holds the new one.
    const Kiv_Stable_State old_state = t.entry->stable_state;
    t.entry->stable_state = kiv_derive_stable_state(project->data.build_flags, t.revision->build_flags, old_state);
    const bool became_stable = old_state != t.entry->stable_state;
    // The server's own stable head follows, as every client's copy does.
    if (became_stable)
        if (Kiv_Branch *branch = kiv_project_get_branch_by_id(project, t.entry->branch_id))
            saved &= kiv_branch_follow_stable_state(project, branch, *t.entry, old_state);

    // Set before cl.db is saved and before cl_changed fires, so that the file and the listeners
    // get the same time.
    t.entry->edit_time = current_time();
    saved &= kiv_project_save_cl_db(project);
    saved &= kiv_project_save_cl_revision(project, *t.cl, *t.revision);
    kiv_log_conn(conn, Kiv_Log_Level::INFO, "Changed build flag % for %:%", flag_name, project->data.name, shelf);

    if (events.cl_changed) events.cl_changed(events.data, project, *t.entry, requester);
    // A hook must not act on a change that a restart could take back.
    if (!saved) return Kiv_Command_Error::DISK_SAVE_FAIL;
    // trigger_hooks may be empty, in which case the change is complete at this point.
    if (events.trigger_hooks) {
        Kiv_Hook_Trigger trigger;
        trigger.type = Kiv_Hook_Type::BUILD_FLAG;
        trigger.project_id = project_id;
        trigger.branch_id = t.entry->branch_id;
        trigger.cl_id = shelf_id.cl_id;
        // For example, revision 3 of a shelf is reported as 3, while the committed revision is
        // reported as 0 whatever its number.
        trigger.cl_revision = t.is_committed_revision ? 0 : t.revision->revision;
        trigger.user_id = requester.user_id;
        trigger.flag_id = flag_id;
        trigger.flag_state = flag_state;
        events.trigger_hooks(events.data, trigger);
        if (became_stable) {
            trigger.type = Kiv_Hook_Type::STABLE;
            // set_manually shares its storage with flag_id, so writing it overwrites the flag id.
            // The trigger can be reused like this only after the BUILD_FLAG event has been sent.
            trigger.set_manually = false;
            trigger.flag_state = Kiv_Build_Flag_State::NONE;
            events.trigger_hooks(events.data, trigger);
        }
    }
    return Kiv_Command_Error::NONE;
}

// Sets the state a user chose, without consulting the build flags. The steps run from cheap
// refusals to the change itself, so each error return before the change leaves the project as it
// was.
Kiv_Command_Error kiv_project_db_set_cl_stable_state(Kiv_Project_Db *db, const Kiv_Requester &requester,
                                                     const Kiv_Stable_State_Change_Request &request,
                                                     const Kiv_Repo_Events &events,
                                                     Kiv_Stable_State_Change_Response *result) {
    const u64 conn = requester.connection_id;
    const u32 project_id = request.project_id;
    const u32 cl_id = request.cl_id;
    const Kiv_Stable_State state = request.stable_state;
    std::string_view cl_text = kiv_cl_id_tprint(cl_id);
    if (!may_change_flags(requester.role)) {
        kiv_log_conn(
            conn, Kiv_Log_Level::ERROR,
            "Refused to change stable state of changelist % of project id %: role % cannot change stable states",
            cl_text, project_id, requester.role);
        return Kiv_Command_Error::NO_PERMISSION;
    }
    Kiv_Project *project = kiv_project_db_get_by_id(db, project_id);
    if (!project) {
        kiv_log_conn(conn, Kiv_Log_Level::ERROR,
                     "Failed to change stable state of changelist %, there is no project with id %", cl_text,
                     project_id);
        return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    }
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(project, cl_id);
    if (!entry) {
        kiv_log_conn(conn, Kiv_Log_Level::ERROR,
                     "Failed to change stable state of changelist % in project %, the changelist doesn't exist",
                     cl_text, project->data.name);
        return Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
    }
    // A commit_id of 0 marks a changelist that is not committed.
    if (entry->commit_id == 0) {
        kiv_log_conn(conn, Kiv_Log_Level::ERROR,
                     "Failed to change stable state of changelist % in project %, the stable state can only be set in "
                     "committed changelists",
                     cl_text, project->data.name);
        return Kiv_Command_Error::CHANGELIST_NOT_COMMITTED;
    }
    // The response still carries the entry's current time and state, so the caller can treat this
    // like a successful change.
    if (entry->stable_state == state) {
        kiv_log_conn(conn, Kiv_Log_Level::INFO,
                     "Tried to change stable state of changelist % in project % from % to %, ignoring", cl_text,
                     project->data.name, kiv_stable_state_word(state), kiv_stable_state_word(state));
        result->edit_time = entry->edit_time;
        result->stable_state = entry->stable_state;
        return Kiv_Command_Error::NONE;
    }
    const Kiv_Stable_State old_state = entry->stable_state;
    // Assigned before the branch is updated, because kiv_branch_follow_stable_state gets the new
    // state through the entry and the old one as an argument.
    entry->stable_state = state;
    // The branch may be null. The state is then changed and saved all the same, no head moves, and
    // the log line shows an empty branch name.
    Kiv_Branch *branch = kiv_project_get_branch_by_id(project, entry->branch_id);
    bool saved = true;
    if (branch) saved &= kiv_branch_follow_stable_state(project, branch, *entry, old_state);
    // Built after the head has followed, so the log names the head that results from this change.
    std::string_view head = head_text_tprint(branch ? branch->info.stable_head_cl_id : 0);
    saved &= kiv_project_save_cl_db(project);
    kiv_log_conn(conn, Kiv_Log_Level::INFO, "Changed stable state of changelist % in %:% from % to % (%)", cl_text,
                 project->data.name, branch ? std::string_view(branch->data.name) : std::string_view(),
                 kiv_stable_state_word(old_state), kiv_stable_state_word(state), head);

    if (events.cl_changed) events.cl_changed(events.data, project, *entry, requester);
    if (!saved) return Kiv_Command_Error::DISK_SAVE_FAIL;
    // Only a change to STABLE starts hooks here; leaving that state is reported through cl_changed
    // alone.
    if (state == Kiv_Stable_State::STABLE && events.trigger_hooks) {
        Kiv_Hook_Trigger trigger;
        trigger.type = Kiv_Hook_Type::STABLE;
        trigger.project_id = project_id;
        trigger.branch_id = entry->branch_id;
        trigger.cl_id = cl_id;
        trigger.cl_revision = 0;
        trigger.user_id = requester.user_id;
        trigger.set_manually = true;
        events.trigger_hooks(events.data, trigger);
    }
    // Reached only when everything was saved; after DISK_SAVE_FAIL the response stays as the
    // caller passed it.
    result->edit_time = entry->edit_time;
    result->stable_state = entry->stable_state;
    return Kiv_Command_Error::NONE;
}
