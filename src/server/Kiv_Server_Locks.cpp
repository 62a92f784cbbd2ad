// Lock requests: LOCK_ASSETS and UNLOCK_ASSETS in slices that fit one
// response, ASK_LOCK and GIVE_LOCK, each telling the others on the branch
// what changed. GUEST is read-only, and acting for another user needs BOT or
// above and a user that exists.
#include "repo/Kiv_Asset_Db.h"
#include "repo/Kiv_Lock_Db.h"
#include "server/Kiv_Server.h"

namespace {

// Answers lock requests for one branch, from finding the project and branch down to changing the
// lock table. The handle functions at the end resolve the ids and call the function doing the
// work, which checks roles, changes locks through the branch, fills the response and notifies
// other connections. Bulk requests keep their position in request->current_index, so one request
// can be served over several calls, each stopping when the response budget is used up. Asking and
// giving work as a pair: a request for a held lock becomes a notification to its owner, and the
// owner's answer travels back as another notification.
constexpr s64 LOCK_ASSETS_MAX_SLICE = 8161;
// Like the constant above, this only caps how much the response vector reserves.
// KIV_RESPONSE_BUDGET decides where a slice ends.
constexpr s64 UNLOCK_ASSETS_MAX_SLICE = 1360;

const Kiv_User *user_of(Kiv_Server *server, u32 user_id) { return kiv_user_db_get_by_id(&server->user_db, user_id); }

// An unknown user gets INACTIVE, so callers need no null test. The checks below rely on INACTIVE
// not ranking above GUEST.
Kiv_User_Role role_of(Kiv_Server *server, u32 user_id) {
    const Kiv_User *u = user_of(server, user_id);
    return u ? u->data.role : Kiv_User_Role::INACTIVE;
}

// Folders are recognised by the last entry of names, whose true_name ends in '/'. An asset without
// names, or with an empty last name, counts as a file.
bool is_folder(const Kiv_Asset &asset) {
    if (asset.names.empty()) return false;
    const std::string &name = asset.names.back().true_name;
    return !name.empty() && name.back() == '/';
}

// Estimates the bytes one lock takes in the response, before it is changed. With three requests,
// an existing lock counts 56 + 24 = 80 when locking and 48 + 24 = 72 when unlocking. The larger
// base leaves room for one more 8-byte request than the lock holds now. Without a lock the size is
// 48.
s64 lock_size(const Kiv_Lock *lock, s64 existing_base) {
    return lock ? existing_base + 8 * (s64)lock->requests.size() : 48;
}

// Writes lock.db; a failure is logged by the saver and changes no answer.
void save_locks(Kiv_Server *server, const Kiv_Branch &branch) {
    (void)kiv_branch_save_locks(&branch, kiv_server_get_path_talloc(server, branch, ""));
}

bool read_only(Kiv_Server *server, const Kiv_Connection *c) {
    return role_of(server, c->user_id) <= Kiv_User_Role::GUEST;
}

}  // namespace

