// Change notifications: who hears of a shelve, a commit, an edited
// committed changelist and lock changes, and the lock list of a branch.
#include "server/Kiv_Server.h"

namespace {

// Builds notifications and queues them on the connections concerned. Changes go to the connections
// other than the one that caused them, as one notification copied per recipient. The full lock
// list goes to a single connection instead, split into parts that each stay within the response
// budget.
constexpr s64 LOCK_COST = 48;
constexpr s64 LOCK_REQUEST_COST = 8;
// Only a reservation size; the number of locks in a part depends on the budget.
constexpr s64 LOCKS_PER_RESERVE = 1360;

void push_to(std::span<Kiv_Connection *const> recipients, const Kiv_Notification &n) {
    for (Kiv_Connection *r : recipients) {
        Kiv_Notification copy = n;  // each recipient owns its own
        kiv_connection_push_notification(r, &copy);
    }
}

// Leaves the lock list empty for the caller to fill. clear_locks marks the start of a full list,
// as opposed to changes to one already known.
Kiv_Notification lock_changes(const Kiv_Branch &branch, bool clear_locks, bool from_give) {
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::LOCK_CHANGES;
    n.data.lock_changes.project_id = branch.project_id;
    n.data.lock_changes.branch_id = branch.data.id;
    n.data.lock_changes.clear_locks = clear_locks;
    n.data.lock_changes.from_give = from_give;
    return n;
}

}  // namespace

void kiv_server_send_cl_shelved_notification(Kiv_Server *server, const Kiv_Branch &branch, u32 cl_id,
                                             const Kiv_Connection *c) {
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::CL_SHELVED;
    n.data.cl_shelved = {branch.project_id, branch.data.id, cl_id, c->user_id};
    // Passes 0 where the lock notifications pass the branch id, so the recipients are not chosen
    // by this branch. The notification carries the branch id itself.
    push_to(kiv_server_get_other_connections_talloc(server, c, branch.project_id, 0), n);
}

void kiv_server_send_cl_committed_notification(Kiv_Server *server, const Kiv_Branch &branch, u32 cl_id,
                                               const Kiv_Connection *c) {
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::CL_COMMITTED;
    n.data.cl_committed = {branch.project_id, branch.data.id, cl_id, c->user_id};
    push_to(kiv_server_get_other_connections_talloc(server, c, branch.project_id, 0), n);
}

void kiv_server_send_committed_cl_changed_notification(Kiv_Server *server, const Kiv_Project &project,
                                                       const Kiv_Changelist_Entry &entry, const Kiv_Connection *c) {
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::COMMITTED_CL_CHANGED;
    n.data.committed_cl_changed = {project.data.id, entry.cl_id, entry.edit_time, c->user_id, entry.stable_state};
    push_to(kiv_server_get_other_connections_talloc(server, c, project.data.id, 0), n);
}

void kiv_server_send_locks_notifications(Kiv_Server *server, const Kiv_Branch &branch, std::span<const Kiv_Lock> locks,
                                         const Kiv_Connection *c) {
    // A slice that changed no lock sends nothing.
    if (locks.empty()) return;
    Kiv_Notification n = lock_changes(branch, false, false);
    n.data.lock_changes.locks.assign(locks.begin(), locks.end());
    push_to(kiv_server_get_other_connections_talloc(server, c, branch.project_id, branch.data.id), n);
}

void kiv_server_send_lock_notifications(Kiv_Server *server, const Kiv_Branch &branch, const Kiv_Lock &lock,
                                        const Kiv_Connection *c, bool from_give) {
    Kiv_Notification n = lock_changes(branch, false, from_give);
    n.data.lock_changes.locks.push_back(lock);
    push_to(kiv_server_get_other_connections_talloc(server, c, branch.project_id, branch.data.id), n);
}

// Sends the locks of the branch this connection is on, taken from its own full_cl_id. Without a
// project, a branch or a match for them it does nothing.
void kiv_server_send_locks_notification(Kiv_Server *server, Kiv_Connection *c) {
    const Kiv_Full_Changelist_Id &at = c->full_cl_id;
    if (at.project_id == 0 || at.branch_id == 0) return;
    Kiv_Server_Branch found = kiv_server_get_branch(server, at.project_id, at.branch_id);
    if (!found.branch) return;
    const Kiv_Lock_Table &table = found.branch->lock_db.locks;
    Kiv_Notification n = lock_changes(*found.branch, true, false);
    n.data.lock_changes.locks.reserve(std::min<size_t>(table.size(), LOCKS_PER_RESERVE));
    s64 budget = KIV_RESPONSE_BUDGET;
    for (const auto &[asset_id, lock] : table) {
        // A lock with two requests costs 48 + 2 * 8 = 64.
        s64 cost = LOCK_COST + LOCK_REQUEST_COST * (s64)lock.requests.size();
        // The full part is sent before the lock that would exceed it is added, so no lock is lost
        // or split between parts.
        if (cost > budget) {
            kiv_connection_push_notification(c, &n);
            // Starts a fresh notification with clear_locks false. It continues the same list, and
            // clearing again would discard the parts before it.
            n = lock_changes(*found.branch, false, false);
            n.data.lock_changes.locks.reserve(LOCKS_PER_RESERVE);
            budget = KIV_RESPONSE_BUDGET;
        }
        n.data.lock_changes.locks.push_back(lock);
        budget -= cost;
    }
    // Sends the last part, also when the table is empty. That empty list with clear_locks set is
    // how clients learn that all locks are gone after a forced unlock of the whole branch.
    kiv_connection_push_notification(c, &n);
}
