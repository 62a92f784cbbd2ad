// Change notifications: who hears of a shelve, a commit or a lock change is
// decided by each connection's current changelist. Only logged-in peers get
// them; a peer still logging in may not learn of or steer anything.
#include "repo/Kiv_Lock_Db.h"
#include "server/Kiv_Server.h"

namespace {

constexpr s64 LOCK_COUNTED_BYTES = 48;
constexpr s64 LOCK_REQUEST_COUNTED_BYTES = 8;
constexpr s64 LOCK_LIST_RESERVE = 1360;

bool listens(const Kiv_Connection *c) { return c->state == Kiv_Connection_State::AUTHENTICATED; }

void send_cl_notification(Kiv_Server *server, Kiv_Notification_Type type, const Kiv_Branch &branch, u32 cl_id,
                          const Kiv_Connection *connection) {
    for (Kiv_Connection *other : kiv_server_get_other_connections_talloc(server, connection, branch.project_id, 0)) {
        if (!listens(other)) continue;
        Kiv_Notification n;
        n.type = type;
        Kiv_Notification_Cl_Committed data;
        data.project_id = branch.project_id;
        data.branch_id = branch.data.id;
        data.cl_id = cl_id;
        data.user_id = connection->user_id;
        if (type == Kiv_Notification_Type::CL_SHELVED) {
            n.data.cl_shelved = {data.project_id, data.branch_id, data.cl_id, data.user_id};
        } else {
            n.data.cl_committed = data;
        }
        kiv_connection_push_notification(other, &n);
    }
}

void send_lock_changes(Kiv_Server *server, const Kiv_Branch &branch, const Kiv_Lock *locks, s64 count, const Kiv_Connection *connection,
                       bool from_give) {
    for (Kiv_Connection *other : kiv_server_get_other_connections_talloc(server, connection, branch.project_id, branch.data.id)) {
        if (!listens(other)) continue;
        Kiv_Notification n;
        n.type = Kiv_Notification_Type::LOCK_CHANGES;
        Kiv_Notification_Lock_Changes &d = n.data.lock_changes;
        d.project_id = branch.project_id;
        d.branch_id = branch.data.id;
        d.clear_locks = false;
        d.locks.assign(locks, locks + count);
        d.from_give = from_give;
        kiv_connection_push_notification(other, &n);
    }
}

}  // namespace

void kiv_server_send_cl_shelved_notification(Kiv_Server *server, const Kiv_Branch &branch, u32 cl_id, const Kiv_Connection *connection) {
    send_cl_notification(server, Kiv_Notification_Type::CL_SHELVED, branch, cl_id, connection);
}

void kiv_server_send_cl_committed_notification(Kiv_Server *server, const Kiv_Branch &branch, u32 cl_id, const Kiv_Connection *connection) {
    send_cl_notification(server, Kiv_Notification_Type::CL_COMMITTED, branch, cl_id, connection);
}

void kiv_server_send_locks_notifications(Kiv_Server *server, const Kiv_Branch &branch, std::span<const Kiv_Lock> locks,
                                         const Kiv_Connection *connection) {
    if (locks.empty()) return;
    send_lock_changes(server, branch, locks.data(), (s64)locks.size(), connection, false);
}

void kiv_server_send_lock_notifications(Kiv_Server *server, const Kiv_Branch &branch, const Kiv_Lock &lock,
                                        const Kiv_Connection *connection, bool from_give) {
    send_lock_changes(server, branch, &lock, 1, connection, from_give);
}

void kiv_server_send_locks_notification(Kiv_Server *server, Kiv_Connection *connection) {
    const Kiv_Full_Changelist_Id &at = connection->full_cl_id;
    if (at.project_id == 0 || at.branch_id == 0 || !listens(connection)) return;
    Kiv_Server_Branch found = kiv_server_get_branch(server, at.project_id, at.branch_id);
    if (!found.branch) return;
    const Kiv_Lock_Table &table = found.branch->lock_db.locks;

    auto start = [&](bool clear) {
        Kiv_Notification n;
        n.type = Kiv_Notification_Type::LOCK_CHANGES;
        n.data.lock_changes.project_id = at.project_id;
        n.data.lock_changes.branch_id = at.branch_id;
        n.data.lock_changes.clear_locks = clear;
        n.data.lock_changes.locks.reserve((size_t)std::min<s64>((s64)table.size(), LOCK_LIST_RESERVE));
        return n;
    };
    Kiv_Notification n = start(true);
    s64 budget = KIV_RESPONSE_BUDGET;
    for (const auto &[asset_id, lock] : table) {
        s64 size = LOCK_COUNTED_BYTES + LOCK_REQUEST_COUNTED_BYTES * (s64)lock.requests.size();
        if (size > budget) {
            kiv_connection_push_notification(connection, &n);
            n = start(false);
            budget = KIV_RESPONSE_BUDGET;
        }
        n.data.lock_changes.locks.push_back(lock);
        budget -= size;
    }
    kiv_connection_push_notification(connection, &n);
}