// Locks as many of the listed assets as fit the budget and leaves current_index at the first one
// not handled. The permission checks run again on each slice, so a role changed between two slices
// takes effect at the next one.
void kiv_server_lock_assets(Kiv_Server *server, Kiv_Branch *branch, Kiv_Connection *c, Kiv_Lock_Assets_Request *request,
                            Kiv_Lock_Assets_Response *response, Kiv_Command_Error *error) {
    const Kiv_User *requester = user_of(server, c->user_id);
    if (!requester) {
        *error = Kiv_Command_Error::USER_UNKNOWN;
        return;
    }
    const Kiv_User_Role role = requester->data.role;
    const bool takes = request->lock_request_type == Kiv_Lock_Request_Type::GIVE ||
                       request->lock_request_type == Kiv_Lock_Request_Type::FORCE_GIVE;
    // Taking a lock from its owner is a manager's act: a bot token does not pass.
    if ((takes && role < Kiv_User_Role::MANAGER) || role <= Kiv_User_Role::GUEST) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
        return;
    }
    // A user_id of 0 means the requester locks for themselves. Any other id is the future owner,
    // while c->user_id is still passed along as the one who acts.
    const u32 target = request->user_id != 0 ? request->user_id : c->user_id;
    if (target != c->user_id) {
        if (role < Kiv_User_Role::BOT) {
            *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
            return;
        }
        if (!user_of(server, target)) {
            *error = Kiv_Command_Error::USER_UNKNOWN;
            return;
        }
    }

    const s64 count = (s64)request->asset_ids.size();
    // current_index can already equal count, and the inner max keeps a negative difference from
    // turning into a huge size_t.
    response->locks.reserve((size_t)std::min(LOCK_ASSETS_MAX_SLICE, std::max<s64>(count - request->current_index, 0)));
    s64 budget = KIV_RESPONSE_BUDGET;
    for (; request->current_index < count; request->current_index++) {
        u32 asset_id = request->asset_ids[(size_t)request->current_index];
        const Kiv_Asset *asset = kiv_asset_db_get(&branch->asset_db, asset_id);
        // Ids without an asset and folders are passed over: they cost no budget and get no entry
        // in the response, so it can hold fewer locks than the request has ids.
        if (!asset || is_folder(*asset)) continue;
        s64 size = lock_size(kiv_branch_get_lock(branch, asset_id), 56);
        // The size is tested before the lock is taken, so an asset that does not fit stays
        // untouched and current_index still points at it for the next slice. Locking first would
        // change a lock that this response does not report.
        if (size > budget) break;
        budget -= size;
        const Kiv_Lock *lock = kiv_branch_lock(branch, asset_id, c->user_id, target, request->lock_request_type);
        response->locks.push_back(*lock);
    }
    // Saved once per slice rather than once per asset, and before the others are told.
    save_locks(server, *branch);
    kiv_server_send_locks_notifications(server, *branch, response->locks, c);
    *error = Kiv_Command_Error::NONE;
}

// Releases the listed locks slice by slice, or, with force_remove and an empty list, every lock on
// the branch at once.
void kiv_server_unlock_assets(Kiv_Server *server, Kiv_Branch *branch, Kiv_Connection *c,
                              Kiv_Unlock_Assets_Request *request, Kiv_Unlock_Assets_Response *response,
                              Kiv_Command_Error *error) {
    const Kiv_User_Role role = role_of(server, c->user_id);
    if ((request->force_remove && role < Kiv_User_Role::MANAGER) || role <= Kiv_User_Role::GUEST) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
        return;
    }
    // An empty list without force_remove does not clear the branch: it falls through to the loop
    // below, which then has nothing to do.
    if (request->force_remove && request->asset_ids.empty()) {
        // The ids are copied first because unlocking changes the table, and the loop over the
        // table must not run while entries may disappear from it.
        Array<u32> ids;
        ids.reserve(branch->lock_db.locks.size());
        for (const auto &[asset_id, lock] : branch->lock_db.locks) ids.push_back(asset_id);
        for (u32 id : ids) kiv_branch_unlock(branch, id, c->user_id, true);
        save_locks(server, *branch);
        // Sends whole lock lists instead of single changes. Each list starts with the clear flag,
        // so a client drops what it had even when no lock is left to name.
        for (Kiv_Connection *other : kiv_server_get_connections_talloc(server, branch->project_id, branch->data.id))
            kiv_server_send_locks_notification(server, other);
        *error = Kiv_Command_Error::NONE;
        return;
    }

    const s64 count = (s64)request->asset_ids.size();
    response->locks.reserve(
        (size_t)std::min(UNLOCK_ASSETS_MAX_SLICE, std::max<s64>(count - request->current_index, 0)));
    s64 budget = KIV_RESPONSE_BUDGET;
    for (; request->current_index < count; request->current_index++) {
        u32 asset_id = request->asset_ids[(size_t)request->current_index];
        s64 size = lock_size(kiv_branch_get_lock(branch, asset_id), 48);
        if (size > budget) break;
        budget -= size;
        // Returns the lock that still stands after the call, or null when none is left. Without
        // force_remove a lock may remain, and the response then shows its current state.
        const Kiv_Lock *left = kiv_branch_unlock(branch, asset_id, c->user_id, request->force_remove);
        if (left) {
            response->locks.push_back(*left);
        } else {
            // A lock with just its asset_id filled in reports that the asset is free. Every id
            // handled here therefore gets exactly one entry, in request order, unlike in the
            // locking loop.
            Kiv_Lock gone{};
            gone.asset_id = asset_id;
            response->locks.push_back(std::move(gone));
        }
    }
    save_locks(server, *branch);
    kiv_server_send_locks_notifications(server, *branch, response->locks, c);
    *error = Kiv_Command_Error::NONE;
}

