#pragma once
// The "Server Integrity Check" window: an admin asks the server to check one
// project's committed changelists and watches the results the client
// collects, one line per changelist. The shown project and the checks it
// started live for the whole process, shared by every client.
#include "Base/Base.h"

struct Kiv_Client;
struct Kiv_Project;

struct Kiv_Pending_Integrity_Check {
    u32 project_id = 0;
    u64 request_id = 0;  // the queued request that starts it; 0 when none was queued
};
extern u32 integrity_check_project_id;
extern Array<Kiv_Pending_Integrity_Check> pending_integrity_checks;

// Drops the checks that are over: their queued request left the client's
// queue and the connection awaits no CHECK_INTEGRITY of their project. The
// answer is whether one of the project's checks was pending (also when it was
// dropped now).
struct Kiv_Gui_Integrity_Queue_View {
    Array<u64> queued_request_ids;      // of the client's queue, both lists
    Array<u32> awaited_check_projects;  // of the connection's awaited CHECK_INTEGRITY requests
};
bool kiv_gui_integrity_pending_walk(Array<Kiv_Pending_Integrity_Check> *pending, u32 project_id,
                                    const Kiv_Gui_Integrity_Queue_View &view);
Kiv_Gui_Integrity_Queue_View kiv_gui_integrity_queue_view(Kiv_Client *client);

// The text after the status of changelist id's row: why it failed, or "(not committed)".
std::string_view kiv_gui_integrity_row_note_tprint(Kiv_Project *project, u32 cl_id);
std::string_view kiv_gui_integrity_summary_tprint(const Kiv_Project *project);

void kiv_gui_server_integrity_check_panel(Kiv_Client *client);
