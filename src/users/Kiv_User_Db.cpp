/*
 * Keeps the users in memory, finds them by id, e-mail or username, checks the texts given to them,
 * and loads and saves user.db. The user with id n lies at users[n - 1]; adding, loading and lookup
 * by id all rest on this, while the bot lies apart under its own id. Pointers to users point into
 * that array and go stale when an added user makes it grow. A load fills the database only after
 * the whole file has passed its checks, and expects it to hold no users yet.
 */
#include "users/Kiv_User_Db.h"

#include <algorithm>
#include <charconv>

#include "Dv_Serialization/Dv_Serialization.h"
#include "Utf8/Utf8.h"
#include "users/Kiv_Server_Files.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Log.h"

// Indexed by the role's number, so the order must follow Kiv_User_Role.
const std::string_view kiv_user_role_names[6] = {"Inactive", "Guest", "Normal", "Bot", "Manager", "Admin"};

std::string_view kiv_user_role_name(Kiv_User_Role role) {
    s32 i = (s32)role;
    // The role is a signed stored byte, so both ends are checked; a value without a name gives an
    // empty text.
    return i >= 0 && i < 6 ? kiv_user_role_names[i] : std::string_view();
}

void kiv_user_db_init(Kiv_User_Db *db) { db->users.reserve(32); }

// Swapping with an empty array releases the storage; the bot's record is left alone.
void kiv_user_db_deinit(Kiv_User_Db *db) { Array<Kiv_User>().swap(db->users); }

// With three users, id 4 appends, id 2 replaces the second user whole, and ids 0 and 5 break the
// assertion. Refusing gaps is what keeps an id equal to its position plus one.
Kiv_User *kiv_user_db_add(Kiv_User_Db *db, Kiv_User user) {
    u32 id = user.data.id;
    assert_and_break(id >= 1 && id <= db->users.size() + 1);
    if (id == db->users.size() + 1) {
        db->users.push_back(std::move(user));
        return &db->users.back();
    }
    db->users[id - 1] = std::move(user);
    return &db->users[id - 1];
}

Kiv_User *kiv_user_db_get_by_id(Kiv_User_Db *db, u32 id) {
    if (id == 0) return nullptr;
    // Must come before the size check, which would turn the bot's id away as out of range.
    if (id == KIV_BOT_USER_ID) return &db->bot;
    if (id > db->users.size()) return nullptr;
    return &db->users[id - 1];
}

static const Kiv_User_Data *lookup_by_id(void *data, u32 user_id) {
    const Kiv_User *u = kiv_user_db_get_by_id((Kiv_User_Db *)data, user_id);
    return u ? &u->data : nullptr;
}

// The lookup holds a plain pointer to db, so db must outlive it and stay at its address.
Kiv_User_Lookup kiv_user_db_lookup(Kiv_User_Db *db) { return {&lookup_by_id, db}; }

// Folds ASCII letters only and takes the lowest id on a tie. The bot is not searched, unlike in
// the lookup by username.
Kiv_User *kiv_user_db_get_by_email(Kiv_User_Db *db, std::string_view email) {
    for (Kiv_User &u : db->users)
        if (kiv_equals_nocase_ascii(u.data.email, email)) return &u;
    return nullptr;
}

Kiv_User *kiv_user_db_get_by_username(Kiv_User_Db *db, std::string_view username) {
    for (Kiv_User &u : db->users)
        if (kiv_equals_nocase_ascii(u.data.username, username)) return &u;
    if (kiv_equals_nocase_ascii(db->bot.data.username, username)) return &db->bot;
    return nullptr;
}

// Both fields are tested user by user, so the lowest id wins whichever field matched: a username
// of user 2 comes before an e-mail of user 5. The bot is tried last.
Kiv_User *kiv_user_db_get_by_email_or_username(Kiv_User_Db *db, std::string_view text) {
    bool is_email = kiv_email_is_valid(text).valid;
    for (Kiv_User &u : db->users) {
        if (is_email && kiv_equals_nocase_ascii(u.data.email, text)) return &u;
        if (kiv_equals_nocase_ascii(u.data.username, text)) return &u;
    }
    if (kiv_equals_nocase_ascii(db->bot.data.username, text)) return &db->bot;
    return nullptr;
}

Kiv_User *kiv_user_db_get(Kiv_User_Db *db, std::string_view text) {
    if (text == "-1") return &db->bot;
    u32 id = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), id, 10);
    // The whole text must be a number that fits a u32. 12 is taken as an id, and if no such user
    // exists the answer is null, with no second try as a username. 12abc, 0 and 4294967296 go on
    // to the search by text.
    if (!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size() && id != 0)
        return kiv_user_db_get_by_id(db, id);
    return kiv_user_db_get_by_email_or_username(db, text);
}

