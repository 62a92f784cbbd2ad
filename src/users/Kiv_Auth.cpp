/*
 * Turns a version 8 vault into the current one.
 */
#include "users/Kiv_Auth.h"

bool dv_upgrade(Kiv_Vault__dv8 &old, Kiv_Vault *out) {
    out->user_auths = std::move(old.user_auths);
    out->bot_token = 0;
    return true;
}
