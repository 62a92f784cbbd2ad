#pragma once
// The project database: every project of a server (or the client's copy of
// that list), loaded whole from root + "project.db" with each project's own
// files below root + id + "/", and saved whole after each change. Project id N
// is always element N-1; projects are never removed, only marked DELETED.
#include "repo/Kiv_Project.h"

// Loads project.db and every project below it. A missing file is an empty
// database; a file that cannot be decoded, or whose ids do not match their
// positions, loads nothing and gives false, as does a project whose own files
// failed to load (it stays in the list, but it must not be used blindly).
bool kiv_project_db_load(Kiv_Project_Db *db, std::string_view root);
// Writes root + "project.db" atomically; false (logged) when it could not.
[[nodiscard]] bool kiv_project_db_save(const Kiv_Project_Db *db, std::string_view root);

// Sets the folder and loads the project's asset paths, changelist index,
// branches and tags, in that order; false when any of them failed. A branch
// head saved behind the index's newest commits of that branch is moved up
// to them.
bool kiv_project_load(Kiv_Project *project, std::string_view path);
// Creates the folder, then saves asset paths (when changed), the changelist
// index and the branch list; false when any save failed.
[[nodiscard]] bool kiv_project_save(Kiv_Project *project);

// Puts the project at the position of its id (at least 1): an existing id
// takes the new data and keeps its folder and databases; a higher id first
// gets placeholders for the ids in between.
Kiv_Project *kiv_project_db_add(Kiv_Project_Db *db, Kiv_Project &&project);
// The first project whose name equals the given one with A-Z folded.
Kiv_Project *kiv_project_db_get(Kiv_Project_Db *db, std::string_view name);
// The project of an id, or null.
Kiv_Project *kiv_project_db_get_by_id(Kiv_Project_Db *db, u32 project_id);
// DELETED is final: false when the id is unknown or already deleted.
bool kiv_project_db_del(Kiv_Project_Db *db, u32 project_id);
void kiv_project_db_set_active(Kiv_Project_Db *db, u32 project_id, bool active);
// Moves between ACTIVE and INACTIVE; a deleted project stays deleted, and
// deletion itself goes through kiv_project_db_del.
void kiv_project_set_state(Kiv_Project_Data *data, Kiv_Project_State state);

bool operator==(const Kiv_Project_Data &a, const Kiv_Project_Data &b);
bool equal(const Array<Kiv_Build_Flag> &a, const Array<Kiv_Build_Flag> &b);
void kiv_project_data_copy(Kiv_Project_Data *dst, const Kiv_Project_Data &src);
void kiv_project_data_free(Kiv_Project_Data *data);
