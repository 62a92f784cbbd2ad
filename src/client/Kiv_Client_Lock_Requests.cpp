// Asking for, releasing, asking the holder for and giving file locks on the
// workspace's branch, and the queued requests in front of them that name
// files by asset id or by the paths a user typed. The answers are handled in
// Kiv_Client_Locks.cpp.
//
// Sections: direct requests - queued by asset id - queued by path - lock list - the hooks.
#include "Utf8/Unicode_Case_Unique.h"
#include "client/Kiv_Client.h"
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Asset_Path.h"
#include "repo/Kiv_Ids.h"
#include "repo/Kiv_Lock_Db.h"
#include "workspace/Kiv_Ws_File_Tree.h"

namespace Lock = Kiv_Workspace_File_Lock_Flags;
using Q = Kiv_Queued_Request_Type;

// The refusal texts name the role that passes.
static constexpr std::string_view FORCE_ROLE_NAME = "Manager";

// Compares by enum order, so every role declared at or above MANAGER passes. A role inserted into
// the enum gains or lacks this right by its position alone. FORCE_ROLE_NAME has to name the same
// threshold, because the refusal messages print it.
bool kiv_user_role_may_force_locks(Kiv_User_Role role) { return role >= Kiv_User_Role::MANAGER; }

// The logged-in user: the bot for its id, else an entry of the user copy.
static Kiv_User *acting_user(Kiv_Client *c) {
    // Id 0 on the connection means nobody is logged in. The result is also null when the local
    // user copy has no entry for the id, so callers must handle null in both cases.
    u32 id = c->connection->user_id;
    if (id == 0) return nullptr;
    return kiv_user_db_get_by_id(&c->user_db, id);
}

// False when nobody is logged in or the user is not in the local copy, so a missing user is
// refused like one with too low a role.
static bool acting_user_may_force(Kiv_Client *c) {
    Kiv_User *u = acting_user(c);
    return u && kiv_user_role_may_force_locks(u->data.role);
}

// Removes in constant time by putting the last id in the gap, so the order is not kept: dropping
// index 0 of 7, 8, 9 leaves 9, 8. Callers walk from the end to the start, which means the id moved
// into the gap was already checked. A forward walk would skip it.
static void drop_at(Array<u32> *ids, size_t i) {
    (*ids)[i] = ids->back();
    ids->pop_back();
}

// ---- Direct requests ---------------------------------------------------------------

void kiv_client_request_lock(Kiv_Client *c, const Array<Flat_Array_Locator> &files, u32 user_id,
                             Kiv_Lock_Request_Type type) {
    // Turns workspace files into asset ids, filtering by the lock flags the client holds locally,
    // and leaves the sending to the overload that takes ids. Nothing is logged when no file passes
    // the filter.
    if (!kiv_client_get_branch(c).branch) return;
    Array<u32> ids;
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id);
        // A file without an asset id cannot be named in a request, and directories and files with
        // status ADD are left out too. The locator may also no longer lead to a file.
        if (!f || f->asset_id == 0 || f->is_directory || f->transient_data.status == Kiv_Workspace_File_Status::ADD)
            continue;
        // The flags decide by request type. AUTOMATIC and MANUAL skip files that already have
        // LOCK_LOCAL, GIVE needs LOCK_OWNER, and FORCE_GIVE takes any file with a flag set, since
        // zero flags mean there is no known lock to take over.
        u8 flags = f->transient_data.lock_flags;
        bool passes = false;
        switch (type) {
            case Kiv_Lock_Request_Type::AUTOMATIC:
            case Kiv_Lock_Request_Type::MANUAL: passes = !(flags & Lock::LOCK_LOCAL); break;
            case Kiv_Lock_Request_Type::GIVE: passes = (flags & Lock::LOCK_OWNER) != 0; break;
            case Kiv_Lock_Request_Type::FORCE_GIVE: passes = flags != 0; break;
        }
        if (passes) ids.push_back(f->asset_id);
    }
    if (!ids.empty()) kiv_client_request_lock(c, std::move(ids), user_id, type);
}

