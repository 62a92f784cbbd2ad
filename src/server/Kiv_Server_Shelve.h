#pragma once
// The shelve conversation on the server: SHELVE_BEGIN opens a record on the
// connection, SHELVE_RENAMES and SHELVE_REVERTS fill it, SHELVE asks for
// uploads, UPLOAD_ASSET compresses them into the new revision's chunk files
// and SHELVE_END stores the revision. Any abort removes what the shelve wrote.
#include "server/Kiv_Server.h"

// Longer comments could never travel back in a project sync page.
constexpr s64 KIV_SHELVE_MAX_COMMENT_BYTES = 60000;
// Client counts are only capacity hints; no frame carries more items than this.
constexpr s64 KIV_SHELVE_MAX_HINT = 65536 / 4;
// The ids of one SHELVE_RENAMES response fill at most one response budget.
constexpr s64 KIV_SHELVE_MAX_RENAMES_PER_REQUEST = KIV_RESPONSE_BUDGET / 4;
// Announced sizes above this are refused, so size + offset never overflows.
constexpr s64 KIV_SHELVE_MAX_ASSET_SIZE = (s64)1 << 60;

// Start-up: the revision folders that shelves cut short by a kill left
// above their changelists' stored revisions are removed, each logged.
void kiv_server_remove_abandoned_uploads(Kiv_Server *server);

// The connection's first record with this shelve id, or null.
Kiv_Changelist_Shelve *kiv_server_find_shelve(Kiv_Server *server, Kiv_Connection *connection, u64 shelve_id);

// Dispatch entries: each finds its record (SHELVE_NOT_FOUND when none) and
// runs its step.
void kiv_server_handle_shelve_begin(Kiv_Server *server, Kiv_Connection *connection,
                                    const Kiv_Shelve_Begin_Request &request, Kiv_Shelve_Begin_Response *response,
                                    Kiv_Command_Error *error);
void kiv_server_handle_shelve_renames(Kiv_Server *server, Kiv_Connection *connection,
                                      const Kiv_Shelve_Renames_Request &request, Kiv_Shelve_Renames_Response *response,
                                      Kiv_Command_Error *error);
void kiv_server_handle_shelve_reverts(Kiv_Server *server, Kiv_Connection *connection,
                                      const Kiv_Shelve_Reverts_Request &request, Kiv_Command_Error *error);
void kiv_server_handle_shelve(Kiv_Server *server, Kiv_Connection *connection, Kiv_Shelve_Request *request,
                              Kiv_Shelve_Response *response, Kiv_Command_Error *error);
void kiv_server_handle_shelve_end(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Shelve_End_Request &request,
                                  Kiv_Shelve_End_Response *response, Kiv_Command_Error *error);

// The steps on a validated changelist or a found record.
void kiv_server_shelve_begin(Kiv_Server *server, Kiv_Connection *connection, Kiv_Project *project, Kiv_Branch *branch,
                             Kiv_Changelist *changelist, const Kiv_Shelve_Begin_Request &request,
                             Kiv_Shelve_Begin_Response *response);
void kiv_server_shelve_renames(Kiv_Server *server, Kiv_Changelist_Shelve *shelve,
                               const Kiv_Shelve_Renames_Request &request, Kiv_Shelve_Renames_Response *response,
                               Kiv_Command_Error *error);
void kiv_server_shelve_reverts(Kiv_Server *server, Kiv_Changelist_Shelve *shelve,
                               const Kiv_Shelve_Reverts_Request &request, Kiv_Command_Error *error);
void kiv_server_shelve_update(Kiv_Server *server, Kiv_Connection *connection, Kiv_Changelist_Shelve *shelve,
                              Kiv_Shelve_Request *request, Kiv_Shelve_Response *response, Kiv_Command_Error *error);
// Frees the record's contents; the caller removes it from the connection.
void kiv_server_shelve_end(Kiv_Server *server, Kiv_Connection *connection, Kiv_Changelist_Shelve *shelve,
                           Kiv_Shelve_End_Response *response);
// Releases the changelist, deletes the chunk files the shelve wrote and
// removes the record. SHELVE_NOT_FOUND when the connection has no such shelve.
void kiv_server_shelve_abort(Kiv_Server *server, Kiv_Connection *connection, u64 shelve_id, Kiv_Command_Error *error);
// A connection that goes aborts its shelves, the last one first.
void kiv_server_abort_all_shelves(Kiv_Server *server, Kiv_Connection *connection);

// UPLOAD_ASSET at the front of the connection's queue. Its pieces (and those
// of the uploads queued behind it) are compressed on worker threads; false
// while they are, and the request waits at the front. Once they are done
// the tick stores them in order and the request is answered: true.
bool kiv_server_upload_asset(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Command_Request &request,
                             Kiv_Upload_Asset_Response *response, Kiv_Command_Error *error);
// Hands the uploads queued at the connection's front to the workers, a
// bounded number ahead of their store; each pass of the tick calls it.
void kiv_server_upload_take_ahead(Kiv_Server *server, Kiv_Connection *connection);
// True while the front request is an upload whose pieces are still being
// compressed: nothing to dispatch until a worker wakes the loop.
bool kiv_server_upload_waits(Kiv_Server *server, const Kiv_Connection *connection);
// Compresses the pieces of the front upload that no worker has begun, on
// the calling (tick) thread; true when that finished it.
bool kiv_server_upload_help(Kiv_Server *server, Kiv_Connection *connection);
// An upload refused before its handler: work taken ahead for it can no
// longer be stored in order, so its shelve is aborted.
void kiv_server_upload_refused(Kiv_Server *server, Kiv_Connection *connection, const Kiv_Command_Request &request);
// Drops the shelve's uploads, waiting for the pieces a worker holds.
void kiv_server_upload_end(Kiv_Server *server, Kiv_Changelist_Shelve *shelve);
// Joins the worker threads (the server's stop, after its connections).
void kiv_server_upload_workers_stop(Kiv_Server *server);

// D9 check of one path a client names for a new asset.
bool kiv_server_shelve_path_is_valid(std::string_view path);
