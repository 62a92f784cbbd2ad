// The administrative changes the login and the tick need: adding a user,
// creating a project with its first branch, automatic blacklisting with the
// failed-login rule, and telling the other connections that the admin log
// changed.
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Lock_Db.h"
#include "server/Kiv_Server.h"
#include "util/Kiv_File_System.h"
#include "util/Kiv_Utils.h"

// The action goes to the admin log before the change it records: a change
// that other clients could never replay is refused instead.
static bool write_actions(Kiv_Server *server, const Kiv_Connection *c, std::span<const Kiv_Admin_Action> actions) {
    // One call carries all actions of a change. On false the caller must return before it touches
    // memory or any database file.
    if (kiv_admin_log_write(&server->admin_log, actions)) return true;
    kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to write % actions to the admin log, nothing was changed",
                       actions.size());
    return false;
}

// Checks come first, then the new records are built as local copies, logged, put in memory, saved
// and announced. Every return before the log write leaves the databases as they were; after it the
// user exists, whatever the save says.
void kiv_server_add_user(Kiv_Server *server, Kiv_Connection *c, const Kiv_User_Add_Request &request,
                         Kiv_User_Add_Response *response, Kiv_Command_Error *error) {
    const Kiv_User_Data &d = request.user_data;
    Kiv_User_Db *db = &server->user_db;
    if (!kiv_email_is_valid(d.email).valid) {
        *error = Kiv_Command_Error::USER_INVALID_EMAIL;
        return;
    }
    if (!kiv_username_is_valid(d.username)) {
        *error = Kiv_Command_Error::USER_INVALID_USERNAME;
        return;
    }
    if (kiv_user_db_get_by_email(db, d.email)) {
        *error = Kiv_Command_Error::USER_EMAIL_ALREADY_EXISTS;
        return;
    }
    // An empty username is not looked up, so it is never reported as taken.
    if (!d.username.empty() && kiv_user_db_get_by_username(db, d.username)) {
        *error = Kiv_Command_Error::USER_USERNAME_ALREADY_EXISTS;
        return;
    }
    // The first user brings the bot account along: an empty list here means that the bot's data is
    // filled in too and logged in the same write.
    bool first_user = db->users.empty();
    Kiv_User user;
    user.data = d;
    // Replaces any id the request carried. Ids follow the list's length, so with 4 users stored
    // the next is 5; this holds only while entries are not taken out of the list.
    user.data.id = (u32)db->users.size() + 1;
    // Work on a copy: if the log write fails, db->bot must still hold its old data.
    Kiv_User_Data bot = db->bot.data;
    if (first_user) {
        bot.id = KIV_BOT_USER_ID;
        bot.role = Kiv_User_Role::BOT;
        // A first user called "Bot" or "BOT" would share the bot's name, so the bot gives way and
        // becomes "bot_1".
        bot.username = kiv_equals_nocase_ascii(d.username, "bot") ? "bot_1" : "bot";
    }
    Array<Kiv_Admin_Action> actions(1, kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::USER_ADD));
    actions[0].data.user_add = user.data;
    if (first_user) {
        actions.push_back(kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::USER_ADD));
        actions[1].data.user_add = bot;
    }
    if (!write_actions(server, c, actions)) {
        *error = Kiv_Command_Error::INTERNAL_ERROR;
        return;
    }
    // Only now, with both actions logged, does the prepared bot data take effect.
    if (first_user) db->bot.data = bot;
    // user is moved from here; what follows reads the stored entry.
    Kiv_User *stored = kiv_user_db_add(db, std::move(user));
    bool saved = kiv_user_db_save(db, server->path);  // logged; memory stays authoritative
    kiv_server_send_admin_log_changed_notification(server, c);
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Added %", kiv_user_data_tprint(stored->data));
    // The id is filled in even when the save failed, because the user is already in memory: the
    // client then sees DISK_SAVE_FAIL together with a usable id.
    response->user_id = stored->data.id;
    *error = saved ? Kiv_Command_Error::NONE : Kiv_Command_Error::DISK_SAVE_FAIL;
}

// ---- Projects and branches ------------------------------------------------------

static constexpr u32 FIRST_BRANCH_COLOR = 0xFFC7A323;
// Colors of the branches after the first, taken in turn by branch id.
static constexpr u32 BRANCH_COLORS[10] = {0xFF1B8DE6, 0xFF39C77B, 0xFFF789DF, 0xFFC9A95A, 0xFF7AC0B5,
                                          0xFF0BA9A6, 0xFFFFA3C1, 0xFFFF9454, 0xFF5150E1, 0xFF5D5D5D};

