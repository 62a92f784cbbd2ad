#pragma once
// Changelist expressions resolved against the repository records, and the
// record forms of the id printers.
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Project.h"

std::string_view kiv_shelf_id_tprint(Kiv_Shelf_Id shelf_id);
std::string_view kiv_cl_state_tprint(const Kiv_Changelist &cl);

// The expression against a project (may be null when the text cannot start
// with "*" and check_exists is off) and a branch's heads.
u64 kiv_string_to_shelf_id(const Kiv_Project *project, const Kiv_Branch &branch, u32 current_cl_id,
                           std::string_view text, bool check_exists);

// A user's changelist argument as a workspace client resolves it: first as
// an expression (against the workspace's project and branch, or against the
// given project with no branch), then as a tag name of that project. The
// workspace's project and branch are ids into the projects (0 for none); the
// revision of an expression is dropped. 0 when nothing matches.
u32 kiv_cl_id_from_string(Array<Kiv_Project> *projects, u32 workspace_project_id, u32 workspace_branch_id,
                          u32 current_cl_id, std::string_view text, Kiv_Project *given_project);
