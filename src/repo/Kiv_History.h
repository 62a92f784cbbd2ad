#pragma once
// Read-only queries over a project's changelist history (each committed
// changelist's previous branch head and the merges of its committed
// revision): the printed form of one revision, the common root of a
// changelist and a branch, and which shown changelists a workspace holds.
//
// Ids the index or the disk cannot give count as having no history.
#include <span>

#include "repo/Kiv_Build_Flags.h"
#include "repo/Kiv_Project.h"

// What these queries read of a workspace.
struct Kiv_History_Workspace {
    u32 current_cl_id = 0;                  // the changelist it was last brought to
    std::span<const u32> committed_cl_ids;  // committed from it since then
    // The path, with its letter case on disk, of the workspace file at a
    // normalised relative path; empty when it holds none there.
    std::string_view (*file_path)(void *data, std::string_view relative_path_norm) = nullptr;
    void *data = nullptr;
};

// Appends the text of one revision (revision 0: the committed one). False,
// appending nothing, when the changelist or the revision cannot be found.
// Hooks get this text as their payload, so its layout is fixed.
bool kiv_project_print_cl(Kiv_Project *project, Kiv_Branch *branch, const Kiv_History_Workspace *workspace,
                          Kiv_Shelf_Id shelf_id, bool utc, const Kiv_User_Lookup &users, std::string *builder);

// The newest changelist of the branch's history (its head, or for a branch
// without commits its root) that cl_id's history contains; 0 when none.
u32 kiv_project_find_closest_cl_id(Kiv_Project *project, u32 cl_id, u32 branch_id);

// Adds to table the ids the workspace holds, worked out as far as needed to
// decide for each of the rows (shown changelists, in display order). A
// cherry-picked changelist counts as held, the history behind it does not.
void kiv_project_build_merged_table(Kiv_Project *project, const Kiv_History_Workspace &workspace,
                                    Table<u32, bool> *table, std::span<const Kiv_Changelist_Entry *const> rows);

// The same knowledge kept between calls for one workspace state: what the
// workspace holds at and above `floor` is in `held`; the walk below it waits
// in `pending`. A list scrolled further down only walks the new part.
struct Kiv_Held_Changelists {
    const Kiv_Project *project = nullptr;
    u32 head_cl_id = 0;
    u32 current_cl_id = 0;
    Array<u32> committed_cl_ids;
    Table<u32, bool> held;  // the ids held; true: their own history is walked too
    struct Item {
        u32 id = 0;
        bool expand = false;  // its history and merges are held too
    };
    Array<Item> pending;
    u32 floor = 0xFFFFFFFF;
};
// Brings held down to down_to; starts afresh when the project, its head or
// the workspace's current or committed changelists differ from the last call.
void kiv_project_update_held(Kiv_Project *project, const Kiv_History_Workspace &workspace, u32 down_to,
                             Kiv_Held_Changelists *held);

// The asset's relative path made of true names at a changelist (0: the branch
// head) and revision (0: the newest); empty, logged, when it cannot be built.
std::string_view kiv_build_true_relative_path_talloc(u32 asset_id, Kiv_Project *project, Kiv_Branch *branch, u32 cl_id,
                                                     u32 cl_revision);
