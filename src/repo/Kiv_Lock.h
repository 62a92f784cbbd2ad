#pragma once
// Exclusive asset locks of a branch and the queue of users waiting for each;
// a branch's lock.db holds them.
#include "Dv_Serialization/Dv_Serialization.h"

// Only AUTOMATIC and MANUAL requests wait in a queue; from GIVE up a request
// changes the owner at once.
DV_ENUM(Kiv_Lock_Request_Type, u8, (AUTOMATIC, 0), (MANUAL, 1), (GIVE, 2), (FORCE_GIVE, 3))

// One waiting user.
// clang-format off
DV_RECORD(Kiv_Lock_Request,
    (u32, user_id, "dv"),
    (Kiv_Lock_Request_Type, type, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Lock_Request, 8, (user_id, 0), (type, 4))

// The lock of one asset: its owner (0xFFFFFFFF is the bot user) and the users
// waiting for it, first in line first.
// clang-format off
DV_RECORD(Kiv_Lock,
    (u32, asset_id, "dv"),
    (u32, owner, "dv"),
    (Array<Kiv_Lock_Request>, requests, "dv,csv"))
// clang-format on

using Kiv_Lock_Table = Table<u32, Kiv_Lock>;

// The locks of one branch by asset id.
// clang-format off
DV_RECORD(Kiv_Lock_Db,
    (Kiv_Lock_Table, locks, ()))
// clang-format on

using Kiv_Lock_Array = Array<Kiv_Lock>;
DV_EXTERN_BINARY(Kiv_Lock_Array)
