/*
 * Converts stored version 8 users into current records and resolves a user id through a caller's
 * callback. The role goes through a switch because its numbers changed; the other fields carry
 * over as they are.
 */
#include "users/Kiv_User.h"

Kiv_User_Role kiv_user_role_from_dv8(Kiv_User_Role__dv8 role) {
    switch (role) {
        case Kiv_User_Role__dv8::NORMAL: return Kiv_User_Role::NORMAL;
        case Kiv_User_Role__dv8::MANAGER: return Kiv_User_Role::MANAGER;
        case Kiv_User_Role__dv8::ADMIN: return Kiv_User_Role::ADMIN;
        case Kiv_User_Role__dv8::INACTIVE: return Kiv_User_Role::INACTIVE;
    }
    return Kiv_User_Role::INACTIVE;
}

bool dv_upgrade(Kiv_User_Data__dv8 &old, Kiv_User_Data *out) {
    out->id = old.id;
    out->role = kiv_user_role_from_dv8(old.role);
    out->email = std::move(old.email);
    out->username = std::move(old.username);
    out->permissions = old.permissions;
    return true;
}

const Kiv_User_Data *kiv_user_lookup(const Kiv_User_Lookup &users, u32 user_id) {
    // A default-made lookup has no proc and finds nobody.
    return users.proc ? users.proc(users.data, user_id) : nullptr;
}
