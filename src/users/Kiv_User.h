#pragma once
// Users as they are stored (user.db, text) and sent (USER_ADD and USER_EDIT
// requests, the admin log), with the layout of data version 8.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"

// Compared by number: "at least MANAGER" is 4 or more. Signed on purpose: the
// stored byte is an s8, and the text form prints it signed.
DV_ENUM(Kiv_User_Role, s8, (INACTIVE, 0), (GUEST, 1), (NORMAL, 2), (BOT, 3), (MANAGER, 4), (ADMIN, 5))

constexpr u32 KIV_BOT_USER_ID = 0xFFFFFFFF;

// clang-format off
DV_RECORD(Kiv_User_Data,
    (u32, id, "dv"),  // from 1 in the order added; 0 none; KIV_BOT_USER_ID the bot
    (Kiv_User_Role, role, "dv", = Kiv_User_Role::NORMAL),
    (std::string, email, "dv"),
    (std::string, username, "dv"),
    (u64, permissions, "dv"))  // bits 8..47 groups, 48..63 teams
// clang-format on

// ---- Data version 8 ------------------------------------------------------------
// The roles were numbered in another order then.
DV_ENUM(Kiv_User_Role__dv8, u8, (NORMAL, 0), (MANAGER, 1), (ADMIN, 2), (INACTIVE, 3))

// clang-format off
DV_OLD_RECORD(Kiv_User_Data__dv8, 8,
    (u32, id, "dv"),
    (Kiv_User_Role__dv8, role, "dv"),
    (std::string, email, "dv"),
    (std::string, username, "dv"),
    (u64, permissions, "dv"))
// clang-format on

// By name: NORMAL 0 -> 2, MANAGER 1 -> 4, ADMIN 2 -> 5, INACTIVE 3 -> 0; any
// other stored value is taken as INACTIVE, the role that grants nothing.
Kiv_User_Role kiv_user_role_from_dv8(Kiv_User_Role__dv8 role);
// Moves the strings out of old.
bool dv_upgrade(Kiv_User_Data__dv8 &old, Kiv_User_Data *out);
DV_UPGRADES(Kiv_User_Data, Kiv_User_Data__dv8)

// A user's printable record by id (the bot's for 0xFFFFFFFF), or null.
struct Kiv_User_Lookup {
    const Kiv_User_Data *(*proc)(void *data, u32 user_id) = nullptr;
    void *data = nullptr;
};
const Kiv_User_Data *kiv_user_lookup(const Kiv_User_Lookup &users, u32 user_id);
