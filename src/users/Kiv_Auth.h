#pragma once
// Credentials: the 32-byte hashes, login tokens and the server's vault of them
// (vault.db). The hash and token images are stored and sent as they lie in memory.
#include "Base/Types.h"
#include "Dv_Serialization/Dv_Serialization.h"
#include "Platform/Platform_Time.h"

// Four words of one hash; all zero means no hash.
// clang-format off
DV_RECORD(Kiv_Auth_Hash,
    (u64, a, "dv"),
    (u64, b, "dv"),
    (u64, c, "dv"),
    (u64, d, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Auth_Hash, 32, (a, 0), (b, 8), (c, 16), (d, 24))

inline bool operator==(const Kiv_Auth_Hash &x, const Kiv_Auth_Hash &y) {
    return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d;
}

// clang-format off
DV_RECORD(Kiv_Auth_Token,
    (u64, machine_id, "dv"),
    (Kiv_Auth_Hash, hash, "dv"),
    (Dideri_Time, time_expires, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Auth_Token, 56, (machine_id, 0), (hash, 8), (time_expires, 40))

// One user's entry in the vault: at most one token per machine.
// clang-format off
DV_RECORD(Kiv_User_Auth,
    (u32, user_id, "dv"),
    (Kiv_Auth_Hash, password_hash, "dv"),
    (Array<Kiv_Auth_Token>, tokens, "dv"))
// clang-format on

using Kiv_User_Auth_Index = Table<u32, s64>;

// Entries are never removed, so the indexes of user_id_to_index stay valid.
// clang-format off
DV_RECORD(Kiv_Vault,
    (Array<Kiv_User_Auth>, user_auths, "dv"),
    (u64, bot_token, "dv"),  // 0: none issued
    (Kiv_User_Auth_Index, user_id_to_index, ()))
// clang-format on

// ---- Data version 8 ------------------------------------------------------------
// The vault was its user auths alone, with no bot token after them.
// clang-format off
DV_OLD_RECORD(Kiv_Vault__dv8, 8,
    (Array<Kiv_User_Auth>, user_auths, "dv"))
// clang-format on

// Moves the entries out of old; the bot token starts unissued. The caller
// rebuilds user_id_to_index, as after every load.
bool dv_upgrade(Kiv_Vault__dv8 &old, Kiv_Vault *out);
DV_UPGRADES(Kiv_Vault, Kiv_Vault__dv8)
