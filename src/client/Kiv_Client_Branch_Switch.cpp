// The client's side of a branch switch: the workspace moves, and the
// switch tells the server where it now is.
#include "client/Kiv_Client.h"
#include "workspace/Kiv_Ws_Branch_Switch.h"

void kiv_client_switch_branch(Kiv_Client *c, u32 project_id, u32 branch_id, bool revert_local_changes) {
    if (c->workspace) (void)kiv_workspace_switch_branch(&c->ws, project_id, branch_id, revert_local_changes);
}

void kiv_client_notify_current_cl(Kiv_Client *c) {
    if (c->workspace) kiv_client_notify_cl(c, c->workspace->current_cl_id);
}

void kiv_client_notify_cl(Kiv_Client *c, u32 cl_id) {
    if (!c->workspace || !c->connection || c->connection->state != Kiv_Connection_State::AUTHENTICATED) return;
    Kiv_Workspace *ws = c->workspace;
    Kiv_Notification n;
    n.type = Kiv_Notification_Type::CURRENT_CHANGELIST;
    n.data.current_changelist.full_cl_id = {ws->project_id, ws->branch_id, cl_id};
    kiv_connection_push_notification(c->connection, &n);
    // Any notification written counts as the heartbeat.
    c->time_last_heartbeat = seconds_since_init();
}
