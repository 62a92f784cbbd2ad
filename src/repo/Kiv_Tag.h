#pragma once
// Tags: names users give to changelists of a project, kept in tag.db.
#include "Dv_Serialization/Dv_Serialization.h"

// name_norm is the name lower-cased by the simple Unicode case mapping,
// rebuilt on load.
// clang-format off
DV_RECORD(Kiv_Tag,
    (std::string, name, "dv"),
    (std::string, name_norm, ()),
    (u32, cl_id, "dv"))
// clang-format on

using Kiv_Cl_Tag_Names = Table<u32, Array<std::string>>;

// tag.db: the tags in order of addition, and the names of each changelist's
// tags, rebuilt on load.
// clang-format off
DV_RECORD(Kiv_Tag_Db,
    (Array<Kiv_Tag>, tags, "dv,csv"),
    (Kiv_Cl_Tag_Names, cl_tags, "NoPrint"))
// clang-format on