// Both the direct and the queued paths end here. The list is filtered against the branch's lock
// table and asset tables as they are now, which matters for queued ids that were collected
// earlier, and is then sent in batches. An empty list on entry returns silently, while one emptied
// by the filters is logged.
void kiv_client_request_lock(Kiv_Client *c, Array<u32> ids, u32 user_id, Kiv_Lock_Request_Type type) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch || ids.empty()) return;
    // User id 0 stands for the logged-in user. It is resolved before the force filter below, which
    // compares lock owners with this id.
    if (user_id == 0) user_id = c->connection->user_id;
    if (type == Kiv_Lock_Request_Type::FORCE_GIVE) {
        if (!acting_user_may_force(c)) {
            log_error("You need to be at least % to be able to take a lock forcefully", FORCE_ROLE_NAME);
            kiv_client_queue_note_failure(c);
            return;
        }
        // Force only makes sense for a lock that someone other than the receiver holds. Ids
        // without a lock are dropped silently, and those the receiver already owns are logged when
        // the workspace has the file, then dropped.
        for (size_t i = ids.size(); i-- > 0;) {
            const Kiv_Lock *lock = kiv_branch_get_lock(place.branch, ids[i]);
            if (lock && lock->owner == user_id) {
                if (Kiv_Workspace_File *f = kiv_workspace_get_with_asset_id(c->workspace, place.project, ids[i]))
                    log_info("% locked by %", f->relative_path, kiv_lock_tprint(*lock, &c->user_db, -1));
            }
            if (!lock || lock->owner == user_id) drop_at(&ids, i);
        }
    }
    // Applies to all request types: an id the branch's asset table does not know, or one that is a
    // directory, is not sent.
    for (size_t i = ids.size(); i-- > 0;) {
        if (!kiv_asset_db_get(&place.branch->asset_db, ids[i]) || kiv_project_is_asset_directory(place.project, ids[i]))
            drop_at(&ids, i);
    }
    if (ids.empty()) {
        log_info("No valid asset ids to ask a lock for, ignoring");
        return;
    }
    // One request carries at most KIV_MAX_LOCK_IDS ids. If that limit were 100, 250 ids would go
    // out as three requests of 100, 100 and 50, each with the same user and type and each answered
    // on its own.
    for (size_t at = 0; at < ids.size(); at += KIV_MAX_LOCK_IDS) {
        size_t n = std::min(ids.size() - at, (size_t)KIV_MAX_LOCK_IDS);
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::LOCK_ASSETS;
        Kiv_Lock_Assets_Request &d = r.data.lock_assets;
        d.project_id = place.project->data.id;
        d.branch_id = place.branch->data.id;
        d.asset_ids.assign(ids.begin() + (s64)at, ids.begin() + (s64)(at + n));
        d.user_id = user_id;
        d.lock_request_type = type;
        kiv_client_push_request(c, std::move(r));
    }
}

void kiv_client_request_unlock(Kiv_Client *c, const Array<Flat_Array_Locator> &files, bool force_remove) {
    // An empty file list stops here even with force, so this overload cannot turn into the request
    // that clears the whole branch. Without a logged-in user it returns without a message.
    if (!kiv_client_get_branch(c).branch || files.empty() || !acting_user(c)) return;
    if (force_remove && !acting_user_may_force(c)) {
        log_error("You need to be at least % to be able to remove all locks", FORCE_ROLE_NAME);
        kiv_client_queue_note_failure(c);
        return;
    }
    Array<u32> ids;
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id);
        if (!f || f->asset_id == 0) continue;
        u8 flags = f->transient_data.lock_flags;
        // Without force only files with LOCK_LOCAL pass. With force any lock flag is enough,
        // whoever the lock belongs to.
        if ((flags & Lock::LOCK_LOCAL) || (force_remove && flags != 0)) ids.push_back(f->asset_id);
    }
    // This return has to come before the call below: with force, the overload taking ids reads an
    // empty list as a request for every lock of the branch, not as nothing to do.
    if (ids.empty()) {
        log_info("No valid asset ids to ask an unlock for, ignoring");
        return;
    }
    kiv_client_request_unlock(c, std::move(ids), force_remove);
}