std::string_view kiv_user_db_get_username(Kiv_User_Db *db, u32 id) {
    Kiv_User *u = kiv_user_db_get_by_id(db, id);
    // A user with an empty username is reported like an unknown id here, while the function below
    // falls back to the e-mail. The view points into the user's record and lasts only as long as
    // that text is unchanged.
    if (u && !u->data.username.empty()) return u->data.username;
    return tprint("[unknown user (%)]", id);
}

std::string_view kiv_user_db_get_username_or_email_to_print(Kiv_User_Db *db, u32 id) {
    Kiv_User *u = kiv_user_db_get_by_id(db, id);
    if (!u) return tprint("User id % (unknown)", id);
    return u->data.username.empty() ? std::string_view(u->data.email) : std::string_view(u->data.username);
}

// The bot is not listed, as it lies outside users. Since ids start at 1, an excluded_user_id of 0
// leaves nobody out. Byte order puts Zoe before adam.
Array<Kiv_User *> kiv_user_db_get_ordered_users_talloc(Kiv_User_Db *db, bool only_active, u32 excluded_user_id) {
    Array<Kiv_User *> result;
    for (Kiv_User &u : db->users) {
        if (u.data.id == excluded_user_id) continue;
        if (only_active && u.data.role == Kiv_User_Role::INACTIVE) continue;
        result.push_back(&u);
    }
    // std::string compares its bytes as unsigned, shorter first on a common prefix.
    std::sort(result.begin(), result.end(),
              [](Kiv_User *a, Kiv_User *b) { return a->data.username < b->data.username; });
    return result;
}

// Text a person can type at a login and a log line shows as it stands:
// well-formed UTF-8 within a size that an admin-log action holds, without
// control characters (C1 ones such as NEL too), surrogates, line or
// paragraph separators, or the marks that reorder the text around them.
static bool is_typeable_text(std::string_view text, size_t max_bytes) {
    // The limit counts bytes, not characters. Validity is settled first because the loop below
    // decodes and steps by whole characters. An empty text passes, so a caller that needs one
    // filled in must check that itself.
    if (text.size() > max_bytes || !utf8_is_valid(text)) return false;
    while (!text.empty()) {
        std::string_view ch = utf8_get_first_character_noalloc(text);
        u32 cp = utf8_to_unicode(ch);
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        if (cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x2028 && cp <= 0x202e) ||
            (cp >= 0x2066 && cp <= 0x2069))
            return false;
        text.remove_prefix(ch.size());
    }
    return true;
}

// Asks for exactly one @ with text on both sides: ann@example passes, while @b, a@ and a@b@c fail;
// no dot is required. The name is set even for an invalid text: the part before the first @, or
// the whole text without one.
Kiv_Email_Check kiv_email_is_valid(std::string_view email) {
    Kiv_Email_Check check;
    size_t at = email.find('@');
    check.name = email.substr(0, at == std::string_view::npos ? email.size() : at);
    check.valid = !email.empty() && at != 0 && at != std::string_view::npos &&
                  email.find('@', at + 1) == std::string_view::npos && at + 1 < email.size() &&
                  is_typeable_text(email, KIV_EMAIL_MAX_BYTES);
    return check;
}

bool kiv_username_is_valid(std::string_view username) { return is_typeable_text(username, KIV_USERNAME_MAX_BYTES); }

u64 kiv_team_mask(u8 team) {
    assert_and_break(team < 16);
    // Team 0 is bit 48 and team 15 bit 63; a higher number would shift past the 64 bits.
    return 1ull << (team + 48);
}

u64 kiv_group_mask(u8 group) {
    assert_and_break(group < 40);
    // Group 0 is bit 8 and group 39 bit 47, just below the first team bit, so the assertion keeps
    // groups from granting team rights.
    return 1ull << (group + 8);
}

std::string_view kiv_user_id_tprint(u32 id) {
    if (id == KIV_BOT_USER_ID) return "[user:bot]";
    if (id == 0) return "[user:unkown]";
    return tprint("[user:%]", id);
}

std::string_view kiv_user_data_tprint(const Kiv_User_Data &user) {
    if (user.id == 0)
        return tprint("[user:unknown] = {%, %, %}", user.email, user.username, kiv_user_role_name(user.role));
    return tprint("[user:%] = {%, %, %}", user.id, user.email, user.username, kiv_user_role_name(user.role));
}

// ---- File -----------------------------------------------------------------------