// Makes the folder, logs and stores the project, then adds its first branch. project_id stays 0
// for errors up to the log write. Once the project is stored it is set even if the branch or a
// save fails, since the project is not taken back.
Kiv_Command_Error kiv_server_create_project(Kiv_Server *server, Kiv_Connection *c, const Kiv_Project_Data &data,
                                            u32 *project_id) {
    *project_id = 0;
    if (kiv_server_get_project(server, data.name)) return Kiv_Command_Error::PROJECT_EXISTING_NAME;
    // Above every project folder that holds files too: the start refuses a
    // project.db that lost one, but a folder left by a failed making is
    // never taken over.
    u32 id = std::max((u32)server->project_db.projects.size(), kiv_highest_id_folder(server->path)) + 1;
    std::string folder(kiv_server_get_path_talloc(server, id, ""));
    // Made before the log write, so that a folder that cannot be created leaves no logged action
    // for a project that does not exist.
    if (!make_directory_recursive(folder)) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to create project folder %", folder);
        return Kiv_Command_Error::PROJECT_CANNOT_CREATE_FOLDER;
    }
    Kiv_Project project;
    kiv_project_data_copy(&project.data, data);
    project.data.id = id;
    project.path = folder;
    Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::PROJECT_ADD);
    // Logs the project's own data, not the request's, so the action carries the id just assigned.
    kiv_project_data_copy(&action.data.project_add, project.data);
    if (!write_actions(server, c, std::span<const Kiv_Admin_Action>(&action, 1)))
        return Kiv_Command_Error::INTERNAL_ERROR;
    Kiv_Project *stored = kiv_project_db_add(&server->project_db, std::move(project));
    bool saved = kiv_project_db_save(&server->project_db, server->path);  // logged
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Created project %", stored->data.name);

    u32 branch_id = 0;
    // The branch logs its own action. Its notification is skipped because the one sent below
    // covers both the project and the branch.
    Kiv_Command_Error error =
        kiv_server_create_branch(server, c, stored, "dev", 0, Kiv_Branch_State::ACTIVE, true, &branch_id);
    if (error != Kiv_Command_Error::NONE)
        kiv_connection_log(c, Kiv_Log_Level::ERROR,
                           "Failed to create the default branch for project %, this may be a critical failure",
                           stored->data.name);
    kiv_server_send_admin_log_changed_notification(server, c);
    *project_id = id;
    // An error from the branch outranks the failed project save, which is reported only when
    // nothing else went wrong.
    if (error == Kiv_Command_Error::NONE && !saved) error = Kiv_Command_Error::DISK_SAVE_FAIL;
    return error;
}

// Same order as for a project: check, folder, log, memory, files. The caller gets a branch id from
// the moment the branch is in memory, also along with DISK_SAVE_FAIL.
Kiv_Command_Error kiv_server_create_branch(Kiv_Server *server, Kiv_Connection *c, Kiv_Project *project,
                                           std::string_view name, u32 root_cl_id, Kiv_Branch_State state,
                                           bool skip_notification, u32 *branch_id) {
    *branch_id = 0;
    // Root 0 makes a branch without a starting changelist. Any other root must exist and belong to
    // a branch in range: with 3 branches, a changelist whose branch_id is 0 or 4 is refused.
    if (root_cl_id != 0) {
        Kiv_Changelist *cl = kiv_project_get_cl(project, root_cl_id);
        if (!cl || cl->branch_id == 0 || cl->branch_id > project->branch_db.branches.size())
            return Kiv_Command_Error::BRANCH_UNKNOWN_ROOT_CL_ID;
    }
    // The larger of the two counts decides: with 2 branches in the list but 5 as the highest id
    // folder, the new branch gets 6 and leaves folder 5 alone.
    u32 id = std::max((u32)project->branch_db.branches.size(), kiv_highest_id_folder(project->path)) + 1;
    std::string folder(kiv_server_get_path_talloc(server, project->data.id, id, ""));
    if (!make_directory_recursive(folder)) {
        kiv_connection_log(c, Kiv_Log_Level::ERROR, "Failed to create branch folder %", folder);
        return Kiv_Command_Error::BRANCH_CANNOT_CREATE_FOLDER;
    }
    Kiv_Branch branch;
    branch.data.id = id;
    branch.data.owner_id = c->user_id;
    branch.data.name = std::string(name);
    branch.data.root_cl_id = root_cl_id;
    branch.data.state = state;
    // Id 1 has its own color; id 2 takes entry 0, id 11 entry 9, and id 12 starts again at entry
    // 0.
    branch.data.color = id == 1 ? FIRST_BRANCH_COLOR : BRANCH_COLORS[(id - 2) % 10];
    // A branch with a root begins with its head on that changelist, before any commit of its own.
    if (root_cl_id != 0) branch.info.head_cl_id = root_cl_id;
    branch.project_id = project->data.id;
    Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::BRANCH_ADD);
    action.data.branch_add.project_id = project->data.id;
    action.data.branch_add.branch_data = branch.data;
    if (!write_actions(server, c, std::span<const Kiv_Admin_Action>(&action, 1)))
        return Kiv_Command_Error::INTERNAL_ERROR;
    Kiv_Branch *stored = kiv_project_add_branch(project, std::move(branch));
    kiv_branch_init(stored, project, folder);

    (void)make_directory_recursive(project->path);  // the saves below report a missing folder
    // Each saver logs its own failure; the branch stands in memory either way.
    bool saved = kiv_project_save_asset_path_db(project);
    // The call stands left of && on purpose: with saved first, one failure would skip all the
    // savers after it.
    saved = kiv_project_save_cl_db(project) && saved;
    saved = kiv_project_save_branch_db(project) && saved;
    saved = kiv_branch_save(stored, folder) && saved;
    saved = kiv_asset_db_save(&stored->asset_db, folder) && saved;
    saved = kiv_branch_save_locks(stored, folder) && saved;
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Created branch %:%", project->data.name, stored->data.name);
    if (!skip_notification) kiv_server_send_admin_log_changed_notification(server, c);
    *branch_id = id;
    return saved ? Kiv_Command_Error::NONE : Kiv_Command_Error::DISK_SAVE_FAIL;
}

