/*
 * Appends users to a Kiv_User_Db with ids counted up from 1 in call order, and fills the bot's
 * entry, which is kept apart from that list.
 */
#pragma once
// Users for the administration views' tests.
#include "users/Kiv_User_Db.h"

inline void add_user(Kiv_User_Db *db, Kiv_User_Role role, const char *email, const char *username) {
    Kiv_User u;
    u.data = {(u32)db->users.size() + 1, role, email, username, 0};
    db->users.push_back(u);
}
inline void set_bot(Kiv_User_Db *db, Kiv_User_Role role, const char *username) {
    db->bot.data = {KIV_BOT_USER_ID, role, "", username, 0};
}
