#pragma once
// The listings a scan takes of folders: each folder's entries with an lstat
// of each, sorted, given their keys and the hashes of the files' keys. A
// large tree is listed ahead of the scan on a few threads of their own, a
// batch of the folders it goes into next at a time; a small one is listed
// on the scan's own thread as it goes.
//
// The program is single-threaded by design, and so is the scan: the listing
// threads only list. A batch is handed to them, and it is joined before the
// scan takes any listing of it; until then the scan does not touch it.
// Each worker writes nothing but the slot of the folder it took, and reads
// nothing of the scan's but the batch's paths and the copy of the ignore
// rules the listings were begun with.
#include <span>

#include "workspace/Kiv_Ws_Client.h"

struct Kiv_Scan_Listings;

// The listing of one folder (absolute path and its key, both ending with "/"
// but for the root's key, which is ""): taken from what was listed ahead,
// else made now. False when the folder cannot be listed. The listing it
// replaces goes back to be filled again.
bool kiv_scan_take_listing(Kiv_Ws_Client *client, std::string_view path, std::string_view path_norm,
                           Kiv_Folder_Listing *listing);
// Begins listing the folders the scan goes into next, when no batch is on
// its way and the tree is worth threads: those below the innermost frame of
// the stack first (the order a scan opens them in), then the folders queued
// below.
void kiv_scan_list_ahead(Kiv_Ws_Client *client, std::span<Kiv_Scan_Frame> stack);
// Folders reported together, each scanned by a step of its own: listed
// ahead of those steps, after the folders the frames ask for.
void kiv_scan_queue_folders(Kiv_Ws_Client *client, std::span<const std::string> paths);
// Joins the batch on its way and drops every listing made ahead.
void kiv_scan_drop_listings(Kiv_Ws_Client *client);

// How many threads list a batch (0: the scan's own thread lists everything):
// the client's listing_threads when set, else one a core but the scan's own,
// up to the number that still helps.
s64 kiv_scan_listing_threads(const Kiv_Ws_Client *client);
// The folders of the running reconcile listed ahead and not taken yet.
s64 kiv_scan_listings_waiting(const Kiv_Ws_Client *client);
