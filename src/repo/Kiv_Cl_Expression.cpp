/*
 * Feeds repository records to the id printers and the expression parser, which work on plain
 * values. kiv_cl_id_from_string picks the project and branch to resolve against, tries the text as
 * an expression and falls back to a tag name.
 */
#include "repo/Kiv_Cl_Expression.h"

#include "repo/Kiv_Tag_Db.h"

std::string_view kiv_shelf_id_tprint(Kiv_Shelf_Id shelf_id) {
    return kiv_shelf_id_tprint(shelf_id.cl_id, shelf_id.cl_revision);
}

std::string_view kiv_cl_state_tprint(const Kiv_Changelist &cl) {
    return kiv_cl_state_tprint((u8)cl.state, cl.linked_id);
}

// Without a project the scope keeps its defaults for the project head and the entry count.
u64 kiv_string_to_shelf_id(const Kiv_Project *project, const Kiv_Branch &branch, u32 current_cl_id,
                           std::string_view text, bool check_exists) {
    Kiv_Cl_Expression_Scope scope;
    scope.branch_head_cl_id = branch.info.head_cl_id;
    scope.branch_stable_head_cl_id = branch.info.stable_head_cl_id;
    scope.current_cl_id = current_cl_id;
    if (project) {
        scope.has_project = true;
        scope.project_head_cl_id = project->cl_db.head_cl_id;
        scope.num_cl_entries = (s64)project->cl_db.cl_entries.size();
    }
    return kiv_string_to_shelf_id(scope, text, check_exists);
}

u32 kiv_cl_id_from_string(Array<Kiv_Project> *projects, u32 workspace_project_id, u32 workspace_branch_id,
                          u32 current_cl_id, std::string_view text, Kiv_Project *given_project) {
    // Ids count from 1: project 3 is element 2, and 0 or an id past the end gives null.
    Kiv_Project *ws_project = workspace_project_id >= 1 && workspace_project_id <= projects->size()
                                  ? &(*projects)[workspace_project_id - 1]
                                  : nullptr;
    Kiv_Branch *ws_branch = nullptr;
    if (ws_project && workspace_branch_id >= 1 && workspace_branch_id <= ws_project->branch_db.branches.size())
        ws_branch = &ws_project->branch_db.branches[workspace_branch_id - 1];

    Kiv_Project *against = nullptr;
    u64 shelf = 0;
    if (ws_branch && (!given_project || given_project == ws_project)) {
        against = ws_project;
        shelf = kiv_string_to_shelf_id(against, *ws_branch, current_cl_id, text, true);
    } else if (given_project) {
        // An empty branch and a current id of 0 keep the workspace's own position out of another
        // project's expression.
        against = given_project;
        Kiv_Branch none{};
        shelf = kiv_string_to_shelf_id(against, none, 0, text, true);
    }
    // The cast keeps the low 32 bits, the changelist id.
    u32 cl_id = (u32)shelf;
    // A text that resolves as an expression wins over a tag of the same name.
    if (cl_id != 0 || !against) return cl_id;
    return kiv_project_get_cl_with_tag(against, text);
}
