// The client's copy of its branch's locks follows every lock list the server
// sends; the answers to lock, unlock, ask and give requests; and the lock
// notifications kept for the user's answer.
#include "Platform/Platform_Time.h"
#include "app/Kiv_App.h"
#include "client/Kiv_Client.h"
#include "client/Kiv_Client_Answers.h"
#include "client/Kiv_Client_Plugin.h"
#include "repo/Kiv_History.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Lock_Db.h"
#include "workspace/Kiv_Ws_Changelists.h"
#include "workspace/Kiv_Ws_File_Tree.h"

namespace Lock = Kiv_Workspace_File_Lock_Flags;

// Looks only through the requests waiting on the lock. The owner is not considered, so callers
// test ownership separately.
static bool waits_for(const Kiv_Lock &lock, u32 user_id) {
    for (const Kiv_Lock_Request &r : lock.requests)
        if (r.user_id == user_id) return true;
    return false;
}

// accepted true tells the user that the lock is now theirs, false that it passed to someone else.
static void push_lock_came_or_went(Kiv_Client *c, const Kiv_Branch &branch, u32 asset_id, bool accepted) {
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::LOCK_RESPONSE;
    n.data.lock_response = {branch.project_id, branch.data.id, asset_id, 0, accepted};
    kiv_client_push_actionable_notification(c, n);
}

// Applies a list in one of two ways. With clear_locks it replaces the whole table; without, each
// entry updates just its own asset. Owner 0 in an entry means the asset is no longer locked. The
// entries are moved from, so the caller's list must not be read for its contents afterwards.
void kiv_client_set_locks(Kiv_Client *c, Array<Kiv_Lock> *locks, bool clear_locks, bool notify, bool from_give,
                          bool print) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) {
        log_warn("Client doesn't have a branch set, ignoring set locks");
        return;
    }
    Kiv_Workspace *ws = c->workspace;
    Kiv_Project *project = place.project;
    Kiv_Branch *branch = place.branch;
    Kiv_Lock_Table &table = branch->lock_db.locks;
    const u32 me = c->connection->user_id;

    // Filled before the table is cleared, as the old owners and waiting users are gone after that.
    // They are compared with the new table at the end.
    Array<u32> held, waited;
    // A connected editor hears of every file whose lock changed.
    const bool tell_editor = kiv_client_plugin_is_connected(c);
    Array<Flat_Array_Locator> changed;
    if (clear_locks) {
        for (auto &[asset_id, lock] : table) {
            if (lock.owner == me)
                held.push_back(asset_id);
            else if (waits_for(lock, me))
                waited.push_back(asset_id);
            // Resets the flags of files that had a lock. Those still locked get new flags from the
            // list below; without this reset, a file whose lock is missing from the new list would
            // go on showing it.
            if (Kiv_Workspace_File *f = kiv_workspace_get_with_asset_id(ws, project, asset_id))
                f->transient_data.lock_flags = 0;
        }
        table.clear();
    }

    for (Kiv_Lock &incoming : *locks) {
        // Copied out because the entry may be moved into the table below, while the id is still
        // needed for the path, the messages and the lookups.
        const u32 asset_id = incoming.asset_id;
        // No asset has id 0: such an entry can only be garbage.
        if (asset_id == 0) {
            log_warn("Received lock information without an asset id, ignoring");
            continue;
        }
        // An asset listed twice finds its own earlier entry here, so the last one wins, even after
        // the table was cleared.
        if (Kiv_Lock *previous = kiv_branch_get_lock(branch, asset_id)) {
            // Owner 0 is excluded because a lock that was merely released did not pass to anyone.
            // In the other direction from_give holds back the notification about a lock that
            // arrives by being given.
            if (notify && previous->owner == me && incoming.owner != me && incoming.owner != 0)
                push_lock_came_or_went(c, *branch, asset_id, false);
            else if (notify && previous->owner != me && incoming.owner == me && !from_give)
                push_lock_came_or_went(c, *branch, asset_id, true);
            if (incoming.owner != 0)
                *previous = std::move(incoming);
            else
                table.erase(asset_id);
        } else if (incoming.owner != 0) {
            table.insert_or_assign(asset_id, std::move(incoming));
        }
        incoming.requests = {};  // moved into the table or dropped with the lock

        // By now the table is up to date, so an asset without a known path or a local file loses
        // only its messages and file flags, not its lock.
        std::string_view path = kiv_client_asset_path_norm(project, asset_id);
        if (path.empty()) {
            log_debug("Received lock information for %, but we don't know its path", kiv_asset_id_tprint(asset_id));
            continue;
        }
        // Read again from the table, since the incoming entry was moved from. Null means the asset
        // is not locked now.
        const Kiv_Lock *now = kiv_branch_get_lock(branch, asset_id);
        Kiv_Workspace_File *file = kiv_workspace_get_with_relative_path_norm(ws, path);
        if (print) {
            std::string_view shown = file ? file->relative_path : path;
            if (now)
                log_info("% locked by %", shown, kiv_lock_tprint(*now, &c->user_db, -1));
            else
                log_info("% not locked", shown);
        }
        if (!file) {
            log_debug("Received lock information for asset %, but it doesn't exist locally, ignoring..", path);
            continue;
        }
        // The flags are worked out relative to the logged-in user, so the same lock gives
        // different flags for its owner and for others.
        file->transient_data.lock_flags = now ? kiv_ws_lock_flags(*now, me) : 0;
        if (tell_editor) changed.push_back(file->id);
        // A file locked here is put into a changelist only while its ws_cl_id is still 0; one that
        // was already placed in a changelist stays there.
        if ((file->transient_data.lock_flags & Lock::LOCK_LOCAL) && file->transient_data.ws_cl_id == 0)
            kiv_workspace_add_file_to_changelist(ws, file, 0);
    }

    // Done once after the whole list instead of per file, and only when the workspace has a file
    // tree to work on.
    if (kiv_ws_file_db_has_tree(&ws->ws_file_db)) {
        kiv_workspace_sanitize_ws_cls(ws);
        (void)kiv_workspace_save_changelists(&c->ws);  // logged; memory holds the changelists
    }

    // After a clear, the loop above finds no previous owners to compare with, so changes are found
    // here. If user 7 held asset 40 and the new list gives it to user 9, user 7 is told it went.
    // If asset 40 is missing from the new list, nothing is sent, as nobody took it over.
    if (clear_locks && notify) {
        for (u32 asset_id : waited) {
            const Kiv_Lock *now = kiv_branch_get_lock(branch, asset_id);
            if (now && now->owner == me) push_lock_came_or_went(c, *branch, asset_id, true);
        }
        for (u32 asset_id : held) {
            const Kiv_Lock *now = kiv_branch_get_lock(branch, asset_id);
            if (now && now->owner != me) push_lock_came_or_went(c, *branch, asset_id, false);
        }
    }
    if (tell_editor) kiv_client_plugin_notification_files_changed(c, changed);
    // Logged by the saver; the table in memory stays as applied. The list a
    // login brings is mostly the one saved before.
    (void)kiv_branch_save_locks(branch, kiv_client_get_path_talloc(c, ws->project_id, ws->branch_id), true);
}

