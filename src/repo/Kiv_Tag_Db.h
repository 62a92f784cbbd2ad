#pragma once
// Tags: names users give to changelists of a project, unique within the
// project without regard to case, kept in the project's tag.db. Add and
// remove change memory only; the caller saves.
#include <span>

#include "repo/Kiv_Project.h"

// A name may be a tag when nothing typed for a changelist could read it as
// an id or a keyword first: not empty, no keyword ("head", "latest",
// "stable", "current", "0") before an optional ":", no leading "*", and not
// an id with or without a revision.
bool kiv_tag_name_is_valid(std::string_view name);
void kiv_project_add_tag(Kiv_Project *project, u32 cl_id, std::string_view name);
// The project's tags become these, in this order (names as given).
void kiv_project_set_tags(Kiv_Project *project, Array<Kiv_Tag> &&tags);
// The changelist that lost the tag, 0 when no tag has the name.
u32 kiv_project_remove_tag(Kiv_Project *project, std::string_view name);
// The names of a changelist's tags, in the order they were added.
std::span<const std::string_view> kiv_project_get_cl_tags(const Kiv_Project *project, u32 cl_id);
u32 kiv_project_get_cl_with_tag(const Kiv_Project *project, std::string_view name);
[[nodiscard]] bool kiv_project_save_tag_db(const Kiv_Project *project);
// A missing file means no tags; one that does not decode gives false.
bool kiv_project_load_tag_db(Kiv_Project *project);
