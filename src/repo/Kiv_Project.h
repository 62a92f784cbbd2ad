#pragma once
// Project records: the stored data of project.db with its build flag
// definitions, and the project as server and client hold it in memory.
#include "repo/Kiv_Branch.h"
#include "repo/Kiv_Changelist.h"
#include "repo/Kiv_Tag.h"

DV_ENUM(Kiv_Project_State, u8, (ACTIVE, 0), (INACTIVE, 1), (DELETED, 2))

// The stored part of a project: one element of project.db, and the payload of
// the project-add and project-edit requests and admin actions.
// clang-format off
DV_RECORD(Kiv_Project_Data,
    (u32, id, "dv"),
    (Kiv_Project_State, state, "dv"),
    (std::string, name, "dv"),
    (u64, permissions, "dv"),
    (Array<Kiv_Build_Flag>, build_flags, "dv"))
// clang-format on

// The client's record of the integrity checks it asked for: one cell per
// changelist (id N at N-1), integrity 0 not checked, 1 passed, 2 failed.
struct Kiv_Cl_Integrity_Cell {
    u32 asset_id_with_error = 0;
    u8 integrity = 0;
};
struct Kiv_Project_Integrity {
    Array<Kiv_Cl_Integrity_Cell> cls_integrity;
    s64 num_checked = 0;
    s64 num_passed = 0;
};

// One project in memory; path is the project folder (root, id, "/").
// clang-format off
DV_RECORD(Kiv_Project,
    (Kiv_Project_Data, data, ()),
    (std::string, path, ()),
    (Kiv_Asset_Path_Db, asset_path_db, ()),
    (Kiv_Changelist_Db, cl_db, ()),
    (Kiv_Branch_Db, branch_db, "NoPrint"),
    (Kiv_Tag_Db, tag_db, "NoPrint"),
    (Kiv_Project_Integrity *, integrity, ()),
    (std::string, unreadable_file, "NoPrint"))
// clang-format on

// The first of the project's files that was there but did not read whole
// (unreadable_file), kept by its loaders for whoever must name it.
void kiv_project_note_unreadable(Kiv_Project *project, std::string_view path);

// The projects of a server or workspace: project id N at position N-1. The
// list has no form of its own; project.db stores the projects' data.
// unreadable_file: project.db, when it was there but did not read whole.
// clang-format off
DV_RECORD(Kiv_Project_Db,
    (Array<Kiv_Project>, projects, ()),
    (std::string, unreadable_file, "NoPrint"))
// clang-format on

// ---- Data version 8 ------------------------------------------------------------
// clang-format off
DV_OLD_RECORD(Kiv_Project_Data__dv8, 8,
    (u32, id, "dv"),
    (Kiv_Project_State, state, "dv"),
    (std::string, name, "dv"),
    (u64, permissions, "dv"))
// clang-format on

// The project carried over with no build flags; the name moves.
Kiv_Project_Data convert(Kiv_Project_Data__dv8 &&old);

DV_EXTERN_BINARY(Kiv_Project_Data)
extern template bool read_binary<Kiv_Project_Data__dv8>(Dv_In, s64 *, Kiv_Project_Data__dv8 *);