// Before login the connection has no user id, so the email is looked up in the local user copy and
// the id found is given to the workspace and its file database. The connection's own id stays 0.
// Once that id is set, this does nothing, so it cannot override a real login.
void kiv_client_set_lock_user_before_login(Kiv_Client *c) {
    if (!c->workspace || c->connection->user_id != 0 || c->email.empty()) return;
    Kiv_User *user = kiv_user_db_get_by_email(&c->user_db, c->email);
    if (!user || user->data.id == 0) return;
    c->ws.user_id = user->data.id;
    c->workspace->ws_file_db.user_id = user->data.id;
}

// ---- Answers -----------------------------------------------------------------------

static void show_locks_not_owned(Kiv_Client *c, const Kiv_Lock_Assets_Request &r) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) return;
    // By now the answers were applied to the table, so it gives the current owner of the first
    // asset that was refused. If the lock has gone or its owner is not known, the title falls back
    // to a general text.
    const Kiv_Lock *lock = kiv_branch_get_lock(place.branch, r.asset_id_lock_not_owned);
    u32 owner = lock ? lock->owner : 0;
    // Accepts the bot's id or an id from 1 up to the number of users in the local copy, so the
    // name lookup is not made with an id beyond it.
    bool known = owner == KIV_BOT_USER_ID || (owner != 0 && owner <= c->user_db.users.size());
    std::string title = known
                            ? sprint("Lock owned by %", kiv_user_db_get_username_or_email_to_print(&c->user_db, owner))
                            : std::string("Lock owned by another user");
    std::string path(kiv_build_true_relative_path_talloc(r.asset_id_lock_not_owned, place.project, place.branch, 0, 0));
    // Only the first file is named. With three locks held by others, the text is its path followed
    // by +2 on the next line.
    std::string text = r.num_locks_not_owned > 1 ? sprint("%\n+%", path, r.num_locks_not_owned - 1) : path;
    c->show_tray_notification(title, text);
}

