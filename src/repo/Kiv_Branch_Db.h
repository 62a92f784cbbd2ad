#pragma once
// Branches of a project: their stored records in the project's branch.db,
// their heads in each branch folder's branch_info, and the load states that
// bring a branch's asset database and locks into memory on first use.
#include "repo/Kiv_Project.h"
#include "repo/Kiv_Repo_Paths.h"

// Loads branch.db and every branch's heads. A missing file means no branches;
// a file that cannot be decoded, or whose ids do not match their positions,
// adds no branch and gives false.
bool kiv_project_load_branch_db(Kiv_Project *project);
[[nodiscard]] bool kiv_project_save_branch_db(const Kiv_Project *project);

// Reads the branch's branch_info (heads stay 0 when it is missing); false
// when it exists but cannot be decoded.
bool kiv_branch_load(Kiv_Branch *branch, Kiv_Project *project);
// Writes branch folder + "branch_info"; the folder must exist.
[[nodiscard]] bool kiv_branch_save(const Kiv_Branch *branch, std::string_view branch_folder);

// Records a commit in the index: the numbering within the branch and the
// project, the heads, and the branches it merged from (whose branch_info is
// saved at once). False, changing nothing, when the entry or its branch is
// missing or the id is not above both heads; false as well when a merged
// branch's branch_info could not be saved.
bool kiv_project_set_cl_committed(Kiv_Project *project, const Kiv_Changelist &cl);

// Brings the branch as far towards LOADED as it can: loads its asset
// database and locks, builds the asset database from the parent branch when
// the branch starts at a changelist, and catches it up with the branch head.
// True when the branch is LOADED afterwards. A branch that could not be caught
// up is left NOT_LOADED (logged), so that the next call tries again.
bool kiv_branch_init(Kiv_Branch *branch, Kiv_Project *project, std::string_view branch_folder);
void kiv_branch_deinit(Kiv_Branch *branch);
// Moves between ACTIVE and INACTIVE; a deleted branch stays deleted.
void kiv_branch_set_state(Kiv_Branch *branch, Kiv_Branch_State state);

// Puts the branch at the position of its id (at least 1); an existing id
// takes the new data record and keeps heads, project id and databases.
Kiv_Branch *kiv_branch_db_add(Kiv_Branch_Db *db, Kiv_Branch &&branch);
void kiv_branch_db_del(Kiv_Branch_Db *db, u32 branch_id);
void kiv_branch_db_set_active(Kiv_Branch_Db *db, u32 branch_id, bool active);

Kiv_Branch *kiv_project_add_branch(Kiv_Project *project, Kiv_Branch &&branch);
// The first branch whose name equals the given one with A-Z folded.
Kiv_Branch *kiv_project_get_branch(Kiv_Project *project, std::string_view name);
Kiv_Branch *kiv_project_get_branch_by_id(Kiv_Project *project, u32 branch_id);
