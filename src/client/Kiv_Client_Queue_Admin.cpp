// The queued administration of the server: firewall, server configuration,
// hooks, maintenance and integrity checks, users, branches and branch
// switches. Each procedure resolves what the user typed when it runs, so that
// a sync queued before it has brought the client's copies up to date, and is
// done on its first pass.
//
// Sections: firewall - server configuration - hooks, maintenance, integrity - users - branches.
#include "client/Kiv_Client.h"
#include "repo/Kiv_Branch_Db.h"
#include "repo/Kiv_Changelist_Db.h"
#include "repo/Kiv_Ids.h"
#include "users/Kiv_Firewall_Db.h"

using Q = Kiv_Queued_Request_Type;

// Project and branch 0 exempt these entries from the queue's check of where the workspace is, so
// they also run without one. An entry left without a procedure would count as done at once, having
// sent nothing.
static Kiv_Queued_Request *create(Kiv_Client *c, Kiv_Queued_Request_Type type, Kiv_Queued_Request_Proc proc) {
    Kiv_Queued_Request *q = kiv_queued_request_create(c, type, 0, 0);
    q->proc = proc;
    return q;
}

// A project text as every administration request reads it; the resolver
// logs what it could not find.
static Kiv_Project *resolve_project(Kiv_Client *c, std::string_view text) {
    Kiv_Project *p = kiv_client_get_project_by_id_or_name(c, text);
    // Counted here, so a caller that gets null has only to return true and end its entry.
    if (!p) kiv_client_queue_note_failure(c);
    return p;
}

// ---- Firewall -------------------------------------------------------------------

static bool kiv_queued_firewall_edit_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_Queued_Firewall_Edit &d = q->data.firewall_edit;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::FIREWALL_EDIT;
    // Moving out of the entry is fine because the procedure returns true and is not called again;
    // the queue reads only the type and id afterwards.
    r.data.firewall_edit.ip = std::move(d.ip);
    r.data.firewall_edit.is_adding = d.is_adding;
    r.data.firewall_edit.to_whitelist = d.to_whitelist;
    kiv_client_push_request(c, std::move(r));
    return true;
}

void kiv_client_queue_firewall_edit(Kiv_Client *c, std::string_view ip, bool is_adding, bool to_whitelist) {
    Kiv_Queued_Request *q = create(c, Q::FIREWALL_EDIT, &kiv_queued_firewall_edit_proc);
    // Filled by position: the two flags are both bool, so swapping them would still compile and
    // turn an addition into something else.
    q->data.firewall_edit = {std::string(ip), is_adding, to_whitelist};
}

static bool kiv_queued_firewall_get_proc(Kiv_Client *c, Kiv_Queued_Request *) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::FIREWALL_GET;
    kiv_client_push_request(c, std::move(r));
    return true;
}

void kiv_client_queue_firewall_get(Kiv_Client *c) {
    // This check has to come before the copy is emptied below: returning here keeps whatever
    // answers the earlier request has already brought in. A finished entry that is not erased yet
    // still counts as queued. The repeat is only logged, not counted as a failure.
    for (const Kiv_Queued_Request &q : c->request_queue.requests) {
        if (q.type == Q::FIREWALL_GET) {
            log_info("Request to get firewall already queued, ignoring");
            return;
        }
    }
    // The copy is emptied when the request is queued, not when it is sent, so it holds no old
    // entries while the request waits its turn.
    create(c, Q::FIREWALL_GET, &kiv_queued_firewall_get_proc);
    // The answers append to the copy.
    if (c->firewall)
        kiv_firewall_free(c->firewall);
    else
        c->firewall = new Kiv_Firewall{};
}

// ---- Server configuration -------------------------------------------------------

static bool kiv_queued_get_server_cfg_proc(Kiv_Client *c, Kiv_Queued_Request *) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SERVER_CONFIG;
    // Reading and writing share one command and one queue type; this flag tells the server which
    // is meant, and the procedure set at creation tells the two entries apart.
    r.data.server_config.is_reading = true;
    kiv_client_push_request(c, std::move(r));
    return true;
}

void kiv_client_queue_get_server_config(Kiv_Client *c) { create(c, Q::SERVER_CONFIG, &kiv_queued_get_server_cfg_proc); }

static bool kiv_queued_server_config_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::SERVER_CONFIG;
    r.data.server_config.is_reading = false;
    r.data.server_config.config = std::move(q->data.server_config.config);
    kiv_client_push_request(c, std::move(r));
    return true;
}

