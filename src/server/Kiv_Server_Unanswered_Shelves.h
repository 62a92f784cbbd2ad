#pragma once
// Shelves that made a new changelist whose client may never have heard of
// the end: the answer to SHELVE_END was written, but nothing since shows
// that its workspace took the changelist up. A client that heard the end
// syncs the changelist at once on the same connection; one that comes back
// later names it in its next shelve or commit of the changelist.
// What nobody named once its connection has been gone for as long as an
// unfinished shelve may live is freed by MAINTENANCE. The notes are kept in
// the server folder as well, so that a restart, which ends every
// connection, leaves them to be freed in their time.
#include "server/Kiv_Server.h"

// An idle connection lives this long without a word before it is dropped,
// and the shelves it had not finished with it.
constexpr f64 KIV_UNANSWERED_SHELF_SECONDS = 300.0;

// Start-up: the notes the server kept, their connections gone from now.
// False, logged, for a file that does not read whole.
bool kiv_server_load_unanswered_shelves(Kiv_Server *server);
// SHELVE_END stored the first revision of a changelist for this connection.
void kiv_server_note_unanswered_shelf(Kiv_Server *server, const Kiv_Connection *connection, u32 project_id, u32 cl_id);
// The request of a logged-in connection works on a changelist (a shelve, a
// commit, a shelf removal; the sync its own shelve's answer is followed by):
// the shelves its user stored there are answered. A shelve or commit of a
// client that never heard of the shelf takes it up: should that client shelve
// on top of it, the shelf's content was stored once more by the carry-over,
// and its own copy is left for MAINTENANCE to free.
void kiv_server_note_shelf_named(Kiv_Server *server, const Kiv_Connection *connection,
                                 const Kiv_Command_Request &request);
// The connection goes: from now on its unanswered shelves count their time.
void kiv_server_unanswered_shelves_connection_gone(Kiv_Server *server, const Kiv_Connection *connection);
// Frees the project's unanswered shelves whose connection went longer than
// seconds ago: their stored content, manifest and revision leave the disk
// and the changelist is DELETED. A shelf taken up and then shelved on top of
// loses only its stored content and manifest once the revision on top holds
// all of its own. The number freed; bytes gets the bytes.
s64 kiv_server_free_unanswered_shelves(Kiv_Server *server, Kiv_Project *project, f64 seconds, s64 *bytes);