// ---- Firewall -------------------------------------------------------------------

void kiv_server_add_blacklist(Kiv_Server *server, Kiv_Connection *c, std::string_view ip, Kiv_Blacklist_Reason reason,
                              Kiv_Command_Error *error, f64 seconds) {
    *error = Kiv_Command_Error::NONE;
    // With the firewall off, automatic bans do nothing yet still answer NONE; manual entries are
    // taken all the same.
    if (reason != Kiv_Blacklist_Reason::MANUALLY_ADDED && !server->config.firewall_enabled) return;
    // The loopback addresses are refused, so failed logins on the server's own machine cannot shut
    // it out.
    if (ip.empty() || ip == "127.0.0.1" || ip == "::1") {
        *error = Kiv_Command_Error::IP_CANNOT_BLACKLIST;
        return;
    }
    if (ip.size() > KIV_IP_MAX_LENGTH || !kiv_ip_validate(ip).valid) {
        *error = Kiv_Command_Error::IP_INVALID;
        return;
    }
    // A ban already in force is left as it is; a second one neither extends nor shortens it.
    if (kiv_firewall_is_blacklisted(server->firewall, ip).found) {
        *error = Kiv_Command_Error::IP_ALREADY_BLACKLISTED;
        return;
    }
    Kiv_Blacklist_Entry entry;
    entry.ip = std::string(ip);
    // Given seconds win: 600 means ten minutes from now. With 0, the default, the reason's own
    // time applies.
    entry.time_expires =
        dideri_add_seconds(current_time(), seconds > 0 ? seconds : kiv_get_blacklist_seconds_for_reason(reason));
    entry.reason = reason;
    // Only manual entries are written to the admin log, and a failed write leaves the blacklist
    // unchanged. Automatic bans skip this step.
    if (reason == Kiv_Blacklist_Reason::MANUALLY_ADDED) {
        Kiv_Admin_Action action = kiv_admin_action(c->user_id, Kiv_Admin_Action_Type::BLACKLIST_ADD);
        action.data.blacklist_add.ip = entry.ip;
        if (!kiv_admin_log_write(&server->admin_log, std::span<const Kiv_Admin_Action>(&action, 1))) {
            kiv_connection_log(c, Kiv_Log_Level::ERROR,
                               "Failed to add '%' to IP blacklist, couldn't write to admin log", ip);
            *error = Kiv_Command_Error::INTERNAL_ERROR;
            return;
        }
    }
    // Expired bans leave with the save the new one causes, so the file
    // holds the bans in force and no more.
    (void)kiv_firewall_drop_expired(&server->firewall, current_time());
    server->firewall.blacklist.push_back(std::move(entry));
    bool saved = kiv_firewall_save(server->firewall, server->path);  // logged; the entry holds in memory
    kiv_connection_log(c, Kiv_Log_Level::INFO, "Added '%' to IP blacklist (%)", ip, reason);
    kiv_server_send_admin_log_changed_notification(server, c);
    if (!saved && reason == Kiv_Blacklist_Reason::MANUALLY_ADDED) *error = Kiv_Command_Error::DISK_SAVE_FAIL;
}