// Has three outcomes: a free asset is locked for the asker at once, an asset the asker already
// owns is confirmed without a notification, and otherwise the owner is asked while the lock stays
// as it is.
void kiv_server_ask_lock(Kiv_Server *server, Kiv_Branch *branch, Kiv_Connection *c, const Kiv_Ask_Lock_Request &request,
                         Kiv_Ask_Lock_Response *response, Kiv_Command_Error *error) {
    if (read_only(server, c)) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
        return;
    }
    if (!kiv_asset_db_get(&branch->asset_db, request.asset_id)) {
        *error = Kiv_Command_Error::INVALID_ASSET_ID;
        return;
    }
    *error = Kiv_Command_Error::NONE;
    Kiv_Lock *lock = kiv_branch_get_lock(branch, request.asset_id);
    if (!lock) {
        lock = kiv_branch_lock(branch, request.asset_id, c->user_id, c->user_id, Kiv_Lock_Request_Type::MANUAL);
        response->result = Kiv_Ask_Lock_Result::OWNERSHIP_GRANTED;
        response->owner = c->user_id;
        // The last argument is from_give: false here, because nobody handed this lock over.
        kiv_server_send_lock_notifications(server, *branch, *lock, c, false);
        return;
    }
    if (lock->owner == c->user_id) {
        response->result = Kiv_Ask_Lock_Result::OWNERSHIP_GRANTED;
        response->owner = c->user_id;
        return;
    }
    response->owner = lock->owner;
    // OWNER_OFFLINE is the starting answer and stands unless the loop finds a connection of the
    // owner on this branch.
    response->result = Kiv_Ask_Lock_Result::OWNER_OFFLINE;
    for (Kiv_Connection *other : kiv_server_get_connections_talloc(server, request.project_id, request.branch_id)) {
        // The state has to be tested too: LOGIN_START already sets user_id on a connection that
        // has not yet proved who it is.
        if (other->user_id != lock->owner || other->state != Kiv_Connection_State::AUTHENTICATED) continue;
        Kiv_Notification n;
        n.type = Kiv_Notification_Type::LOCK_REQUEST;
        n.data.lock_request = {request.project_id, request.branch_id, request.asset_id, c->user_id};
        kiv_connection_push_notification(other, &n);
        response->result = Kiv_Ask_Lock_Result::OWNER_NOTIFIED;
        // One connection is enough, so an owner logged in twice on the branch is asked once.
        break;
    }
}