// An empty id list has two meanings, separated by force_remove: without it the call is logged and
// ignored, with it one request without ids is sent. Callers that filtered their list down to
// nothing must keep that difference in mind.
void kiv_client_request_unlock(Kiv_Client *c, Array<u32> ids, bool force_remove) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) return;
    if (ids.empty() && !force_remove) {
        log_info("No valid asset ids to ask an unlock for, ignoring");
        return;
    }
    // Without ids and with force the one request removes every lock of the branch.
    size_t at = 0;
    // The body runs before the condition is tested, so an empty list still sends its one request:
    // n is 0, at stays 0 and the loop ends. A plain while loop would send nothing in that case.
    // Longer lists are cut into batches of KIV_MAX_LOCK_IDS as for locking.
    do {
        size_t n = std::min(ids.size() - at, (size_t)KIV_MAX_LOCK_IDS);
        Kiv_Command_Request r;
        r.type = Kiv_Command_Type::UNLOCK_ASSETS;
        Kiv_Unlock_Assets_Request &d = r.data.unlock_assets;
        d.project_id = place.project->data.id;
        d.branch_id = place.branch->data.id;
        d.asset_ids.assign(ids.begin() + (s64)at, ids.begin() + (s64)(at + n));
        d.force_remove = force_remove;
        kiv_client_push_request(c, std::move(r));
        at += n;
    } while (at < ids.size());
}

// Asks the holder for the lock, judged by the local lock table. It returns false, sending nothing,
// when there is no branch, no known lock or the user already owns it. True means the request was
// pushed. The local table can lag behind the server, which is why the answer may still be that
// nobody held the lock.
bool kiv_client_ask_lock(Kiv_Client *c, u32 asset_id) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) return false;
    const Kiv_Lock *lock = kiv_branch_get_lock(place.branch, asset_id);
    if (!lock || lock->owner == c->connection->user_id) return false;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::ASK_LOCK;
    r.data.ask_lock = {place.project->data.id, place.branch->data.id, asset_id};
    kiv_client_push_request(c, std::move(r));
    return true;
}

// Sends the decision about a lock without checking the local table; give is passed on with either
// value. True only means that a branch was set and the request was pushed. The lock that comes
// back in the answer is what changes the local table.
bool kiv_client_request_give_lock(Kiv_Client *c, u32 asset_id, u32 user_id, bool give) {
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) return false;
    Kiv_Command_Request r;
    r.type = Kiv_Command_Type::GIVE_LOCK;
    Kiv_Give_Lock_Request &d = r.data.give_lock;
    d.project_id = place.project->data.id;
    d.branch_id = place.branch->data.id;
    d.asset_id = asset_id;
    d.user_id = user_id;
    d.give = give;
    kiv_client_push_request(c, std::move(r));
    return true;
}

// ---- Queued by asset id --------------------------------------------------------------

static bool kiv_queued_lock_assets_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    // User id 0 makes the lock go to whoever is logged in when the queue runs this, not when the
    // request was queued.
    kiv_client_request_lock(c, q->data.lock_assets.asset_ids, 0, Kiv_Lock_Request_Type::AUTOMATIC);
    return true;
}

static bool kiv_queued_unlock_assets_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    kiv_client_request_unlock(c, q->data.unlock_assets.asset_ids, q->data.unlock_assets.force);
    return true;
}

// Ties the request to the project and branch the workspace has at the moment of queueing. A
// workspace must be set, since it is read without a check.
static Kiv_Queued_Request *queue_on_branch(Kiv_Client *c, Q type) {
    return kiv_queued_request_create(c, type, c->workspace->project_id, c->workspace->branch_id);
}

// Filters as a direct AUTOMATIC request does, but at queueing time, and stores asset ids instead
// of file locators. Branch and asset checks come later, when the queued procedure calls the direct
// request. No queue entry is made when no file passes.
void kiv_client_queue_request_lock(Kiv_Client *c, const Array<Flat_Array_Locator> &files) {
    Array<u32> ids;
    for (Flat_Array_Locator id : files) {
        Kiv_Workspace_File *f = kiv_ws_file_get(c->workspace, id);
        if (!f || f->asset_id == 0 || f->is_directory || f->transient_data.status == Kiv_Workspace_File_Status::ADD ||
            (f->transient_data.lock_flags & Lock::LOCK_LOCAL))
            continue;
        ids.push_back(f->asset_id);
    }
    if (ids.empty()) return;
    Kiv_Queued_Request *q = queue_on_branch(c, Q::LOCK_ASSETS);
    q->proc = &kiv_queued_lock_assets_proc;
    q->data.lock_assets.asset_ids = std::move(ids);
}