Kiv_Response_Outcome kiv_client_handle_lock_assets(Kiv_Client *c, Kiv_Command_Request *request,
                                                   Kiv_Command_Response *response) {
    // The server may answer one request in several parts. The request itself carries the progress
    // and the count of refused locks from one part to the next, hence the reference that is
    // written to.
    Kiv_Lock_Assets_Request &r = request->data.lock_assets;
    Array<Kiv_Lock> &locks = response->data.lock_assets.locks;
    if (r.lock_request_type == Kiv_Lock_Request_Type::AUTOMATIC) {
        // Counted before the list is applied, because applying it moves the entries out. Only the
        // first refused asset is remembered, and the rest just raise the count.
        for (const Kiv_Lock &l : locks) {
            if (l.owner == c->connection->user_id) continue;
            if (r.num_locks_not_owned == 0) r.asset_id_lock_not_owned = l.asset_id;
            r.num_locks_not_owned += 1;
        }
    }
    const s64 received = (s64)locks.size();
    kiv_client_set_locks(c, &locks, false, false, false, true);
    // An empty answer ends the request.
    r.current_index = received == 0 ? (s64)r.asset_ids.size() : r.current_index + received;
    // For a request of 250 ids answered with 100, 100 and 50 locks, the index goes to 100, 200 and
    // 250. The first two answers leave the request waiting and the third finishes it.
    if (r.current_index < (s64)r.asset_ids.size()) return Kiv_Response_Outcome::WAITING;
    // Locks asked for without the user's asking that others hold: told once, when the answers are all in.
    if (r.lock_request_type == Kiv_Lock_Request_Type::AUTOMATIC && r.num_locks_not_owned > 0 &&
        c->show_tray_notification)
        show_locks_not_owned(c, r);
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_unlock_assets(Kiv_Client *c, Kiv_Command_Request *request,
                                                     Kiv_Command_Response *response) {
    Kiv_Unlock_Assets_Request &r = request->data.unlock_assets;
    Array<Kiv_Lock> &locks = response->data.unlock_assets.locks;
    // Progress is counted as for locking, by the number of locks received. A request without ids,
    // which force uses for the whole branch, is finished by its first answer.
    r.current_index += (s64)locks.size();
    kiv_client_set_locks(c, &locks, false, false, false, true);
    return r.current_index < (s64)r.asset_ids.size() ? Kiv_Response_Outcome::WAITING : Kiv_Response_Outcome::FINISHED;
}

// Uses the same range test as the tray message above, but keeps the bare id in the text when the
// user is not known.
static std::string_view owner_name_tprint(Kiv_Client *c, u32 owner) {
    if (owner == KIV_BOT_USER_ID || (owner != 0 && owner <= c->user_db.users.size()))
        return kiv_user_db_get_username_or_email_to_print(&c->user_db, owner);
    return tprint("user Id % (unknown)", owner);
}

Kiv_Response_Outcome kiv_client_handle_ask_lock(Kiv_Client *c, Kiv_Command_Request *request,
                                                Kiv_Command_Response *response) {
    const Kiv_Ask_Lock_Request &r = request->data.ask_lock;
    const Kiv_Ask_Lock_Response &answer = response->data.ask_lock;
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    // The user may have switched project or branch since asking. Such an answer is dropped,
    // because applying it would put a lock into the table of the wrong branch.
    if (!place.branch || place.branch->data.id != r.branch_id || place.branch->project_id != r.project_id)
        return Kiv_Response_Outcome::FINISHED;
    std::string_view path = kiv_client_asset_path_norm(place.project, r.asset_id);
    std::string_view asset = path.empty() ? tprint("asset id % (unknown)", r.asset_id) : path;
    switch (answer.result) {
        case Kiv_Ask_Lock_Result::OWNERSHIP_GRANTED: {
            // The answer holds no lock entry for this case, so one is built from the asset and the
            // logged-in user and applied like a list from the server. Printing is turned off
            // because the line below reports it already.
            Array<Kiv_Lock> granted(1);
            granted[0].asset_id = r.asset_id;
            granted[0].owner = c->connection->user_id;
            kiv_client_set_locks(c, &granted, false, false, false, false);
            log_info("Lock ownership for % granted, it wasn't currently held by anybody", asset);
            break;
        }
        // In this case and the next the lock stays with its holder, so the table is left alone and
        // only a message is logged.
        case Kiv_Ask_Lock_Result::OWNER_OFFLINE:
            log_info("Lock ownership for % requested, % is offline", asset, owner_name_tprint(c, answer.owner));
            break;
        case Kiv_Ask_Lock_Result::OWNER_NOTIFIED:
            log_info("Lock ownership for % requested, % is online and has been notified", asset,
                     owner_name_tprint(c, answer.owner));
            break;
        default: break;
    }
    return Kiv_Response_Outcome::FINISHED;
}

// The lock in the answer is applied as a list of one, whatever the decision was: its owner field
// determines who holds it afterwards. Notifications and printing are off.
Kiv_Response_Outcome kiv_client_handle_give_lock(Kiv_Client *c, Kiv_Command_Response *response) {
    Array<Kiv_Lock> given(1);
    given[0] = std::move(response->data.give_lock.lock);
    response->data.give_lock.lock = {};
    kiv_client_set_locks(c, &given, false, false, false, false);
    return Kiv_Response_Outcome::FINISHED;
}

Kiv_Response_Outcome kiv_client_handle_hook_force_trigger(Kiv_Client *c, Kiv_Command_Request *request,
                                                          Kiv_Command_Response *response) {
    // Only reports the outcome and changes no client state. A project that the client does not
    // know is shown by its id.
    const Kiv_Hook_Force_Trigger_Request &r = request->data.hook_force_trigger;
    std::string_view result = response->data.hook_force_trigger.success ? "OK" : "Fail";
    if (Kiv_Project *p = kiv_client_get_project(c, r.project_id))
        log_info("Hook force trigger for changelist % on project %: %", r.cl_id, p->data.name, result);
    else
        log_info("Hook force trigger for changelist % on project with id %: %", r.cl_id, r.project_id, result);
    return Kiv_Response_Outcome::FINISHED;
}

// ---- Notifications kept for the user ------------------------------------------------

void kiv_client_push_actionable_notification(Kiv_Client *c, const Kiv_Notification &notification) {
    // Only the GUI can show them and take an answer; a connected editor gets
    // them under the same number, so that it can dismiss them.
    if (c->options.keeps_notifications) {
        // The number is raised before use, so the entry kept here and the message to the editor
        // below share it. Dismissing relies on that number to find the entry.
        c->last_actionable_notification_id += 1;
        Kiv_Actionable_Notification &kept = c->new_actionable_notifications.emplace_back();
        kept.id = c->last_actionable_notification_id;
        kept.notification = notification;
        kept.time_received = seconds_since_init();
    }
    if (!kiv_client_plugin_is_connected(c)) return;
    // Only lock requests and lock responses are passed to the editor; a notification of another
    // type is kept for the GUI at most.
    if (notification.type == Kiv_Notification_Type::LOCK_REQUEST)
        kiv_client_plugin_notification_lock_request(c, c->last_actionable_notification_id,
                                                    notification.data.lock_request);
    else if (notification.type == Kiv_Notification_Type::LOCK_RESPONSE)
        kiv_client_plugin_notification_lock_response(c, c->last_actionable_notification_id,
                                                     notification.data.lock_response);
}

// Erases the first match and returns at once, since ids are handed out one at a time and the index
// would be off after erasing. The order of the others is kept, and an id that is not found changes
// nothing.
static void remove_by_id(Array<Kiv_Actionable_Notification> *list, u64 id) {
    for (size_t i = 0; i < list->size(); i++) {
        if ((*list)[i].id != id) continue;
        list->erase(list->begin() + (s64)i);
        return;
    }
}

// The notification can be in either list, depending on whether it still counts as new, so both are
// searched. Id 0 names no notification and is ignored.
void kiv_client_dismiss_actionable_notification(Kiv_Client *c, u64 id) {
    if (id == 0) return;
    remove_by_id(&c->new_actionable_notifications, id);
    remove_by_id(&c->actionable_notifications, id);
}
