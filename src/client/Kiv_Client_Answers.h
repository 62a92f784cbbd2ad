#pragma once
// The client's handlers of the answers and notifications its connection
// reads, and the pumps the update runs: only the client's own files call
// them (and its tests, which play the server's part).
#include "client/Kiv_Client.h"

enum class Kiv_Response_Outcome : u8 { FINISHED, WAITING };

// ---- Sending and request errors (Kiv_Client_Requests.cpp) -----------------------

void kiv_client_handle_requests(Kiv_Client *client);
void kiv_client_handle_request_error(Kiv_Client *client, Kiv_Command_Request *request, Kiv_Command_Response *response);

// ---- Responses (Kiv_Client_Responses.cpp) ----------------------------------------

void kiv_client_handle_response(Kiv_Client *client, Kiv_Command_Response *response);
void kiv_client_handle_notification(Kiv_Client *client, Kiv_Notification *notification);

// ---- Admin log (Kiv_Client_Admin_Log.cpp) -----------------------------------------

Kiv_Response_Outcome kiv_client_handle_admin_log_sync(Kiv_Client *client, Kiv_Command_Request *request,
                                                      Kiv_Command_Response *response);

// ---- Project sync (Kiv_Client_Project_Sync.cpp) -------------------------------------

Kiv_Response_Outcome kiv_client_handle_project_sync(Kiv_Client *client, Kiv_Command_Request *request,
                                                    Kiv_Command_Response *response);

// ---- Shelve answers (Kiv_Client_Shelve_Responses.cpp) -------------------------------

Kiv_Response_Outcome kiv_client_handle_shelve_begin(Kiv_Client *client, Kiv_Command_Request *request,
                                                    Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_shelve_renames(Kiv_Client *client, Kiv_Command_Request *request,
                                                      Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_shelve_reverts(Kiv_Client *client, Kiv_Command_Request *request);
Kiv_Response_Outcome kiv_client_handle_shelve(Kiv_Client *client, Kiv_Command_Request *request,
                                              Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_upload_asset(Kiv_Client *client, Kiv_Command_Request *request);
Kiv_Response_Outcome kiv_client_handle_shelve_end(Kiv_Client *client, Kiv_Command_Request *request,
                                                  Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_shelf_remove(Kiv_Client *client, Kiv_Command_Request *request,
                                                    Kiv_Command_Response *response);

// ---- Commit answer (Kiv_Client_Commit.cpp) -------------------------------------------

Kiv_Response_Outcome kiv_client_handle_commit(Kiv_Client *client, Kiv_Command_Request *request,
                                              Kiv_Command_Response *response);

// ---- Locks (Kiv_Client_Locks.cpp) ----------------------------------------------------

Kiv_Response_Outcome kiv_client_handle_lock_assets(Kiv_Client *client, Kiv_Command_Request *request,
                                                   Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_unlock_assets(Kiv_Client *client, Kiv_Command_Request *request,
                                                     Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_ask_lock(Kiv_Client *client, Kiv_Command_Request *request,
                                                Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_give_lock(Kiv_Client *client, Kiv_Command_Response *response);
Kiv_Response_Outcome kiv_client_handle_hook_force_trigger(Kiv_Client *client, Kiv_Command_Request *request,
                                                          Kiv_Command_Response *response);

// ---- Server notifications (Kiv_Client_Notifications.cpp) ------------------------------

// Every notification the server sends but the heartbeat's and shutdown's;
// what it names is checked against the client's copies before it is used.
void kiv_client_handle_server_notification(Kiv_Client *client, Kiv_Notification *notification);

// ---- Administration requests (Kiv_Client_Admin_Requests.cpp) -------------------

// The answers to the administration requests; each one finishes its request.
Kiv_Response_Outcome kiv_client_handle_admin_response(Kiv_Client *client, Kiv_Command_Request *request,
                                                      Kiv_Command_Response *response);

// ---- Committed changelist sync (Kiv_Client_Cl_Sync.cpp) -------------------------

// The idle-time pump of the project's changelist queues, bounded by the tick and the connection.
void kiv_client_handle_cls_ids_need_sync(Kiv_Client *client, Kiv_Project *project);
Kiv_Response_Outcome kiv_client_handle_sync_committed_cl(Kiv_Client *client, Kiv_Sync_Committed_Cl_Request *request,
                                                         Kiv_Sync_Committed_Cl_Response *response);
Kiv_Response_Outcome kiv_client_handle_query_cls(Kiv_Client *client, Kiv_Command_Request *request,
                                                 Kiv_Command_Response *response);
// A shelf's revisions, possibly over several answers; new ones are saved once
// the last answer came, then the workspace is reconciled.
Kiv_Response_Outcome kiv_client_handle_shelve_sync(Kiv_Client *client, Kiv_Command_Request *request,
                                                   Kiv_Command_Response *response);

// ---- Shelve and commit (Kiv_Client_Shelve.cpp, Kiv_Client_Upload.cpp, Kiv_Client_Commit.cpp) ----

// One step of every shelve in progress, while the connection takes requests.
void kiv_client_handle_shelves_in_progress(Kiv_Client *client);
void kiv_client_handle_post_shelve_options(Kiv_Client *client, Kiv_Workspace_Changelist *changelist,
                                           const Kiv_Post_Shelve_Options &options);