// The entry keeps its own copy, hooks included: the caller's may change or
// go away before it runs.
void kiv_client_queue_set_server_config(Kiv_Client *c, const Kiv_Server_Config &config) {
    Kiv_Queued_Request *q = create(c, Q::SERVER_CONFIG, &kiv_queued_server_config_proc);
    q->data.server_config.config = config;
}

// ---- Hooks, maintenance, integrity ----------------------------------------------

static bool kiv_queued_hook_force_trigger_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    // The three checks build on each other: the project is needed to find the entry, and the entry
    // to see whether it was committed. They use the client's copy as it stands, since no sync is
    // queued ahead of this request.
    const Kiv_Queued_Hook_Force_Trigger &d = q->data.hook_force_trigger;
    Kiv_Project *p = kiv_client_get_project(c, d.project_id);
    if (!p) {
        kiv_client_queue_refuse(c, "Failed to force trigger hook, there is no project with id %", d.project_id);
        return true;
    }
    Kiv_Changelist_Entry *entry = kiv_project_get_cl_entry(p, d.cl_id);
    if (!entry) {
        kiv_client_queue_refuse(c, "Failed to force trigger hook on project %, there is no changelist %", p->data.name,
                                kiv_cl_id_tprint(d.cl_id));
        return true;
    }
    // An entry exists in the index before its changelist is committed; a commit id of 0 marks that
    // state.
    if (entry->commit_id == 0) {
        kiv_client_queue_refuse(c, "Failed to force trigger hook on project %, changelist % has not been committed",
                                p->data.name, kiv_cl_id_tprint(d.cl_id));
        return true;
    }
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::HOOK_FORCE_TRIGGER;
    // `hook_index` is passed on as it came, without a range check here.
    r.data.hook_force_trigger = {d.project_id, d.cl_id, d.hook_index};
    kiv_client_push_request(c, std::move(r));
    return true;
}

void kiv_client_queue_force_trigger_hook(Kiv_Client *c, u32 project_id, u32 cl_id, s64 hook_index) {
    Kiv_Queued_Request *q = create(c, Q::HOOK_FORCE_TRIGGER, &kiv_queued_hook_force_trigger_proc);
    q->data.hook_force_trigger = {project_id, cl_id, hook_index};
}

static bool kiv_queued_maintenance_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Maintenance &d = q->data.maintenance;
    // An unknown project sends nothing, and the entry still ends on this pass.
    if (Kiv_Project *p = resolve_project(c, d.project_id_or_name))
        kiv_client_maintenance(c, p->data.id, d.free_cls, d.free_manifests);
    return true;
}

void kiv_client_queue_maintenance(Kiv_Client *c, std::string_view project_id_or_name, bool free_cls,
                                  bool free_manifests) {
    Kiv_Queued_Request *q = create(c, Q::MAINTENANCE, &kiv_queued_maintenance_proc);
    q->data.maintenance = {std::string(project_id_or_name), free_cls, free_manifests};
}

static bool kiv_queued_check_integrity_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Check_Integrity &d = q->data.check_integrity;
    Kiv_Project *p = resolve_project(c, d.project_id_or_name);
    if (!p) return true;
    size_t count = p->cl_db.cl_entries.size();
    // Handled apart from the range check below, which would otherwise report a last id of 0.
    if (count == 0) {
        kiv_client_queue_refuse(c, "Project % has no changelists", p->data.name);
        return true;
    }
    // Changelist ids run from 1 to the number of entries, so the count is also the last id. With 5
    // entries, 1 to 5 pass while 0 and 6 are refused.
    if (d.from_cl_id == 0 || d.from_cl_id > count) {
        kiv_client_queue_refuse(c, "Project % does not have a changelist with id % (last id is %)", p->data.name,
                                d.from_cl_id, count);
        return true;
    }
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::CHECK_INTEGRITY;
    r.data.check_integrity = {p->data.id, d.from_cl_id, d.num_cls_can_check};
    kiv_client_push_request(c, std::move(r));
    return true;
}

// Returns the id of the queue entry, or 0 when nothing was queued. Only an empty text is refused
// right away; whether the project and the changelist exist is decided when the entry runs.
u64 kiv_client_queue_check_integrity(Kiv_Client *c, std::string_view project_id_or_name, u32 from_cl_id,
                                     s64 num_cls_can_check) {
    if (project_id_or_name.empty()) {
        kiv_client_queue_refuse(c, "No project id or name passed.");
        return 0;
    }
    Kiv_Queued_Request *q = create(c, Q::CHECK_INTEGRITY, &kiv_queued_check_integrity_proc);
    q->data.check_integrity = {from_cl_id, num_cls_can_check, std::string(project_id_or_name)};
    return q->id;
}

