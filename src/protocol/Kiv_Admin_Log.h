#pragma once
// One logged administrative change: the records of admin_log.db's actions
// (binary, back to back) and of ADMIN_LOG_SYNC, with the layout of data
// version 8.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "Platform/Platform_Time.h"
#include "repo/Kiv_Project.h"
#include "users/Kiv_Firewall.h"
#include "users/Kiv_User.h"

// Every value names the alternative of the action's data: its name in lower case.
// clang-format off
DV_ENUM(Kiv_Admin_Action_Type, u8,
    (USER_ADD, 0), (USER_EDIT, 1), (USER_RESET_PASSWORD, 2), (PROJECT_ADD, 3), (PROJECT_EDIT, 4), (BRANCH_ADD, 5),
    (BRANCH_EDIT, 6), (TAG_ADD, 7), (TAG_REMOVE, 8), (CL_EDITED, 9), (WHITELIST_ADD, 10), (WHITELIST_REMOVE, 11),
    (BLACKLIST_ADD, 12), (BLACKLIST_REMOVE, 13))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Project_Add_Tag,
    (u32, project_id, "dv"),
    (std::string, tag_name, "dv"),
    (u32, cl_id_has_tag, "dv"),   // carries the tag now
    (u32, cl_id_lost_tag, "dv"))  // the tag moved away from it; 0: it was on none
// clang-format on

// clang-format off
DV_RECORD(Kiv_Project_Remove_Tag,
    (u32, project_id, "dv"),
    (std::string, tag_name, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Project_Cl_Edited,
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Project_Cl_Edited, 8, (project_id, 0), (cl_id, 4))

// The address added or removed; an empty one in a remove: the whole list.
DV_RECORD(Kiv_Whitelist_Add, (std::string, ip, "dv"))
DV_RECORD(Kiv_Whitelist_Remove, (std::string, ip, "dv"))
DV_RECORD(Kiv_Blacklist_Add, (std::string, ip, "dv"))
DV_RECORD(Kiv_Blacklist_Remove, (std::string, ip, "dv"))

// clang-format off
DV_UNION(Kiv_Admin_Action_Data,
    (Kiv_User_Data, user_add),
    (Kiv_User_Data, user_edit),
    (u32, user_reset_password),  // the user whose password was reset
    (Kiv_Project_Data, project_add),
    (Kiv_Project_Data, project_edit),
    (Kiv_Project_Branch_Data, branch_add),
    (Kiv_Project_Branch_Data, branch_edit),
    (Kiv_Project_Add_Tag, tag_add),
    (Kiv_Project_Remove_Tag, tag_remove),
    (Kiv_Project_Cl_Edited, cl_edited),
    (Kiv_Whitelist_Add, whitelist_add),
    (Kiv_Whitelist_Remove, whitelist_remove),
    (Kiv_Blacklist_Add, blacklist_add),
    (Kiv_Blacklist_Remove, blacklist_remove))
// clang-format on

// A type outside the table carries no data.
// clang-format off
DV_RECORD(Kiv_Admin_Action,
    (Dideri_Time, time, "dv"),
    (u32, user_id, "dv"),  // who acted; KIV_BOT_USER_ID the bot
    (Kiv_Admin_Action_Type, type, "dv"),
    (Kiv_Admin_Action_Data, data, "dv,union:type"))
// clang-format on

DV_EXTERN_BINARY(Kiv_Admin_Action)
DV_EXTERN_FREE(Kiv_Admin_Action)

// ---- Data version 8 ------------------------------------------------------------
// clang-format off
DV_OLD_RECORD(Kiv_Blacklist_Add__dv8, 8,
    (std::string, ip, "dv"),
    (Dideri_Time, time_expires, "dv"),
    (Kiv_Blacklist_Reason__dv8, reason, "dv"))
// clang-format on

// The users of version-8 actions carry version-8 role numbers, like user.db of
// that version; their bytes are those of the current user record.
// clang-format off
DV_UNION(Kiv_Admin_Action_Data__dv8,
    (Kiv_User_Data__dv8, user_add),
    (Kiv_User_Data__dv8, user_edit),
    (u32, user_reset_password),
    (Kiv_Project_Data__dv8, project_add),
    (Kiv_Project_Data__dv8, project_edit),
    (Kiv_Project_Branch_Data, branch_add),
    (Kiv_Project_Branch_Data, branch_edit),
    (Kiv_Project_Add_Tag, tag_add),
    (Kiv_Project_Remove_Tag, tag_remove),
    (Kiv_Project_Cl_Edited, cl_edited),
    (Kiv_Whitelist_Add, whitelist_add),
    (Kiv_Whitelist_Remove, whitelist_remove),
    (Kiv_Blacklist_Add__dv8, blacklist_add),
    (Kiv_Blacklist_Remove, blacklist_remove))
// clang-format on

// clang-format off
DV_OLD_RECORD(Kiv_Admin_Action__dv8, 8,
    (Dideri_Time, time, "dv"),
    (u32, user_id, "dv"),
    (Kiv_Admin_Action_Type, type, "dv"),
    (Kiv_Admin_Action_Data__dv8, data, "dv,union:type"))
// clang-format on

// Converts one version-8 action, moving its strings; returns whether the
// action stays in the upgraded log: a blacklisting stays only when it was
// added by hand, since the automatic ones were never administrative changes.
bool kiv_admin_action_from_dv8(Kiv_Admin_Action__dv8 &old, Kiv_Admin_Action *out);
// Splits the action bytes of a version-8 log into its actions, back to back.
// False at the first action that does not decode, including bytes that end
// inside one: such a log is not upgraded at all.
bool kiv_admin_log_create_actions_from_bytes(std::string_view action_bytes, Array<Kiv_Admin_Action__dv8> *actions);
extern template bool read_binary<Kiv_Admin_Action__dv8>(Dv_In, s64 *, Kiv_Admin_Action__dv8 *);
