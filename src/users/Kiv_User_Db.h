#pragma once
// The users of a server (or a client's copy of them): user id N is element
// N-1, the bot user lives beside them. The server keeps them in user.db
// (text) and writes the file whole after every change.
#include "users/Kiv_User.h"

struct Kiv_User {
    Kiv_User_Data data;
    // On the server: the connections logged in as this user now. Kept in
    // memory only.
    s32 num_connections_logged_in = 0;
};

struct Kiv_User_Db {
    Array<Kiv_User> users;
    Kiv_User bot;  // id KIV_BOT_USER_ID once set up; the initial record until the first user
};

// Indexed by the role's number.
extern const std::string_view kiv_user_role_names[6];
std::string_view kiv_user_role_name(Kiv_User_Role role);

void kiv_user_db_init(Kiv_User_Db *db);
// Frees the users (not the bot's texts) and leaves the list empty.
void kiv_user_db_deinit(Kiv_User_Db *db);

// Stores the user at the place of its id (1 to count + 1): appended for the
// next id, else it replaces the user of that id whole.
Kiv_User *kiv_user_db_add(Kiv_User_Db *db, Kiv_User user);

// The user of an id: 0 none, KIV_BOT_USER_ID the bot, 1..count element id-1.
Kiv_User *kiv_user_db_get_by_id(Kiv_User_Db *db, u32 id);
// Names users by id for printers that take a lookup (kiv_user_db_get_by_id).
Kiv_User_Lookup kiv_user_db_lookup(Kiv_User_Db *db);
// E-mails and usernames compare with A-Z folded and every other byte exact.
Kiv_User *kiv_user_db_get_by_email(Kiv_User_Db *db, std::string_view email);  // never the bot
Kiv_User *kiv_user_db_get_by_username(Kiv_User_Db *db, std::string_view username);
Kiv_User *kiv_user_db_get_by_email_or_username(Kiv_User_Db *db, std::string_view text);
// What a command-line argument names: "-1" the bot, a whole nonzero 32-bit
// number an id, anything else an e-mail or username.
Kiv_User *kiv_user_db_get(Kiv_User_Db *db, std::string_view text);

// The username, or "[unknown user (%)]".
std::string_view kiv_user_db_get_username(Kiv_User_Db *db, u32 id);
// The username, else the e-mail, or "User id % (unknown)".
std::string_view kiv_user_db_get_username_or_email_to_print(Kiv_User_Db *db, u32 id);
// Users (never the bot) but the excluded id, active ones only when asked,
// by username in byte order.
Array<Kiv_User *> kiv_user_db_get_ordered_users_talloc(Kiv_User_Db *db, bool only_active, u32 excluded_user_id);

struct Kiv_Email_Check {
    bool valid = false;
    std::string_view name;  // the text before the first '@' (a view into the e-mail)
};
// The longest e-mail a mail system takes, and a username of about as many
// characters: with both an admin-log action still fits its buffer.
constexpr size_t KIV_EMAIL_MAX_BYTES = 254;
constexpr size_t KIV_USERNAME_MAX_BYTES = 255;
// Not empty, not starting with '@', exactly one '@', which is not the last
// byte, at most KIV_EMAIL_MAX_BYTES, well-formed UTF-8 and nothing a login
// could not type or a log line would show other than it is: no control
// character (C1 included), separator of lines or paragraphs, or mark that
// reorders the text.
Kiv_Email_Check kiv_email_is_valid(std::string_view email);
// A username, which may be empty, follows the same rule of characters, at
// most KIV_USERNAME_MAX_BYTES.
bool kiv_username_is_valid(std::string_view username);

u64 kiv_team_mask(u8 team);    // team < 16
u64 kiv_group_mask(u8 group);  // group < 40

// "[user:bot]", "[user:unkown]" for 0, else "[user:%]".
std::string_view kiv_user_id_tprint(u32 id);
// "[user:%] = {%, %, %}" (id, e-mail, username, role name); id 0 "[user:unknown] = ...".
std::string_view kiv_user_data_tprint(const Kiv_User_Data &user);

enum class Kiv_User_Db_Load : u8 {
    LOADED,
    MISSING,     // no user.db: a new server
    UPGRADED,    // a data-version-8 file, read and written back in this layout
    UNREADABLE,  // the file is there but cannot be read whole (logged); nothing was taken
};
struct Kiv_User_Db_Load_Result {
    Kiv_User_Db_Load load = Kiv_User_Db_Load::MISSING;
    // A version-8 file of a server had no bot: one was set up, and the caller
    // records its creation by this author.
    bool bot_created = false;
    u32 bot_author_id = 0;
};
// Reads folder + "user.db" into an empty database. set_up_bot: this is the
// server's database, whose version-8 files get a bot.
Kiv_User_Db_Load_Result kiv_user_db_load(Kiv_User_Db *db, std::string_view folder, bool set_up_bot);
// Writes folder + "user.db" atomically; false (logged) when it could not.
[[nodiscard]] bool kiv_user_db_save(const Kiv_User_Db *db, std::string_view folder);
