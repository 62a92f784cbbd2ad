#include "protocol/Kiv_Build_Flag_Target.h"

#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Revision.h"
#include "util/Kiv_Log.h"

Kiv_Command_Error kiv_build_flag_target_find(Kiv_Project_Db *db, u64 connection_id, u32 project_id,
                                             Kiv_Shelf_Id shelf_id, u8 flag_id, bool on_client,
                                             Kiv_Build_Flag_Target *t) {
    std::string_view shelf = kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision);
    t->project = kiv_project_db_get_by_id(db, project_id);
    if (!t->project) {
        kiv_log_conn(connection_id, Kiv_Log_Level::ERROR,
                     "Failed to change build flag for %, project id % does not exist", shelf, project_id);
        return Kiv_Command_Error::PROJECT_UNKNOWN_ID;
    }
    std::string_view project_name = t->project->data.name;
    if (flag_id < 1 || flag_id > KIV_MAX_BUILD_FLAG_ID) {
        kiv_log_conn(connection_id, Kiv_Log_Level::ERROR, "Failed to change build flag for %:%, % is an invalid id",
                     project_name, shelf, flag_id);
        return Kiv_Command_Error::BUILD_FLAG_INVALID_ID;
    }
    for (const Kiv_Build_Flag &def : t->project->data.build_flags)
        if (def.id == flag_id) {
            t->definition = &def;
            break;
        }
    if (!t->definition) {
        kiv_log_conn(connection_id, Kiv_Log_Level::ERROR,
                     "Failed to change build flag for %1:%2, project %1 does not have a build flag with id %3",
                     project_name, shelf, flag_id);
        return Kiv_Command_Error::BUILD_FLAG_UNKNOWN_ID;
    }
    std::string_view flag_name = kiv_build_flag_display_name(*t->definition);
    t->cl = kiv_project_get_cl(t->project, shelf_id.cl_id);
    t->entry = kiv_project_get_cl_entry(t->project, shelf_id.cl_id);
    if (!t->cl || !t->entry) {
        if (on_client)
            kiv_log_conn(connection_id, Kiv_Log_Level::ERROR,
                         "Failed to change build flag %1 for %2:%3, project %2 does not have a changelist with that id",
                         flag_name, project_name, shelf);
        else
            kiv_log_conn(connection_id, Kiv_Log_Level::ERROR,
                         "Failed to change build flag % for %:%, project % does not have a changelist with that id",
                         flag_name, project_name, shelf, project_name);
        return Kiv_Command_Error::CHANGELIST_UNKNOWN_ID;
    }
    const bool committed = t->cl->state == Kiv_Changelist_State::COMMITTED;
    // The committed revision is one stored revision: named by its number or
    // by 0, it is the record inside the changelist, so the cl file and the
    // revision file never disagree about its flags.
    if (committed && (shelf_id.cl_revision == 0 || shelf_id.cl_revision == t->cl->committed_revision.revision)) {
        t->revision = &t->cl->committed_revision;
        t->is_committed_revision = true;
    } else if (shelf_id.cl_revision != 0) {
        t->revision = kiv_project_get_cl_revision(t->project, t->cl, shelf_id.cl_revision);
        if (!t->revision) {
            kiv_log_conn(connection_id, Kiv_Log_Level::ERROR,
                         "Failed to change build flag % for %:%, unknown changelist revision", flag_name, project_name,
                         shelf);
            return Kiv_Command_Error::CHANGELIST_UNKNOWN_REVISION;
        }
    } else {
        kiv_log_conn(connection_id, Kiv_Log_Level::ERROR,
                     "Failed to change build flag % for %:%, the changelist is not committed. If you want to set on a "
                     "shelf, you need "
                     "to pass that shelf's revision",
                     flag_name, project_name, shelf);
        return Kiv_Command_Error::CHANGELIST_NOT_COMMITTED;
    }
    return Kiv_Command_Error::NONE;
}