void kiv_client_queue_request_unlock(Kiv_Client *c, std::span<const u32> asset_ids, bool force) {
    // An empty list is only worth queueing with force, where it stands for every lock of the
    // branch.
    if (asset_ids.empty() && !force) return;
    Kiv_Queued_Request *q = queue_on_branch(c, Q::UNLOCK_ASSETS);
    q->proc = &kiv_queued_unlock_assets_proc;
    q->data.unlock_assets.asset_ids.assign(asset_ids.begin(), asset_ids.end());
    q->data.unlock_assets.force = force;
}

static std::string_view owner_name(Kiv_Client *c, u32 owner);

// ---- Queued by path -------------------------------------------------------------------

// The key of a typed path: lower case, '/' separated, without the workspace
// folder in front.
static std::string path_key(Kiv_Client *c, std::string_view typed) {
    // For a workspace at C:/Work/, the typed path C:\Work\Art\Tree.png becomes art/tree.png. A
    // path typed relative to the workspace does not start with the folder and keeps its full
    // length.
    std::string key(utf8_to_lower_unique(typed));
    for (char &ch : key)
        if (ch == '\\') ch = '/';
    // The folder is lowered too, because the key already is: otherwise a capital letter in the
    // workspace path would keep the prefix from matching.
    std::string_view folder = utf8_to_lower_unique(c->workspace->path);
    if (std::string_view(key).starts_with(folder)) key.erase(0, folder.size());
    return key;
}

// The three refusals of map_paths, worded once for locking and once for unlocking. Each text has
// exactly one % placeholder, which receives the path.
struct Path_Texts {
    const char *folder;
    const char *no_asset_id;
    const char *unknown;
};

static const Path_Texts LOCK_TEXTS = {
    "Cannot lock folders, ignoring '%'",
    "Cannot lock '%', it exists however there is no asset id assigned to it (i.e. has not been shelved / committed "
    "yet), ignoring",
    "Cannot lock '%', doesn't have an asset id assigned to it (i.e. has not been shelved / committed yet) and doesn't "
    "seem to exist, are you sure the path is correct? Ignoring"};
static const Path_Texts UNLOCK_TEXTS = {
    "Cannot unlock folders, ignoring '%'",
    "Cannot unlock '%', it exists however there is no asset id assigned to it (i.e. has not been shelved / committed "
    "yet), ignoring",
    "Cannot unlock '%', it doesn't have an asset id assigned to it (i.e. has not been shelved / committed yet) and "
    "doesn't seem to exist, are you sure the path is correct? Ignoring"};

// A path that names no asset is skipped; it still fails a command-line run,
// since what was asked for was not done.
static Array<u32> map_paths(Kiv_Client *c, Kiv_Project *project, const Array<std::string> &paths,
                            const Path_Texts &texts) {
    // Paths are tried in a fixed order: a trailing slash marks a folder, then the project is asked
    // for an asset id, and only then the workspace for a local file. The last step merely picks
    // the more helpful warning. The result can be shorter than the input, so an id's index does
    // not match its path's.
    Array<u32> ids;
    for (const std::string &typed : paths) {
        std::string key = path_key(c, typed);
        if (key.ends_with('/')) {
            log_warn(texts.folder, typed);
        } else if (u32 id = kiv_project_get_asset_id(project, key, true); id != 0) {
            // Going on with the next path here skips the failure note at the end of the loop body,
            // which the three refusals share.
            ids.push_back(id);
            continue;
        } else if (Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path_norm(c->workspace, key)) {
            log_warn(texts.no_asset_id, f->relative_path);
        } else {
            log_warn(texts.unknown, typed);
        }
        kiv_client_queue_note_failure(c);
    }
    return ids;
}

