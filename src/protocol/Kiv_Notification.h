#pragma once
// Notifications: messages that expect no answer. The server sends the first
// eight kinds to its clients; a client sends HEARTBEAT and CURRENT_CHANGELIST.
// All records but the lock changes travel as one image.
#include <string_view>

#include "protocol/Kiv_Command_Records.h"

DV_RECORD(Kiv_Notification_Shutting_Down)

DV_RECORD(Kiv_Notification_Admin_Log_Changed, (u32, user_id, "dv"))
DV_LAYOUT(Kiv_Notification_Admin_Log_Changed, 4, (user_id, 0))

// clang-format off
DV_RECORD(Kiv_Notification_Cl_Shelved,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, cl_id, "dv"),
    (u32, user_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Notification_Cl_Shelved, 16, (project_id, 0), (branch_id, 4), (cl_id, 8), (user_id, 12))

// clang-format off
DV_RECORD(Kiv_Notification_Cl_Committed,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, cl_id, "dv"),
    (u32, user_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Notification_Cl_Committed, 16, (project_id, 0), (branch_id, 4), (cl_id, 8), (user_id, 12))

// clang-format off
DV_RECORD(Kiv_Notification_Committed_Cl_Changed,
    (u32, project_id, "dv"),
    (u32, cl_id, "dv"),
    (Dideri_Time, edit_time, "dv"),
    (u32, user_id, "dv"),
    (Kiv_Stable_State, stable_state, "dv"))
// clang-format on
// clang-format off
DV_LAYOUT(Kiv_Notification_Committed_Cl_Changed, 32, (project_id, 0), (cl_id, 4), (edit_time, 8), (user_id, 24),
          (stable_state, 28))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Notification_Lock_Changes,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (bool, clear_locks, "dv"),
    (Array<Kiv_Lock>, locks, "dv"),
    (bool, from_give, "dv"))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Notification_Lock_Request,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, asset_id, "dv"),
    (u32, requester_id, "dv"))
// clang-format on
DV_LAYOUT(Kiv_Notification_Lock_Request, 16, (project_id, 0), (branch_id, 4), (asset_id, 8), (requester_id, 12))

// clang-format off
DV_RECORD(Kiv_Notification_Lock_Response,
    (u32, project_id, "dv"),
    (u32, branch_id, "dv"),
    (u32, asset_id, "dv"),
    (u32, responder_id, "dv"),
    (Bool8, accepted, "dv"))
// clang-format on
// clang-format off
DV_LAYOUT(Kiv_Notification_Lock_Response, 20, (project_id, 0), (branch_id, 4), (asset_id, 8), (responder_id, 12),
          (accepted, 16))
// clang-format on

DV_RECORD(Kiv_Notification_Heartbeat, (Bool8, is_debugging, "dv"))
DV_LAYOUT(Kiv_Notification_Heartbeat, 1, (is_debugging, 0))

DV_RECORD(Kiv_Notification_Current_Changelist, (Kiv_Full_Changelist_Id, full_cl_id, "dv"))
DV_LAYOUT(Kiv_Notification_Current_Changelist, 12, (full_cl_id, 0))

// clang-format off
DV_UNION(Kiv_Notification_Data,
    (Kiv_Notification_Shutting_Down, shutting_down),
    (Kiv_Notification_Admin_Log_Changed, admin_log_changed),
    (Kiv_Notification_Cl_Shelved, cl_shelved),
    (Kiv_Notification_Cl_Committed, cl_committed),
    (Kiv_Notification_Committed_Cl_Changed, committed_cl_changed),
    (Kiv_Notification_Lock_Changes, lock_changes),
    (Kiv_Notification_Lock_Request, lock_request),
    (Kiv_Notification_Lock_Response, lock_response),
    (Kiv_Notification_Heartbeat, heartbeat),
    (Kiv_Notification_Current_Changelist, current_changelist))
// clang-format on

// clang-format off
DV_RECORD(Kiv_Notification,
    (Kiv_Notification_Type, type, "dv"),
    (Kiv_Notification_Data, data, "dv,union:type"))
// clang-format on

DV_EXTERN_BINARY(Kiv_Notification)

// The payload codecs, as for the command envelopes (Kiv_Command.h): the
// writer sends all or nothing, the reader refuses unknown values.
bool kiv_notification_write(Dv_Out out, s64 *offset, const Kiv_Notification &notification);
bool kiv_notification_read(Dv_In in, s64 *offset, Kiv_Notification *notification);

// Releases what the notification's record owns (its strings and arrays) and
// leaves the rest as it is, so the record can be reused.
void kiv_notification_reset(Kiv_Notification *notification);
