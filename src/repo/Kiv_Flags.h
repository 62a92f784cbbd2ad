#pragma once
// Build flags: the definitions a project keeps in its data, and the entries
// that set one of them on a changelist revision.
#include "Dv_Serialization/Dv_Serialization.h"

DV_ENUM(Kiv_Build_Flag_State, u8, (NONE, 0), (RUNNING, 1), (OK, 2), (FAIL, 3))

// One build flag definition of a project; id runs from 1 to 16.
// clang-format off
DV_RECORD(Kiv_Build_Flag,
    (std::string, name, "dv"),
    (std::string, icon, "dv"),
    (u8, id, "dv"),
    (bool, affects_stable, "dv"),
    (bool, always_visible, "dv"))
// clang-format on

// One build flag set on a revision: the definition's id, its state and a free
// text. A revision keeps no entry in state NONE.
// clang-format off
DV_RECORD(Kiv_Build_Flag_Entry,
    (std::string, data, "dv"),
    (u8, id, "dv"),
    (Kiv_Build_Flag_State, state, "dv"))
// clang-format on