static bool kiv_queued_lock_file_paths_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Lock_File_Paths &d = q->data.lock_file_paths;
    // Logs, marks the run as failed and returns true, so that each check below can refuse in one
    // statement.
    auto refuse = [c](auto... args) {
        log_error(args...);
        kiv_client_queue_note_failure(c);
        return true;
    };
    Kiv_Project *project = kiv_client_get_project(c);
    if (!project) return refuse("Cannot lock files: no project set");
    Kiv_User *target = nullptr;
    // An empty user name leaves target null, which later becomes user id 0 and so the logged-in
    // user. A name that is given but not found refuses the whole request instead of falling back
    // to the caller.
    if (!d.user.empty()) {
        target = kiv_user_db_get(&c->user_db, d.user);
        if (!target) return refuse("Cannot lock files: user '%' does not exist", d.user);
    }
    Kiv_User *me = acting_user(c);
    if (!me) return refuse("Cannot lock files, not currently logged in");
    Kiv_Lock_Request_Type type = d.lock_type;
    // The role is checked before the list is split further down, because the part without a holder
    // goes out under a plain type, for which the direct request checks no role. Without force,
    // naming another user turns the request into GIVE.
    if (type == Kiv_Lock_Request_Type::FORCE_GIVE) {
        if (!kiv_user_role_may_force_locks(me->data.role))
            return refuse("Cannot force take / give locks, you need to be at least %", FORCE_ROLE_NAME);
    } else if (target && target->data.id != me->data.id) {
        type = Kiv_Lock_Request_Type::GIVE;
    }
    Array<u32> ids = map_paths(c, project, d.file_paths, LOCK_TEXTS);
    const u32 target_id = target ? target->data.id : 0;
    // Force takes a lock from its holder; a lock nobody holds is taken as
    // without force, not dropped.
    if (Kiv_Branch *branch = kiv_client_get_branch(c).branch; type == Kiv_Lock_Request_Type::FORCE_GIVE && branch) {
        // Splits the ids by whether the local table has a lock. Going backwards with insertion at
        // the front keeps the typed order in both lists: for 4, 5, 6 with only 5 locked, free
        // becomes 4, 6 and ids keeps 5.
        Array<u32> free;
        for (size_t i = ids.size(); i-- > 0;) {
            if (kiv_branch_get_lock(branch, ids[i])) continue;
            free.insert(free.begin(), ids[i]);
            ids.erase(ids.begin() + (s64)i);
        }
        Kiv_Lock_Request_Type plain =
            target && target->data.id != me->data.id ? Kiv_Lock_Request_Type::GIVE : Kiv_Lock_Request_Type::MANUAL;
        if (!free.empty()) kiv_client_request_lock(c, std::move(free), target_id, plain);
    }
    if (!ids.empty()) kiv_client_request_lock(c, std::move(ids), target_id, type);
    return true;
}

static bool kiv_queued_unlock_file_paths_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    const Kiv_Queued_Unlock_File_Paths &d = q->data.unlock_file_paths;
    Kiv_Project *project = kiv_client_get_project(c);
    if (!project) return true;
    if (d.force && !acting_user_may_force(c)) {
        log_error("Cannot force unlock files, you need to be at least %", FORCE_ROLE_NAME);
        kiv_client_queue_note_failure(c);
        return true;
    }
    Array<u32> ids = map_paths(c, project, d.file_paths, UNLOCK_TEXTS);
    // Without force only the owner and those waiting in line let go of a
    // lock: another user's lock would come back unchanged, the run failed.
    Kiv_Branch *branch = kiv_client_get_branch(c).branch;
    const u32 me = c->connection->user_id;
    // The index moves on only when an id is kept, since erasing shifts the next id into its place.
    // An id without a known lock is kept and sent. With force the loop does not run at all.
    for (size_t i = 0; !d.force && branch && i < ids.size();) {
        const Kiv_Lock *lock = kiv_branch_get_lock(branch, ids[i]);
        const bool waiting = lock && std::any_of(lock->requests.begin(), lock->requests.end(),
                                                 [&](const Kiv_Lock_Request &r) { return r.user_id == me; });
        if (!lock || lock->owner == me || waiting) {
            i++;
            continue;
        }
        // The normalised path is the fallback for display; when the workspace has the file, its
        // own spelling is shown.
        std::string_view path = kiv_client_asset_path_norm(project, ids[i]);
        if (Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path_norm(c->workspace, path))
            path = f->relative_path;
        log_error("Cannot unlock %, it is locked by %", path, owner_name(c, lock->owner));
        kiv_client_queue_note_failure(c);
        ids.erase(ids.begin() + (s64)i);
    }
    if (!ids.empty() || d.force) kiv_client_request_unlock(c, std::move(ids), d.force);
    return true;
}