// Carries the answer to an earlier ask. With give set the lock moves to request.user_id; without
// it the lock stays where it is and that user is merely told of the refusal.
void kiv_server_give_lock(Kiv_Server *server, Kiv_Branch *branch, Kiv_Connection *c,
                          const Kiv_Give_Lock_Request &request, Kiv_Give_Lock_Response *response,
                          Kiv_Command_Error *error) {
    if (read_only(server, c)) {
        *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
        return;
    }
    if (!kiv_asset_db_get(&branch->asset_db, request.asset_id)) {
        *error = Kiv_Command_Error::INVALID_ASSET_ID;
        return;
    }
    Kiv_Lock *lock = kiv_branch_get_lock(branch, request.asset_id);
    if (!lock) {
        *error = Kiv_Command_Error::ASSET_NOT_LOCKED;
        return;
    }
    *error = Kiv_Command_Error::NONE;
    // The user already owns the lock, so this succeeds without a change or a notification.
    if (lock->owner == request.user_id) return;
    // The owner may answer for their own lock. Anyone else needs MANAGER or above, even to refuse.
    if (lock->owner != c->user_id) {
        const Kiv_User *requester = user_of(server, c->user_id);
        if (!requester) {
            *error = Kiv_Command_Error::USER_UNKNOWN;
            return;
        }
        if (requester->data.role < Kiv_User_Role::MANAGER) {
            *error = Kiv_Command_Error::INSUFICIENT_PERMISSIONS_MANAGER;
            return;
        }
    }
    // The lock goes to a user that exists, so it can be taken back.
    if (request.give && !user_of(server, request.user_id)) {
        *error = Kiv_Command_Error::USER_UNKNOWN;
        return;
    }
    if (request.give) {
        lock = kiv_branch_lock(branch, request.asset_id, c->user_id, request.user_id, Kiv_Lock_Request_Type::GIVE);
        kiv_server_send_lock_notifications(server, *branch, *lock, c, true);
    }
    // After a give, lock points to the result of kiv_branch_lock, so the response shows the new
    // owner. After a refusal it shows the unchanged lock.
    response->lock = *lock;
    // Unlike the ask, the answer goes to every authenticated connection the user has on the
    // branch, hence no break.
    for (Kiv_Connection *other : kiv_server_get_connections_talloc(server, branch->project_id, branch->data.id)) {
        if (other->user_id != request.user_id || other->state != Kiv_Connection_State::AUTHENTICATED) continue;
        Kiv_Notification n;
        n.type = Kiv_Notification_Type::LOCK_RESPONSE;
        n.data.lock_response = {branch->project_id, branch->data.id, request.asset_id, c->user_id, request.give};
        kiv_connection_push_notification(other, &n);
    }
}

// ---- Dispatch cases -------------------------------------------------------------

static Kiv_Branch *resolve(Kiv_Server *server, u32 project_id, u32 branch_id, Kiv_Command_Error *error) {
    Kiv_Server_Branch found = kiv_server_get_branch(server, project_id, branch_id);
    *error = !found.project  ? Kiv_Command_Error::PROJECT_UNKNOWN_ID
             : !found.branch ? Kiv_Command_Error::BRANCH_UNKNOWN_ID
                             : Kiv_Command_Error::NONE;
    return found.branch;
}

bool kiv_server_handle_lock_assets(Kiv_Server *server, Kiv_Connection *c, Kiv_Lock_Assets_Request *request,
                                   Kiv_Lock_Assets_Response *response, Kiv_Command_Error *error) {
    Kiv_Branch *branch = resolve(server, request->project_id, request->branch_id, error);
    if (branch) kiv_server_lock_assets(server, branch, c, request, response, error);
    // True means the request is finished, by an error or because all ids were handled. With 10 ids
    // and a slice that stopped at index 6, it returns false and the same request continues from
    // there.
    return *error != Kiv_Command_Error::NONE || request->current_index >= (s64)request->asset_ids.size();
}

bool kiv_server_handle_unlock_assets(Kiv_Server *server, Kiv_Connection *c, Kiv_Unlock_Assets_Request *request,
                                     Kiv_Unlock_Assets_Response *response, Kiv_Command_Error *error) {
    Kiv_Branch *branch = resolve(server, request->project_id, request->branch_id, error);
    if (branch) kiv_server_unlock_assets(server, branch, c, request, response, error);
    // Clearing the whole branch takes a single call, whatever current_index holds.
    bool cleared = request->force_remove && request->asset_ids.empty();
    return *error != Kiv_Command_Error::NONE || cleared || request->current_index >= (s64)request->asset_ids.size();
}

void kiv_server_handle_ask_lock(Kiv_Server *server, Kiv_Connection *c, const Kiv_Ask_Lock_Request &request,
                                Kiv_Ask_Lock_Response *response, Kiv_Command_Error *error) {
    Kiv_Branch *branch = resolve(server, request.project_id, request.branch_id, error);
    if (branch) kiv_server_ask_lock(server, branch, c, request, response, error);
}

void kiv_server_handle_give_lock(Kiv_Server *server, Kiv_Connection *c, const Kiv_Give_Lock_Request &request,
                                 Kiv_Give_Lock_Response *response, Kiv_Command_Error *error) {
    Kiv_Branch *branch = resolve(server, request.project_id, request.branch_id, error);
    if (branch) kiv_server_give_lock(server, branch, c, request, response, error);
}
