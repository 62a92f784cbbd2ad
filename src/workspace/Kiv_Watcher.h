#pragma once
// The two watchers of a client's workspace: the workspace folder alone, and
// every top-level folder with its subtree. Their changes become reconcile
// requests by path; lost events become a full reconcile.
#include "workspace/Kiv_Ws_Client.h"

// The callback of both watchers; user_data is the Kiv_Ws_Client.
void kiv_process_file_change(File_Watcher *watcher, const File_Change &change, void *user_data);
// Registers the top-level folders anew: every folder at the root except
// .kiv/, .kiv_server/ and the ignored ones; links are not followed.
void kiv_client_init_root_directories_file_watcher(Kiv_Ws_Client *client);
// Creates both watchers and starts watching; folders that .kiv_ignore ignores
// get no watch. Warns when the workspace is on a network file system. False
// (logged) when the system has no watcher to give; the client then works
// without. A client that watches nothing gets both watchers, empty.
bool kiv_ws_client_start_watchers(Kiv_Ws_Client *client);
// Registers the watches on a thread of its own while the caller goes on
// opening the workspace; the start above then takes them as they are (what
// changed meanwhile waits in the kernel's queue). Needs the client's
// workspace with its ignore rules, which must not change until it is joined.
void kiv_ws_client_start_watchers_ahead(Kiv_Ws_Client *client);
// Waits for a registration begun ahead and gives its watchers to the client.
// A start while it runs lets the first full scan begin beside it: the scan
// waits for each top-level folder's watches before it lists the folder, and
// joins the registration at its end.
void kiv_ws_client_join_watchers_ahead(Kiv_Ws_Client *client);
// The same once the first scan began beside a registration still under
// way; else nothing.
void kiv_ws_client_join_watchers_handed_over(Kiv_Ws_Client *client);
// Waits until the top-level folder of that name (no "/") has its watches,
// when a registration begun ahead still runs for this client.
void kiv_ws_client_wait_for_folder_watches(Kiv_Ws_Client *client, std::string_view name);
void kiv_ws_client_stop_watchers(Kiv_Ws_Client *client);
// Drops every watch and keeps the watchers: no change is reported from here
// on (a full reconcile registers the folders again). The system frees the
// watches in the background, so that the stop later need not wait for it.
void kiv_ws_client_drop_watches(Kiv_Ws_Client *client);
// From here on the watches stay until the process ends, which frees them all
// at once: nothing reads a change any more.
void kiv_ws_client_leave_watches_to_exit(Kiv_Ws_Client *client);