static std::string user_db_path(std::string_view folder) { return std::string(folder) + std::string(KIV_USER_DB_FILE); }

bool kiv_user_db_save(const Kiv_User_Db *db, std::string_view folder) {
    std::string path = user_db_path(folder);
    Array<Kiv_User_Data> users;
    users.reserve(db->users.size());
    // Only the data part of each user is stored; kiv_user_db_load starts the other member at 0.
    for (const Kiv_User &u : db->users) users.push_back(u.data);
    std::string text;
    write_dv(&text, CURRENT_DATA_VERSION, Dv_Format::TEXT);
    // The users come before the bot, in the order in which kiv_user_db_load reads them.
    write_text(text, users, "users", 0);
    write_text(text, db->bot.data, "bot", 0);
    if (!save_file_atomic(path, text)) {
        log_error("Failed to save %", path);
        return false;
    }
    return true;
}

// The bot of an upgraded server: the first free name of bot, bot_1, bot_2 ...
static void set_up_bot(Kiv_User_Db *db) {
    db->bot.data.id = KIV_BOT_USER_ID;
    db->bot.data.role = Kiv_User_Role::BOT;
    std::string name = "bot";
    // Runs after the users are in db, since it searches their names without regard to ASCII case:
    // if Bot and bot_1 are taken, the result is bot_2.
    for (s64 k = 1; kiv_user_db_get_by_username(db, name); k++) name = sprint("bot_%", k);
    db->bot.data.username = name;
}

Kiv_User_Db_Load_Result kiv_user_db_load(Kiv_User_Db *db, std::string_view folder, bool server) {
    Kiv_User_Db_Load_Result result;
    std::string path = user_db_path(folder);
    Kiv_Dv_File file = kiv_read_dv(path);
    if (!file.read && file.missing) return result;
    if (!file.read || file.data_version == 0 || file.format != Dv_Format::TEXT) {
        log_error("Failed to load %", path);
        result.load = Kiv_User_Db_Load::UNREADABLE;
        return result;
    }
    s64 offset = file.offset;
    Array<Kiv_User_Data> users;
    Kiv_User_Data bot;
    bool ok = true;
    if (file.data_version >= CURRENT_DATA_VERSION) {
        ok = read_text(file.bytes, &offset, &users, 0) && read_text(file.bytes, &offset, &bot, 0);
    } else {
        Array<Kiv_User_Data__dv8> old;
        ok = read_text(file.bytes, &offset, &old, 0);
        for (Kiv_User_Data__dv8 &o : old) {
            users.emplace_back();
            dv_upgrade(o, &users.back());
        }
    }
    ok = ok && dv_text_rest_is_blank(file.bytes, offset);
    // Ids must run 1, 2, 3 without a gap or duplicate, or a lookup by id would return another
    // user's record.
    for (size_t i = 0; ok && i < users.size(); i++) ok = users[i].id == (u32)(i + 1);
    // The reader takes a file cut short as far as it goes; our own writer
    // must give back exactly the text that was read.
    if (ok && file.data_version == CURRENT_DATA_VERSION) {
        std::string again;
        write_text(again, users, "users", 0);
        write_text(again, bot, "bot", 0);
        ok = file.bytes.compare((size_t)file.offset, std::string::npos, again) == 0;
    }
    if (!ok) {
        // Taking part of the file would lose users at the next save.
        log_error("Failed to load %", path);
        result.load = Kiv_User_Db_Load::UNREADABLE;
        return result;
    }
    // Nothing in db has been touched up to here, so an unreadable file leaves it as it was.
    db->users.reserve(users.size());
    for (Kiv_User_Data &u : users) db->users.push_back(Kiv_User{std::move(u), 0});
    result.load = Kiv_User_Db_Load::LOADED;
    if (file.data_version >= CURRENT_DATA_VERSION) {
        db->bot.data = std::move(bot);
        return result;
    }
    result.load = Kiv_User_Db_Load::UPGRADED;
    // A client's upgrade makes no bot, nor does a server without users, where there would be no
    // author to name.
    if (server && !db->users.empty()) {
        set_up_bot(db);
        result.bot_created = true;
        // User 1 stands in as author unless an admin exists; the admin with the lowest id is
        // taken, so with admins 3 and 7 it is 3.
        result.bot_author_id = 1;
        for (const Kiv_User &u : db->users) {
            if (u.data.role == Kiv_User_Role::ADMIN) {
                result.bot_author_id = u.data.id;
                break;
            }
        }
    }
    kiv_log_file_upgrade(path, file.data_version);
    (void)kiv_user_db_save(db, folder);  // logged; memory stays authoritative
    return result;
}