void kiv_client_queue_request_lock(Kiv_Client *c, std::span<const std::string_view> file_paths, std::string_view user,
                                   Kiv_Lock_Request_Type type) {
    // The paths and the user name are copied into the request as text and looked up when it runs,
    // so a file or user that becomes known in between is still found. An unknown name is therefore
    // reported then, not here.
    Kiv_Queued_Request *q = queue_on_branch(c, Q::LOCK_FILE_PATHS);
    q->proc = &kiv_queued_lock_file_paths_proc;
    Kiv_Queued_Lock_File_Paths &d = q->data.lock_file_paths;
    d.file_paths.assign(file_paths.begin(), file_paths.end());
    d.user = std::string(user);
    d.lock_type = type;
}

void kiv_client_queue_request_unlock(Kiv_Client *c, std::span<const std::string_view> file_paths, bool force) {
    if (file_paths.empty() && !force) return;
    Kiv_Queued_Request *q = queue_on_branch(c, Q::UNLOCK_FILE_PATHS);
    q->proc = &kiv_queued_unlock_file_paths_proc;
    q->data.unlock_file_paths.file_paths.assign(file_paths.begin(), file_paths.end());
    q->data.unlock_file_paths.force = force;
}

// ---- Lock list ------------------------------------------------------------------------

static std::string_view owner_name(Kiv_Client *c, u32 owner) {
    if (owner == 0) return "[unknown user]";
    Kiv_User *u = kiv_user_db_get_by_id(&c->user_db, owner);
    return u ? std::string_view(u->data.username) : std::string_view("[unknown user]");
}

static bool kiv_queued_lock_list_proc(Kiv_Client *c, Kiv_Queued_Request *q) {
    std::string_view text = q->data.lock_list.user;
    // A name that matches nobody leaves user null, so the list falls back to showing all locks
    // after the warning.
    Kiv_User *user = nullptr;
    if (!text.empty()) {
        user = kiv_user_db_get_by_email_or_username(&c->user_db, text);
        if (!user) log_warn("No user with username / email %, ignoring and listing locks belonging to all users", text);
    }
    Kiv_Client_Branch place = kiv_client_get_branch(c);
    if (!place.branch) return true;
    const Kiv_Lock_Table &table = place.branch->lock_db.locks;
    if (table.empty()) {
        log_info("There are no locks");
        return true;
    }
    // The count is that of the whole table even when filtering: with five locks, two of them the
    // user's, the heading says 5 and two lines follow.
    if (user)
        log_info("There are a total of % locks, filtering for user %:", table.size(), user->data.username);
    else
        log_info("There are % locks:", table.size());
    for (const auto &[asset_id, lock] : table) {
        if (user && lock.owner != user->data.id) continue;
        std::string_view path = kiv_client_asset_path_norm(place.project, asset_id);
        if (!path.empty())
            if (Kiv_Workspace_File *f = kiv_workspace_get_with_relative_path_norm(c->workspace, path))
                path = f->relative_path;
        log_info("  % (%)", path, user ? std::string_view(user->data.username) : owner_name(c, lock.owner));
    }
    return true;
}

void kiv_client_queue_lock_list(Kiv_Client *c, std::string_view user) {
    Kiv_Queued_Request *q = queue_on_branch(c, Q::LOCK_LIST);
    q->proc = &kiv_queued_lock_list_proc;
    q->data.lock_list.user = std::string(user);
}

// ---- The hooks --------------------------------------------------------------------------

void kiv_client_set_lock_and_revert_procs(Kiv_Client *c) {
    // The workspace code reaches the client through these function pointers. The lambdas capture
    // nothing, so the client has to arrive through data, which must point to a Kiv_Client.
    c->ws.procs.request_lock = [](void *data, const Array<Flat_Array_Locator> &files, bool queue_when_offline) {
        Kiv_Client *client = (Kiv_Client *)data;
        // Queueing happens only if the caller allows it and the connection is not authenticated.
        // In the remaining cases the request goes out directly, as an AUTOMATIC one for the
        // logged-in user.
        if (queue_when_offline && client->connection->state != Kiv_Connection_State::AUTHENTICATED)
            kiv_client_queue_request_lock(client, files);
        else
            kiv_client_request_lock(client, files, 0, Kiv_Lock_Request_Type::AUTOMATIC);
    };
    // Only a branch switch asks for it, unasked for each file: what it
    // throws away is kept.
    c->ws.procs.revert_local_changes = [](void *data) {
        kiv_client_revert_local_changes((Kiv_Client *)data, -1, false, true);
    };
}