// A ban for failed logins is short, an address being often shared, and
// grows while the address keeps failing.
static void ban_for_failed_logins(Kiv_Server *server, Kiv_Connection *c, const std::string &ip, Dideri_Time now) {
    Array<Kiv_Login_Bans> &bans = server->login_bans;
    // Dropping old records first lets an address that stayed quiet long enough start again at
    // count 0.
    std::erase_if(bans, [&](const Kiv_Login_Bans &b) { return b.forget_after < now; });
    auto at = std::find_if(bans.begin(), bans.end(), [&](const Kiv_Login_Bans &b) { return b.ip == ip; });
    if (at == bans.end()) {
        bans.push_back(Kiv_Login_Bans{ip, 0, now});
        // push_back may move the array's storage, so the iterator is taken anew.
        at = bans.end() - 1;
    }
    // The length comes from the bans before this one, so the first is computed from 0. The count
    // rises afterwards, and the log line calls it ban 1.
    f64 seconds = kiv_login_ban_seconds(at->count);
    at->count += 1;
    // The memory must outlast the ban itself, or each ban would be forgotten before the address
    // could fail again.
    at->forget_after = dideri_add_seconds(now, seconds + KIV_LOGIN_BAN_LONGEST_SECONDS);
    Kiv_Command_Error ignored = Kiv_Command_Error::NONE;
    kiv_server_add_blacklist(server, c, ip, Kiv_Blacklist_Reason::LOGIN_FAILED, &ignored, seconds);
    // NONE alone does not prove a ban, as it also comes back with the firewall off.
    if (ignored == Kiv_Command_Error::NONE && server->config.firewall_enabled)
        kiv_connection_log(c, Kiv_Log_Level::WARN, "Banned % for % after its failed logins (ban % in a row)", ip,
                           kiv_time_tprint(seconds), at->count);
}

// Counts one failure of the address in the list; true when it reached the
// limit, which starts the count anew.
static bool count_failure(Array<Kiv_Failed_Login> *list, const std::string &ip, s64 limit, Dideri_Time now) {
    for (size_t i = 0; i < list->size(); i++) {
        Kiv_Failed_Login &f = (*list)[i];
        if (f.ip != ip) continue;
        // A record past its window restarts at 1. Otherwise the count grows, and the window is
        // renewed below at each failure, so the gap between two failures matters, not the time
        // since the first.
        f.num_failed_attempts = f.time_expires < now ? 1 : f.num_failed_attempts + 1;
        // The record is removed by moving the last one into its place, so the list keeps no order.
        // The address's next failure makes a new record with count 1.
        if (f.num_failed_attempts >= limit) {
            (*list)[i] = std::move(list->back());
            list->pop_back();
            return true;
        }
        f.time_expires = dideri_add_seconds(now, KIV_FAILED_LOGIN_WINDOW);
        return false;
    }
    // Records whose window has passed count for nothing: each new address
    // would otherwise keep one for ever.
    std::erase_if(*list, [&](const Kiv_Failed_Login &old) { return old.time_expires < now; });
    Kiv_Failed_Login f;
    f.ip = ip;
    f.num_failed_attempts = 1;
    f.time_expires = dideri_add_seconds(now, KIV_FAILED_LOGIN_WINDOW);
    list->push_back(std::move(f));
    // A new record holds one failure, which reaches the limit only if that is 1 or less.
    return limit <= 1;
}

void kiv_server_register_failed_login(Kiv_Server *server, Kiv_Connection *c) {
    const std::string ip = c->socket.host;
    Dideri_Time now = current_time();
    if (count_failure(&server->firewall.failed_logins, ip, KIV_FAILED_LOGIN_LIMIT, now))
        ban_for_failed_logins(server, c, ip, now);
}

// Counts in a list of its own but shares login_bans with wrong passwords, so a ban from either
// side lengthens the next one from the other.
void kiv_server_register_unknown_email(Kiv_Server *server, Kiv_Connection *c) {
    const std::string ip = c->socket.host;
    Dideri_Time now = current_time();
    if (count_failure(&server->unknown_emails, ip, KIV_UNKNOWN_EMAIL_LIMIT, now))
        ban_for_failed_logins(server, c, ip, now);
}

// ---- Admin log ------------------------------------------------------------------

void kiv_server_send_admin_log_changed_notification(Kiv_Server *server, Kiv_Connection *c) {
    // 0, 0 lifts the project and branch limits: every authenticated connection except c is told,
    // wherever it works.
    for (Kiv_Connection *other : kiv_server_get_other_connections_talloc(server, c, 0, 0)) {
        Kiv_Notification n;
        n.type = Kiv_Notification_Type::ADMIN_LOG_CHANGED;
        n.data.admin_log_changed.user_id = c->user_id;
        kiv_connection_push_notification(other, &n);
    }
}
