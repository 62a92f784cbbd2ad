#pragma once
// The get pipeline: planning a get of a changelist or of chosen assets,
// the per-tick driver that carries the client's get record through its
// stages (asset ids, download, conflicts, copy), and the queued get of a
// changelist named by text.
//
// Local work is never lost: a file with local changes is left as it is and
// gets a conflict instead, and every file is replaced whole, so a get that
// stops half way leaves each file at its old or its new content.
#include "client/Kiv_Client.h"

// Runs the stage of the get in progress that is the client's own work.
void kiv_client_handle_get_in_progress(Kiv_Client *client);
// Frees the get in progress, if any, logging its cancel at level (DEBUG when
// its cause was reported already).
void kiv_client_get_drop(Kiv_Client *client, Kiv_Log_Level level = Kiv_Log_Level::WARN);

// Plans a get of a changelist of the workspace's project (0: the branch's
// head) and sends GET_BEGIN. With full_get the workspace is brought to it
// and becomes its current changelist; otherwise only that changelist's
// changes are fetched. Refusals are logged.
void kiv_client_get(Kiv_Client *client, u32 cl_id, bool full_get);
// Plans a get of chosen assets at chosen revisions; the id of its GET_BEGIN,
// 0 when refused. With GET_ASSETS the files are written over whatever they
// hold (a revert asks for that); the other types keep local work.
u64 kiv_client_get_assets(Kiv_Client *client, std::span<const Kiv_Shelve_Asset> assets, Kiv_Changelist_Get_Type type);

// A get may start: the client is idle, logged in, and no get runs (each
// refusal logged; quiet_busy logs a busy client at DEBUG only).
bool kiv_client_get_may_start(Kiv_Client *client, bool quiet_busy);
// Sends the get's GET_BEGIN naming shelf_id; the request id, 0 when not sent.
u64 kiv_client_send_get_begin(Kiv_Client *client, Kiv_Changelist_Get *get, Kiv_Shelf_Id shelf_id);

// The stages.
void kiv_client_get_sending_asset_ids(Kiv_Client *client);
void kiv_client_get_resolve_conflicts(Kiv_Client *client);
// Writes the workspace files while the tick has time, and ends the get
// after the last one. Stopped at a copy still on a worker, it sets
// client->get_copy_waits.
void kiv_client_get_copy(Kiv_Client *client);

// Takes back the copies under way and the early decodes (their temporaries
// removed): the get stops.
void kiv_client_get_abandon_copies(Kiv_Client *client);
// Every end of a get: of the bases its writes were to give, those that
// landed stay and the rest are dropped; once the files written are on the
// disk, the record is saved.
void kiv_client_get_settle_writes(Kiv_Client *client);

// The download holds all of the asset's bytes at entry: it may be decoded
// before the copy, into a temporary inside the workspace's own folder.
void kiv_client_get_downloaded(Kiv_Client *client, const Kiv_Shelve_Asset &asset,
                               const Kiv_Changelist_Manifest_Entry &entry);
// During the download: starts the early decodes there is room for, and lets
// the finished ones give up their files.
void kiv_client_get_decode_ahead(Kiv_Client *client);

// A command-line get whose connection went: the get ends as failed, so that
// the run ends with an error instead of waiting.
void kiv_client_get_lost_connection(Kiv_Client *client);

// Queues a get of a changelist given as text: an id or changelist
// expression, a tag, or "latest", "head", "stable", "current". Every get of
// a changelist goes through the queue: a workspace never scanned is scanned
// first, so that the get knows its local work, and a get that does not
// start counts as a failure of the run.
void kiv_client_queue_get(Kiv_Client *client, u32 project_id, u32 branch_id, std::string_view cl_id_or_tag);
// The same for a changelist by its id (0: the head); full_get as for kiv_client_get.
void kiv_client_queue_get(Kiv_Client *client, u32 project_id, u32 branch_id, u32 cl_id, bool full_get = true);

// The most transfers one GET_UPDATE names.
constexpr s64 KIV_MAX_GET_UPDATE_TRANSFERS = 3264;

// Helpers shared by the stages.
// Chosen assets written over whatever the files hold (a revert, a file's
// history): the caller asked for exactly that. A download of a changelist's
// changes is no such choice and keeps local work.
inline bool kiv_get_overwrites_local_work(const Kiv_Changelist_Get &get) {
    return get.type == Kiv_Changelist_Get_Type::GET_ASSETS && get.shelf_id.cl_id == 0;
}
// The workspace's branch of the get's project brought to LOADED, or null.
Kiv_Branch *kiv_client_get_loaded_branch(Kiv_Client *client, Kiv_Project *project, u32 branch_id);
// The entry of the asset revision's content in the local chunks, or null. A
// get's plan checks each revision's chunks once: a manifest whose chunks a
// crash cut short is emptied, so that its assets are downloaded again.
const Kiv_Changelist_Manifest_Entry *kiv_client_get_local_entry(Kiv_Client *client, Kiv_Project *project,
                                                                const Kiv_Shelve_Asset &asset);
// Empties a revision's manifest and saves it: the next get downloads what
// the local chunks held of it.
void kiv_client_get_forget_local_copy(Kiv_Project *project, Kiv_Changelist_Manifest *manifest);
// The newest revision of the asset whose cl_id is not above cl_id, or null.
const Kiv_Asset_Revision *kiv_asset_revision_at(const Kiv_Asset &asset, u32 cl_id);