// ---- Users ----------------------------------------------------------------------

static bool kiv_queued_user_add_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_User_Data &d = q->data.user_add.user_data;
    // Sent only by a manager or admin: anything else would end quietly.
    if (kiv_client_add_user(c, d) == 0)
        kiv_client_queue_refuse(c, "Cannot add user %, only a Manager or an Admin can add users", d.email);
    return true;
}

void kiv_client_queue_user_add(Kiv_Client *c, const Kiv_User_Data &user_data) {
    Kiv_Queued_Request *q = create(c, Q::USER_ADD, &kiv_queued_user_add_proc);
    q->data.user_add.user_data = user_data;
    // A user to be added has no id yet, so one left in the caller's record is dropped.
    q->data.user_add.user_data.id = 0;
}

// Builds the full record to send from the requested values and the current ones. If only a new
// username was given, the email, role and permissions come from the user found, and the differing
// username is what gets the request sent.
static bool kiv_queued_user_edit_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_User_Edit &d = q->data.user_edit;
    Kiv_User *found = kiv_user_db_get_by_email_or_username(&c->user_db, d.email_or_username);
    if (!found) {
        kiv_client_queue_refuse(c, "There's no user with email or username %", d.email_or_username);
        return true;
    }
    const Kiv_User_Data &was = found->data;
    Kiv_User_Data edited = d.user_data;
    // The id comes from the user found by email or username, whatever the caller's record held.
    edited.id = was.id;
    // An empty email or username means "leave it", so neither can be cleared this way. Role and
    // permissions have no such empty value and need the flags.
    if (edited.email.empty()) edited.email = was.email;
    if (edited.username.empty()) edited.username = was.username;
    if (!d.change_role) edited.role = was.role;
    // The server stores the record whole: unknown permissions stay as they are.
    if (!d.change_permissions) edited.permissions = was.permissions;
    // Compared after the gaps are filled, so typing a value the user already has also counts as no
    // change. Nothing is sent then, and no failure is noted.
    if (edited.email == was.email && edited.username == was.username && edited.role == was.role &&
        edited.permissions == was.permissions) {
        log_info("No changes detected for user %, remaining as it was: %", d.email_or_username,
                 kiv_user_data_tprint(was));
        return true;
    }
    if (kiv_client_edit_user(c, edited) == 0)
        kiv_client_queue_refuse(c, "Cannot edit user %, only a Manager or an Admin can edit other users",
                                d.email_or_username);
    return true;
}

void kiv_client_queue_user_edit(Kiv_Client *c, std::string_view email_or_username, const Kiv_User_Data &user_data,
                                bool change_role, bool change_permissions) {
    // Queued first so that the user is looked up in a fresh copy. It also has to precede the
    // creation below, since creating another entry afterwards could invalidate `q`.
    kiv_client_queue_admin_log_sync(c, true, 0, "", 0);
    Kiv_Queued_Request *q = create(c, Q::USER_EDIT, &kiv_queued_user_edit_proc);
    Kiv_Queued_User_Edit &d = q->data.user_edit;
    d.email_or_username = std::string(email_or_username);
    d.user_data = user_data;
    d.change_role = change_role;
    d.change_permissions = change_permissions;
}

// Decimal digits and nothing else; a value beyond 32 bits names no user.
static bool parse_user_id(std::string_view text, bool *fits, u32 *id) {
    // False means the text is not a number and should be tried as a name; true with `fits` unset
    // means a number too large to be an id. "4294967295" gives that id, "4294967296" gives true
    // with id 0, and "12a" gives false.
    if (text.empty()) return false;
    u64 value = 0;
    *fits = true;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        // The value stops growing once it is past 32 bits, so it cannot wrap around in 64 however
        // long the text is. The loop still goes on, because a later letter makes the whole text a
        // name.
        if (*fits) value = value * 10 + (u64)(ch - '0');
        if (value > 0xFFFFFFFFull) *fits = false;
    }
    *id = *fits ? (u32)value : 0;
    return true;
}

// Each text is resolved on its own: unknown ones are warned about and counted, and the rest are
// still reset.
static bool kiv_queued_user_reset_password_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    Kiv_User_Db *db = &c->user_db;
    Array<u32> ids;
    for (const std::string &text : q->data.user_reset_password.users) {
        bool fits = false;
        u32 id = 0;
        if (parse_user_id(text, &fits, &id)) {
            // Ids run from 1 to the number of users, with the bot's id accepted separately. Id 0,
            // typed or left by a number that did not fit, falls through to the warning.
            if (id == KIV_BOT_USER_ID || (id != 0 && id <= db->users.size())) {
                ids.push_back(id);
            } else {
                // A number that did not fit has id 0, so the text is shown as typed instead.
                log_warn("There is no user with id %, ignoring", fits ? std::string_view(tprint("%", id)) : text);
                kiv_client_queue_note_failure(c);
            }
            // A text of digits ends here even when no user has that id; it is never looked up as a
            // username.
            continue;
        }
        if (Kiv_User *u = kiv_user_db_get_by_email_or_username(db, text)) {
            ids.push_back(u->data.id);
        } else {
            log_warn("There is no user with username or email %, ignoring", text);
            kiv_client_queue_note_failure(c);
        }
    }
    // With no user resolved, no request goes out. A user given both by id and by email is in the
    // list twice.
    if (!ids.empty()) kiv_client_reset_user_passwords(c, ids);
    return true;
}

void kiv_client_queue_user_reset_password(Kiv_Client *c, std::span<const std::string_view> users) {
    kiv_client_queue_admin_log_sync(c, true, 0, "", 0);
    Kiv_Queued_Request *q = create(c, Q::USER_RESET_PASSWORD, &kiv_queued_user_reset_password_proc);
    for (std::string_view u : users) q->data.user_reset_password.users.push_back(std::string(u));
}

// ---- Branches -------------------------------------------------------------------

static bool kiv_queued_branch_add_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Branch_Add &d = q->data.branch_add;
    Kiv_Project *p = resolve_project(c, d.project_id_or_name);
    if (!p) return true;
    // The root changelist has to be in this project's index, which the sync queued ahead has just
    // had a chance to extend.
    if (!kiv_project_get_cl_entry(p, d.root_cl_id)) {
        kiv_client_queue_refuse(c, "No changelist with id %", kiv_cl_id_tprint(d.root_cl_id));
        return true;
    }
    kiv_client_add_branch(c, p->data.id, d.branch_name, d.root_cl_id, d.branch_state, d.auto_switch);
    return true;
}

void kiv_client_queue_branch_add(Kiv_Client *c, std::string_view project_id_or_name, std::string_view branch_name,
                                 Kiv_Branch_State branch_state, u32 root_cl_id, bool auto_switch) {
    // If the same running procedure already queued this sync, no second one is added, but the
    // earlier one still runs before the branch is created.
    kiv_client_queue_project_sync(c, project_id_or_name);
    Kiv_Queued_Request *q = create(c, Q::BRANCH_ADD, &kiv_queued_branch_add_proc);
    Kiv_Queued_Branch_Add &d = q->data.branch_add;
    d.project_id_or_name = std::string(project_id_or_name);
    d.branch_name = std::string(branch_name);
    d.branch_state = branch_state;
    d.root_cl_id = root_cl_id;
    d.auto_switch = auto_switch;
}

static bool kiv_queued_switch_branch_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Switch_Branch &d = q->data.switch_branch;
    Kiv_Project *p = resolve_project(c, d.project_id_or_name);
    if (!p) return true;
    Kiv_Branch *b = nullptr;
    // Branch texts go through the same id parser as project texts, and 0 means the text is a name.
    // An id that no branch has is refused without trying it as a name.
    if (u32 id = kiv_string_to_project_id(d.branch_id_or_name); id != 0) {
        b = kiv_project_get_branch_by_id(p, id);
        if (!b) {
            kiv_client_queue_refuse(c, "No branch with id % in project %", id, p->data.name);
            return true;
        }
    } else {
        b = kiv_project_get_branch(p, d.branch_id_or_name);
        if (!b) {
            kiv_client_queue_refuse(c, "No branch with name % in project %", d.branch_id_or_name, p->data.name);
            return true;
        }
    }
    // Both ways of naming the branch end in its id, so the switch itself does not depend on what
    // was typed.
    kiv_client_switch_branch(c, p->data.id, b->data.id, false);
    return true;
}

void kiv_client_queue_switch_branch(Kiv_Client *c, std::string_view project_id_or_name,
                                    std::string_view branch_id_or_name) {
    Kiv_Queued_Request *q = create(c, Q::SWITCH_BRANCH, &kiv_queued_switch_branch_proc);
    // Both members are strings filled by position, project first. No sync is queued ahead here, so
    // the names are resolved against the copy the client has when the entry runs.
    q->data.switch_branch = {std::string(project_id_or_name), std::string(branch_id_or_name)};
}
